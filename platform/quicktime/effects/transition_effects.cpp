#include "effects/transition_effects.h"

#include <emmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <vector>

#include "bytes/Endian.h"
#include "effects/wipe_shapes.h"
#include "icm/decompressors.h"
#include "movies/movie_registry.h"

namespace qt::effects {

namespace {

constexpr OSType kWhat = QT_FOUR_CHAR('w', 'h', 'a', 't');
constexpr OSType kSource = QT_FOUR_CHAR('s', 'r', 'c', ' ');
constexpr OSType kWipeID = QT_FOUR_CHAR('w', 'p', 'I', 'D');
constexpr OSType kRoot = QT_FOUR_CHAR('s', 'e', 'a', 'n');
constexpr uint32_t kContainerHeader = 12, kAtomHeader = 20;

// Weights run from 0 (all of source A) to 256 (all of source B).
constexpr int kWeightOne = 256;

// a + (b - a) * w / 256 on each of the four bytes, rounded; w 0 gives a and 256 gives b
// exactly.
inline uint32_t Mix(uint32_t a, uint32_t b, uint32_t w) {
  const uint32_t v = kWeightOne - w;
  const uint32_t rb = (((a & 0x00FF00FFu) * v + (b & 0x00FF00FFu) * w + 0x00800080u) >> 8) & 0x00FF00FFu;
  const uint32_t ag = (((a >> 8) & 0x00FF00FFu) * v + ((b >> 8) & 0x00FF00FFu) * w + 0x00800080u) & 0xFF00FF00u;
  return rb | ag;
}

inline uint32_t LoadWord(const uint8_t* p) {
  uint32_t w;
  std::memcpy(&w, p, sizeof w);
  return w;
}

inline void StoreWord(uint8_t* p, uint32_t w) { std::memcpy(p, &w, sizeof w); }

// Mixes rows of 32-bit pixels as they lie in memory (each byte a channel, so the mix needs
// no unpacking) and writes them as B, G, R bytes; with weights nil, every pixel takes
// `weight`. Four pixels at a time in SSE2, with the same rounding as Mix, so both paths give
// the same bytes. In the word a little-endian load gives, x, R, G, B bytes put blue on top.
void MixToBgr(const uint8_t* a, const uint8_t* b, const uint32_t* weights, uint32_t weight, int32_t count,
              uint8_t* out) {
  const __m128i zero = _mm_setzero_si128(), one = _mm_set1_epi16(kWeightOne), round = _mm_set1_epi16(128);
  const __m128i same = _mm_set1_epi16(static_cast<int16_t>(weight));
  alignas(16) uint32_t mixed[4];
  int32_t x = 0;
  for (; x + 4 <= count; x += 4) {
    const __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + 4 * x));
    const __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + 4 * x));
    __m128i wLow = same, wHigh = same;
    if (weights != nullptr) {
      const __m128i w32 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(weights + x));
      const __m128i w16 = _mm_packs_epi32(w32, w32);       // w0 w1 w2 w3 w0 w1 w2 w3
      const __m128i pairs = _mm_unpacklo_epi16(w16, w16);  // w0 w0 w1 w1 w2 w2 w3 w3
      wLow = _mm_unpacklo_epi32(pairs, pairs);             // w0 x4, w1 x4
      wHigh = _mm_unpackhi_epi32(pairs, pairs);            // w2 x4, w3 x4
    }
    auto blend = [&](__m128i pa, __m128i pb, __m128i w) {
      const __m128i sum = _mm_add_epi16(_mm_mullo_epi16(pa, _mm_sub_epi16(one, w)), _mm_mullo_epi16(pb, w));
      return _mm_srli_epi16(_mm_add_epi16(sum, round), 8);
    };
    const __m128i low = blend(_mm_unpacklo_epi8(va, zero), _mm_unpacklo_epi8(vb, zero), wLow);
    const __m128i high = blend(_mm_unpackhi_epi8(va, zero), _mm_unpackhi_epi8(vb, zero), wHigh);
    _mm_store_si128(reinterpret_cast<__m128i*>(mixed), _mm_packus_epi16(low, high));
    // Four pixels' B, G, R bytes are three words.
    const uint32_t p0 = __builtin_bswap32(mixed[0]), p1 = __builtin_bswap32(mixed[1]);
    const uint32_t p2 = __builtin_bswap32(mixed[2]), p3 = __builtin_bswap32(mixed[3]);
    // Stored one by one: copying them as one block through the stack stalls every load.
    StoreWord(out + 3 * x, (p0 & 0xFFFFFFu) | p1 << 24);
    StoreWord(out + 3 * x + 4, (p1 >> 8 & 0xFFFFu) | p2 << 16);
    StoreWord(out + 3 * x + 8, (p2 >> 16 & 0xFFu) | p3 << 8);
  }
  for (; x < count; ++x) {
    const uint32_t m = Mix(LoadWord(a + 4 * x), LoadWord(b + 4 * x), weights != nullptr ? weights[x] : weight);
    out[3 * x] = static_cast<uint8_t>(m >> 24);
    out[3 * x + 1] = static_cast<uint8_t>(m >> 16);
    out[3 * x + 2] = static_cast<uint8_t>(m >> 8);
  }
}

// Reads one source's rows at the picture's size: in place when the source has it, else
// scaled by taking the nearest source pixel (the tables are made once per size).
class SourceRows {
 public:
  void Attach(const std::optional<imaging::ConstPixelView>& view, int32_t width, int32_t height) {
    view_ = view;
    if (!view_) return;
    if (view_->width == width && view_->height == height) {
      scaled_ = false;
      return;
    }
    scaled_ = true;
    if (mappedFrom_[0] == view_->width && mappedFrom_[1] == view_->height && mappedTo_[0] == width &&
        mappedTo_[1] == height)
      return;
    columns_.resize(static_cast<size_t>(width));
    rows_.resize(static_cast<size_t>(height));
    scratch_.resize(static_cast<size_t>(view_->width));
    for (int32_t x = 0; x < width; ++x)
      columns_[x] = static_cast<int32_t>((int64_t{2 * x + 1} * view_->width) / (int64_t{2} * width));
    for (int32_t y = 0; y < height; ++y)
      rows_[y] = static_cast<int32_t>((int64_t{2 * y + 1} * view_->height) / (int64_t{2} * height));
    mappedFrom_[0] = view_->width, mappedFrom_[1] = view_->height;
    mappedTo_[0] = width, mappedTo_[1] = height;
  }

  // The source's pixels when they can be mixed as they lie into a destination of that
  // format: 32-bit pixels at the picture's size, a 24-bit B, G, R destination. Nil otherwise.
  const uint8_t* Words(imaging::PixelFormat destination) const {
    if (!view_ || scaled_ || destination != imaging::PixelFormat::bgr24) return nullptr;
    if (view_->format != imaging::PixelFormat::xrgb32 && view_->format != imaging::PixelFormat::argb32) return nullptr;
    return view_->data;
  }
  const uint8_t* Row(int32_t y) const { return view_->row(y); }
  imaging::PixelFormat Format() const { return view_->format; }

  // Pixels [x0, x1) of row y as 0xAARRGGBB; opaque black without a source.
  void Read(int32_t y, int32_t x0, int32_t x1, uint32_t* out) {
    if (!view_) {
      std::fill(out + x0, out + x1, 0xFF000000u);
      return;
    }
    const int bpp = imaging::bytesPerPixel(view_->format);
    if (!scaled_) {
      imaging::unpackRowToArgb(view_->row(y) + static_cast<ptrdiff_t>(x0) * bpp, view_->format, x1 - x0, out + x0);
      return;
    }
    imaging::unpackRowToArgb(view_->row(rows_[y]), view_->format, view_->width, scratch_.data());
    for (int32_t x = x0; x < x1; ++x) out[x] = scratch_[columns_[x]];
  }

 private:
  std::optional<imaging::ConstPixelView> view_;
  bool scaled_ = false;
  int32_t mappedFrom_[2] = {-1, -1}, mappedTo_[2] = {-1, -1};
  std::vector<int32_t> columns_, rows_;
  std::vector<uint32_t> scratch_;
};

class TransitionEffect final : public icm::Decompressor {
 public:
  TransitionEffect(OSType type, int32_t width, int32_t height)
      : type_(type), width_(width), height_(height), rowA_(width), rowB_(width), weights_(width) {}

  OSErr DrawFrame(const icm::DecompressionFrame& frame) override {
    EffectParameters parameters;
    if (!ReadEffectParameters(frame.data, parameters)) return codecBadDataErr;
    const double progress = TransitionProgress(frame.frameTime, frame.timeBase);

    const WipeCode* wipe = nullptr;
    if (type_ != kCrossFadeTransitionType) {
      wipe = WipeDrawn(type_, parameters.hasWipeCode ? parameters.wipeCode : 0);
      if (wipe == nullptr) return codecErr;
      if (wipe != fieldWipe_) BuildField(*wipe);
    }
    a_.Attach(FindSource(frame, parameters.sourceA), width_, height_);
    b_.Attach(FindSource(frame, parameters.sourceB), width_, height_);

    const imaging::PixelView& dst = frame.destination;
    const imaging::PixelRect& image = frame.imageRect;
    const int32_t x0 = std::max(0, image.left), x1 = std::min(dst.width, image.left + width_);
    const int32_t y0 = std::max(0, image.top), y1 = std::min(dst.height, image.top + height_);
    if (x0 >= x1 || y0 >= y1) return noErr;
    const int32_t ix0 = x0 - image.left, ix1 = x1 - image.left;
    const int bpp = imaging::bytesPerPixel(dst.format);

    // The ends show their source exactly, whatever the shape's edge would blend.
    const int constant = progress <= 0     ? 0
                         : progress >= 1   ? kWeightOne
                         : wipe == nullptr ? static_cast<int>(std::lround(progress * kWeightOne))
                                           : -1;
    const float p = static_cast<float>(progress);
    // Offscreens of 32 bits at the picture's size into the 24-bit offscreen, the sequence's
    // usual case: the pixels are mixed as they lie, without unpacking them first.
    const uint8_t* wordsA = a_.Words(dst.format);
    const uint8_t* wordsB = b_.Words(dst.format);
    const bool direct = wordsA != nullptr && wordsB != nullptr && a_.Format() == b_.Format();
    for (int32_t y = y0; y < y1; ++y) {
      const int32_t iy = y - image.top;
      if (direct) {
        const uint8_t* rowA = a_.Row(iy) + static_cast<ptrdiff_t>(ix0) * 4;
        const uint8_t* rowB = b_.Row(iy) + static_cast<ptrdiff_t>(ix0) * 4;
        const uint32_t* weights = weights_.data() + ix0;
        if (constant < 0) Weights(iy, ix0, ix1, p);
        MixToBgr(rowA, rowB, constant < 0 ? weights : nullptr, static_cast<uint32_t>(std::max(constant, 0)), ix1 - ix0,
                 dst.row(y) + static_cast<ptrdiff_t>(x0) * bpp);
        continue;
      }
      uint32_t* out = rowA_.data();
      if (constant != kWeightOne) a_.Read(iy, ix0, ix1, rowA_.data());
      if (constant == kWeightOne) {
        b_.Read(iy, ix0, ix1, rowA_.data());
      } else if (constant != 0) {
        b_.Read(iy, ix0, ix1, rowB_.data());
        if (constant > 0) {
          for (int32_t x = ix0; x < ix1; ++x) out[x] = Mix(out[x], rowB_[x], static_cast<uint32_t>(constant));
        } else {
          Weights(iy, ix0, ix1, p);
          for (int32_t x = ix0; x < ix1; ++x) out[x] = Mix(out[x], rowB_[x], weights_[x]);
        }
      }
      imaging::packRowFromArgb(out + ix0, ix1 - ix0, dst.format, dst.row(y) + static_cast<ptrdiff_t>(x0) * bpp);
    }
    return noErr;
  }

 private:
  static std::optional<imaging::ConstPixelView> FindSource(const icm::DecompressionFrame& frame, OSType name) {
    for (const auto& source : frame.sources)
      if (source->sourceType == name) return icm::SourcePixels(*source);
    return std::nullopt;
  }

  // The field, normalised to [0, 1) so that progress 0 shows none of source B and 1 all of
  // it, and for each pixel the inverse of how much the field changes from one pixel to the
  // next, so that every edge blends over one pixel whatever the shape's speed there. Across a
  // step in the field (cells of a matrix wipe, the seam of a clock) the smaller of the two
  // neighbouring differences counts, so the step stays sharp.
  void BuildField(const WipeCode& wipe) {
    const size_t count = static_cast<size_t>(width_) * static_cast<size_t>(height_);
    field_.resize(count);
    slope_.resize(count);
    FillRawField(wipe, width_, height_, field_.data());
    const auto [low, high] = std::minmax_element(field_.begin(), field_.end());
    const float lo = *low, span = *high - *low;
    const float scale = span > 0 ? (1.0f - 1.0f / 65536) / span : 0.0f;
    for (float& value : field_) value = (value - lo) * scale;
    auto at = [&](int32_t x, int32_t y) { return field_[static_cast<size_t>(y) * width_ + x]; };
    for (int32_t y = 0; y < height_; ++y)
      for (int32_t x = 0; x < width_; ++x) {
        const float here = at(x, y);
        float dx = std::numeric_limits<float>::infinity(), dy = dx;
        if (x > 0) dx = std::fabs(here - at(x - 1, y));
        if (x + 1 < width_) dx = std::min(dx, std::fabs(at(x + 1, y) - here));
        if (y > 0) dy = std::fabs(here - at(x, y - 1));
        if (y + 1 < height_) dy = std::min(dy, std::fabs(at(x, y + 1) - here));
        if (!std::isfinite(dx)) dx = 0;
        if (!std::isfinite(dy)) dy = 0;
        const float change = std::sqrt(dx * dx + dy * dy);
        slope_[static_cast<size_t>(y) * width_ + x] = kWeightOne / std::max(change, 1e-6f);
      }
    fieldWipe_ = &wipe;
  }

  // Four pixels at a time in SSE2 (which every build of ours targets): the compiler keeps
  // the clamping scalar otherwise, since it must mind NaNs the field never holds.
  void Weights(int32_t iy, int32_t ix0, int32_t ix1, float progress) {
    const float* field = field_.data() + static_cast<size_t>(iy) * width_;
    const float* slope = slope_.data() + static_cast<size_t>(iy) * width_;
    uint32_t* weights = weights_.data();
    const __m128 p = _mm_set1_ps(progress), half = _mm_set1_ps(kWeightOne / 2.0f + 0.5f);
    const __m128 zero = _mm_setzero_ps(), one = _mm_set1_ps(kWeightOne);
    int32_t x = ix0;
    for (; x + 4 <= ix1; x += 4) {
      __m128 w = _mm_add_ps(_mm_mul_ps(_mm_sub_ps(p, _mm_loadu_ps(field + x)), _mm_loadu_ps(slope + x)), half);
      w = _mm_min_ps(_mm_max_ps(w, zero), one);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(weights + x), _mm_cvttps_epi32(w));
    }
    for (; x < ix1; ++x) {
      const float w = (progress - field[x]) * slope[x] + kWeightOne / 2.0f + 0.5f;
      weights[x] = static_cast<uint32_t>(w < 0 ? 0 : w > kWeightOne ? kWeightOne : w);
    }
  }

  OSType type_;
  int32_t width_, height_;
  const WipeCode* fieldWipe_ = nullptr;
  std::vector<float> field_, slope_;
  std::vector<uint32_t> rowA_, rowB_, weights_;
  SourceRows a_, b_;
};

bool Decompresses(CodecType codecType) { return IsTransitionEffect(codecType); }

OSErr Make(const icm::DescriptionFields& description, std::unique_ptr<icm::Decompressor>& out) {
  if (description.fixed.width <= 0 || description.fixed.height <= 0) return badImageDescription;
  out = std::make_unique<TransitionEffect>(description.fixed.cType, description.fixed.width, description.fixed.height);
  return noErr;
}

// Joins the decompression sequences' table while the library loads.
[[maybe_unused]] const bool gRegistered = [] {
  icm::AddDecompressorKind({&Decompresses, &Make});
  return true;
}();

}  // namespace

bool IsTransitionEffect(OSType codecType) {
  int32_t first = 0, last = 0;
  return codecType == kCrossFadeTransitionType || WipeComponentRange(codecType, first, last);
}

bool ReadEffectParameters(std::span<const uint8_t> bytes, EffectParameters& parameters) {
  if (bytes.size() < kContainerHeader + kAtomHeader) return false;
  const uint8_t* root = bytes.data() + kContainerHeader;
  const uint32_t rootSize = bytes::loadU32(root);
  if (bytes::loadU32(root + 4) != kRoot || rootSize < kAtomHeader || rootSize > bytes.size() - kContainerHeader)
    return false;
  // Only the root's children matter; their own children, if any, are skipped whole.
  for (uint32_t at = kAtomHeader; at + kAtomHeader <= rootSize;) {
    const uint8_t* atom = root + at;
    const uint32_t size = bytes::loadU32(atom);
    if (size < kAtomHeader || size > rootSize - at) return false;
    const OSType type = bytes::loadU32(atom + 4);
    const int32_t id = static_cast<int32_t>(bytes::loadU32(atom + 8));
    const bool leaf = bytes::loadU16(atom + 14) == 0;
    if (leaf && size >= kAtomHeader + 4) {
      const uint32_t value = bytes::loadU32(atom + kAtomHeader);
      if (type == kWhat) parameters.what = value;
      if (type == kSource && id == 1) parameters.sourceA = value;
      if (type == kSource && id == 2) parameters.sourceB = value;
      if (type == kWipeID && id == 1) {
        parameters.hasWipeCode = true;
        parameters.wipeCode = static_cast<int32_t>(value);
      }
    }
    at += size;
  }
  return true;
}

double TransitionProgress(const ICMFrameTimeRecord* frameTime, TimeBase timeBase) {
  if (frameTime != nullptr) {
    const int64_t value =
        static_cast<int64_t>(uint64_t{static_cast<uint32_t>(frameTime->value.hi)} << 32 | frameTime->value.lo);
    if ((frameTime->flags & icmFrameTimeHasVirtualStartTimeAndDuration) != 0 && frameTime->virtualDuration > 0) {
      const int64_t start = static_cast<int64_t>(uint64_t{static_cast<uint32_t>(frameTime->virtualStartTime.hi)} << 32 |
                                                 frameTime->virtualStartTime.lo);
      return static_cast<double>(value - start) / frameTime->virtualDuration;
    }
    if (frameTime->duration > 0) return static_cast<double>(value) / frameTime->duration;
  }
  if (const movies::TimeBaseRecord* record = movies::FindTimeBase(timeBase); record != nullptr && record->scale > 0)
    return static_cast<double>(record->value()) / record->scale;
  return 0;
}

}  // namespace qt::effects
