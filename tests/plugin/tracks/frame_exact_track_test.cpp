// Track segment edits and rescaling through the plugin's members on NTSC-rate H.264 with
// B-frames, as cameras write it: ffmpeg gives the movie 1000 units a second, which cannot
// hold the frame starts, so the toolbox reports each frame at the unit its start rounds up
// to, and the edit must raise the time scale to cut there exactly. ffmpeg decodes the saved
// file.
#include <gtest/gtest.h>

#include "track_test_support.h"

namespace tracktest {
namespace {

using orva::Ref;

class FrameExactTrackEdits : public movietest::MovieTest {
 protected:
  void SetUp() override {
    for (const char* which : {"a", "b"}) {
      const std::string pattern = which[0] == 'a' ? "testsrc" : "testsrc2";
      const auto made = run("ffmpeg -v error -y -f lavfi -i " + pattern +
                            "=size=96x64:rate=30000/1001:duration=4 -c:v libx264 -pix_fmt yuv420p -g 12 -bf 2 " +
                            shellQuoted(file(std::string(which) + ".mov")) + " 2>&1");
      ASSERT_TRUE(made.ok) << made.output;
    }
    a_ = movietest::videoFrameSums(file("a.mov"));
    b_ = movietest::videoFrameSums(file("b.mov"));
    ASSERT_EQ(a_.size(), 120u);
    ASSERT_EQ(b_.size(), 120u);
  }

  // Frame k starts at k * 1001 / 30 ms; in seconds as a host program passes the unit the
  // toolbox reports (half a unit more, as the plugin truncates seconds to units).
  static std::int64_t frameUnit(int k) { return (k * 1001 + 29) / 30; }
  static double frameSeconds(int k) { return (static_cast<double>(frameUnit(k)) + 0.5) / 1000; }

  static std::vector<std::string> part(const std::vector<std::string>& sums, size_t first, size_t end) {
    return {sums.begin() + static_cast<std::ptrdiff_t>(first), sums.begin() + static_cast<std::ptrdiff_t>(end)};
  }
  static std::vector<std::string> joined(std::initializer_list<std::vector<std::string>> parts) {
    std::vector<std::string> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
  }

  std::vector<std::string> a_, b_;
};

// Frames 35 and 65 start at 7007/6 and 13013/6 ms: a scale of 6000 holds both.
TEST_F(FrameExactTrackEdits, DeleteTrackSegmentRemovesTheFramesNamed) {
  const std::string path = file("a.mov");
  {
    Ref movie = openEditable(path);
    set(movie, "SelStart", 3.0);
    set(movie, "SelLength", 0.5);
    set(movie, "Position", 2.0);
    Ref track = invoke(movie, "Track", {1}).asObject();
    invoke(track, "DeleteTrackSegment", {frameSeconds(35), frameSeconds(65) - frameSeconds(35)});
    EXPECT_EQ(get(movie, "TimeScale").asInteger(), 6000);
    // The selection and the position are the same times, restated in the new scale, also
    // once a commit has put back what the movie object holds of them.
    ASSERT_TRUE(invoke(movie, "CommitChanges").asBoolean());
    EXPECT_DOUBLE_EQ(get(movie, "SelStart").asDouble(), 3.0);
    EXPECT_DOUBLE_EQ(get(movie, "SelLength").asDouble(), 0.5);
    EXPECT_DOUBLE_EQ(get(movie, "Position").asDouble(), 2.0);
  }
  EXPECT_EQ(movietest::videoFrameSums(path), joined({part(a_, 0, 35), part(a_, 65, 120)}));
}

TEST_F(FrameExactTrackEdits, InsertVideoTrackSegmentAddsTheFramesNamed) {
  const std::string path = file("a.mov");
  {
    Ref source = openEditable(file("b.mov"));
    Ref from = invoke(source, "VideoTrack", {1}).asObject();
    Ref movie = openEditable(path);
    Ref track = invoke(movie, "VideoTrack", {1}).asObject();
    invoke(track, "InsertVideoTrackSegment",
           {from, frameSeconds(10), frameSeconds(40) - frameSeconds(10), frameSeconds(50), true, false});
    EXPECT_GT(get(movie, "TimeScale").asInteger(), 1000);
    EXPECT_EQ(get(movie, "TimeScale").asInteger() % 1000, 0);
  }
  EXPECT_EQ(movietest::videoFrameSums(path), joined({part(a_, 0, 50), part(b_, 10, 40), part(a_, 50, 120)}));
}

// Frames 35 - 64 shown in 2 s. ffmpeg plays every edit at the normal rate, so only the frames
// around the span tell in its decoding; the edit list says the rest.
TEST_F(FrameExactTrackEdits, ScaleMovieSegmentStretchesExactlyTheFramesNamed) {
  const std::string path = file("a.mov");
  {
    Ref movie = openEditable(path);
    invoke(movie, "ScaleMovieSegment", {frameSeconds(35), frameSeconds(65) - frameSeconds(35), 2.0, false});
    EXPECT_EQ(get(movie, "TimeScale").asInteger(), 6000);
    EXPECT_EQ(get(movie, "TimeDuration").asInteger(), 120 * 1001 / 5 - 6006 + 12000);
  }
  const std::vector<movietest::Edit> edits = movietest::firstTrackEdits(path);
  ASSERT_EQ(edits.size(), 3u);
  // Durations at 6000 a second, media times at 30000 from the first edit's.
  EXPECT_EQ(edits[0].duration, 35 * 1001 / 5);
  EXPECT_EQ(edits[1].duration, 12000);
  EXPECT_EQ(edits[1].mediaTime - edits[0].mediaTime, 35 * 1001);
  EXPECT_EQ(edits[2].mediaTime - edits[0].mediaTime, 65 * 1001);
  const std::vector<std::string> played = movietest::videoFrameSums(path);
  ASSERT_GT(played.size(), 91u);
  // Frame 35 once, where the span begins, and frame 65 on after it.
  EXPECT_EQ(part(played, 0, 36), part(a_, 0, 36));
  EXPECT_EQ(part(played, played.size() - 55, played.size()), part(a_, 65, 120));
}

}  // namespace
}  // namespace tracktest
