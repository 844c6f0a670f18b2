// movieplayer on VR movies that movietool vr makes, headless and driven with --keys: drags
// turn the view, + and - zoom, a click on a link hot spot goes to its node. What the view is
// comes from the player's screenshot lines; what it shows, from its screenshots.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <regex>

#include "movietool_test_support.h"

namespace {

constexpr int kPanoWidth = 720, kPanoHeight = 128;
// A 160 x 120 view fills a 320-wide window's picture area at twice its size.
constexpr int kViewWidth = 160, kViewHeight = 120, kScale = 2;

struct Shown {
  int node = 0;
  double pan = 0, tilt = 0, fov = 0;
};

class MovieplayerVrTest : public MovietoolTest {
 protected:
  void SetUp() override {
    MovietoolTest::SetUp();
    movie_ = at("two.mov");
    second_ = at("second.mov");
    const std::string size = std::to_string(kPanoWidth) + "x" + std::to_string(kPanoHeight);
    const std::string view = std::to_string(kViewWidth) + "x" + std::to_string(kViewHeight);
    Ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=" + size, "-frames:v", "1", at("pano1.png").string()});
    Ffmpeg({"-f", "lavfi", "-i", "testsrc=size=" + size, "-frames:v", "1", at("pano2.png").string()});
    // Hot spot 7, a link to node 2, on columns 20-60 and rows 30-97: right of the seam, where
    // the view looks at first.
    Ffmpeg({"-f", "lavfi", "-i", "color=c=black:size=" + size + ",format=gbrp", "-vf",
            "geq=r='if(between(X,20,60)*between(Y,30,97),7,0)':g=0:b=0", "-frames:v", "1", "-pix_fmt", "rgb24",
            at("hot1.png").string()});
    const RunResult two = RunTool({"vr", movie_.string(), "--size", view, "--node", at("pano1.png").string(),
                                   "--hotspots", at("hot1.png").string(), "--link", "7=2", "--node",
                                   at("pano2.png").string()});
    ASSERT_EQ(two.exitCode, 0) << two.err;
    const RunResult one = RunTool({"vr", second_.string(), "--size", view, "--node", at("pano2.png").string()});
    ASSERT_EQ(one.exitCode, 0) << one.err;
  }

  RunResult play(const std::filesystem::path& movie, const std::string& keys) {
    RunResult run = RunProgram(MOVIEPLAYER_PATH, {movie.string(), "--keys", keys},
                               {"SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=dummy"});
    if (run.exitCode == 3) skipped_ = "SDL cannot open a window here: " + run.err;
    return run;
  }

  // The view each screenshot shows, by its file name.
  static std::map<std::string, Shown> Views(const std::string& err) {
    std::map<std::string, Shown> views;
    const std::regex line("written to (\\S+) \\(node (\\d+), pan ([-0-9.]+), tilt ([-0-9.]+), field of view ([0-9.]+)\\)");
    for (auto it = std::sregex_iterator(err.begin(), err.end(), line); it != std::sregex_iterator(); ++it) {
      const std::smatch& m = *it;
      views[std::filesystem::path(m[1].str()).filename().string()] =
          Shown{std::stoi(m[2]), std::stod(m[3]), std::stod(m[4]), std::stod(m[5])};
    }
    return views;
  }

  // The picture area of a screenshot, as RGB bytes.
  std::string Picture(const std::string& name) {
    const RunResult run = RunProgram("ffmpeg", {"-v", "error", "-nostdin", "-i", at(name).string(), "-vf",
                                                "crop=" + std::to_string(kViewWidth * kScale) + ":" +
                                                    std::to_string(kViewHeight * kScale) + ":0:0",
                                                "-f", "rawvideo", "-pix_fmt", "rgb24", "-"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    return run.out;
  }

  static double MeanDifference(const std::string& a, const std::string& b) {
    if (a.size() != b.size() || a.empty()) return 255;
    double sum = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
      sum += std::abs(static_cast<std::uint8_t>(a[i]) - static_cast<std::uint8_t>(b[i]));
    return sum / static_cast<double>(a.size());
  }

  std::string shot(const std::string& name) { return "shot:" + at(name).string(); }

  std::filesystem::path movie_, second_;
  std::string skipped_;
};

#define SKIP_WITHOUT_SDL()                           \
  do {                                               \
    if (!skipped_.empty()) GTEST_SKIP() << skipped_; \
  } while (0)

TEST_F(MovieplayerVrTest, DragsTurnTheViewAndPlusAndMinusZoom) {
  const RunResult run = play(movie_, shot("a.png") + " drag:200,120,140,120 " + shot("b.png") +
                                         " + = drag:160,100,160,110 " + shot("c.png") + " - " + shot("d.png") + " q");
  SKIP_WITHOUT_SDL();
  ASSERT_EQ(run.exitCode, 0) << run.err;
  std::map<std::string, Shown> views = Views(run.err);
  ASSERT_EQ(views.size(), 4u) << run.err;
  const double pi = std::acos(-1.0);
  // The movie's own view: pan 0, tilt 0, the cylinder's whole height.
  const double widest = 2 * std::atan(kPanoHeight / 2.0 / (kPanoWidth / (2 * pi))) * 180 / pi;
  const Shown& a = views["a.png"];
  EXPECT_EQ(a.node, 1);
  EXPECT_NEAR(a.pan, 0, 1e-4);
  EXPECT_NEAR(a.fov, widest, 1e-3);
  // 60 window pixels to the left turn the view that far left: pan grows by the field of view
  // over the picture's 240 rows for each.
  const Shown& b = views["b.png"];
  EXPECT_NEAR(b.pan, 60 * a.fov / (kViewHeight * kScale), 1e-3);
  EXPECT_NEAR(b.tilt, 0, 1e-4);
  EXPECT_GT(MeanDifference(Picture("a.png"), Picture("b.png")), 10) << "the picture turned with the view";
  // + and = zoom in by 15% each; 10 pixels down then tilt the narrower view down; - zooms out.
  const Shown& c = views["c.png"];
  EXPECT_NEAR(c.fov, a.fov / 1.15 / 1.15, 1e-3);
  EXPECT_NEAR(c.tilt, -10 * c.fov / (kViewHeight * kScale), 1e-3);
  EXPECT_NEAR(c.pan, b.pan, 1e-4);
  EXPECT_NEAR(views["d.png"].fov, c.fov * 1.15, 1e-3);
}

TEST_F(MovieplayerVrTest, AClickOnALinkHotSpotGoesToItsNode) {
  // Window pixel of panorama column 40 on the middle row, at the first view (pan 0, the
  // widest field of view), by the projection of docs/VR.md.
  const double pi = std::acos(-1.0);
  const double radius = kPanoWidth / (2 * pi);
  const double fov = 2 * std::atan(kPanoHeight / 2.0 / radius);
  const double f = kViewHeight / 2.0 / std::tan(fov / 2);
  const int i = static_cast<int>(kViewWidth / 2.0 + f * std::tan(40.5 / radius));
  const std::string onSpot = std::to_string(i * kScale + 1) + "," + std::to_string(kViewHeight / 2 * kScale + 1);
  const RunResult run =
      play(movie_, "click:40,120 " + shot("off.png") + " click:" + onSpot + " " + shot("on.png") + " q");
  SKIP_WITHOUT_SDL();
  ASSERT_EQ(run.exitCode, 0) << run.err;
  std::map<std::string, Shown> views = Views(run.err);
  EXPECT_EQ(views["off.png"].node, 1) << "no hot spot there";
  EXPECT_EQ(views["on.png"].node, 2) << run.err;
  // Node 2 shows as a movie of its panorama alone shows it.
  const RunResult alone = play(second_, shot("alone.png") + " q");
  ASSERT_EQ(alone.exitCode, 0) << alone.err;
  EXPECT_LT(MeanDifference(Picture("on.png"), Picture("alone.png")), 0.01);
  EXPECT_GT(MeanDifference(Picture("off.png"), Picture("alone.png")), 10);
}

TEST_F(MovieplayerVrTest, BadPointsAreUsageErrors) {
  for (const std::string word : {"drag:1,2", "click:5", "click:1,2,3", "drag:1,2,3,x", "click:-4,2"}) {
    const RunResult run = play(movie_, word + " q");
    SKIP_WITHOUT_SDL();
    EXPECT_EQ(run.exitCode, 2) << word;
    EXPECT_NE(run.err.find("bad point in '" + word + "'"), std::string::npos) << run.err;
  }
}

}  // namespace
