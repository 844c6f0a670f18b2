// --reencode: material of another codec, size, rate or channel count made again in the format
// of the track it joins, so that ffmpeg, which reads one sample description per track, plays
// the whole result.
#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>

#include "movietool_test_support.h"

namespace {

class MovietoolReencodeTest : public MovietoolTest {
 protected:
  // --reencode's paste, insert and append of `d.material` into a movie of `d.codec`.
  template <class Destination>
  void VideoInto(const Destination& d) {
    std::vector<std::string> make = {"-f", "lavfi", "-i", "testsrc2=size=640x480:rate=30000/1001:duration=2"};
    make.insert(make.end(), d.codec.begin(), d.codec.end());
    make.push_back(at("big.mov").string());
    Ffmpeg(make);
    make = {"-f", "lavfi", "-i", "testsrc=size=320x240:rate=25:duration=1"};
    make.insert(make.end(), d.material.begin(), d.material.end());
    make.push_back(at("small.mov").string());
    Ffmpeg(make);
    const size_t bigFrames = FrameHashes(at("big.mov")).size();
    const size_t smallFrames = FrameHashes(at("small.mov")).size();
    EXPECT_RAN(RunTool({"copy", at("small.mov").string()}));

    struct Case {
      const char* name;
      std::vector<std::string> args;
    };
    const Case cases[] = {
        {"paste",
         {"paste", at("big.mov").string(), "--at", "1", "--reencode", "-y", "-o", at("pasted.mov").string(), "-q"}},
        {"insert",
         {"insert", at("big.mov").string(), at("small.mov").string(), "--at", "0.5", "--reencode", "-y", "-o",
          at("inserted.mov").string(), "-q"}},
        {"append",
         {"append", at("big.mov").string(), at("small.mov").string(), "--reencode", "-y", "-o",
          at("appended.mov").string(), "-q"}},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      const std::filesystem::path out = c.args[c.args.size() - 2];
      EXPECT_RAN(RunTool(c.args));  // no warning: the track holds one format
      EXPECT_EQ(DecoderComplaints(out), "");
      EXPECT_EQ(Ffprobe({"-select_streams", "v", "-show_entries", "stream=codec_name", "-of", "csv=p=0", out.string()}),
                std::string(d.codecName) + "\n");

      // Every frame at the track's size, the pasted ones among them; the first key frame after
      // the start is where the re-encoded span begins.
      std::istringstream frames(Ffprobe(
          {"-select_streams", "v", "-show_entries", "frame=width,height,pict_type", "-of", "csv=p=0", out.string()}));
      std::string line;
      size_t count = 0, spanStart = 0;
      while (std::getline(frames, line)) {
        if (line.empty()) continue;  // after a frame's side data
        EXPECT_EQ(line.substr(0, 8), "640,480,") << "frame " << count;
        if (count > 0 && spanStart == 0 && line.size() > 8 && line[8] == 'I') spanStart = count;
        ++count;
      }
      EXPECT_EQ(count, bigFrames + smallFrames);
      ASSERT_GT(spanStart, 0u);

      // The span's frames against the source's, scaled by ffmpeg: within what a second lossy
      // compression costs (about 39 dB here); parameter sets or sizes mixed up give garbage.
      const std::filesystem::path stats = at(std::string(c.name) + "-psnr.txt");
      const std::string last = std::to_string(spanStart + smallFrames - 1);
      Ffmpeg({"-i", out.string(), "-i", at("small.mov").string(), "-filter_complex",
              "[0:v]select='between(n," + std::to_string(spanStart) + "," + last +
                  ")',setpts=N/TB[a];[1:v]scale=640:480,setpts=N/TB[b];[a][b]psnr=stats_file=" + stats.string(),
              "-f", "null", "-"});
      std::ifstream in(stats);
      size_t compared = 0;
      while (std::getline(in, line)) {
        const size_t at = line.find("psnr_avg:");
        ASSERT_NE(at, std::string::npos) << line;
        const double psnr = std::stod(line.substr(at + 9));
        EXPECT_GT(psnr, 32.0) << line;
        ++compared;
      }
      EXPECT_EQ(compared, smallFrames);
    }
  }
};

TEST_F(MovietoolReencodeTest, VideoOfAnotherCodecAndSizeDecodesAtTheTracksSizeAndMatchesItsSource) {
  struct Destination {
    const char* name;
    std::vector<std::string> codec;  // of the destination
    const char* codecName;
    std::vector<std::string> material;  // of what joins it
  };
  // Destinations as cameras and phones make them: NTSC rate, B-frames (HEVC: open GOPs).
  const Destination destinations[] = {
      {"H.264 with JPEG joining it", {"-c:v", "libx264", "-bf", "2", "-pix_fmt", "yuv420p"}, "h264",
       {"-c:v", "mjpeg", "-q:v", "3"}},
      {"HEVC with H.264 joining it",
       {"-c:v", "libx265", "-pix_fmt", "yuv420p", "-tag:v", "hvc1", "-x265-params", "log-level=error"}, "hevc",
       {"-c:v", "libx264", "-pix_fmt", "yuv420p"}},
  };
  for (const Destination& d : destinations) {
    SCOPED_TRACE(d.name);
    VideoInto(d);
  }
}

TEST_F(MovietoolReencodeTest, SoundOfAnotherRateAndChannelCountPlaysAsOneStreamOfTheRightLength) {
  Ffmpeg({"-f", "lavfi", "-i", "sine=frequency=1000:sample_rate=22050:duration=1", "-ac", "1", "-c:a", "pcm_s16le",
          at("mono.mov").string()});
  struct Case {
    const char* name;
    std::vector<std::string> codec;
    const char* codecName;
  };
  const Case cases[] = {
      {"aac", {"-c:a", "aac", "-b:a", "128k"}, "aac"},
      {"pcm", {"-c:a", "pcm_s16le"}, "pcm_s16le"},
      {"float pcm", {"-c:a", "pcm_f32be"}, "pcm_f32be"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::filesystem::path destination = at(std::string(c.name) + ".mov");
    std::vector<std::string> args = {"-f",       "lavfi",  "-i",   "testsrc2=size=320x240:rate=25:duration=2",
                                     "-f",       "lavfi",  "-i",   "sine=frequency=440:sample_rate=48000:duration=2",
                                     "-ac",      "2",      "-c:v", "libx264",
                                     "-pix_fmt", "yuv420p"};
    args.insert(args.end(), c.codec.begin(), c.codec.end());
    args.push_back(destination.string());
    Ffmpeg(args);
    const std::filesystem::path out = at(std::string(c.name) + "-out.mov");
    EXPECT_RAN(
        RunTool({"append", destination.string(), at("mono.mov").string(), "--reencode", "-o", out.string(), "-q"}));
    EXPECT_EQ(DecoderComplaints(out), "");
    EXPECT_EQ(Ffprobe({"-select_streams", "a", "-show_entries", "stream=codec_name,sample_rate,channels", "-of",
                       "csv=p=0", out.string()}),
              std::string(c.codecName) + ",48000,2\n");
    const std::vector<float> sound = DecodedMonoSound(out);
    // Three seconds, give or take the last AAC frame ffmpeg decodes whole.
    EXPECT_NEAR(static_cast<double>(sound.size()), 3.0 * 48000, 1024);
    EXPECT_NEAR(ToneFrequency(sound, 48000, 0.2, 1.8), 440, 5);
    EXPECT_NEAR(ToneFrequency(sound, 48000, 2.1, 2.9), 1000, 5);
  }
}

// A track already in the format of the track it joins is taken over as it is, beside one that
// is made again.
TEST_F(MovietoolReencodeTest, ATrackAlreadyInTheFormatItJoinsIsTakenOverAsItIs) {
  Ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=2", "-f", "lavfi", "-i",
          "sine=frequency=440:sample_rate=44100:duration=2", "-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a",
          "pcm_s16le", at("big.mov").string()});
  Ffmpeg({"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=1", "-f", "lavfi", "-i",
          "sine=frequency=1000:sample_rate=44100:duration=1", "-c:v", "mjpeg", "-c:a", "pcm_s16le",
          at("small.mov").string()});
  EXPECT_RAN(RunTool({"append", at("big.mov").string(), at("small.mov").string(), "--reencode", "-o",
                      at("out.mov").string(), "-q"}));
  EXPECT_EQ(DecoderComplaints(at("out.mov")), "");
  EXPECT_EQ(StreamCodecs(at("out.mov")), (std::vector<std::string>{"h264", "pcm_s16le"}));
  EXPECT_EQ(FrameHashes(at("out.mov")).size(), 75u);
  // The appended sound is the source's own samples, not resampled.
  const std::vector<float> out = DecodedMonoSound(at("out.mov")), own = DecodedMonoSound(at("small.mov"));
  ASSERT_GE(out.size(), 3u * 44100);
  ASSERT_GE(own.size(), 44100u);
  EXPECT_TRUE(std::equal(own.begin() + 4410, own.end() - 4410, out.begin() + 2 * 44100 + 4410));
}

TEST_F(MovietoolReencodeTest, AFormatItCannotMakeFailsInOneLineAndWritesNothing) {
  Ffmpeg({"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=8000:duration=1", "-c:a", "pcm_alaw",
          at("alaw.mov").string()});
  Ffmpeg({"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=22050:duration=1", "-c:a", "pcm_s16le",
          at("pcm.mov").string()});
  const RunResult run =
      RunTool({"append", at("alaw.mov").string(), at("pcm.mov").string(), "--reencode", "-o", at("out.mov").string()});
  EXPECT_NE(run.exitCode, 0);
  EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
  EXPECT_NE(run.err.find("alaw"), std::string::npos) << run.err;
  EXPECT_EQ(files(), (std::set<std::string>{"alaw.mov", "pcm.mov"}));
}

}  // namespace
