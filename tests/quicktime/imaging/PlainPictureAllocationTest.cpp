// What the per-frame picture path allocates: a video frame is made from a DIB
// (GetPICTFromDIB) and drawn into the track's world (DrawPicture) once per frame, and
// neither may allocate a frame's worth of our memory beyond the picture handle itself
// (Memory Manager blocks come from malloc and are not counted here). CountingAllocator
// counts.
#include <gtest/gtest.h>

#include "support/toolbox_imaging_support.h"
#include "support/CountingAllocator.h"
#include "support/ImagingTestSupport.h"
#include "imaging/Pict.h"
#include "quickdraw/picture_handles.h"
#include "api/QTML.h"
#include "api/QuickDraw.h"

namespace qt::test {
namespace {

using imaging::PixelFormat;
using namespace imaging::test;

constexpr int16_t kWidth = 160, kHeight = 120;
// A quarter of the smallest frame the cases draw: anything this large is a frame copy.
constexpr size_t kFrameSized = size_t{kWidth} * kHeight * 2 / 4;

// The largest single allocation `step` makes.
template <class Step>
size_t LargestAllocationOf(Step step) {
  return AllocationsOf(step).largest;
}

class DrawingInto {
 public:
  explicit DrawingInto(GWorldPtr world) {
    GetGWorld(&savedPort_, &savedDevice_);
    SetGWorld(world, nullptr);
  }
  ~DrawingInto() { SetGWorld(savedPort_, savedDevice_); }

 private:
  CGrafPtr savedPort_ = nullptr;
  GDHandle savedDevice_ = nullptr;
};

TEST(PlainPictureAllocation, ADibBecomesAPictureWithoutAnImageInBetween) {
  const struct {
    const char* name;
    PixelFormat source;
    int bitCount;
  } cases[] = {{"32-bit", PixelFormat::argb32, 32}, {"24-bit", PixelFormat::rgb24, 24}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    imaging::PixelBuffer image = gradientImage(kWidth, kHeight, c.source);
    OwnedHandle dib = DibOf(image.view(), c.bitCount);
    OwnedHandle picture;
    const size_t largest =
        LargestAllocationOf([&] { picture = OwnedHandle(reinterpret_cast<Handle>(GetPICTFromDIB(dib.get()))); });
    ASSERT_NE(picture.get(), nullptr);
    EXPECT_LT(largest, kFrameSized);
  }
}

TEST(PlainPictureAllocation, DrawingAPictureEachFrameCopiesNoFrame) {
  const struct {
    const char* name;
    int16_t depth;
    int16_t pictureWidth, pictureHeight;
  } cases[] = {
      {"same size into 24 bits", 24, kWidth, kHeight},
      {"same size into 16 bits", 16, kWidth, kHeight},
      {"scaled up into 32 bits", 32, kWidth / 2 + 1, kHeight / 2 + 1},
      {"scaled down into 24 bits", 24, kWidth * 2 - 1, kHeight * 2},
  };
  const Rect frame = MakeRect(0, 0, kWidth, kHeight);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    OwnedWorld world = NewWorld(c.depth, frame);
    imaging::PixelBuffer image = gradientImage(c.pictureWidth, c.pictureHeight, PixelFormat::argb32);
    OwnedHandle plain(reinterpret_cast<Handle>(quickdraw::NewPictureHandle(image.view())));
    ASSERT_NE(plain.get(), nullptr);
    DrawingInto drawing(world.get());
    DrawPicture(plain.as<PicHandle>(), &frame);  // the first frame may set the scaler up
    const size_t largest = LargestAllocationOf([&] {
      for (int f = 0; f < 5; ++f) DrawPicture(plain.as<PicHandle>(), &frame);
    });
    EXPECT_LT(largest, kFrameSized);

    // The counter sees frame copies where they happen: a packed picture is unpacked first.
    auto packedBytes = imaging::encodePict(image.view(), {32, true});
    ASSERT_TRUE(packedBytes) << packedBytes.message();
    OwnedHandle packed = HandleOf(packedBytes.value());
    EXPECT_GE(LargestAllocationOf([&] { DrawPicture(packed.as<PicHandle>(), &frame); }), kFrameSized);
  }
}

}  // namespace
}  // namespace qt::test
