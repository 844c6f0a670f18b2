// movietool vr's object nodes end to end: a panorama node whose hot spot links to an object
// node of a 4 x 3 grid of views, read by ffprobe and through the runtime's VR calls with a
// movie controller; views are checked against the source grid, and zoomed views against an
// enlargement computed here in doubles by the conventions of docs/VR.md.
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

constexpr int kColumns = 4, kRows = 3;
constexpr int kViewWidth = 160, kViewHeight = 120;
constexpr int kGridWidth = kColumns * kViewWidth, kGridHeight = kRows * kViewHeight;

std::vector<std::uint8_t> RgbOf(const std::filesystem::path& picture) {
  const std::filesystem::path raw = picture.string() + ".rgb";
  Ffmpeg({"-i", picture.string(), "-f", "rawvideo", "-pix_fmt", "rgb24", raw.string()});
  const std::string bytes = FileBytes(raw);
  return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
}

// The view of grid cell (row, column) enlarged `magnification` times about its centre, at view
// pixel (i, j): the cell's pixel x covers [x, x + 1) and is sampled bilinearly at the point that
// lands on the view pixel's centre, clamped at the cell's edges.
double Expected(const std::vector<std::uint8_t>& grid, int row, int column, double magnification, int i, int j,
                int channel) {
  const double u = (i + 0.5 - kViewWidth / 2.0) / magnification + kViewWidth / 2.0 - 0.5;
  const double v = (j + 0.5 - kViewHeight / 2.0) / magnification + kViewHeight / 2.0 - 0.5;
  const double x = std::clamp(u, 0.0, kViewWidth - 1.0), y = std::clamp(v, 0.0, kViewHeight - 1.0);
  const int x0 = static_cast<int>(x), y0 = static_cast<int>(y);
  const int x1 = std::min(x0 + 1, kViewWidth - 1), y1 = std::min(y0 + 1, kViewHeight - 1);
  auto at = [&](int xx, int yy) {
    const std::size_t gx = static_cast<std::size_t>(column * kViewWidth + xx),
                      gy = static_cast<std::size_t>(row * kViewHeight + yy);
    return static_cast<double>(grid[(gy * kGridWidth + gx) * 3 + static_cast<std::size_t>(channel)]);
  };
  const double fx = x - x0, fy = y - y0;
  const double top = at(x0, y0) * (1 - fx) + at(x1, y0) * fx, bottom = at(x0, y1) * (1 - fx) + at(x1, y1) * fx;
  return top * (1 - fy) + bottom * fy;
}

class VrObjectTest : public MovietoolTest {
 protected:
  void SetUp() override {
    MovietoolTest::SetUp();
    ASSERT_EQ(EnterMovies(), noErr);
    grid = at("grid.png");
    const std::filesystem::path pano = at("pano.png"), hot = at("hot.png");
    Ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=" + std::to_string(kGridWidth) + "x" + std::to_string(kGridHeight),
            "-frames:v", "1", grid.string()});
    Ffmpeg({"-f", "lavfi", "-i", "mandelbrot=size=720x128", "-frames:v", "1", pano.string()});
    Ffmpeg({"-f", "lavfi", "-i", "color=c=black:size=720x128,format=gbrp", "-vf",
            "geq=r='if(between(X,100,159)*between(Y,40,79),7,0)':g=0:b=0", "-frames:v", "1", "-pix_fmt", "rgb24",
            hot.string()});
    movie = at("mixed.mov");
    const RunResult made =
        RunTool({"vr", movie.string(), "--size", std::to_string(kViewWidth) + "x" + std::to_string(kViewHeight),
                 "--node", pano.string(), "--hotspots", hot.string(), "--link", "7=2", "--object", grid.string(),
                 "--columns", std::to_string(kColumns), "--rows", std::to_string(kRows)});
    ASSERT_EQ(made.exitCode, 0) << made.err;
  }

  void open(const std::filesystem::path& path) {
    openMovie(path.string(), fsRdPerm, opened);
    ASSERT_EQ(opened.error, noErr);
    mc = NewMovieController(opened.movie, nullptr, 0);
    ASSERT_NE(mc, nullptr);
    ASSERT_EQ(QTVRGetQTVRInstance(&vr, QTVRGetQTVRTrack(opened.movie, 1), mc), noErr);
    ASSERT_NE(vr, nullptr);
  }

  // The largest difference between the drawn view and what `expected` gives, over every
  // pixel and channel.
  template <class Expect>
  int WorstDifference(Expect expected) {
    EXPECT_EQ(QTVRUpdate(vr, kQTVRStatic), noErr);
    PixMapHandle pm = GetGWorldPixMap(MCGetControllerPort(mc));
    const auto* base = reinterpret_cast<const std::uint8_t*>(GetPixBaseAddr(pm));
    const SInt32 rowBytes = QTGetPixMapHandleRowBytes(pm);
    int worst = 0;
    for (int j = 0; j < kViewHeight; ++j)
      for (int i = 0; i < kViewWidth; ++i)
        for (int c = 0; c < 3; ++c)
          worst = std::max(
              worst, std::abs(base[j * rowBytes + i * 4 + 1 + c] - static_cast<int>(std::lround(expected(i, j, c)))));
    return worst;
  }

  void TearDown() override {
    if (mc != nullptr) DisposeMovieController(mc);
    MovietoolTest::TearDown();
  }

  std::filesystem::path grid, movie;
  OpenedMovie opened;
  MovieController mc = nullptr;
  QTVRInstance vr = nullptr;
};

TEST_F(VrObjectTest, FfprobeReadsTheObjectTracksAndTheViewsAreTheGridsCells) {
  const RunResult probed = RunProgram(
      "ffprobe", {"-v", "error", "-show_entries", "stream=codec_type,codec_tag_string,width,height,nb_frames", "-of",
                  "csv=p=0", movie.string()});
  EXPECT_EQ(probed.exitCode, 0);
  EXPECT_EQ(probed.err, "") << "ffprobe reads the movie without an error";
  // One sample per node in the VR track, one per node of its kind in the pano and object
  // tracks; the panorama's tiles and hot-spot tiles, then the object's twelve views, PNG
  // unless asked otherwise.
  EXPECT_EQ(probed.out,
            "data,qtvr,2\n"
            "data,pano,1\n"
            "data,obje,1\n"
            "video,raw ,128,30,24\n"
            "video,raw ,128,30,24\n"
            "video,png ,160,120,12\n");
  // The views, row by row, are the grid's cells.
  const std::filesystem::path views = at("views.rgb");
  Ffmpeg({"-i", movie.string(), "-map", "0:5", "-fps_mode", "passthrough", "-f", "rawvideo", "-pix_fmt", "rgb24",
          views.string()});
  const std::string stored = FileBytes(views);
  const std::vector<std::uint8_t> source = RgbOf(grid);
  ASSERT_EQ(stored.size(), static_cast<std::size_t>(kColumns * kRows * kViewWidth * kViewHeight * 3));
  for (int k = 0; k < kColumns * kRows; ++k)
    for (int y = 0; y < kViewHeight; ++y) {
      const std::size_t from = (static_cast<std::size_t>(k * kViewHeight + y) * kViewWidth) * 3;
      const std::size_t cell =
          (static_cast<std::size_t>((k / kColumns) * kViewHeight + y) * kGridWidth + (k % kColumns) * kViewWidth) * 3;
      ASSERT_TRUE(std::equal(source.begin() + static_cast<std::ptrdiff_t>(cell),
                             source.begin() + static_cast<std::ptrdiff_t>(cell) + kViewWidth * 3,
                             reinterpret_cast<const std::uint8_t*>(stored.data()) + from))
          << "view " << k << ", row " << y;
    }
}

TEST_F(VrObjectTest, AHotSpotLeadsToTheObjectWhoseAnglesPickTheNearestView) {
  open(movie);
  QTAtomContainer world = nullptr;
  ASSERT_EQ(QTVRGetVRWorld(vr, &world), noErr);
  EXPECT_EQ(QTCountChildrenOfType(world, QTFindChildByIndex(world, 0, kQTVRNodeParentAtomType, 1, nullptr),
                                  kQTVRNodeIDAtomType),
            2);
  QTDisposeAtomContainer(world);
  EXPECT_EQ(QTVRGetNodeType(vr, 1), kQTVRPanoramaType);
  EXPECT_EQ(QTVRGetNodeType(vr, 2), kQTVRObjectType);
  ASSERT_EQ(QTVRTriggerHotSpot(vr, 7, nullptr, 0), noErr);
  ASSERT_EQ(QTVRGetCurrentNodeID(vr), 2u);
  EXPECT_EQ(QTVRGetNodeType(vr, 0), kQTVRObjectType) << "node 0 is the current node";

  // The object's limits: a whole turn of pan, rows 30 degrees apart, zoom to a quarter.
  struct Limit {
    UInt16 kind;
    float low, high;
  };
  for (const Limit& l : {Limit{kQTVRPan, 0, 360}, Limit{kQTVRTilt, -30, 30}, Limit{kQTVRFieldOfView, 45, 180}}) {
    float low = 0, high = 0;
    ASSERT_EQ(QTVRGetConstraints(vr, l.kind, &low, &high), noErr);
    EXPECT_EQ(low, l.low) << "kind " << l.kind;
    EXPECT_EQ(high, l.high) << "kind " << l.kind;
  }
  // It opens on the first column of the middle row, the whole view in sight.
  EXPECT_EQ(QTVRGetPanAngle(vr), 0.0f);
  EXPECT_EQ(QTVRGetTiltAngle(vr), 0.0f);
  EXPECT_EQ(QTVRGetFieldOfView(vr), 180.0f);

  const std::vector<std::uint8_t> source = RgbOf(grid);
  struct Case {
    float pan, tilt;
    float wantPan, wantTilt;
    int row, column;
  };
  // Columns at 0, 90, 180, 270 and rows at 30, 0, -30: the nearest wins, pan goes round,
  // tilt stops at the first and last row.
  for (const Case& c : {Case{0, 0, 0, 0, 1, 0}, Case{100, 20, 90, 30, 0, 1}, Case{350, -50, 0, -30, 2, 0},
                        Case{-100, -14, 270, 0, 1, 3}, Case{200, 16, 180, 30, 0, 2}, Case{495, -80, 90, -30, 2, 1}}) {
    ASSERT_EQ(QTVRSetPanAngle(vr, c.pan), noErr);
    ASSERT_EQ(QTVRSetTiltAngle(vr, c.tilt), noErr);
    EXPECT_EQ(QTVRGetPanAngle(vr), c.wantPan) << "pan " << c.pan;
    EXPECT_EQ(QTVRGetTiltAngle(vr), c.wantTilt) << "tilt " << c.tilt;
    EXPECT_LE(WorstDifference([&](int i, int j, int ch) { return Expected(source, c.row, c.column, 1, i, j, ch); }), 2)
        << "pan " << c.pan << ", tilt " << c.tilt << " shows row " << c.row << ", column " << c.column;
  }

  // Zoom enlarges the view about its centre; the field of view keeps to its limits.
  for (float fov : {90.0f, 60.0f, 45.0f}) {
    ASSERT_EQ(QTVRSetFieldOfView(vr, fov), noErr);
    EXPECT_LE(WorstDifference([&](int i, int j, int ch) { return Expected(source, 2, 1, 180.0 / fov, i, j, ch); }), 2)
        << "field of view " << fov;
  }
  ASSERT_EQ(QTVRSetFieldOfView(vr, 10), noErr);
  EXPECT_EQ(QTVRGetFieldOfView(vr), 45.0f);
  ASSERT_EQ(QTVRSetFieldOfView(vr, 400), noErr);
  EXPECT_EQ(QTVRGetFieldOfView(vr), 180.0f);

  // Narrowed constraints keep the view on columns and rows inside them.
  ASSERT_EQ(QTVRSetConstraints(vr, kQTVRPan, 100, 300), noErr);
  EXPECT_EQ(QTVRGetPanAngle(vr), 180.0f) << "90 is outside; 180 is the nearest inside";
  ASSERT_EQ(QTVRSetPanAngle(vr, 320), noErr);
  EXPECT_EQ(QTVRGetPanAngle(vr), 270.0f) << "no longer a whole turn: 320 stops at 300, nearest 270";
  ASSERT_EQ(QTVRSetConstraints(vr, kQTVRTilt, -10, 10), noErr);
  ASSERT_EQ(QTVRSetTiltAngle(vr, 30), noErr);
  EXPECT_EQ(QTVRGetTiltAngle(vr), 0.0f);

  // Back to the panorama and in again: the object's own limits and defaults return.
  ASSERT_EQ(QTVRGoToNodeID(vr, 1), noErr);
  EXPECT_EQ(QTVRGetNodeType(vr, 0), kQTVRPanoramaType);
  ASSERT_EQ(QTVRGoToNodeID(vr, 2), noErr);
  float low = 0, high = 0;
  ASSERT_EQ(QTVRGetConstraints(vr, kQTVRPan, &low, &high), noErr);
  EXPECT_EQ(high - low, 360.0f);
  EXPECT_EQ(QTVRGetPanAngle(vr), 0.0f);
}

// A folder of numbered pictures over part of a turn, stored uncompressed: view10 comes after
// view9, and pan clamps at the ends of its range instead of going round.
TEST_F(VrObjectTest, AFolderOfViewsOverPartOfATurn) {
  const std::filesystem::path folder = at("views");
  std::filesystem::create_directory(folder);
  for (int k = 0; k < kColumns * kRows; ++k) {
    const std::string crop = "crop=" + std::to_string(kViewWidth) + ":" + std::to_string(kViewHeight) + ":" +
                             std::to_string((k % kColumns) * kViewWidth) + ":" +
                             std::to_string((k / kColumns) * kViewHeight);
    Ffmpeg({"-i", grid.string(), "-vf", crop, (folder / ("view" + std::to_string(k + 1) + ".png")).string()});
  }
  const std::filesystem::path object = at("object.mov");
  const RunResult made = RunTool({"vr", object.string(), "--object", folder.string(), "--columns", "4", "--pan-range",
                                  "-45:45", "--tilt-range", "0:40", "--codec", "raw"});
  ASSERT_EQ(made.exitCode, 0) << made.err;
  EXPECT_EQ(Ffprobe({"-show_entries", "stream=codec_tag_string,width,height", "-of", "csv=p=0", object.string()}),
            "qtvr\nobje\nraw ,160,120\n");
  open(object);
  ASSERT_EQ(QTVRGetNodeType(vr, 1), kQTVRObjectType);
  Fixed width = 0, height = 0;
  GetTrackDimensions(QTVRGetQTVRTrack(opened.movie, 1), &width, &height);
  EXPECT_EQ(width, kViewWidth << 16) << "the view takes the object's size";
  EXPECT_EQ(height, kViewHeight << 16);
  // Columns at -45, -15, 15, 45; rows at 40, 20, 0.
  const std::vector<std::uint8_t> source = RgbOf(grid);
  struct Case {
    float pan, tilt, wantPan, wantTilt;
    int row, column;
  };
  for (const Case& c : {Case{-20, 0, -15, 0, 2, 1}, Case{170, 50, 45, 40, 0, 3}, Case{-300, 12, -45, 20, 1, 0}}) {
    ASSERT_EQ(QTVRSetPanAngle(vr, c.pan), noErr);
    ASSERT_EQ(QTVRSetTiltAngle(vr, c.tilt), noErr);
    EXPECT_EQ(QTVRGetPanAngle(vr), c.wantPan) << "pan " << c.pan;
    EXPECT_EQ(QTVRGetTiltAngle(vr), c.wantTilt) << "tilt " << c.tilt;
    EXPECT_LE(WorstDifference([&](int i, int j, int ch) { return Expected(source, c.row, c.column, 1, i, j, ch); }), 2)
        << "pan " << c.pan << ", tilt " << c.tilt;
  }
}

// Without its object track an object node is still an object, but it has no view to draw,
// and drawing says so.
TEST_F(VrObjectTest, AnObjectNodeWithoutItsObjectTrackDrawsNothing) {
  const std::filesystem::path damaged = at("damaged.mov");
  const RunResult removed = RunTool({"delete-track", movie.string(), "3", "-o", damaged.string()});
  ASSERT_EQ(removed.exitCode, 0) << removed.err;
  ASSERT_EQ(Ffprobe({"-show_entries", "stream=codec_tag_string", "-of", "csv=p=0", damaged.string()}),
            "qtvr\npano\nraw \nraw \npng \n");
  open(damaged);
  ASSERT_EQ(QTVRGoToNodeID(vr, 2), noErr);
  EXPECT_EQ(QTVRGetNodeType(vr, 0), kQTVRObjectType);
  EXPECT_EQ(QTVRSetPanAngle(vr, 45), noErr);
  EXPECT_EQ(QTVRUpdate(vr, kQTVRStatic), invalidMedia);
  ASSERT_EQ(QTVRGoToNodeID(vr, 1), noErr);
  EXPECT_EQ(QTVRUpdate(vr, kQTVRStatic), noErr) << "the panorama still draws";
}

TEST_F(VrObjectTest, BadObjectsGetOneClearLine) {
  const std::filesystem::path eleven = at("eleven");
  std::filesystem::create_directory(eleven);
  for (int k = 0; k < 11; ++k) std::filesystem::copy_file(grid, eleven / ("v" + std::to_string(k) + ".png"));
  // A view of another size among them fails while the movie is being written.
  const std::filesystem::path uneven = at("uneven");
  std::filesystem::create_directory(uneven);
  Ffmpeg({"-i", grid.string(), "-vf", "crop=160:120:0:0", (uneven / "v1.png").string()});
  std::filesystem::copy_file(grid, uneven / "v2.png");
  struct Case {
    std::vector<std::string> args;
    int exitCode;
    std::string says;
  };
  const std::string out = at("bad.mov").string(), g = grid.string();
  for (const Case& c : std::vector<Case>{
           {{"vr", out, "--columns", "4", "--object", g}, 2, "must follow the --object"},
           {{"vr", out, "--object", g}, 2, "needs --columns"},
           {{"vr", out, "--object", g, "--columns", "0"}, 2, "--columns must be a whole number"},
           {{"vr", out, "--object", g, "--columns", "4", "--columns", "2"}, 2, "takes one --columns"},
           {{"vr", out, "--object", g, "--columns", "4", "--link", "7=1"}, 2, "an object node has no hot spots"},
           {{"vr", out, "--object", g, "--columns", "4", "--pan-range", "90:10"}, 2, "--pan-range must be A:B"},
           {{"vr", out, "--object", g, "--columns", "4", "--tilt-range", "0:100"}, 2, "--tilt-range must be A:B"},
           {{"vr", out, "--object", g, "--columns", "4", "--codec", "h264"}, 2, "--codec must be raw, png or jpeg"},
           {{"vr", out, "--codec", "png", "--node", g}, 2, "--codec must follow the --object"},
           {{"vr", out, "--object", g, "--columns", "7"}, 1, "does not cut into 7 columns"},
           {{"vr", out, "--object", eleven.string(), "--columns", "4"}, 1, "11 pictures do not make 4 columns"},
           {{"vr", out, "--object", at("none%02d.png").string(), "--columns", "4"}, 1, "no picture is named by"},
           {{"vr", out, "--object", movie.string(), "--columns", "1"}, 1, "is no picture"},
           {{"vr", out, "--object", uneven.string(), "--columns", "2"},
            1,
            "not the 160x120 of the object's first view"},
       }) {
    const RunResult r = RunTool(c.args);
    EXPECT_EQ(r.exitCode, c.exitCode) << c.says;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_FALSE(std::filesystem::exists(out)) << "nothing is left behind";
  }
}

}  // namespace
