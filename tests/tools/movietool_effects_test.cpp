// movietool's transitions end to end: slideshows whose pictures pass into each other through
// the cross-fade and a wipe, decoded by ffmpeg; the list of effects; refused transitions.
#include <string>
#include <vector>

#include "movietool_test_support.h"

namespace {

// Each test renders a small slideshow with the tool, decodes it back to raw RGB and compares
// single pixels with colours measured from the source pictures.
class MovietoolEffectsTest : public MovietoolTest {
 protected:
  // Every decoded frame as R, G, B bytes.
  std::vector<std::string> Frames(const std::filesystem::path& movie, int width, int height) {
    // Passthrough makes ffmpeg emit each stored frame once, neither repeated nor dropped to fit a
    // rate, so the number of frames returned can be checked.
    const RunResult run =
        RunProgram("ffmpeg", {"-v", "error", "-nostdin", "-i", movie.string(), "-map", "0:v:0", "-fps_mode",
                              "passthrough", "-f", "rawvideo", "-pix_fmt", "rgb24", "-"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    const std::size_t size = static_cast<std::size_t>(width) * height * 3;
    std::vector<std::string> frames;
    // Output is cut at every width * height * 3 bytes; a partial frame at the end is dropped, so a
    // wrong size shows up as a wrong count or shifted pixels.
    for (std::size_t at = 0; at + size <= run.out.size(); at += size) frames.push_back(run.out.substr(at, size));
    return frames;
  }
  // Packs a pixel as 0xRRGGBB. Rows have no padding: in a 64-wide frame, (10, 10) starts at byte
  // (10 * 64 + 10) * 3 = 1950. The caller keeps x and y inside the frame.
  static unsigned Pixel(const std::string& frame, int width, int x, int y) {
    const std::size_t at = (static_cast<std::size_t>(y) * width + x) * 3;
    // Going through unsigned char stops a signed char of 0x80 or more from sign-extending and
    // spilling over the other channels.
    auto byte = [&](std::size_t i) { return static_cast<unsigned>(static_cast<unsigned char>(frame[at + i])); };
    return byte(0) << 16 | byte(1) << 8 | byte(2);
  }
  // red.png and blue.png, and their colours as ffmpeg wrote them.
  void Pictures() {
    for (const char* colour : {"red", "blue"})
      Ffmpeg({"-f", "lavfi", "-i", std::string("color=") + colour + ":size=40x30", "-frames:v", "1",
              at(std::string(colour) + ".png").string()});
    // Measured, not assumed to be pure FF0000, since conversions may shift a value slightly. at(0)
    // throws if nothing was decoded.
    red = Pixel(Frames(at("red.png"), 40, 30).at(0), 40, 0, 0);
    blue = Pixel(Frames(at("blue.png"), 40, 30).at(0), 40, 0, 0);
  }
  // Both stay 0 until Pictures() runs, so a test calls it before comparing colours.
  unsigned red = 0, blue = 0;
};

TEST_F(MovietoolEffectsTest, DissolvePassesEachPictureIntoTheNextEvenly) {
  Pictures();
  EXPECT_RAN(RunTool({"new", at("fade.mov").string(), "--size", "64x48", "--fps", "10", "--codec", "png", "--hold",
                      "0.3", "--transition", "dissolve", "--transition-time", "0.4", at("red.png").string(),
                      at("blue.png").string()}));
  const std::vector<std::string> frames = Frames(at("fade.mov"), 64, 48);
  ASSERT_EQ(frames.size(), 10u) << "three frames of each picture and four between them";
  for (int f : {0, 2}) EXPECT_EQ(Pixel(frames[f], 64, 10, 10), red);
  for (int f : {7, 9}) EXPECT_EQ(Pixel(frames[f], 64, 10, 10), blue);
  // Transition frames are 3 to 6, and frame 2 + k holds k fifths of blue: with channels of 255, k
  // = 2 expects 102 blue and 153 red. Neither pure picture is repeated inside the transition.
  for (int k = 1; k <= 4; ++k) {
    const unsigned pixel = Pixel(frames[2 + k], 64, 32, 24);
    const int r = static_cast<int>(red >> 16), b = static_cast<int>(blue & 0xFF);
    EXPECT_NEAR(static_cast<int>(pixel & 0xFF), b * k / 5, 2) << "transition frame " << k;
    EXPECT_NEAR(static_cast<int>(pixel >> 16), r - r * k / 5, 2) << "transition frame " << k;
  }
}

TEST_F(MovietoolEffectsTest, WipeMovesItsEdgeAcrossThePicture) {
  Pictures();
  EXPECT_RAN(
      RunTool({"new", at("wipe.mov").string(), "--size", "64x48", "--fps", "10", "--codec", "png", "--transition",
               "wipe:1", "--transition-time", "0.3", at("red.png").string(), at("blue.png").string()}));
  const std::vector<std::string> frames = Frames(at("wipe.mov"), 64, 48);
  // Three transition frames plus one of each picture, as no --hold is given.
  ASSERT_EQ(frames.size(), 5u);
  // Frame 2 is half way (2 of 4): blue on the left, red on the right.
  EXPECT_EQ(Pixel(frames[2], 64, 8, 24), blue);
  EXPECT_EQ(Pixel(frames[2], 64, 56, 24), red);
  // The edge is at x = 16 here and at x = 48 in frame 3, so x = 24 is still red and x = 40 is
  // already blue.
  EXPECT_EQ(Pixel(frames[1], 64, 24, 24), red) << "a quarter of the way";
  EXPECT_EQ(Pixel(frames[3], 64, 40, 24), blue) << "three quarters of the way";
}

TEST_F(MovietoolEffectsTest, EffectsListsTheDissolveAndEveryWipeCode) {
  const RunResult list = RunTool({"effects"});
  EXPECT_RAN(list);
  std::vector<std::string> lines;
  // Text after the last newline is not collected, so an unterminated final line would be missing
  // from the checks.
  for (std::size_t start = 0, end; (end = list.out.find('\n', start)) != std::string::npos; start = end + 1)
    lines.push_back(list.out.substr(start, end - start));
  ASSERT_GT(lines.size(), 100u);
  EXPECT_EQ(lines[0].rfind("dissolve ", 0), 0u);
  // rfind from position 0 matches only a prefix, and the trailing space keeps wipe:10 and the like
  // from passing as wipe:1.
  EXPECT_EQ(lines[1].rfind("wipe:1 ", 0), 0u);
  EXPECT_EQ(lines.back().rfind("wipe:353 ", 0), 0u);
  for (const std::string& line : lines) EXPECT_NE(line.find(": "), std::string::npos) << line;
}

TEST_F(MovietoolEffectsTest, BadTransitionsAreRefusedBeforeAnythingIsWritten) {
  // The pictures are real, so the options are the only reason to refuse.
  Pictures();
  const std::vector<std::vector<std::string>> cases = {{"--transition", "fade"},
                                                       {"--transition", "wipe:0"},
                                                       {"--transition", "wipe:x"},
                                                       {"--transition-time", "1"},
                                                       {"--transition", "dissolve", "--transition-time", "soon"}};
  for (const auto& options : cases) {
    SCOPED_TRACE(options[1]);
    std::vector<std::string> args = {"new", at("bad.mov").string(), "--size", "64x48", "--fps", "10"};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back(at("red.png").string());
    args.push_back(at("blue.png").string());
    const RunResult run = RunTool(args);
    EXPECT_EQ(run.exitCode, 2) << run.err;
    // One newline means the error is a single line, with no usage text after it.
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_FALSE(std::filesystem::exists(at("bad.mov")));
  }
}

}  // namespace
