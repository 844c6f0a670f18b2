#include "imaging/ColorConvert.h"

#include <algorithm>
#include <cstring>
#include <emmintrin.h>
#include <string>

#include "imaging/BandWorkers.h"

namespace qt::imaging {

namespace {

// Chroma is kept between the passes with 6 fractional bits, so that rounding between them
// stays well below what libswscale's accurate rounding leaves.
constexpr int kChromaFraction = 6;
constexpr int32_t kWeightShift = 15;
constexpr int32_t kChromaBias = (128 << kWeightShift) + (1 << (kWeightShift - kChromaFraction - 1));

// libswscale's default bicubic kernel (B = 0, C = 0.6) stretched over two source samples,
// sampled at the distances 0.5, 1.5, 2.5 and 3.5 from a chroma sample that sits between two
// luma samples; in 1/1024, summing to 1024 over both sides.
constexpr int32_t kTap0 = 446, kTap1 = 123, kTap2 = -43, kTap3 = -14;
constexpr int kTapShift = 10;
static_assert(2 * (kTap0 + kTap1 + kTap2 + kTap3) == 1 << kTapShift);

// Each full-width chroma row holds its even samples, then its odd ones, so that the
// horizontal filter reads both at unit stride; kPad samples either side take the edge's value.
constexpr int32_t kPad = 4;
constexpr int32_t kRingRows = 8;
// Horizontally filtered chroma is held, as libswscale holds it, below 256: a colour at the
// edge of the range overshoots no further on its way down the rows.
constexpr int16_t kFilteredMax = (1 << (8 + kChromaFraction)) - 1;

uint8_t clampToByte(int32_t v) { return static_cast<uint8_t>(std::clamp(v, 0, 255)); }

int32_t clampRow(int32_t y, int32_t height) { return std::clamp(y, int32_t{0}, height - 1); }

// Byte offsets of R, G and B within a pixel.
struct ChannelOffsets {
  int r, g, b, bytes;
};

ChannelOffsets channelOffsetsOf(PixelFormat format) {
  switch (format) {
    case PixelFormat::rgb24: return {0, 1, 2, 3};
    case PixelFormat::bgr24: return {2, 1, 0, 3};
    default: return {1, 2, 3, 4};  // argb32 and xrgb32
  }
}

}  // namespace

// BT.601 with Kr 0.299 and Kb 0.114, in 1/32768; each chroma row sums to 0 and each luma
// row to the range's span, so that greys stay grey and white stays at the top of the range.
struct YuvWeights {
  int16_t y[3], u[3], v[3];  // R, G, B
  int32_t yBias;             // the range's black and the rounding, in 1/32768
};

namespace {

constexpr int32_t kYRounding = 1 << (kWeightShift - 1);
constexpr YuvWeights kFullRange{{9798, 19235, 3735}, {-5529, -10855, 16384}, {16384, -13720, -2664}, kYRounding};
constexpr YuvWeights kVideoRange{
    {8414, 16520, 3208}, {-4857, -9535, 14392}, {14392, -12052, -2340}, (16 << kWeightShift) + kYRounding};

// Two 16-bit values for the two halves of each 32-bit lane, as _mm_madd_epi16 pairs them.
inline __m128i pairOf(int32_t low, int32_t high) {
  return _mm_set1_epi32(static_cast<int32_t>((static_cast<uint32_t>(high) << 16) | (static_cast<uint32_t>(low) & 0xFFFF)));
}

// One channel's weights as the multiply-adds take them: (R, B) pairs and (0, G) pairs.
struct ChannelWeights {
  __m128i redBlue, green;
  explicit ChannelWeights(const int16_t w[3]) : redBlue(pairOf(w[0], w[2])), green(pairOf(0, w[1])) {}
};

// Four pixels' weighted sums: `redBlue` holds (R, B) and `green` (0, G) per pixel.
inline __m128i weighed(__m128i redBlue, __m128i green, const ChannelWeights& w) {
  return _mm_add_epi32(_mm_madd_epi16(redBlue, w.redBlue), _mm_madd_epi16(green, w.green));
}

// Chroma of eight pixels, already weighed (two registers of four sums), stored as four even
// and four odd samples.
inline void storeChroma(__m128i first, __m128i second, int16_t* even, int16_t* odd) {
  const __m128i bias = _mm_set1_epi32(kChromaBias);
  first = _mm_srai_epi32(_mm_add_epi32(first, bias), kWeightShift - kChromaFraction);
  second = _mm_srai_epi32(_mm_add_epi32(second, bias), kWeightShift - kChromaFraction);
  const __m128 f = _mm_castsi128_ps(first), s = _mm_castsi128_ps(second);
  const __m128i evens = _mm_castps_si128(_mm_shuffle_ps(f, s, _MM_SHUFFLE(2, 0, 2, 0)));
  const __m128i odds = _mm_castps_si128(_mm_shuffle_ps(f, s, _MM_SHUFFLE(3, 1, 3, 1)));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(even), _mm_packs_epi32(evens, evens));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(odd), _mm_packs_epi32(odds, odds));
}

}  // namespace

int32_t chromaWidth(const YuvPlanes& planes) { return (planes.width + 1) / 2; }

int32_t chromaHeight(const YuvPlanes& planes) {
  return planes.chroma == ChromaLayout::halfWidthHalfHeight ? (planes.height + 1) / 2 : planes.height;
}

bool RgbToYuvConverter::handlesSource(PixelFormat format) {
  switch (format) {
    case PixelFormat::argb32:
    case PixelFormat::xrgb32:
    case PixelFormat::rgb24:
    case PixelFormat::bgr24: return true;
    case PixelFormat::xrgb1555be: return false;
  }
  return false;
}

int16_t* RgbToYuvConverter::ringRow(Band& band, int32_t plane, int32_t y) const {
  return &band.ring[static_cast<size_t>((plane * kRingRows + (y % kRingRows)) * halfWidth_)];
}

void RgbToYuvConverter::lumaAndChromaRow(const ConstPixelView& src, int32_t y, uint8_t* luma, Band& band,
                                         const YuvWeights& w) {
  const uint8_t* in = src.row(y);
  int16_t* u = band.fullRows.data();
  int16_t* v = u + rowStride_;
  int16_t* uEven = u + kPad;
  int16_t* uOdd = u + halfWidth_ + 3 * kPad;
  int16_t* vEven = v + kPad;
  int16_t* vOdd = v + halfWidth_ + 3 * kPad;
  const int32_t width = src.width;
  int32_t x = 0;
  // Eight pixels held as bytes x, R, G, B (or x, B, G, R with `redBlue` weights swapped),
  // read as two 16-bit halves: shifted down they give (R, B), masked (0, G), and the first
  // byte, alpha or padding, drops out of both.
  const __m128i greenOnly = _mm_set1_epi32(0x00FF0000);
  const __m128i yBias = _mm_set1_epi32(w.yBias);
  auto eightPixels = [&](__m128i first, __m128i second, const ChannelWeights& wy, const ChannelWeights& wu,
                         const ChannelWeights& wv) {
    const __m128i redBlue03 = _mm_srli_epi16(first, 8), green03 = _mm_and_si128(first, greenOnly);
    const __m128i redBlue47 = _mm_srli_epi16(second, 8), green47 = _mm_and_si128(second, greenOnly);

    const __m128i y03 = _mm_srai_epi32(_mm_add_epi32(weighed(redBlue03, green03, wy), yBias), kWeightShift);
    const __m128i y47 = _mm_srai_epi32(_mm_add_epi32(weighed(redBlue47, green47, wy), yBias), kWeightShift);
    const __m128i y07 = _mm_packs_epi32(y03, y47);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(luma + x), _mm_packus_epi16(y07, y07));

    storeChroma(weighed(redBlue03, green03, wu), weighed(redBlue47, green47, wu), uEven + x / 2, uOdd + x / 2);
    storeChroma(weighed(redBlue03, green03, wv), weighed(redBlue47, green47, wv), vEven + x / 2, vOdd + x / 2);
  };
  if (bytesPerPixel(src.format) == 4) {
    // Loaded once: the compiler cannot tell that the stores below leave `w` alone.
    const ChannelWeights wy(w.y), wu(w.u), wv(w.v);
    for (; x + 8 <= width; x += 8) {
      eightPixels(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 4 * x)),
                  _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 4 * x + 16)), wy, wu, wv);
    }
  } else if (src.format == PixelFormat::rgb24 || src.format == PixelFormat::bgr24) {
    // A track's frames are drawn into 24-bit worlds, so this row is the common one. Each
    // pixel's word, read at its first byte and moved up a byte, is the 32-bit layout with the
    // next pixel's first byte shifted out. The last pixel's word would reach one byte past
    // the row, so the group holding it is left to the loop below.
    const bool bgr = src.format == PixelFormat::bgr24;
    const int16_t swappedY[3] = {w.y[2], w.y[1], w.y[0]}, swappedU[3] = {w.u[2], w.u[1], w.u[0]},
                  swappedV[3] = {w.v[2], w.v[1], w.v[0]};
    const ChannelWeights wy(bgr ? swappedY : w.y), wu(bgr ? swappedU : w.u), wv(bgr ? swappedV : w.v);
    auto word = [](const uint8_t* p) {
      int32_t v;
      std::memcpy(&v, p, 4);
      return v;
    };
    for (; x + 9 <= width; x += 8) {
      const uint8_t* p = in + 3 * x;
      eightPixels(_mm_slli_epi32(_mm_setr_epi32(word(p), word(p + 3), word(p + 6), word(p + 9)), 8),
                  _mm_slli_epi32(_mm_setr_epi32(word(p + 12), word(p + 15), word(p + 18), word(p + 21)), 8), wy, wu,
                  wv);
    }
  }
  // The same integer arithmetic one pixel at a time, for what the loops above leave of a row.
  const ChannelOffsets at = channelOffsetsOf(src.format);
  for (; x < width; ++x) {
    const uint8_t* p = in + static_cast<ptrdiff_t>(x) * at.bytes;
    const int32_t r = p[at.r], g = p[at.g], b = p[at.b];
    luma[x] = clampToByte((w.y[0] * r + w.y[1] * g + w.y[2] * b + w.yBias) >> kWeightShift);
    const auto cu = static_cast<int16_t>((w.u[0] * r + w.u[1] * g + w.u[2] * b + kChromaBias) >>
                                         (kWeightShift - kChromaFraction));
    const auto cv = static_cast<int16_t>((w.v[0] * r + w.v[1] * g + w.v[2] * b + kChromaBias) >>
                                         (kWeightShift - kChromaFraction));
    const int32_t half = x / 2;
    if (x & 1) {
      uOdd[half] = cu;
      vOdd[half] = cv;
    } else {
      uEven[half] = cu;
      vEven[half] = cv;
    }
  }
  // Past either end a row repeats its edge sample, as libswscale's filters do.
  const int32_t evens = (width + 1) / 2, odds = width / 2;
  for (int16_t* row : {u, v}) {
    int16_t* even = row + kPad;
    int16_t* odd = row + halfWidth_ + 3 * kPad;
    const int16_t left = even[0];
    const int16_t right = (width & 1) ? even[evens - 1] : odd[odds - 1];
    std::fill(even - kPad, even, left);
    std::fill(odd - kPad, odd, left);
    std::fill(even + evens, even + halfWidth_ + kPad, right);
    std::fill(odd + odds, odd + halfWidth_ + kPad, right);
  }
}

namespace {

inline __m128i loadSamples(const int16_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

// The horizontal half of the chroma filter: output i sits between inputs 2i and 2i + 1, and
// `even` and `odd` are the two halves of a padded row. The inputs come straight from the
// colour pass, within 0 and 255 << kChromaFraction, so two of them sum without leaving
// 16 bits.
inline int32_t acrossSum(const int16_t* even, const int16_t* odd, int32_t i) {
  return kTap0 * (even[i] + odd[i]) + kTap1 * (odd[i - 1] + even[i + 1]) + kTap2 * (even[i - 1] + odd[i + 1]) +
         kTap3 * (odd[i - 2] + even[i + 2]);
}

// acrossSum for outputs i to i + 7, rounded and shifted down by `shift`, as eight 16-bit
// samples (saturated).
inline __m128i acrossSums(const int16_t* even, const int16_t* odd, int32_t i, int shift) {
  const __m128i inner = pairOf(kTap0, kTap1), outer = pairOf(kTap2, kTap3);
  const __m128i rounding = _mm_set1_epi32(1 << (shift - 1));
  const __m128i s0 = _mm_add_epi16(loadSamples(even + i), loadSamples(odd + i));
  const __m128i s1 = _mm_add_epi16(loadSamples(odd + i - 1), loadSamples(even + i + 1));
  const __m128i s2 = _mm_add_epi16(loadSamples(even + i - 1), loadSamples(odd + i + 1));
  const __m128i s3 = _mm_add_epi16(loadSamples(odd + i - 2), loadSamples(even + i + 2));
  __m128i lo = _mm_add_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(s0, s1), inner),
                             _mm_madd_epi16(_mm_unpacklo_epi16(s2, s3), outer));
  __m128i hi = _mm_add_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(s0, s1), inner),
                             _mm_madd_epi16(_mm_unpackhi_epi16(s2, s3), outer));
  lo = _mm_srai_epi32(_mm_add_epi32(lo, rounding), shift);
  hi = _mm_srai_epi32(_mm_add_epi32(hi, rounding), shift);
  return _mm_packs_epi32(lo, hi);
}

// 4:2:2: the horizontal filter gives the final samples.
void filterAcrossToBytes(const int16_t* row, int32_t halfStride, int32_t count, uint8_t* out) {
  const int16_t* even = row + kPad;
  const int16_t* odd = row + halfStride + kPad;
  constexpr int kShift = kTapShift + kChromaFraction;
  int32_t i = 0;
  for (; i + 8 <= count; i += 8) {
    const __m128i samples = acrossSums(even, odd, i, kShift);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(samples, samples));
  }
  for (; i < count; ++i) out[i] = clampToByte((acrossSum(even, odd, i) + (1 << (kShift - 1))) >> kShift);
}

// 4:2:0: the horizontal filter gives a row for the vertical one, at the intermediate precision.
void filterAcrossToRow(const int16_t* row, int32_t halfStride, int32_t count, int16_t* out) {
  const int16_t* even = row + kPad;
  const int16_t* odd = row + halfStride + kPad;
  const __m128i most = _mm_set1_epi16(kFilteredMax);
  int32_t i = 0;
  for (; i + 8 <= count; i += 8)
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_min_epi16(acrossSums(even, odd, i, kTapShift), most));
  for (; i < count; ++i)
    out[i] = static_cast<int16_t>(std::min<int32_t>((acrossSum(even, odd, i) + (1 << (kTapShift - 1))) >> kTapShift, kFilteredMax));
}

// The vertical half: eight horizontally filtered rows, the result centred between the
// fourth and the fifth. Those rows stay below 256 << kChromaFraction (and overshoot below 0
// by a fraction of that), so two of them sum without leaving 16 bits.
void filterDown(const int16_t* const rows[8], int32_t count, uint8_t* out) {
  const int16_t *r0 = rows[0], *r1 = rows[1], *r2 = rows[2], *r3 = rows[3];
  const int16_t *r4 = rows[4], *r5 = rows[5], *r6 = rows[6], *r7 = rows[7];
  constexpr int kShift = kTapShift + kChromaFraction;
  const __m128i inner = pairOf(kTap0, kTap1), outer = pairOf(kTap2, kTap3);
  const __m128i rounding = _mm_set1_epi32(1 << (kShift - 1));
  int32_t i = 0;
  for (; i + 8 <= count; i += 8) {
    const __m128i s0 = _mm_add_epi16(loadSamples(r3 + i), loadSamples(r4 + i));
    const __m128i s1 = _mm_add_epi16(loadSamples(r2 + i), loadSamples(r5 + i));
    const __m128i s2 = _mm_add_epi16(loadSamples(r1 + i), loadSamples(r6 + i));
    const __m128i s3 = _mm_add_epi16(loadSamples(r0 + i), loadSamples(r7 + i));
    __m128i lo = _mm_add_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(s0, s1), inner),
                               _mm_madd_epi16(_mm_unpacklo_epi16(s2, s3), outer));
    __m128i hi = _mm_add_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(s0, s1), inner),
                               _mm_madd_epi16(_mm_unpackhi_epi16(s2, s3), outer));
    lo = _mm_srai_epi32(_mm_add_epi32(lo, rounding), kShift);
    hi = _mm_srai_epi32(_mm_add_epi32(hi, rounding), kShift);
    const __m128i samples = _mm_packs_epi32(lo, hi);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(samples, samples));
  }
  for (; i < count; ++i) {
    const int32_t sum = kTap0 * (r3[i] + r4[i]) + kTap1 * (r2[i] + r5[i]) + kTap2 * (r1[i] + r6[i]) +
                        kTap3 * (r0[i] + r7[i]);
    out[i] = clampToByte((sum + (1 << (kShift - 1))) >> kShift);
  }
}

}  // namespace

struct RgbToYuvConverter::Job {
  RgbToYuvConverter* converter;
  const ConstPixelView* src;
  const YuvPlanes* dst;
  int32_t bandRows;  // chroma rows per band
};

void RgbToYuvConverter::convertBandJob(void* opaque, int32_t band) {
  const Job& job = *static_cast<const Job*>(opaque);
  const int32_t first = band * job.bandRows;
  const int32_t end = std::min(first + job.bandRows, chromaHeight(*job.dst));
  if (first < end) job.converter->convertBand(job, job.converter->bands_[static_cast<size_t>(band)], first, end);
}

void RgbToYuvConverter::convertBand(const Job& job, Band& band, int32_t firstChromaRow, int32_t endChromaRow) {
  const ConstPixelView& src = *job.src;
  const YuvPlanes& dst = *job.dst;
  const YuvWeights& w = dst.fullRange ? kFullRange : kVideoRange;
  const int32_t cw = halfWidth_;
  const int32_t halfStride = cw + 2 * kPad;
  auto chromaOut = [&](int32_t plane, int32_t row) {
    return dst.data[plane + 1] + static_cast<ptrdiff_t>(row) * dst.rowBytes[plane + 1];
  };
  auto fullRow = [&](int32_t plane) { return band.fullRows.data() + plane * rowStride_; };
  if (dst.chroma == ChromaLayout::halfWidth) {
    for (int32_t y = firstChromaRow; y < endChromaRow; ++y) {
      lumaAndChromaRow(src, y, dst.data[0] + static_cast<ptrdiff_t>(y) * dst.rowBytes[0], band, w);
      for (int32_t plane = 0; plane < 2; ++plane) filterAcrossToBytes(fullRow(plane), halfStride, cw, chromaOut(plane, y));
    }
    return;
  }
  // Chroma row j sits between luma rows 2j and 2j + 1 and takes rows 2j - 3 to 2j + 4:
  // eight rows, the most the ring holds. The band writes the luma of its own rows only; the
  // chroma of its neighbours' rows it works out again.
  const int32_t ownFirst = 2 * firstChromaRow;
  const int32_t ownEnd = std::min(2 * endChromaRow, dst.height);
  int32_t converted = std::max(ownFirst - 3, 0);
  auto convertRow = [&](int32_t y) {
    const bool own = y >= ownFirst && y < ownEnd;
    uint8_t* luma = own ? dst.data[0] + static_cast<ptrdiff_t>(y) * dst.rowBytes[0] : band.spareLuma.data();
    lumaAndChromaRow(src, y, luma, band, w);
    for (int32_t plane = 0; plane < 2; ++plane) filterAcrossToRow(fullRow(plane), halfStride, cw, ringRow(band, plane, y));
  };
  for (int32_t j = firstChromaRow; j < endChromaRow; ++j) {
    const int32_t needed = std::min(2 * j + 4, dst.height - 1);
    for (; converted <= needed; ++converted) convertRow(converted);
    for (int32_t plane = 0; plane < 2; ++plane) {
      const int16_t* rows[8];
      for (int32_t k = 0; k < 8; ++k) rows[k] = ringRow(band, plane, clampRow(2 * j - 3 + k, dst.height));
      filterDown(rows, cw, chromaOut(plane, j));
    }
  }
}

Outcome RgbToYuvConverter::convert(const ConstPixelView& src, const YuvPlanes& dst, BandWorkers* workers) {
  if (Outcome s = validateView(src); !s) return s;
  if (!handlesSource(src.format))
    return {ErrorCode::unsupported, std::string("no YUV conversion from ") + pixelFormatName(src.format)};
  if (src.width != dst.width || src.height != dst.height)
    return {ErrorCode::invalidArgument, "YUV planes and source differ in size"};
  const int32_t cw = chromaWidth(dst), ch = chromaHeight(dst);
  if (!dst.data[0] || !dst.data[1] || !dst.data[2] || dst.rowBytes[0] < dst.width || dst.rowBytes[1] < cw ||
      dst.rowBytes[2] < cw)
    return {ErrorCode::invalidArgument, "YUV planes are missing or their rows are too short"};

  // A band recomputes three rows of chroma on either side, so bands stay some rows tall.
  constexpr int32_t kMinBandRows = 16;
  int32_t bandCount = 1;
  if (workers) bandCount = std::clamp(ch / kMinBandRows, int32_t{1}, workers->threads());
  if (lumaWidth_ != dst.width || bands_.size() != static_cast<size_t>(bandCount)) {
    halfWidth_ = cw;
    lumaWidth_ = dst.width;
    rowStride_ = 2 * (cw + 2 * kPad);
    bands_.resize(static_cast<size_t>(bandCount));
    for (Band& band : bands_) {
      band.fullRows.assign(static_cast<size_t>(2 * rowStride_), 0);
      band.ring.assign(static_cast<size_t>(2 * kRingRows * cw), 0);
      band.spareLuma.assign(static_cast<size_t>(dst.width), 0);
    }
  }
  Job job{this, &src, &dst, (ch + bandCount - 1) / bandCount};
  if (bandCount == 1) {
    convertBand(job, bands_[0], 0, ch);
    return {};
  }
  workers->run(&RgbToYuvConverter::convertBandJob, &job, bandCount);
  return {};
}

}  // namespace qt::imaging
