// movietool frame and frames against ffmpeg: the picture written for a time is the frame
// ffmpeg decodes there, on H.264 with B-frames at an NTSC rate and on Motion JPEG.
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "movietool_test_support.h"

namespace {

using Rgb = std::string;  // rgb24 bytes

// The sws flags the media runtime converts with, so that both sides turn the same decoded
// picture into the same RGB.
const std::vector<std::string> kSameConversion = {"-sws_flags", "bicubic+accurate_rnd+full_chroma_int+full_chroma_inp"};

Rgb DecodeImage(const std::filesystem::path& image) {
  std::vector<std::string> args = {"-v", "error", "-i", image.string()};
  args.insert(args.end(), {"-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "rgb24", "-"});
  RunResult r = RunProgram("ffmpeg", args);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  return r.out;
}

// ffmpeg's accurate seek to a frame's start: the first frame shown at or after it.
Rgb FfmpegFrameAt(const std::filesystem::path& movie, double start) {
  char time[32];
  std::snprintf(time, sizeof time, "%.6f", std::floor(start * 1e6) / 1e6);
  std::vector<std::string> args = {"-v", "error", "-ss", time, "-i", movie.string(), "-frames:v", "1"};
  args.insert(args.end(), kSameConversion.begin(), kSameConversion.end());
  args.insert(args.end(), {"-f", "rawvideo", "-pix_fmt", "rgb24", "-"});
  RunResult r = RunProgram("ffmpeg", args);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  return r.out;
}

int MaxDifference(const Rgb& a, const Rgb& b) {
  if (a.size() != b.size() || a.empty()) return 256;
  int worst = 0;
  for (std::size_t i = 0; i < a.size(); ++i)
    worst = std::max(worst, std::abs(static_cast<unsigned char>(a[i]) - static_cast<unsigned char>(b[i])));
  return worst;
}

long TotalDifference(const Rgb& a, const Rgb& b) {
  long total = 0;
  for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i)
    total += std::abs(static_cast<unsigned char>(a[i]) - static_cast<unsigned char>(b[i]));
  return total;
}

std::string Seconds6(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.6f", seconds);
  return text;
}

struct FrameMovie {
  const char* name;
  const char* rate;
  double frameDuration;
  std::vector<std::string> codec;
  std::vector<int> frames;  // key frames, B-frames, the last frame (-1)
};

class MovietoolFrameTest : public MovietoolTest {
 protected:
  std::filesystem::path makeFrameMovie(const FrameMovie& m) {
    const std::filesystem::path path = at(std::string(m.name) + ".mov");
    std::vector<std::string> args = {"-f", "lavfi", "-i", std::string("testsrc2=size=96x64:duration=2:rate=") + m.rate};
    args.insert(args.end(), m.codec.begin(), m.codec.end());
    args.push_back(path.string());
    Ffmpeg(args);
    return path;
  }
};

const FrameMovie kMovies[] = {
    // I B B P ..., a key frame every 12: 0 and 12 are key frames, 1, 2, 13 and 14 B-frames.
    {"h264",
     "30000/1001",
     1001.0 / 30000,
     {"-c:v", "libx264", "-bf", "2", "-g", "12", "-keyint_min", "12", "-sc_threshold", "0", "-pix_fmt", "yuv420p"},
     {0, 1, 2, 12, 13, 14, 30, -1}},
    {"mjpeg", "25", 1.0 / 25, {"-c:v", "mjpeg", "-q:v", "3"}, {0, 1, 24, 25, -1}},
};

TEST_F(MovietoolFrameTest, EachTimeGivesTheFrameFfmpegDecodesThere) {
  for (const FrameMovie& m : kMovies) {
    SCOPED_TRACE(m.name);
    const std::filesystem::path movie = makeFrameMovie(m);
    const int count = std::stoi(Ffprobe({"-count_frames", "-select_streams", "v:0", "-show_entries",
                                         "stream=nb_read_frames", "-of", "csv=p=0", movie.string()}));
    ASSERT_GT(count, 40);
    if (std::string(m.name) == "h264") {
      ASSERT_EQ(
          Ffprobe({"-select_streams", "v:0", "-show_entries", "stream=has_b_frames", "-of", "csv=p=0", movie.string()})
              .substr(0, 1),
          "2");
    }
    for (int k : m.frames) {
      if (k < 0) k = count - 1;
      SCOPED_TRACE("frame " + std::to_string(k));
      // Halfway through the frame: the frame on screen then, not the next one to start.
      const std::filesystem::path out = at("frame.png");
      RunResult r =
          RunTool({"frame", movie.string(), "--at", Seconds6((k + 0.5) * m.frameDuration), out.string(), "-y"});
      ASSERT_EQ(r.exitCode, 0) << r.err;
      const Rgb ours = DecodeImage(out);
      const Rgb expected = FfmpegFrameAt(movie, k * m.frameDuration);
      EXPECT_LE(MaxDifference(ours, expected), 2);
      for (int neighbour : {k - 1, k + 1}) {
        if (neighbour < 0 || neighbour >= count) continue;
        EXPECT_LT(TotalDifference(ours, expected),
                  TotalDifference(ours, FfmpegFrameAt(movie, neighbour * m.frameDuration)))
            << "closer to frame " << neighbour;
      }
    }
  }
}

TEST_F(MovietoolFrameTest, FramesWritesOnePictureEveryStepOfTheSpan) {
  const FrameMovie& m = kMovies[0];
  const std::filesystem::path movie = makeFrameMovie(m);
  std::filesystem::create_directories(at("thumbs"));
  RunResult r = RunTool({"frames", movie.string(), "--every", "0.25", "--from", "0.5", "--to", "1.5",
                         (at("thumbs") / "%03d.png").string()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // 0.5, 0.75, 1.0 and 1.25: --to is not included.
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(at("thumbs"))) names.insert(entry.path().filename());
  EXPECT_EQ(names, (std::set<std::string>{"001.png", "002.png", "003.png", "004.png"}));
  for (int i = 0; i < 4; ++i) {
    const double time = 0.5 + 0.25 * i;
    const int frame = static_cast<int>(std::floor(time / m.frameDuration));  // on screen at that time
    char name[16];
    std::snprintf(name, sizeof name, "%03d.png", i + 1);
    SCOPED_TRACE(name);
    EXPECT_LE(MaxDifference(DecodeImage(at("thumbs") / name), FfmpegFrameAt(movie, frame * m.frameDuration)), 2);
  }
}

TEST_F(MovietoolFrameTest, FormatsQualityAndErrors) {
  const std::filesystem::path movie = makeFrameMovie(kMovies[1]);
  // --format wins over the extension; --quality moves JPEG's size.
  ASSERT_EQ(RunTool({"frame", movie.string(), "--at", "1", "--format", "BMPf", at("a.png").string()}).exitCode, 0);
  EXPECT_EQ(ProbeValue(at("a.png"), "v", "codec_name"), "bmp");
  ASSERT_EQ(RunTool({"frame", movie.string(), "--at", "1", "--quality", "low", at("low.jpg").string()}).exitCode, 0);
  ASSERT_EQ(RunTool({"frame", movie.string(), "--at", "1", "--quality", "high", at("high.jpg").string()}).exitCode, 0);
  EXPECT_LT(std::filesystem::file_size(at("low.jpg")), std::filesystem::file_size(at("high.jpg")));
  EXPECT_EQ(ProbeValue(at("high.jpg"), "v", "width"), "96");

  // An existing output is replaced only with -y, and kept by a failed run even with it.
  const std::string before = FileBytes(at("low.jpg"));
  const struct {
    std::vector<std::string> args;
    int exitCode;
  } failures[] = {
      {{"frame", movie.string(), "--at", "1", at("low.jpg").string()}, 1},  // no -y, and no terminal to ask
      {{"frame", movie.string(), "--at", "1", "-n", at("low.jpg").string()}, 1},
      {{"frame", movie.string(), "--at", "1", "-y", "-n", at("low.jpg").string()}, 2},
      {{"frame", movie.string(), "--at", "1", "-y", "--format", "PNGf", movie.string()}, 2},  // the movie itself
      {{"frame", movie.string(), "--at", "2", "-y", at("low.jpg").string()}, 1},  // the end shows no frame
      {{"frame", movie.string(), "--at", "x", "-y", at("low.jpg").string()}, 2},
      {{"frame", movie.string(), "-y", at("low.jpg").string()}, 2},
      {{"frame", movie.string(), "--at", "1", "-y", "--quality", "best", at("low.jpg").string()}, 2},
      {{"frame", movie.string(), "--at", "1", "-y", "--format", "NONE", at("low.jpg").string()}, 1},
      {{"frame", movie.string(), "--at", "1", "-y", at("low.xyz").string()}, 2},
      {{"frame", at("missing.mov").string(), "--at", "1", "-y", at("low.jpg").string()}, 1},
      {{"frames", movie.string(), "--every", "1", at("no-number.png").string()}, 2},
      {{"frames", movie.string(), "--every", "0", at("%d.png").string()}, 2},
      {{"frames", movie.string(), "--every", "1", at("no/folder/%d.png").string()}, 1},
  };
  for (const auto& f : failures) {
    SCOPED_TRACE(f.args[1] + " " + f.args[2]);
    RunResult r = RunTool(f.args);
    EXPECT_EQ(r.exitCode, f.exitCode) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(FileBytes(at("low.jpg")), before);
  }
  EXPECT_EQ(files(), (std::set<std::string>{"mjpeg.mov", "a.png", "low.jpg", "high.jpg"}));
  ASSERT_EQ(RunTool({"frame", movie.string(), "--at", "0", "-y", at("low.jpg").string()}).exitCode, 0);
  EXPECT_NE(FileBytes(at("low.jpg")), before);
  // A run of pictures asks once, before it writes any, when one of them would be replaced.
  const std::vector<std::string> frames = {"frames", movie.string(), "--every", "0.5", at("s%d.png").string()};
  ASSERT_EQ(RunTool(frames).exitCode, 0);
  const std::string first = FileBytes(at("s1.png"));
  std::filesystem::remove(at("s1.png"));
  RunResult refused = RunTool(frames);
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_NE(refused.err.find("s2.png already exists"), std::string::npos) << refused.err;
  EXPECT_FALSE(std::filesystem::exists(at("s1.png")));
  std::vector<std::string> replacing = frames;
  replacing.push_back("-y");
  ASSERT_EQ(RunTool(replacing).exitCode, 0);
  EXPECT_EQ(FileBytes(at("s1.png")), first);
}

}  // namespace
