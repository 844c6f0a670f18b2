// Offscreen worlds: their pixel layouts, the current port, erasing, and every request the
// runtime must refuse without making anything.
#include <gtest/gtest.h>

#include <string>

#include "api/MacErrors.h"
#include "api/QTML.h"
#include "api/QuickDraw.h"
#include "api/RuntimeHooks.h"
#include "support/toolbox_imaging_support.h"

namespace qt::test {
namespace {

using imaging::PixelFormat;

// Keeps one test from changing the next: the current port and device are saved before the body and
// put back after it, and leftover injected failures are dropped. Worlds local to a test body are
// gone by the time TearDown runs, so restoring comes after a current world was disposed of.
class OffscreenWorldTest : public ::testing::Test {
 protected:
  void SetUp() override { GetGWorld(&savedPort_, &savedDevice_); }
  void TearDown() override {
    SetGWorld(savedPort_, savedDevice_);
    QTRuntimeClearInjectedFailures();
  }

 private:
  CGrafPtr savedPort_ = nullptr;
  GDHandle savedDevice_ = nullptr;
};

// The area counts from the view's top left corner, not in world coordinates, and excludes its
// right and bottom edges. It is not clipped, so it must lie inside the view; an empty area gives
// true. Pixels are compared as 32-bit ARGB, alpha included, whatever the view's format.
bool AllPixelsAre(const imaging::ConstPixelView& view, uint32_t argb, imaging::PixelRect area) {
  for (int32_t y = area.top; y < area.bottom; ++y)
    for (int32_t x = area.left; x < area.right; ++x)
      if (imaging::readPixelArgb(view, x, y) != argb) return false;
  return true;
}

// What NewGWorld is asked for and what should come of it, the layout being named twice: by the
// API's code and by the imaging library's format.
struct DepthCase {
  int16_t depth;
  OSType pixelFormat;
  PixelFormat layout;
};

TEST_F(OffscreenWorldTest, NewGWorldMakesOpaqueWhiteWorldsOfEachDepth) {
  const DepthCase cases[] = {
      {16, k16BE555PixelFormat, PixelFormat::xrgb1555be},
      {24, k24RGBPixelFormat, PixelFormat::rgb24},
      {32, k32ARGBPixelFormat, PixelFormat::argb32},
      {0, k32ARGBPixelFormat, PixelFormat::argb32},
  };
  // Bounds away from the origin, and an odd width, so row padding shows.
  const Rect bounds = MakeRect(-7, 20, 30, 45);
  for (const DepthCase& c : cases) {
    SCOPED_TRACE("depth " + std::to_string(c.depth));
    OwnedWorld world = NewWorld(c.depth, bounds);
    ASSERT_NE(world.get(), nullptr);
    PixMapHandle pm = world.pixMap();
    EXPECT_EQ(QTGetPixMapHandlePixelFormat(pm), c.pixelFormat);
    // Compared with the layout's depth and not with the one asked for, because a request for depth
    // 0 yields a 32-bit world.
    EXPECT_EQ(GetPixDepth(pm), imaging::bitDepth(c.layout));
    Rect got{};
    EXPECT_EQ(GetPortBounds(world.get(), &got), &got);
    EXPECT_EQ(got.left, -7);
    EXPECT_EQ(got.top, 20);
    EXPECT_EQ(got.right, 30);
    EXPECT_EQ(got.bottom, 45);
    // The width is 30 - (-7) = 37 pixels, so a row needs at least 74, 111 or 148 bytes at 16, 24
    // and 32 bits. Padding may make it longer.
    EXPECT_GE(QTGetPixMapHandleRowBytes(pm), 37 * imaging::bytesPerPixel(c.layout));
    imaging::PixelView pixels = WorldPixels(world.get());
    EXPECT_EQ(pixels.format, c.layout);
    EXPECT_TRUE(AllPixelsAre(pixels, imaging::kArgbWhite, pixels.bounds()));
    EXPECT_NE(GetGWorldDevice(world.get()), nullptr);
  }
}

TEST_F(OffscreenWorldTest, QTNewGWorldLaysOutBGRWorldsBlueFirst) {
  OwnedWorld world = NewWorldOfFormat(k24BGRPixelFormat, MakeRect(0, 0, 3, 2));
  ASSERT_NE(world.get(), nullptr);
  EXPECT_EQ(GetPixDepth(world.pixMap()), 24);
  // A picture of one colour, drawn over the world, shows the byte order.
  auto colour = imaging::PixelBuffer::create(1, 1, PixelFormat::rgb24);
  ASSERT_TRUE(colour);
  // Red 0x10, green 0x20 and blue 0x30 all differ, so any swap of channels would be visible in the
  // bytes below.
  imaging::writePixelArgb(colour->view(), 0, 0, 0xFF102030u);
  OwnedHandle dib = DibOf(colour->view(), 24);
  OwnedHandle picture(reinterpret_cast<Handle>(GetPICTFromDIB(dib.get())));
  ASSERT_NE(picture.get(), nullptr);
  // DrawPicture has no target argument and draws into the current port, so the world must be made
  // current first. The 1 x 1 picture is stretched over the whole 3 x 2 rectangle.
  SetGWorld(world.get(), nullptr);
  const Rect all = MakeRect(0, 0, 3, 2);
  DrawPicture(picture.as<PicHandle>(), &all);
  // Read straight from memory: going through readPixelArgb would turn the pixel into ARGB and hide
  // the order being tested.
  const auto* bytes = reinterpret_cast<const uint8_t*>(GetPixBaseAddr(world.pixMap()));
  EXPECT_EQ(bytes[0], 0x30);
  EXPECT_EQ(bytes[1], 0x20);
  EXPECT_EQ(bytes[2], 0x10);
}

TEST_F(OffscreenWorldTest, RefusesWhatItCannotMakeAndLeavesTheResultAlone) {
  const auto sentinel = reinterpret_cast<GWorldPtr>(0x5A5A5A5A);
  // Good bounds, so in the depth cases the depth is the one thing that can be refused.
  const Rect small = MakeRect(0, 0, 8, 8);
  struct Case {
    const char* what;
    int16_t depth;
    Rect bounds;
    OSErr expected;
  };
  // The last two are well-formed rectangles that are simply too big. One is 65535 pixels wide,
  // more than a signed 16-bit width can hold. The other needs 32767 x 32767 x 4 = 4294705156
  // bytes, which still fits an unsigned 32-bit number but not a signed one.
  const Case cases[] = {
      {"1 bit", 1, small, cDepthErr},
      {"8 bits", 8, small, cDepthErr},
      {"15 bits", 15, small, cDepthErr},
      {"48 bits", 48, small, cDepthErr},
      {"negative depth", -32, small, cDepthErr},
      {"empty", 32, MakeRect(0, 0, 0, 8), paramErr},
      {"upside down", 32, MakeRect(0, 8, 8, 0), paramErr},
      {"wider than a world can be", 16, MakeRect(-32768, 0, 32767, 1), memFullErr},
      {"larger than memory allows", 32, MakeRect(0, 0, 32767, 32767), memFullErr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    GWorldPtr world = sentinel;
    EXPECT_EQ(NewGWorld(&world, c.depth, &c.bounds, nullptr, nullptr, 0), c.expected);
    EXPECT_EQ(world, sentinel);
  }
  GWorldPtr world = sentinel;
  EXPECT_EQ(NewGWorld(&world, 32, nullptr, nullptr, nullptr, 0), paramErr);
  EXPECT_EQ(NewGWorld(nullptr, 32, &small, nullptr, nullptr, 0), paramErr);
  // Being 16 or 32 bits deep is not enough, the channel order has to be supported as well. Format
  // 0 is refused too, unlike depth 0 in NewGWorld, which gives a 32-bit world.
  for (OSType format : {k32BGRAPixelFormat, k8IndexedPixelFormat, k16LE565PixelFormat, OSType{0}}) {
    EXPECT_EQ(QTNewGWorld(&world, format, &small, nullptr, nullptr, 0), cDepthErr) << format;
  }
  EXPECT_EQ(world, sentinel);
}

TEST_F(OffscreenWorldTest, AFailedRequestSucceedsWhenAskedAgainWithTempMem) {
  // The failure is tied to the function's name and is spent on the first call, so the second
  // attempt goes through.
  QTRuntimeInjectFailure("NewGWorld", memFullErr, 0, 1);
  const Rect bounds = MakeRect(0, 0, 16, 16);
  OwnedWorld world;
  EXPECT_EQ(NewGWorld(world.out(), 16, &bounds, nullptr, nullptr, 0), memFullErr);
  EXPECT_EQ(world.get(), nullptr);
  EXPECT_EQ(NewGWorld(world.out(), 16, &bounds, nullptr, nullptr, useTempMem), noErr);
  EXPECT_NE(world.get(), nullptr);
}

TEST_F(OffscreenWorldTest, SetGWorldAndGetGWorldRestoreThePortAndDeviceExactly) {
  OwnedWorld a = NewWorld(32, MakeRect(0, 0, 4, 4));
  OwnedWorld b = NewWorld(16, MakeRect(0, 0, 4, 4));
  // With no device given, the world's own device becomes current, as the check below confirms.
  SetGWorld(a.get(), nullptr);
  CGrafPtr port = nullptr;
  GDHandle device = nullptr;
  GetGWorld(&port, &device);
  EXPECT_EQ(port, a.get());
  EXPECT_EQ(device, GetGWorldDevice(a.get()));

  CGrafPtr savedPort = nullptr;
  GDHandle savedDevice = nullptr;
  GetGWorld(&savedPort, &savedDevice);
  SetGWorld(b.get(), GetGWorldDevice(a.get()));  // a world draws through its own device
  GetGWorld(&port, &device);
  EXPECT_EQ(port, b.get());
  EXPECT_EQ(device, GetGWorldDevice(b.get()));
  SetGWorld(savedPort, savedDevice);
  GetGWorld(&port, &device);
  EXPECT_EQ(port, a.get());
  EXPECT_EQ(device, GetGWorldDevice(a.get()));

  // Something that is no world changes nothing; disposing of the current world leaves none.
  SetGWorld(reinterpret_cast<CGrafPtr>(&port), nullptr);
  // The address passed was that of a local variable, readable memory but no world, so it has to be
  // turned down and world a stays current.
  GetGWorld(&port, &device);
  EXPECT_EQ(port, a.get());
  a.reset();
  // World b is still alive at this point, yet it does not take over: port and device both become
  // null.
  GetGWorld(&port, &device);
  EXPECT_EQ(port, nullptr);
  EXPECT_EQ(device, nullptr);
}

TEST_F(OffscreenWorldTest, EraseRectPaintsWhiteInWorldCoordinatesClippedToTheCurrentWorld) {
  OwnedWorld world = NewWorld(24, MakeRect(100, 50, 120, 60));
  OwnedWorld other = NewWorld(24, MakeRect(100, 50, 120, 60));
  const imaging::PixelRect all = WorldPixels(world.get()).bounds();
  // Both worlds start black, so that white can come from EraseRect alone. The second has the same
  // bounds and is never made current, which would expose an erase that went to the wrong world.
  for (GWorldPtr w : {world.get(), other.get()}) imaging::fillRect(WorldPixels(w), all, 0xFF000000u);
  SetGWorld(world.get(), nullptr);
  // Clipped to the world, this is 110 to 120 across and 50 to 55 down. Less the origin (100, 50)
  // that gives the pixels {10, 0, 20, 5} checked below; the other two areas cover the rest of the
  // 20 x 10 world.
  const Rect area = MakeRect(110, 40, 200, 55);  // reaches past the top and the right
  EraseRect(&area);
  // A null rectangle erases nothing; if it stood for the whole world, the black areas below would
  // be white.
  EraseRect(nullptr);
  const imaging::PixelView pixels = WorldPixels(world.get());
  EXPECT_TRUE(AllPixelsAre(pixels, imaging::kArgbWhite, {10, 0, 20, 5}));
  EXPECT_TRUE(AllPixelsAre(pixels, 0xFF000000u, {0, 0, 10, 10}));
  EXPECT_TRUE(AllPixelsAre(pixels, 0xFF000000u, {10, 5, 20, 10}));
  EXPECT_TRUE(AllPixelsAre(WorldPixels(other.get()), 0xFF000000u, all));
}

TEST_F(OffscreenWorldTest, PixelStateFollowsLockingAndDeadPixMapsAnswerNeutrally) {
  OwnedWorld world = NewWorld(32, MakeRect(0, 0, 2, 2));
  PixMapHandle pm = world.pixMap();
  EXPECT_EQ(GetPixelsState(pm) & pixelsLocked, 0u);
  EXPECT_TRUE(LockPixels(pm));
  EXPECT_EQ(GetPixelsState(pm) & pixelsLocked, pixelsLocked);
  // Taken while locked and compared again after unlocking and relocking, to show that the pixels
  // stay at the same address.
  const Ptr base = GetPixBaseAddr(pm);
  UnlockPixels(pm);
  EXPECT_EQ(GetPixelsState(pm) & pixelsLocked, 0u);
  // Setting the state locks the pixels without a call to LockPixels.
  SetPixelsState(pm, pixelsLocked);
  EXPECT_EQ(GetPixelsState(pm), pixelsLocked);
  EXPECT_EQ(GetPixBaseAddr(pm), base);

  // The pixmap handle is kept past its world on purpose: from here on it is dead, and the calls
  // must answer false, zero or null without touching the freed pixels.
  world.reset();
  EXPECT_FALSE(LockPixels(pm));
  EXPECT_EQ(GetPixelsState(pm), 0u);
  EXPECT_EQ(GetPixBaseAddr(pm), nullptr);
  EXPECT_EQ(GetPixDepth(pm), 0);
  EXPECT_EQ(QTGetPixMapHandleRowBytes(pm), 0);
  EXPECT_EQ(GetGWorldPixMap(nullptr), nullptr);
  // The rectangle starts 2 wide, so a width of 0 afterwards proves that the call wrote to it even
  // though there was no world.
  Rect bounds = MakeRect(1, 2, 3, 4);
  GetPortBounds(nullptr, &bounds);
  EXPECT_EQ(bounds.right - bounds.left, 0);
  DisposeGWorld(nullptr);  // nothing to do, and no crash
}

}  // namespace
}  // namespace qt::test
