// The runtime's VR engine: panorama movies in the published VR file format, read from their
// 'qtvr' track (the world in its sample description, a node information container per
// sample), their 'pano' track (a 'pdat' per panorama node, at the node's time) and the image
// and hot-spot tracks the pano track names by 'imgt' and 'hott' references; views drawn by
// the inverse cylindrical projection (docs/VR.md gives the conventions).
//
// Instances are kept here, one per VR track and controller. A caller's reference is looked up
// before it is used, and an instance whose controller or movie has gone is dropped at the next
// call that meets it, so a stale reference reads as no instance. Anything that is not a live
// instance or a VR track gets the neutral answers of api/QTVR.h.
#include "vr/vr_engine.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "api/MacMemory.h"
#include "atomcontainers/atom_map.h"
#include "bytes/Endian.h"
#include "controller/controller_record.h"
#include "movies/movie_registry.h"
#include "movies/sample_bytes.h"
#include "quickdraw/offscreen_worlds.h"
#include "vr/vr_objects.h"

namespace qt::vr {
namespace {

constexpr double kPi = 3.14159265358979323846;
// A parsed atom container with its bytes.
struct Container {
  std::vector<uint8_t> bytes;
  atomcontainers::AtomMap map;

  bool read(std::vector<uint8_t> b) {
    bytes = std::move(b);
    return map.Read(bytes) == noErr;
  }
  const atomcontainers::AtomRecord* child(const atomcontainers::AtomRecord& parent, OSType type, QTAtomID id = 0) const {
    const atomcontainers::AtomRecord* found = nullptr;
    map.ForEachChild(parent, [&](const atomcontainers::AtomRecord& c) {
      if (static_cast<OSType>(c.type) == type && (id == 0 || c.id == id)) {
        found = &c;
        return false;
      }
      return true;
    });
    return found;
  }
  // The atom's data, or empty when it is shorter than `least` bytes.
  const uint8_t* data(const atomcontainers::AtomRecord* atom, uint32_t least) const {
    if (atom == nullptr || atom->childCount != 0 || atom->size < 20 + least) return nullptr;
    return bytes.data() + atom->offset + 20;
  }
};

struct HotSpot {
  QTAtomID id = 0;
  OSType type = 0;
  uint32_t toNode = 0;  // 'link' hot spots
};

struct Node {
  uint32_t id = 0;
  OSType type = kQTVRUnknownType;
  std::vector<uint8_t> info;  // the node information container as stored
  std::vector<HotSpot> hotSpots;
  int64_t start = 0;  // movie time
  int64_t duration = 0;
  // Panorama nodes: the 'pdat' fields that matter here.
  bool hasPano = false;
  uint32_t imageRef = 0;
  uint32_t hotSpotRef = 0;
  float minPan = 0, maxPan = 360, minTilt = 0, maxTilt = 0, minFov = 0, maxFov = 0;
  float defaultPan = 0, defaultTilt = 0, defaultFov = 0;
  uint32_t sizeX = 0, sizeY = 0, framesX = 1, framesY = 1;
  uint32_t flags = 0;
  OSType panoType = 0;
  // Object nodes: their object information; the limits and defaults above are its own.
  bool hasObject = false;
  ObjectInfo object;
};

struct Limits {
  float min = 0, max = 0;
};

struct Instance {
  MovieController mc = nullptr;
  Movie movie = nullptr;
  Track track = nullptr;
  std::vector<uint8_t> world;
  std::vector<Node> nodes;
  size_t current = 0;
  QTVRAngularUnits units = kQTVRDegrees;
  // Degrees, always; the calls convert.
  float pan = 0, tilt = 0, fov = 0;
  Limits constraints[3];  // kQTVRPan, kQTVRTilt, kQTVRFieldOfView
  std::map<UInt32, UInt32> properties;
  // The current node's panorama, upright: width x height RGB bytes, and its hot-spot map.
  size_t loadedNode = SIZE_MAX;
  Panorama panorama;
  // The object view last read: its node and movie time.
  size_t objectNode = SIZE_MAX;
  int64_t objectTime = -1;
  ObjectView objectView;
};

std::map<const Instance*, std::unique_ptr<Instance>>& Instances() {
  static auto* instances = new std::map<const Instance*, std::unique_ptr<Instance>>;
  return *instances;
}

// The live instance behind a reference: its controller and movie still there, the controller
// still showing that movie.
Instance* Find(QTVRInstance qtvr) {
  auto& instances = Instances();
  const auto found = instances.find(reinterpret_cast<const Instance*>(qtvr));
  if (found == instances.end()) return nullptr;
  Instance* instance = found->second.get();
  controller::ControllerRecord* mc = controller::FindController(instance->mc);
  if (movies::FindMovie(instance->movie) == nullptr || mc == nullptr || mc->movie != instance->movie ||
      movies::FindTrack(instance->track).track == nullptr) {
    instances.erase(found);
    return nullptr;
  }
  return instance;
}

void Sweep() {
  auto& instances = Instances();
  for (auto it = instances.begin(); it != instances.end();) {
    const auto next = std::next(it);
    Find(reinterpret_cast<QTVRInstance>(const_cast<Instance*>(it->first)));
    it = next;
  }
}

float ToDegrees(const Instance& in, float v) {
  return in.units == kQTVRRadians ? static_cast<float>(v * 180.0 / kPi) : v;
}
float FromDegrees(const Instance& in, float v) {
  return in.units == kQTVRRadians ? static_cast<float>(v * kPi / 180.0) : v;
}

// ---- Reading the movie ---------------------------------------------------------------------

bool ParseNodeInfo(Node& node) {
  Container info;
  if (!info.read(node.info)) return false;
  const uint8_t* header = info.data(info.child(info.map.root(), model::fourcc("ndhd")), 12);
  if (header == nullptr) return false;
  node.type = bytes::loadU32(header + 4);
  node.id = bytes::loadU32(header + 8);
  if (const atomcontainers::AtomRecord* parent = info.child(info.map.root(), model::fourcc("hspa"))) {
    info.map.ForEachChild(*parent, [&](const atomcontainers::AtomRecord& hot) {
      if (static_cast<OSType>(hot.type) != model::fourcc("hots")) return true;
      HotSpot spot;
      spot.id = hot.id;
      if (const uint8_t* hsin = info.data(info.child(hot, model::fourcc("hsin")), 8))
        spot.type = bytes::loadU32(hsin + 4);
      if (const uint8_t* link = info.data(info.child(hot, model::fourcc("link")), 8))
        spot.toNode = bytes::loadU32(link + 4);
      node.hotSpots.push_back(spot);
      return true;
    });
  }
  return true;
}

void ParsePdat(Node& node, const std::vector<uint8_t>& sample) {
  Container c;
  if (!c.read(sample)) return;
  const uint8_t* p = c.data(c.child(c.map.root(), model::fourcc("pdat")), 84);
  if (p == nullptr) return;
  node.hasPano = true;
  node.imageRef = bytes::loadU32(p + 4);
  node.hotSpotRef = bytes::loadU32(p + 8);
  node.minPan = bytes::loadF32(p + 12);
  node.maxPan = bytes::loadF32(p + 16);
  node.minTilt = bytes::loadF32(p + 20);
  node.maxTilt = bytes::loadF32(p + 24);
  node.minFov = bytes::loadF32(p + 28);
  node.maxFov = bytes::loadF32(p + 32);
  node.defaultPan = bytes::loadF32(p + 36);
  node.defaultTilt = bytes::loadF32(p + 40);
  node.defaultFov = bytes::loadF32(p + 44);
  node.sizeX = bytes::loadU32(p + 48);
  node.sizeY = bytes::loadU32(p + 52);
  node.framesX = std::max<uint32_t>(1, bytes::loadU16(p + 56));
  node.framesY = std::max<uint32_t>(1, bytes::loadU16(p + 58));
  node.flags = bytes::loadU32(p + 72);
  node.panoType = bytes::loadU32(p + 76);
  // Limits that cannot be used read as the ones a cylinder always has: pan over at most a
  // turn, tilt between the poles, everything a number.
  if (!std::isfinite(node.minPan) || !std::isfinite(node.maxPan) || !(node.maxPan > node.minPan) ||
      node.maxPan - node.minPan > 360.0f) {
    node.minPan = 0, node.maxPan = 360;
  }
  if (!(node.maxTilt >= node.minTilt)) node.minTilt = node.maxTilt = 0;
  node.minTilt = std::clamp(node.minTilt, -90.0f, 90.0f);
  node.maxTilt = std::clamp(node.maxTilt, -90.0f, 90.0f);
  if (!std::isfinite(node.maxFov)) node.maxFov = 0;
  if (!std::isfinite(node.defaultPan)) node.defaultPan = node.minPan;
  if (!std::isfinite(node.defaultTilt)) node.defaultTilt = 0;
  if (!std::isfinite(node.defaultFov)) node.defaultFov = 0;
  if (!(node.maxFov > 0)) node.maxFov = std::max(1.0f, node.maxTilt - node.minTilt);
  if (!(node.minFov > 0) || node.minFov > node.maxFov) node.minFov = std::min(5.0f, node.maxFov);
  if (!(node.defaultFov > 0)) node.defaultFov = node.maxFov;
}

const model::Track* TrackOfType(const movies::MovieRecord& movie, OSType type) {
  for (const auto& t : movie.model.tracks)
    if (t->media.type() == type) return t.get();
  return nullptr;
}

// An object node's information from the object track's sample that plays with the node's;
// its pan, tilt and field of view limits become the node's.
void ReadObjectNode(Node& node, movies::MovieRecord& movie, const model::Track& objects) {
  const std::optional<int64_t> mediaTime = objects.mediaTimeAt(node.start, movie.model.timeScale);
  const std::optional<uint32_t> s = mediaTime ? objects.media.samples.sampleAtTime(*mediaTime) : std::nullopt;
  std::vector<uint8_t> bytes;
  if (!s || !movies::ReadSampleBytes(movie, objects, *s, bytes) || !ParseObjectSample(bytes, node.object)) return;
  const ObjectInfo& o = node.object;
  node.hasObject = true;
  node.minPan = o.minPan, node.maxPan = o.maxPan, node.defaultPan = o.defaultPan;
  node.minTilt = o.minTilt, node.maxTilt = o.maxTilt, node.defaultTilt = o.defaultTilt;
  node.minFov = o.minFov, node.maxFov = o.fov, node.defaultFov = o.defaultFov;
}

bool Load(Instance& in, movies::MovieRecord& movie, const model::Track& qtvr) {
  const model::SampleDescription* description = qtvr.media.description(1);
  if (description == nullptr || description->bytes.size() < 16) return false;
  in.world.assign(description->bytes.begin() + 16, description->bytes.end());
  Container world;
  if (!world.read(in.world)) return false;
  const uint32_t movieScale = movie.model.timeScale;
  const model::SampleTable& samples = qtvr.media.samples;
  const model::Track* pano = TrackOfType(movie, kQTVRPanoramaType);
  const model::Track* objects = TrackOfType(movie, kQTVRObjectType);
  for (uint32_t i = 0; i < samples.sampleCount(); ++i) {
    Node node;
    if (!movies::ReadSampleBytes(movie, qtvr, i, node.info) || !ParseNodeInfo(node)) continue;
    const std::optional<int64_t> at = qtvr.trackTimeOf(samples.decodeTime(i), movieScale);
    node.start = at.value_or(0);
    node.duration = std::max<int64_t>(1, samples.duration(i) * movieScale / std::max<uint32_t>(1, qtvr.media.timeScale));
    if (node.type == kQTVRPanoramaType && pano != nullptr) {
      // The panorama sample that plays when the node's sample does.
      if (const std::optional<int64_t> mediaTime = pano->mediaTimeAt(node.start, movieScale)) {
        if (const std::optional<uint32_t> s = pano->media.samples.sampleAtTime(*mediaTime)) {
          std::vector<uint8_t> bytes;
          if (movies::ReadSampleBytes(movie, *pano, *s, bytes)) ParsePdat(node, bytes);
        }
      }
    }
    if (node.type == kQTVRObjectType && objects != nullptr) ReadObjectNode(node, movie, *objects);
    in.nodes.push_back(std::move(node));
  }
  if (in.nodes.empty()) return false;
  // The world header's default node is where the movie opens.
  if (const uint8_t* header = world.data(world.child(world.map.root(), model::fourcc("vrsc")), 12)) {
    const uint32_t defaultNode = bytes::loadU32(header + 8);
    for (size_t k = 0; k < in.nodes.size(); ++k)
      if (in.nodes[k].id == defaultNode) in.current = k;
  }
  return true;
}

// The upright panorama (or hot-spot map) of a node from the tiles its track shows during the
// node's time. Tiles are uncompressed: 24 or 32 bits for pictures, 8 for hot spots.
template <class Pixel>
bool ReadTiles(movies::MovieRecord& movie, const model::Track& track, const Node& node, std::vector<Pixel>& out,
               int32_t& width, int32_t& height) {
  constexpr bool hotSpots = sizeof(Pixel) == 1;
  const uint32_t movieScale = movie.model.timeScale;
  const uint32_t framesX = node.framesX, framesY = node.framesY;
  // Every tile is a pixel at least, so a grid of more tiles than a panorama has pixels is
  // refused before they are gathered.
  const uint64_t tileCount = uint64_t{framesX} * framesY;
  constexpr auto kMaxSide = static_cast<uint32_t>(imaging::kMaxDimension);
  if (framesX > kMaxSide || framesY > kMaxSide || tileCount > imaging::kMaxPixelBytes / 4) return false;
  std::vector<uint32_t> tiles;
  for (const auto& [first, end] : track.samplesInRange(node.start, node.duration, movieScale))
    for (uint32_t s = first; s < end && tiles.size() < tileCount; ++s)
      if (tiles.empty() || tiles.back() != s) tiles.push_back(s);
  if (tiles.size() < tileCount) return false;
  const model::SampleDescription* d = track.media.description(track.media.samples.descriptionIndex(tiles[0]));
  if (d == nullptr || d->format != model::fourcc("raw ") || d->bytes.size() < 86) return false;
  const int32_t tileW = bytes::loadU16(d->bytes.data() + 32);
  const int32_t tileH = bytes::loadU16(d->bytes.data() + 34);
  const int depth = bytes::loadU16(d->bytes.data() + 82);
  const int bpp = depth == 24 ? 3 : depth == 32 ? 4 : (depth == 8 || depth == 40) ? 1 : 0;
  if (bpp == 0 || tileW <= 0 || tileH <= 0) return false;
  // The panorama the tiles make must be one the engine can hold and draw: a description and
  // 'pdat' claiming billions of pixels are refused here, before anything is allocated.
  const int64_t storedW64 = int64_t{tileW} * framesX, storedH64 = int64_t{tileH} * framesY;
  if (storedW64 > imaging::kMaxDimension || storedH64 > imaging::kMaxDimension) return false;
  const auto storedW = static_cast<int32_t>(storedW64), storedH = static_cast<int32_t>(storedH64);
  if (!imaging::validateDimensions(storedW, storedH)) return false;
  // Rotated unless the panorama says it is horizontal.
  const bool rotated = node.panoType == model::fourcc("vcyl") || (node.panoType == 0 && (node.flags & 1) == 0);
  width = rotated ? storedH : storedW;
  height = rotated ? storedW : storedH;
  out.assign(static_cast<size_t>(width) * height, 0);
  std::vector<uint8_t> sample;
  for (uint32_t ty = 0; ty < framesY; ++ty) {
    for (uint32_t tx = 0; tx < framesX; ++tx) {
      if (!movies::ReadSampleBytes(movie, track, tiles[ty * framesX + tx], sample)) return false;
      const size_t rowBytes = sample.size() / static_cast<size_t>(tileH);
      if (rowBytes < static_cast<size_t>(tileW) * bpp) return false;
      for (int32_t r = 0; r < tileH; ++r) {
        const uint8_t* src = sample.data() + r * rowBytes;
        const int32_t sy = static_cast<int32_t>(ty) * tileH + r;
        for (int32_t c = 0; c < tileW; ++c, src += bpp) {
          const int32_t sx = static_cast<int32_t>(tx) * tileW + c;
          // Stored (sx, sy) is upright (W - 1 - sy, sx) when rotated a quarter counterclockwise.
          const int32_t x = rotated ? width - 1 - sy : sx;
          const int32_t y = rotated ? sx : sy;
          Pixel& dst = out[static_cast<size_t>(y) * width + x];
          if constexpr (hotSpots) {
            dst = src[0];
          } else {
            const uint8_t* rgb = bpp == 4 ? src + 1 : src;
            dst = uint32_t{rgb[0]} << 16 | uint32_t{rgb[1]} << 8 | rgb[2];
          }
        }
      }
    }
  }
  return true;
}

bool EnsurePanorama(Instance& in) {
  if (in.loadedNode == in.current) return !in.panorama.rgb.empty();
  in.panorama = Panorama{};
  in.loadedNode = in.current;
  movies::MovieRecord* movie = movies::FindMovie(in.movie);
  movies::TrackRef pano{};
  const Node& node = in.nodes[in.current];
  if (movie == nullptr || !node.hasPano) return false;
  for (const auto& t : movie->model.tracks)
    if (t->media.type() == kQTVRPanoramaType) pano = movies::FindTrack(movies::TrackReference(movie, t.get()));
  if (pano.track == nullptr) return false;
  Track panoTrack = movies::TrackReference(movie, pano.track);
  const movies::TrackRef image =
      movies::FindTrack(GetTrackReference(panoTrack, model::fourcc("imgt"), static_cast<SInt32>(node.imageRef)));
  if (image.track == nullptr) return false;
  try {
    if (!ReadTiles(*movie, *image.track, node, in.panorama.rgb, in.panorama.width, in.panorama.height)) {
      in.panorama = Panorama{};
      return false;
    }
    if (node.hotSpotRef != 0) {
      const movies::TrackRef hot =
          movies::FindTrack(GetTrackReference(panoTrack, model::fourcc("hott"), static_cast<SInt32>(node.hotSpotRef)));
      int32_t w = 0, h = 0;
      if (hot.track == nullptr || !ReadTiles(*movie, *hot.track, node, in.panorama.hotSpots, w, h) ||
          w != in.panorama.width || h != in.panorama.height) {
        in.panorama.hotSpots.clear();  // the view still shows; no hot spot can be found in it
      }
    }
  } catch (const std::bad_alloc&) {
    in.panorama = Panorama{};
    return false;
  }
  in.panorama.minPan = node.minPan;
  in.panorama.maxPan = node.maxPan;
  try {
    PrepareForDrawing(in.panorama);
  } catch (const std::bad_alloc&) {
    in.panorama = Panorama{};
    return false;
  }
  return true;
}

// ---- The view and its limits -----------------------------------------------------------------

Limits FormatLimits(const Node& node, UInt16 kind) {
  switch (kind) {
    case kQTVRPan:
      return {node.minPan, node.maxPan};
    case kQTVRTilt:
      return {node.minTilt, node.maxTilt};
    default:
      return {node.minFov, node.maxFov};
  }
}

bool WholeTurn(const Instance& in) {
  const Limits& p = in.constraints[kQTVRPan];
  return p.max - p.min >= 360.0f - 1e-4f;
}

// An object's view is one of its pictures: the field of view keeps within its limits, and
// tilt and pan go to the nearest row and column within theirs (pan round a whole turn).
void SettleObject(Instance& in) {
  const ObjectInfo& o = in.nodes[in.current].object;
  const Limits& f = in.constraints[kQTVRFieldOfView];
  const Limits& t = in.constraints[kQTVRTilt];
  const Limits& p = in.constraints[kQTVRPan];
  in.fov = std::clamp(in.fov, f.min, f.max);
  in.tilt = RowTilt(o, NearestRow(o, std::clamp(in.tilt, t.min, t.max), t.min, t.max));
  const bool wraps = WholeTurn(in) && GridWraps(o);
  float pan = wraps ? in.pan : std::clamp(in.pan, p.min, p.max);
  pan = ColumnPan(o, NearestColumn(o, pan, p.min, p.max, wraps));
  if (wraps) {
    pan = std::fmod(pan - p.min, 360.0f);
    if (pan < 0) pan += 360.0f;
    pan += p.min;
  }
  in.pan = pan;
}

// Field of view first, then tilt inside what the field leaves, then pan.
void Settle(Instance& in) {
  if (in.nodes[in.current].hasObject) return SettleObject(in);
  const Limits& f = in.constraints[kQTVRFieldOfView];
  const Limits& t = in.constraints[kQTVRTilt];
  const Limits& p = in.constraints[kQTVRPan];
  in.fov = std::clamp(in.fov, f.min, std::max(f.min, std::min(f.max, t.max - t.min)));
  const float low = t.min + in.fov / 2, high = t.max - in.fov / 2;
  in.tilt = low <= high ? std::clamp(in.tilt, low, high) : (t.min + t.max) / 2;
  if (WholeTurn(in)) {
    in.pan = std::fmod(in.pan - p.min, 360.0f);
    if (in.pan < 0) in.pan += 360.0f;
    in.pan += p.min;
  } else {
    in.pan = std::clamp(in.pan, p.min, p.max);
  }
}

void EnterNode(Instance& in, size_t k) {
  in.current = k;
  const Node& node = in.nodes[k];
  for (UInt16 kind = 0; kind < 3; ++kind) in.constraints[kind] = FormatLimits(node, kind);
  in.pan = node.defaultPan;
  in.tilt = node.defaultTilt;
  in.fov = node.defaultFov;
  Settle(in);
}

// ---- The entries -----------------------------------------------------------------------------

Track GetQTVRTrack(Movie theMovie, SInt32 index) {
  movies::MovieRecord* movie = movies::FindMovie(theMovie);
  if (movie == nullptr || index < 1) return nullptr;
  SInt32 seen = 0;
  for (const auto& t : movie->model.tracks)
    if (t->media.type() == kQTVRQTVRType && ++seen == index) return movies::TrackReference(movie, t.get());
  return nullptr;
}

OSErr GetQTVRInstance(QTVRInstance* qtvr, Track qtvrTrack, MovieController mc) {
  if (qtvr != nullptr) *qtvr = nullptr;
  Sweep();
  const movies::TrackRef ref = movies::FindTrack(qtvrTrack);
  controller::ControllerRecord* controller = controller::FindController(mc);
  if (qtvr == nullptr || ref.track == nullptr || ref.track->media.type() != kQTVRQTVRType || controller == nullptr ||
      movies::FindMovie(controller->movie) != ref.movie) {
    return qtvrUninitialized;
  }
  for (auto& [key, instance] : Instances())
    if (instance->mc == mc && movies::FindTrack(instance->track).track == ref.track) {
      *qtvr = reinterpret_cast<QTVRInstance>(const_cast<Instance*>(key));
      return noErr;
    }
  try {
    auto instance = std::make_unique<Instance>();
    instance->mc = mc;
    instance->movie = controller->movie;
    instance->track = qtvrTrack;
    if (!Load(*instance, *ref.movie, *ref.track)) return qtvrUninitialized;
    EnterNode(*instance, instance->current);
    instance->properties = {{kQTVRInteractionMouseClickHysteresis, 2},
                            {kQTVRInteractionMouseClickTimeout, 30},
                            {kQTVRInteractionPanTiltSpeed, 5},
                            {kQTVRInteractionZoomSpeed, 5}};
    const Instance* key = instance.get();
    Instances().emplace(key, std::move(instance));
    *qtvr = reinterpret_cast<QTVRInstance>(const_cast<Instance*>(key));
    return noErr;
  } catch (const std::bad_alloc&) {
    return memFullErr;
  }
}

OSErr SetAngularUnits(QTVRInstance qtvr, QTVRAngularUnits units) {
  Instance* in = Find(qtvr);
  if (in == nullptr) return qtvrUninitialized;
  if (units != kQTVRDegrees && units != kQTVRRadians) return paramErr;
  in->units = units;
  return noErr;
}

float GetFieldOfView(QTVRInstance qtvr) {
  const Instance* in = Find(qtvr);
  return in != nullptr ? FromDegrees(*in, in->fov) : 0.0f;
}

OSErr SetFieldOfView(QTVRInstance qtvr, float v) {
  Instance* in = Find(qtvr);
  if (in == nullptr) return qtvrUninitialized;
  if (!std::isfinite(v)) return paramErr;
  in->fov = ToDegrees(*in, v);
  Settle(*in);
  return noErr;
}

float GetPanAngle(QTVRInstance qtvr) {
  const Instance* in = Find(qtvr);
  return in != nullptr ? FromDegrees(*in, in->pan) : 0.0f;
}

OSErr SetPanAngle(QTVRInstance qtvr, float v) {
  Instance* in = Find(qtvr);
  if (in == nullptr) return qtvrUninitialized;
  if (!std::isfinite(v)) return paramErr;
  in->pan = ToDegrees(*in, v);
  Settle(*in);
  return noErr;
}

float GetTiltAngle(QTVRInstance qtvr) {
  const Instance* in = Find(qtvr);
  return in != nullptr ? FromDegrees(*in, in->tilt) : 0.0f;
}

OSErr SetTiltAngle(QTVRInstance qtvr, float v) {
  Instance* in = Find(qtvr);
  if (in == nullptr) return qtvrUninitialized;
  if (!std::isfinite(v)) return paramErr;
  in->tilt = ToDegrees(*in, v);
  Settle(*in);
  return noErr;
}

OSErr GetConstraints(QTVRInstance qtvr, UInt16 kind, float* minValue, float* maxValue) {
  if (minValue != nullptr) *minValue = 0.0f;
  if (maxValue != nullptr) *maxValue = 0.0f;
  const Instance* in = Find(qtvr);
  if (in == nullptr) return qtvrUninitialized;
  if (kind > kQTVRFieldOfView) return paramErr;
  if (minValue != nullptr) *minValue = FromDegrees(*in, in->constraints[kind].min);
  if (maxValue != nullptr) *maxValue = FromDegrees(*in, in->constraints[kind].max);
  return noErr;
}

// Constraints narrow what the format allows: each end is clamped to the node's limits, and
// the view moves inside the new ones.
OSErr SetConstraints(QTVRInstance qtvr, UInt16 kind, float minValue, float maxValue) {
  Instance* in = Find(qtvr);
  if (in == nullptr) return qtvrUninitialized;
  if (kind > kQTVRFieldOfView || !std::isfinite(minValue) || !std::isfinite(maxValue)) return paramErr;
  const Limits format = FormatLimits(in->nodes[in->current], kind);
  const float low = std::clamp(ToDegrees(*in, minValue), format.min, format.max);
  const float high = std::clamp(ToDegrees(*in, maxValue), format.min, format.max);
  if (low > high) return paramErr;
  in->constraints[kind] = {low, high};
  Settle(*in);
  return noErr;
}

OSErr GetInteractionProperty(QTVRInstance qtvr, UInt32 property, void* value) {
  const Instance* in = Find(qtvr);
  if (in == nullptr) return qtvrUninitialized;
  const auto found = in->properties.find(property);
  if (found == in->properties.end() || value == nullptr) return paramErr;
  std::memcpy(value, &found->second, sizeof(UInt32));
  return noErr;
}

OSErr SetInteractionProperty(QTVRInstance qtvr, UInt32 property, void* value) {
  Instance* in = Find(qtvr);
  if (in == nullptr) return qtvrUninitialized;
  auto found = in->properties.find(property);
  if (found == in->properties.end()) return paramErr;
  auto v = static_cast<UInt32>(reinterpret_cast<uintptr_t>(value));
  // Speeds run from 1 (slow) to 10 (fast).
  if (property == kQTVRInteractionPanTiltSpeed || property == kQTVRInteractionZoomSpeed) v = std::clamp<UInt32>(v, 1, 10);
  found->second = v;
  return noErr;
}

// The current object view, read from the image track when the view changed, enlarged by the
// object's whole field of view over the current one.
OSErr UpdateObject(Instance& in, controller::ControllerRecord& mc, const imaging::PixelView& target) {
  movies::MovieRecord* movie = movies::FindMovie(in.movie);
  if (movie == nullptr) return invalidMedia;
  const Node& node = in.nodes[in.current];
  if (!node.hasObject) return invalidMedia;  // an object node without its object information
  const ObjectInfo& o = node.object;
  const Limits& t = in.constraints[kQTVRTilt];
  const Limits& p = in.constraints[kQTVRPan];
  const int64_t time = ViewTime(o, node.start, NearestRow(o, in.tilt, t.min, t.max),
                                NearestColumn(o, in.pan, p.min, p.max, WholeTurn(in) && GridWraps(o)));
  if (in.objectNode != in.current || in.objectTime != time) {
    in.objectNode = in.current;
    in.objectTime = time;
    in.objectView = ObjectView{};
    movies::TrackRef image{};
    for (const auto& t : movie->model.tracks)
      if (t->media.type() == kQTVRObjectType) {
        image = movies::FindTrack(GetTrackReference(movies::TrackReference(movie, t.get()), model::fourcc("imgt"),
                                                    static_cast<SInt32>(o.imageRef)));
        break;
      }
    if (image.track == nullptr || !ReadObjectView(*movie, *image.track, time, in.objectView))
      in.objectView = ObjectView{};
  }
  if (in.objectView.rgb.empty()) return invalidMedia;
  DrawObjectView(in.objectView, static_cast<double>(o.fov) / in.fov, target);
  mc.drawnTime = controller::SettledTime(mc, *movie);
  return noErr;
}

OSErr Update(QTVRInstance qtvr, QTVRImagingMode) {
  Instance* in = Find(qtvr);
  if (in == nullptr) return qtvrUninitialized;
  controller::ControllerRecord* mc = controller::FindController(in->mc);
  GrafPortObject* world = mc != nullptr ? quickdraw::LiveWorld(mc->offscreen) : nullptr;
  if (world == nullptr) return noErr;  // nothing to draw into: a movie without a box
  if (in->nodes[in->current].type == kQTVRObjectType) return UpdateObject(*in, *mc, quickdraw::ViewOf(*world));
  if (!EnsurePanorama(*in)) return in->nodes[in->current].type == kQTVRPanoramaType ? invalidMedia : noErr;
  RenderView(in->panorama, in->pan, in->tilt, in->fov, quickdraw::ViewOf(*world));
  // The view stays until the movie's time moves; the controller's idle would draw the
  // (empty) movie picture over it otherwise.
  if (movies::MovieRecord* movie = movies::FindMovie(in->movie)) mc->drawnTime = controller::SettledTime(*mc, *movie);
  return noErr;
}

OSErr CopyToContainer(const std::vector<uint8_t>& bytes, QTAtomContainer* container) {
  Handle h = NewHandle(static_cast<Size>(bytes.size()));
  if (h == nullptr) return memFullErr;
  if (!bytes.empty()) std::memcpy(*h, bytes.data(), bytes.size());
  *container = h;
  return noErr;
}

OSErr GetVRWorld(QTVRInstance qtvr, QTAtomContainer* world) {
  if (world != nullptr) *world = nullptr;
  const Instance* in = Find(qtvr);
  if (in == nullptr) return qtvrUninitialized;
  if (world == nullptr) return paramErr;
  return CopyToContainer(in->world, world);
}

const Node* NodeWithID(const Instance& in, UInt32 id, size_t* index = nullptr) {
  for (size_t k = 0; k < in.nodes.size(); ++k)
    if (in.nodes[k].id == id) {
      if (index != nullptr) *index = k;
      return &in.nodes[k];
    }
  return nullptr;
}

// Node ID 0 means the current node throughout, as in the published calls.
OSErr GetNodeInfo(QTVRInstance qtvr, UInt32 nodeID, QTAtomContainer* nodeInfo) {
  if (nodeInfo != nullptr) *nodeInfo = nullptr;
  const Instance* in = Find(qtvr);
  if (in == nullptr) return qtvrUninitialized;
  const Node* node = nodeID == 0 ? &in->nodes[in->current] : NodeWithID(*in, nodeID);
  if (nodeInfo == nullptr || node == nullptr) return paramErr;
  return CopyToContainer(node->info, nodeInfo);
}

OSErr GoToNodeID(QTVRInstance qtvr, UInt32 nodeID) {
  Instance* in = Find(qtvr);
  if (in == nullptr) return qtvrUninitialized;
  size_t k = 0;
  if (NodeWithID(*in, nodeID, &k) == nullptr) return paramErr;
  if (k != in->current) EnterNode(*in, k);
  return noErr;
}

UInt32 GetCurrentNodeID(QTVRInstance qtvr) {
  const Instance* in = Find(qtvr);
  return in != nullptr ? in->nodes[in->current].id : 0;
}

OSType GetNodeType(QTVRInstance qtvr, UInt32 nodeID) {
  const Instance* in = Find(qtvr);
  if (in == nullptr) return kQTVRUnknownType;
  const Node* node = nodeID == 0 ? &in->nodes[in->current] : NodeWithID(*in, nodeID);
  return node != nullptr ? node->type : kQTVRUnknownType;
}

// A link hot spot of the current node goes to its node; others have nothing to do here.
OSErr TriggerHotSpot(QTVRInstance qtvr, UInt32 hotSpotID, QTAtomContainer, QTAtom) {
  Instance* in = Find(qtvr);
  if (in == nullptr) return qtvrUninitialized;
  for (const HotSpot& spot : in->nodes[in->current].hotSpots) {
    if (static_cast<UInt32>(spot.id) != hotSpotID) continue;
    if (spot.type != model::fourcc("link") || spot.toNode == 0) return noErr;
    return GoToNodeID(qtvr, spot.toNode);
  }
  return paramErr;
}

}  // namespace

const QTVREntryTable& EngineEntries() {
  static const QTVREntryTable entries = {
      .GetQTVRTrack = GetQTVRTrack,
      .GetQTVRInstance = GetQTVRInstance,
      .SetAngularUnits = SetAngularUnits,
      .GetFieldOfView = GetFieldOfView,
      .SetFieldOfView = SetFieldOfView,
      .GetPanAngle = GetPanAngle,
      .SetPanAngle = SetPanAngle,
      .GetTiltAngle = GetTiltAngle,
      .SetTiltAngle = SetTiltAngle,
      .GetConstraints = GetConstraints,
      .SetConstraints = SetConstraints,
      .GetInteractionProperty = GetInteractionProperty,
      .SetInteractionProperty = SetInteractionProperty,
      .Update = Update,
      .GetVRWorld = GetVRWorld,
      .GetNodeInfo = GetNodeInfo,
      .GoToNodeID = GoToNodeID,
      .GetCurrentNodeID = GetCurrentNodeID,
      .GetNodeType = GetNodeType,
      .TriggerHotSpot = TriggerHotSpot,
  };
  return entries;
}

// The hot spot under a point of the view, for QTRuntimeVRPtToHotSpotID: the hot-spot map's
// pixel that the view's projection puts there. A map value that names none of the node's hot
// spots reads as none, as nothing could be triggered there.
OSErr HotSpotAtPoint(QTVRInstance qtvr, SInt32 x, SInt32 y, UInt32* hotSpotID) {
  if (hotSpotID != nullptr) *hotSpotID = 0;
  Instance* in = Find(qtvr);
  if (in == nullptr) return qtvrUninitialized;
  if (hotSpotID == nullptr) return paramErr;
  controller::ControllerRecord* mc = controller::FindController(in->mc);
  GrafPortObject* world = mc != nullptr ? quickdraw::LiveWorld(mc->offscreen) : nullptr;
  if (world == nullptr || !EnsurePanorama(*in) || in->panorama.hotSpots.empty()) return noErr;
  const imaging::PixelView view = quickdraw::ViewOf(*world);
  int32_t column = 0, row = 0;
  if (!PanoramaPixelAt(in->panorama, in->pan, in->tilt, in->fov, view.width, view.height, x, y, column, row))
    return noErr;
  const UInt32 id = in->panorama.hotSpots[static_cast<size_t>(row) * in->panorama.width + column];
  for (const HotSpot& spot : in->nodes[in->current].hotSpots)
    if (id != 0 && static_cast<UInt32>(spot.id) == id) *hotSpotID = id;
  return noErr;
}

}  // namespace qt::vr

extern "C" OSErr QTRuntimeVRPtToHotSpotID(QTVRInstance qtvr, SInt32 x, SInt32 y, UInt32* hotSpotID) {
  return qt::vr::HotSpotAtPoint(qtvr, x, y, hotSpotID);
}
