// movietool join end to end: two movies as ffmpeg makes them (NTSC rate, PCM sound; H.264 with
// B-frames; HEVC with open GOPs) joined through the cross-fade and a wipe, decoded by ffmpeg:
// the copied frames are the sources' own, the transition's frames go under A's own description (so that ffmpeg
// plays them), its halfway frame is the mix or the split of A's and B's frames there, the
// sound over it is the linear mix of both; --reencode makes a B of other formats in A's;
// refused forms write nothing.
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

  // The transition's halfway frame against A's and B's frames there: the mean for the
  // cross-fade; for wipe code 1 (from the left), B on the left half and A on the right.
  static void ExpectHalfway(const std::string& transition, const std::string& mid, const std::string& fromA,
                            const std::string& fromB, double tolerance) {
    const auto inA = [&](std::size_t i) { return Byte(fromA, i); };
    const auto inB = [&](std::size_t i) { return Byte(fromB, i); };
    ASSERT_GT(Distance(fromA, 0, kWidth, inB), 40) << "the sources differ enough to tell them apart";
    if (transition == "dissolve") {
      EXPECT_LT(Distance(mid, 0, kWidth, [&](std::size_t i) { return (inA(i) + inB(i)) / 2; }), tolerance);
    } else {
      EXPECT_LT(Distance(mid, 0, kWidth / 2 - 2, inB), tolerance);
      EXPECT_LT(Distance(mid, kWidth / 2 + 2, kWidth, inA), tolerance);
    }
  }

  // A source in the codec given (H.264 as ffmpeg writes it by default has B-frames and an
  // edit list) at the NTSC rate, with mono PCM sound at soundRate where that is not 0.
  void VideoSource(const std::string& name, const std::string& pattern, const std::string& size,
                   const std::vector<std::string>& codec, int soundRate = 0) {
    const std::string seconds = std::to_string(kFrames * kFrameSeconds);
    std::vector<std::string> args = {"-f", "lavfi", "-i",
                                     pattern + "=size=" + size + ":rate=30000/1001:duration=" + seconds};
    if (soundRate != 0) {
      args.insert(args.end(), {"-f", "lavfi", "-i",
                               "sine=frequency=660:sample_rate=" + std::to_string(soundRate) + ":duration=" + seconds,
                               "-c:a", "pcm_s16le"});
    }
    args.insert(args.end(), codec.begin(), codec.end());
    args.push_back(at(name).string());
    Ffmpeg(args);
  }

  // What `ffmpeg -v error -i MOVIE -f null -` says: nothing when it decodes every frame.
  static std::string FfmpegComplaints(const std::filesystem::path& movie) {
    const RunResult run = RunProgram("ffmpeg", {"-v", "error", "-nostdin", "-i", movie.string(), "-f", "null", "-"});
    return std::to_string(run.exitCode) + run.out + run.err;
  }

  // The entry count of the file's sample description atom whose first entry is of `format`
  // (0 without one): one track, one description is what one-description readers play.
  static std::uint32_t DescriptionCount(const std::filesystem::path& movie, const std::string& format) {
    const std::string bytes = FileBytes(movie);
    const auto word = [&](std::size_t at) {
      return std::uint32_t{static_cast<unsigned char>(bytes[at])} << 24 |
             std::uint32_t{static_cast<unsigned char>(bytes[at + 1])} << 16 |
             std::uint32_t{static_cast<unsigned char>(bytes[at + 2])} << 8 | static_cast<unsigned char>(bytes[at + 3]);
    };
    for (std::size_t at = bytes.find("stsd"); at != std::string::npos; at = bytes.find("stsd", at + 1))
      if (at + 20 <= bytes.size() && bytes.compare(at + 16, 4, format) == 0) return word(at + 8);
    return 0;
  }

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

    EXPECT_EQ(DescriptionCount(at("out.mov"), "jpeg"), 1u) << "the transition's frames go under A's description";
    const OpeningState opening = MovieOpeningState(at("out.mov"));
    EXPECT_EQ(opening.currentTime, 0) << "the joined movie opens at its start";
    EXPECT_EQ(opening.selectionStart, 0);
    EXPECT_EQ(opening.selectionDuration, 0);
    // Frame 7 of the 15 is step 8 of 16: half way. The codec's error on these detailed
    // patterns (JPEG at high quality) is a few levels.
    ExpectHalfway(transition, Frames(at("out.mov")).at(kFrames - kTransition + 7),
                  Frames(at("a.mov")).at(kFrames - kTransition + 7), Frames(at("b.mov")).at(7), 6);
  }
}

TEST_F(MovietoolJoinTransitionTest, CrossFadesTheSoundOverTheTransition) {
  EXPECT_RAN(Join("dissolve"));
  const std::vector<std::int16_t> a = Sound(at("a.mov")), b = Sound(at("b.mov")), out = Sound(at("out.mov"));
  const auto start = static_cast<std::size_t>(std::llround((kFrames - kTransition) * kFrameSeconds * kRate));
  // The transition lasts as long as the 15 frames of A it replaces.
  const auto span = static_cast<std::size_t>(std::llround(kTransition * kFrameSeconds * kRate));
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

// Interleaved signed 16-bit samples of a movie's first sound stream, as ffmpeg decodes it at
// rate and channels.
std::vector<std::int16_t> DecodedSound(const std::filesystem::path& movie, int rate, int channels) {
  const RunResult run =
      RunProgram("ffmpeg", {"-v", "error", "-nostdin", "-i", movie.string(), "-map", "0:a:0", "-f", "s16le", "-ac",
                            std::to_string(channels), "-ar", std::to_string(rate), "-"});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.err, "") << "ffmpeg decodes the sound without complaint";
  std::vector<std::int16_t> samples(run.out.size() / 2);
  std::memcpy(samples.data(), run.out.data(), samples.size() * 2);
  return samples;
}

// Root mean square of got (frames from `at` on) against expected(frame, channel) over frames
// [0, frames), every `step`-th frame.
template <typename Expected>
double RmsError(const std::vector<std::int16_t>& got, long at, long frames, int channels, Expected&& expected,
                long step = 1) {
  double total = 0;
  long n = 0;
  for (long k = 0; k < frames; k += step)
    for (int c = 0; c < channels; ++c) {
      const long i = (at + k) * channels + c;
      const double e =
          (i >= 0 && i < static_cast<long>(got.size()) ? got[static_cast<std::size_t>(i)] : 0) - expected(k, c);
      total += e * e;
      ++n;
    }
  return n ? std::sqrt(total / n) : 0;
}

// Where, within `reach` frames either side of `at`, got best follows expected: ffmpeg plays
// the last packet of an edit whole and starts a later edit at its first whole packet, so each
// join of a sound track moves what follows by less than one packet (1024 frames).
template <typename Expected>
long Placed(const std::vector<std::int16_t>& got, long at, long frames, int channels, Expected&& expected,
            long reach = 1100) {
  long best = at;
  double least = 1e300;
  for (long d = -reach; d <= reach; ++d) {
    const double e = RmsError(got, at + d, frames, channels, expected, 7);
    if (e < least) least = e, best = at + d;
  }
  return best;
}

TEST_F(MovietoolJoinTransitionTest, CrossFadesSoundOfEachFormatInAsFormatUnderOneDescription) {
  struct Side {
    std::vector<std::string> codec;
    int rate;
    int channels;
  };
  struct Case {
    const char* name;
    Side a, b;
    double tolerance;  // RMS levels the codec may stray from the mix
  };
  const std::vector<std::string> aac = {"-c:a", "aac", "-b:a", "128k"}, pcm24 = {"-c:a", "pcm_s24le"};
  const Case cases[] = {
      {"aac 44100 stereo", {aac, 44100, 2}, {aac, 44100, 2}, 200},
      {"aac 48000 mono", {aac, 48000, 1}, {aac, 48000, 1}, 200},
      {"24-bit pcm 48000 stereo", {pcm24, 48000, 2}, {pcm24, 48000, 2}, 1},
  };
  // Chirps, a different one on each side and channel, so that no shift but the right one
  // lines them up.
  const auto make = [&](const std::string& name, const std::string& pattern, const Side& side, int tone) {
    const std::string seconds = std::to_string(kFrames * kFrameSeconds);
    std::string exprs;
    for (int c = 0; c < side.channels; ++c)
      exprs += (c ? "|" : "") + std::string("0.25*sin(2*PI*(") + std::to_string(tone + 250 * c) + "*t+" +
               std::to_string(100 + 80 * c) + "*t*t))";
    std::vector<std::string> args = {
        "-f",   "lavfi", "-i",   pattern + "=size=160x120:rate=30000/1001:duration=" + seconds,
        "-f",   "lavfi", "-i",   "aevalsrc=exprs=" + exprs + ":s=" + std::to_string(side.rate) + ":d=" + seconds,
        "-c:v", "mjpeg", "-q:v", "2"};
    args.insert(args.end(), side.codec.begin(), side.codec.end());
    args.push_back(at(name).string());
    Ffmpeg(args);
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    make("a.mov", "testsrc", c.a, 300);
    make("b.mov", "testsrc2", c.b, 900);
    const RunResult run = Join("dissolve");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(SampleDescriptionCounts(at("out.mov")).at(1), 1u) << "A's description holds every sound sample";
    EXPECT_EQ(EditLists(at("out.mov")).at(1).size(), 3u) << "A, the fade and B, with no gap between";
    EXPECT_NEAR(ProbeDuration(at("out.mov")), (2 * kFrames - kTransition) * kFrameSeconds, 0.002);

    const int rate = c.a.rate, channels = c.a.channels;
    const std::vector<std::int16_t> a = DecodedSound(at("a.mov"), rate, channels),
                                    b = DecodedSound(at("b.mov"), rate, channels),
                                    out = DecodedSound(at("out.mov"), rate, channels);
    const long start = std::lround((kFrames - kTransition) * kFrameSeconds * rate),
               span = std::lround(kTransition * kFrameSeconds * rate);
    const long endB = std::lround(kTransition * kFrameSeconds * rate);
    ASSERT_GE(static_cast<long>(a.size()), (start + span) * channels);
    const auto sample = [&](const std::vector<std::int16_t>& v, long frame, int channel) -> double {
      const long i = frame * channels + channel;
      return i >= 0 && i < static_cast<long>(v.size()) ? v[static_cast<std::size_t>(i)] : 0;
    };
    EXPECT_LE(RmsError(out, 0, start, channels, [&](long k, int ch) { return sample(a, k, ch); }), 0.5)
        << "A's sound before the transition is A's own";

    const auto mix = [&](long k, int ch) {
      const double w = (k + 0.5) / span;
      return sample(a, start + k, ch) * (1 - w) + sample(b, k, ch) * w;
    };
    const auto cut = [&](long k, int ch) { return k < span / 2 ? sample(a, start + k, ch) : sample(b, k, ch); };
    // ffmpeg decodes an edit after the first without the packets before it (it drops the
    // pre-roll the file keeps), so each part's first packet is left out of the comparison.
    const long afterPreroll = 1024;
    const auto mixOn = [&](long k, int ch) { return mix(afterPreroll + k, ch); };
    const long fade = Placed(out, start + afterPreroll, span - afterPreroll, channels, mixOn);
    EXPECT_LT(RmsError(out, fade, span - afterPreroll, channels, mixOn), c.tolerance) << "the linear mix of both";
    EXPECT_GT(
        RmsError(out, fade, span - afterPreroll, channels, [&](long k, int ch) { return cut(afterPreroll + k, ch); }),
        4 * c.tolerance)
        << "a cut would not pass for the mix";

    const auto rest = [&](long k, int ch) { return sample(b, endB + k, ch); };
    const long placed = Placed(  // two joins lie before it
        out, start + span + afterPreroll, 4096, channels, [&](long k, int ch) { return rest(afterPreroll + k, ch); },
        2100);
    const long restFrames = static_cast<long>(b.size()) / channels - endB - 2 * afterPreroll;
    EXPECT_LE(RmsError(out, placed, restFrames, channels, [&](long k, int ch) { return rest(afterPreroll + k, ch); }),
              0.5)
        << "B's sound after the transition is B's own";
  }
}

TEST_F(MovietoolJoinTransitionTest, ASoundFormatTheRuntimeDoesNotEncodeCutsAtTheMiddleAndSaysSo) {
  const std::string seconds = std::to_string(kFrames * kFrameSeconds);
  for (const auto& [name, pattern] : {std::pair{"a.mov", "testsrc"}, std::pair{"b.mov", "testsrc2"}})
    Ffmpeg({"-f", "lavfi", "-i", std::string(pattern) + "=size=160x120:rate=30000/1001:duration=" + seconds, "-f",
            "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=" + seconds, "-c:v", "mjpeg", "-c:a", "alac",
            at(name).string()});
  const RunResult run = Join("dissolve");
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
  EXPECT_NE(run.err.find("without a cross-fade: the runtime does not encode its sound format (alac 44100 Hz 1 ch)"),
            std::string::npos)
      << run.err;
  EXPECT_EQ(SampleDescriptionCounts(at("out.mov")).at(1), 1u);
  EXPECT_NEAR(ProbeDuration(at("out.mov")), (2 * kFrames - kTransition) * kFrameSeconds, 0.002);
}

TEST_F(MovietoolJoinTransitionTest, OtherFormatsInBStillCrossFadeAndTheRestOfBIsNamed) {
  const std::string seconds = std::to_string(kFrames * kFrameSeconds);
  Ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=80x60:rate=30000/1001:duration=" + seconds, "-f", "lavfi", "-i",
          "sine=frequency=660:sample_rate=22050:duration=" + seconds, "-c:v", "mjpeg", "-c:a", "pcm_s16le",
          at("b.mov").string()});
  const RunResult run = Join("dissolve");
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.err.find("without a cross-fade"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("track 1 (jpeg 160x120) now also holds jpeg 80x60"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("--reencode makes it one format"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("now also holds sowt 22050 Hz mono"), std::string::npos) << run.err;
  EXPECT_EQ(PacketHashes(at("out.mov")).size(), std::size_t{2 * kFrames - kTransition});
  EXPECT_NEAR(ProbeDuration(at("out.mov")), (2 * kFrames - kTransition) * kFrameSeconds, 0.002);
  // The transition is drawn at A's size, B's frames scaled into it.
  EXPECT_EQ(ProbeValue(at("out.mov"), "v", "width"), "160");
  // B's side of the fade is B resampled to A's rate, as ffmpeg resamples it. The sound is read
  // up to the transition's end, which is in A's format throughout (ffmpeg reads one
  // description per track).
  EXPECT_RAN(RunTool(
      {"trim", at("out.mov").string(), "--to", std::to_string(kFrames) + "f", "-o", at("faded.mov").string(), "-q"}));
  const std::vector<std::int16_t> a = DecodedSound(at("a.mov"), kRate, 1), b = DecodedSound(at("b.mov"), kRate, 1),
                                  faded = DecodedSound(at("faded.mov"), kRate, 1);
  const long start = std::lround((kFrames - kTransition) * kFrameSeconds * kRate),
             span = std::lround(kTransition * kFrameSeconds * kRate);
  ASSERT_GE(static_cast<long>(faded.size()), start + span);
  const auto mix = [&](long k, int) {
    const double w = (k + 0.5) / span;
    return a[static_cast<std::size_t>(start + k)] * (1 - w) + b[static_cast<std::size_t>(k)] * w;
  };
  const long placed = Placed(faded, start, span - 2, 1, mix);
  EXPECT_LE(std::labs(placed - start), 1);
  EXPECT_LT(RmsError(faded, placed, span - 2, 1, mix), 2.0) << "A's sound fades into B's, resampled";
}

TEST_F(MovietoolJoinTransitionTest, HTwoSixtyFourAndHevcTransitionsGoUnderAsDescriptionAndPlayInFfmpeg) {
  struct Case {
    const char* name;
    const char* format;
    std::vector<std::string> codec;
    int soundRate;
  };
  // As cameras and phones write them: H.264 with B-frames; HEVC with x265's defaults (B-frames,
  // open GOPs: CRA pictures whose leading pictures refer to the GOP before), PCM sound.
  const Case cases[] = {
      {"H.264", "avc1", {"-c:v", "libx264", "-pix_fmt", "yuv420p", "-g", "12"}, 0},
      {"HEVC",
       "hvc1",
       {"-c:v", "libx265", "-pix_fmt", "yuv420p", "-tag:v", "hvc1", "-x265-params", "keyint=12:log-level=error"},
       kRate},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VideoSource("a.mov", "testsrc", "160x120", c.codec, c.soundRate);
    VideoSource("b.mov", "testsrc2", "160x120", c.codec, c.soundRate);
    ASSERT_GT(std::stoi(Ffprobe({"-select_streams", "v:0", "-show_entries", "stream=has_b_frames", "-of", "csv=p=0",
                                 at("a.mov").string()})),
              0)
        << "the sources are reordered, as cameras write them";
    const Hashes a = FrameHashes(at("a.mov")), b = FrameHashes(at("b.mov"));
    const std::size_t kept = kFrames - kTransition;
    for (const std::string transition : {"dissolve", "wipe:1"}) {
      SCOPED_TRACE(transition);
      EXPECT_RAN(Join(transition));
      EXPECT_EQ(FfmpegComplaints(at("out.mov")), "0");
      EXPECT_EQ(DescriptionCount(at("out.mov"), c.format), 1u);
      // Decoded frame by frame, the copied parts are the sources' own frames.
      const Hashes out = FrameHashes(at("out.mov"));
      ASSERT_EQ(out.size(), std::size_t{2 * kFrames - kTransition});
      EXPECT_EQ(Slice(out, 0, kept), Slice(a, 0, kept));
      EXPECT_EQ(Slice(out, kFrames, out.size()), Slice(b, kTransition, b.size()));
      EXPECT_NEAR(ProbeDuration(at("out.mov")), (2 * kFrames - kTransition) * kFrameSeconds, 0.002);
      const std::string mid = Frames(at("out.mov")).at(kept + 7);
      ExpectHalfway(transition, mid, Frames(at("a.mov")).at(kept + 7), Frames(at("b.mov")).at(7), 8);
      // The runtime's own decoder shows that frame too, decoded from the transition's own
      // parameter sets (its conversion to RGB differs from ffmpeg's by some 4 levels on these
      // patterns, for copied frames as for these; a frame decoded without them is far off).
      EXPECT_RAN(RunTool({"frame", at("out.mov").string(), "--at", std::to_string((kept + 7.5) * kFrameSeconds),
                          at("mid.png").string(), "-y"}));
      const RunResult ours = RunProgram("ffmpeg", {"-v", "error", "-nostdin", "-i", at("mid.png").string(), "-f",
                                                   "rawvideo", "-pix_fmt", "rgb24", "-"});
      ASSERT_EQ(ours.out.size(), mid.size()) << ours.err;
      EXPECT_LT(Distance(ours.out, 0, kWidth, [&](std::size_t i) { return Byte(mid, i); }), 6);
    }
  }
}

TEST_F(MovietoolJoinTransitionTest, ReencodeMakesBOfOtherFormatsInAsFormats) {
  VideoSource("a.mov", "testsrc", "160x120", {"-c:v", "libx264", "-pix_fmt", "yuv420p", "-g", "12"}, kRate);
  struct Case {
    const char* name;
    std::vector<std::string> codec;
    const char* size;
    int soundRate;
  };
  const Case cases[] = {
      {"another codec, size and sound rate", {"-c:v", "mjpeg"}, "80x60", 22050},
      {"another size", {"-c:v", "libx264", "-pix_fmt", "yuv420p"}, "320x240", kRate},
  };
  const Hashes a = FrameHashes(at("a.mov"));
  const std::size_t kept = kFrames - kTransition;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VideoSource("b.mov", "testsrc2", c.size, c.codec, c.soundRate);
    const std::vector<std::string> join = {"join", at("a.mov").string(), at("b.mov").string(), "-o",
                                           at("out.mov").string(), "--transition", "dissolve", "--transition-time",
                                           "0.5", "-q", "-y"};
    const RunResult warned = RunTool(join);
    EXPECT_EQ(warned.exitCode, 0) << warned.err;
    EXPECT_NE(warned.err.find("--reencode makes it one format"), std::string::npos) << warned.err;

    std::vector<std::string> reencode = join;
    reencode.push_back("--reencode");
    EXPECT_RAN(RunTool(reencode));  // nothing to warn of: the sound cross-fades too
    EXPECT_EQ(files(), (std::set<std::string>{"a.mov", "b.mov", "out.mov"})) << "no temporary file is left";
    EXPECT_EQ(FfmpegComplaints(at("out.mov")), "0");
    EXPECT_EQ(DescriptionCount(at("out.mov"), "avc1"), 1u);
    EXPECT_EQ(StreamCodecs(at("out.mov")), (std::vector<std::string>{"h264", "pcm_s16le"}));
    const Hashes out = FrameHashes(at("out.mov"));
    ASSERT_EQ(out.size(), std::size_t{2 * kFrames - kTransition});
    EXPECT_EQ(Slice(out, 0, kept), Slice(a, 0, kept)) << "A is copied as it is";
    EXPECT_NEAR(ProbeDuration(at("out.mov")), (2 * kFrames - kTransition) * kFrameSeconds, 0.002);
    EXPECT_NEAR(std::stod(ProbeValue(at("out.mov"), "a", "duration")), (2 * kFrames - kTransition) * kFrameSeconds,
                0.002);
    EXPECT_EQ(ProbeValue(at("out.mov"), "a", "sample_rate"), "44100");
    // B's last frame, made again at A's size, is B's own scaled.
    const RunResult scaled = RunProgram("ffmpeg", {"-v", "error", "-nostdin", "-sseof", "-0.1", "-i",
                                                   at("b.mov").string(), "-vf", "scale=160:120:flags=neighbor",
                                                   "-f", "rawvideo", "-pix_fmt", "rgb24", "-"});
    const std::size_t size = std::size_t{kWidth} * kHeight * 3;
    ASSERT_GE(scaled.out.size(), size) << scaled.err;
    const std::string ownB = scaled.out.substr(scaled.out.size() - size);
    EXPECT_LT(Distance(Frames(at("out.mov")).back(), 0, kWidth, [&](std::size_t i) { return Byte(ownB, i); }), 10);
  }
}

TEST_F(MovietoolJoinTransitionTest, ACodecTheRuntimeDoesNotCompressIsRefusedInOneLine) {
  VideoSource("a.mov", "testsrc", "160x120", {"-c:v", "prores_ks", "-profile:v", "2"});
  const std::set<std::string> before = files();
  const RunResult run = Join("dissolve");
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
  EXPECT_NE(run.err.find("'apcn', which the runtime does not compress"), std::string::npos) << run.err;
  EXPECT_EQ(files(), before) << "nothing is written";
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
