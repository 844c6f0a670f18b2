// MoviePlayer's VR members. The instance is found per call from the controller's movie;
// where there is no VR track (the runtime's neutral VR table gives none) every member takes
// its no-instance path.
#include "player/movie_player_vr.h"

#include "frame/toolbox.h"

namespace {

// Drives the VR side of a player control: view angles, zoom, their limits, interaction speeds,
// nodes and hot spots. FindQTVRInstance walks from the control to its controller, movie, VR track
// and instance, and the resulting Vr tests false when a step fails. Setters that alter the view,
// its limits or the node finish with Update. The limit and speed properties share four templates,
// told apart by their constant arguments, and node and hot spot queries search atom containers
// that are disposed of before returning.
struct Vr {
  MovieController controller = nullptr;
  QTVRInstance instance = nullptr;
  explicit operator bool() const { return instance != nullptr; }
};

// Each failure returns an empty Vr instead of the partly filled one, so callers never see a
// controller without an instance.
Vr FindQTVRInstance(HostObject self) {
  Vr vr;
  vr.controller = getMoviePlayerController(self);
  if (vr.controller == nullptr) return {};
  Movie movie = MCGetIndMovie(vr.controller, 0);
  if (movie == nullptr) return {};
  // Only the movie's first VR track is used.
  Track track = QTVRGetQTVRTrack(movie, 1);
  if (track == nullptr) return {};
  QTVRInstance instance = nullptr;
  QTVRGetQTVRInstance(&instance, track, vr.controller);
  if (instance == nullptr) return {};
  // Set on each lookup, so the angles the members read and write, limits included, are in degrees
  // whatever unit the instance used before.
  QTVRSetAngularUnits(instance, 0);  // degrees
  vr.instance = instance;
  return vr;
}

// Redraws at once, so that a change made by a setter shows without waiting for the controller's
// next turn.
void Update(const Vr& vr) { QTVRUpdate(vr.instance, 1); }

}  // namespace

double MoviePlayerGetZoom(HostObject self, uint32_t) {
  const Vr vr = FindQTVRInstance(self);
  // Zoom is the field of view as an angle, so a smaller number means a closer view.
  return vr ? QTVRGetFieldOfView(vr.instance) : 0.0;
}
void MoviePlayerSetZoom(HostObject self, uint32_t, double value) {
  // The comma operator keeps both calls under the if; as two statements without braces, Update
  // would fall outside it.
  if (const Vr vr = FindQTVRInstance(self)) QTVRSetFieldOfView(vr.instance, static_cast<float>(value)), Update(vr);
}
double MoviePlayerGetPan(HostObject self, uint32_t) {
  const Vr vr = FindQTVRInstance(self);
  return vr ? QTVRGetPanAngle(vr.instance) : 0.0;
}
void MoviePlayerSetPan(HostObject self, uint32_t, double value) {
  if (const Vr vr = FindQTVRInstance(self)) QTVRSetPanAngle(vr.instance, static_cast<float>(value)), Update(vr);
}
double MoviePlayerGetTilt(HostObject self, uint32_t) {
  const Vr vr = FindQTVRInstance(self);
  return vr ? QTVRGetTiltAngle(vr.instance) : 0.0;
}
void MoviePlayerSetTilt(HostObject self, uint32_t, double value) {
  if (const Vr vr = FindQTVRInstance(self)) QTVRSetTiltAngle(vr.instance, static_cast<float>(value)), Update(vr);
}

namespace {

template <UInt16 Kind, bool Max>
double GetLimit(HostObject self, uint32_t) {
  const Vr vr = FindQTVRInstance(self);
  if (!vr) return 0.0;
  // Both start at zero, so a call that fills in nothing reads as 0.
  float minimum = 0.0f, maximum = 0.0f;
  QTVRGetConstraints(vr.instance, Kind, &minimum, &maximum);
  return Max ? maximum : minimum;
}

// The other limit goes back as it was.
template <UInt16 Kind, bool Max>
void SetLimit(HostObject self, uint32_t, double value) {
  const Vr vr = FindQTVRInstance(self);
  if (!vr) return;
  float minimum = 0.0f, maximum = 0.0f;
  // The toolbox sets the limits only as a pair, so the current pair is read first. With limits of
  // 20 and 80, a new maximum of 60 sends 20 and 60.
  QTVRGetConstraints(vr.instance, Kind, &minimum, &maximum);
  if (Max) {
    QTVRSetConstraints(vr.instance, Kind, minimum, static_cast<float>(value));
  } else {
    QTVRSetConstraints(vr.instance, Kind, static_cast<float>(value), maximum);
  }
  Update(vr);
}

template <UInt32 Property>
int32_t GetSpeed(HostObject self, uint32_t) {
  const Vr vr = FindQTVRInstance(self);
  if (!vr) return 0;
  // A property the toolbox does not fill in reads as 0, which lies outside the range SetSpeed
  // sends.
  int32_t v = 0;
  QTVRGetInteractionProperty(vr.instance, Property, &v);
  return v;
}

// Speeds run from 1 to 10; the value itself is the call's third argument.
template <UInt32 Property>
void SetSpeed(HostObject self, uint32_t, int32_t value) {
  const Vr vr = FindQTVRInstance(self);
  if (!vr) return;
  // Out-of-range speeds are moved to the nearest end: 0 becomes 1 and 25 becomes 10. No Update
  // follows, because a speed changes how the view reacts and not what is drawn.
  if (value < 1) value = 1;
  if (value > 10) value = 10;
  QTVRSetInteractionProperty(vr.instance, Property, reinterpret_cast<void*>(static_cast<intptr_t>(value)));
}

}  // namespace

// The first template argument picks the constraint: 0 for pan, 1 for tilt and 2 for zoom. The
// second picks the maximum or the minimum. A mismatch would compile and quietly change another
// property's limit.
double MoviePlayerGetPanMax(HostObject self, uint32_t p) { return GetLimit<0, true>(self, p); }
void MoviePlayerSetPanMax(HostObject self, uint32_t p, double v) { SetLimit<0, true>(self, p, v); }
double MoviePlayerGetPanMin(HostObject self, uint32_t p) { return GetLimit<0, false>(self, p); }
void MoviePlayerSetPanMin(HostObject self, uint32_t p, double v) { SetLimit<0, false>(self, p, v); }
double MoviePlayerGetTiltMax(HostObject self, uint32_t p) { return GetLimit<1, true>(self, p); }
void MoviePlayerSetTiltMax(HostObject self, uint32_t p, double v) { SetLimit<1, true>(self, p, v); }
double MoviePlayerGetTiltMin(HostObject self, uint32_t p) { return GetLimit<1, false>(self, p); }
void MoviePlayerSetTiltMin(HostObject self, uint32_t p, double v) { SetLimit<1, false>(self, p, v); }
double MoviePlayerGetZoomMax(HostObject self, uint32_t p) { return GetLimit<2, true>(self, p); }
void MoviePlayerSetZoomMax(HostObject self, uint32_t p, double v) { SetLimit<2, true>(self, p, v); }
double MoviePlayerGetZoomMin(HostObject self, uint32_t p) { return GetLimit<2, false>(self, p); }
void MoviePlayerSetZoomMin(HostObject self, uint32_t p, double v) { SetLimit<2, false>(self, p, v); }
// Here the template argument is the interaction property: 3 for the pan and tilt speed, 4 for the
// zoom speed.
int32_t MoviePlayerGetPanTiltSpeed(HostObject self, uint32_t p) { return GetSpeed<3>(self, p); }
void MoviePlayerSetPanTiltSpeed(HostObject self, uint32_t p, int32_t v) { SetSpeed<3>(self, p, v); }
int32_t MoviePlayerGetZoomSpeed(HostObject self, uint32_t p) { return GetSpeed<4>(self, p); }
void MoviePlayerSetZoomSpeed(HostObject self, uint32_t p, int32_t v) { SetSpeed<4>(self, p, v); }

int32_t MoviePlayerGetNode(HostObject self, uint32_t) {
  const Vr vr = FindQTVRInstance(self);
  // Node IDs are unsigned in the toolbox. One above 0x7FFFFFFF reads as negative here, and the
  // cast in MoviePlayerSetNode turns it back into the same ID.
  return vr ? static_cast<int32_t>(QTVRGetCurrentNodeID(vr.instance)) : 0;
}
void MoviePlayerSetNode(HostObject self, uint32_t, int32_t node) {
  if (const Vr vr = FindQTVRInstance(self)) QTVRGoToNodeID(vr.instance, static_cast<UInt32>(node)), Update(vr);
}

int32_t MoviePlayerGetNodeCount(HostObject self, uint32_t) {
  const Vr vr = FindQTVRInstance(self);
  if (!vr) return 0;
  QTAtomContainer world = nullptr;
  // On success the container belongs to this function, so each path from here on must reach the
  // dispose call below.
  if (QTVRGetVRWorld(vr.instance, &world) != noErr) return 0;
  // The node parent atom holds one ID atom per node, so counting those children counts the nodes.
  // A world without the parent counts as 0.
  const QTAtom parent = QTFindChildByIndex(world, 0, kQTVRNodeParentAtomType, 1, nullptr);
  const int32_t count = parent != 0 ? QTCountChildrenOfType(world, parent, kQTVRNodeIDAtomType) : 0;
  QTDisposeAtomContainer(world);
  return count;
}

Boolean MoviePlayerNodeTypePanorama(HostObject self, int32_t node) {
  const Vr vr = FindQTVRInstance(self);
  // The node is named by its ID and need not be the current one. Without an instance the test
  // stops before the toolbox call, so this member and MoviePlayerNodeTypeObject both answer false.
  return vr && QTVRGetNodeType(vr.instance, static_cast<UInt32>(node)) == kQTVRPanoramaType;
}
Boolean MoviePlayerNodeTypeObject(HostObject self, int32_t node) {
  const Vr vr = FindQTVRInstance(self);
  return vr && QTVRGetNodeType(vr.instance, static_cast<UInt32>(node)) == kQTVRObjectType;
}

namespace {

// A node's hot spots: how many, or (index from 1) the ID of one; 0 where there are none.
int32_t HotSpots(HostObject self, int32_t node, bool count, int16_t index) {
  const Vr vr = FindQTVRInstance(self);
  if (!vr) return 0;
  QTAtomContainer info = nullptr;
  // The node's information comes as a container owned here; past this check there is no early
  // return, so it is disposed of exactly once.
  if (QTVRGetNodeInfo(vr.instance, static_cast<UInt32>(node), &info) != noErr) return 0;
  int32_t result = 0;
  const QTAtom parent = QTFindChildByID(info, 0, kQTVRHotSpotParentAtomType, 1, nullptr);
  if (parent != 0) {
    if (count) {
      result = QTCountChildrenOfType(info, parent, kQTVRHotSpotAtomType);
    } else if (index >= 1) {
      QTAtomID id = 0;
      // The search hands back the atom's ID through its last argument, and that ID is the hot
      // spot's ID. An index past the last hot spot finds no atom and leaves the result at 0.
      if (QTFindChildByIndex(info, parent, kQTVRHotSpotAtomType, index, &id) != 0) result = static_cast<int32_t>(id);
    }
  }
  QTDisposeAtomContainer(info);
  return result;
}

}  // namespace

// Valid indexes run from 1 to what MoviePlayerHotSpotCount gives for the same node. The ID
// returned is the kind of value MoviePlayerTriggerHotSpot takes.
int32_t MoviePlayerHotSpotID(HostObject self, int32_t node, int32_t index) {
  return HotSpots(self, node, false, static_cast<int16_t>(index));
}
int32_t MoviePlayerHotSpotCount(HostObject self, int32_t nodeID) { return HotSpots(self, nodeID, true, 0); }

void MoviePlayerTriggerHotSpot(HostObject self, int32_t hotSpotID) {
  if (const Vr vr = FindQTVRInstance(self)) QTVRTriggerHotSpot(vr.instance, static_cast<UInt32>(hotSpotID), nullptr, 0);
}

// Marks the names flag as set on purpose, then flips it.
void MoviePlayerToggleHotSpotNames(HostObject self) {
  const Vr vr = FindQTVRInstance(self);
  if (!vr) return;
  constexpr SInt32 kNames = mcFlagQTVRSuppressHotSpotNames;
  constexpr SInt32 kExplicit = mcFlagQTVRExplicitFlagSet;
  auto parameter = [](SInt32 v) { return reinterpret_cast<void*>(static_cast<intptr_t>(v)); };
  SInt32 flags = 0;
  MCDoAction(vr.controller, mcActionGetFlags, &flags);
  // Taken before the flags are written, because the marking call below passes the suppress bit
  // itself and would hide the earlier state.
  const bool namesShown = (flags & kNames) == 0;
  SInt32 v = kExplicit;
  MCDoAction(vr.controller, mcActionGetFlags, &v);
  // With the explicit bit present, this call says which flag is being set on purpose; the call
  // after it carries the flag's value.
  MCDoAction(vr.controller, mcActionSetFlags, parameter(v | kNames | kExplicit));
  v = 0;
  // Read again so that the other flags go back as the controller now holds them.
  MCDoAction(vr.controller, mcActionGetFlags, &v);
  // The mask drops the top bit, which is the explicit marker, so this call sets values. If names
  // were shown, the suppress bit is added and they disappear; if they were hidden, it is removed
  // and they return.
  MCDoAction(vr.controller, mcActionSetFlags,
             parameter(namesShown ? ((v | kNames) & 0x7FFFFFFF) : (v & ~kNames & 0x7FFFFFFF)));
}
