// movietool vr end to end: panorama movies that ffprobe reads, opened through the runtime's
// VR calls with a movie controller, and views checked against a projection computed here
// in doubles from the source panorama by the conventions of docs/VR.md.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "api/Components.h"
#include "api/QTVR.h"
#include "api/QuickDraw.h"
#include "movietool_test_support.h"
#include "support/MovieTestSupport.h"

namespace {

using qt::movies::test::OpenedMovie;
using qt::movies::test::openMovie;

constexpr int kPanoWidth = 720;
constexpr int kPanoHeight = 128;
constexpr int kViewWidth = 160;
constexpr int kViewHeight = 120;

std::vector<std::uint8_t> RgbOf(const std::filesystem::path& picture) {
  const std::filesystem::path raw = picture.string() + ".rgb";
  Ffmpeg({"-i", picture.string(), "-f", "rawvideo", "-pix_fmt", "rgb24", raw.string()});
  const std::string bytes = FileBytes(raw);
  return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
}

// The view's pixel (i, j) by the documented conventions: the view looks along pan and tilt
// with a vertical field of view fov (degrees); pan p sits at panorama column
// (360 - p) / 360 * W, so pan grows to the left; a point at elevation angle e on the cylinder of
// radius W / 2pi lies r * tan(e) above the panorama's middle row.
double Expected(const std::vector<std::uint8_t>& pano, double pan, double tilt, double fov, int i, int j, int channel) {
  const double pi = std::acos(-1.0);
  const double W = kPanoWidth, H = kPanoHeight;
  const double f = kViewHeight / 2.0 / std::tan(fov * pi / 360.0);
  const double a = i + 0.5 - kViewWidth / 2.0, b = kViewHeight / 2.0 - (j + 0.5);
  const double t = tilt * pi / 180.0;
  const double y = b * std::cos(t) + f * std::sin(t), z = f * std::cos(t) - b * std::sin(t);
  const double azimuth = pan - std::atan2(a, z) * 180.0 / pi;
  const double radius = W / (2 * pi);
  double u = std::fmod((360.0 - azimuth) / 360.0 * W - 0.5, W);
  if (u < 0) u += W;
  const double v = std::clamp(H / 2 - radius * y / std::hypot(a, z) - 0.5, 0.0, H - 1);
  const int x0 = static_cast<int>(std::floor(u)) % kPanoWidth, y0 = static_cast<int>(std::floor(v));
  const int x1 = (x0 + 1) % kPanoWidth, y1 = std::min(y0 + 1, kPanoHeight - 1);
  const double fx = u - std::floor(u), fy = v - y0;
  auto at = [&](int x, int yy) { return static_cast<double>(pano[(static_cast<std::size_t>(yy) * kPanoWidth + x) * 3 + channel]); };
  const double top = at(x0, y0) * (1 - fx) + at(x1, y0) * fx;
  const double bottom = at(x0, y1) * (1 - fx) + at(x1, y1) * fx;
  return top * (1 - fy) + bottom * fy;
}

class VrMovieTest : public MovietoolTest {
 protected:
  void SetUp() override {
    MovietoolTest::SetUp();
    ASSERT_EQ(EnterMovies(), noErr);
    pano1 = at("pano1.png");
    pano2 = at("pano2.png");
    const std::filesystem::path hot = at("hot1.png");
    const std::string size = std::to_string(kPanoWidth) + "x" + std::to_string(kPanoHeight);
    Ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=" + size, "-frames:v", "1", pano1.string()});
    Ffmpeg({"-f", "lavfi", "-i", "mandelbrot=size=" + size, "-frames:v", "1", pano2.string()});
    // Hot spot 7 at columns 100-159, hot spot 3 at 400-459, both on rows 40-79.
    Ffmpeg({"-f", "lavfi", "-i", "color=c=black:size=" + size + ",format=gbrp", "-vf",
            "geq=r='if(between(X,100,159)*between(Y,40,79),7,if(between(X,400,459)*between(Y,40,79),3,0))':g=0:b=0",
            "-frames:v", "1", "-pix_fmt", "rgb24", hot.string()});
    movie = at("two.mov");
    const RunResult made = RunTool({"vr", movie.string(), "--size", std::to_string(kViewWidth) + "x" + std::to_string(kViewHeight),
                                    "--node", pano1.string(), "--hotspots", hot.string(), "--link", "7=2", "--node",
                                    pano2.string()});
    ASSERT_EQ(made.exitCode, 0) << made.err;
  }

  // The movie opened with a controller and its VR instance.
  void open() {
    openMovie(movie.string(), fsRdPerm, opened);
    ASSERT_EQ(opened.error, noErr);
    mc = NewMovieController(opened.movie, nullptr, 0);
    ASSERT_NE(mc, nullptr);
    Track track = QTVRGetQTVRTrack(opened.movie, 1);
    ASSERT_NE(track, nullptr);
    EXPECT_EQ(QTVRGetQTVRTrack(opened.movie, 2), nullptr) << "one VR track";
    ASSERT_EQ(QTVRGetQTVRInstance(&vr, track, mc), noErr);
    ASSERT_NE(vr, nullptr);
  }

  void TearDown() override {
    if (mc != nullptr) DisposeMovieController(mc);
    MovietoolTest::TearDown();
  }

  std::filesystem::path pano1, pano2, movie;
  OpenedMovie opened;
  MovieController mc = nullptr;
  QTVRInstance vr = nullptr;
};

TEST_F(VrMovieTest, FfprobeReadsEveryTrack) {
  const RunResult probed = RunProgram("ffprobe", {"-v", "error", "-show_entries", "stream=codec_type,codec_tag_string,width,height,nb_frames",
                                                  "-of", "csv=p=0", movie.string()});
  EXPECT_EQ(probed.exitCode, 0);
  EXPECT_EQ(probed.err, "") << "ffprobe reads the movie without an error";
  // The VR and panorama tracks with a sample per node, then per node its tiles (24 of them,
  // the panorama rotated: 128 wide, 720 / 24 high), and node 1's hot-spot tiles.
  EXPECT_EQ(probed.out,
            "data,qtvr,2\n"
            "data,pano,2\n"
            "video,raw ,128,30,24\n"
            "video,raw ,128,30,24\n"
            "video,raw ,128,30,24\n");
  // The tiles are the panorama turned a quarter counterclockwise: the first tile's first row
  // is the panorama's last column, top to bottom.
  const std::filesystem::path tile = at("tile.rgb");
  Ffmpeg({"-i", movie.string(), "-map", "0:2", "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "rgb24", tile.string()});
  const std::string stored = FileBytes(tile);
  const std::vector<std::uint8_t> pano = RgbOf(pano1);
  ASSERT_EQ(stored.size(), 128u * 30 * 3);
  for (int row : {0, 29})
    for (int c = 0; c < kPanoHeight; ++c)
      for (int k = 0; k < 3; ++k)
        ASSERT_EQ(static_cast<std::uint8_t>(stored[(row * 128 + c) * 3 + k]),
                  pano[(static_cast<std::size_t>(c) * kPanoWidth + (kPanoWidth - 1 - row)) * 3 + k])
            << "stored row " << row << ", column " << c;
}

TEST_F(VrMovieTest, NodesHotSpotsAndLinks) {
  open();
  QTAtomContainer world = nullptr;
  ASSERT_EQ(QTVRGetVRWorld(vr, &world), noErr);
  const QTAtom nodes = QTFindChildByIndex(world, 0, kQTVRNodeParentAtomType, 1, nullptr);
  EXPECT_EQ(QTCountChildrenOfType(world, nodes, kQTVRNodeIDAtomType), 2);
  QTDisposeAtomContainer(world);

  EXPECT_EQ(QTVRGetCurrentNodeID(vr), 1u) << "the world's default node";
  EXPECT_EQ(QTVRGetNodeType(vr, 1), kQTVRPanoramaType);
  EXPECT_EQ(QTVRGetNodeType(vr, 2), kQTVRPanoramaType);
  EXPECT_EQ(QTVRGetNodeType(vr, 3), kQTVRUnknownType);

  struct Case {
    UInt32 node;
    std::vector<QTAtomID> ids;
  };
  for (const Case& c : {Case{1, {3, 7}}, Case{2, {}}}) {
    QTAtomContainer info = nullptr;
    ASSERT_EQ(QTVRGetNodeInfo(vr, c.node, &info), noErr);
    const QTAtom spots = QTFindChildByID(info, 0, kQTVRHotSpotParentAtomType, 1, nullptr);
    EXPECT_EQ(spots != 0 ? QTCountChildrenOfType(info, spots, kQTVRHotSpotAtomType) : 0, static_cast<SInt16>(c.ids.size()));
    for (std::size_t k = 0; k < c.ids.size(); ++k) {
      QTAtomID id = 0;
      EXPECT_NE(QTFindChildByIndex(info, spots, kQTVRHotSpotAtomType, static_cast<SInt16>(k + 1), &id), 0);
      EXPECT_EQ(id, c.ids[k]) << "node " << c.node << ", hot spot " << k + 1;
    }
    QTDisposeAtomContainer(info);
  }
  QTAtomContainer none = reinterpret_cast<QTAtomContainer>(1);
  EXPECT_EQ(QTVRGetNodeInfo(vr, 9, &none), paramErr);
  EXPECT_EQ(none, nullptr);

  // Hot spot 3 links nowhere; 7 leads to node 2, whose view starts at its defaults.
  ASSERT_EQ(QTVRSetPanAngle(vr, 90), noErr);
  EXPECT_EQ(QTVRTriggerHotSpot(vr, 3, nullptr, 0), noErr);
  EXPECT_EQ(QTVRGetCurrentNodeID(vr), 1u);
  EXPECT_EQ(QTVRTriggerHotSpot(vr, 7, nullptr, 0), noErr);
  EXPECT_EQ(QTVRGetCurrentNodeID(vr), 2u);
  EXPECT_EQ(QTVRGetPanAngle(vr), 0.0f);
  EXPECT_EQ(QTVRTriggerHotSpot(vr, 7, nullptr, 0), paramErr) << "node 2 has no hot spot 7";
  EXPECT_EQ(QTVRGoToNodeID(vr, 5), paramErr);
  EXPECT_EQ(QTVRGoToNodeID(vr, 1), noErr);
  EXPECT_EQ(QTVRGetCurrentNodeID(vr), 1u);
}

TEST_F(VrMovieTest, AnglesClampToTheCylinderAndTheConstraints) {
  open();
  const double pi = std::acos(-1.0);
  // A 720 x 128 panorama around 360 degrees: the cylinder reaches atan(64 / (720 / 2pi)) up and down.
  const float half = static_cast<float>(std::atan(64.0 / (kPanoWidth / (2 * pi))) * 180.0 / pi);
  float low = 0, high = 0;
  ASSERT_EQ(QTVRGetConstraints(vr, kQTVRTilt, &low, &high), noErr);
  EXPECT_FLOAT_EQ(low, -half);
  EXPECT_FLOAT_EQ(high, half);
  ASSERT_EQ(QTVRGetConstraints(vr, kQTVRFieldOfView, &low, &high), noErr);
  EXPECT_FLOAT_EQ(high, 2 * half);

  EXPECT_EQ(QTVRSetFieldOfView(vr, 500), noErr);
  EXPECT_FLOAT_EQ(QTVRGetFieldOfView(vr), 2 * half);
  EXPECT_EQ(QTVRSetTiltAngle(vr, 30), noErr);
  EXPECT_FLOAT_EQ(QTVRGetTiltAngle(vr), 0) << "a view as high as the cylinder cannot tilt";
  ASSERT_EQ(QTVRSetFieldOfView(vr, 20), noErr);
  ASSERT_EQ(QTVRSetTiltAngle(vr, 89), noErr);
  EXPECT_FLOAT_EQ(QTVRGetTiltAngle(vr), half - 10) << "the view's top edge stops at the cylinder's";
  // Pan goes round a whole turn.
  ASSERT_EQ(QTVRSetPanAngle(vr, -30), noErr);
  EXPECT_FLOAT_EQ(QTVRGetPanAngle(vr), 330);
  ASSERT_EQ(QTVRSetPanAngle(vr, 0.1f), noErr);
  EXPECT_EQ(QTVRGetPanAngle(vr), 0.1f);

  // Constraints narrow the format's limits and move the view inside them; an end past the
  // format's limit stops there.
  ASSERT_EQ(QTVRSetConstraints(vr, kQTVRPan, 10, 400), noErr);
  ASSERT_EQ(QTVRGetConstraints(vr, kQTVRPan, &low, &high), noErr);
  EXPECT_FLOAT_EQ(low, 10);
  EXPECT_FLOAT_EQ(high, 360);
  EXPECT_FLOAT_EQ(QTVRGetPanAngle(vr), 10);
  EXPECT_EQ(QTVRSetConstraints(vr, kQTVRPan, 50, 40), paramErr);
  EXPECT_EQ(QTVRSetConstraints(vr, 7, 0, 1), paramErr);

  // Radians in and out, degrees inside.
  ASSERT_EQ(QTVRSetAngularUnits(vr, kQTVRRadians), noErr);
  EXPECT_NEAR(QTVRGetPanAngle(vr), 10 * pi / 180, 1e-6);
  ASSERT_EQ(QTVRSetPanAngle(vr, static_cast<float>(pi / 2)), noErr);
  ASSERT_EQ(QTVRSetAngularUnits(vr, kQTVRDegrees), noErr);
  EXPECT_NEAR(QTVRGetPanAngle(vr), 90, 1e-4);
  EXPECT_EQ(QTVRSetAngularUnits(vr, 2), paramErr);

  // Interaction properties stay with the instance; speeds keep to 1..10.
  UInt32 speed = 0;
  ASSERT_EQ(QTVRSetInteractionProperty(vr, kQTVRInteractionPanTiltSpeed, reinterpret_cast<void*>(25)), noErr);
  ASSERT_EQ(QTVRGetInteractionProperty(vr, kQTVRInteractionPanTiltSpeed, &speed), noErr);
  EXPECT_EQ(speed, 10u);
  ASSERT_EQ(QTVRSetInteractionProperty(vr, kQTVRInteractionZoomSpeed, reinterpret_cast<void*>(0)), noErr);
  ASSERT_EQ(QTVRGetInteractionProperty(vr, kQTVRInteractionZoomSpeed, &speed), noErr);
  EXPECT_EQ(speed, 1u);
  EXPECT_EQ(QTVRGetInteractionProperty(vr, 99, &speed), paramErr);
}

TEST_F(VrMovieTest, ViewsAreTheCylindricalProjectionOfThePanorama) {
  open();
  const std::vector<std::uint8_t> pano = RgbOf(pano1);
  ASSERT_EQ(pano.size(), static_cast<std::size_t>(kPanoWidth) * kPanoHeight * 3);
  GWorldPtr port = MCGetControllerPort(mc);
  ASSERT_NE(port, nullptr);
  PixMapHandle pm = GetGWorldPixMap(port);
  const auto* base = reinterpret_cast<const std::uint8_t*>(GetPixBaseAddr(pm));
  const SInt32 rowBytes = QTGetPixMapHandleRowBytes(pm);
  struct View {
    float pan, tilt, fov;
  };
  // Straight ahead, across the seam at pan 0, tilted both ways, zoomed in and out.
  for (const View& view : {View{0, 0, 50}, View{90, 0, 50}, View{359, 5, 40}, View{200, -12, 30}, View{45, 15, 20},
                           View{300, 0, 58}}) {
    ASSERT_EQ(QTVRSetFieldOfView(vr, view.fov), noErr);
    ASSERT_EQ(QTVRSetTiltAngle(vr, view.tilt), noErr);
    ASSERT_EQ(QTVRSetPanAngle(vr, view.pan), noErr);
    ASSERT_FLOAT_EQ(QTVRGetTiltAngle(vr), view.tilt) << "the table keeps inside the cylinder";
    ASSERT_FLOAT_EQ(QTVRGetFieldOfView(vr), view.fov);
    ASSERT_EQ(QTVRUpdate(vr, kQTVRStatic), noErr);
    int worst = 0;
    for (int j = 0; j < kViewHeight; ++j)
      for (int i = 0; i < kViewWidth; ++i)
        for (int c = 0; c < 3; ++c) {
          const int got = base[j * rowBytes + i * 4 + 1 + c];
          const int want = static_cast<int>(std::lround(Expected(pano, view.pan, view.tilt, view.fov, i, j, c)));
          worst = std::max(worst, std::abs(got - want));
        }
    EXPECT_LE(worst, 2) << "pan " << view.pan << ", tilt " << view.tilt << ", field of view " << view.fov;
  }
}

// The panorama pixel a view shows at view pixel (i, j), in doubles by the documented
// conventions, and how far it lies from a pixel's edge (points closer than a hair to one are
// not compared: float and double may fall on either side).
struct PanoPoint {
  double u, v;
  bool clear() const { return std::abs(u - std::round(u)) > 0.05 && std::abs(v - std::round(v)) > 0.05; }
};
PanoPoint PanoramaPoint(double pan, double tilt, double fov, int i, int j) {
  const double pi = std::acos(-1.0);
  const double W = kPanoWidth, H = kPanoHeight;
  const double f = kViewHeight / 2.0 / std::tan(fov * pi / 360.0);
  const double a = i + 0.5 - kViewWidth / 2.0, b = kViewHeight / 2.0 - (j + 0.5);
  const double t = tilt * pi / 180.0;
  const double y = b * std::cos(t) + f * std::sin(t), z = f * std::cos(t) - b * std::sin(t);
  double u = std::fmod((360.0 - (pan - std::atan2(a, z) * 180.0 / pi)) / 360.0 * W, W);
  if (u < 0) u += W;
  return {u, H / 2 - W / (2 * pi) * y / std::hypot(a, z)};
}

TEST_F(VrMovieTest, HotSpotsArePickedWhereTheViewShowsThem) {
  open();
  // The map the movie was made from: 7 at columns 100-159, 3 at 400-459, rows 40-79.
  auto mapAt = [](const PanoPoint& p) -> UInt32 {
    const int x = static_cast<int>(std::floor(p.u)), y = static_cast<int>(std::floor(p.v));
    if (y < 40 || y > 79) return 0;
    return x >= 100 && x <= 159 ? 7 : x >= 400 && x <= 459 ? 3 : 0;
  };
  struct View {
    float pan, tilt, fov;
  };
  int seen[8] = {};
  for (const View& view : {View{295, 0, 50}, View{145, 8, 30}, View{250, -5, 45}}) {
    ASSERT_EQ(QTVRSetFieldOfView(vr, view.fov), noErr);
    ASSERT_EQ(QTVRSetTiltAngle(vr, view.tilt), noErr);
    ASSERT_EQ(QTVRSetPanAngle(vr, view.pan), noErr);
    // Where the constraints left the view.
    const double pan = QTVRGetPanAngle(vr), tilt = QTVRGetTiltAngle(vr), fov = QTVRGetFieldOfView(vr);
    for (int j = 1; j < kViewHeight; j += 6)
      for (int i = 2; i < kViewWidth; i += 5) {
        const PanoPoint p = PanoramaPoint(pan, tilt, fov, i, j);
        if (!p.clear()) continue;
        UInt32 id = 99;
        ASSERT_EQ(QTRuntimeVRPtToHotSpotID(vr, i, j, &id), noErr);
        ASSERT_EQ(id, mapAt(p)) << "pan " << view.pan << " at " << i << "," << j;
        ++seen[id];
      }
  }
  EXPECT_GT(seen[7], 20);
  EXPECT_GT(seen[3], 20);
  EXPECT_GT(seen[0], 20);
  // Off the view, on a node without a map, and through a stale instance: none.
  UInt32 id = 99;
  ASSERT_EQ(QTVRSetPanAngle(vr, 295), noErr);
  for (const auto& [x, y] : {std::pair{-1, 60}, std::pair{kViewWidth, 60}, std::pair{80, kViewHeight}}) {
    EXPECT_EQ(QTRuntimeVRPtToHotSpotID(vr, x, y, &id), noErr);
    EXPECT_EQ(id, 0u) << x << "," << y;
  }
  EXPECT_EQ(QTRuntimeVRPtToHotSpotID(vr, 80, 60, nullptr), paramErr);
  ASSERT_EQ(QTVRGoToNodeID(vr, 2), noErr);
  id = 99;
  EXPECT_EQ(QTRuntimeVRPtToHotSpotID(vr, 80, 60, &id), noErr);
  EXPECT_EQ(id, 0u);
  DisposeMovieController(mc);
  mc = nullptr;
  id = 99;
  EXPECT_EQ(QTRuntimeVRPtToHotSpotID(vr, 80, 60, &id), qtvrUninitialized);
  EXPECT_EQ(id, 0u);
}

TEST_F(VrMovieTest, AnInstanceGoesWithItsControllerAndOrdinaryMoviesHaveNone) {
  open();
  DisposeMovieController(mc);
  mc = nullptr;
  EXPECT_EQ(QTVRGetCurrentNodeID(vr), 0u);
  EXPECT_EQ(QTVRSetPanAngle(vr, 10), qtvrUninitialized);
  EXPECT_EQ(QTVRGetPanAngle(vr), 0.0f);

  const std::filesystem::path plain = makeMovie("plain.mov", {"-c:v", "mjpeg"});
  OpenedMovie other;
  openMovie(plain.string(), fsRdPerm, other);
  ASSERT_EQ(other.error, noErr);
  EXPECT_EQ(QTVRGetQTVRTrack(other.movie, 1), nullptr);
  MovieController otherController = NewMovieController(other.movie, nullptr, 0);
  QTVRInstance none = reinterpret_cast<QTVRInstance>(1);
  EXPECT_EQ(QTVRGetQTVRInstance(&none, GetMovieIndTrack(other.movie, 1), otherController), qtvrUninitialized);
  EXPECT_EQ(none, nullptr);
  DisposeMovieController(otherController);
}

TEST_F(VrMovieTest, BadArgumentsGetOneClearLineAndAnExistingMovieStays) {
  struct Case {
    std::vector<std::string> args;
    int exitCode;
    std::string says;
  };
  const std::string out = at("bad.mov").string();
  for (const Case& c : std::vector<Case>{
           {{"vr", out}, 2, "needs at least one --node"},
           {{"vr", out, "--hotspots", pano1.string(), "--node", pano1.string()}, 2, "must follow the --node"},
           {{"vr", out, "--node", pano1.string(), "--link", "7=x"}, 2, "--link must be HOTSPOT=NODE"},
           {{"vr", out, "--node", pano1.string(), "--link", "7=3"}, 2, "names a node the movie does not have"},
           {{"vr", out, "--node", pano1.string(), "--link", "7=1"}, 1, "has no --hotspots"},
           {{"vr", out, "--node", at("missing.png").string()}, 1, "missing.png"},
           {{"vr", out, "--node", movie.string()}, 1, "is no picture"},
       }) {
    const RunResult r = RunTool(c.args);
    EXPECT_EQ(r.exitCode, c.exitCode) << c.says;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_FALSE(std::filesystem::exists(out)) << "nothing is left behind";
  }
  // An existing OUT is kept unless -y says otherwise.
  const std::string before = FileBytes(movie);
  const RunResult kept = RunTool({"vr", movie.string(), "--node", pano2.string()});
  EXPECT_NE(kept.exitCode, 0);
  EXPECT_TRUE(FileBytes(movie) == before) << "the movie there is left as it was";
  const RunResult replaced = RunTool({"vr", movie.string(), "-y", "--node", pano2.string()});
  EXPECT_EQ(replaced.exitCode, 0) << replaced.err;
  EXPECT_EQ(Ffprobe({"-show_entries", "stream=codec_tag_string", "-of", "csv=p=0", movie.string()}), "qtvr\npano\nraw \n")
      << "one node, no hot spots";
}

}  // namespace
