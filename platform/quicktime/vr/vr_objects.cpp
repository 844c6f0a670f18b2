// Object nodes: a grid of view pictures by pan (columns) and tilt (rows), stored one view
// after another in the node's image track, row by row from the highest tilt down, each view
// lasting the object information's view duration. Setting an angle picks the nearest view;
// the field of view only enlarges the view picture about its centre (docs/VR.md).
#include "vr/vr_objects.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>

#include "atomcontainers/atom_map.h"
#include "bytes/Endian.h"
#include "movies/movie_pictures.h"
#include "movies/sample_bytes.h"

namespace qt::vr {
namespace {

// The data of the container's first top-level atom of that type holding at least `least`
// bytes, or null.
const uint8_t* TopLevelData(const std::vector<uint8_t>& bytes, const atomcontainers::AtomMap& map, uint32_t type,
                            uint32_t least) {
  const uint8_t* found = nullptr;
  map.ForEachChild(map.root(), [&](const atomcontainers::AtomRecord& atom) {
    if (static_cast<uint32_t>(atom.type) != type) return true;
    if (atom.childCount == 0 && atom.size >= 20 + least) found = bytes.data() + atom.offset + 20;
    return false;
  });
  return found;
}

bool Finite(float v) { return std::isfinite(v); }

}  // namespace

bool ParseObjectSample(const std::vector<uint8_t>& sample, ObjectInfo& info) {
  atomcontainers::AtomMap map;
  if (map.Read(sample) != noErr) return false;
  // majorVersion, minorVersion, movieType, viewStateCount, defaultViewState,
  // mouseDownViewState (16 bits each), viewDuration, columns, rows (32 bits), then the
  // 32-bit floats mouseMotionScale, minPan, maxPan, defaultPan, minTilt, maxTilt,
  // defaultTilt, minFieldOfView, fieldOfView, defaultFieldOfView, defaultViewCenterH and V,
  // viewRate, frameRate, and the animation and control settings.
  const uint8_t* p = TopLevelData(sample, map, model::fourcc("obji"), 88);
  if (p == nullptr) return false;
  ObjectInfo o;
  o.viewStateCount = std::max<uint16_t>(1, bytes::loadU16(p + 6));
  o.defaultViewState = std::clamp<uint16_t>(bytes::loadU16(p + 8), 1, o.viewStateCount);
  o.viewDuration = bytes::loadU32(p + 12);
  o.columns = bytes::loadU32(p + 16);
  o.rows = bytes::loadU32(p + 20);
  // A grid of no views, or of more than a movie can time, is no object. Each factor is at
  // most 16 bits before the last, so the products stay within 64 bits.
  if (o.viewDuration == 0 || o.columns == 0 || o.rows == 0 || o.columns > 65535 || o.rows > 65535) return false;
  const uint64_t views = static_cast<uint64_t>(o.columns) * o.rows * o.viewStateCount;
  if (views > INT32_MAX || o.viewDuration > INT32_MAX / views) return false;
  o.minPan = bytes::loadF32(p + 28);
  o.maxPan = bytes::loadF32(p + 32);
  o.defaultPan = bytes::loadF32(p + 36);
  o.minTilt = bytes::loadF32(p + 40);
  o.maxTilt = bytes::loadF32(p + 44);
  o.defaultTilt = bytes::loadF32(p + 48);
  o.minFov = bytes::loadF32(p + 52);
  o.fov = bytes::loadF32(p + 56);
  o.defaultFov = bytes::loadF32(p + 60);
  o.controlSettings = bytes::loadU32(p + 84);
  if (!Finite(o.minPan) || !Finite(o.maxPan) || !(o.maxPan > o.minPan) || o.maxPan - o.minPan > 360.0f) {
    o.minPan = 0, o.maxPan = 360;
  }
  if (!Finite(o.minTilt) || !Finite(o.maxTilt) || !(o.maxTilt >= o.minTilt)) o.minTilt = o.maxTilt = 0;
  if (!Finite(o.fov) || !(o.fov > 0)) o.fov = 180;
  if (!Finite(o.minFov) || !(o.minFov > 0) || o.minFov > o.fov) o.minFov = o.fov;
  if (!Finite(o.defaultFov) || o.defaultFov < o.minFov || o.defaultFov > o.fov) o.defaultFov = o.fov;
  if (!Finite(o.defaultPan)) o.defaultPan = o.minPan;
  if (!Finite(o.defaultTilt)) o.defaultTilt = o.maxTilt;
  o.defaultPan = std::clamp(o.defaultPan, o.minPan, o.maxPan);
  o.defaultTilt = std::clamp(o.defaultTilt, o.minTilt, o.maxTilt);
  // trackRefType (32 bits), trackResolution (16), trackRefIndex (32).
  if (const uint8_t* ref = TopLevelData(sample, map, model::fourcc("imtr"), 10)) {
    if (const uint32_t index = bytes::loadU32(ref + 6); index != 0) o.imageRef = index;
  }
  info = o;
  return true;
}

bool GridWraps(const ObjectInfo& info) {
  return (info.controlSettings & 1) != 0 || info.maxPan - info.minPan >= 360.0f - 1e-4f;
}

// Around a whole turn the columns share it evenly (the last is one step short of the
// first again); across a part of one, the first and last columns are its ends.
float ColumnPan(const ObjectInfo& info, uint32_t column) {
  const double range = info.maxPan - info.minPan;
  const double step = GridWraps(info) ? range / info.columns : info.columns > 1 ? range / (info.columns - 1) : 0.0;
  return static_cast<float>(info.minPan + column * step);
}

// The first row is the highest tilt; a single row lies midway.
float RowTilt(const ObjectInfo& info, uint32_t row) {
  if (info.rows <= 1) return (info.minTilt + info.maxTilt) / 2;
  const double step = (static_cast<double>(info.maxTilt) - info.minTilt) / (info.rows - 1);
  return static_cast<float>(info.maxTilt - row * step);
}

uint32_t NearestColumn(const ObjectInfo& info, float pan, float low, float high, bool wraps) {
  auto distance = [&](float angle) {
    double d = std::abs(static_cast<double>(angle) - pan);
    if (wraps) d = std::fmod(d, 360.0), d = std::min(d, 360.0 - d);
    return d;
  };
  std::optional<uint32_t> inside, any;
  for (uint32_t c = 0; c < info.columns; ++c) {
    const float angle = ColumnPan(info, c);
    if (!any || distance(angle) < distance(ColumnPan(info, *any))) any = c;
    const bool within = wraps || (angle >= low - 1e-3f && angle <= high + 1e-3f);
    if (within && (!inside || distance(angle) < distance(ColumnPan(info, *inside)))) inside = c;
  }
  return inside.value_or(any.value_or(0));
}

uint32_t NearestRow(const ObjectInfo& info, float tilt, float low, float high) {
  std::optional<uint32_t> inside, any;
  auto distance = [&](uint32_t r) { return std::abs(static_cast<double>(RowTilt(info, r)) - tilt); };
  for (uint32_t r = 0; r < info.rows; ++r) {
    const float angle = RowTilt(info, r);
    if (!any || distance(r) < distance(*any)) any = r;
    if (angle >= low - 1e-3f && angle <= high + 1e-3f && (!inside || distance(r) < distance(*inside))) inside = r;
  }
  return inside.value_or(any.value_or(0));
}

// View states follow each other, each a whole grid of views.
int64_t ViewTime(const ObjectInfo& info, int64_t nodeStart, uint32_t row, uint32_t column) {
  const int64_t views = static_cast<int64_t>(info.columns) * info.rows;
  const int64_t index = (info.defaultViewState - 1) * views + static_cast<int64_t>(row) * info.columns + column;
  return nodeStart + index * info.viewDuration + info.viewDuration / 2;
}

namespace {

// The view as 0x00RRGGBB words from rows of `rowBytes` whose pixels lie `step` bytes apart,
// red, green and blue from `first` on.
bool FillView(ObjectView& view, int32_t width, int32_t height, const uint8_t* first, size_t rowBytes, int step) {
  try {
    view.rgb.assign(static_cast<size_t>(width) * height, 0);
  } catch (const std::bad_alloc&) {
    view = ObjectView{};
    return false;
  }
  view.width = width;
  view.height = height;
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t* src = first + static_cast<size_t>(y) * rowBytes;
    uint32_t* out = view.rgb.data() + static_cast<size_t>(y) * width;
    for (int32_t x = 0; x < width; ++x, src += step) out[x] = uint32_t{src[0]} << 16 | uint32_t{src[1]} << 8 | src[2];
  }
  return true;
}

// A compressed view, decoded at its description's size.
bool DecodeView(movies::MovieRecord& movie, model::Track& track, int64_t mediaTime, int32_t width, int32_t height,
                ObjectView& view) {
  if (!imaging::validateDimensions(width, height)) return false;
  auto buffer = imaging::PixelBuffer::create(width, height, imaging::PixelFormat::xrgb32);
  if (!buffer) return false;
  imaging::PixelBuffer pixels = std::move(buffer.value());
  if (!movies::DrawTrackPicture(movie, track, mediaTime, pixels.view())) return false;
  return FillView(view, width, height, pixels.data() + 1, pixels.rowBytes(), 4);
}

}  // namespace

bool ReadObjectView(movies::MovieRecord& movie, model::Track& track, int64_t movieTime, ObjectView& view) {
  const std::optional<int64_t> mediaTime = track.mediaTimeAt(movieTime, movie.model.timeScale);
  if (!mediaTime) return false;
  const std::optional<uint32_t> sample = track.media.samples.sampleAtTime(*mediaTime);
  if (!sample) return false;
  const model::SampleDescription* d = track.media.description(track.media.samples.descriptionIndex(*sample));
  if (d == nullptr || d->bytes.size() < 86) return false;
  const int32_t width = bytes::loadU16(d->bytes.data() + 32);
  const int32_t height = bytes::loadU16(d->bytes.data() + 34);
  const int depth = bytes::loadU16(d->bytes.data() + 82);
  const int bpp = depth == 24 ? 3 : depth == 32 ? 4 : 0;
  if (width <= 0 || height <= 0) return false;
  if (d->format != model::fourcc("raw ") || bpp == 0) return DecodeView(movie, track, *mediaTime, width, height, view);
  std::vector<uint8_t> bytes;
  if (!movies::ReadSampleBytes(movie, track, *sample, bytes)) return false;
  // Rows may be padded; the sample is whole rows.
  const size_t rowBytes = bytes.size() / static_cast<size_t>(height);
  if (rowBytes < static_cast<size_t>(width) * bpp) return false;
  return FillView(view, width, height, bytes.data() + (bpp == 4 ? 1 : 0), rowBytes, bpp);
}

void DrawObjectView(const ObjectView& view, double magnification, const imaging::PixelView& target) {
  const int32_t w = target.width, h = target.height, W = view.width, H = view.height;
  if (w <= 0 || h <= 0 || W <= 0 || H <= 0 || view.rgb.size() < static_cast<size_t>(W) * H || !(magnification > 0))
    return;
  const double scale = std::min(static_cast<double>(w) / W, static_cast<double>(h) / H) * magnification;
  // Where view pixel centre i falls in the picture: u = (i + 0.5 - w / 2) / scale + W / 2, a
  // picture pixel x covering [x, x + 1); sampled at u - 0.5 between the two nearest pixels.
  struct Tap {
    int32_t first = 0, second = 0;
    float weight = 0;
    bool inside = false;
  };
  auto taps = [&](int32_t count, int32_t size) {
    std::vector<Tap> out(static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i) {
      const double u = (i + 0.5 - count / 2.0) / scale + size / 2.0;
      Tap& t = out[static_cast<size_t>(i)];
      t.inside = u >= 0 && u < size;
      const double s = std::clamp(u - 0.5, 0.0, static_cast<double>(size - 1));
      t.first = static_cast<int32_t>(std::floor(s));
      t.second = std::min(t.first + 1, size - 1);
      t.weight = static_cast<float>(s - t.first);
    }
    return out;
  };
  const std::vector<Tap> across = taps(w, W), down = taps(h, H);
  std::vector<uint32_t> argb(static_cast<size_t>(w));
  for (int32_t j = 0; j < h; ++j) {
    const Tap& ty = down[static_cast<size_t>(j)];
    const uint32_t* row0 = view.rgb.data() + static_cast<size_t>(ty.first) * W;
    const uint32_t* row1 = view.rgb.data() + static_cast<size_t>(ty.second) * W;
    for (int32_t i = 0; i < w; ++i) {
      const Tap& tx = across[static_cast<size_t>(i)];
      if (!tx.inside || !ty.inside) {
        argb[static_cast<size_t>(i)] = 0xFF000000u;
        continue;
      }
      uint32_t pixel = 0xFF000000u;
      for (int shift = 16; shift >= 0; shift -= 8) {
        auto channel = [&](uint32_t p) { return static_cast<float>((p >> shift) & 0xFF); };
        const float top = channel(row0[tx.first]) + (channel(row0[tx.second]) - channel(row0[tx.first])) * tx.weight;
        const float bottom = channel(row1[tx.first]) + (channel(row1[tx.second]) - channel(row1[tx.first])) * tx.weight;
        const auto v = static_cast<uint32_t>(std::lround(std::clamp(top + (bottom - top) * ty.weight, 0.0f, 255.0f)));
        pixel |= v << shift;
      }
      argb[static_cast<size_t>(i)] = pixel;
    }
    imaging::packRowFromArgb(argb.data(), w, target.format, target.row(j));
  }
}

}  // namespace qt::vr
