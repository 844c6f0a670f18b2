// Drawing panorama views: the inverse cylindrical projection of docs/VR.md with bilinear
// sampling, four view pixels at a time in SSE2 (which every build of ours has: the toolchain
// file asks for it).
//
// Each row of the view is worked out exactly at every pixel: a row keeps its ray depth, so a
// pixel's position costs an arctangent polynomial, a square root and a division, done for four
// pixels at once. The positions of a run of pixels go to small arrays on the stack (column,
// row, and the two weights in 1/256ths as pairs of 16-bit factors), and the sampling loop then
// blends each pixel's four neighbours with two multiply-adds per direction. The panorama is
// padded with an extra column and row when its node loads, so no sample tests an edge, and its
// pixels are kept in the offscreens' byte order, so a 32-bit view stores each blend as it is.
#include <emmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "vr/vr_engine.h"

namespace qt::vr {
namespace {

constexpr double kPi = 3.14159265358979323846;

// A whole turn wraps across its seam; anything less clamps at its ends.
bool Wraps(const Panorama& pano) { return pano.maxPan - pano.minPan >= 360.0f - 1e-4f; }

// The projection's fixed parts for one view: docs/VR.md, "Drawing".
struct Projection {
  double radius = 0;  // the cylinder's radius in panorama pixels
  double f = 0;       // the view's focal length in view pixels
  double ct = 1, st = 0;
  double centreU = 0;  // the panorama column at the view's centre

  Projection(const Panorama& pano, float panDegrees, float tiltDegrees, float fovDegrees, int32_t h) {
    const double range = pano.maxPan - pano.minPan;
    radius = pano.width / (range * kPi / 180.0);
    f = h / 2.0 / std::tan(fovDegrees * kPi / 360.0);
    const double tilt = tiltDegrees * kPi / 180.0;
    ct = std::cos(tilt);
    st = std::sin(tilt);
    centreU = (pano.maxPan - panDegrees) / range * pano.width;
  }
};

// atan of four values, within 1e-5 radians: the polynomial on [-1, 1], and pi/2 - atan(1/t)
// beyond.
inline __m128 Atan4(__m128 t) {
  const __m128 sign = _mm_set1_ps(-0.0f);
  const __m128 at = _mm_andnot_ps(sign, t);
  const __m128 one = _mm_set1_ps(1.0f);
  const __m128 big = _mm_cmpgt_ps(at, one);
  const __m128 x = _mm_min_ps(at, _mm_div_ps(one, at));  // 1 / 0 is infinite, and min takes 0
  const __m128 x2 = _mm_mul_ps(x, x);
  __m128 p = _mm_set1_ps(-0.01172120f);
  p = _mm_add_ps(_mm_mul_ps(p, x2), _mm_set1_ps(0.05265332f));
  p = _mm_add_ps(_mm_mul_ps(p, x2), _mm_set1_ps(-0.11643287f));
  p = _mm_add_ps(_mm_mul_ps(p, x2), _mm_set1_ps(0.19354346f));
  p = _mm_add_ps(_mm_mul_ps(p, x2), _mm_set1_ps(-0.33262347f));
  p = _mm_add_ps(_mm_mul_ps(p, x2), _mm_set1_ps(0.99997726f));
  p = _mm_mul_ps(p, x);
  const __m128 turned = _mm_sub_ps(_mm_set1_ps(1.5707963f), p);
  p = _mm_or_ps(_mm_and_ps(big, turned), _mm_andnot_ps(big, p));
  return _mm_or_ps(p, _mm_and_ps(sign, t));
}

// A position's whole pixel and its weight as the 16-bit factor pair (256 - w, w) that
// _mm_madd_epi16 takes, w the fraction in 1/256ths, rounded (256 takes the second pixel whole).
// The position is clamped to [0, last] first, which also turns a NaN into 0.
inline void Split(__m128 p, __m128 last, __m128i& whole, __m128i& weights) {
  p = _mm_min_ps(_mm_max_ps(p, _mm_setzero_ps()), last);
  whole = _mm_cvttps_epi32(p);
  const __m128i w = _mm_cvtps_epi32(_mm_mul_ps(_mm_sub_ps(p, _mm_cvtepi32_ps(whole)), _mm_set1_ps(256.0f)));
  weights = _mm_or_si128(_mm_slli_epi32(w, 16), _mm_sub_epi32(_mm_set1_epi32(256), w));
}

// The bilinear blend at p (its right neighbour next, the row below `stride` words on), with
// each direction rounded as it is blended.
inline uint32_t Blend(const uint32_t* p, size_t stride, int32_t wx, int32_t wy) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i half = _mm_set1_epi32(128);
  __m128i top = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
  __m128i bottom = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + stride));
  // Each channel of the left pixel beside the same channel of the right one, 16 bits each.
  top = _mm_unpacklo_epi8(_mm_unpacklo_epi8(top, _mm_srli_si128(top, 4)), zero);
  bottom = _mm_unpacklo_epi8(_mm_unpacklo_epi8(bottom, _mm_srli_si128(bottom, 4)), zero);
  const __m128i across = _mm_set1_epi32(wx);
  const __m128i upper = _mm_srli_epi32(_mm_add_epi32(_mm_madd_epi16(top, across), half), 8);
  const __m128i lower = _mm_srli_epi32(_mm_add_epi32(_mm_madd_epi16(bottom, across), half), 8);
  __m128i mixed = _mm_madd_epi16(_mm_or_si128(upper, _mm_slli_epi32(lower, 16)), _mm_set1_epi32(wy));
  mixed = _mm_srli_epi32(_mm_add_epi32(mixed, half), 8);
  mixed = _mm_packs_epi32(mixed, mixed);
  return static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(mixed, mixed)));
}

// A blended pixel (bytes 0xFF, R, G, B in memory order) into the target's format.
template <imaging::PixelFormat Format>
inline void Store(uint8_t* out, uint32_t p) {
  if constexpr (Format == imaging::PixelFormat::argb32 || Format == imaging::PixelFormat::xrgb32) {
    std::memcpy(out, &p, 4);
  } else {
    uint8_t bytes[4];
    std::memcpy(bytes, &p, 4);
    const uint8_t r = bytes[1], g = bytes[2], b = bytes[3];
    if constexpr (Format == imaging::PixelFormat::rgb24) {
      out[0] = r, out[1] = g, out[2] = b;
    } else if constexpr (Format == imaging::PixelFormat::bgr24) {
      out[0] = b, out[1] = g, out[2] = r;
    } else {
      const auto v16 = static_cast<uint16_t>((r >> 3) << 10 | (g >> 3) << 5 | b >> 3);
      out[0] = static_cast<uint8_t>(v16 >> 8), out[1] = static_cast<uint8_t>(v16);
    }
  }
}

template <imaging::PixelFormat Format>
void RenderInto(const Panorama& pano, float panDegrees, float tiltDegrees, float fovDegrees,
                const imaging::PixelView& target) {
  constexpr int bpp = Format == imaging::PixelFormat::xrgb1555be ? 2
                      : (Format == imaging::PixelFormat::rgb24 || Format == imaging::PixelFormat::bgr24) ? 3
                                                                                                        : 4;
  const int32_t w = target.width, h = target.height, W = pano.width, H = pano.height;
  const Projection view(pano, panDegrees, tiltDegrees, fovDegrees, h);
  const bool wraps = Wraps(pano);
  const size_t stride = static_cast<size_t>(pano.stride);
  const uint32_t* src = pano.rgb.data();
  const auto Wf = static_cast<float>(W);
  const __m128 width = _mm_set1_ps(Wf);
  // The largest column a sample may start at: below W on a whole turn (its right neighbour is
  // the padding, column 0 again), the last column otherwise.
  const __m128 lastU = _mm_set1_ps(wraps ? std::nextafter(Wf, 0.0f) : Wf - 1);
  const __m128 lastV = _mm_set1_ps(static_cast<float>(H - 1));
  const __m128 centreU = _mm_set1_ps(static_cast<float>(view.centreU) - 0.5f);
  const __m128 perRadian = _mm_set1_ps(static_cast<float>(view.radius));
  const __m128 middle = _mm_set1_ps(static_cast<float>(H) / 2 - 0.5f);
  const __m128 one = _mm_set1_ps(1.0f);
  const __m128 steps = _mm_set_ps(3, 2, 1, 0);

  constexpr int32_t kRun = 64;
  // Each row of samples is also a prefetch of the panorama rows a few view rows further down,
  // about twice as many as a view row spans at the centre: a tilted view crosses the rows
  // aslant, which the processor's own prefetching does not follow (over twice the speed).
  const double lead = 2.5 + 2 * view.radius / view.f;  // infinite or NaN for a field of view of 180 or more
  const int32_t ahead = lead >= 2 && lead < 32 ? static_cast<int32_t>(lead) : lead >= 32 ? 32 : 2;
  alignas(16) int32_t xs[kRun], ys[kRun], wxs[kRun], wys[kRun];
  for (int32_t j = 0; j < h; ++j) {
    const double b = h / 2.0 - (j + 0.5);  // up from the view's centre
    const double yp = b * view.ct + view.f * view.st;
    const double zp = view.f * view.ct - b * view.st;  // > 0: tilt and field of view stay within the cylinder
    const __m128 invZ = _mm_set1_ps(static_cast<float>(1.0 / zp));
    const __m128 height = _mm_set1_ps(static_cast<float>(view.radius * yp / zp));
    uint8_t* out = target.row(j);
    for (int32_t i0 = 0; i0 < w; i0 += kRun) {
      const int32_t n = std::min(kRun, w - i0);
      for (int32_t k = 0; k < n; k += 4) {
        const __m128 a = _mm_add_ps(_mm_set1_ps(static_cast<float>(i0 + k) + 0.5f - static_cast<float>(w) / 2), steps);
        const __m128 t = _mm_mul_ps(a, invZ);
        // Right of centre is less pan, so further right in the panorama.
        __m128 u = _mm_add_ps(centreU, _mm_mul_ps(perRadian, Atan4(t)));
        const __m128 v = _mm_sub_ps(middle, _mm_div_ps(height, _mm_sqrt_ps(_mm_add_ps(one, _mm_mul_ps(t, t)))));
        if (wraps) {
          // Within half a turn of [0, W): one turn either way brings it in.
          u = _mm_add_ps(u, _mm_and_ps(_mm_cmplt_ps(u, _mm_setzero_ps()), width));
          u = _mm_sub_ps(u, _mm_and_ps(_mm_cmpge_ps(u, width), width));
        }
        __m128i x, wx, y, wy;
        Split(u, lastU, x, wx);
        Split(v, lastV, y, wy);
        _mm_store_si128(reinterpret_cast<__m128i*>(xs + k), x);
        _mm_store_si128(reinterpret_cast<__m128i*>(wxs + k), wx);
        _mm_store_si128(reinterpret_cast<__m128i*>(ys + k), y);
        _mm_store_si128(reinterpret_cast<__m128i*>(wys + k), wy);
      }
      for (int32_t k = 0; k < n; ++k, out += bpp) {
        const uint32_t* p = src + static_cast<size_t>(ys[k]) * stride + xs[k];
        _mm_prefetch(reinterpret_cast<const char*>(src + static_cast<size_t>(std::min(ys[k] + ahead, H)) * stride + xs[k]),
                     _MM_HINT_T0);
        Store<Format>(out, Blend(p, stride, wxs[k], wys[k]));
      }
    }
  }
}

}  // namespace

void PrepareForDrawing(Panorama& pano) {
  const auto W = static_cast<size_t>(pano.width), H = static_cast<size_t>(pano.height);
  if (W == 0 || H == 0 || pano.rgb.size() < W * H) return;
  const size_t stride = W + 1;
  const bool wraps = Wraps(pano);
  pano.rgb.resize(stride * (H + 1));
  // Rows move to later places, so the last goes first, and each from its right end.
  uint32_t* base = pano.rgb.data();
  for (size_t y = H; y-- > 0;) {
    const uint32_t* from = base + y * W;
    uint32_t* to = base + y * stride;
    for (size_t x = W; x-- > 0;) to[x] = __builtin_bswap32(from[x]) | 0xFFu;  // 0x00RRGGBB to FF R G B
    to[W] = wraps ? to[0] : to[W - 1];
  }
  std::copy_n(base + (H - 1) * stride, stride, base + H * stride);
  pano.stride = static_cast<int32_t>(stride);
}

void RenderView(const Panorama& pano, float panDegrees, float tiltDegrees, float fovDegrees, const imaging::PixelView& target) {
  if (target.width <= 0 || target.height <= 0 || pano.width <= 0 || pano.height <= 0 || pano.stride != pano.width + 1 ||
      pano.rgb.size() < static_cast<size_t>(pano.stride) * (pano.height + 1) || !(pano.maxPan > pano.minPan)) {
    return;
  }
  switch (target.format) {
    case imaging::PixelFormat::argb32:
      return RenderInto<imaging::PixelFormat::argb32>(pano, panDegrees, tiltDegrees, fovDegrees, target);
    case imaging::PixelFormat::xrgb32:
      return RenderInto<imaging::PixelFormat::xrgb32>(pano, panDegrees, tiltDegrees, fovDegrees, target);
    case imaging::PixelFormat::rgb24:
      return RenderInto<imaging::PixelFormat::rgb24>(pano, panDegrees, tiltDegrees, fovDegrees, target);
    case imaging::PixelFormat::bgr24:
      return RenderInto<imaging::PixelFormat::bgr24>(pano, panDegrees, tiltDegrees, fovDegrees, target);
    case imaging::PixelFormat::xrgb1555be:
      return RenderInto<imaging::PixelFormat::xrgb1555be>(pano, panDegrees, tiltDegrees, fovDegrees, target);
  }
}

bool PanoramaPixelAt(const Panorama& pano, float panDegrees, float tiltDegrees, float fovDegrees, int32_t w, int32_t h,
                     int32_t i, int32_t j, int32_t& x, int32_t& y) {
  if (i < 0 || j < 0 || i >= w || j >= h || pano.width <= 0 || pano.height <= 0 || !(pano.maxPan > pano.minPan)) return false;
  const Projection view(pano, panDegrees, tiltDegrees, fovDegrees, h);
  const double a = i + 0.5 - w / 2.0, b = h / 2.0 - (j + 0.5);
  const double yp = b * view.ct + view.f * view.st;
  const double zp = view.f * view.ct - b * view.st;
  const double u = view.centreU + view.radius * std::atan2(a, zp);
  const double v = pano.height / 2.0 - view.radius * yp / std::hypot(a, zp);
  if (!std::isfinite(u) || !(v >= 0 && v < pano.height)) return false;
  double column = std::floor(u);
  if (Wraps(pano)) {
    column = std::fmod(column, static_cast<double>(pano.width));
    if (column < 0) column += pano.width;
  } else if (column < 0 || column >= pano.width) {
    return false;
  }
  x = static_cast<int32_t>(column);
  y = static_cast<int32_t>(std::floor(v));
  return true;
}

}  // namespace qt::vr
