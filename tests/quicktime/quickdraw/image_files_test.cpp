// Image files in memory and the pixels of pictures and DIBs: what a host program reads and
// writes through the C API, checked against ffmpeg and against drawing.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/ImagingTestSupport.h"
#include "imaging/Pict.h"
#include "quickdraw/offscreen_worlds.h"
#include "api/ImageFiles.h"
#include "api/MacErrors.h"
#include "api/QTML.h"
#include "api/QuickDraw.h"
#include "api/RuntimeHooks.h"
#include "support/toolbox_imaging_support.h"

namespace qt::test {
namespace {

using imaging::PixelFormat;
using namespace imaging::test;

// Builds a world of the asked format, fills it with the image and passes the world itself, cast to
// a handle, where GetPICTFromDIB takes a DIB. The world belongs to this function, so the picture
// has to stand on its own once it returns. Both sides of the image must fit in 16 bits. The result
// may hold null, which is why callers assert on it first.
OwnedHandle PictureOf(const imaging::ConstPixelView& image, PixelFormat worldFormat) {
  OwnedWorld world = NewWorldOfFormat(quickdraw::PixelFormatCode(worldFormat),
                                      MakeRect(0, 0, static_cast<int16_t>(image.width), static_cast<int16_t>(image.height)));
  FillWorld(world.get(), image);
  return OwnedHandle(reinterpret_cast<Handle>(GetPICTFromDIB(reinterpret_cast<Handle>(world.get()))));
}

// The bytes are copied out, so the result stays valid when the handle is a temporary that dies at
// the end of the caller's statement, as in BytesOf(OwnedHandle(raw)).
std::vector<uint8_t> BytesOf(const OwnedHandle& h) { return {h.bytes().begin(), h.bytes().end()}; }

// Two checks per format: ffmpeg's decode of the written file is compared with the source image,
// then the toolbox's own decode is compared with ffmpeg's. A writer and a reader that shared the
// same mistake would still fail the first.
TEST(ImageFiles, EveryFileTypeIsReadBackAsWritten) {
  struct Case {
    OSType type;
    const char* name;
    bool alpha;
    bool lossy;
  };
  const Case cases[] = {
      {kQTFileTypePNG, "a.png", true, false},   {kQTFileTypeBMP, "a.bmp", false, false},
      {kQTFileTypeTIFF, "a.tif", true, false},  {kQTFileTypeGIF, "a.gif", false, false},
      {kQTFileTypeJPEG, "a.jpg", false, true},
  };
  // 29 pixels is an odd width on purpose: a 24-bit BMP row takes 87 bytes and is padded to 88, so
  // a slip in row padding shows up as shifted pixels.
  ScratchDirectory scratch;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The source has to suit the format. GIF allows 256 colours in a frame and is expected back
    // exactly, while noise over 29 x 17 = 493 pixels could need more, so it gets the moving
    // square. JPEG gets a gradient, which loses little, and the exact formats get noise.
    imaging::PixelBuffer image = c.lossy ? gradientImage(29, 17, PixelFormat::rgb24)
                                 : c.type == kQTFileTypeGIF ? movingSquareImage(29, 17, PixelFormat::rgb24, 3)
                                                            : noiseImage(29, 17, c.alpha ? PixelFormat::argb32 : PixelFormat::rgb24, 5);
    OwnedHandle picture = PictureOf(image.view(), c.alpha ? PixelFormat::argb32 : PixelFormat::rgb24);
    ASSERT_NE(picture.get(), nullptr);
    Handle raw = nullptr;
    ASSERT_EQ(QTNewImageFileDataFromPicture(&raw, picture.as<PicHandle>(), c.type), noErr);
    OwnedHandle file(raw);

    // ffmpeg reads what was written, whatever the file is called.
    const auto path = scratch.file(c.name);
    writeFileBytes(path, BytesOf(file));
    const auto theirs = ffmpegDecode(path, c.alpha ? "argb" : "rgb24");
    const auto theirView = packedView(theirs, 29, 17, c.alpha ? PixelFormat::argb32 : PixelFormat::rgb24);
    const PixelDifference outside = comparePixels(theirView, image.view(), c.alpha);
    if (c.lossy) {
      // JPEG is held to an average error per channel, so single pixels may be further off; the
      // other formats must match to the last bit.
      EXPECT_LT(outside.meanChannel, 3.0);
    } else {
      EXPECT_EQ(outside.maxChannel, 0);
    }

    // And the toolbox reads it back into a 32-bit world with the same pixels ffmpeg saw.
    OwnedWorld world;
    ASSERT_EQ(QTNewGWorldFromImageFileData(world.out(), *file.get(), GetHandleSize(file.get())), noErr);
    EXPECT_EQ(QTGetPixMapHandlePixelFormat(world.pixMap()), k32ARGBPixelFormat);
    // Exact for JPEG too, because the reference here is ffmpeg's decode of the same file and not
    // the source image: the loss from encoding is already in both.
    EXPECT_EQ(comparePixels(WorldPixels(world.get()), theirView, true).maxChannel, 0);
  }
}

TEST(ImageFiles, APictureFileIsTheHeaderThenAPictureKeptAsItIs) {
  // Noise with varying alpha, so the last comparison, which includes alpha, also proves that
  // transparency survives the trip through the picture file.
  imaging::PixelBuffer image = noiseImage(13, 11, PixelFormat::argb32, 9);
  OwnedHandle picture = PictureOf(image.view(), PixelFormat::argb32);
  Handle raw = nullptr;
  ASSERT_EQ(QTNewImageFileDataFromPicture(&raw, picture.as<PicHandle>(), kQTFileTypePicture), noErr);
  const std::vector<uint8_t> file = BytesOf(OwnedHandle(raw));
  ASSERT_GT(file.size(), imaging::kPictFileHeaderSize);
  // The header is expected to be zeros throughout; the picture's own bytes start right after it.
  EXPECT_EQ(std::vector<uint8_t>(file.begin(), file.begin() + imaging::kPictFileHeaderSize),
            std::vector<uint8_t>(imaging::kPictFileHeaderSize, 0));

  PicHandle read = nullptr;
  ASSERT_EQ(QTNewPictureFromPictFileData(&read, file.data(), static_cast<Size>(file.size())), noErr);
  OwnedHandle readBack(reinterpret_cast<Handle>(read));
  // Reading strips the header and must leave the picture byte for byte as it was in the file, with
  // nothing decoded and encoded again.
  EXPECT_EQ(BytesOf(readBack), std::vector<uint8_t>(file.begin() + imaging::kPictFileHeaderSize, file.end()));
  Rect frame{};
  EXPECT_EQ(QDGetPictureBounds(read, &frame), &frame);
  EXPECT_EQ(frame.right - frame.left, 13);
  EXPECT_EQ(frame.bottom - frame.top, 11);
  OwnedWorld world;
  ASSERT_EQ(QTNewGWorldFromPicture(world.out(), read), noErr);
  EXPECT_EQ(comparePixels(WorldPixels(world.get()), image.view(), true).maxChannel, 0);
}

// A picture's pixels come out as drawing it at its own size into a 32-bit world shows them.
TEST(ImageFiles, APicturesWorldHoldsWhatDrawingItShows) {
  // One format each of 16, 24 and 32 bits, since the picture is made from a world of that format
  // and its pixels have to be widened to 32 bits on the way out.
  for (PixelFormat format : {PixelFormat::xrgb1555be, PixelFormat::rgb24, PixelFormat::argb32}) {
    SCOPED_TRACE(imaging::pixelFormatName(format));
    imaging::PixelBuffer image = noiseImage(21, 9, format, 3);
    OwnedHandle picture = PictureOf(image.view(), format);
    ASSERT_NE(picture.get(), nullptr);
    OwnedWorld world;
    ASSERT_EQ(QTNewGWorldFromPicture(world.out(), picture.as<PicHandle>()), noErr);
    Rect bounds{};
    GetPortBounds(world.get(), &bounds);
    EXPECT_EQ(bounds.right, 21);
    EXPECT_EQ(bounds.bottom, 9);

    OwnedWorld drawn = NewWorld(32, MakeRect(0, 0, 21, 9));
    CGrafPtr port = nullptr;
    GDHandle device = nullptr;
    // DrawPicture draws into the current port, so the port is switched for the one call and put
    // back at once. These tests have no fixture that would restore it for those that follow.
    GetGWorld(&port, &device);
    SetGWorld(drawn.get(), nullptr);
    DrawPicture(picture.as<PicHandle>(), &bounds);
    SetGWorld(port, device);
    EXPECT_EQ(comparePixels(WorldPixels(world.get()), WorldPixels(drawn.get()), true).maxChannel, 0);
    // Alpha is compared with the source only where the source format has any; the two 32-bit
    // worlds above are compared with alpha in each case.
    EXPECT_EQ(comparePixels(WorldPixels(world.get()), image.view(), imaging::hasAlpha(format)).maxChannel, 0);
  }
}

TEST(ImageFiles, ADibsSizeIsReadFromItsHeaderAndChecked) {
  imaging::PixelBuffer image = noiseImage(7, 5, PixelFormat::rgb24, 1);
  // A top-down DIB stores its height as a negative number, here -5, and the call has to report 5
  // for both orders.
  for (bool topDown : {false, true}) {
    OwnedHandle dib = DibOf(image.view(), 24, topDown);
    SInt32 width = 0, height = 0;
    ASSERT_EQ(QTGetDIBSize(dib.get(), &width, &height), noErr);
    EXPECT_EQ(width, 7);
    EXPECT_EQ(height, 5) << "rows, positive for a top-down DIB too";
  }
  OwnedHandle dib = DibOf(image.view(), 24);
  // A row of 7 pixels takes 21 bytes and is padded to 24. Dropping 4 bytes removes the 3 of
  // padding and one of pixel data, so the last row is really incomplete.
  OwnedHandle cut = HandleOf(dib.bytes().first(dib.bytes().size() - 4));
  OwnedHandle picture = PictureOf(image.view(), PixelFormat::rgb24);
  Handle dead = NewHandle(4);
  DisposeHandle(dead);
  // Starting at -1 lets the end of the test show that no refused call wrote a size, not even the
  // one that had a good DIB and a single null pointer.
  SInt32 width = -1, height = -1;
  EXPECT_EQ(QTGetDIBSize(cut.get(), &width, &height), codecBadDataErr) << "its last row does not fit";
  EXPECT_EQ(QTGetDIBSize(picture.get(), &width, &height), codecBadDataErr) << "a picture is no DIB here";
  EXPECT_EQ(QTGetDIBSize(nullptr, &width, &height), nilHandleErr);
  EXPECT_EQ(QTGetDIBSize(dead, &width, &height), memWZErr);
  EXPECT_EQ(QTGetDIBSize(dib.get(), nullptr, &height), paramErr);
  EXPECT_EQ(width, -1);
  EXPECT_EQ(height, -1);
}

TEST(ImageFiles, WhatIsNoImageIsRefusedAndNothingIsHandedOut) {
  imaging::PixelBuffer image = noiseImage(4, 4, PixelFormat::rgb24, 2);
  OwnedHandle picture = PictureOf(image.view(), PixelFormat::rgb24);
  // The first four bytes of the PNG signature, which is eight bytes long. The start looks familiar
  // but matches no format, hence codecUnimpErr and not codecBadDataErr.
  const std::vector<uint8_t> junk = {0x89, 'P', 'N', 'G', 1, 2, 3};
  // A header with no picture behind it, then a header followed by 40 bytes that form no picture:
  // both lengths of bad file must give the same error.
  const std::vector<uint8_t> shortPictureFile(imaging::kPictFileHeaderSize, 0);
  std::vector<uint8_t> noPictureAfterHeader(imaging::kPictFileHeaderSize + 40, 0x7F);
  OwnedHandle notAPicture = HandleOf(junk);
  Handle dead = NewHandle(4);
  DisposeHandle(dead);

  Handle png = nullptr;
  ASSERT_EQ(QTNewImageFileDataFromPicture(&png, picture.as<PicHandle>(), kQTFileTypePNG), noErr);
  // This is still the complete file; the cut is made by the length passed below. Taking off 20
  // bytes removes the 12-byte end chunk and reaches into the chunk before it.
  const std::vector<uint8_t> cutPng = BytesOf(OwnedHandle(png));

  // An address no world can have. It is still there after the refusals, which shows that the
  // result is written on success alone.
  GWorldPtr world = reinterpret_cast<GWorldPtr>(1);
  EXPECT_EQ(QTNewGWorldFromImageFileData(&world, cutPng.data(), static_cast<Size>(cutPng.size()) - 20),
            codecBadDataErr);
  EXPECT_EQ(QTNewGWorldFromImageFileData(&world, junk.data(), static_cast<Size>(junk.size())), codecUnimpErr)
      << "no format it knows starts that way";
  EXPECT_EQ(QTNewGWorldFromImageFileData(&world, junk.data(), 0), paramErr);
  EXPECT_EQ(QTNewGWorldFromImageFileData(&world, nullptr, 4), paramErr);
  EXPECT_EQ(world, reinterpret_cast<GWorldPtr>(1));

  PicHandle read = reinterpret_cast<PicHandle>(1);
  EXPECT_EQ(QTNewPictureFromPictFileData(&read, shortPictureFile.data(), static_cast<Size>(shortPictureFile.size())),
            codecBadDataErr);
  EXPECT_EQ(QTNewPictureFromPictFileData(&read, noPictureAfterHeader.data(),
                                         static_cast<Size>(noPictureAfterHeader.size())),
            codecBadDataErr);
  EXPECT_EQ(read, reinterpret_cast<PicHandle>(1));

  Handle file = reinterpret_cast<Handle>(1);
  EXPECT_EQ(QTNewImageFileDataFromPicture(&file, picture.as<PicHandle>(), QT_FOUR_CHAR('?', '?', '?', '?')),
            paramErr);
  // A null picture, a disposed one and a live handle with the wrong contents are told apart by
  // three different errors.
  EXPECT_EQ(QTNewImageFileDataFromPicture(&file, nullptr, kQTFileTypePNG), nilHandleErr);
  EXPECT_EQ(QTNewImageFileDataFromPicture(&file, reinterpret_cast<PicHandle>(dead), kQTFileTypePNG), memWZErr);
  EXPECT_EQ(QTNewImageFileDataFromPicture(&file, notAPicture.as<PicHandle>(), kQTFileTypePNG), codecBadDataErr);
  EXPECT_EQ(file, reinterpret_cast<Handle>(1));

  EXPECT_EQ(QTNewGWorldFromPicture(&world, notAPicture.as<PicHandle>()), codecBadDataErr);
  EXPECT_EQ(QTNewGWorldFromPicture(nullptr, picture.as<PicHandle>()), paramErr);
  EXPECT_EQ(world, reinterpret_cast<GWorldPtr>(1));
  Rect frame{1, 1, 1, 1};
  QDGetPictureBounds(notAPicture.as<PicHandle>(), &frame);
  EXPECT_EQ(frame.right - frame.left, 0);
  QDGetPictureBounds(reinterpret_cast<PicHandle>(dead), &frame);
  EXPECT_EQ(frame.bottom, 0);

  // A failure a test injects is the call's own, under its own name.
  QTRuntimeInjectFailure("QTNewGWorldFromPicture", memFullErr, 0, 1);
  // The injected failure hits this call although its arguments are good, and the result is left
  // alone as with a real refusal. The next call with the same picture succeeds, so one failure was
  // used up.
  EXPECT_EQ(QTNewGWorldFromPicture(&world, picture.as<PicHandle>()), memFullErr);
  EXPECT_EQ(world, reinterpret_cast<GWorldPtr>(1));
  OwnedWorld made;
  EXPECT_EQ(QTNewGWorldFromPicture(made.out(), picture.as<PicHandle>()), noErr);
  // Injected failures outlive the call that set them up, and no fixture clears them here.
  QTRuntimeClearInjectedFailures();
}

}  // namespace
}  // namespace qt::test
