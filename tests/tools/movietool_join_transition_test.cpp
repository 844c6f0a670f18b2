// movietool join end to end: two movies as ffmpeg makes them (NTSC rate, PCM sound) joined
// through the cross-fade and a wipe, decoded by ffmpeg: the copied frames are the sources'
// own, the transition's halfway frame is the mix or the split of A's and B's frames there, the
// sound over it is the linear mix of both; refused forms write nothing.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "movietool_test_support.h"

namespace {

constexpr int kWidth = 160, kHeight = 120;
constexpr int kRate = 44100;
constexpr int kFrames = 60;      // each source: 2.002 s at 30000/1001
constexpr int kTransition = 15;  // --transition-time 0.5: 15 frames at 29.97
constexpr double kFrameSeconds = 1001.0 / 30000.0;

class MovietoolJoinTransitionTest : public MovietoolTest {
 protected:
  void SetUp() override {
    MovietoolTest::SetUp();
    Source("a.mov", "testsrc", 440);
    Source("b.mov", "testsrc2", 660);
  }
  void Source(const std::string& name, const std::string& pattern, int tone) {
    const std::string seconds = std::to_string(kFrames * kFrameSeconds);
    Ffmpeg({"-f", "lavfi", "-i", pattern + "=size=160x120:rate=30000/1001:duration=" + seconds, "-f", "lavfi", "-i",
            "sine=frequency=" + std::to_string(tone) + ":sample_rate=44100:duration=" + seconds, "-c:v", "mjpeg",
            "-q:v", "2", "-c:a", "pcm_s16le", at(name).string()});
  }
  // One hash per video sample as stored (ffmpeg's framemd5 of the stream copied, not decoded):
  // copied material has the sources' very bytes.
  static Hashes PacketHashes(const std::filesystem::path& movie) {
    const RunResult run = RunProgram("ffmpeg", {"-v", "error", "-nostdin", "-i", movie.string(), "-map", "0:v:0", "-c",
                                                "copy", "-f", "framemd5", "-"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    Hashes hashes;
    for (std::size_t start = 0, end; (end = run.out.find('\n', start)) != std::string::npos; start = end + 1) {
      const std::string line = run.out.substr(start, end - start);
      if (!line.empty() && line[0] != '#') hashes.push_back(line.substr(line.rfind(',') + 1));
    }
    return hashes;
  }
  // Every decoded frame as R, G, B bytes.
  std::vector<std::string> Frames(const std::filesystem::path& movie) {
    const RunResult run =
        RunProgram("ffmpeg", {"-v", "error", "-nostdin", "-i", movie.string(), "-map", "0:v:0", "-fps_mode",
                              "passthrough", "-f", "rawvideo", "-pix_fmt", "rgb24", "-"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.err, "") << "ffmpeg decodes the movie without complaint";
    const std::size_t size = std::size_t{kWidth} * kHeight * 3;
    std::vector<std::string> frames;
    for (std::size_t at = 0; at + size <= run.out.size(); at += size) frames.push_back(run.out.substr(at, size));
    return frames;
  }
  // The mono sound as signed 16-bit samples.
  std::vector<std::int16_t> Sound(const std::filesystem::path& movie) {
    const RunResult run = RunProgram(
        "ffmpeg", {"-v", "error", "-nostdin", "-i", movie.string(), "-map", "0:a:0", "-f", "s16le", "-ac", "1", "-"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    std::vector<std::int16_t> samples(run.out.size() / 2);
    std::memcpy(samples.data(), run.out.data(), samples.size() * 2);
    return samples;
  }
  // Mean absolute difference, per channel byte, of frame against expected(x, channel byte)
  // over the columns [x0, x1).
  template <typename Expected>
  static double Distance(const std::string& frame, int x0, int x1, Expected&& expected) {
    double total = 0;
    for (int y = 0; y < kHeight; ++y)
      for (int x = x0; x < x1; ++x)
        for (int c = 0; c < 3; ++c) {
          const std::size_t at = (static_cast<std::size_t>(y) * kWidth + x) * 3 + c;
          total += std::fabs(static_cast<unsigned char>(frame[at]) - expected(at));
        }
    return total / (static_cast<double>(kHeight) * (x1 - x0) * 3);
  }
  static double Byte(const std::string& frame, std::size_t at) { return static_cast<unsigned char>(frame[at]); }

  RunResult Join(const std::string& transition) {
    return RunTool({"join", at("a.mov").string(), at("b.mov").string(), "-o", at("out.mov").string(), "--transition",
                    transition, "--transition-time", "0.5", "-q", "-y"});
  }
};

TEST_F(MovietoolJoinTransitionTest, CopiesBothSidesAndRendersTheTransitionBetween) {
  for (const std::string transition : {"dissolve", "wipe:1"}) {
    SCOPED_TRACE(transition);
    EXPECT_RAN(Join(transition));
    EXPECT_EQ(files(), (std::set<std::string>{"a.mov", "b.mov", "out.mov"})) << "no temporary file is left";
    EXPECT_EQ(StreamCodecs(at("out.mov")), (std::vector<std::string>{"mjpeg", "pcm_s16le"}));
    // A + B - S; the transition's frames last 1/30 s, a little less than the 1001/30000 s of
    // the frames they replace.
    EXPECT_NEAR(ProbeDuration(at("out.mov")), (2 * kFrames - kTransition) * kFrameSeconds, 0.002);
    const Hashes a = PacketHashes(at("a.mov")), b = PacketHashes(at("b.mov")), out = PacketHashes(at("out.mov"));
    ASSERT_EQ(out.size(), std::size_t{2 * kFrames - kTransition});
    EXPECT_EQ(Slice(out, 0, kFrames - kTransition), Slice(a, 0, kFrames - kTransition)) << "A's frames, not re-encoded";
    EXPECT_EQ(Slice(out, kFrames, out.size()), Slice(b, kTransition, b.size())) << "B's frames, not re-encoded";

    // Frame 7 of the 15 is step 8 of 16: half way.
    const std::string mid = Frames(at("out.mov")).at(kFrames - kTransition + 7);
    const std::string fromA = Frames(at("a.mov")).at(kFrames - kTransition + 7);
    const std::string fromB = Frames(at("b.mov")).at(7);
    const auto inA = [&](std::size_t i) { return Byte(fromA, i); };
    const auto inB = [&](std::size_t i) { return Byte(fromB, i); };
    ASSERT_GT(Distance(fromA, 0, kWidth, inB), 40) << "the sources differ enough to tell them apart";
    // The codec's error on these detailed patterns (JPEG at high quality) is a few levels.
    constexpr double kTolerance = 6;
    if (transition == "dissolve") {
      EXPECT_LT(Distance(mid, 0, kWidth, [&](std::size_t i) { return (inA(i) + inB(i)) / 2; }), kTolerance);
    } else {
      // Code 1 wipes from the left: B on the left half, A on the right.
      EXPECT_LT(Distance(mid, 0, kWidth / 2 - 2, inB), kTolerance);
      EXPECT_LT(Distance(mid, kWidth / 2 + 2, kWidth, inA), kTolerance);
    }
  }
}

TEST_F(MovietoolJoinTransitionTest, CrossFadesTheSoundOverTheTransition) {
  EXPECT_RAN(Join("dissolve"));
  const std::vector<std::int16_t> a = Sound(at("a.mov")), b = Sound(at("b.mov")), out = Sound(at("out.mov"));
  const auto start = static_cast<std::size_t>(std::llround((kFrames - kTransition) * kFrameSeconds * kRate));
  const std::size_t span = kRate / 2;
  ASSERT_GT(out.size(), start + span);
  ASSERT_GE(a.size(), start + span);
  EXPECT_EQ(std::vector<std::int16_t>(out.begin(), out.begin() + start),
            std::vector<std::int16_t>(a.begin(), a.begin() + start))
      << "A's sound before the transition is A's own";
  // The mix, allowing the decoders' choice of a sample's time to differ by one sample.
  double best = 1e9;
  for (int shift : {-1, 0, 1}) {
    double error = 0;
    for (std::size_t i = 2; i + 2 < span; ++i) {
      const double w = (static_cast<double>(i) + 0.5) / span;
      const double mix = a[start + i + shift] * (1 - w) + b[i + shift] * w;
      error += std::fabs(out[start + i] - mix);
    }
    best = std::min(best, error / static_cast<double>(span - 4));
  }
  EXPECT_LT(best, 1.0) << "within a level of the linear mix";
}

TEST_F(MovietoolJoinTransitionTest, OtherFormatsInBJoinWithoutTheCrossFadeAndSaySo) {
  const std::string seconds = std::to_string(kFrames * kFrameSeconds);
  Ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=80x60:rate=30000/1001:duration=" + seconds, "-f", "lavfi", "-i",
          "sine=frequency=660:sample_rate=22050:duration=" + seconds, "-c:v", "mjpeg", "-c:a", "pcm_s16le",
          at("b.mov").string()});
  const RunResult run = Join("dissolve");
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_NE(run.err.find("without a cross-fade: their sound formats differ"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("track 1 (jpeg 160x120) now also holds jpeg 80x60"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("now also holds sowt 22050 Hz mono"), std::string::npos) << run.err;
  EXPECT_EQ(PacketHashes(at("out.mov")).size(), std::size_t{2 * kFrames - kTransition});
  EXPECT_NEAR(ProbeDuration(at("out.mov")), (2 * kFrames - kTransition) * kFrameSeconds, 0.002);
  // The transition is drawn at A's size, B's frames scaled into it.
  EXPECT_EQ(ProbeValue(at("out.mov"), "v", "width"), "160");
  const std::vector<std::int16_t> a = Sound(at("a.mov")), out = Sound(at("out.mov"));
  const auto start = static_cast<std::size_t>(std::llround((kFrames - kTransition) * kFrameSeconds * kRate));
  ASSERT_GT(out.size(), start + kRate / 4);
  EXPECT_EQ(std::vector<std::int16_t>(out.begin() + start, out.begin() + start + kRate / 4 - 10),
            std::vector<std::int16_t>(a.begin() + start, a.begin() + start + kRate / 4 - 10))
      << "A's sound runs on to the middle of the transition";
}

TEST_F(MovietoolJoinTransitionTest, HTwoSixtyFourKeepsBothSidesAndWarnsOfTheTransitionsDescription) {
  // ffmpeg's H.264 with B-frames and an edit list, as cameras and phones write it.
  const std::string seconds = std::to_string(kFrames * kFrameSeconds);
  for (const char* name : {"a.mov", "b.mov"})
    Ffmpeg({"-f", "lavfi", "-i",
            std::string(name[0] == 'a' ? "testsrc" : "testsrc2") + "=size=160x120:rate=30000/1001:duration=" + seconds,
            "-c:v", "libx264", "-pix_fmt", "yuv420p", "-g", "12", at(name).string()});
  const RunResult run = Join("wipe:1");
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
  EXPECT_NE(run.err.find("warning: track 1 holds the transition's frames under a sample description"),
            std::string::npos)
      << run.err;
  // Decoded frame by frame, the copied parts are the sources' own frames (what ffmpeg makes of
  // the transition between them is what the warning says).
  const Hashes a = FrameHashes(at("a.mov")), b = FrameHashes(at("b.mov")), out = FrameHashes(at("out.mov"));
  const std::size_t kept = kFrames - kTransition;
  ASSERT_GE(out.size(), 2 * kept);
  EXPECT_EQ(Slice(out, 0, kept), Slice(a, 0, kept));
  EXPECT_EQ(Slice(out, out.size() - kept, out.size()), Slice(b, kTransition, b.size()));
  EXPECT_NEAR(ProbeDuration(at("out.mov")), (2 * kFrames - kTransition) * kFrameSeconds, 0.002);
}

TEST_F(MovietoolJoinTransitionTest, BadFormsExitTwoInOneLineAndWriteNothing) {
  const std::string a = at("a.mov").string(), b = at("b.mov").string(), out = at("out.mov").string();
  const std::vector<std::vector<std::string>> cases = {
      {"join", a, b, "--transition", "dissolve"},
      {"join", a, b, "-o", out},
      {"join", a, b, "-o", out, "--transition", "fade"},
      {"join", a, b, "-o", out, "--transition", "wipe:0"},
      {"join", a, b, "-o", out, "--transition", "dissolve", "--transition-time", "0"},
      {"join", a, b, "-o", out, "--transition", "dissolve", "--transition-time", "soon"},
      {"join", a, b, "-o", out, "--transition-time", "1"},
      {"join", a, "-o", out, "--transition", "dissolve"},
      {"join", a, b, "-o", b, "--transition", "dissolve"},
      {"join", a, b, "-o", out, "-y", "-n", "--transition", "dissolve"},
  };
  const std::set<std::string> before = files();
  for (const std::vector<std::string>& args : cases) {
    const RunResult run = RunTool(args);
    EXPECT_EQ(run.exitCode, 2) << args.back();
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_EQ(files(), before) << run.err;
  }
  // A transition as long as A is refused too, as a failure rather than a usage error.
  const RunResult tooLong = RunTool({"join", a, b, "-o", out, "--transition", "dissolve", "--transition-time", "2.5"});
  EXPECT_EQ(tooLong.exitCode, 1);
  EXPECT_EQ(files(), before) << tooLong.err;
}

}  // namespace
