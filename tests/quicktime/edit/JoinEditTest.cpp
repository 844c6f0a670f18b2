// Joins of everyday material: a paste, insert or append into a track that has no edit list
// (ffmpeg -use_editlist 0), a subtitle track pasted into a movie that has one, and sound of
// another sample rate appended to a sound track. ffmpeg decodes each result.
#include <gtest/gtest.h>

#include <string>
#include <tuple>

#include "EditTestSupport.h"

namespace qt::edit::test {
namespace {

using container::test::CommandResult;
using container::test::run;
using container::test::shellQuoted;
using movies::test::openMovie;

class JoinEdits : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { folder_ = new ScratchFolder; }
  static void TearDownTestSuite() {
    delete folder_;
    folder_ = nullptr;
  }
  void SetUp() override { ASSERT_EQ(EnterMovies(), noErr); }
  static std::string file(const std::string& name) { return folder_->file(name); }
  static void ffmpeg(const std::string& arguments, const std::string& out) {
    const CommandResult r = run("ffmpeg -v error -y " + arguments + " " + shellQuoted(out) + " 2>&1");
    ASSERT_TRUE(r.ok) << r.output;
  }

  static ScratchFolder* folder_;
};
ScratchFolder* JoinEdits::folder_ = nullptr;

enum class Join { Paste, Insert, Append };

// Five seconds with no edit list, and one second of other pictures put in at 2 s (or at the
// end): six seconds, each frame once.
TEST_F(JoinEdits, IntoATrackWithoutAnEditListAddsExactlyTheSpan) {
  const std::string five = file("five.mov"), one = file("one.mov");
  ffmpeg("-f lavfi -i testsrc=size=96x64:rate=10:duration=5 -c:v libx264 -pix_fmt yuv420p -g 10 -bf 0 -use_editlist 0",
         five);
  ffmpeg("-f lavfi -i testsrc2=size=96x64:rate=10:duration=1 -c:v libx264 -pix_fmt yuv420p -g 10 -bf 0", one);
  std::vector<std::string> sums = decodedFrameSums(five);
  const std::vector<std::string> added = decodedFrameSums(one);
  ASSERT_EQ(sums.size(), 50u);
  ASSERT_EQ(added.size(), 10u);
  sums.insert(sums.end(), added.begin(), added.end());  // frames of `one` count from 50

  for (Join join : {Join::Paste, Join::Insert, Join::Append}) {
    const char* name = join == Join::Paste ? "paste" : join == Join::Insert ? "insert" : "append";
    SCOPED_TRACE(name);
    OpenedMovie into, from;
    openMovie(five, fsRdPerm, into);
    openMovie(one, fsRdPerm, from);
    ASSERT_EQ(into.error, noErr);
    ASSERT_EQ(from.error, noErr);
    const TimeScale scale = GetMovieTimeScale(into.movie);
    const TimeValue at = join == Join::Append ? GetMovieDuration(into.movie) : 2 * scale;
    if (join == Join::Paste) {
      SetMovieSelection(into.movie, at, 0);
      PasteMovieSelection(into.movie, from.movie);
      ASSERT_EQ(GetMoviesError(), noErr);
    } else {
      ASSERT_EQ(InsertMovieSegment(from.movie, into.movie, 0, GetMovieDuration(from.movie), at), noErr);
    }
    EXPECT_EQ(GetMovieDuration(into.movie), 6 * GetMovieTimeScale(into.movie));

    const std::string out = file(std::string(name) + ".mov");
    ASSERT_EQ(flattenTo(into.movie, out), noErr);
    const std::vector<int> expected = join == Join::Append ? joined({frameRange(0, 50), frameRange(50, 10)})
                                                           : joined({frameRange(0, 20), frameRange(50, 10), frameRange(20, 30)});
    EXPECT_EQ(playedFrames(out, sums), expected);
  }
}

// Subtitles, three cues each, in two movies whose texts differ.
void writeCues(const std::string& path, const char* one, const char* two, const char* three) {
  container::test::writeFile(path, [&] {
    const std::string text = std::string("1\n00:00:00,000 --> 00:00:01,000\n") + one +
                             "\n\n2\n00:00:01,000 --> 00:00:02,500\n" + two + "\n\n3\n00:00:02,500 --> 00:00:04,000\n" +
                             three + "\n";
    return std::vector<uint8_t>(text.begin(), text.end());
  }());
}

// Two movies of H.264 video with a subtitle track of three cues each (a: alpha, beta, gamma;
// b: one, two, three).
void subtitledMovies(const std::string& a, const std::string& b) {
  const std::string cuesA = a + ".srt", cuesB = b + ".srt";
  writeCues(cuesA, "alpha", "beta", "gamma");
  writeCues(cuesB, "one", "two", "three");
  for (const auto& [pattern, cues, out] : {std::tuple{"testsrc", cuesA, a}, std::tuple{"testsrc2", cuesB, b}}) {
    const CommandResult r = run("ffmpeg -v error -y -f lavfi -i " + std::string(pattern) +
                                "=size=96x64:rate=10:duration=4 -i " + shellQuoted(cues) +
                                " -c:v libx264 -pix_fmt yuv420p -bf 0 -c:s mov_text " + shellQuoted(out) + " 2>&1");
    ASSERT_TRUE(r.ok) << r.output;
  }
}

// a's second cue, 1 s - 2.5 s, pasted into b at 1 s.
void pasteSecondCue(Movie from, Movie into) {
  const TimeScale scale = GetMovieTimeScale(from);
  SetMovieSelection(from, scale, scale * 3 / 2);
  Movie copy = CopyMovieSelection(from);
  ASSERT_NE(copy, nullptr);
  SetMovieSelection(into, GetMovieTimeScale(into), 0);
  PasteMovieSelection(into, copy);
  DisposeMovie(copy);
  ASSERT_EQ(GetMoviesError(), noErr);
}

// A paste brings a subtitle track's samples with its own copy of an equal description: the
// flattened track must have one description again, or ffmpeg cannot decode it at all.
TEST_F(JoinEdits, PastedSubtitlesStillDecode) {
  const std::string a = file("subtitled_a.mov"), b = file("subtitled_b.mov");
  ASSERT_NO_FATAL_FAILURE(subtitledMovies(a, b));

  OpenedMovie from, into;
  openMovie(a, fsRdPerm, from);
  openMovie(b, fsRdPerm, into);
  ASSERT_EQ(from.error, noErr);
  ASSERT_EQ(into.error, noErr);
  ASSERT_NO_FATAL_FAILURE(pasteSecondCue(from.movie, into.movie));
  const std::string out = file("subtitled.mov");
  ASSERT_EQ(flattenTo(into.movie, out), noErr);

  const CommandResult cues = run("ffmpeg -v error -i " + shellQuoted(out) + " -map 0:s -f srt - 2>&1");
  ASSERT_TRUE(cues.ok) << cues.output;
  EXPECT_EQ(cues.output,
            "1\n00:00:00,000 --> 00:00:01,000\none\n\n"
            "2\n00:00:01,000 --> 00:00:02,500\nbeta\n\n"
            "3\n00:00:02,500 --> 00:00:04,000\ntwo\n\n"
            "4\n00:00:04,000 --> 00:00:05,500\nthree\n\n");
}

// The same paste saved in place first: the file keeps a's cues behind a second data
// reference, and the description's header bytes name it. Flattened, one description again.
TEST_F(JoinEdits, PastedSubtitlesSavedInPlaceStillDecodeOnceFlattened) {
  const std::string a = file("saved_a.mov"), b = file("saved_b.mov");
  ASSERT_NO_FATAL_FAILURE(subtitledMovies(a, b));
  {
    OpenedMovie from, into;
    openMovie(a, fsRdPerm, from);
    openMovie(b, fsRdWrPerm, into);
    ASSERT_EQ(from.error, noErr);
    ASSERT_EQ(into.error, noErr);
    ASSERT_NO_FATAL_FAILURE(pasteSecondCue(from.movie, into.movie));
    ASSERT_EQ(saveInPlace(into), noErr);
  }
  OpenedMovie saved;
  openMovie(b, fsRdPerm, saved);
  ASSERT_EQ(saved.error, noErr);
  const std::string out = file("saved_flattened.mov");
  ASSERT_EQ(flattenTo(saved.movie, out), noErr);

  const CommandResult cues = run("ffmpeg -v error -i " + shellQuoted(out) + " -map 0:s -f srt - 2>&1");
  ASSERT_TRUE(cues.ok) << cues.output;
  EXPECT_EQ(cues.output,
            "1\n00:00:00,000 --> 00:00:01,000\none\n\n"
            "2\n00:00:01,000 --> 00:00:02,500\nbeta\n\n"
            "3\n00:00:02,500 --> 00:00:04,000\ntwo\n\n"
            "4\n00:00:04,000 --> 00:00:05,500\nthree\n\n");
}

// Half a second of 11025 Hz sound appended to a 48 kHz sound track: exactly half a second of
// the track's media, and an edit that ends where the media does.
TEST_F(JoinEdits, SoundOfAnotherRateKeepsItsDuration) {
  const std::string fast = file("48k.mov"), slow = file("11k.mov");
  ffmpeg("-f lavfi -i sine=frequency=440:sample_rate=48000:duration=1 -c:a pcm_s16le", fast);
  ffmpeg("-f lavfi -i sine=frequency=660:sample_rate=11025:duration=0.5 -c:a pcm_s16le", slow);
  OpenedMovie into, from;
  openMovie(fast, fsRdPerm, into);
  openMovie(slow, fsRdPerm, from);
  ASSERT_EQ(into.error, noErr);
  ASSERT_EQ(from.error, noErr);
  Media media = GetTrackMedia(GetMovieIndTrack(into.movie, 1));
  Media added = GetTrackMedia(GetMovieIndTrack(from.movie, 1));
  ASSERT_EQ(GetMediaTimeScale(media), 48000);
  ASSERT_EQ(GetMediaTimeScale(added), 11025);
  const int64_t before = GetMediaDuration(media), samples = GetMediaDuration(added);
  ASSERT_EQ(InsertMovieSegment(from.movie, into.movie, 0, GetMovieDuration(from.movie), GetMovieDuration(into.movie)),
            noErr);

  // Every sample's length restated on its own would make 4 units of each 48000/11025.
  const int64_t expected = before + (samples * 48000 * 2 + 11025) / (11025 * 2);
  EXPECT_EQ(GetMediaDuration(media), expected);
  const TimeScale scale = GetMovieTimeScale(into.movie);
  const int64_t trackEnd = GetTrackDuration(GetMovieIndTrack(into.movie, 1));
  EXPECT_LE(trackEnd * 48000, expected * scale) << "the edit runs past the media's end";
  EXPECT_GT((trackEnd + 1) * 48000, expected * scale) << "the edit ends short of the media's end";

  const std::string out = file("joined_sound.mov");
  ASSERT_EQ(flattenTo(into.movie, out), noErr);
  EXPECT_NEAR(container::test::probe(out)["streams"][0]["duration"].asNumber(),
              static_cast<double>(expected) / 48000, 1.0 / scale);
}

// What a flatten's progress procedure saw of the pasted material's file while it ran.
struct SourceWatch {
  std::string path;
  std::vector<std::string> frames;
  int looks = 0, intact = 0;
};
OSErr WatchSource(Movie, SInt16 message, SInt16, Fixed, SInt32 refcon) {
  auto* watch = reinterpret_cast<SourceWatch*>(static_cast<intptr_t>(refcon));
  if (message != movieProgressUpdatePercent) return noErr;
  ++watch->looks;
  if (decodedFrameSums(watch->path) == watch->frames) ++watch->intact;
  return noErr;
}

// Flattening onto the file that inserted material lives in: the copy is made under another
// name and takes the file's place only once every sample is in it, so the source stays whole
// while it is read, a failure leaves it as it was, and the result is a whole movie.
TEST_F(JoinEdits, FlattenOntoAFileItReadsFromKeepsItUntilTheCopyIsWhole) {
  const std::string main = file("main.mov"), clip = file("clip.mov");
  ffmpeg("-f lavfi -i testsrc=size=96x64:rate=10:duration=5 -c:v libx264 -pix_fmt yuv420p -g 10", main);
  ffmpeg("-f lavfi -i testsrc2=size=96x64:rate=10:duration=1 -c:v libx264 -pix_fmt yuv420p -g 10", clip);
  std::vector<std::string> sums = decodedFrameSums(main);
  SourceWatch watch{clip, decodedFrameSums(clip)};
  ASSERT_EQ(sums.size(), 50u);
  ASSERT_EQ(watch.frames.size(), 10u);
  sums.insert(sums.end(), watch.frames.begin(), watch.frames.end());
  const std::vector<uint8_t> clipBytes = container::test::readFile(clip);

  OpenedMovie into, from;
  openMovie(main, fsRdPerm, into);
  openMovie(clip, fsRdPerm, from);
  ASSERT_EQ(into.error, noErr);
  ASSERT_EQ(from.error, noErr);
  const TimeScale scale = GetMovieTimeScale(into.movie);
  ASSERT_EQ(InsertMovieSegment(from.movie, into.movie, 0, GetMovieDuration(from.movie), 2 * scale), noErr);

  QTRuntimeInjectFailure("file.rename", ioErr, 0, 1);
  EXPECT_EQ(flattenTo(into.movie, clip), ioErr);
  QTRuntimeClearInjectedFailures();
  EXPECT_TRUE(container::test::readFile(clip) == clipBytes) << "a failed flatten leaves the file as it was";

  SetMovieProgressProc(into.movie, WatchSource, static_cast<SInt32>(reinterpret_cast<intptr_t>(&watch)));
  ASSERT_EQ(flattenTo(into.movie, clip), noErr);
  EXPECT_GT(watch.looks, 0);
  EXPECT_EQ(watch.intact, watch.looks) << "the source was whole at every step before the rename";
  EXPECT_EQ(playedFrames(clip, sums), joined({frameRange(0, 20), frameRange(50, 10), frameRange(20, 30)}));
}

}  // namespace
}  // namespace qt::edit::test
