// The MoviePlayer's VR members on an object node, as a host program uses them: movietool vr
// makes a panorama node whose hot spot 7 links to node 2, an object of 4 x 3 views cut from
// one grid picture (columns at pan 0, 90, 180, 270; rows at tilt 30, 0, -30).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "plugin/movie_test_support.h"

namespace movietest {
namespace {

using orva::Ref;
using orva::Value;

constexpr int kViewWidth = 160, kViewHeight = 120;

void Quietly(const std::string& command) {
  const CommandResult r = run(command + " 2>&1");
  if (!r.ok) throw std::runtime_error(command + ": " + r.output);
}

class VrObjectPlayerTest : public MovieTest {
 protected:
  void SetUp() override {
    const std::string pano = file("pano.png"), hot = file("hot.png");
    grid = file("grid.png");
    Quietly("ffmpeg -v error -y -f lavfi -i testsrc2=size=640x360 -frames:v 1 " + shellQuoted(grid));
    Quietly("ffmpeg -v error -y -f lavfi -i mandelbrot=size=720x128 -frames:v 1 " + shellQuoted(pano));
    Quietly(
        "ffmpeg -v error -y -f lavfi -i color=c=black:size=720x128,format=gbrp -vf "
        "\"geq=r='if(between(X,100,159)*between(Y,40,79),7,0)':g=0:b=0\" -frames:v 1 -pix_fmt rgb24 " +
        shellQuoted(hot));
    const std::string path = file("object.mov");
    Quietly(std::string(MOVIETOOL_PATH) + " vr " + shellQuoted(path) + " --size 160x120 --node " + shellQuoted(pano) +
            " --hotspots " + shellQuoted(hot) + " --link 7=2 --object " + shellQuoted(grid) + " --columns 4 --rows 3");
    player = runtime.newMoviePlayer();
    runtime.setMoviePlayerMovie(player, runtime.openMovie(path));
  }

  // The largest channel difference between what the player shows and grid cell (row, column).
  int DifferenceFromCell(int row, int column) {
    const orva::PictureImage shown = runtime.moviePlayerFrame(player);
    const orva::PictureImage source = orva::Runtime::decodeImageFile(grid);
    EXPECT_EQ(shown.width, kViewWidth);
    EXPECT_EQ(shown.height, kViewHeight);
    if (shown.width != kViewWidth || shown.height != kViewHeight) return 255;
    int worst = 0;
    for (int y = 0; y < kViewHeight; ++y)
      for (int x = 0; x < kViewWidth; ++x)
        for (int shift : {16, 8, 0}) {
          const int want =
              static_cast<int>((source.at(column * kViewWidth + x, row * kViewHeight + y) >> shift) & 0xFF);
          worst = std::max(worst, std::abs(static_cast<int>((shown.at(x, y) >> shift) & 0xFF) - want));
        }
    return worst;
  }

  std::string grid;
  Ref player;
};

TEST_F(VrObjectPlayerTest, AHotSpotGoesToTheObjectNode) {
  EXPECT_EQ(get(player, "QTVRNodeCount"), Value(2));
  EXPECT_EQ(invoke(player, "QTVRNodeTypePanorama", {1}), Value(true));
  EXPECT_EQ(invoke(player, "QTVRNodeTypeObject", {1}), Value(false));
  EXPECT_EQ(invoke(player, "QTVRNodeTypePanorama", {2}), Value(false));
  EXPECT_EQ(invoke(player, "QTVRNodeTypeObject", {2}), Value(true));
  EXPECT_EQ(invoke(player, "QTVRHotSpotCount", {2}), Value(0));
  invoke(player, "QTVRTriggerHotSpot", {7});
  EXPECT_EQ(get(player, "QTVRNode"), Value(2));
}

TEST_F(VrObjectPlayerTest, PanAndTiltShowTheNearestViewWithinTheObjectsRanges) {
  set(player, "QTVRNode", 2);
  ASSERT_EQ(get(player, "QTVRNode"), Value(2));
  struct Limit {
    const char* property;
    double value;
  };
  for (const Limit& l : {Limit{"QTVRPanMin", 0}, Limit{"QTVRPanMax", 360}, Limit{"QTVRTiltMin", -30},
                         Limit{"QTVRTiltMax", 30}, Limit{"QTVRZoomMin", 45}, Limit{"QTVRZoomMax", 180}}) {
    EXPECT_EQ(get(player, l.property), Value(l.value)) << l.property;
  }
  EXPECT_EQ(DifferenceFromCell(1, 0), 0) << "the object opens on the first column of the middle row";

  struct Case {
    double pan, tilt, wantPan, wantTilt;
    int row, column;
  };
  for (const Case& c : {Case{80, 25, 90, 30, 0, 1}, Case{190, -20, 180, -30, 2, 2}, Case{-80, 5, 270, 0, 1, 3},
                        Case{330, 80, 0, 30, 0, 0}}) {
    set(player, "QTVRPan", c.pan);
    set(player, "QTVRTilt", c.tilt);
    EXPECT_EQ(get(player, "QTVRPan"), Value(c.wantPan)) << "pan " << c.pan;
    EXPECT_EQ(get(player, "QTVRTilt"), Value(c.wantTilt)) << "tilt " << c.tilt;
    EXPECT_LE(DifferenceFromCell(c.row, c.column), 2) << "pan " << c.pan << ", tilt " << c.tilt;
  }

  // A narrower pan range keeps its minimum, and the view keeps inside it.
  set(player, "QTVRPanMax", 200.0);
  EXPECT_EQ(get(player, "QTVRPanMin"), Value(0.0));
  set(player, "QTVRPan", 250.0);
  EXPECT_EQ(get(player, "QTVRPan"), Value(180.0));
  set(player, "QTVRZoom", 10.0);
  EXPECT_EQ(get(player, "QTVRZoom"), Value(45.0)) << "zoom stops at the object's least field of view";
}

}  // namespace
}  // namespace movietest
