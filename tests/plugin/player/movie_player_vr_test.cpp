// The MoviePlayer's VR members as a host program uses them, on a two-node panorama movie
// that movietool vr makes: node 1 has hot spots 3 and 7, and 7 links to node 2.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "api/Components.h"
#include "api/QTVR.h"
#include "plugin/movie_test_support.h"

namespace movietest {
namespace {

using orva::Ref;
using orva::Value;

void Quietly(const std::string& command) {
  const CommandResult r = run(command + " 2>&1");
  if (!r.ok) throw std::runtime_error(command + ": " + r.output);
}

class VrPlayerTest : public MovieTest {
 protected:
  void SetUp() override {
    const std::string pano1 = file("pano1.png"), pano2 = file("pano2.png"), hot = file("hot1.png");
    Quietly("ffmpeg -v error -y -f lavfi -i testsrc2=size=720x128 -frames:v 1 " + shellQuoted(pano1));
    Quietly("ffmpeg -v error -y -f lavfi -i mandelbrot=size=720x128 -frames:v 1 " + shellQuoted(pano2));
    Quietly("ffmpeg -v error -y -f lavfi -i color=c=black:size=720x128,format=gbrp -vf "
            "\"geq=r='if(between(X,100,159)*between(Y,40,79),7,if(between(X,400,459)*between(Y,40,79),3,0))':g=0:b=0\" "
            "-frames:v 1 -pix_fmt rgb24 " + shellQuoted(hot));
    path = file("two nodes.mov");
    Quietly(std::string(MOVIETOOL_PATH) + " vr " + shellQuoted(path) + " --size 160x120 --node " + shellQuoted(pano1) +
            " --hotspots " + shellQuoted(hot) + " --link 7=2 --node " + shellQuoted(pano2));
    player = runtime.newMoviePlayer();
    runtime.setMoviePlayerMovie(player, runtime.openMovie(path));
  }
  MovieController controller() { return static_cast<MovieController>(runtime.moviePlayerController(player)); }

  std::string path;
  Ref player;
};

TEST_F(VrPlayerTest, NodesAndHotSpotsAreThoseAuthored) {
  EXPECT_EQ(get(player, "QTVRNodeCount"), Value(2));
  EXPECT_EQ(get(player, "QTVRNode"), Value(1));
  for (int node : {1, 2}) {
    EXPECT_EQ(invoke(player, "QTVRNodeTypePanorama", {node}), Value(true)) << node;
    EXPECT_EQ(invoke(player, "QTVRNodeTypeObject", {node}), Value(false)) << node;
  }
  EXPECT_EQ(invoke(player, "QTVRHotSpotCount", {1}), Value(2));
  EXPECT_EQ(invoke(player, "QTVRHotSpotCount", {2}), Value(0));
  EXPECT_EQ(invoke(player, "QTVRHotSpotID", {1, 1}), Value(3));
  EXPECT_EQ(invoke(player, "QTVRHotSpotID", {1, 2}), Value(7));
  EXPECT_EQ(invoke(player, "QTVRHotSpotID", {1, 0}), Value(0));
  EXPECT_EQ(invoke(player, "QTVRHotSpotID", {1, 3}), Value(0));
  EXPECT_EQ(invoke(player, "QTVRHotSpotCount", {9}), Value(0)) << "no such node";

  invoke(player, "QTVRTriggerHotSpot", {3});
  EXPECT_EQ(get(player, "QTVRNode"), Value(1)) << "hot spot 3 links nowhere";
  invoke(player, "QTVRTriggerHotSpot", {7});
  EXPECT_EQ(get(player, "QTVRNode"), Value(2));
  set(player, "QTVRNode", 1);
  EXPECT_EQ(get(player, "QTVRNode"), Value(1));
}

TEST_F(VrPlayerTest, AnglesSpeedsAndLimits) {
  set(player, "QTVRPan", 0.1);
  EXPECT_EQ(get(player, "QTVRPan"), Value(static_cast<double>(0.1f))) << "the nearest float";

  for (const char* speed : {"QTVRPanTiltSpeed", "QTVRZoomSpeed"}) {
    set(player, speed, 0);
    EXPECT_EQ(get(player, speed), Value(1)) << speed;
    set(player, speed, 25);
    EXPECT_EQ(get(player, speed), Value(10)) << speed;
    set(player, speed, 4);
    EXPECT_EQ(get(player, speed), Value(4)) << speed;
  }

  const double tiltMax = get(player, "QTVRTiltMax").asDouble();
  EXPECT_GT(tiltMax, 29.0);
  set(player, "QTVRPanMax", 200.0);
  EXPECT_EQ(get(player, "QTVRPanMax"), Value(200.0));
  EXPECT_EQ(get(player, "QTVRPanMin"), Value(0.0)) << "the pan minimum stays";
  set(player, "QTVRPan", 250.0);
  EXPECT_EQ(get(player, "QTVRPan"), Value(200.0)) << "pan keeps within the constraint";
  set(player, "QTVRTiltMin", -5.0);
  EXPECT_EQ(get(player, "QTVRTiltMin"), Value(-5.0));
  EXPECT_EQ(get(player, "QTVRTiltMax"), Value(tiltMax)) << "the tilt maximum stays";
  set(player, "QTVRZoom", 30.0);
  EXPECT_EQ(get(player, "QTVRZoom"), Value(30.0));
  set(player, "QTVRZoomMax", 20.0);
  EXPECT_EQ(get(player, "QTVRZoom"), Value(20.0)) << "the field of view follows its new maximum";
}

TEST_F(VrPlayerTest, TheViewTurnsWithPanAndWrapsAtAWholeTurn) {
  set(player, "QTVRPan", 30.0);
  const orva::PictureImage at30 = runtime.moviePlayerFrame(player);
  ASSERT_EQ(at30.width, 160);
  ASSERT_EQ(at30.height, 120);
  set(player, "QTVRPan", 60.0);
  const orva::PictureImage at60 = runtime.moviePlayerFrame(player);
  EXPECT_NE(at30.argb, at60.argb);
  set(player, "QTVRPan", 390.0);
  EXPECT_EQ(get(player, "QTVRPan"), Value(30.0));
  EXPECT_EQ(runtime.moviePlayerFrame(player).argb, at30.argb);
}

TEST_F(VrPlayerTest, TogglingHotSpotNamesTwiceRestoresTheFlag) {
  // A plain query gives the controller's flags; one with the explicit bit, those set on purpose.
  auto flags = [&](SInt32 asked) {
    MCDoAction(controller(), mcActionGetFlags, &asked);
    return asked;
  };
  const SInt32 before = flags(0);
  invoke(player, "QTVRToggleHotSpotNames");
  EXPECT_EQ(flags(0) & mcFlagQTVRSuppressHotSpotNames, mcFlagQTVRSuppressHotSpotNames ^ (before & mcFlagQTVRSuppressHotSpotNames));
  invoke(player, "QTVRToggleHotSpotNames");
  EXPECT_EQ(flags(0), before);
  EXPECT_EQ(flags(mcFlagQTVRExplicitFlagSet), mcFlagQTVRSuppressHotSpotNames | mcFlagQTVRExplicitFlagSet)
      << "the names flag is marked as set on purpose";
}

}  // namespace
}  // namespace movietest
