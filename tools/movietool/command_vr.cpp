// movietool vr: a VR movie in the published VR file format, built from cylindrical
// panorama pictures and grids of object views through the media runtime's C API.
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
//     VR engine shows them;
//   - with object nodes, one 'obje' track, one sample per object node at the node's time,
//     each a container holding the node's 'obji' (its grid of columns by rows, view duration,
//     pan, tilt and field of view limits) and 'imtr' (its image track's reference index), and
//     per object node a disabled image track of its views, one uncompressed frame each, row
//     by row from the highest tilt, which the object track names by an 'imgt' reference.
// Node k (from 1) has ID k; nodes follow each other in movie time, a panorama node lasting
// one second and an object node a view duration per view.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "api/ImageCompression.h"
#include "api/MacMemory.h"
#include "api/Movies.h"
#include "api/QTAtoms.h"
#include "api/QTVR.h"
#include "api/QuickDraw.h"
#include "commands.h"
#include "edit_runner.h"
#include "output_file.h"

namespace movietool {
namespace {

constexpr std::int32_t kMaxSide = 16384;
constexpr TimeScale kMovieScale = 600;
constexpr double kPi = 3.14159265358979323846;

// An object node's grid as given: where its views are, and how they lie by pan and tilt.
struct ObjectSpec {
  std::string views;  // a folder, a numbered pattern or one picture of the whole grid
  int columns = 0;
  int rows = 0;  // 0: from the number of pictures
  std::optional<std::pair<float, float>> panRange, tiltRange;
  std::optional<CodecType> codec;  // how the views are stored: PNG unless said
};

struct NodeSpec {
  std::string panorama;
  std::string hotspots;
  std::map<int, int> links;  // hot-spot ID -> node number
  std::optional<ObjectSpec> object;
};

int GridCount(const std::string& option, const std::string& value) {
  char* end = nullptr;
  const long n = std::strtol(value.c_str(), &end, 10);
  if (value.empty() || !std::isdigit(static_cast<unsigned char>(value[0])) || *end != '\0' || n < 1 || n > 1000) {
    throw UsageError("movietool vr: --" + option + " must be a whole number from 1 to 1000, not '" + value + "'");
  }
  return static_cast<int>(n);
}

// A:B in degrees: for pan, A below B and at most a turn apart; for tilt, A up to B within -90..90.
std::pair<float, float> AngleRange(const std::string& option, const std::string& value, bool pan) {
  const std::size_t colon = value.find(':', 1);
  char* end = nullptr;
  const double a = colon == std::string::npos ? 0 : std::strtod(value.c_str(), &end);
  const bool firstOk = colon != std::string::npos && end == value.c_str() + colon;
  const double b = firstOk ? std::strtod(value.c_str() + colon + 1, &end) : 0;
  const bool ok = firstOk && colon + 1 < value.size() && *end == '\0' && std::isfinite(a) && std::isfinite(b) &&
                  (pan ? (a < b && b - a <= 360 && a >= -360 && b <= 720) : (a <= b && a >= -90 && b <= 90));
  if (!ok) {
    throw UsageError(
        "movietool vr: --" + option + " must be A:B in degrees, " +
        (pan ? std::string("A below B and at most 360 apart") : std::string("A up to B, both from -90 to 90")) +
        ", not '" + value + "'");
  }
  return {static_cast<float>(a), static_cast<float>(b)};
}

// --node and --object start a node; --hotspots and --link belong to the panorama node before
// them, --columns, --rows, --pan-range, --tilt-range and --codec to the object node before them.
std::vector<NodeSpec> ParseNodes(const ParsedArguments& arguments) {
  std::vector<NodeSpec> nodes;
  for (const auto& [name, value] : arguments.ordered()) {
    if (name == "node") {
      nodes.push_back(NodeSpec{value, {}, {}, std::nullopt});
      continue;
    }
    if (name == "object") {
      nodes.push_back(NodeSpec{{}, {}, {}, ObjectSpec{value, 0, 0, std::nullopt, std::nullopt, std::nullopt}});
      continue;
    }
    if (name == "columns" || name == "rows" || name == "pan-range" || name == "tilt-range" || name == "codec") {
      if (nodes.empty() || !nodes.back().object)
        throw UsageError("movietool vr: --" + name + " must follow the --object it belongs to");
      ObjectSpec& object = *nodes.back().object;
      const bool again = name == "columns"     ? object.columns != 0
                         : name == "rows"      ? object.rows != 0
                         : name == "pan-range" ? object.panRange.has_value()
                         : name == "codec"     ? object.codec.has_value()
                                               : object.tiltRange.has_value();
      if (again) throw UsageError("movietool vr: an object takes one --" + name);
      if (name == "columns") object.columns = GridCount(name, value);
      if (name == "rows") object.rows = GridCount(name, value);
      if (name == "pan-range") object.panRange = AngleRange(name, value, true);
      if (name == "tilt-range") object.tiltRange = AngleRange(name, value, false);
      if (name == "codec") {
        if (value != "raw" && value != "png" && value != "jpeg") {
          throw UsageError("movietool vr: --codec must be raw, png or jpeg, not '" + value + "'");
        }
        object.codec = value == "raw" ? kRawCodecType : value == "png" ? kPNGCodecType : kJPEGCodecType;
      }
      continue;
    }
    if (name != "hotspots" && name != "link") continue;
    if (nodes.empty()) throw UsageError("movietool vr: --" + name + " must follow the --node it belongs to");
    if (nodes.back().object)
      throw UsageError("movietool vr: --" + name + " belongs to a --node; an object node has no hot spots");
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
  if (nodes.empty()) throw UsageError("movietool vr: needs at least one --node PANORAMA or --object VIEWS");
  for (const NodeSpec& node : nodes)
    if (node.object && node.object->columns == 0) {
      throw UsageError("movietool vr: --object " + node.object->views + " needs --columns");
    }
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
Track AddTiledTrack(Movie movie, const orva::PictureImage& image, int tiles, bool gray, TimeValue start) {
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
  if (InsertMediaIntoTrack(track, start, 0, tiles, 0x10000) != noErr) {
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

// ---- Object nodes --------------------------------------------------------------------------

constexpr float kObjectFieldOfView = 180;  // a whole view picture; zoom goes down to a quarter of it
constexpr float kObjectMinFieldOfView = 45;
constexpr std::int32_t kMaxViewSide = 4096;

// Runs of digits compare as numbers, so that view2 comes before view10.
bool NaturalLess(const std::string& a, const std::string& b) {
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    const bool da = std::isdigit(static_cast<unsigned char>(a[i])) != 0,
               db = std::isdigit(static_cast<unsigned char>(b[j])) != 0;
    if (da && db) {
      std::size_t ei = i, ej = j;
      while (ei < a.size() && std::isdigit(static_cast<unsigned char>(a[ei]))) ++ei;
      while (ej < b.size() && std::isdigit(static_cast<unsigned char>(b[ej]))) ++ej;
      std::string na = a.substr(i, ei - i), nb = b.substr(j, ej - j);
      na.erase(0, std::min(na.find_first_not_of('0'), na.size()));
      nb.erase(0, std::min(nb.find_first_not_of('0'), nb.size()));
      if (na.size() != nb.size()) return na.size() < nb.size();
      if (na != nb) return na < nb;
      i = ei, j = ej;
      continue;
    }
    if (a[i] != b[j]) return a[i] < b[j];
    ++i, ++j;
  }
  return a.size() - i < b.size() - j;
}

bool IsPictureName(const std::filesystem::path& path) {
  std::string ext = path.extension().string();
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const char* known : {".png", ".jpg", ".jpeg", ".bmp", ".tif", ".tiff", ".gif"})
    if (ext == known) return true;
  return false;
}

// The number's place in a pattern: '%d' or '%0Nd', as image sequences are named.
struct NumberSlot {
  std::size_t at = std::string::npos, length = 0;
  int width = 0;
};
NumberSlot FindNumberSlot(const std::string& pattern) {
  for (std::size_t k = pattern.find('%'); k != std::string::npos; k = pattern.find('%', k + 1)) {
    std::size_t e = k + 1;
    while (e < pattern.size() && std::isdigit(static_cast<unsigned char>(pattern[e]))) ++e;
    if (e < pattern.size() && pattern[e] == 'd' && e - k <= 3) {
      return {k, e + 1 - k, e > k + 1 ? std::atoi(pattern.substr(k + 1, e - k - 1).c_str()) : 0};
    }
  }
  return {};
}

// An object's view pictures, read one at a time as the movie is written: files in grid
// order, or one picture of the whole grid cut into columns x rows.
class ObjectViews {
 public:
  ObjectViews(const ObjectSpec& spec) : spec_(spec) {
    const std::filesystem::path where = spec.views;
    std::error_code error;
    const NumberSlot slot = FindNumberSlot(spec.views);
    if (std::filesystem::is_directory(where, error)) {
      for (const auto& entry : std::filesystem::directory_iterator(where, error))
        if (entry.is_regular_file(error) && IsPictureName(entry.path())) files_.push_back(entry.path());
      std::sort(files_.begin(), files_.end(),
                [](const auto& a, const auto& b) { return NaturalLess(a.filename().string(), b.filename().string()); });
      if (files_.empty()) throw Failure(spec.views + " holds no pictures (.png, .jpg, .bmp, .tif, .gif)");
    } else if (slot.at != std::string::npos) {
      auto name = [&](int n) {
        std::string number = std::to_string(n);
        if (static_cast<int>(number.size()) < slot.width)
          number.insert(0, static_cast<std::size_t>(slot.width) - number.size(), '0');
        return std::filesystem::path(spec.views.substr(0, slot.at) + number + spec.views.substr(slot.at + slot.length));
      };
      // Numbered from 0 or from 1, whichever is there, up to the first number missing.
      const int first = std::filesystem::exists(name(0), error) ? 0 : 1;
      for (int n = first; std::filesystem::exists(name(n), error) && n < first + 1000000; ++n)
        files_.push_back(name(n));
      if (files_.empty())
        throw Failure("no picture is named by " + spec.views + " (from " + name(0).string() + " or " +
                      name(1).string() + ")");
    } else {
      CheckReadableFile(where);
      grid_ = Decode(where);
      if (spec.rows == 0) rows_ = 1;
    }
    columns_ = spec.columns;
    if (grid_.width == 0) {
      const int count = static_cast<int>(files_.size());
      rows_ = spec.rows != 0 ? spec.rows : count / columns_;
      if (rows_ == 0 || static_cast<std::int64_t>(columns_) * rows_ != count) {
        throw Failure(spec.views + ": " + std::to_string(count) + " pictures do not make " + std::to_string(columns_) +
                      " columns" + (spec.rows != 0 ? " by " + std::to_string(spec.rows) + " rows" : " of whole rows"));
      }
      const orva::PictureImage firstView = Decode(files_[0]);
      width_ = firstView.width;
      height_ = firstView.height;
    } else {
      if (rows_ == 0) rows_ = spec.rows;
      if (grid_.width % columns_ != 0 || grid_.height % rows_ != 0) {
        throw Failure(spec.views + ": a picture of " + std::to_string(grid_.width) + "x" +
                      std::to_string(grid_.height) + " does not cut into " + std::to_string(columns_) + " columns by " +
                      std::to_string(rows_) + " rows");
      }
      width_ = grid_.width / columns_;
      height_ = grid_.height / rows_;
    }
    if (width_ < 8 || height_ < 8 || width_ > kMaxViewSide || height_ > kMaxViewSide) {
      throw Failure(spec.views + ": views must be from 8x8 to " + std::to_string(kMaxViewSide) +
                    " pixels a side, not " + std::to_string(width_) + "x" + std::to_string(height_));
    }
  }

  int columns() const { return columns_; }
  int rows() const { return rows_; }
  int count() const { return columns_ * rows_; }
  std::int32_t width() const { return width_; }
  std::int32_t height() const { return height_; }

  // View k (row k / columns, column k % columns) as 24-bit RGB rows.
  std::vector<std::uint8_t> rgb(int k) const {
    std::vector<std::uint8_t> out(static_cast<std::size_t>(width_) * height_ * 3);
    std::uint8_t* o = out.data();
    if (grid_.width != 0) {
      const std::int32_t left = (k % columns_) * width_, top = (k / columns_) * height_;
      for (std::int32_t y = 0; y < height_; ++y)
        for (std::int32_t x = 0; x < width_; ++x) o = Put(o, grid_.at(left + x, top + y));
      return out;
    }
    const orva::PictureImage view = Decode(files_[static_cast<std::size_t>(k)]);
    if (view.width != width_ || view.height != height_) {
      throw Failure(files_[static_cast<std::size_t>(k)].string() + " is " + std::to_string(view.width) + "x" +
                    std::to_string(view.height) + ", not the " + std::to_string(width_) + "x" +
                    std::to_string(height_) + " of the object's first view");
    }
    for (std::uint32_t p : view.argb) o = Put(o, p);
    return out;
  }

  // Pan of the columns and tilt of the rows: a whole turn from 0 and 30 degrees between rows
  // about the horizon unless given (within +-90).
  std::pair<float, float> panRange() const { return spec_.panRange.value_or(std::pair<float, float>{0, 360}); }
  std::pair<float, float> tiltRange() const {
    if (spec_.tiltRange) return *spec_.tiltRange;
    const float half = std::min(90.0f, 15.0f * static_cast<float>(rows_ - 1));
    return {-half, half};
  }

 private:
  static orva::PictureImage Decode(const std::filesystem::path& path) {
    try {
      return orva::Runtime::decodeImageFile(path);
    } catch (const std::exception& e) {
      throw Failure(path.string() + " is no picture: " + e.what());
    }
  }
  static std::uint8_t* Put(std::uint8_t* o, std::uint32_t p) {
    *o++ = static_cast<std::uint8_t>(p >> 16);
    *o++ = static_cast<std::uint8_t>(p >> 8);
    *o++ = static_cast<std::uint8_t>(p);
    return o;
  }

  ObjectSpec spec_;
  std::vector<std::filesystem::path> files_;
  orva::PictureImage grid_;
  int columns_ = 0, rows_ = 0;
  std::int32_t width_ = 0, height_ = 0;
};

// Movie time per view: the views share a second where they can, and take one unit each
// past 600 views.
TimeValue ViewDuration(const ObjectViews& views) { return std::max<TimeValue>(1, kMovieScale / views.count()); }

// Views compressed one by one, each a key frame, through a compression sequence over a
// picture of the views' size.
class ViewCompressor {
 public:
  ViewCompressor(const ObjectViews& views, CodecType codec) : width_(views.width()), height_(views.height()) {
    SetRect(&frame_, 0, 0, static_cast<SInt16>(width_), static_cast<SInt16>(height_));
    if (NewGWorld(&world_, 32, &frame_, nullptr, nullptr, 0) != noErr)
      throw Failure("cannot make a picture of the views' size");
    pixels_ = GetGWorldPixMap(world_);
    SInt32 maxSize = 0;
    if (GetMaxCompressionSize(pixels_, &frame_, 24, codecHighQuality, codec, anyCodec, &maxSize) != noErr ||
        (buffer_ = NewHandle(maxSize)) == nullptr ||
        (description_ = NewHandleClear(sizeof(ImageDescription))) == nullptr ||
        CompressSequenceBegin(&sequence_, pixels_, nullptr, &frame_, nullptr, 24, codec, anyCodec, codecHighQuality, 0,
                              0, nullptr, 0, reinterpret_cast<ImageDescriptionHandle>(description_)) != noErr) {
      Release();
      throw Failure("the media runtime cannot compress the object's views");
    }
  }
  ~ViewCompressor() { Release(); }
  ViewCompressor(const ViewCompressor&) = delete;
  ViewCompressor& operator=(const ViewCompressor&) = delete;

  SampleDescriptionHandle description() const { return reinterpret_cast<SampleDescriptionHandle>(description_); }
  Handle buffer() const { return buffer_; }

  // Compresses one view of 24-bit RGB rows into buffer(); returns its size.
  UInt32 compress(const std::vector<std::uint8_t>& rgb) {
    LockPixels(pixels_);
    auto* base = reinterpret_cast<std::uint8_t*>(GetPixBaseAddr(pixels_));
    const SInt32 rowBytes = QTGetPixMapHandleRowBytes(pixels_);
    const std::uint8_t* in = rgb.data();
    for (std::int32_t y = 0; y < height_; ++y) {
      std::uint8_t* out = base + static_cast<std::ptrdiff_t>(y) * rowBytes;
      for (std::int32_t x = 0; x < width_; ++x, out += 4, in += 3)
        out[0] = 0xFF, out[1] = in[0], out[2] = in[1], out[3] = in[2];
    }
    SInt32 size = 0;
    HLock(buffer_);
    const OSErr err = CompressSequenceFrame(sequence_, pixels_, &frame_, 0, *buffer_, &size, nullptr, nullptr);
    HUnlock(buffer_);
    UnlockPixels(pixels_);
    if (err != noErr) throw Failure("cannot compress an object's view (error " + std::to_string(err) + ")");
    return static_cast<UInt32>(size);
  }

 private:
  void Release() {
    if (sequence_ != nullptr) CDSequenceEnd(sequence_);
    if (description_ != nullptr) DisposeHandle(description_);
    if (buffer_ != nullptr) DisposeHandle(buffer_);
    if (world_ != nullptr) DisposeGWorld(world_);
    sequence_ = nullptr, description_ = nullptr, buffer_ = nullptr, world_ = nullptr;
  }

  std::int32_t width_, height_;
  Rect frame_{};
  GWorldPtr world_ = nullptr;
  PixMapHandle pixels_ = nullptr;
  Handle buffer_ = nullptr;
  Handle description_ = nullptr;
  ImageSequence sequence_ = nullptr;
};

// A disabled video track of an object's views, one frame each (PNG unless --codec says
// otherwise), row by row, starting at the node's time.
Track AddViewTrack(Movie movie, const ObjectViews& views, CodecType codec, TimeValue start) {
  Track track = NewMovieTrack(movie, views.width() << 16, views.height() << 16, 0);
  Media media = track ? NewTrackMedia(track, VideoMediaType, kMovieScale, nullptr, 0) : nullptr;
  if (media == nullptr) throw Failure("cannot add an object's view track to the new movie");
  const TimeValue each = ViewDuration(views);
  if (codec == kRawCodecType) {
    const OwnedHandle description(RawImageDescription(views.width(), views.height(), 24));
    for (int k = 0; k < views.count(); ++k) {
      const OwnedHandle data(views.rgb(k));
      if (AddMediaSample(media, data.get(), 0, data.size(), each,
                         reinterpret_cast<SampleDescriptionHandle>(description.get()), 1, 0, nullptr) != noErr) {
        throw Failure("cannot add an object's view to the new movie");
      }
    }
  } else {
    ViewCompressor compressor(views, codec);
    for (int k = 0; k < views.count(); ++k) {
      const UInt32 size = compressor.compress(views.rgb(k));
      if (AddMediaSample(media, compressor.buffer(), 0, size, each, compressor.description(), 1, 0, nullptr) != noErr) {
        throw Failure("cannot add an object's view to the new movie");
      }
    }
  }
  if (InsertMediaIntoTrack(track, start, 0, each * views.count(), 0x10000) != noErr) {
    throw Failure("cannot place an object's views in the new movie");
  }
  SetTrackEnabled(track, false);
  return track;
}

float RowTilt(const ObjectViews& views, int row) {
  const auto [low, high] = views.tiltRange();
  return views.rows() > 1 ? high - static_cast<float>(row) * (high - low) / static_cast<float>(views.rows() - 1)
                          : (low + high) / 2;
}

// The object sample: 'obji' and the image track's reference index in 'imtr'. The object opens
// on its first column and middle row, its whole view picture in sight.
std::vector<std::uint8_t> ObjectSample(const ObjectViews& views, SInt32 imageIndex) {
  const auto [minPan, maxPan] = views.panRange();
  const auto [minTilt, maxTilt] = views.tiltRange();
  const bool wraps = maxPan - minPan >= 360;
  Fields obji;
  obji.u16(2).u16(0).u16(1).u16(1).u16(1).u16(1);  // versions; the grabber interface; one view state
  obji.u32(static_cast<std::uint32_t>(ViewDuration(views))).u32(static_cast<std::uint32_t>(views.columns()));
  obji.u32(static_cast<std::uint32_t>(views.rows()));
  obji.f32(180);  // mouse motion scale: degrees across the view
  obji.f32(minPan).f32(maxPan).f32(minPan);
  obji.f32(minTilt).f32(maxTilt).f32(RowTilt(views, (views.rows() - 1) / 2));
  obji.f32(kObjectMinFieldOfView).f32(kObjectFieldOfView).f32(kObjectFieldOfView);
  obji.f32(static_cast<float>(views.width()) / 2).f32(static_cast<float>(views.height()) / 2);  // view centre
  obji.f32(1).f32(1);                                                                           // view and frame rates
  obji.u32(0);                                                                                  // no animation
  obji.u32((wraps ? 1u : 0u) | 4u);  // pan wraps round a whole turn; zoom
  AtomContainer sample;
  sample.add(0, "obji", 1, obji);
  sample.add(0, "imtr", 1, Fields{}.u32(FourChar("imgt")).u16(0).u32(static_cast<std::uint32_t>(imageIndex)));
  return sample.bytes();
}

std::vector<std::uint8_t> ObjectNodeInfo(int nodeId) {
  AtomContainer info;
  info.add(0, "ndhd", 1, Fields{}.u16(2).u16(0).u32(kQTVRObjectType).u32(nodeId).u32(0).u32(0).u32(0).u32(0));
  return info.bytes();
}

// A track's media placed at movie time `start`, after an empty edit over any time it has not
// covered yet: the pano and object tracks hold samples only for their own kind of node.
void PlaceAt(Track track, TimeValue& trackEnd, TimeValue start, TimeValue mediaTime, TimeValue duration) {
  if ((start > trackEnd && InsertMediaIntoTrack(track, trackEnd, -1, start - trackEnd, 0x10000) != noErr) ||
      InsertMediaIntoTrack(track, start, mediaTime, duration, 0x10000) != noErr) {
    throw Failure("cannot place the VR tracks in the new movie");
  }
  trackEnd = start + duration;
}

}  // namespace

int RunVr(Context& /*context*/, const ParsedArguments& arguments) {
  const std::vector<NodeSpec> specs = ParseNodes(arguments);
  if (arguments.positionals.size() != 1) throw UsageError("movietool vr: needs exactly one OUT");
  const std::filesystem::path out = arguments.positionals.at(0);
  for (const NodeSpec& spec : specs) {
    if (spec.object) continue;
    CheckReadableFile(spec.panorama);
    if (!spec.hotspots.empty()) CheckReadableFile(spec.hotspots);
  }
  // Per node, its panorama or its object's views.
  std::vector<std::optional<Panorama>> panoramas;
  std::vector<std::optional<ObjectViews>> objects;
  for (const NodeSpec& spec : specs) {
    panoramas.emplace_back();
    objects.emplace_back();
    if (spec.object) {
      objects.back().emplace(*spec.object);
    } else {
      panoramas.back() = ReadPanorama(spec);
    }
  }

  // The view's size: the VR track's dimensions, which players give the movie's window; an
  // object's view size when the movie opens on one.
  std::int32_t viewWidth = objects[0] ? objects[0]->width() : 320, viewHeight = objects[0] ? objects[0]->height() : 240;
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
    const OSType type = objects[k] ? kQTVRObjectType : kQTVRPanoramaType;
    world.add(node, "nloc", 1, Fields{}.u16(2).u16(0).u32(type).u32(0).u32(0).u32(0).u32(0));
  }

  // The pano and object tracks exist only for the kinds of node the movie has.
  const bool anyPanorama = std::any_of(panoramas.begin(), panoramas.end(), [](const auto& p) { return p.has_value(); });
  const bool anyObject = std::any_of(objects.begin(), objects.end(), [](const auto& o) { return o.has_value(); });
  Track qtvr = NewMovieTrack(movie, viewWidth << 16, viewHeight << 16, 0);
  Media qtvrMedia = qtvr ? NewTrackMedia(qtvr, kQTVRQTVRType, kMovieScale, nullptr, 0) : nullptr;
  Track pano = anyPanorama ? NewMovieTrack(movie, 0, 0, 0) : nullptr;
  Media panoMedia = pano ? NewTrackMedia(pano, kQTVRPanoramaType, kMovieScale, nullptr, 0) : nullptr;
  Track object = anyObject ? NewMovieTrack(movie, 0, 0, 0) : nullptr;
  Media objectMedia = object ? NewTrackMedia(object, kQTVRObjectType, kMovieScale, nullptr, 0) : nullptr;
  if (qtvrMedia == nullptr || (anyPanorama && panoMedia == nullptr) || (anyObject && objectMedia == nullptr)) {
    throw Failure("cannot add the VR tracks to the new movie");
  }
  const OwnedHandle worldDescription(PlainDescription(kQTVRQTVRType, world.bytes()));
  // The panorama and object tracks have no description of their own; the runtime asks for
  // one all the same.
  const OwnedHandle panoDescription(PlainDescription(kQTVRPanoramaType, {}));
  const OwnedHandle objectDescription(PlainDescription(kQTVRObjectType, {}));

  TimeValue start = 0, panoEnd = 0, panoMediaTime = 0, objectEnd = 0, objectMediaTime = 0;
  for (std::size_t k = 0; k < specs.size(); ++k) {
    const int nodeId = static_cast<int>(k + 1);
    const TimeValue duration = objects[k] ? ViewDuration(*objects[k]) * objects[k]->count() : kMovieScale;
    const OwnedHandle info(objects[k] ? ObjectNodeInfo(nodeId) : NodeInfo(nodeId, specs[k], *panoramas[k]));
    if (AddMediaSample(qtvrMedia, info.get(), 0, info.size(), duration,
                       reinterpret_cast<SampleDescriptionHandle>(worldDescription.get()), 1, 0, nullptr) != noErr) {
      throw Failure("cannot add node " + std::to_string(nodeId) + " to the new movie");
    }
    if (objects[k]) {
      Track views = AddViewTrack(movie, *objects[k], specs[k].object->codec.value_or(kPNGCodecType), start);
      SInt32 imageIndex = 0;
      if (AddTrackReference(object, views, FourChar("imgt"), &imageIndex) != noErr)
        throw Failure("cannot refer to the view track");
      const OwnedHandle sample(ObjectSample(*objects[k], imageIndex));
      if (AddMediaSample(objectMedia, sample.get(), 0, sample.size(), duration,
                         reinterpret_cast<SampleDescriptionHandle>(objectDescription.get()), 1, 0, nullptr) != noErr) {
        throw Failure("cannot add the object of node " + std::to_string(nodeId) + " to the new movie");
      }
      PlaceAt(object, objectEnd, start, objectMediaTime, duration);
      objectMediaTime += duration;
      start += duration;
      continue;
    }
    const Panorama& p = *panoramas[k];
    Track image = AddTiledTrack(movie, p.image, p.tiles, false, start);
    SInt32 imageIndex = 0;
    SInt32 hotSpotIndex = 0;
    if (AddTrackReference(pano, image, FourChar("imgt"), &imageIndex) != noErr) throw Failure("cannot refer to the image track");
    if (!p.hotSpotIds.empty()) {
      Track hot = AddTiledTrack(movie, p.hotspots, p.tiles, true, start);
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
    if (AddMediaSample(panoMedia, panoData.get(), 0, panoData.size(), duration,
                       reinterpret_cast<SampleDescriptionHandle>(panoDescription.get()), 1, 0, nullptr) != noErr) {
      throw Failure("cannot add the panorama of node " + std::to_string(nodeId) + " to the new movie");
    }
    PlaceAt(pano, panoEnd, start, panoMediaTime, duration);
    panoMediaTime += duration;
    start += duration;
  }
  if (InsertMediaIntoTrack(qtvr, 0, 0, start, 0x10000) != noErr)
    throw Failure("cannot place the VR tracks in the new movie");
  SInt16 resId = 0;
  if (AddMovieResource(movie, refNum, &resId, nullptr) != noErr) throw Failure("cannot write " + out.string());
  closer.close();
  output.renameInto(out, NewFileMode());
  return 0;
}

}  // namespace movietool
