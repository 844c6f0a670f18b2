// movietool vr: a panorama movie in the published VR file format, built from cylindrical
// panorama pictures through the media runtime's C API.
//
// What it writes, in the format's own terms:
//   - a 'qtvr' track: its one sample description carries the world container (world header
//     'vrsc', node parent 'vrnp' with a 'vrni' per node holding its location 'nloc'), and it
//     has one sample per node, the node's information container (header 'ndhd', hot-spot
//     parent 'hspa' with a 'hots' per hot spot: its 'hsin' and, for a link, its 'link');
//   - one 'pano' track, one sample per node at the node's time, each a container holding the
//     node's 'pdat' (its image and hot-spot track reference indexes, the pan, tilt and field
//     of view limits and how the image is diced);
//   - per node, an image track of the panorama rotated 90 degrees counterclockwise and cut
//     into tiles (uncompressed, so the view is the panorama exactly), and, with --hotspots,
//     a hot-spot track diced the same way whose 8-bit pixels are hot-spot IDs; the pano
//     track names them by 'imgt' and 'hott' track references. Both are disabled: only the
//     VR engine shows them.
// Node k (from 1) has ID k and lasts from k - 1 to k seconds of movie time.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "api/MacMemory.h"
#include "api/Movies.h"
#include "api/QTAtoms.h"
#include "api/QTVR.h"
#include "commands.h"
#include "edit_runner.h"
#include "output_file.h"

namespace movietool {
namespace {

constexpr std::int32_t kMaxSide = 16384;
constexpr TimeScale kMovieScale = 600;
constexpr double kPi = 3.14159265358979323846;

struct NodeSpec {
  std::string panorama;
  std::string hotspots;
  std::map<int, int> links;  // hot-spot ID -> node number
};

// --node starts a node; --hotspots and --link belong to the node before them.
std::vector<NodeSpec> ParseNodes(const ParsedArguments& arguments) {
  std::vector<NodeSpec> nodes;
  for (const auto& [name, value] : arguments.ordered()) {
    if (name == "node") {
      nodes.push_back(NodeSpec{value, {}, {}});
      continue;
    }
    if (name != "hotspots" && name != "link") continue;
    if (nodes.empty()) throw UsageError("movietool vr: --" + name + " must follow the --node it belongs to");
    if (name == "hotspots") {
      if (!nodes.back().hotspots.empty()) throw UsageError("movietool vr: a node takes one --hotspots");
      nodes.back().hotspots = value;
      continue;
    }
    const std::size_t equals = value.find('=');
    char* end = nullptr;
    const long hotSpot = equals == std::string::npos ? 0 : std::strtol(value.c_str(), &end, 10);
    const bool hotSpotOk = equals != std::string::npos && end == value.c_str() + equals && hotSpot >= 1 && hotSpot <= 255;
    const long target = hotSpotOk ? std::strtol(value.c_str() + equals + 1, &end, 10) : 0;
    if (!hotSpotOk || *end != '\0' || target < 1 || target > 10000) {
      throw UsageError("movietool vr: --link must be HOTSPOT=NODE, a hot-spot ID from 1 to 255 and a node number, not '" +
                       value + "'");
    }
    nodes.back().links[static_cast<int>(hotSpot)] = static_cast<int>(target);
  }
  if (nodes.empty()) throw UsageError("movietool vr: needs at least one --node PANORAMA");
  for (const NodeSpec& node : nodes)
    for (const auto& [hotSpot, target] : node.links)
      if (static_cast<std::size_t>(target) > nodes.size()) {
        throw UsageError("movietool vr: --link " + std::to_string(hotSpot) + "=" + std::to_string(target) +
                         " names a node the movie does not have");
      }
  return nodes;
}

// Big-endian fields, as every atom lays its numbers out.
struct Fields {
  std::vector<std::uint8_t> bytes;
  Fields& u16(std::uint32_t v) {
    bytes.push_back(static_cast<std::uint8_t>(v >> 8));
    bytes.push_back(static_cast<std::uint8_t>(v));
    return *this;
  }
  Fields& u32(std::uint32_t v) { return u16(v >> 16).u16(v & 0xFFFF); }
  Fields& f32(float v) {
    std::uint32_t bits = 0;
    std::memcpy(&bits, &v, 4);
    return u32(bits);
  }
};

constexpr std::uint32_t FourChar(const char (&code)[5]) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(code[0])) << 24 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(code[1])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(code[2])) << 8 | static_cast<unsigned char>(code[3]);
}

class AtomContainer {
 public:
  AtomContainer() {
    if (QTNewAtomContainer(&handle_) != noErr) throw Failure("the media runtime cannot make an atom container");
  }
  ~AtomContainer() { QTDisposeAtomContainer(handle_); }
  AtomContainer(const AtomContainer&) = delete;
  AtomContainer& operator=(const AtomContainer&) = delete;

  QTAtom add(QTAtom parent, const char (&type)[5], QTAtomID id, const Fields& data = {}) {
    QTAtom atom = 0;
    const OSErr err = QTInsertChild(handle_, parent, static_cast<QTAtomType>(FourChar(type)), id, 0,
                                    static_cast<SInt32>(data.bytes.size()),
                                    data.bytes.empty() ? nullptr : data.bytes.data(), &atom);
    if (err != noErr) throw Failure("the media runtime refused a '" + std::string(type) + "' atom (error " + std::to_string(err) + ")");
    return atom;
  }
  std::vector<std::uint8_t> bytes() const {
    const auto* p = reinterpret_cast<const std::uint8_t*>(*handle_);
    return std::vector<std::uint8_t>(p, p + GetHandleSize(handle_));
  }

 private:
  QTAtomContainer handle_ = nullptr;
};

class OwnedHandle {
 public:
  explicit OwnedHandle(const std::vector<std::uint8_t>& bytes) : h_(NewHandle(static_cast<Size>(bytes.size()))) {
    if (h_ == nullptr) throw Failure("out of memory");
    if (!bytes.empty()) std::memcpy(*h_, bytes.data(), bytes.size());
  }
  ~OwnedHandle() { DisposeHandle(h_); }
  OwnedHandle(const OwnedHandle&) = delete;
  OwnedHandle& operator=(const OwnedHandle&) = delete;
  Handle get() const { return h_; }
  UInt32 size() const { return static_cast<UInt32>(GetHandleSize(h_)); }

 private:
  Handle h_;
};

// A description for media kinds without their own layout: the common header in native
// order, then the kind's own bytes as stored.
std::vector<std::uint8_t> PlainDescription(std::uint32_t format, const std::vector<std::uint8_t>& body) {
  std::vector<std::uint8_t> d(16 + body.size(), 0);
  const auto size = static_cast<SInt32>(d.size());
  std::memcpy(d.data(), &size, 4);
  std::memcpy(d.data() + 4, &format, 4);
  const SInt16 dataRefIndex = 1;  // the movie's own file, where the samples are
  std::memcpy(d.data() + 14, &dataRefIndex, 2);
  std::copy(body.begin(), body.end(), d.begin() + 16);
  return d;
}

std::vector<std::uint8_t> RawImageDescription(std::int32_t width, std::int32_t height, std::int16_t depth) {
  ImageDescription d{};
  d.idSize = sizeof(ImageDescription);
  d.cType = FourChar("raw ");
  d.dataRefIndex = 1;
  d.width = static_cast<SInt16>(width);
  d.height = static_cast<SInt16>(height);
  d.hRes = d.vRes = 72 << 16;
  d.frameCount = 1;
  d.depth = depth;
  d.clutID = -1;
  const auto* p = reinterpret_cast<const std::uint8_t*>(&d);
  return std::vector<std::uint8_t>(p, p + sizeof d);
}

// The tile count: as many tiles as divide the panorama's width evenly, up to 24.
int TileCount(std::int32_t width) {
  for (int n = 24; n > 1; --n)
    if (width % n == 0) return n;
  return 1;
}

struct Panorama {
  orva::PictureImage image;
  orva::PictureImage hotspots;  // empty without --hotspots
  std::set<int> hotSpotIds;
  int tiles = 1;
};

// The panorama's pixel rows for stored rows [first, first + count): the stored image is the
// panorama turned a quarter counterclockwise, so stored row r is panorama column W - 1 - r
// read from top to bottom, and stored column c is panorama row c.
std::vector<std::uint8_t> RotatedRows(const orva::PictureImage& image, std::int32_t first, std::int32_t count, bool gray) {
  const std::int32_t storedWidth = image.height;
  const int bytesPerPixel = gray ? 1 : 3;
  std::vector<std::uint8_t> rows(static_cast<std::size_t>(storedWidth) * count * bytesPerPixel);
  std::uint8_t* out = rows.data();
  for (std::int32_t r = first; r < first + count; ++r) {
    const std::int32_t x = image.width - 1 - r;
    for (std::int32_t c = 0; c < storedWidth; ++c) {
      const std::uint32_t p = image.at(x, c);
      if (gray) {
        *out++ = static_cast<std::uint8_t>(p >> 16);
      } else {
        *out++ = static_cast<std::uint8_t>(p >> 16);
        *out++ = static_cast<std::uint8_t>(p >> 8);
        *out++ = static_cast<std::uint8_t>(p);
      }
    }
  }
  return rows;
}

// A disabled video track holding the rotated tiles of one node, shown during the node's time.
Track AddTiledTrack(Movie movie, const orva::PictureImage& image, int tiles, bool gray, int node) {
  const std::int32_t tileHeight = image.width / tiles;
  Track track = NewMovieTrack(movie, image.height << 16, tileHeight << 16, 0);
  Media media = track ? NewTrackMedia(track, VideoMediaType, tiles, nullptr, 0) : nullptr;
  if (media == nullptr) throw Failure("cannot add an image track to the new movie");
  const OwnedHandle description(RawImageDescription(image.height, tileHeight, gray ? 40 : 24));
  for (int t = 0; t < tiles; ++t) {
    const OwnedHandle data(RotatedRows(image, t * tileHeight, tileHeight, gray));
    if (AddMediaSample(media, data.get(), 0, data.size(), 1, reinterpret_cast<SampleDescriptionHandle>(description.get()),
                       1, 0, nullptr) != noErr) {
      throw Failure("cannot add a tile to the new movie");
    }
  }
  if (InsertMediaIntoTrack(track, (node - 1) * kMovieScale, 0, tiles, 0x10000) != noErr) {
    throw Failure("cannot place the tiles in the new movie");
  }
  SetTrackEnabled(track, false);
  return track;
}

// The cylinder's vertical half-angle: a panorama of width W around 360 degrees has a radius of
// W / 2pi pixels, and its rows reach H / 2 above and below the horizon.
float HalfHeightDegrees(const orva::PictureImage& image) {
  const double radius = image.width / (2.0 * kPi);
  return static_cast<float>(std::atan(image.height / 2.0 / radius) * 180.0 / kPi);
}

Panorama ReadPanorama(const NodeSpec& spec) {
  Panorama pano;
  try {
    pano.image = orva::Runtime::decodeImageFile(spec.panorama);
  } catch (const std::exception& e) {
    throw Failure(spec.panorama + " is no picture: " + e.what());
  }
  if (pano.image.width < 8 || pano.image.height < 4 || pano.image.width > kMaxSide || pano.image.height > kMaxSide) {
    throw Failure(spec.panorama + " must be from 8x4 to " + std::to_string(kMaxSide) + " pixels a side");
  }
  // The stored tiles are panorama-height pixels wide; rows of four-byte multiples keep every
  // reader's row padding out of the way.
  if (pano.image.height % 4 != 0) throw Failure(spec.panorama + ": the panorama's height must be a multiple of 4");
  pano.tiles = TileCount(pano.image.width);
  if (!spec.hotspots.empty()) {
    try {
      pano.hotspots = orva::Runtime::decodeImageFile(spec.hotspots);
    } catch (const std::exception& e) {
      throw Failure(spec.hotspots + " is no picture: " + e.what());
    }
    if (pano.hotspots.width != pano.image.width || pano.hotspots.height != pano.image.height) {
      throw Failure(spec.hotspots + " must be the size of its panorama " + spec.panorama);
    }
    // The red level of a pixel is its hot-spot ID; 0 is no hot spot.
    for (std::uint32_t p : pano.hotspots.argb)
      if (const int id = static_cast<int>((p >> 16) & 0xFF); id != 0) pano.hotSpotIds.insert(id);
  }
  for (const auto& [hotSpot, target] : spec.links)
    if (pano.hotSpotIds.count(hotSpot) == 0) {
      throw Failure("--link " + std::to_string(hotSpot) + "=" + std::to_string(target) + ": " +
                    (spec.hotspots.empty() ? spec.panorama + " has no --hotspots" : spec.hotspots + " has no hot spot " + std::to_string(hotSpot)));
    }
  return pano;
}

std::vector<std::uint8_t> NodeInfo(int nodeId, const NodeSpec& spec, const Panorama& pano) {
  AtomContainer info;
  info.add(0, "ndhd", 1, Fields{}.u16(2).u16(0).u32(kQTVRPanoramaType).u32(nodeId).u32(0).u32(0).u32(0).u32(0));
  if (!pano.hotSpotIds.empty()) {
    const QTAtom parent = info.add(0, "hspa", 1);
    for (int id : pano.hotSpotIds) {
      const auto link = spec.links.find(id);
      const QTAtom hot = info.add(parent, "hots", id);
      Fields hsin;
      hsin.u16(2).u16(0).u32(link != spec.links.end() ? FourChar("link") : FourChar("undf")).u32(0).u32(0);
      hsin.u32(0).u32(0).u32(0);                    // cursors: the defaults
      hsin.f32(0).f32(0).f32(0).f32(0).f32(0);      // best pan, tilt, field of view, view centre
      hsin.u16(0).u16(0).u16(0).u16(0);             // the hot spot's rectangle: unknown
      hsin.u32(0).u32(0).u32(0);                    // flags, reserved
      info.add(hot, "hsin", 1, hsin);
      if (link != spec.links.end()) {
        Fields l;
        l.u16(2).u16(0).u32(static_cast<std::uint32_t>(link->second));
        l.u32(0).f32(0).f32(0).f32(0).f32(0).f32(0);  // no view to leave from
        l.u32(0).f32(0).f32(0).f32(0).f32(0).f32(0);  // the target's own default view
        l.f32(0).u32(0).u32(0).u32(0);                // distance, flags, reserved
        info.add(hot, "link", 1, l);
      }
    }
  }
  return info.bytes();
}

}  // namespace

int RunVr(Context& /*context*/, const ParsedArguments& arguments) {
  const std::vector<NodeSpec> specs = ParseNodes(arguments);
  if (arguments.positionals.size() != 1) throw UsageError("movietool vr: needs exactly one OUT");
  const std::filesystem::path out = arguments.positionals.at(0);
  for (const NodeSpec& spec : specs) {
    CheckReadableFile(spec.panorama);
    if (!spec.hotspots.empty()) CheckReadableFile(spec.hotspots);
  }
  std::vector<Panorama> panoramas;
  for (const NodeSpec& spec : specs) panoramas.push_back(ReadPanorama(spec));

  // The view's size: the VR track's dimensions, which players give the movie's window.
  std::int32_t viewWidth = 320, viewHeight = 240;
  if (const std::optional<std::string> size = arguments.value("size")) {
    char* end = nullptr;
    const long w = std::strtol(size->c_str(), &end, 10);
    const long h = (*end == 'x' || *end == 'X') ? std::strtol(end + 1, &end, 10) : 0;
    if (*end != '\0' || w < 16 || h < 16 || w > 4096 || h > 4096 || !std::isdigit(static_cast<unsigned char>((*size)[0]))) {
      throw UsageError("movietool vr: --size must be WxH, each from 16 to 4096, not '" + *size + "'");
    }
    viewWidth = static_cast<std::int32_t>(w);
    viewHeight = static_cast<std::int32_t>(h);
  }

  ConfirmReplace(arguments, out);
  TemporaryFile output(out);
  FSSpec spec{};
  if (NativePathNameToFSSpec(output.path().c_str(), &spec, 0) != noErr) throw Failure("cannot name " + out.string());
  SInt16 refNum = 0;
  Movie movie = nullptr;
  if (CreateMovieFile(&spec, FourChar("TVOD"), 0, createMovieFileDeleteCurFile, &refNum, &movie) != noErr) {
    throw Failure("cannot make a movie at " + out.string());
  }
  struct Closer {
    Movie movie;
    SInt16 refNum;
    void close() {
      if (movie != nullptr) DisposeMovie(movie);
      if (refNum != 0) CloseMovieFile(refNum);
      movie = nullptr;
      refNum = 0;
    }
    ~Closer() { close(); }
  } closer{movie, refNum};
  SetMovieTimeScale(movie, kMovieScale);

  // The world: its header names node 1 as where the movie opens, and each node is in this file.
  AtomContainer world;
  world.add(0, "vrsc", 1, Fields{}.u16(2).u16(0).u32(0).u32(1).u32(0).u32(0).u32(0));
  const QTAtom nodes = world.add(0, "vrnp", 1);
  for (std::size_t k = 0; k < specs.size(); ++k) {
    const QTAtom node = world.add(nodes, "vrni", static_cast<QTAtomID>(k + 1));
    world.add(node, "nloc", 1, Fields{}.u16(2).u16(0).u32(kQTVRPanoramaType).u32(0).u32(0).u32(0).u32(0));
  }

  Track qtvr = NewMovieTrack(movie, viewWidth << 16, viewHeight << 16, 0);
  Media qtvrMedia = qtvr ? NewTrackMedia(qtvr, kQTVRQTVRType, kMovieScale, nullptr, 0) : nullptr;
  Track pano = NewMovieTrack(movie, 0, 0, 0);
  Media panoMedia = pano ? NewTrackMedia(pano, kQTVRPanoramaType, kMovieScale, nullptr, 0) : nullptr;
  if (qtvrMedia == nullptr || panoMedia == nullptr) throw Failure("cannot add the VR tracks to the new movie");
  const OwnedHandle worldDescription(PlainDescription(kQTVRQTVRType, world.bytes()));
  // The panorama track has no description of its own; the runtime asks for one all the same.
  const OwnedHandle panoDescription(PlainDescription(kQTVRPanoramaType, {}));

  for (std::size_t k = 0; k < specs.size(); ++k) {
    const int nodeId = static_cast<int>(k + 1);
    const Panorama& p = panoramas[k];
    const OwnedHandle info(NodeInfo(nodeId, specs[k], p));
    if (AddMediaSample(qtvrMedia, info.get(), 0, info.size(), kMovieScale,
                       reinterpret_cast<SampleDescriptionHandle>(worldDescription.get()), 1, 0, nullptr) != noErr) {
      throw Failure("cannot add node " + std::to_string(nodeId) + " to the new movie");
    }
    Track image = AddTiledTrack(movie, p.image, p.tiles, false, nodeId);
    SInt32 imageIndex = 0;
    SInt32 hotSpotIndex = 0;
    if (AddTrackReference(pano, image, FourChar("imgt"), &imageIndex) != noErr) throw Failure("cannot refer to the image track");
    if (!p.hotSpotIds.empty()) {
      Track hot = AddTiledTrack(movie, p.hotspots, p.tiles, true, nodeId);
      if (AddTrackReference(pano, hot, FourChar("hott"), &hotSpotIndex) != noErr) throw Failure("cannot refer to the hot-spot track");
    }
    const float halfHeight = HalfHeightDegrees(p.image);
    const float maxFov = 2 * halfHeight;
    const float defaultFov = std::min(60.0f, maxFov);
    const auto w = static_cast<std::uint32_t>(p.image.width);
    const auto h = static_cast<std::uint32_t>(p.image.height);
    Fields pdat;
    pdat.u16(2).u16(0).u32(static_cast<std::uint32_t>(imageIndex)).u32(static_cast<std::uint32_t>(hotSpotIndex));
    pdat.f32(0).f32(360).f32(-halfHeight).f32(halfHeight).f32(std::min(5.0f, maxFov)).f32(maxFov);
    pdat.f32(0).f32(0).f32(defaultFov);
    // Sizes and dicing of the image as stored: rotated, so the panorama's height across.
    pdat.u32(h).u32(w).u16(1).u16(static_cast<std::uint32_t>(p.tiles));
    pdat.u32(p.hotSpotIds.empty() ? 0 : h).u32(p.hotSpotIds.empty() ? 0 : w).u16(p.hotSpotIds.empty() ? 0 : 1);
    pdat.u16(p.hotSpotIds.empty() ? 0 : static_cast<std::uint32_t>(p.tiles));
    pdat.u32(0).u32(FourChar("vcyl")).u32(0);
    AtomContainer panoSample;
    panoSample.add(0, "pdat", 1, pdat);
    const OwnedHandle panoData(panoSample.bytes());
    if (AddMediaSample(panoMedia, panoData.get(), 0, panoData.size(), kMovieScale,
                       reinterpret_cast<SampleDescriptionHandle>(panoDescription.get()), 1, 0, nullptr) != noErr) {
      throw Failure("cannot add the panorama of node " + std::to_string(nodeId) + " to the new movie");
    }
  }
  const TimeValue length = static_cast<TimeValue>(specs.size()) * kMovieScale;
  if (InsertMediaIntoTrack(qtvr, 0, 0, length, 0x10000) != noErr || InsertMediaIntoTrack(pano, 0, 0, length, 0x10000) != noErr) {
    throw Failure("cannot place the VR tracks in the new movie");
  }
  SInt16 resId = 0;
  if (AddMovieResource(movie, refNum, &resId, nullptr) != noErr) throw Failure("cannot write " + out.string());
  closer.close();
  output.renameInto(out, NewFileMode());
  return 0;
}

}  // namespace movietool
