// Any bytes as a VR movie, through the runtime's public C API the way host programs use it:
// opened, given a movie controller, its VR track and instance found; the world and every
// node's information container read (and disposed); every node the world names visited, the
// view set to a few pan, tilt and field of view values (some far outside any limit, some not
// finite), drawn and picked at a few points; each hot spot of each node triggered. Each step ends in a result, never
// a crash, and what the engine reads back stays a number.
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "api/QuickTime.h"

namespace {

struct Scratch {
  std::string movie;
  Scratch() {
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("vr-movie-fuzz-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    movie = (folder / "input.mov").string();
    if (EnterMovies() != noErr) std::abort();
  }
};

// The IDs of the children of `parent` of one type, at most `limit` of them.
std::vector<QTAtomID> ChildIDs(QTAtomContainer container, QTAtom parent, QTAtomType type, SInt16 limit) {
  std::vector<QTAtomID> ids;
  const SInt16 count = QTCountChildrenOfType(container, parent, type);
  for (SInt16 k = 1; k <= count && k <= limit; ++k) {
    QTAtomID id = 0;
    if (QTFindChildByIndex(container, parent, type, k, &id) != 0) ids.push_back(id);
  }
  return ids;
}

// The node IDs the world names, and the current node's, so a world that names none still
// has its one node visited.
std::vector<UInt32> NodeIDs(QTVRInstance vr) {
  std::vector<UInt32> nodes;
  QTAtomContainer world = nullptr;
  if (QTVRGetVRWorld(vr, &world) == noErr && world != nullptr) {
    const QTAtom parent = QTFindChildByIndex(world, kParentAtomIsContainer, kQTVRNodeParentAtomType, 1, nullptr);
    if (parent != 0)
      for (QTAtomID id : ChildIDs(world, parent, kQTVRNodeIDAtomType, 16)) nodes.push_back(static_cast<UInt32>(id));
    QTDisposeAtomContainer(world);
  } else if (world != nullptr) {
    std::abort();  // a failed call hands back no container
  }
  nodes.push_back(QTVRGetCurrentNodeID(vr));
  return nodes;
}

// The current node's hot-spot IDs from its information container.
std::vector<QTAtomID> HotSpotIDs(QTVRInstance vr) {
  std::vector<QTAtomID> spots;
  QTAtomContainer info = nullptr;
  if (QTVRGetNodeInfo(vr, 0, &info) != noErr || info == nullptr) {
    if (info != nullptr) std::abort();
    return spots;
  }
  const QTAtom parent = QTFindChildByIndex(info, kParentAtomIsContainer, kQTVRHotSpotParentAtomType, 1, nullptr);
  if (parent != 0) spots = ChildIDs(info, parent, kQTVRHotSpotAtomType, 8);
  QTDisposeAtomContainer(info);
  return spots;
}

// The view is always a number; on a panorama it lies on a cylinder: pan within at most a
// turn of limits, tilt between the poles, a field of view of at most half a turn (0 where
// the node has no panorama to say). `turn` is 360 in degrees, 2 pi in radians.
void CheckAngles(QTVRInstance vr, float turn = 360.0f) {
  const float pan = QTVRGetPanAngle(vr), tilt = QTVRGetTiltAngle(vr), fov = QTVRGetFieldOfView(vr);
  if (!std::isfinite(pan) || !std::isfinite(tilt) || !std::isfinite(fov)) std::abort();
  if (QTVRGetNodeType(vr, 0) != kQTVRPanoramaType) return;
  float panMin = 0, panMax = 0, tiltMin = 0, tiltMax = 0;
  if (QTVRGetConstraints(vr, kQTVRPan, &panMin, &panMax) != noErr ||
      QTVRGetConstraints(vr, kQTVRTilt, &tiltMin, &tiltMax) != noErr)
    std::abort();
  const float slack = turn * 1e-5f, pole = turn / 4 + slack;
  if (!(panMax - panMin <= turn + slack) || !(tiltMin >= -pole) || !(tiltMax <= pole) || !(tilt >= -pole) ||
      !(tilt <= pole) || !(fov >= 0) || !(fov <= turn / 2 + slack))
    std::abort();
}

// The hot spot under a few points of the view, inside it and out.
void Picks(QTVRInstance vr) {
  const SInt32 points[][2] = {{0, 0}, {8, 8}, {-1, 5}, {5, -1}, {100000, 3}, {INT32_MIN, INT32_MAX}};
  for (const auto& p : points) {
    UInt32 id = 0xFFFFFFFFu;
    if (QTRuntimeVRPtToHotSpotID(vr, p[0], p[1], &id) == noErr && id > 255) std::abort();  // IDs are 8-bit pixels
  }
  QTRuntimeVRPtToHotSpotID(vr, 1, 1, nullptr);
}

// A few views of the current node, ordinary and hostile, each drawn.
void Views(QTVRInstance vr) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct View {
    float pan, tilt, fov;
  };
  const View views[] = {{0, 0, 60},     {90, 30, 10},   {-725, -95, 0.001f}, {1e30f, 1e30f, 1e30f},
                        {-1e30f, -1e30f, -5}, {nan, inf, -inf}, {359.999f, 0.5f, 179.9f}};
  for (const View& v : views) {
    QTVRSetFieldOfView(vr, v.fov);
    QTVRSetTiltAngle(vr, v.tilt);
    QTVRSetPanAngle(vr, v.pan);
    CheckAngles(vr);
    QTVRUpdate(vr, kQTVRStatic);
    Picks(vr);
  }
  // Narrowed constraints, one inverted, then radians.
  QTVRSetConstraints(vr, kQTVRPan, 10, 20);
  QTVRSetConstraints(vr, kQTVRTilt, 5, -5);
  QTVRSetConstraints(vr, kQTVRFieldOfView, 0, 1e9f);
  QTVRSetConstraints(vr, 7, 0, 1);
  QTVRSetAngularUnits(vr, kQTVRRadians);
  QTVRSetPanAngle(vr, 3.0f);
  QTVRSetFieldOfView(vr, 0.5f);
  CheckAngles(vr, static_cast<float>(2 * 3.14159265358979323846));
  QTVRUpdate(vr, kQTVRStatic);
  QTVRSetAngularUnits(vr, kQTVRDegrees);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const Scratch scratch;
  if (FILE* f = std::fopen(scratch.movie.c_str(), "wb")) {
    if (size > 0 && std::fwrite(data, 1, size, f) != size) std::abort();
    std::fclose(f);
  } else {
    std::abort();
  }
  FSSpec spec{};
  NativePathNameToFSSpec(scratch.movie.c_str(), &spec, 0);
  SInt16 refNum = 0, resId = 0;
  if (OpenMovieFile(&spec, &refNum, fsRdPerm) != noErr) return 0;
  Movie movie = nullptr;
  if (NewMovieFromFile(&movie, refNum, &resId, nullptr, newMovieActive, nullptr) != noErr || movie == nullptr) {
    CloseMovieFile(refNum);
    return 0;
  }
  MovieController mc = NewMovieController(movie, nullptr, 0);
  Track track = QTVRGetQTVRTrack(movie, 1);
  QTVRInstance vr = nullptr;
  if (mc != nullptr && track != nullptr && QTVRGetQTVRInstance(&vr, track, mc) == noErr && vr != nullptr) {
    for (UInt32 node : NodeIDs(vr)) {
      if (QTVRGoToNodeID(vr, node) != noErr) continue;
      QTVRGetNodeType(vr, node);
      Views(vr);
      for (QTAtomID spot : HotSpotIDs(vr)) {
        QTVRGoToNodeID(vr, node);
        QTVRTriggerHotSpot(vr, static_cast<UInt32>(spot), nullptr, 0);
        CheckAngles(vr);
        QTVRUpdate(vr, kQTVRStatic);
      }
    }
    // Interaction properties, the speeds clamped.
    QTVRSetInteractionProperty(vr, kQTVRInteractionZoomSpeed, reinterpret_cast<void*>(uintptr_t{99}));
    UInt32 speed = 0;
    if (QTVRGetInteractionProperty(vr, kQTVRInteractionZoomSpeed, &speed) == noErr && (speed < 1 || speed > 10))
      std::abort();
  }
  if (mc != nullptr) DisposeMovieController(mc);
  // The instance has gone with its controller.
  if (vr != nullptr && QTVRGetCurrentNodeID(vr) != 0) std::abort();
  DisposeMovie(movie);
  CloseMovieFile(refNum);
  return 0;
}
