// Flattening an edited movie: the new file holds only the media its edits show, each piece
// once, with what those pieces need to decode, and plays exactly as the edited movie did.
// The movies come from ffmpeg during the run; ffmpeg and ffprobe read what we write.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>

#include "support/MovieTestSupport.h"
#include "container/DataReferences.h"

namespace qt::movies::test {
namespace {

using container::test::run;
using container::test::shellQuoted;

// Five seconds at 25 frames a second, a sync frame every 25 and no scene-cut ones, so that
// every second starts a group of pictures; 8 kHz PCM sound beside it.
struct SourceKind {
  const char* name;
  const char* videoArguments;
};
constexpr SourceKind kSources[] = {
    {"h264_bframes", "-c:v libx264 -bf 2 -g 25 -keyint_min 25 -sc_threshold 0"},
    {"h264_no_bframes", "-c:v libx264 -bf 0 -g 25 -keyint_min 25 -sc_threshold 0"},
    {"qtrle", "-c:v qtrle -g 25"},
};
constexpr int kFramesPerSecond = 25;

std::string makeSource(const ScratchFolder& folder, const SourceKind& kind) {
  const std::string path = folder.file(std::string(kind.name) + ".mov");
  const auto made = run("ffmpeg -v error -y -f lavfi -i testsrc=size=64x48:rate=25 -f lavfi -i sine=sample_rate=8000 -t 5 " +
                        std::string(kind.videoArguments) + " -c:a pcm_s16le " + shellQuoted(path) + " 2>&1");
  EXPECT_TRUE(made.ok) << made.output;
  return path;
}

// The packets each stream stores, edit list or not.
std::map<int64_t, int64_t> storedPackets(const std::string& path) {
  std::map<int64_t, int64_t> count;
  const Json probed = probe(path, "-ignore_editlist 1");
  for (const Json& packet : probed["packets"].items) ++count[packet["stream_index"].asInteger()];
  return count;
}

// ffmpeg's checksum of every video frame it shows, with its time.
std::string shownFrames(const std::string& path) {
  const auto r = run("ffmpeg -v error -i " + shellQuoted(path) + " -map 0:v -f framemd5 - 2>&1");
  if (!r.ok) ADD_FAILURE() << "ffmpeg could not play " << path << ": " << r.output;
  return r.output;
}

int64_t frameCount(const std::string& checksums) {
  int64_t count = 0;
  std::istringstream lines(checksums);
  for (std::string line; std::getline(lines, line);)
    if (!line.empty() && line[0] != '#') ++count;
  return count;
}

// The sound as 16-bit samples: as ffmpeg plays it, or as the file stores it.
std::string soundOf(const std::string& path, bool stored) {
  const auto r = run("ffmpeg -v error " + std::string(stored ? "-ignore_editlist 1 " : "") + "-i " + shellQuoted(path) +
                     " -map 0:a -f s16le - 2>/dev/null");
  if (!r.ok) ADD_FAILURE() << "ffmpeg could not play the sound of " << path;
  return r.output;
}

// The first line where two listings part, for a failure message that fits on a screen.
std::string firstDifference(const std::string& expected, const std::string& actual) {
  std::istringstream a(expected), b(actual);
  std::string x, y;
  for (int line = 1;; ++line) {
    const bool more = static_cast<bool>(std::getline(a, x)), moreActual = static_cast<bool>(std::getline(b, y));
    if (!more && !moreActual) return "no difference";
    if (x != y || more != moreActual)
      return "line " + std::to_string(line) + ": expected \"" + (more ? x : "<end>") + "\", got \"" +
             (moreActual ? y : "<end>") + "\"";
  }
}

// The movie time of the first frame after `after` seconds that is a B-frame, or where the
// stream has none, that is no sync frame; -1 when there is none.
TimeValue firstDependentFrame(const std::string& path, double after, TimeScale scale) {
  auto at = [&](const Json& item) { return static_cast<TimeValue>(std::lround(item["pts_time"].asNumber() * scale)); };
  auto later = [&](const Json& item) { return item["pts_time"].asNumber() + 1e-9 >= after; };
  Json frames;
  const auto r = run("ffprobe -v error -select_streams v:0 -show_frames -of json " + shellQuoted(path));
  if (r.ok && container::test::parseJson(r.output, frames))
    for (const Json& frame : frames["frames"].items)
      if (later(frame) && frame["pict_type"].text == "B") return at(frame);
  const Json packets = probe(path, "-select_streams v:0");
  for (const Json& packet : packets["packets"].items)
    if (later(packet) && packet["flags"].text.rfind('K', 0) != 0) return at(packet);
  return -1;
}

void cutMovie(Movie movie, TimeValue start, TimeValue duration) {
  SetMovieSelection(movie, start, duration);
  Movie cut = CutMovieSelection(movie);
  ASSERT_NE(cut, nullptr) << GetMoviesError();
  DisposeMovie(cut);
}

TimeValue seconds(Movie movie, double s) { return static_cast<TimeValue>(std::lround(s * GetMovieTimeScale(movie))); }

// A stretch of the source's sound, in seconds.
struct Piece {
  double start;
  double duration;
};

// An edit made through the C API (times are movie times), with the source sound the
// flattened file must store and play. ffmpeg plays sound through an edit exactly only where
// the edit starts a chunk, and not at all through an empty edit inside a track or at another
// rate, so those cases leave the played sound unchecked.
struct EditCase {
  const char* name;
  std::function<void(Movie movie, TimeValue dependentFrame)> apply;
  std::vector<Piece> storedSound;
  std::vector<Piece> playedSound;
};

const EditCase kEdits[] = {
    {"cut_whole_groups", [](Movie m, TimeValue) { cutMovie(m, seconds(m, 1), seconds(m, 1)); }, {{0, 1}, {2, 3}},
     {{0, 1}, {2, 3}}},
    {"cut_inside_groups", [](Movie m, TimeValue) { cutMovie(m, seconds(m, 1.32), seconds(m, 1.4)); },
     {{0, 1.32}, {2.72, 2.28}}, {{0, 1.32}, {2.72, 2.28}}},
    {"paste_from_a_frame_between_sync_frames",
     [](Movie m, TimeValue from) {
       cutMovie(m, seconds(m, 1), seconds(m, 1));
       ASSERT_EQ(InsertMovieSegment(m, m, from - seconds(m, 1), seconds(m, 0.6), GetMovieDuration(m)), noErr);
     },
     {{0, 1}, {2, 3}},  // the pasted material is stored once
     {}},
    {"empty_edit",
     [](Movie m, TimeValue) {
       cutMovie(m, seconds(m, 3), seconds(m, 2));
       ASSERT_EQ(InsertEmptyMovieSegment(m, seconds(m, 0.4), seconds(m, 0.8)), noErr);
     },
     {{0, 3}},
     {}},
    {"scaled_edit",
     [](Movie m, TimeValue) {
       cutMovie(m, seconds(m, 3), seconds(m, 2));
       ASSERT_EQ(ScaleMovieSegment(m, seconds(m, 1), seconds(m, 1), seconds(m, 2)), noErr);
     },
     {{0, 3}},
     {}},
};

constexpr int kSoundRate = 8000;

std::string soundPieces(const std::string& sound, const std::vector<Piece>& pieces) {
  std::string out;
  for (const Piece& p : pieces) {
    const size_t first = static_cast<size_t>(std::lround(p.start * kSoundRate)) * 2;
    const size_t bytes = static_cast<size_t>(std::lround(p.duration * kSoundRate)) * 2;
    if (first + bytes > sound.size()) ADD_FAILURE() << "a piece past the source's sound";
    out += sound.substr(std::min(first, sound.size()), bytes);
  }
  return out;
}

class FlattenEdited : public ::testing::TestWithParam<std::tuple<SourceKind, EditCase>> {
 protected:
  void SetUp() override {
    ASSERT_EQ(EnterMovies(), noErr);
    source = makeSource(folder, std::get<0>(GetParam()));
  }

  // The edited movie saved over a copy of its source, where its edits refer to all the
  // original media: the frames ffmpeg shows of it are the ones the flattened file must show.
  void editAndSave(OpenedMovie& opened) {
    edited = folder.file("edited.mov");
    std::filesystem::copy_file(source, edited);
    openMovie(edited, fsRdWrPerm, opened);
    ASSERT_EQ(opened.error, noErr);
    dependentFrame = firstDependentFrame(source, 2.5, GetMovieTimeScale(opened.movie));
    ASSERT_GE(dependentFrame, 0);
    ASSERT_NO_FATAL_FAILURE(std::get<1>(GetParam()).apply(opened.movie, dependentFrame));
    ASSERT_EQ(UpdateMovieResource(opened.movie, opened.refNum, 0, nullptr), noErr);
  }

  std::string flatten(Movie movie, const std::string& name, SInt32 flags) {
    const std::string path = folder.file(name);
    FSSpec fileSpec = specFor(path);
    Movie flat = FlattenMovieData(movie, flags, &fileSpec, QT_FOUR_CHAR('T', 'V', 'O', 'D'), smRoman,
                                  static_cast<SInt32>(0x90000000));
    EXPECT_NE(flat, nullptr) << GetMoviesError();
    if (flat) {
      EXPECT_EQ(GetMovieDuration(flat), GetMovieDuration(movie));
      DisposeMovie(flat);
    }
    return path;
  }

  ScratchFolder folder;
  std::string source, edited;
  TimeValue dependentFrame = -1;
};

TEST_P(FlattenEdited, ShowsTheSameFramesFromLessMedia) {
  OpenedMovie opened;
  ASSERT_NO_FATAL_FAILURE(editAndSave(opened));
  const EditCase& edit = std::get<1>(GetParam());
  const std::string frames = shownFrames(edited);
  ASSERT_GT(frameCount(frames), 0);
  const std::string sourceSound = soundOf(source, false);
  const auto before = storedPackets(source);

  for (const bool fastStart : {false, true}) {
    SCOPED_TRACE(fastStart ? "movie atom first" : "movie atom last");
    const SInt32 flags = flattenAddMovieToDataFork | (fastStart ? flattenForceMovieResourceBeforeMovieData : 0);
    const std::string flat = flatten(opened.movie, fastStart ? "fast.mov" : "flat.mov", flags);
    const std::string flatFrames = shownFrames(flat);
    EXPECT_TRUE(flatFrames == frames) << firstDifference(frames, flatFrames);
    EXPECT_TRUE(soundOf(flat, true) == soundPieces(sourceSound, edit.storedSound)) << "stored sound";
    if (!edit.playedSound.empty()) {
      EXPECT_TRUE(soundOf(flat, false) == soundPieces(sourceSound, edit.playedSound)) << "played sound";
    }
    const std::vector<std::string> atoms = fastStart ? std::vector<std::string>{"ftyp", "moov", "mdat"}
                                                     : std::vector<std::string>{"ftyp", "mdat", "moov"};
    EXPECT_EQ(topLevelAtoms(flat), atoms);
    // Every case cuts material away: fewer frames remain than the source stores, and the
    // file is smaller than the source.
    const auto after = storedPackets(flat);
    ASSERT_EQ(after.size(), before.size());
    EXPECT_LT(after.at(0), before.at(0));
    EXPECT_LT(std::filesystem::file_size(flat), std::filesystem::file_size(source));

    // The copy reopens as the same movie, and flattening it again keeps what it stores.
    OpenedMovie reopened;
    openMovie(flat, fsRdPerm, reopened);
    ASSERT_EQ(reopened.error, noErr);
    EXPECT_EQ(GetMovieDuration(reopened.movie), GetMovieDuration(opened.movie));
    const std::string again = flatten(reopened.movie, fastStart ? "fast-again.mov" : "again.mov", flags);
    EXPECT_EQ(shownFrames(again), flatFrames);
    EXPECT_EQ(storedPackets(again), after);
  }
}

INSTANTIATE_TEST_SUITE_P(Edits, FlattenEdited, ::testing::Combine(::testing::ValuesIn(kSources), ::testing::ValuesIn(kEdits)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
                         });

class FlattenCut : public ::testing::TestWithParam<SourceKind> {
 protected:
  void SetUp() override { ASSERT_EQ(EnterMovies(), noErr); }
  ScratchFolder folder;
};

// A cut of whole groups of pictures leaves nothing to decode from, so the stored frames and
// sound are exactly the ones shown, and ffprobe's lengths agree with the movie's.
TEST_P(FlattenCut, WholeGroupsLeaveExactlyTheShownMedia) {
  const std::string source = makeSource(folder, GetParam());
  OpenedMovie opened;
  openMovie(source, fsRdPerm, opened);
  ASSERT_EQ(opened.error, noErr);
  const TimeScale scale = GetMovieTimeScale(opened.movie);
  const double cutSeconds = 2;
  ASSERT_NO_FATAL_FAILURE(cutMovie(opened.movie, seconds(opened.movie, 1), seconds(opened.movie, cutSeconds)));
  const double movieSeconds = static_cast<double>(GetMovieDuration(opened.movie)) / scale;

  const std::string flat = folder.file("flat.mov");
  FSSpec fileSpec = specFor(flat);
  Movie copy = FlattenMovieData(opened.movie, flattenAddMovieToDataFork, &fileSpec, 0, 0, static_cast<SInt32>(0x90000000));
  ASSERT_NE(copy, nullptr);
  DisposeMovie(copy);

  const Json before = probe(source, "-ignore_editlist 1"), after = probe(flat, "-ignore_editlist 1");
  ASSERT_EQ(after["streams"].items.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    const Json& stream = after["streams"][i];
    SCOPED_TRACE(stream["codec_type"].text);
    // The media itself, without its edit list, lasts as long as the movie.
    EXPECT_NEAR(stream["duration"].asNumber(), movieSeconds, 0.001);
    if (stream["codec_type"].text == "video") {
      EXPECT_EQ(stream["nb_frames"].asInteger(),
                before["streams"][i]["nb_frames"].asInteger() - static_cast<int64_t>(cutSeconds * kFramesPerSecond));
    }
  }
  EXPECT_EQ(frameCount(shownFrames(flat)), static_cast<int64_t>(movieSeconds * kFramesPerSecond));
  EXPECT_NEAR(probe(flat)["format"]["duration"].asNumber(), movieSeconds, 0.001);
}

INSTANTIATE_TEST_SUITE_P(Sources, FlattenCut, ::testing::ValuesIn(kSources),
                         [](const auto& info) { return std::string(info.param.name); });

// Media in another file: the copy takes only the frames the edits show from there. What it
// must show is what the same cut shows of the same frames stored in the movie's own file.
TEST(FlattenReferences, MediaInAnotherFileKeepsOnlyTheFramesShown) {
  ASSERT_EQ(EnterMovies(), noErr);
  ScratchFolder folder;
  constexpr int kFrames = 10;
  const std::string moviePath = folder.file("referring.mov"), mediaPath = folder.file("frames.raw");
  container::test::writeFile(mediaPath, {});
  {
    FSSpec fileSpec = specFor(moviePath);
    SInt16 refNum = 0;
    Movie movie = nullptr;
    ASSERT_EQ(CreateMovieFile(&fileSpec, 0, 0, static_cast<SInt32>(0x90000001), &refNum, &movie), noErr);
    OwnedHandle dataRef(handleWith(container::makeAliasReference(mediaPath, folder.path()).data));
    Track track = NewMovieTrack(movie, 64 << 16, 48 << 16, 0);
    Media media = NewTrackMedia(track, VideoMediaType, 600, dataRef.h, QT_FOUR_CHAR('a', 'l', 'i', 's'));
    ASSERT_NE(media, nullptr);
    OwnedHandle description(imageDescription(QT_FOUR_CHAR('r', 'a', 'w', ' '), 64, 48, 24));
    for (int n = 0; n < kFrames; ++n) {
      OwnedHandle frame(handleWith(rawFrame(n, 64, 48)));
      ASSERT_EQ(AddMediaSample(media, frame.h, 0, static_cast<UInt32>(GetHandleSize(frame.h)), 60,
                               reinterpret_cast<SampleDescriptionHandle>(description.h), 1, 0, nullptr),
                noErr);
    }
    ASSERT_EQ(InsertMediaIntoTrack(track, 0, 0, GetMediaDuration(media), 0x10000), noErr);
    SInt16 resId = 0;
    ASSERT_EQ(AddMovieResource(movie, refNum, &resId, nullptr), noErr);
    DisposeMovie(movie);
    CloseMovieFile(refNum);
  }
  const std::string selfContained = folder.file("self-contained.mov");
  ASSERT_EQ(writeTestMovie(selfContained, kFrames, false), noErr);

  auto cutFrames = [](Movie movie) { ASSERT_EQ(DeleteTrackSegment(GetMovieIndTrack(movie, 1), 120, 300), noErr); };
  {
    OpenedMovie reference;
    openMovie(selfContained, fsRdWrPerm, reference);
    ASSERT_EQ(reference.error, noErr);
    ASSERT_NO_FATAL_FAILURE(cutFrames(reference.movie));
    ASSERT_EQ(UpdateMovieResource(reference.movie, reference.refNum, 0, nullptr), noErr);
  }
  OpenedMovie opened;
  openMovie(moviePath, fsRdPerm, opened);
  ASSERT_EQ(opened.error, noErr);
  ASSERT_NO_FATAL_FAILURE(cutFrames(opened.movie));
  const std::string flat = folder.file("flat.mov");
  FSSpec flatSpec = specFor(flat);
  Movie copy = FlattenMovieData(opened.movie, flattenAddMovieToDataFork, &flatSpec, 0, 0, static_cast<SInt32>(0x90000000));
  ASSERT_NE(copy, nullptr);
  DisposeMovie(copy);
  std::filesystem::remove(mediaPath);

  EXPECT_EQ(shownFrames(flat), shownFrames(selfContained));
  const int64_t framesLeft = kFrames - 300 / 60;
  EXPECT_EQ(storedPackets(flat).at(0), framesLeft);
  EXPECT_LT(std::filesystem::file_size(flat), static_cast<uintmax_t>(framesLeft + 1) * 64 * 48 * 3);
}

}  // namespace
}  // namespace qt::movies::test
