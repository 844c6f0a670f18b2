// Picture handles and DIB handles: the two conversions, checked against an outside reader,
// drawing pictures into worlds, and the handles that must give nil instead of a crash.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "support/ImagingTestSupport.h"
#include "imaging/Dib.h"
#include "imaging/Pict.h"
#include "api/MacErrors.h"
#include "api/QTML.h"
#include "api/QuickDraw.h"
#include "api/RuntimeHooks.h"
#include "support/toolbox_imaging_support.h"

namespace qt::test {
namespace {

using imaging::PixelFormat;
using namespace imaging::test;

// The PicHandle result is cast to the plain Handle that OwnedHandle wraps, so a nil result reaches
// the caller as get() == nullptr and the tests check it there.
OwnedHandle PictFromDib(Handle dib) { return OwnedHandle(reinterpret_cast<Handle>(GetPICTFromDIB(dib))); }
OwnedHandle DibFromPict(const OwnedHandle& pict) { return OwnedHandle(GetDIBFromPICT(pict.as<PicHandle>())); }

// The width decides whether rows need padding, as DIB rows fill whole groups of four bytes. At 24
// bits, 37 pixels take 111 bytes and are padded to 112, while 40 pixels take exactly 120; 32-bit
// rows need no padding at any width.
struct DibCase {
  const char* name;
  PixelFormat source;
  int bitCount;
  bool topDown;
  int32_t width;
};

// Each case goes from DIB to picture and back to DIB, then decodes the result and compares it with
// the noise it started from. Noise makes a swapped channel, shifted row or flipped image show up
// as a difference.
TEST(PictureConversion, DibsOf24And32BitsComeBackPixelForPixel) {
  const DibCase cases[] = {
      {"24-bit bottom-up", PixelFormat::rgb24, 24, false, 37},
      {"24-bit top-down", PixelFormat::rgb24, 24, true, 40},
      {"32-bit with alpha", PixelFormat::argb32, 32, false, 33},
      {"32-bit top-down with alpha", PixelFormat::argb32, 32, true, 1},
  };
  for (const DibCase& c : cases) {
    SCOPED_TRACE(c.name);
    imaging::PixelBuffer image = noiseImage(c.width, 23, c.source, 7);
    OwnedHandle dib = DibOf(image.view(), c.bitCount, c.topDown);
    OwnedHandle pict = PictFromDib(dib.get());
    ASSERT_NE(pict.get(), nullptr);
    OwnedHandle back = DibFromPict(pict);
    ASSERT_NE(back.get(), nullptr);

    auto layout = imaging::readDibLayout(back.bytes());
    ASSERT_TRUE(layout) << layout.message();
    EXPECT_EQ(layout->headerSize, imaging::kBitmapInfoHeaderSize);
    EXPECT_EQ(layout->bitCount, c.bitCount);
    // This holds for the two top-down cases as well: the row order of the incoming DIB is not
    // carried through the picture, only what the pixels look like.
    EXPECT_FALSE(layout->topDown) << "DIBs we make list the bottom row first";
    EXPECT_EQ(layout->rowBytes % 4, 0u);
    auto decoded = imaging::decodeDib(back.bytes());
    ASSERT_TRUE(decoded) << decoded.message();
    // The last argument is true only for the 32-bit cases, whose source format has an alpha
    // channel. A maximum difference of 0 means that nothing was rounded on the way.
    EXPECT_EQ(comparePixels(decoded->view(), image.view(), c.bitCount == 32).maxChannel, 0);
  }
}

// ffmpeg reads a bitmap file as Windows lays it out: a 14-byte file header, then the DIB.
TEST(PictureConversion, DibsWeMakeReadInFfmpegAsThePixelsOfThePicture) {
  ScratchDirectory scratch;
  imaging::PixelBuffer image = gradientImage(29, 17, PixelFormat::rgb24);
  auto bytes = imaging::encodePict(image.view());
  ASSERT_TRUE(bytes);
  OwnedHandle pict = HandleOf(bytes.value());
  OwnedHandle dib = DibFromPict(pict);
  ASSERT_NE(dib.get(), nullptr);
  std::span<const uint8_t> body = dib.bytes();
  std::vector<uint8_t> file = {'B', 'M'};
  // Bitmap headers are little-endian, so the low byte goes first: put32(54) appends 0x36, 0, 0, 0.
  auto put32 = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) file.push_back(static_cast<uint8_t>(v >> (8 * i)));
  };
  put32(static_cast<uint32_t>(14 + body.size()));
  // These are the two reserved 16-bit fields between the file size and the pixel offset.
  put32(0);
  // This is the offset of the pixels from the start of the file. 14 + 40 is right only while the
  // DIB has a plain 40-byte header with no colour table or masks after it.
  put32(14 + 40);
  file.insert(file.end(), body.begin(), body.end());
  auto path = scratch.file("made.bmp");
  writeFileBytes(path, file);
  std::vector<uint8_t> theirs = ffmpegDecode(path, "rgb24");
  // 29 * 17 * 3 is 1479 bytes. The size has to be settled first, because packedView below lays
  // those dimensions over the buffer.
  ASSERT_EQ(theirs.size(), size_t{29} * 17 * 3);
  EXPECT_EQ(comparePixels(packedView(theirs, 29, 17, PixelFormat::rgb24), image.view()).maxChannel, 0);
}

TEST(PictureConversion, GetPICTFromDIBAlsoTakesAWorldOrAPicture) {
  imaging::PixelBuffer image = noiseImage(12, 9, PixelFormat::rgb24, 3);
  // The bounds span 17 - 5 = 12 by 14 - 5 = 9 pixels, the size of the image. Starting at 5,5 shows
  // that the conversion takes the world's own pixels whatever its origin is.
  OwnedWorld world = NewWorld(32, MakeRect(5, 5, 17, 14));
  FillWorld(world.get(), image.view());
  OwnedHandle fromWorld = PictFromDib(reinterpret_cast<Handle>(world.get()));
  ASSERT_NE(fromWorld.get(), nullptr);
  auto pixels = imaging::decodePict(fromWorld.bytes());
  ASSERT_TRUE(pixels) << pixels.message();
  EXPECT_EQ(comparePixels(pixels->view(), image.view()).maxChannel, 0);

  OwnedHandle copy = PictFromDib(fromWorld.get());
  ASSERT_NE(copy.get(), nullptr);
  // A picture comes back as a separate handle with the same bytes, so the caller can dispose of
  // the result without losing the picture it passed in.
  EXPECT_NE(copy.get(), fromWorld.get());
  ASSERT_EQ(copy.bytes().size(), fromWorld.bytes().size());
  EXPECT_EQ(std::memcmp(copy.bytes().data(), fromWorld.bytes().data(), copy.bytes().size()), 0);

  // 16-bit worlds keep their pixels' five bits per channel.
  OwnedWorld world16 = NewWorld(16, MakeRect(0, 0, 12, 9));
  FillWorld(world16.get(), image.view());
  OwnedHandle fromWorld16 = PictFromDib(reinterpret_cast<Handle>(world16.get()));
  auto pixels16 = imaging::decodePict(fromWorld16.bytes());
  ASSERT_TRUE(pixels16) << pixels16.message();
  // The picture keeps the depth of the world instead of widening it, so the comparison with the
  // 24-bit source can only be made at five bits per channel.
  EXPECT_EQ(pixels16->format(), PixelFormat::xrgb1555be);
  EXPECT_TRUE(sameAtFiveBits(pixels16->view(), image.view()));
}

TEST(PictureConversion, HandlesThatHoldNoDibOrPictureGiveNil) {
  imaging::PixelBuffer image = noiseImage(8, 8, PixelFormat::rgb24, 1);
  auto good = imaging::encodeDib(image.view(), {24, false});
  ASSERT_TRUE(good);
  // The height is at offset 8 of the info header, after the 4-byte header size and the 4-byte
  // width. Only the field changes; the pixel bytes stay as they were.
  auto withHeight = [&](int32_t height) {
    std::vector<uint8_t> bytes = good.value();
    std::memcpy(bytes.data() + 8, &height, 4);
    return bytes;
  };
  // The bit count is at offset 14, after the size, width and height (4 bytes each) and the 2-byte
  // plane count.
  auto withBits = [&](uint16_t bits) {
    std::vector<uint8_t> bytes = good.value();
    std::memcpy(bytes.data() + 14, &bits, 2);
    return bytes;
  };
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
  };
  // The good DIB has rows of 8 * 3 = 24 bytes, so its pixels take 192 bytes. Dropping 30 bytes
  // loses more than a whole row, and a height of 9 asks for 216 bytes when 192 are there. The cut
  // at 20 falls inside the 40-byte header.
  const Case cases[] = {
      {"empty", {}},
      {"header only, cut short", std::vector<uint8_t>(good->begin(), good->begin() + 20)},
      {"rows missing", std::vector<uint8_t>(good->begin(), good->end() - 30)},
      {"more rows than bytes", withHeight(9)},
      {"zero rows", withHeight(0)},
      {"a bit count no bitmap has", withBits(7)},
      {"a picture cut inside its pixels", [&] {
         auto pict = imaging::encodePict(image.view());
         return std::vector<uint8_t>(pict->begin(), pict->begin() + static_cast<ptrdiff_t>(pict->size() / 2));
       }()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The same bytes are tried in both directions, since GetPICTFromDIB takes pictures as well as
    // DIBs and must turn down a damaged one of either kind.
    OwnedHandle h = HandleOf(c.bytes);
    EXPECT_EQ(GetPICTFromDIB(h.get()), nullptr);
    EXPECT_EQ(GetDIBFromPICT(h.as<PicHandle>()), nullptr);
  }
  EXPECT_EQ(GetPICTFromDIB(nullptr), nullptr);
  EXPECT_EQ(GetDIBFromPICT(nullptr), nullptr);
  // A disposed handle is not nil but no longer names a live block, so a check against nil alone
  // would not be enough here.
  Handle dead = NewHandle(64);
  DisposeHandle(dead);
  EXPECT_EQ(GetPICTFromDIB(dead), nullptr);
  EXPECT_EQ(GetDIBFromPICT(reinterpret_cast<PicHandle>(dead)), nullptr);
}

TEST(PictureConversion, InjectedFailuresGiveNil) {
  imaging::PixelBuffer image = noiseImage(4, 4, PixelFormat::rgb24, 1);
  OwnedHandle dib = DibOf(image.view(), 24);
  // Skip 0 and fail 1 make just the next call fail. The call after it, with the same DIB, must
  // succeed.
  QTRuntimeInjectFailure("GetPICTFromDIB", memFullErr, 0, 1);
  EXPECT_EQ(GetPICTFromDIB(dib.get()), nullptr);
  OwnedHandle pict = PictFromDib(dib.get());
  ASSERT_NE(pict.get(), nullptr);
  QTRuntimeInjectFailure("GetDIBFromPICT", memFullErr, 0, 1);
  EXPECT_EQ(GetDIBFromPICT(pict.as<PicHandle>()), nullptr);
  OwnedHandle back = DibFromPict(pict);
  EXPECT_NE(back.get(), nullptr);
  QTRuntimeClearInjectedFailures();
}

// The tests change the current port and device, which are shared by the whole process. The fixture
// saves both before each test and puts them back afterwards, even when an assertion ends the test
// early.
class DrawPictureTest : public ::testing::Test {
 protected:
  void SetUp() override { GetGWorld(&savedPort_, &savedDevice_); }
  void TearDown() override { SetGWorld(savedPort_, savedDevice_); }

  // A picture of four flat quadrants, red, green, blue and black.
  static OwnedHandle Quadrants(int32_t side) {
    auto image = imaging::PixelBuffer::create(side, side, PixelFormat::rgb24);
    EXPECT_TRUE(image);
    const int32_t half = side / 2;
    // Rectangles are given as left, top, right, bottom and colours as 0xAARRGGBB. This puts red at
    // top left, green at top right, blue at bottom left and black at bottom right.
    imaging::fillRect(image->view(), {0, 0, half, half}, 0xFFFF0000u);
    imaging::fillRect(image->view(), {half, 0, side, half}, 0xFF00FF00u);
    imaging::fillRect(image->view(), {0, half, half, side}, 0xFF0000FFu);
    imaging::fillRect(image->view(), {half, half, side, side}, 0xFF000000u);
    auto bytes = imaging::encodePict(image->view());
    EXPECT_TRUE(bytes);
    return HandleOf(bytes.value());
  }

 private:
  CGrafPtr savedPort_ = nullptr;
  GDHandle savedDevice_ = nullptr;
};

TEST_F(DrawPictureTest, ScalesThePictureToFillTheRectangleOfTheCurrentWorld) {
  OwnedHandle picture = Quadrants(64);
  for (int16_t depth : {16, 24, 32}) {
    SCOPED_TRACE("depth " + std::to_string(depth));
    OwnedWorld world = NewWorld(depth, MakeRect(100, 100, 160, 150));
    SetGWorld(world.get(), nullptr);
    // The target is in the port's coordinates, while the checks below count from the world's first
    // pixel. With bounds starting at 100, 110 to 142 becomes pixels 10 to 41, and the quadrants
    // meet at 26.
    const Rect target = MakeRect(110, 110, 142, 142);  // 64 square pictures into 32 square
    DrawPicture(picture.as<PicHandle>(), &target);
    const imaging::PixelView pixels = WorldPixels(world.get());
    // Well inside each quadrant the colour is flat; the rest of the world is untouched.
    EXPECT_EQ(imaging::readPixelArgb(pixels, 12, 12), 0xFFFF0000u);
    EXPECT_EQ(imaging::readPixelArgb(pixels, 39, 12), 0xFF00FF00u);
    EXPECT_EQ(imaging::readPixelArgb(pixels, 12, 39), 0xFF0000FFu);
    EXPECT_EQ(imaging::readPixelArgb(pixels, 39, 39), 0xFF000000u);
    // 9,9 lies just before the target's first pixel and 42,42 just past its last one, so a picture
    // drawn one pixel too large would be seen. 59,49 is the far corner of the 60 by 50 world.
    EXPECT_EQ(imaging::readPixelArgb(pixels, 9, 9), imaging::kArgbWhite);
    EXPECT_EQ(imaging::readPixelArgb(pixels, 42, 42), imaging::kArgbWhite);
    EXPECT_EQ(imaging::readPixelArgb(pixels, 59, 49), imaging::kArgbWhite);
  }
}

TEST_F(DrawPictureTest, APictureThatDoesNotDecodeOrNoPortDrawsNothing) {
  OwnedWorld world = NewWorld(32, MakeRect(0, 0, 8, 8));
  SetGWorld(world.get(), nullptr);
  const Rect all = MakeRect(0, 0, 8, 8);
  OwnedHandle picture = Quadrants(8);
  // The first 40 bytes are the start of a real picture, so the data begins correctly and then runs
  // out.
  std::vector<uint8_t> cut(picture.bytes().begin(), picture.bytes().begin() + 40);
  OwnedHandle broken = HandleOf(cut);
  DrawPicture(broken.as<PicHandle>(), &all);
  DrawPicture(nullptr, &all);
  DrawPicture(picture.as<PicHandle>(), nullptr);
  // The picture and rectangle of the next call are both good; only the port is missing. The world
  // itself still exists, so its pixels can be read afterwards.
  SetGWorld(nullptr, nullptr);
  DrawPicture(picture.as<PicHandle>(), &all);
  const imaging::PixelView pixels = WorldPixels(world.get());
  // One check covers all the calls above: had any of them drawn into the world, some pixel would
  // no longer be white.
  for (int32_t y = 0; y < 8; ++y)
    for (int32_t x = 0; x < 8; ++x) ASSERT_EQ(imaging::readPixelArgb(pixels, x, y), imaging::kArgbWhite);
}

TEST(PictureConversion, KillPictureDisposesOfThePictureHandle) {
  imaging::PixelBuffer image = noiseImage(4, 4, PixelFormat::rgb24, 1);
  OwnedHandle dib = DibOf(image.view(), 24);
  PicHandle picture = GetPICTFromDIB(dib.get());
  ASSERT_NE(picture, nullptr);
  EXPECT_GT(GetHandleSize(reinterpret_cast<Handle>(picture)), 0);
  KillPicture(picture);
  // The size is of no interest here. The call is made because it sets MemError, and memWZErr then
  // shows that the handle no longer names a live block.
  GetHandleSize(reinterpret_cast<Handle>(picture));
  EXPECT_EQ(MemError(), memWZErr);
  KillPicture(nullptr);
}

}  // namespace
}  // namespace qt::test
