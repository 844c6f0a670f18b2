// Windows bitmaps and picture handles: their byte layouts, round trips, and the way
// between them without loss.
#include <gtest/gtest.h>

#include "support/ImagingTestSupport.h"
#include "imaging/Dib.h"
#include "imaging/ImageFile.h"
#include "imaging/Pict.h"

namespace qt::imaging {
namespace {

using namespace test;

std::vector<uint8_t> valueOf(Result<std::vector<uint8_t>> r) {
  EXPECT_TRUE(r) << (r ? "" : r.message());
  return r ? std::move(r.value()) : std::vector<uint8_t>();
}

TEST(Dib, RowsLieAsWindowsLaysThemOut) {
  // 3x2 at 24 bits: rows of 9 bytes padded to 12; bottom-up puts the last row first.
  auto image = PixelBuffer::create(3, 2, PixelFormat::rgb24);
  ASSERT_TRUE(image);
  for (int32_t y = 0; y < 2; ++y)
    for (int32_t x = 0; x < 3; ++x) writePixelArgb(image->view(), x, y, 0xFF000000u | uint32_t(0x10 * (y * 3 + x + 1)) << 16 | 0x0201);
  std::vector<uint8_t> up = valueOf(encodeDib(image->view(), {24, false}));
  ASSERT_EQ(up.size(), 40u + 2 * 12);
  EXPECT_EQ(up[0], 40);                     // biSize
  EXPECT_EQ(up[4], 3);                      // biWidth
  EXPECT_EQ(up[8], 2);                      // biHeight, positive: bottom-up
  EXPECT_EQ(up[14], 24);                    // biBitCount
  const std::vector<uint8_t> lastRowFirst = {0x01, 0x02, 0x40, 0x01, 0x02, 0x50, 0x01, 0x02, 0x60, 0, 0, 0};
  EXPECT_EQ(std::vector<uint8_t>(up.begin() + 40, up.begin() + 52), lastRowFirst);

  std::vector<uint8_t> down = valueOf(encodeDib(image->view(), {32, true}));
  ASSERT_EQ(down.size(), 40u + 2 * 12);
  EXPECT_EQ(down[8] | down[9] << 8 | down[10] << 16 | down[11] << 24, -2);  // negative height: top-down
  const std::vector<uint8_t> firstRowBgrx = {0x01, 0x02, 0x10, 0x00, 0x01, 0x02, 0x20, 0x00, 0x01, 0x02, 0x30, 0x00};
  EXPECT_EQ(std::vector<uint8_t>(down.begin() + 40, down.begin() + 52), firstRowBgrx);
}

TEST(Dib, RoundTripsBothOrientationsAndDepths) {
  struct Case {
    PixelFormat source;
    int bitCount;
    PixelFormat decoded;
  };
  const Case cases[] = {{PixelFormat::rgb24, 24, PixelFormat::rgb24},   {PixelFormat::bgr24, 24, PixelFormat::rgb24},
                        {PixelFormat::xrgb32, 32, PixelFormat::xrgb32}, {PixelFormat::argb32, 32, PixelFormat::argb32},
                        {PixelFormat::argb32, 24, PixelFormat::rgb24},  {PixelFormat::xrgb1555be, 24, PixelFormat::rgb24}};
  for (const Case& c : cases)
    for (bool topDown : {false, true})
      for (int32_t width : {1, 2, 3, 5, 33}) {
        SCOPED_TRACE(std::string(pixelFormatName(c.source)) + " at " + std::to_string(c.bitCount) + (topDown ? " top-down" : " bottom-up") +
                     " width " + std::to_string(width));
        PixelBuffer source = noiseImage(width, 7, c.source, width);
        std::vector<uint8_t> dib = valueOf(encodeDib(source.view(), {c.bitCount, topDown}));
        EXPECT_EQ(dib.size(), dibByteCount(width, 7, c.bitCount));
        auto back = decodeDib(dib);
        ASSERT_TRUE(back) << back.message();
        EXPECT_EQ(back->format(), c.decoded);
        EXPECT_EQ(comparePixels(back->view(), source.view(), hasAlpha(c.decoded)).maxChannel, 0);
      }
}

TEST(Dib, ReadsTheBitmapInsideAnFfmpegBmpFile) {
  // A BMP file is a 14-byte file header in front of a DIB.
  ScratchDirectory scratch;
  for (const char* format : {"bgr24", "bgra", "rgb555", "pal8"}) {
    SCOPED_TRACE(format);
    auto path = scratch.file(std::string("made-") + format + ".bmp");
    ASSERT_EQ(runCommand("ffmpeg -nostdin -v error -f lavfi -i testsrc=size=31x17 -frames:v 1 -pix_fmt " + std::string(format) +
                         " -y " + quoted(path)).exitCode, 0);
    std::vector<uint8_t> file = readFileBytes(path);
    ASSERT_GT(file.size(), 14u);
    auto image = decodeDib(std::span(file).subspan(14));
    ASSERT_TRUE(image) << image.message();
    std::vector<uint8_t> theirs = ffmpegDecode(path, "rgb24");
    EXPECT_EQ(comparePixels(image->view(), packedView(theirs, 31, 17, PixelFormat::rgb24)).maxChannel, 0);
  }
}

TEST(Pict, HandleHoldsAVersionTwoPixelPicture) {
  // 2x1, red then blue, 32 bits packed by component: every byte checked by hand.
  auto image = PixelBuffer::create(2, 1, PixelFormat::xrgb32);
  ASSERT_TRUE(image);
  writePixelArgb(image->view(), 0, 0, 0xFFFF0000u);
  writePixelArgb(image->view(), 1, 0, 0xFF0000FFu);
  std::vector<uint8_t> pict = valueOf(encodePict(image->view()));
  const std::vector<uint8_t> expected = {
      0x00, 0x86,                                      // picSize: 134
      0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x02,  // picFrame: top 0, left 0, bottom 1, right 2
      0x00, 0x11, 0x02, 0xFF,                          // version 2
      0x0C, 0x00, 0xFF, 0xFE, 0x00, 0x00,              // header, extended version 2
      0x00, 0x48, 0x00, 0x00, 0x00, 0x48, 0x00, 0x00,  // 72 dpi
      0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x02,  // optimal source rectangle
      0x00, 0x00, 0x00, 0x00,                          // reserved
      0x00, 0x1E,                                      // default highlight
      0x00, 0x01, 0x00, 0x0A, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x02,  // clip to the frame
      0x00, 0x9A,                                      // DirectBitsRect
      0x00, 0x00, 0x00, 0xFF,                          // base address placeholder
      0x80, 0x08,                                      // pixel map, 8 row bytes
      0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x02,  // bounds
      0x00, 0x00, 0x00, 0x04,                          // pmVersion 0, packType 4
      0x00, 0x00, 0x00, 0x00,                          // packSize
      0x00, 0x48, 0x00, 0x00, 0x00, 0x48, 0x00, 0x00,  // resolution
      0x00, 0x10, 0x00, 0x20, 0x00, 0x03, 0x00, 0x08,  // RGBDirect, 32 bits, 3 components of 8
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // planeBytes, pmTable, pmReserved
      0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x02,  // source rectangle
      0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x02,  // destination rectangle
      0x00, 0x00,                                      // srcCopy
      0x06,                                            // row: 6 packed bytes for R R G G B B = FF 00 00 00 00 FF
      0x00, 0xFF, 0xFD, 0x00, 0x00, 0xFF,              // literal FF, four 00s, literal FF
      0x00,                                            // pad to an even length
      0x00, 0xFF,                                      // end of picture
  };
  EXPECT_EQ(pict, expected);
  auto frame = readPictFrame(pict);
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame.value(), (PixelRect{0, 0, 2, 1}));
}

TEST(Pict, RoundTripsEveryDepthPackingAndShape) {
  struct Shape {
    int32_t width, height;
  };
  // Row bytes under 8 are never packed; over 250 the row counts take two bytes; past
  // 0x3FFF bytes the picture splits into strips.
  const Shape shapes[] = {{1, 1}, {2, 3}, {3, 2}, {17, 5}, {70, 3}, {300, 2}, {4200, 2}};
  const PixelFormat sources[] = {PixelFormat::xrgb32, PixelFormat::argb32, PixelFormat::rgb24, PixelFormat::xrgb1555be};
  for (int pixelSize : {32, 16})
    for (bool packed : {true, false})
      for (PixelFormat source : sources)
        for (Shape shape : shapes) {
          SCOPED_TRACE(std::to_string(pixelSize) + (packed ? " packed " : " plain ") + pixelFormatName(source) + " " +
                       std::to_string(shape.width) + "x" + std::to_string(shape.height));
          // Runs and noise, so that both kinds of PackBits code appear.
          PixelBuffer image = noiseImage(shape.width, shape.height, source, shape.width + pixelSize);
          fillRect(image.view(), {0, 0, shape.width / 2, 1}, 0x7F336699u);
          std::vector<uint8_t> pict = valueOf(encodePict(image.view(), {pixelSize, packed}));
          EXPECT_EQ(pict[0] << 8 | pict[1], static_cast<int>(pict.size() & 0xFFFF));
          auto back = decodePict(pict);
          ASSERT_TRUE(back) << back.message();
          ASSERT_EQ(back->width(), shape.width);
          ASSERT_EQ(back->height(), shape.height);
          if (pixelSize == 16) {
            EXPECT_EQ(back->format(), PixelFormat::xrgb1555be);
            EXPECT_TRUE(sameAtFiveBits(back->view(), image.view()));
          } else {
            EXPECT_EQ(back->format(), hasAlpha(source) ? PixelFormat::argb32 : PixelFormat::xrgb32);
            EXPECT_EQ(comparePixels(back->view(), image.view(), hasAlpha(source)).maxChannel, 0);
          }
        }
}

TEST(Pict, DibToPictAndBackLosesNothing) {
  for (int bitCount : {24, 32})
    for (bool topDown : {false, true})
      for (PixelFormat source : {PixelFormat::rgb24, PixelFormat::argb32}) {
        SCOPED_TRACE(std::to_string(bitCount) + (topDown ? " top-down " : " bottom-up ") + pixelFormatName(source));
        PixelBuffer image = noiseImage(29, 13, source, 77);
        std::vector<uint8_t> dib = valueOf(encodeDib(image.view(), {bitCount, topDown}));
        auto fromDib = decodeDib(dib);
        ASSERT_TRUE(fromDib);
        std::vector<uint8_t> pict = valueOf(encodePict(fromDib->view()));
        auto fromPict = decodePict(pict);
        ASSERT_TRUE(fromPict);
        // Back to the same kind of bitmap, byte for byte, alpha or unused byte included.
        EXPECT_EQ(valueOf(encodeDib(fromPict->view(), {bitCount, topDown})), dib);
        // And the other way: a picture through a bitmap comes back as the same picture.
        std::vector<uint8_t> again = valueOf(encodePict(decodeDib(valueOf(encodeDib(fromPict->view(), {32, topDown}))).value().view()));
        EXPECT_EQ(again, pict);
      }
}

TEST(Pict, DrawingScalesThePictureIntoTheRectangle) {
  auto image = PixelBuffer::create(64, 48, PixelFormat::rgb24);
  ASSERT_TRUE(image);
  fillRect(image->view(), image->view().bounds(), 0xFF0000FFu);
  fillRect(image->view(), {0, 0, 32, 48}, 0xFFFF0000u);  // left half red, right half blue
  std::vector<uint8_t> pict = valueOf(encodePict(image->view()));
  auto port = PixelBuffer::create(20, 10, PixelFormat::xrgb1555be);
  ASSERT_TRUE(port);
  eraseRect(port->view(), port->view().bounds());
  PixelScaler scaler;
  ASSERT_TRUE(drawPict(pict, port->view(), {4, 2, 20, 10}, scaler));
  EXPECT_EQ(readPixelArgb(port->view(), 2, 5), 0xFFFFFFFFu);  // outside the rectangle: untouched
  EXPECT_EQ(readPixelArgb(port->view(), 5, 5), 0xFFFF0000u);
  EXPECT_EQ(readPixelArgb(port->view(), 18, 9), 0xFF0000FFu);
}

TEST(Pict, PicturesOfSeveralPixelMapsComposeOverWhite) {
  // Two maps side by side whose rectangles leave a gap: the gap stays white.
  PixelBuffer wide = noiseImage(4200, 2, PixelFormat::xrgb32, 3);
  std::vector<uint8_t> pict = valueOf(encodePict(wide.view(), {32, true}));
  // Move the second strip's destination 10 pixels right (its bounds start at x = 4095).
  // The first DirectBitsRect starts at 54, after the header opcodes; its two packed rows
  // follow its 70 bytes of opcode and pixel map, each behind a 2-byte count.
  ASSERT_EQ(pict[54] << 8 | pict[55], 0x9A);
  size_t second = 54 + 70;
  for (int row = 0; row < 2; ++row) second += 2 + (pict[second] << 8 | pict[second + 1]);
  second += second & 1;
  ASSERT_EQ(pict[second] << 8 | pict[second + 1], 0x9A);
  size_t dstRect = second + 2 + 50 + 8;
  auto put16 = [&](size_t at, int v) { pict[at] = uint8_t(v >> 8), pict[at + 1] = uint8_t(v); };
  put16(dstRect + 2, 4095 + 10);
  put16(dstRect + 6, 4200 + 10);
  auto back = decodePict(pict);
  ASSERT_TRUE(back) << back.message();
  EXPECT_EQ(readPixelArgb(back->view(), 4094, 1), readPixelArgb(wide.view(), 4094, 1));
  EXPECT_EQ(readPixelArgb(back->view(), 4100, 0), 0xFFFFFFFFu);
  EXPECT_EQ(readPixelArgb(back->view(), 4105, 1), readPixelArgb(wide.view(), 4095, 1));
}

}  // namespace
}  // namespace qt::imaging
