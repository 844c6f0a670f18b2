// Our RGB to YUV converter against libswscale, the reference it replaces on the encoders'
// hot path (the same weights, range, chroma siting and chroma filter, so that every plane
// agrees within a rounding step), and against the filter worked out in floating point on
// the sizes libswscale's own filter cannot cover.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <string>

#include "support/ImagingTestSupport.h"
#include "imaging/BandWorkers.h"
#include "imaging/CodecSupport.h"
#include "imaging/ColorConvert.h"
#include "imaging/PixelScaler.h"

extern "C" {
#include <libavutil/common.h>
#include <libavutil/pixdesc.h>
}

namespace qt::imaging {
namespace {

using namespace test;

struct Layout {
  const char* name;
  AVPixelFormat format;  // as the encoders ask for it
  ChromaLayout chroma;
  bool fullRange;
};

const Layout kLayouts[] = {
    {"yuvj420p", AV_PIX_FMT_YUVJ420P, ChromaLayout::halfWidthHalfHeight, true},
    {"yuv420p", AV_PIX_FMT_YUV420P, ChromaLayout::halfWidthHalfHeight, false},
    {"yuvj422p", AV_PIX_FMT_YUVJ422P, ChromaLayout::halfWidth, true},
    {"yuv422p", AV_PIX_FMT_YUV422P, ChromaLayout::halfWidth, false},
};

using Painter = std::function<uint32_t(int32_t x, int32_t y, int32_t width, int32_t height)>;

struct Picture {
  const char* name;
  Painter argbAt;
};

uint8_t ramp(int32_t at, int32_t span) { return static_cast<uint8_t>(at * 255 / std::max(1, span - 1)); }

// Colours at full saturation change across one pixel: the chroma filter's negative lobes
// overshoot there, and each colour moves the clamp to another channel.
constexpr uint32_t kSaturated[] = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFF00,
                                   0xFF00FFFF, 0xFFFF00FF, 0xFFFFFFFF, 0xFF000000};

const Picture kPictures[] = {
    {"horizontal ramp", [](int32_t x, int32_t, int32_t w, int32_t) { return 0xFF000000u | ramp(x, w) * 0x010101u; }},
    {"colour ramps",
     [](int32_t x, int32_t y, int32_t w, int32_t h) {
       return 0xFF000000u | uint32_t{ramp(x, w)} << 16 | uint32_t{ramp(y, h)} << 8 | ramp(w - 1 - x + y, w + h);
     }},
    {"saturated bars",
     [](int32_t x, int32_t y, int32_t, int32_t) { return kSaturated[(x / 3 + y / 2) % 8]; }},
    {"one-pixel red and blue checks",
     [](int32_t x, int32_t y, int32_t, int32_t) { return (x + y) % 2 ? 0xFFFF0000u : 0xFF0000FFu; }},
    // One bright pixel on grey, once at an even and once at an odd position: a filter
    // centred one sample off, or lopsided, gives another picture of it.
    {"lone pixels",
     [](int32_t x, int32_t y, int32_t w, int32_t h) {
       if ((x == w / 3 && y == h / 3) || (x == w / 3 + 3 && y == h / 3 + 1)) return 0xFFFF00FFu;
       return 0xFF808080u;
     }},
    {"noise",
     [](int32_t x, int32_t y, int32_t, int32_t) {
       uint32_t v = static_cast<uint32_t>(x) * 2654435761u ^ static_cast<uint32_t>(y) * 40503u;
       v ^= v >> 13;
       return (v * 2246822519u) | 0xFF000000u;
     }},
};

struct Size {
  int32_t width, height;
};

// Sizes the scaler hands to the converter: even, and wide enough for libswscale's eight
// chroma taps. 640x480 is the size the benchmark compresses.
const Size kConvertedSizes[] = {{640, 480}, {16, 16}, {18, 64}, {130, 16}, {38, 22}};
// Odd sizes leave a last chroma sample over one column or row; the narrow ones have
// nothing but edges. The scaler keeps libswscale for these.
const Size kEdgeSizes[] = {{37, 21}, {17, 2}, {2, 2}, {1, 1}, {1, 9}, {9, 1}, {3, 5}, {6, 6}, {8, 8}, {33, 4}};

PixelBuffer paint(const Picture& picture, Size size, PixelFormat format) {
  auto made = PixelBuffer::create(size.width, size.height, format);
  EXPECT_TRUE(made) << made.message();
  PixelBuffer image = std::move(made.value());
  for (int32_t y = 0; y < size.height; ++y)
    for (int32_t x = 0; x < size.width; ++x) {
      // A ramp of alpha, which no YUV layout keeps, must not leak into the colours.
      const uint32_t alpha = static_cast<uint32_t>((x * 7 + y * 13) % 256) << 24;
      writePixelArgb(image.view(), x, y, (picture.argbAt(x, y, size.width, size.height) & 0x00FFFFFFu) | alpha);
    }
  return image;
}

FramePtr frameFor(const Layout& layout, Size size) {
  auto made = makeFrame(size.width, size.height, layout.format);
  EXPECT_TRUE(made) << made.message();
  FramePtr frame = std::move(made.value());
  frame->color_range = layout.fullRange ? AVCOL_RANGE_JPEG : AVCOL_RANGE_MPEG;
  return frame;
}

YuvPlanes planesOf(const AVFrame& frame, const Layout& layout) {
  YuvPlanes planes;
  for (int i = 0; i < 3; ++i) {
    planes.data[i] = frame.data[i];
    planes.rowBytes[i] = frame.linesize[i];
  }
  planes.width = frame.width;
  planes.height = frame.height;
  planes.chroma = layout.chroma;
  planes.fullRange = layout.fullRange;
  return planes;
}

struct PlaneDifference {
  int max = 0;
  int32_t atX = -1, atY = -1;
};

PlaneDifference comparePlane(const AVFrame& a, const AVFrame& b, int plane, int32_t width, int32_t height) {
  PlaneDifference d;
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x) {
      const int diff = std::abs(a.data[plane][y * a.linesize[plane] + x] - b.data[plane][y * b.linesize[plane] + x]);
      if (diff > d.max) d = {diff, x, y};
    }
  return d;
}

// One rounding step: luma weights rounded to 1/32768 as libswscale's are, chroma through
// two filters whose taps are rounded to 1/1024 where libswscale's are finer.
constexpr int kLumaBound = 1;
constexpr int kChromaBound = 1;

constexpr PixelFormat kSources[] = {PixelFormat::xrgb32, PixelFormat::argb32, PixelFormat::rgb24, PixelFormat::bgr24};

TEST(ColorConvert, EveryPlaneAgreesWithLibswscale) {
  PixelScaler reference(PixelScaler::Path::libswscaleOnly);
  RgbToYuvConverter converter;
  for (const Layout& layout : kLayouts)
    for (PixelFormat source : kSources)
      for (const Picture& picture : kPictures)
        for (Size size : kConvertedSizes) {
          // The wide picture in every layout, but only from the offscreen layout.
          if (size.width == 640 && source != PixelFormat::xrgb32) continue;
          SCOPED_TRACE(std::string(layout.name) + " from " + pixelFormatName(source) + ", " + picture.name + ", " +
                       std::to_string(size.width) + "x" + std::to_string(size.height));
          const PixelBuffer image = paint(picture, size, source);
          FramePtr ours = frameFor(layout, size), theirs = frameFor(layout, size);
          ASSERT_TRUE(converter.convert(image.view(), planesOf(*ours, layout)));
          ASSERT_TRUE(reference.fillFrame(image.view(), *theirs));
          const YuvPlanes planes = planesOf(*ours, layout);
          const int32_t widths[3] = {size.width, chromaWidth(planes), chromaWidth(planes)};
          const int32_t heights[3] = {size.height, chromaHeight(planes), chromaHeight(planes)};
          for (int plane = 0; plane < 3; ++plane) {
            const PlaneDifference d = comparePlane(*ours, *theirs, plane, widths[plane], heights[plane]);
            EXPECT_LE(d.max, plane == 0 ? kLumaBound : kChromaBound)
                << "plane " << plane << " at " << d.atX << "," << d.atY;
          }
        }
}

// The filter worked out in doubles from its definition: BT.601 weights, and libswscale's
// default bicubic (B = 0, C = 0.6) stretched over two samples, centred between each pair,
// the edge sample standing in for those past the edge; across, then down.
double bicubic(double d) {
  constexpr double B = 0, C = 0.6;
  d = std::fabs(d);
  if (d < 1) return ((12 - 9 * B - 6 * C) * d * d * d + (-18 + 12 * B + 6 * C) * d * d + (6 - 2 * B)) / 6;
  if (d < 2) return ((-B - 6 * C) * d * d * d + (6 * B + 30 * C) * d * d + (-12 * B - 48 * C) * d + (8 * B + 24 * C)) / 6;
  return 0;
}

struct ExactYuv {
  double y, cb, cr;
};

ExactYuv exactYuv(uint32_t argb, bool fullRange) {
  const double r = (argb >> 16) & 0xFF, g = (argb >> 8) & 0xFF, b = argb & 0xFF;
  const double luma = 0.299 * r + 0.587 * g + 0.114 * b;
  const double cb = (b - luma) / 1.772, cr = (r - luma) / 1.402;
  if (fullRange) return {luma, 128 + cb, 128 + cr};
  return {16 + luma * 219 / 255, 128 + cb * 224 / 255, 128 + cr * 224 / 255};
}

uint8_t exactSample(double v) { return static_cast<uint8_t>(std::clamp(std::lround(v), 0L, 255L)); }

// Expected planes, tightly packed: luma, then each chroma plane.
std::vector<uint8_t> exactPlanes(const PixelBuffer& image, const Layout& layout) {
  const int32_t w = image.width(), h = image.height();
  const int32_t cw = (w + 1) / 2;
  const bool halfHeight = layout.chroma == ChromaLayout::halfWidthHalfHeight;
  const int32_t ch = halfHeight ? (h + 1) / 2 : h;
  std::vector<uint8_t> out;
  auto at = [&](int32_t x, int32_t y) {
    return exactYuv(readPixelArgb(image.view(), std::clamp(x, 0, w - 1), std::clamp(y, 0, h - 1)), layout.fullRange);
  };
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) out.push_back(exactSample(at(x, y).y));
  // Filtered across first and held below 256 between the passes, as libswscale holds it.
  constexpr double kFilteredMost = 255 + 63.0 / 64;
  auto across = [&](int plane, int32_t i, int32_t y) {
    double sum = 0;
    for (int k = 0; k < 8; ++k) {
      const ExactYuv c = at(2 * i - 3 + k, y);
      sum += bicubic((k - 3.5) / 2) / 2 * (plane == 1 ? c.cb : c.cr);
    }
    return std::min(sum, kFilteredMost);
  };
  for (int plane = 1; plane < 3; ++plane)
    for (int32_t j = 0; j < ch; ++j)
      for (int32_t i = 0; i < cw; ++i) {
        double sum = 0;
        if (!halfHeight) sum = across(plane, i, j);
        else
          for (int l = 0; l < 8; ++l) sum += bicubic((l - 3.5) / 2) / 2 * across(plane, i, std::clamp(2 * j - 3 + l, 0, h - 1));
        out.push_back(exactSample(sum));
      }
  return out;
}

TEST(ColorConvert, EdgesAndOddSizesFollowTheFilter) {
  RgbToYuvConverter converter;
  for (const Layout& layout : kLayouts)
    for (const Picture& picture : kPictures)
      for (Size size : kEdgeSizes) {
        SCOPED_TRACE(std::string(layout.name) + ", " + picture.name + ", " + std::to_string(size.width) + "x" +
                     std::to_string(size.height));
        const PixelBuffer image = paint(picture, size, PixelFormat::xrgb32);
        FramePtr frame = frameFor(layout, size);
        const YuvPlanes planes = planesOf(*frame, layout);
        ASSERT_TRUE(converter.convert(image.view(), planes));
        const std::vector<uint8_t> expected = exactPlanes(image, layout);
        size_t next = 0;
        int worst = 0;
        for (int plane = 0; plane < 3; ++plane) {
          const int32_t w = plane ? chromaWidth(planes) : size.width, h = plane ? chromaHeight(planes) : size.height;
          for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x)
              worst = std::max(worst, std::abs(frame->data[plane][y * frame->linesize[plane] + x] - expected[next++]));
        }
        ASSERT_EQ(next, expected.size());
        EXPECT_LE(worst, 1);
      }
}

// Bands of rows share the chroma rows at their borders; however the rows fall to bands,
// the frame must come out as one band makes it.
TEST(ColorConvert, BandsOnSeveralThreadsMakeTheFrameOneBandMakes) {
  const Size sizes[] = {{640, 480}, {96, 70}, {64, 33}, {40, 8}};
  for (int32_t threads : {2, 3, 5}) {
    BandWorkers workers(threads);
    for (const Layout& layout : kLayouts)
      for (Size size : sizes) {
        SCOPED_TRACE(std::string(layout.name) + " on " + std::to_string(threads) + " threads, " +
                     std::to_string(size.width) + "x" + std::to_string(size.height));
        const PixelBuffer image = paint(kPictures[5], size, PixelFormat::xrgb32);
        FramePtr alone = frameFor(layout, size), shared = frameFor(layout, size);
        RgbToYuvConverter one, banded;
        ASSERT_TRUE(one.convert(image.view(), planesOf(*alone, layout)));
        // Twice: the second frame reuses the bands the first set up.
        for (int round = 0; round < 2; ++round) {
          ASSERT_TRUE(banded.convert(image.view(), planesOf(*shared, layout), &workers));
          const YuvPlanes planes = planesOf(*alone, layout);
          for (int plane = 0; plane < 3; ++plane)
            EXPECT_EQ(comparePlane(*alone, *shared, plane, plane ? chromaWidth(planes) : size.width,
                                   plane ? chromaHeight(planes) : size.height)
                          .max,
                      0)
                << "plane " << plane;
        }
      }
  }
}

// The scaler takes the converter for what it handles and libswscale for the rest: the
// result must be the converter's to the byte in one case and libswscale's in the other.
TEST(ColorConvert, TheScalerTakesTheConverterWhereItApplies) {
  struct Case {
    const char* name;
    AVPixelFormat format;
    AVColorSpace colorspace;
    PixelFormat source;
    Size size;       // of the frame
    Size drawnFrom;  // the source's size
    bool converter;
  };
  const Case cases[] = {
      {"JPEG 4:2:0", AV_PIX_FMT_YUVJ420P, AVCOL_SPC_UNSPECIFIED, PixelFormat::xrgb32, {40, 30}, {40, 30}, true},
      {"H.264 4:2:0, BT.601", AV_PIX_FMT_YUV420P, AVCOL_SPC_SMPTE170M, PixelFormat::xrgb32, {40, 30}, {40, 30}, true},
      {"JPEG 4:2:2 from 24 bits", AV_PIX_FMT_YUVJ422P, AVCOL_SPC_UNSPECIFIED, PixelFormat::rgb24, {40, 30}, {40, 30}, true},
      {"BT.709", AV_PIX_FMT_YUV420P, AVCOL_SPC_BT709, PixelFormat::xrgb32, {40, 30}, {40, 30}, false},
      {"4:4:4", AV_PIX_FMT_YUVJ444P, AVCOL_SPC_UNSPECIFIED, PixelFormat::xrgb32, {40, 30}, {40, 30}, false},
      {"scaled", AV_PIX_FMT_YUVJ420P, AVCOL_SPC_UNSPECIFIED, PixelFormat::xrgb32, {20, 16}, {40, 30}, false},
      {"odd width", AV_PIX_FMT_YUVJ420P, AVCOL_SPC_UNSPECIFIED, PixelFormat::xrgb32, {39, 30}, {39, 30}, false},
      {"odd height", AV_PIX_FMT_YUV420P, AVCOL_SPC_SMPTE170M, PixelFormat::xrgb32, {40, 29}, {40, 29}, false},
      {"too narrow for the taps", AV_PIX_FMT_YUVJ420P, AVCOL_SPC_UNSPECIFIED, PixelFormat::xrgb32, {8, 30}, {8, 30}, false},
      {"too short for the taps", AV_PIX_FMT_YUVJ420P, AVCOL_SPC_UNSPECIFIED, PixelFormat::xrgb32, {40, 14}, {40, 14}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const PixelBuffer image = paint(kPictures[2], c.drawnFrom, c.source);
    auto makeTarget = [&] {
      auto made = makeFrame(c.size.width, c.size.height, c.format);
      EXPECT_TRUE(made) << made.message();
      FramePtr frame = std::move(made.value());
      frame->colorspace = c.colorspace;
      const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(c.format);
      frame->color_range = std::string(d->name).find("yuvj") == 0 ? AVCOL_RANGE_JPEG : AVCOL_RANGE_MPEG;
      return frame;
    };
    FramePtr fast = makeTarget(), slow = makeTarget(), direct = makeTarget();
    PixelScaler scaler, reference(PixelScaler::Path::libswscaleOnly);
    ASSERT_TRUE(scaler.fillFrame(image.view(), *fast));
    ASSERT_TRUE(reference.fillFrame(image.view(), *slow));
    FramePtr& expected = c.converter ? direct : slow;
    if (c.converter) {
      const Layout layout{"", c.format,
                          c.format == AV_PIX_FMT_YUVJ422P ? ChromaLayout::halfWidth : ChromaLayout::halfWidthHalfHeight,
                          direct->color_range == AVCOL_RANGE_JPEG};
      RgbToYuvConverter converter;
      ASSERT_TRUE(converter.convert(image.view(), planesOf(*direct, layout)));
    }
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(c.format);
    for (int plane = 0; plane < 3; ++plane) {
      const int32_t w = plane ? AV_CEIL_RSHIFT(c.size.width, d->log2_chroma_w) : c.size.width;
      const int32_t h = plane ? AV_CEIL_RSHIFT(c.size.height, d->log2_chroma_h) : c.size.height;
      EXPECT_EQ(comparePlane(*fast, *expected, plane, w, h).max, 0) << "plane " << plane;
    }
  }
}

TEST(ColorConvert, RefusesWhatItCannotConvert) {
  RgbToYuvConverter converter;
  const Layout& layout = kLayouts[0];
  const PixelBuffer image = paint(kPictures[0], {8, 8}, PixelFormat::xrgb32);
  const PixelBuffer sixteen = paint(kPictures[0], {8, 8}, PixelFormat::xrgb1555be);
  FramePtr frame = frameFor(layout, {8, 8});
  FramePtr smaller = frameFor(layout, {8, 6});
  YuvPlanes noChroma = planesOf(*frame, layout);
  noChroma.data[2] = nullptr;
  YuvPlanes shortRows = planesOf(*frame, layout);
  shortRows.rowBytes[1] = 3;
  const struct {
    const char* name;
    ConstPixelView source;
    YuvPlanes target;
  } cases[] = {
      {"another size", image.view(), planesOf(*smaller, layout)},
      {"a 16-bit source", sixteen.view(), planesOf(*frame, layout)},
      {"a missing plane", image.view(), noChroma},
      {"chroma rows too short", image.view(), shortRows},
      {"a source without pixels", ConstPixelView{nullptr, 8, 8, 32, PixelFormat::xrgb32}, planesOf(*frame, layout)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(converter.convert(c.source, c.target));
  }
}

}  // namespace
}  // namespace qt::imaging
