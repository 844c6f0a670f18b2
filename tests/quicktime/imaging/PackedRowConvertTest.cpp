// 24-bit rows on their way to YCbCr take a vector path of their own (a track's frames are
// drawn into 24-bit worlds). It must give exactly what the 32-bit rows give for the same
// colours: the same integer arithmetic, only the loads differ. The rows are packed edge to
// edge, the last one ending where its buffer ends, so that a load past a row's last pixel
// reads memory the sanitizer build catches.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "imaging/ColorConvert.h"
#include "imaging/PixelBuffer.h"

namespace qt::imaging {
namespace {

struct Planes {
  std::vector<uint8_t> bytes[3];
  YuvPlanes view;
};

Planes planesFor(int32_t width, int32_t height, ChromaLayout chroma, bool fullRange) {
  Planes p;
  p.view.width = width;
  p.view.height = height;
  p.view.chroma = chroma;
  p.view.fullRange = fullRange;
  const int32_t widths[3] = {width, chromaWidth(p.view), chromaWidth(p.view)};
  const int32_t heights[3] = {height, chromaHeight(p.view), chromaHeight(p.view)};
  for (int plane = 0; plane < 3; ++plane) {
    p.bytes[plane].assign(static_cast<size_t>(widths[plane]) * heights[plane], 0);
    p.view.data[plane] = p.bytes[plane].data();
    p.view.rowBytes[plane] = widths[plane];
  }
  return p;
}

// Colours spread over the whole cube, with the corners (where clamping happens) every few
// pixels, and channels unlike each other so that swapped channels show.
uint32_t colourAt(int32_t x, int32_t y) {
  constexpr uint32_t kCorners[] = {0x000000, 0xFFFFFF, 0xFF0000, 0x00FF00, 0x0000FF, 0xFFFF00, 0x00FFFF, 0xFF00FF};
  if ((x + 2 * y) % 5 == 0) return kCorners[(x + y) % 8];
  uint32_t h = static_cast<uint32_t>(x) * 2654435761u ^ static_cast<uint32_t>(y) * 40503u;
  h ^= h >> 13;
  h *= 0x5bd1e995u;
  return (h ^ (h >> 15)) & 0xFFFFFF;
}

std::vector<uint8_t> packedPixels(int32_t width, int32_t height, PixelFormat format) {
  const int bytes = bytesPerPixel(format);
  std::vector<uint8_t> out;
  out.reserve(static_cast<size_t>(width) * height * bytes);
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x) {
      const uint32_t c = colourAt(x, y);
      const uint8_t r = c >> 16, g = c >> 8 & 0xFF, b = c & 0xFF;
      switch (format) {
        case PixelFormat::rgb24: out.insert(out.end(), {r, g, b}); break;
        case PixelFormat::bgr24: out.insert(out.end(), {b, g, r}); break;
        default: out.insert(out.end(), {0x5A, r, g, b}); break;  // padding that must not count
      }
    }
  return out;
}

struct Geometry {
  int32_t width, height;
};

// Widths around the vector group of 8 and the one pixel the 24-bit loop leaves over, odd
// chroma, and a frame's width.
constexpr Geometry kGeometries[] = {{1, 1}, {7, 3},  {8, 2},  {9, 2},   {10, 5},  {15, 4},
                                    {16, 3}, {17, 9}, {24, 1}, {25, 16}, {33, 17}, {640, 24}};

struct LayoutCase {
  const char* name;
  ChromaLayout chroma;
  bool fullRange;
};

constexpr LayoutCase kLayouts[] = {
    {"4:2:0 full range", ChromaLayout::halfWidthHalfHeight, true},
    {"4:2:0 video range", ChromaLayout::halfWidthHalfHeight, false},
    {"4:2:2 video range", ChromaLayout::halfWidth, false},
};

TEST(PackedRowConvert, TwentyFourBitRowsGiveWhatThirtyTwoBitRowsGive) {
  RgbToYuvConverter reference, packed;
  for (const LayoutCase& layout : kLayouts)
    for (const Geometry& g : kGeometries)
      for (PixelFormat format : {PixelFormat::rgb24, PixelFormat::bgr24}) {
        SCOPED_TRACE(std::string(layout.name) + ", " + pixelFormatName(format) + ", " + std::to_string(g.width) + "x" +
                     std::to_string(g.height));
        const std::vector<uint8_t> wide = packedPixels(g.width, g.height, PixelFormat::xrgb32);
        const std::vector<uint8_t> narrow = packedPixels(g.width, g.height, format);
        Planes expected = planesFor(g.width, g.height, layout.chroma, layout.fullRange);
        Planes actual = planesFor(g.width, g.height, layout.chroma, layout.fullRange);
        ASSERT_TRUE(reference.convert({wide.data(), g.width, g.height, g.width * 4, PixelFormat::xrgb32},
                                      expected.view));
        ASSERT_TRUE(packed.convert({narrow.data(), g.width, g.height, g.width * 3, format}, actual.view));
        for (int plane = 0; plane < 3; ++plane) {
          const std::vector<uint8_t>& want = expected.bytes[plane];
          const std::vector<uint8_t>& got = actual.bytes[plane];
          size_t firstDifference = 0;
          while (firstDifference < want.size() && want[firstDifference] == got[firstDifference]) ++firstDifference;
          EXPECT_EQ(firstDifference, want.size()) << "plane " << plane << " differs first at sample " << firstDifference;
        }
      }
}

}  // namespace
}  // namespace qt::imaging
