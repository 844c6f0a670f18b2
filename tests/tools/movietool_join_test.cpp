// Edits that join material of another codec, size, sample rate or channel count into a track:
// the tool still makes them, and says on standard error that players reading one sample
// description per track will not play the joined part; joins of like material say nothing.
#include "movietool_test_support.h"

namespace {

class MovietoolJoinTest : public MovietoolTest {};

TEST_F(MovietoolJoinTest, JoiningAnotherFormatWarnsInOneLine) {
  const auto video = [&](const std::string& name, const std::string& size, const std::vector<std::string>& codec) {
    std::vector<std::string> args = {"-f", "lavfi", "-i", "testsrc=size=" + size + ":rate=10:duration=2"};
    args.insert(args.end(), codec.begin(), codec.end());
    args.push_back(at(name).string());
    Ffmpeg(args);
    return at(name).string();
  };
  const auto sound = [&](const std::string& name, const std::string& rate, const std::string& channels) {
    Ffmpeg({"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=" + rate + ":duration=2", "-ac", channels, "-c:a",
            "pcm_s16le", at(name).string()});
    return at(name).string();
  };
  const std::vector<std::string> h264 = {"-c:v", "libx264", "-pix_fmt", "yuv420p"};
  const std::string big = video("big.mov", "640x480", h264);
  const std::string otherBig = video("other-big.mov", "640x480", h264);
  const std::string small = video("small.mov", "320x240", {"-c:v", "mjpeg"});
  const std::string smallH264 = video("small-h264.mov", "320x240", h264);
  const std::string mono = sound("mono.mov", "44100", "1");
  const std::string lowRate = sound("low.mov", "22050", "1");
  const std::string stereo = sound("stereo.mov", "44100", "2");

  struct Case {
    const char* name;
    std::vector<std::string> args;
    const char* joined;  // what the warning names, or nullptr for none
  };
  const Case cases[] = {
      {"another codec and size", {"insert", big, small, "--at", "1", "-o", at("1.mov").string()}, "jpeg 320x240"},
      {"another size", {"append", big, smallH264, "-o", at("2.mov").string()}, "avc1 320x240"},
      {"another sample rate", {"append", mono, lowRate, "-o", at("3.mov").string()}, "22050 Hz"},
      {"another channel count", {"insert", mono, stereo, "--at", "0.5", "-o", at("4.mov").string()}, "2 channels"},
      {"like material", {"insert", big, otherBig, "--at", "1", "-o", at("5.mov").string()}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RunResult run = RunTool(c.args);
    if (c.joined == nullptr) {
      EXPECT_RAN(run);
      continue;
    }
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_NE(run.err.find("warning: track 1"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find(c.joined), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("ffmpeg"), std::string::npos) << run.err;
  }
}

}  // namespace
