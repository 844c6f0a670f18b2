// Pixel layouts, same-size conversion, filling, copying and scaled drawing.
#include <gtest/gtest.h>

#include <cstring>

#include "support/ImagingTestSupport.h"
#include "imaging/PixelScaler.h"

namespace qt::imaging {
namespace {

using test::comparePixels;
using test::gradientImage;
using test::noiseImage;

// These tests check the pixel layer from the bytes of one pixel up to scaled drawing. The layout
// tests look at raw bytes; the later ones read through readPixelArgb, which gives every format the
// same ARGB form, so their results mean something only while the layout tests hold. Conversion,
// fills and copies are compared exactly with values worked out from the source, and scaling gets a
// tolerance unless the result has to be exact. The tests share only the constant tables and build
// their own buffers.
constexpr PixelFormat kAllFormats[] = {PixelFormat::xrgb1555be, PixelFormat::rgb24, PixelFormat::argb32,
                                       PixelFormat::xrgb32, PixelFormat::bgr24};

// Bytes of one pixel of colour 0x80FF4010 (alpha 0x80) in memory, as other programs lay
// each format out: ffmpeg's rgb555be, rgb24, argb, 0rgb and bgr24.
struct LayoutCase {
  PixelFormat format;
  // The length counts too: the layout test takes the expected bit depth from it, so this holds
  // exactly one pixel's bytes.
  std::vector<uint8_t> bytes;
};
// For the 16-bit row, 0xFF, 0x40 and 0x10 lose their low three bits and become 31, 8 and 2; 31 <<
// 10 | 8 << 5 | 2 is 0x7D02, stored high byte first. The xrgb32 row starts with 0xFF and not 0x80,
// because that format keeps no alpha.
const LayoutCase kLayouts[] = {
    {PixelFormat::xrgb1555be, {0x7D, 0x02}},  // 0 11111 01000 00010
    {PixelFormat::rgb24, {0xFF, 0x40, 0x10}},
    {PixelFormat::argb32, {0x80, 0xFF, 0x40, 0x10}},
    {PixelFormat::xrgb32, {0xFF, 0xFF, 0x40, 0x10}},
    {PixelFormat::bgr24, {0x10, 0x40, 0xFF}},
};

TEST(PixelLayout, OnePixelLandsInTheBytesOtherProgramsExpect) {
  for (const LayoutCase& c : kLayouts) {
    auto image = PixelBuffer::create(1, 1, c.format);
    ASSERT_TRUE(image);
    // Alpha 0x80 is neither clear nor opaque, so storing it and replacing it with 0xFF give
    // different bytes.
    writePixelArgb(image->view(), 0, 0, 0x80FF4010u);
    EXPECT_EQ(std::vector<uint8_t>(image->data(), image->data() + c.bytes.size()), c.bytes)
        << pixelFormatName(c.format);
    EXPECT_EQ(bitDepth(c.format), 8 * static_cast<int>(c.bytes.size()));
  }
}

TEST(PixelLayout, FiveBitChannelsWidenSoWhiteStaysWhite) {
  auto image = PixelBuffer::create(2, 1, PixelFormat::xrgb1555be);
  ASSERT_TRUE(image);
  eraseRect(image->view(), image->view().bounds());
  // A five-bit 31 that was only shifted up would read as 0xF8; its top bits have to be repeated
  // below to reach 0xFF.
  EXPECT_EQ(readPixelArgb(image->view(), 0, 0), 0xFFFFFFFFu);
  EXPECT_EQ(image->data()[0], 0x7F);  // the unused top bit stays clear
  // Green shows the widening: 0x42 is stored as 01000, and repeating its top three bits (010)
  // gives 0x42 again, where a plain shift would give 0x40.
  writePixelArgb(image->view(), 1, 0, 0xFF084210u);
  EXPECT_EQ(readPixelArgb(image->view(), 1, 0), 0xFF084210u);  // 00001 01000 00010 widen back to themselves
}

TEST(PixelConversion, EveryPairKeepsWhatTheDestinationCanHold) {
  for (PixelFormat from : kAllFormats)
    for (PixelFormat to : kAllFormats) {
      PixelBuffer source = noiseImage(37, 11, from, 7);
      auto target = PixelBuffer::create(37, 11, to, 4);
      ASSERT_TRUE(target);
      ASSERT_TRUE(convertPixels(source.view(), target->view()));
      // Alpha survives only when both formats store it; every other pair has to read back opaque.
      bool alphaKept = hasAlpha(from) && hasAlpha(to);
      for (int32_t y = 0; y < 11; ++y)
        for (int32_t x = 0; x < 37; ++x) {
          uint32_t in = readPixelArgb(source.view(), x, y), out = readPixelArgb(target->view(), x, y);
          // A five-bit target keeps the top five bits and refills the low three on reading: 0x47
          // comes back as 0x42, and both are 0x40 under the mask. The mask also demands
          // truncation, since rounding 0x47 up to 0x48 would fail.
          uint32_t colourMask = to == PixelFormat::xrgb1555be ? 0xF8F8F8u : 0xFFFFFFu;
          ASSERT_EQ(in & colourMask, out & colourMask) << pixelFormatName(from) << " -> " << pixelFormatName(to);
          ASSERT_EQ(out >> 24, alphaKept ? in >> 24 : 0xFFu) << pixelFormatName(from) << " -> " << pixelFormatName(to);
          // The byte xrgb32 does not use is written opaque, whatever the source had there.
          if (to == PixelFormat::xrgb32) {
            ASSERT_EQ(target->view().row(y)[4 * x], 0xFF) << pixelFormatName(from) << " -> xrgb32";
          }
        }
    }
}

TEST(PixelFill, FillsOnlyTheClippedRectangle) {
  for (PixelFormat format : kAllFormats) {
    auto image = PixelBuffer::create(6, 5, format);
    ASSERT_TRUE(image);
    // Black and white survive five-bit channels exactly, so one pair of expected values serves
    // every format.
    fillRect(image->view(), image->view().bounds(), 0xFF000000u);
    // The rectangle is left, top, right, bottom. Clipped to 6x5 it leaves columns 4 and 5 of rows
    // 0 and 1, four pixels in all.
    eraseRect(image->view(), {4, -3, 10, 2});  // hangs over the top and right edges
    for (int32_t y = 0; y < 5; ++y)
      for (int32_t x = 0; x < 6; ++x)
        EXPECT_EQ(readPixelArgb(image->view(), x, y), (x >= 4 && y < 2) ? 0xFFFFFFFFu : 0xFF000000u)
            << pixelFormatName(format) << " at " << x << "," << y;
  }
}

// Clipping one side has to move the other with it. Source column -2 belongs at destination column
// 1, so the first real column, 0, lands at 3 and must not slide back to 1. What remains is the 2x2
// block at columns 3 and 4, rows 2 and 3, showing source columns 0 and 1 of rows 1 and 2.
TEST(PixelCopy, ClipsAgainstBothViewsAndConverts) {
  PixelBuffer source = noiseImage(8, 6, PixelFormat::argb32, 3);
  auto target = PixelBuffer::create(5, 4, PixelFormat::bgr24);
  ASSERT_TRUE(target);
  eraseRect(target->view(), target->view().bounds());
  // Source rectangle sticks out to the left; destination sticks out at the bottom.
  ASSERT_TRUE(copyPixels(source.view(), {-2, 1, 4, 5}, target->view(), 1, 2));
  for (int32_t y = 0; y < 4; ++y)
    for (int32_t x = 0; x < 5; ++x) {
      // Destination (x, y) shows source (x - 1 - 2, y - 2 + 1) where that lies in both.
      int32_t sx = x - 3, sy = y - 1;
      bool covered = x >= 3 && x < 5 && y >= 2 && sx >= 0 && sx < 4 && sy >= 1 && sy < 5;
      // The source has alpha but bgr24 reads back opaque, so the expected alpha is forced to 0xFF.
      uint32_t expected = covered ? (readPixelArgb(source.view(), sx, sy) | 0xFF000000u) : 0xFFFFFFFFu;
      EXPECT_EQ(readPixelArgb(target->view(), x, y), expected) << x << "," << y;
    }
}

TEST(PixelScaling, SolidColourStaysSolidInEveryFormat) {
  PixelScaler scaler;
  struct Size { int32_t w, h; };
  const std::pair<Size, Size> cases[] = {{{1, 1}, {7, 5}}, {{7, 5}, {1, 1}}, {{64, 48}, {17, 9}}, {{3, 2}, {300, 200}}};
  for (PixelFormat from : kAllFormats)
    for (PixelFormat to : kAllFormats)
      for (auto [in, out] : cases) {
        auto source = PixelBuffer::create(in.w, in.h, from);
        auto target = PixelBuffer::create(out.w, out.h, to);
        ASSERT_TRUE(source && target);
        fillRect(source->view(), source->view().bounds(), 0xFFC08040u);
        ASSERT_TRUE(scaler.draw(source->view(), source->view().bounds(), target->view(), target->view().bounds()));
        // The expected colour is read back from the source because a 16-bit source cannot hold
        // 0xC08040 exactly: it reads as 0xC68442.
        uint32_t expected = readPixelArgb(source->view(), 0, 0);
        for (int32_t y = 0; y < out.h; ++y)
          for (int32_t x = 0; x < out.w; ++x) {
            uint32_t got = readPixelArgb(target->view(), x, y);
            // Compares blue, green and red, not alpha. Neighbouring five-bit levels lie about 8
            // apart, so a 16-bit target may be one level off; the others get 2 for rounding.
            for (int c = 0; c < 3; ++c)
              ASSERT_NEAR(int((got >> 8 * c) & 0xFF), int((expected >> 8 * c) & 0xFF), to == PixelFormat::xrgb1555be ? 8 : 2)
                  << pixelFormatName(from) << "->" << pixelFormatName(to) << " " << in.w << "x" << in.h << "->" << out.w << "x" << out.h;
            if (to == PixelFormat::xrgb32) {
              ASSERT_EQ(target->view().row(y)[4 * x], 0xFF);
            }
          }
      }
}

TEST(PixelScaling, HalvingAveragesNeighboursAndKeepsRamps) {
  // A one-pixel checker of black and white halves to mid grey.
  auto source = PixelBuffer::create(64, 48, PixelFormat::rgb24);
  auto target = PixelBuffer::create(32, 24, PixelFormat::rgb24);
  ASSERT_TRUE(source && target);
  for (int32_t y = 0; y < 48; ++y)
    for (int32_t x = 0; x < 64; ++x) writePixelArgb(source->view(), x, y, ((x + y) & 1) ? 0xFFFFFFFFu : 0xFF000000u);
  PixelScaler scaler;
  ASSERT_TRUE(scaler.draw(source->view(), source->view().bounds(), target->view(), target->view().bounds()));
  // A scaler that just picked source pixel (2x, 2y) would always hit black, as 2x + 2y is even,
  // and would fail here. Blue alone is enough because the picture is grey.
  for (int32_t y = 0; y < 24; ++y)
    for (int32_t x = 0; x < 32; ++x) ASSERT_NEAR(int(readPixelArgb(target->view(), x, y) & 0xFF), 128, 12) << x << "," << y;
  // A horizontal ramp stays a ramp: pixel x of the half-size picture covers source pixels 2x and 2x+1.
  for (int32_t y = 0; y < 48; ++y)
    for (int32_t x = 0; x < 64; ++x) writePixelArgb(source->view(), x, y, 0xFF000000u | uint32_t(x * 4) << 16);
  ASSERT_TRUE(scaler.draw(source->view(), source->view().bounds(), target->view(), target->view().bounds()));
  // Pixel x averages reds 8x and 8x + 4, giving 8x + 2; pixel 1 covers 8 and 12 and expects 10.
  // The first and last columns are left out, since a filter wider than two pixels runs over the
  // picture's edge there.
  for (int32_t y = 0; y < 24; ++y)
    for (int32_t x = 1; x < 31; ++x) ASSERT_NEAR(int(readPixelArgb(target->view(), x, y) >> 16 & 0xFF), 8 * x + 2, 2) << x;
}

TEST(PixelScaling, PartlyVisibleDestinationShowsTheSamePixelsAsAWholeOne) {
  PixelBuffer source = gradientImage(40, 30, PixelFormat::xrgb32, 3);
  auto whole = PixelBuffer::create(80, 60, PixelFormat::xrgb32);
  auto clipped = PixelBuffer::create(50, 40, PixelFormat::xrgb32);
  ASSERT_TRUE(whole && clipped);
  PixelScaler scaler;
  ASSERT_TRUE(scaler.draw(source.view(), source.view().bounds(), whole->view(), whole->view().bounds()));
  // The rectangle is still 80x60, moved by (-20, -10), so the scale has to come from all of it and
  // not from the 50x40 part that shows. Pixel (0, 0) here is pixel (20, 10) of the whole drawing,
  // and the match must be exact.
  ASSERT_TRUE(scaler.draw(source.view(), source.view().bounds(), clipped->view(), {-20, -10, 60, 50}));
  for (int32_t y = 0; y < 40; ++y)
    for (int32_t x = 0; x < 50; ++x) {
      ASSERT_EQ(readPixelArgb(clipped->view(), x, y), readPixelArgb(whole->view(), x + 20, y + 10)) << x << "," << y;
    }
}

TEST(PixelScaling, SameSizeDrawOfASourceRectangleIsAnExactCopy) {
  PixelBuffer source = noiseImage(20, 10, PixelFormat::rgb24, 11);
  auto target = PixelBuffer::create(6, 4, PixelFormat::argb32);
  ASSERT_TRUE(target);
  PixelScaler scaler;
  // The source rectangle is 11 - 5 = 6 by 7 - 3 = 4, the target's own size. Neighbouring noise
  // pixels differ, so any filtering or shift would show; hence no tolerance.
  ASSERT_TRUE(scaler.draw(source.view(), {5, 3, 11, 7}, target->view(), target->view().bounds()));
  for (int32_t y = 0; y < 4; ++y)
    for (int32_t x = 0; x < 6; ++x) EXPECT_EQ(readPixelArgb(target->view(), x, y), readPixelArgb(source.view(), x + 5, y + 3));
}

}  // namespace
}  // namespace qt::imaging
