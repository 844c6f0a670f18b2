// The plain pictures that picture handles are written as, and the paths that read and write
// them in place: every fast path is held against the general one it stands in for, over
// odd widths, the three depths and scaling both ways.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "support/toolbox_imaging_support.h"
#include "support/ImagingTestSupport.h"
#include "imaging/Dib.h"
#include "imaging/Pict.h"
#include "quickdraw/picture_handles.h"
#include "api/MacMemory.h"
#include "api/QTML.h"
#include "api/QuickDraw.h"

namespace qt::test {
namespace {

using imaging::PixelFormat;
using namespace imaging::test;

// These tests hold the paths that read plain pictures in place against the general decoder.
// PictureOf and PackedPictureOf make two pictures of the same pixels; plainPictPixels accepts the
// first and refuses the second, so drawing both through DrawnFrame compares the two paths. The DIB
// test goes from DIB to picture and back, checking each step against decodeDib or decodePict. The
// last test leaves pictures aside and checks that new or grown handles do not show what a disposed
// one held.
OwnedHandle PictureOf(const imaging::ConstPixelView& pixels) {
  return OwnedHandle(reinterpret_cast<Handle>(quickdraw::NewPictureHandle(pixels)));
}

// The same pixels as a packed picture, which only the general reader takes.
OwnedHandle PackedPictureOf(const imaging::ConstPixelView& pixels) {
  imaging::PictWriteOptions options;
  // Only 16-bit sources stay at 16 bits; the 24-bit formats are written as 32-bit pixels like the
  // rest.
  options.pixelSize = pixels.format == PixelFormat::xrgb1555be ? 16 : 32;
  options.packed = true;
  auto bytes = imaging::encodePict(pixels, options);
  // An ASSERT cannot be used in a function that returns a value, so a failed encoding is recorded
  // here and an empty handle goes back for the caller to check.
  EXPECT_TRUE(bytes) << bytes.message();
  return bytes ? HandleOf(bytes.value()) : OwnedHandle();
}

struct PictureCase {
  const char* name;
  PixelFormat source;
  int32_t width, height;
};

// Both depths have rows under eight bytes, which QuickDraw pictures never pack: one 32-bit pixel
// takes 4 bytes and three 16-bit pixels take 6.
const PictureCase kPictureCases[] = {
    {"argb32, one pixel", PixelFormat::argb32, 1, 1},
    {"argb32, odd width", PixelFormat::argb32, 37, 5},
    {"xrgb32, rows under eight bytes", PixelFormat::xrgb32, 1, 9},
    {"rgb24, odd width", PixelFormat::rgb24, 33, 17},
    {"bgr24, even width", PixelFormat::bgr24, 64, 3},
    {"xrgb1555be, odd width", PixelFormat::xrgb1555be, 3, 11},
    {"xrgb1555be, wide", PixelFormat::xrgb1555be, 301, 2},
};

TEST(PlainPicture, HandlesReadInPlaceAsTheGeneralReaderReadsThem) {
  for (const PictureCase& c : kPictureCases) {
    SCOPED_TRACE(c.name);
    imaging::PixelBuffer image = noiseImage(c.width, c.height, c.source, 11);
    OwnedHandle picture = PictureOf(image.view());
    ASSERT_NE(picture.get(), nullptr);
    // The view points into the handle's own block, so the picture has to outlive it and must not
    // be resized while it is in use.
    auto inPlace = imaging::plainPictPixels(picture.bytes());
    ASSERT_TRUE(inPlace.has_value()) << "a picture handle we write is drawn from where its rows lie";
    auto decoded = imaging::decodePict(picture.bytes());
    ASSERT_TRUE(decoded) << decoded.message();
    EXPECT_EQ(inPlace->format, decoded->format());
    EXPECT_EQ(inPlace->width, c.width);
    EXPECT_EQ(inPlace->height, c.height);
    // Alpha is compared only where the source stores it.
    const bool alpha = imaging::hasAlpha(c.source);
    EXPECT_EQ(comparePixels(*inPlace, decoded->view(), alpha).maxChannel, 0);
    if (c.source == PixelFormat::xrgb1555be) {
      EXPECT_TRUE(sameAtFiveBits(*inPlace, image.view()));
    } else {
      EXPECT_EQ(comparePixels(*inPlace, image.view(), alpha).maxChannel, 0);
    }
    // The picture's own size word and the frame agree with what was written.
    const auto bytes = picture.bytes();
    // The size word has 16 bits and keeps only the low part of a longer length: a picture of 70000
    // bytes would carry 4464.
    EXPECT_EQ(bytes[0] << 8 | bytes[1], static_cast<int>(bytes.size() & 0xFFFF));
  }
}

TEST(PlainPicture, OnlyAPictureThatIsOnePlainPixelMapIsReadInPlace) {
  imaging::PixelBuffer image = noiseImage(20, 6, PixelFormat::argb32, 3);
  OwnedHandle plain = PictureOf(image.view());
  ASSERT_NE(plain.get(), nullptr);
  const std::vector<uint8_t> good(plain.bytes().begin(), plain.bytes().end());

  struct Mangled {
    const char* name;
    std::vector<uint8_t> bytes;
  };
  std::vector<Mangled> cases;
  // A row holds 20 * 4 = 80 bytes of pixels, so losing 40 from the end takes the end opcode and
  // cuts into the last row.
  cases.push_back({"cut inside its rows", std::vector<uint8_t>(good.begin(), good.end() - 40)});
  cases.push_back({"cut before its end opcode", std::vector<uint8_t>(good.begin(), good.end() - 2)});
  // Offset 58, where the pixel opcode starts; the cases below patch a field behind it and copy the
  // whole opcode from it.
  const size_t pixelOp = 128 - 70;
  {
    // The pixel map's bounds say one row more than the frame and its source rectangle.
    std::vector<uint8_t> bytes = good;
    // Steps over the opcode, the base address, the row bytes and the top and left of the bounds to
    // reach the bottom.
    const size_t boundsBottom = pixelOp + 2 + 4 + 2 + 4;
    // The field is big-endian, so its second byte is the low one; a height of 6 becomes 7 without
    // a carry.
    bytes[boundsBottom + 1] = static_cast<uint8_t>(bytes[boundsBottom + 1] + 1);
    cases.push_back({"bounds other than the frame", bytes});
  }
  {
    // A second pixel opcode after the first: the first no longer shows alone.
    std::vector<uint8_t> bytes(good.begin(), good.end() - 2);
    const std::vector<uint8_t> second(good.begin() + static_cast<ptrdiff_t>(pixelOp), good.end());
    bytes.insert(bytes.end(), second.begin(), second.end());
    cases.push_back({"two pixel maps", bytes});
  }
  OwnedHandle packed = PackedPictureOf(image.view());
  cases.push_back({"packed rows", std::vector<uint8_t>(packed.bytes().begin(), packed.bytes().end())});
  // The unchanged bytes must be accepted first, or the refusals below would prove nothing about
  // the changes.
  ASSERT_TRUE(imaging::plainPictPixels(good).has_value());
  for (const Mangled& m : cases) {
    SCOPED_TRACE(m.name);
    EXPECT_FALSE(imaging::plainPictPixels(m.bytes).has_value());
  }
}

struct DibCase {
  const char* name;
  PixelFormat source;
  int bitCount;
  bool topDown;
  int32_t width;
};

// DIB rows are padded to four bytes: 5 pixels of 24 bits take 15 bytes and are stored in 16, while
// 40 pixels take 120 and need no padding. Bottom-up and top-down DIBs both have to give the same
// picture as the general decoder.
TEST(PlainPicture, DibsBecomePicturesOfTheSamePixelsAsTheGeneralPath) {
  const DibCase cases[] = {
      {"32-bit with alpha, odd width", PixelFormat::argb32, 32, false, 31},
      {"32-bit without alpha, top-down", PixelFormat::xrgb32, 32, true, 7},
      {"32-bit, one column", PixelFormat::argb32, 32, true, 1},
      {"24-bit, odd width, padded rows", PixelFormat::rgb24, 24, false, 5},
      {"24-bit top-down", PixelFormat::rgb24, 24, true, 40},
  };
  for (const DibCase& c : cases) {
    SCOPED_TRACE(c.name);
    imaging::PixelBuffer image = noiseImage(c.width, 13, c.source, 5);
    OwnedHandle dib = DibOf(image.view(), c.bitCount, c.topDown);
    OwnedHandle picture(reinterpret_cast<Handle>(GetPICTFromDIB(dib.get())));
    ASSERT_NE(picture.get(), nullptr);
    auto general = imaging::decodeDib(dib.bytes());
    ASSERT_TRUE(general) << general.message();
    auto drawn = imaging::decodePict(picture.bytes());
    ASSERT_TRUE(drawn) << drawn.message();
    // The picture is 32 bits deep even for a 24-bit DIB; what the DIB decides is whether the
    // fourth byte counts as alpha.
    EXPECT_EQ(drawn->format(), imaging::hasAlpha(general->format()) ? PixelFormat::argb32 : PixelFormat::xrgb32);
    EXPECT_EQ(comparePixels(drawn->view(), general->view(), true).maxChannel, 0);
    // Matching pixels are not enough: the result also has to be a picture that can be drawn in
    // place.
    EXPECT_TRUE(imaging::plainPictPixels(picture.bytes()).has_value());

    // And back: the DIB the picture gives holds the pixels it came from.
    OwnedHandle back(GetDIBFromPICT(picture.as<PicHandle>()));
    ASSERT_NE(back.get(), nullptr);
    auto again = imaging::decodeDib(back.bytes());
    ASSERT_TRUE(again) << again.message();
    EXPECT_EQ(comparePixels(again->view(), general->view(), imaging::hasAlpha(general->format())).maxChannel, 0);
  }
}

// Takes the place of a depth in DrawCase, and DrawnFrame then makes the world by pixel format
// instead. Zero cannot clash with the real depths used here: 16, 24 and 32.
constexpr int16_t kBgrWorld = 0;  // a '24BG' world, which no depth asks for

struct DrawCase {
  const char* name;
  PixelFormat picture;
  int16_t worldDepth;
  int32_t width, height;          // the picture's
  int16_t frameWidth, frameHeight;  // the rectangle it is drawn into
  // A positive margin surrounds the rectangle: 9x7 with margin 3 is drawn at (3, 3) in a 15x13
  // world. A negative one leaves the rectangle at the origin and makes the world smaller: with -2
  // the world is 7x5 and the last two columns and rows are clipped away.
  int16_t margin = 0;             // of the world around that rectangle
};

// Draws into a fresh world, erased first, as a video frame is drawn.
imaging::PixelBuffer DrawnFrame(const OwnedHandle& picture, int16_t depth, const Rect& frame, int16_t margin = 0) {
  // Only the right and bottom edges grow here; the caller has already moved the frame in from the
  // left and top.
  const Rect bounds = MakeRect(0, 0, static_cast<int16_t>(frame.right + margin), static_cast<int16_t>(frame.bottom + margin));
  OwnedWorld world = depth == kBgrWorld ? NewWorldOfFormat(k24BGRPixelFormat, bounds) : NewWorld(depth, bounds);
  CGrafPtr savedPort = nullptr;
  GDHandle savedDevice = nullptr;
  // The current port is global state. It is put back before the world goes away at the end of the
  // function, so that nothing later draws into a disposed world.
  GetGWorld(&savedPort, &savedDevice);
  SetGWorld(world.get(), nullptr);
  // Gives the pixels around or beneath the picture a known value, so that two separate worlds can
  // be compared whole.
  EraseRect(&bounds);
  DrawPicture(picture.as<PicHandle>(), &frame);
  SetGWorld(savedPort, savedDevice);
  const imaging::PixelView pixels = WorldPixels(world.get());
  // The view refers to the world's memory, which goes when this function returns, so the caller
  // gets a copy.
  return CopyOf(pixels, pixels.format);
}

TEST(PlainPicture, DrawingInPlaceMatchesDrawingADecodedPicture) {
  const DrawCase cases[] = {
      {"same size, 32 into 24", PixelFormat::argb32, 24, 33, 21, 33, 21},
      {"same size, 32 into 32", PixelFormat::argb32, 32, 17, 9, 17, 9},
      {"same size, 16 into 16", PixelFormat::xrgb1555be, 16, 13, 7, 13, 7},
      {"same size, no alpha into 32", PixelFormat::xrgb32, 32, 8, 8, 8, 8},
      {"same size, 32 into 16", PixelFormat::argb32, 16, 19, 4, 19, 4},
      {"same size, no alpha into 24", PixelFormat::xrgb32, 24, 5, 3, 5, 3},
      {"same size into 24BG", PixelFormat::argb32, kBgrWorld, 11, 6, 11, 6},
      {"same size, inside a larger world", PixelFormat::argb32, 24, 9, 7, 9, 7, 3},
      {"partly outside the world", PixelFormat::argb32, 24, 9, 7, 9, 7, -2},
      {"scaled up, odd sizes", PixelFormat::argb32, 24, 15, 11, 47, 29},
      {"scaled down", PixelFormat::argb32, 32, 64, 48, 21, 13},
      {"16-bit scaled up into 24", PixelFormat::xrgb1555be, 24, 9, 5, 30, 20},
      {"no alpha scaled down into 16", PixelFormat::xrgb32, 16, 40, 30, 19, 15},
  };
  for (const DrawCase& c : cases) {
    SCOPED_TRACE(c.name);
    imaging::PixelBuffer image = gradientImage(c.width, c.height, c.picture, 2);
    OwnedHandle plain = PictureOf(image.view());
    OwnedHandle packed = PackedPictureOf(image.view());
    ASSERT_NE(plain.get(), nullptr);
    ASSERT_NE(packed.get(), nullptr);
    // Shows that the two pictures really differ in kind; if both were plain or both packed, the
    // comparison below would test one path against itself.
    ASSERT_TRUE(imaging::plainPictPixels(plain.bytes()).has_value());
    ASSERT_FALSE(imaging::plainPictPixels(packed.bytes()).has_value());
    const Rect frame = c.margin > 0 ? MakeRect(c.margin, c.margin, static_cast<int16_t>(c.margin + c.frameWidth),
                                               static_cast<int16_t>(c.margin + c.frameHeight))
                                    : MakeRect(0, 0, c.frameWidth, c.frameHeight);
    imaging::PixelBuffer fast = DrawnFrame(plain, c.worldDepth, frame, c.margin);
    imaging::PixelBuffer general = DrawnFrame(packed, c.worldDepth, frame, c.margin);
    // The match has to be exact even when scaled, because both paths start from the same pixels
    // and only where they are read from differs.
    EXPECT_EQ(comparePixels(fast.view(), general.view(), true).maxChannel, 0);
    // Something was drawn: an erased frame is all white, the pictures are not.
    imaging::PixelBuffer blank = CopyOf(fast.view(), fast.format());
    imaging::eraseRect(blank.view(), blank.view().bounds());
    // Without this, two paths that both drew nothing would agree and pass.
    EXPECT_GT(comparePixels(fast.view(), blank.view()).maxChannel, 0);
  }
}

TEST(PlainPicture, ATruncatedPlainPictureDrawsNothing) {
  imaging::PixelBuffer image = noiseImage(12, 10, PixelFormat::argb32, 9);
  OwnedHandle plain = PictureOf(image.view());
  ASSERT_NE(plain.get(), nullptr);
  // Rows hold 12 * 4 = 48 bytes, so 100 bytes take the end opcode and a little over two rows. Most
  // of the picture is still there.
  OwnedHandle cut = HandleOf(plain.bytes().first(plain.bytes().size() - 100));
  const Rect frame = MakeRect(0, 0, 12, 10);
  imaging::PixelBuffer drawn = DrawnFrame(cut, 32, frame);
  imaging::PixelBuffer blank = CopyOf(drawn.view(), drawn.format());
  imaging::eraseRect(blank.view(), blank.view().bounds());
  // The rows that survived must not appear either: a cut picture is refused whole, not drawn as
  // far as it goes.
  EXPECT_EQ(comparePixels(drawn.view(), blank.view(), true).maxChannel, 0);
}

// Frame-sized handles come and go once per frame, and the Memory Manager may hand a
// disposed one's block to the next: what a new handle holds must not show it.
TEST(PlainPicture, FrameSizedHandlesMadeAfterADisposalStartAsAsked) {
  constexpr Size kFrameBytes = 640 * 480 * 4;
  const struct {
    const char* name;
    Size size;
    bool clear;
  } cases[] = {
      {"the same size, cleared", kFrameBytes, true},
      {"a little smaller, cleared", kFrameBytes - 1000, true},
      {"the same size, not cleared", kFrameBytes, false},
      {"far smaller", kFrameBytes / 3, true},
      {"larger", kFrameBytes + 64, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Leaves disposed blocks full of 0xAB behind for the next allocation to pick up; any stale
    // byte that shows through is then not zero.
    for (int i = 0; i < 2; ++i) {
      Handle old = NewHandle(kFrameBytes);
      ASSERT_NE(old, nullptr);
      std::memset(*old, 0xAB, kFrameBytes);
      DisposeHandle(old);
    }
    OwnedHandle fresh(c.clear ? NewHandleClear(c.size) : NewHandle(c.size));
    ASSERT_NE(fresh.get(), nullptr);
    // The size must be the one asked for, even if the block behind it is a larger reused one:
    // 1,227,800 bytes and not 1,228,800 in the second case.
    EXPECT_EQ(GetHandleSize(fresh.get()), c.size);
    std::span<const uint8_t> bytes = fresh.bytes();
    // NewHandle promises nothing about its contents, so only the cleared handles are checked here.
    if (c.clear) {
      EXPECT_EQ(std::count(bytes.begin(), bytes.end(), 0), static_cast<ptrdiff_t>(c.size));
    }
    // Growing it still gives zeros past what it held.
    SetHandleSize(fresh.get(), c.size + 4096);
    ASSERT_EQ(MemError(), noErr);
    // Resizing may move the block, so the earlier span can no longer be used and is fetched again.
    bytes = fresh.bytes();
    // Checks only the 4096 added bytes, which have to be zero even when the handle was not made
    // cleared.
    EXPECT_EQ(std::count(bytes.begin() + c.size, bytes.end(), 0), 4096);
  }
}

}  // namespace
}  // namespace qt::test
