// The host's Picture: made from image files, pixels, offscreens and DIBs, described to the
// plugin in its three kinds, read back and saved as files that ffmpeg reads.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "support/ImagingTestSupport.h"
#include "host_fixture.h"
#include "imaging/Dib.h"
#include "api/MacMemory.h"
#include "api/QTML.h"
#include "api/QuickDraw.h"

namespace {

using orva::PictureImage;
using orva::PictureKind;
using orva::Ref;
using namespace qt::imaging::test;
namespace img = qt::imaging;

// The record that the plugin entry points fill in. Its field order and sizes are part of the
// binary interface.
struct Description {
  std::int32_t kind;
  void* data;
  std::int32_t width;
  std::int32_t height;
  std::uint32_t reserved[2];
};
// 24 bytes means 4-byte pointers: 4 + 4 + 4 + 4 + 8. With 8-byte pointers, padding would bring it
// to 32.
static_assert(sizeof(Description) == 24);

using BuildFromWorld = void* (*)(void*, std::uint32_t);
using BuildFromDib = void* (*)(void*, std::uint32_t);
using LockDescription = void (*)(void*, Description*);
using UnlockDescription = void (*)(void*);

// Smooth ramps, the pictures lossy formats are made for.
PictureImage SmoothImage(std::int32_t width, std::int32_t height) {
  // Red rises from left to right and green from top to bottom, while blue stays at 0x80. At width
  // 37, column 18 has red 18 * 255 / 37 = 124.
  PictureImage image{width, height, {}};
  for (std::int32_t y = 0; y < height; ++y)
    for (std::int32_t x = 0; x < width; ++x)
      image.argb.push_back(0xFF000080u | static_cast<std::uint32_t>(x * 255 / width) << 16 |
                           static_cast<std::uint32_t>(y * 255 / height) << 8);
  return image;
}

// Colours that every format keeps: few enough for GIF, opaque unless alpha is asked for.
PictureImage TestImage(std::int32_t width, std::int32_t height, bool alpha) {
  PictureImage image{width, height, {}};
  for (std::int32_t y = 0; y < height; ++y)
    for (std::int32_t x = 0; x < width; ++x) {
      // With alpha, the top row is opaque and lower rows fade. Since y is less than height the
      // value never reaches 0: row 20 of 21 gives 255 - 242 = 13.
      std::uint32_t a = alpha ? static_cast<std::uint32_t>(255 - y * 255 / height) : 0xFF;
      // shade takes four values, 0, 0x50, 0xA0 and 0xF0, and sets red and green together. Blue is
      // rounded down to 0, 64, 128 or 192. That makes at most 16 colours, well within GIF's 256.
      std::uint32_t shade = ((x / 4 + y / 3) % 4) * 0x50;
      image.argb.push_back(a << 24 | shade << 16 | (0xF0 - shade / 2) << 8 | (x * 37 % 256 / 64 * 64));
    }
  return image;
}

struct Difference {
  int max = 0;
  double mean = 0;
};

// Measures the largest and the mean difference over the colour channels, and over alpha when
// asked.
Difference Compare(const PictureImage& a, const PictureImage& b, bool withAlpha) {
  EXPECT_EQ(a.width, b.width);
  EXPECT_EQ(a.height, b.height);
  // Images that cannot be compared, empty ones included, count as far apart, so they fail each
  // limit used here instead of passing with a difference of 0.
  if (a.argb.size() != b.argb.size() || a.argb.empty()) return {999, 999};
  Difference d;
  // The shifts run blue, green, red, alpha from the low byte up, so stopping after three leaves
  // out alpha.
  const int channels = withAlpha ? 4 : 3;
  for (std::size_t i = 0; i < a.argb.size(); ++i)
    for (int c = 0; c < channels; ++c) {
      const int shift = 8 * c;
      int delta = static_cast<int>((a.argb[i] >> shift) & 0xFF) - static_cast<int>((b.argb[i] >> shift) & 0xFF);
      delta = delta < 0 ? -delta : delta;
      d.max = std::max(d.max, delta);
      d.mean += delta;
    }
  d.mean /= static_cast<double>(a.argb.size() * channels);
  return d;
}

int MaxDifference(const PictureImage& a, const PictureImage& b, bool withAlpha) { return Compare(a, b, withAlpha).max; }

// Turns packed bytes, such as ffmpeg's raw output, into the same ARGB words as the test images.
// The bytes must be 4 a pixel with alpha and 3 without.
PictureImage FromPacked(const std::vector<std::uint8_t>& bytes, std::int32_t width, std::int32_t height, bool alpha) {
  PictureImage image{width, height, std::vector<std::uint32_t>(static_cast<std::size_t>(width) * height)};
  const img::ConstPixelView view =
      packedView(bytes, width, height, alpha ? img::PixelFormat::argb32 : img::PixelFormat::rgb24);
  for (std::int32_t y = 0; y < height; ++y)
    img::unpackRowToArgb(view.row(y), view.format, width, image.argb.data() + static_cast<std::size_t>(y) * width);
  return image;
}

class PictureTest : public HostTest {
 protected:
  BuildFromWorld buildFromWorld() { return entry<BuildFromWorld>("ORVABuildPictureFromGWorld"); }
  BuildFromDib buildFromDib() { return entry<BuildFromDib>("ORVABuildPictureFromDIB"); }
  // Locks the picture's description as well as reading it, so each successful call needs an
  // endDescription. The fields start with values no good answer has, which shows a field the entry
  // point left unwritten.
  Description describe(const Ref& picture) {
    Description d{-1, reinterpret_cast<void*>(1), -1, -1, {}};
    entry<LockDescription>("lockPictureDescription")(picture.get(), &d);
    return d;
  }
  void endDescription(const Ref& picture) { entry<UnlockDescription>("unlockPictureDescription")(picture.get()); }

  // Draws the image into a new 32-bit offscreen world. The caller owns the world and must dispose
  // of it or give it to a Picture.
  GWorldPtr worldOf(const PictureImage& image) {
    // A Rect lists top, left, bottom, right, so the height comes before the width.
    Rect bounds{0, 0, static_cast<std::int16_t>(image.height), static_cast<std::int16_t>(image.width)};
    GWorldPtr world = nullptr;
    EXPECT_EQ(NewGWorld(&world, 32, &bounds, nullptr, nullptr, 0), noErr);
    PixMapHandle pm = GetGWorldPixMap(world);
    auto* base = reinterpret_cast<std::uint8_t*>(GetPixBaseAddr(pm));
    // Rows are placed by the world's own row bytes, which may be more than width * 4.
    for (std::int32_t y = 0; y < image.height; ++y)
      img::packRowFromArgb(image.argb.data() + static_cast<std::size_t>(y) * image.width, image.width,
                           img::PixelFormat::argb32, base + static_cast<std::ptrdiff_t>(y) * QTGetPixMapHandleRowBytes(pm));
    return world;
  }

  // Makes a DIB that no Picture owns by going through a PICT and back. The caller has to dispose
  // of the handle or pass it to a Picture that takes it.
  Handle dibOf(const PictureImage& image) {
    Ref picture = rt().pictureFromPixels(image);
    Description d = describe(picture);
    Handle pict = reinterpret_cast<Handle>(GetPICTFromDIB(static_cast<Handle>(d.data)));
    // The description stays locked until the PICT has been made, because d.data belongs to the
    // Picture.
    endDescription(picture);
    Handle dib = GetDIBFromPICT(reinterpret_cast<PicHandle>(pict));
    KillPicture(reinterpret_cast<PicHandle>(pict));
    EXPECT_NE(dib, nullptr);
    return dib;
  }

  ScratchDirectory scratch_;
};

struct FileCase {
  const char* name;
  bool alpha;
  bool lossy;  // JPEG: close, not exact
  PictureKind readBackAs;
};

// Lossless formats must match exactly. For lossy ones the mean must stay below 3 and no single
// channel may be off by 32 or more, which catches both an overall shift and a local fault.
void ExpectSame(const FileCase& c, const PictureImage& got, const PictureImage& want) {
  const Difference d = Compare(got, want, c.alpha);
  if (c.lossy) {
    EXPECT_LT(d.mean, 3.0);
    EXPECT_LT(d.max, 32);
  } else {
    EXPECT_EQ(d.max, 0);
  }
}

TEST_F(PictureTest, PicturesRoundTripThroughEveryImageFileFormat) {
  // Only the PNG and the picture file are tested with alpha. The picture file is also the only one
  // that comes back as a picture handle instead of an offscreen.
  const FileCase cases[] = {
      {"a.png", true, false, PictureKind::Offscreen},
      {"a.bmp", false, false, PictureKind::Offscreen},
      {"a.tiff", false, false, PictureKind::Offscreen},
      {"a.gif", false, false, PictureKind::Offscreen},
      {"a.jpg", false, true, PictureKind::Offscreen},
      {"a.pct", true, false, PictureKind::PictureHandle},
  };
  for (const FileCase& c : cases) {
    SCOPED_TRACE(c.name);
    // 37 is odd on purpose useful for row padding: at 3 bytes a pixel a row is 111 bytes, which a
    // format with 4-byte rows pads to 112. Confusing the two would skew the image.
    const PictureImage image = c.lossy ? SmoothImage(37, 21) : TestImage(37, 21, c.alpha);
    Ref picture = rt().pictureFromPixels(image);
    const orva::PictureInfo info = rt().pictureInfo(picture);
    EXPECT_EQ(info.kind, PictureKind::Offscreen);
    EXPECT_EQ(info.width, 37);
    EXPECT_EQ(info.height, 21);
    // Checked before saving, so a later difference can be put down to the file and not to making
    // the Picture.
    EXPECT_EQ(MaxDifference(rt().picturePixels(picture), image, true), 0);

    const auto path = scratch_.file(c.name);
    rt().savePicture(picture, path);
    Ref again = rt().pictureFromFile(path);
    EXPECT_EQ(rt().pictureInfo(again).kind, c.readBackAs);
    ExpectSame(c, rt().picturePixels(again), image);
    // Picture files are left out here; they are checked only by reading them back through the
    // host.
    if (c.readBackAs == PictureKind::Offscreen) {
      // An outside reader sees the same pixels.
      ExpectSame(c, FromPacked(ffmpegDecode(path, c.alpha ? "argb" : "rgb24"), 37, 21, c.alpha), image);
    }
  }
}

TEST_F(PictureTest, AnImageFileFfmpegWroteIsReadWhateverItsNameSays) {
  const auto path = scratch_.file("really-a-png.jpg");
  // The codec is named outright, so the file holds PNG data despite its .jpg ending. The host must
  // go by the content to read it.
  ASSERT_EQ(runCommand("ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=32x24 -frames:v 1 -f image2 -c:v png " +
                       quoted(path) + " 2>/dev/null")
                .exitCode,
            0);
  Ref picture = rt().pictureFromFile(path);
  EXPECT_EQ(rt().pictureInfo(picture).width, 32);
  const PictureImage theirs = FromPacked(ffmpegDecode(path, "rgb24"), 32, 24, false);
  EXPECT_EQ(MaxDifference(rt().picturePixels(picture), theirs, false), 0);
}

TEST_F(PictureTest, ImageFilesDecodeOnOtherThreadsToThePixelsTheirPicturesHold) {
  const char* names[] = {"d.png", "d.bmp", "d.tiff", "d.gif", "d.jpg"};
  std::vector<std::filesystem::path> paths;
  for (const char* name : names) {
    paths.push_back(scratch_.file(name));
    const bool jpeg = std::strcmp(name, "d.jpg") == 0;
    // The third character is p only in d.png, so that is the one file written with alpha.
    rt().savePicture(rt().pictureFromPixels(jpeg ? SmoothImage(45, 19) : TestImage(45, 19, name[2] == 'p')),
                     paths.back());
  }
  // Every file on four threads at once: each result must be the Picture's pixels exactly.
  std::vector<std::vector<PictureImage>> decoded(4);
  std::vector<std::thread> threads;
  for (auto& results : decoded)
    threads.emplace_back([&paths, &results] {
      for (const auto& path : paths) results.push_back(orva::Runtime::decodeImageFile(path));
    });
  // All threads must have finished before their results are read below.
  for (std::thread& thread : threads) thread.join();
  for (std::size_t n = 0; n < paths.size(); ++n) {
    SCOPED_TRACE(names[n]);
    const PictureImage picture = rt().picturePixels(rt().pictureFromFile(paths[n]));
    for (const auto& results : decoded) {
      EXPECT_EQ(results[n].width, 45);
      EXPECT_EQ(results[n].height, 19);
      EXPECT_EQ(MaxDifference(results[n], picture, true), 0);
    }
  }
  // A picture file is left to pictureFromFile; what is no image is an error naming the file.
  const auto pict = scratch_.file("d.pct");
  rt().savePicture(rt().pictureFromPixels(TestImage(3, 3, false)), pict);
  EXPECT_NE(errorOf([&] { orva::Runtime::decodeImageFile(pict); }).find("d.pct"), std::string::npos);
  const auto junk = scratch_.file("junk.png");
  // The file starts like a PNG but breaks off in the signature, so a look at the first bytes alone
  // is not enough to refuse it.
  writeFileBytes(junk, {0x89, 'P', 'N', 'G', 1, 2, 3});
  EXPECT_NE(errorOf([&] { orva::Runtime::decodeImageFile(junk); }), "");
  EXPECT_NE(errorOf([&] { orva::Runtime::decodeImageFile(scratch_.file("missing.png")); }), "");
  // Decoding returns plain pixels and makes no host object, and the Pictures used for comparison
  // were temporaries that are gone by now.
  EXPECT_EQ(rt().liveObjects(), 0);
}

TEST_F(PictureTest, APictureBuiltFromAWorldKeepsWhatTheWorldShowedThen) {
  const PictureImage image = TestImage(20, 10, false);
  GWorldPtr world = worldOf(image);
  // A flag of 0 asks for a copy, so the world stays the caller's to dispose of.
  Ref picture = Ref::adopt(buildFromWorld()(world, 0));
  ASSERT_TRUE(picture);
  EXPECT_EQ(picture.referenceCount(), 1);
  EXPECT_EQ(rt().liveInstances("Picture"), 1);

  // The maker redraws and then disposes of its world; the Picture still shows the first image.
  const Rect all{0, 0, 10, 20};
  CGrafPtr savedPort = nullptr;
  GDHandle savedDevice = nullptr;
  // The current port is saved and put back after drawing, so that the world is not still the
  // current port when it is disposed of.
  GetGWorld(&savedPort, &savedDevice);
  SetGWorld(world, nullptr);
  EraseRect(&all);
  SetGWorld(savedPort, savedDevice);
  DisposeGWorld(world);
  EXPECT_EQ(MaxDifference(rt().picturePixels(picture), image, false), 0);

  const Description d = describe(picture);
  EXPECT_EQ(d.kind, 4);
  EXPECT_NE(d.data, world);
  EXPECT_EQ(d.width, 20);
  EXPECT_EQ(d.height, 10);
  PixMapHandle pm = GetGWorldPixMap(static_cast<GWorldPtr>(d.data));
  ASSERT_NE(pm, nullptr) << "the description lends the Picture's own live world";
  EXPECT_NE(GetPixelsState(pm) & pixelsLocked, 0u) << "its pixels stay put while described";
  // The second describe takes another lock on the same world. Locks are counted, so the pixels are
  // released only after two calls to endDescription.
  EXPECT_EQ(describe(picture).data, d.data);
  endDescription(picture);
  EXPECT_NE(GetPixelsState(pm) & pixelsLocked, 0u) << "one lock is still out";
  endDescription(picture);
  EXPECT_EQ(GetPixelsState(pm) & pixelsLocked, 0u);
  picture.reset();
  // d.data is only an old address by now, and the lookup returns null because the world is no
  // longer live.
  EXPECT_EQ(GetGWorldPixMap(static_cast<GWorldPtr>(d.data)), nullptr) << "the Picture disposed of its world";
}

TEST_F(PictureTest, APictureThatTakesAWorldOrADibDisposesOfItWithItself) {
  const PictureImage image = TestImage(9, 7, false);
  GWorldPtr world = worldOf(image);
  // A flag of 1 hands the world over. The description therefore shows the very same world, and the
  // test must not dispose of it.
  Ref fromWorld = Ref::adopt(buildFromWorld()(world, 1));
  ASSERT_TRUE(fromWorld);
  EXPECT_EQ(describe(fromWorld).data, world);
  endDescription(fromWorld);
  fromWorld.reset();
  EXPECT_EQ(GetGWorldPixMap(world), nullptr);

  Handle dib = dibOf(image);
  Ref fromDib = Ref::adopt(buildFromDib()(dib, 1));
  ASSERT_TRUE(fromDib);
  const Description d = describe(fromDib);
  EXPECT_EQ(d.kind, 5);
  EXPECT_EQ(d.data, dib);
  EXPECT_EQ(d.width, 9);
  EXPECT_EQ(d.height, 7);
  // The handle is locked only between describe and endDescription, which keeps the block from
  // moving while the plugin reads it.
  EXPECT_NE(HGetState(dib) & kHandleIsLocked, 0);
  endDescription(fromDib);
  EXPECT_EQ(HGetState(dib) & kHandleIsLocked, 0);
  EXPECT_EQ(MaxDifference(rt().picturePixels(fromDib), image, false), 0);
  fromDib.reset();
  // Called only for the error it leaves in MemError: memWZErr says the handle has been freed.
  GetHandleSize(dib);
  EXPECT_EQ(MemError(), memWZErr);
}

// The flag is one byte in a 32-bit slot: what lies above it says nothing.
TEST_F(PictureTest, APictureThatDoesNotTakeADibCopiesIt) {
  const PictureImage image = TestImage(6, 5, false);
  Handle dib = dibOf(image);
  // The low byte is 0, so the flag reads as false although the whole word is not zero.
  Ref picture = Ref::adopt(buildFromDib()(dib, 0xFFFFFF00u));
  ASSERT_TRUE(picture);
  const Description d = describe(picture);
  EXPECT_EQ(d.kind, 5);
  EXPECT_NE(d.data, dib);
  endDescription(picture);
  // Wipes everything after the header in the caller's DIB. A Picture that shared the memory would
  // now show different pixels.
  std::memset(*dib + img::kBitmapInfoHeaderSize, 0, static_cast<std::size_t>(GetHandleSize(dib)) - img::kBitmapInfoHeaderSize);
  EXPECT_EQ(MaxDifference(rt().picturePixels(picture), image, false), 0);
  DisposeHandle(dib);
  EXPECT_EQ(rt().liveObjects(), 1) << "Pictures count as objects";
}

TEST_F(PictureTest, APictureFileGivesAPictureHandleThePluginCanConvert) {
  const PictureImage image = TestImage(11, 13, true);
  const auto path = scratch_.file("p.pict");
  rt().savePicture(rt().pictureFromPixels(image), path);
  Ref picture = rt().pictureFromFile(path);
  const Description d = describe(picture);
  EXPECT_EQ(d.kind, 1);
  EXPECT_EQ(d.width, 11);
  EXPECT_EQ(d.height, 13);
  // Kind 1 lends a PicHandle, which has to be converted before the description is ended.
  Handle dib = GetDIBFromPICT(static_cast<PicHandle>(d.data));
  endDescription(picture);
  ASSERT_NE(dib, nullptr);
  // The Picture takes the new DIB, so no DisposeHandle follows. Exact alpha shows that
  // transparency survives both the file and the conversion.
  Ref fromDib = Ref::adopt(buildFromDib()(dib, 1));
  EXPECT_EQ(MaxDifference(rt().picturePixels(fromDib), image, true), 0);
}

TEST_F(PictureTest, WhatIsNoPictureIsDescribedAsKindZeroAndReported) {
  // Nil gives kind 0 with the other fields cleared, replacing the odd values describe had put in.
  Description d = describe(Ref());
  EXPECT_EQ(d.kind, 0);
  EXPECT_EQ(d.data, nullptr);
  EXPECT_EQ(d.width, 0);
  Ref text = rt().string("not a picture");
  d = describe(text);
  EXPECT_EQ(d.kind, 0);
  EXPECT_TRUE(diagnosed("lockPictureDescription: expected a Picture, got a String"));
  // A real Picture that holds no image is described as kind 0 too, but asking for its pixels is an
  // error.
  Ref empty = rt().newInstance("Picture");
  EXPECT_EQ(describe(empty).kind, 0);
  EXPECT_EQ(rt().pictureInfo(empty).kind, PictureKind::None);
  EXPECT_NE(errorOf([&] { rt().picturePixels(empty); }), "");

  Ref picture = rt().pictureFromPixels(TestImage(2, 2, false));
  // An unlock with no lock before it is reported.
  endDescription(picture);
  EXPECT_TRUE(diagnosed("unlockPictureDescription: the Picture's description is not locked"));
}

TEST_F(PictureTest, BuildingFromWhatIsNoWorldOrDibGivesNil) {
  EXPECT_EQ(buildFromWorld()(nullptr, 0), nullptr);
  int notAWorld = 0;
  // The flag says to take it, but the address is not a live world, so it is refused and reported.
  EXPECT_EQ(buildFromWorld()(&notAWorld, 1), nullptr);
  EXPECT_TRUE(diagnosed("ORVABuildPictureFromGWorld: no live offscreen world"));
  EXPECT_EQ(buildFromDib()(nullptr, 1), nullptr);
  const std::uint8_t notADib[] = {1, 2, 3, 4, 5, 6, 7, 8};
  Handle h = nullptr;
  ASSERT_EQ(PtrToHand(notADib, &h, sizeof notADib), noErr);
  EXPECT_EQ(buildFromDib()(h, 1), nullptr);
  EXPECT_TRUE(diagnosed("ORVABuildPictureFromDIB: not a live handle holding a DIB"));
  // Ownership passes only on success: even with the flag set, the refused handle is intact, and
  // the test disposes of it itself.
  EXPECT_EQ(GetHandleSize(h), 8) << "a refused DIB stays the caller's";
  DisposeHandle(h);
  EXPECT_EQ(rt().liveObjects(), 0);
}

TEST_F(PictureTest, HostProgramsGetErrorsForBadPicturesAndFiles) {
  // 3 by 3 needs 9 pixels and gets 8. The next call has no width.
  EXPECT_NE(errorOf([&] { rt().pictureFromPixels({3, 3, std::vector<std::uint32_t>(8)}); }), "");
  EXPECT_NE(errorOf([&] { rt().pictureFromPixels({0, 3, {}}); }), "");
  // The pixel count is right here, so the size itself is refused: 40000 is more than 32767, the
  // largest coordinate a QuickDraw Rect can hold.
  EXPECT_NE(errorOf([&] { rt().pictureFromPixels({40000, 1, std::vector<std::uint32_t>(40000)}); }), "");
  EXPECT_NE(errorOf([&] { rt().pictureFromFile(scratch_.file("missing.png")); }), "");
  const auto junk = scratch_.file("junk.png");
  writeFileBytes(junk, {0x89, 'P', 'N', 'G', 1, 2, 3});
  EXPECT_NE(errorOf([&] { rt().pictureFromFile(junk); }), "");
  Ref picture = rt().pictureFromPixels(TestImage(4, 4, false));
  // The file name's ending selects the format when saving, so an unknown one is an error.
  EXPECT_NE(errorOf([&] { rt().savePicture(picture, scratch_.file("a.xyz")); }), "");
  EXPECT_NE(errorOf([&] { rt().savePicture(picture, scratch_.file("no-such-folder/a.png")); }), "");
  EXPECT_NE(errorOf([&] { rt().pictureInfo(rt().string("x")); }), "");
  EXPECT_NE(errorOf([&] { rt().picturePixels(Ref()); }), "");
}

}  // namespace
