// The steps a video track takes from a Picture's offscreen world to the pixels it compresses:
// the world turned into a DIB (the plugin's own conversion), the DIB into a picture, the
// picture drawn at its own size into the track's 24-bit world. Each step has a vector loop
// over groups of pixels and a loop for the pixels left over, so the widths below put every
// possible remainder at the end of a row; every step is checked against the general readers.
#include <gtest/gtest.h>

#include <string>

#include "support/toolbox_imaging_support.h"
#include "support/ImagingTestSupport.h"
#include "tracks/frame_pictures.h"
#include "imaging/Dib.h"
#include "imaging/Pict.h"
#include "api/MacMemory.h"
#include "api/QuickDraw.h"

namespace qt {
namespace {

using imaging::PixelFormat;
using test::OwnedHandle;
using test::OwnedWorld;
using imaging::test::comparePixels;
using imaging::test::noiseImage;

struct WorldCase {
  const char* name;
  OSType worldFormat;
  PixelFormat pixels;  // the same layout as the runtime's pixel views name it
  bool alpha;          // whether the DIB keeps the world's alpha
};

constexpr WorldCase kWorlds[] = {
    {"32-bit ARGB", k32ARGBPixelFormat, PixelFormat::argb32, true},
    {"24-bit RGB", k24RGBPixelFormat, PixelFormat::rgb24, false},
    {"16-bit 555", k16BE555PixelFormat, PixelFormat::xrgb1555be, false},
};

constexpr int16_t kWidths[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 13, 33, 640};
constexpr int16_t kHeight = 3;

TEST(FramePath, WorldsBecomeDibsOfTheirPixels) {
  for (const WorldCase& c : kWorlds)
    for (int16_t width : kWidths) {
      SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(width) + " wide");
      OwnedWorld world = test::NewWorldOfFormat(c.worldFormat, test::MakeRect(0, 0, width, kHeight));
      ASSERT_NE(world.get(), nullptr);
      imaging::PixelBuffer image = noiseImage(width, kHeight, c.pixels, 7 + width);
      test::FillWorld(world.get(), image.view());

      OwnedHandle dib(DIBFromGWorld(world.get()));
      ASSERT_NE(dib.get(), nullptr);
      auto read = imaging::decodeDib(dib.bytes());
      ASSERT_TRUE(read) << read.message();
      EXPECT_EQ(comparePixels(read->view(), test::WorldPixels(world.get()), c.alpha).maxChannel, 0);
    }
}

// A world's own pixels drawn back into a 24-bit world through a picture, as AppendPicture
// draws a frame of the track's size.
TEST(FramePath, PicturesOfDibsDrawTheirPixelsAtTheirOwnSize) {
  for (bool opaque : {false, true})
    for (int16_t width : kWidths) {
      SCOPED_TRACE(std::string(opaque ? "opaque" : "with alpha") + ", " + std::to_string(width) + " wide");
      const Rect frame = test::MakeRect(0, 0, width, kHeight);
      OwnedWorld source = test::NewWorld(32, frame);
      imaging::PixelBuffer image = noiseImage(width, kHeight, PixelFormat::argb32, 3 + width);
      test::FillWorld(source.get(), image.view());
      OwnedHandle dib(DIBFromGWorld(source.get()));
      ASSERT_NE(dib.get(), nullptr);
      if (opaque) {
        // Alpha bytes all zero: a DIB without alpha, whose picture is opaque.
        auto* bytes = reinterpret_cast<uint8_t*>(*dib.get());
        for (size_t i = 40 + 3; i < dib.bytes().size(); i += 4) bytes[i] = 0;
      }
      OwnedHandle picture(reinterpret_cast<Handle>(GetPICTFromDIB(dib.get())));
      ASSERT_NE(picture.get(), nullptr);
      auto general = imaging::decodeDib(dib.bytes());
      ASSERT_TRUE(general) << general.message();
      auto pictured = imaging::decodePict(picture.bytes());
      ASSERT_TRUE(pictured) << pictured.message();
      EXPECT_EQ(comparePixels(pictured->view(), general->view(), true).maxChannel, 0);

      OwnedWorld target = test::NewWorld(24, frame);
      CGrafPtr savedPort = nullptr;
      GDHandle savedDevice = nullptr;
      GetGWorld(&savedPort, &savedDevice);
      SetGWorld(target.get(), nullptr);
      EraseRect(&frame);
      DrawPicture(picture.as<PicHandle>(), &frame);
      SetGWorld(savedPort, savedDevice);
      EXPECT_EQ(comparePixels(test::WorldPixels(target.get()), test::WorldPixels(source.get())).maxChannel, 0);
    }
}

}  // namespace
}  // namespace qt
