// Cuts, pastes, inserts and appends at frame rates a movie time scale of 1000 cannot hold
// (30000/1001, 24000/1001, 60000/1001, variable), and at rates it holds. A span is named as
// host programs name it: the frames on screen at two times, snapped to their starts through
// the track's interesting times. The edited movie, flattened, must play exactly the frames
// that rule names in ffmpeg's own decoding of the source, none lost or doubled by a sliver of
// a frame left at a cut.
#include <gtest/gtest.h>

#include <functional>
#include <numeric>

#include "EditTestSupport.h"

namespace qt::edit::test {
namespace {

using container::test::CommandResult;
using container::test::Json;
using container::test::parseJson;
using container::test::run;
using container::test::shellQuoted;
using movies::test::openMovie;

struct RateCase {
  const char* name;
  const char* input;  // ffmpeg's arguments before the codec's
};

// ffmpeg gives every movie a time scale of 1000. The variable one shows each frame between
// 30 and 57 ms, at times of a 90 kHz media.
const RateCase kRates[] = {
    {"ntsc", "-f lavfi -i testsrc=size=96x64:rate=30000/1001:duration=4"},
    {"film", "-f lavfi -i testsrc=size=96x64:rate=24000/1001:duration=4"},
    {"pal", "-f lavfi -i testsrc=size=96x64:rate=25:duration=4"},
    {"thirty", "-f lavfi -i testsrc=size=96x64:rate=30:duration=4"},
    {"fifty", "-f lavfi -i testsrc=size=96x64:rate=50:duration=4"},
    {"ntsc_double", "-f lavfi -i testsrc=size=96x64:rate=60000/1001:duration=4"},
    {"variable",
     "-f lavfi -i testsrc=size=96x64:rate=30:duration=4 -vf settb=1/90000,setpts='N*3003+mod(N*7\\,11)*271' "
     "-fps_mode vfr -enc_time_base 1:90000 -video_track_timescale 90000"},
};

// B-frames and short groups, as cameras and phones write H.264.
constexpr const char* kCodec = "-c:v libx264 -pix_fmt yuv420p -g 12 -bf 2";

// Where ffmpeg shows each frame of a file, as a fraction of a second.
struct FrameTimes {
  std::vector<int64_t> pts;
  int64_t num = 1, den = 1;
  // The frame on screen at tenths/10 s: the last one shown at or before it.
  int frameAt(int64_t tenths) const {
    int frame = 0;
    for (size_t i = 0; i < pts.size(); ++i)
      if (pts[i] * num * 10 <= tenths * den) frame = static_cast<int>(i);
    return frame;
  }
  // How fine a scale of whole multiples of 1000 must be to hold frame i's start exactly.
  int64_t unitsNeeded(int frame) const {
    const int64_t n = pts[frame] * num * 1000;
    return den / std::gcd(n, den);
  }
};

FrameTimes frameTimes(const std::string& path) {
  FrameTimes out;
  const CommandResult r = run("ffprobe -v error -select_streams v:0 -show_entries stream=time_base:frame=pts -of json " +
                              shellQuoted(path));
  Json json;
  if (!r.ok || !parseJson(r.output, json)) {
    ADD_FAILURE() << "ffprobe could not read " << path;
    return out;
  }
  const std::string base = json["streams"][0]["time_base"].text;
  out.num = std::stoll(base.substr(0, base.find('/')));
  out.den = std::stoll(base.substr(base.find('/') + 1));
  for (const Json& frame : json["frames"].items) out.pts.push_back(frame["pts"].asInteger());
  return out;
}

// Movie units of the start of the frame on screen at tenths/10 s, as host programs find it.
TimeValue frameStart(Movie movie, int64_t tenths) {
  const TimeValue t = static_cast<TimeValue>(tenths * GetMovieTimeScale(movie) / 10);
  TimeValue found = -1;
  GetTrackNextInterestingTime(GetMovieIndTrack(movie, 1), nextTimeMediaSample | nextTimeEdgeOK, t, -0x10000, &found,
                              nullptr);
  return found;
}

class FrameExactEdits : public ::testing::TestWithParam<RateCase> {
 protected:
  static void SetUpTestSuite() {
    folder_ = new ScratchFolder;
    for (const RateCase& rate : kRates) {
      for (const char* which : {"a", "b"}) {
        // Two movies of different pictures, so that every frame tells where it came from.
        std::string input = rate.input;
        if (which[0] == 'b') input.replace(input.find("testsrc"), 7, "testsrc2");
        const CommandResult r = run("ffmpeg -v error -y " + input + " " + kCodec + " " +
                                    shellQuoted(path(rate, which)) + " 2>&1");
        if (!r.ok) ADD_FAILURE() << "ffmpeg could not make " << rate.name << ": " << r.output;
      }
    }
  }
  static void TearDownTestSuite() {
    delete folder_;
    folder_ = nullptr;
  }
  static std::string path(const RateCase& rate, const std::string& which) {
    return folder_->file(std::string(rate.name) + "_" + which + ".mov");
  }

  void SetUp() override {
    ASSERT_EQ(EnterMovies(), noErr);
    a_ = path(GetParam(), "a");
    b_ = path(GetParam(), "b");
    times_ = frameTimes(a_);
    const std::vector<std::string> a = decodedFrameSums(a_), b = decodedFrameSums(b_);
    framesA_ = static_cast<int>(a.size());
    framesB_ = static_cast<int>(b.size());
    ASSERT_GT(framesA_, 90);
    ASSERT_EQ(static_cast<size_t>(framesA_), times_.pts.size());
    // Frames of b count after a's.
    sums_ = a;
    sums_.insert(sums_.end(), b.begin(), b.end());
  }

  // What a flattened movie plays. Frames are compared by their checksums, not by the index
  // of the first equal frame: at 59.94 fps the test pattern repeats some pictures.
  std::vector<std::string> played(Movie movie, const std::string& name) {
    const std::string out = folder_->file(std::string(GetParam().name) + "_" + name + ".mov");
    EXPECT_EQ(flattenTo(movie, out), noErr);
    return decodedFrameSums(out);
  }
  // The checksums of frames in a's numbering, b's following.
  std::vector<std::string> sumsOf(const std::vector<int>& frames) const {
    std::vector<std::string> out;
    for (int f : frames) out.push_back(sums_.at(static_cast<size_t>(f)));
    return out;
  }
  std::vector<int> ofB(int first, int count) {
    std::vector<int> frames = frameRange(first, count);
    for (int& f : frames) f += framesA_;
    return frames;
  }

  std::string a_, b_;
  FrameTimes times_;
  int framesA_ = 0, framesB_ = 0;
  std::vector<std::string> sums_;
  static ScratchFolder* folder_;
};
ScratchFolder* FrameExactEdits::folder_ = nullptr;

// The span 1.2 s - 2.2 s of a: at 29.97 fps frames 35 - 64.
TEST_P(FrameExactEdits, CutRemovesTheFramesItNames) {
  OpenedMovie movie;
  openMovie(a_, fsRdWrPerm, movie);
  ASSERT_EQ(movie.error, noErr);
  const TimeValue from = frameStart(movie.movie, 12), to = frameStart(movie.movie, 22);
  SetMovieSelection(movie.movie, from, to - from);
  Movie cut = CutMovieSelection(movie.movie);
  ASSERT_NE(cut, nullptr) << GetMoviesError();
  const int first = times_.frameAt(12), end = times_.frameAt(22);

  // The smallest scale, of multiples of the old one, that holds both frame starts.
  EXPECT_EQ(GetMovieTimeScale(movie.movie), 1000 * std::lcm(times_.unitsNeeded(first), times_.unitsNeeded(end)));
  TimeValue selStart = 0, selDuration = -1;
  GetMovieSelection(movie.movie, &selStart, &selDuration);
  // The selection left behind is the cut's exact start.
  EXPECT_EQ(int64_t{selStart} * times_.den, times_.pts[first] * times_.num * GetMovieTimeScale(movie.movie));
  EXPECT_EQ(selDuration, 0);

  EXPECT_EQ(played(movie.movie, "cut"), sumsOf(joined({frameRange(0, first), frameRange(end, framesA_ - end)})));
  EXPECT_EQ(played(cut, "cut_out"), sumsOf(frameRange(first, end - first)));
  DisposeMovie(cut);
}

TEST_P(FrameExactEdits, PasteAddsTheFramesCopied) {
  OpenedMovie a, b;
  openMovie(a_, fsRdPerm, a);
  openMovie(b_, fsRdWrPerm, b);
  ASSERT_EQ(a.error, noErr);
  ASSERT_EQ(b.error, noErr);
  const TimeValue from = frameStart(a.movie, 12), to = frameStart(a.movie, 22);
  SetMovieSelection(a.movie, from, to - from);
  Movie copy = CopyMovieSelection(a.movie);
  ASSERT_NE(copy, nullptr) << GetMoviesError();
  SetMovieSelection(b.movie, frameStart(b.movie, 5), 0);
  PasteMovieSelection(b.movie, copy);
  ASSERT_EQ(GetMoviesError(), noErr);
  DisposeMovie(copy);

  const int first = times_.frameAt(12), end = times_.frameAt(22), at = frameTimes(b_).frameAt(5);
  EXPECT_EQ(played(b.movie, "paste"), sumsOf(joined({ofB(0, at), frameRange(first, end - first), ofB(at, framesB_ - at)})));
}

TEST_P(FrameExactEdits, InsertAndAppendAddTheFramesNamed) {
  OpenedMovie a, b;
  openMovie(a_, fsRdPerm, a);
  openMovie(b_, fsRdWrPerm, b);
  ASSERT_EQ(a.error, noErr);
  ASSERT_EQ(b.error, noErr);
  // 0.7 s - 1.9 s of a goes in at 2.5 s of b, then 3.1 s to the end of a after b's end.
  const TimeValue from = frameStart(a.movie, 7), to = frameStart(a.movie, 19);
  ASSERT_EQ(InsertMovieSegment(a.movie, b.movie, from, to - from, frameStart(b.movie, 25)), noErr);
  const TimeValue tail = frameStart(a.movie, 31);
  ASSERT_EQ(InsertMovieSegment(a.movie, b.movie, tail, GetMovieDuration(a.movie) - tail, GetMovieDuration(b.movie)),
            noErr);

  const int first = times_.frameAt(7), end = times_.frameAt(19), last = times_.frameAt(31);
  const int at = frameTimes(b_).frameAt(25);
  EXPECT_EQ(played(b.movie, "insert"), sumsOf(joined({ofB(0, at), frameRange(first, end - first),
                                                      ofB(at, framesB_ - at), frameRange(last, framesA_ - last)})));
}

// A scale that a raise would take past 2^31 - 1 units of duration: the cut is refused and the
// movie stays as it was.
TEST(FrameExactEditLimits, RefusesARaisePastTheLongestDuration) {
  ASSERT_EQ(EnterMovies(), noErr);
  ScratchFolder folder;
  const std::string file = folder.file("ntsc.mov");
  ASSERT_TRUE(run("ffmpeg -v error -y " + std::string(kRates[0].input) + " " + kCodec + " " + shellQuoted(file)).ok);
  OpenedMovie movie;
  openMovie(file, fsRdWrPerm, movie);
  ASSERT_EQ(movie.error, noErr);
  // A prime scale: four seconds take 4e8 units, and no multiple below 2^31 holds a frame start.
  SetMovieTimeScale(movie.movie, 100000007);
  const TimeValue duration = GetMovieDuration(movie.movie);
  const TimeValue from = frameStart(movie.movie, 12), to = frameStart(movie.movie, 22);
  SetMovieSelection(movie.movie, from, to - from);
  EXPECT_EQ(CutMovieSelection(movie.movie), nullptr);
  EXPECT_EQ(GetMoviesError(), invalidDuration);
  EXPECT_EQ(GetMovieTimeScale(movie.movie), 100000007);
  EXPECT_EQ(GetMovieDuration(movie.movie), duration);
  TimeValue selStart = 0, selDuration = 0;
  GetMovieSelection(movie.movie, &selStart, &selDuration);
  EXPECT_EQ(selStart, from);
  EXPECT_EQ(selDuration, to - from);
}

// The same limit for the edits of one track and for rescaling a span.
TEST(FrameExactEditLimits, TrackEditsAndRescalingRefuseARaisePastTheLongestDuration) {
  ASSERT_EQ(EnterMovies(), noErr);
  ScratchFolder folder;
  const std::string file = folder.file("ntsc.mov");
  ASSERT_TRUE(run("ffmpeg -v error -y " + std::string(kRates[0].input) + " " + kCodec + " " + shellQuoted(file)).ok);
  OpenedMovie movie;
  openMovie(file, fsRdWrPerm, movie);
  ASSERT_EQ(movie.error, noErr);
  SetMovieTimeScale(movie.movie, 100000007);
  const TimeValue duration = GetMovieDuration(movie.movie);
  const TimeValue from = frameStart(movie.movie, 12), to = frameStart(movie.movie, 22);
  Track track = GetMovieIndTrack(movie.movie, 1);
  const TimeValue trackDuration = GetTrackDuration(track);
  const struct {
    const char* name;
    std::function<OSErr()> edit;
  } edits[] = {
      {"DeleteTrackSegment", [&] { return DeleteTrackSegment(track, from, to - from); }},
      {"InsertTrackSegment", [&] { return InsertTrackSegment(track, track, from, to - from, from); }},
      {"ScaleMovieSegment", [&] { return ScaleMovieSegment(movie.movie, from, to - from, (to - from) / 2); }},
  };
  for (const auto& e : edits) {
    SCOPED_TRACE(e.name);
    EXPECT_EQ(e.edit(), invalidDuration);
    EXPECT_EQ(GetMovieTimeScale(movie.movie), 100000007);
    EXPECT_EQ(GetMovieDuration(movie.movie), duration);
    EXPECT_EQ(GetTrackDuration(track), trackDuration);
  }
}

INSTANTIATE_TEST_SUITE_P(Rates, FrameExactEdits, ::testing::ValuesIn(kRates),
                         [](const ::testing::TestParamInfo<RateCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qt::edit::test
