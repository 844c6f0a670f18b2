#include "imaging/CodecQuality.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace qt::imaging {

namespace {

struct Knot {
  CodecQ quality;
  double value;
};

// Piecewise linear between the named grades, so that a dialog's slider moves smoothly.
template <size_t N>
double interpolate(const Knot (&knots)[N], CodecQ quality) {
  quality = std::min(quality, codecq::lossless);
  for (size_t i = 1; i < N; ++i) {
    if (quality <= knots[i].quality) {
      const Knot& a = knots[i - 1];
      const Knot& b = knots[i];
      double t = double(quality - a.quality) / double(b.quality - a.quality);
      return a.value + t * (b.value - a.value);
    }
  }
  return knots[N - 1].value;
}

}  // namespace

int jpegQScaleFor(CodecQ quality) {
  static constexpr Knot knots[] = {{codecq::minimum, 31}, {codecq::low, 12}, {codecq::normal, 5},
                                   {codecq::high, 3},     {codecq::maximum, 1},
                                   {codecq::lossless, 1}};
  return std::clamp(static_cast<int>(std::lround(interpolate(knots, quality))), 1, 31);
}

int x264CrfFor(CodecQ quality) {
  static constexpr Knot knots[] = {{codecq::minimum, 40}, {codecq::low, 30}, {codecq::normal, 23},
                                   {codecq::high, 18},    {codecq::maximum, 12},
                                   {codecq::lossless, 0}};
  if (quality >= codecq::lossless) return 0;
  return std::clamp(static_cast<int>(std::lround(interpolate(knots, quality))), 1, 51);
}

int x265CrfFor(CodecQ quality) {
  static constexpr Knot knots[] = {{codecq::minimum, 45}, {codecq::low, 35}, {codecq::normal, 28},
                                   {codecq::high, 23},    {codecq::maximum, 16},
                                   {codecq::lossless, 1}};
  return std::clamp(static_cast<int>(std::lround(interpolate(knots, quality))), 1, 51);
}

bool wantsFullChroma(CodecQ quality) { return quality >= codecq::high; }

}  // namespace qt::imaging
