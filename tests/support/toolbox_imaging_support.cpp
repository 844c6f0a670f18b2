/*
 * Wraps graphics worlds and handles in owners that dispose of them, and moves pixels between
 * worlds, buffers and DIBs for the imaging tests. WorldPixels describes a world's memory as a
 * PixelView, which FillWorld hands to convertPixels as the target; CopyOf and DibOf turn a view
 * into memory of their own. Failed calls are recorded with EXPECT, which lets the test go on, so a
 * result can be empty.
 */
#include "support/toolbox_imaging_support.h"

#include <gtest/gtest.h>

#include <cstring>

#include "imaging/Dib.h"

namespace qt::test {

OwnedWorld& OwnedWorld::operator=(OwnedWorld&& other) noexcept {
  // Without this test, assigning an owner to itself would dispose of the world it is meant to
  // keep. Emptying other leaves a single owner to dispose of it.
  if (this != &other) {
    reset();
    world_ = other.world_;
    other.world_ = nullptr;
  }
  return *this;
}

void OwnedWorld::reset() {
  if (world_ != nullptr) DisposeGWorld(world_);
  world_ = nullptr;
}

OwnedHandle& OwnedHandle::operator=(OwnedHandle&& other) noexcept {
  if (this != &other) {
    reset();
    handle_ = other.handle_;
    other.handle_ = nullptr;
  }
  return *this;
}

void OwnedHandle::reset() {
  if (handle_ != nullptr) DisposeHandle(handle_);
  handle_ = nullptr;
}

// The span points into the handle's block, so it holds only until the handle is resized or
// disposed of.
std::span<const uint8_t> OwnedHandle::bytes() const {
  if (handle_ == nullptr) return {};
  const Size size = GetHandleSize(handle_);
  if (MemError() != noErr || *handle_ == nullptr) return {};
  return {reinterpret_cast<const uint8_t*>(*handle_), static_cast<size_t>(size)};
}

OwnedHandle HandleOf(std::span<const uint8_t> bytes) {
  Handle h = nullptr;
  EXPECT_EQ(PtrToHand(bytes.data(), &h, static_cast<SInt32>(bytes.size())), noErr);
  return OwnedHandle(h);
}

Rect MakeRect(int16_t left, int16_t top, int16_t right, int16_t bottom) {
  Rect r{};
  SetRect(&r, left, top, right, bottom);
  return r;
}

OwnedWorld NewWorld(int16_t depth, const Rect& bounds) {
  OwnedWorld world;
  EXPECT_EQ(NewGWorld(world.out(), depth, &bounds, nullptr, nullptr, 0), noErr) << "depth " << depth;
  return world;
}

OwnedWorld NewWorldOfFormat(OSType pixelFormat, const Rect& bounds) {
  OwnedWorld world;
  EXPECT_EQ(QTNewGWorld(world.out(), pixelFormat, &bounds, nullptr, nullptr, 0), noErr);
  return world;
}

// The view borrows the world's memory, so the world must outlive it. The row bytes are passed on
// because a row can be longer than its pixels. A format not listed fails the test and is described
// as argb32.
imaging::PixelView WorldPixels(GWorldPtr world) {
  PixMapHandle pm = GetGWorldPixMap(world);
  Rect bounds{};
  GetPortBounds(world, &bounds);
  imaging::PixelFormat format = imaging::PixelFormat::argb32;
  switch (QTGetPixMapHandlePixelFormat(pm)) {
    case k16BE555PixelFormat: format = imaging::PixelFormat::xrgb1555be; break;
    case k24RGBPixelFormat: format = imaging::PixelFormat::rgb24; break;
    case k24BGRPixelFormat: format = imaging::PixelFormat::bgr24; break;
    case k32ARGBPixelFormat: format = imaging::PixelFormat::argb32; break;
    default: ADD_FAILURE() << "a world of an unknown pixel format";
  }
  return {reinterpret_cast<uint8_t*>(GetPixBaseAddr(pm)), bounds.right - bounds.left, bounds.bottom - bounds.top,
          QTGetPixMapHandleRowBytes(pm), format};
}

void FillWorld(GWorldPtr world, const imaging::ConstPixelView& image) {
  EXPECT_TRUE(imaging::convertPixels(image, WorldPixels(world)));
}

imaging::PixelBuffer CopyOf(const imaging::ConstPixelView& view, imaging::PixelFormat format) {
  auto copy = imaging::PixelBuffer::create(view.width, view.height, format);
  EXPECT_TRUE(copy) << copy.message();
  // EXPECT_TRUE does not return, so this test keeps a failed copy from being used.
  if (!copy) return {};
  EXPECT_TRUE(imaging::convertPixels(view, copy->view()));
  return std::move(copy.value());
}

OwnedHandle DibOf(const imaging::ConstPixelView& image, int bitCount, bool topDown) {
  auto dib = imaging::encodeDib(image, {bitCount, topDown});
  EXPECT_TRUE(dib) << dib.message();
  return dib ? HandleOf(dib.value()) : OwnedHandle();
}

ImageDescription DescriptionOf(Handle desc) {
  ImageDescription d{};
  EXPECT_GE(GetHandleSize(desc), static_cast<Size>(sizeof d));
  // A handle that is too small fails the test and leaves d zeroed; from a larger one only the
  // fixed-size part is copied.
  if (GetHandleSize(desc) >= static_cast<Size>(sizeof d)) std::memcpy(&d, *desc, sizeof d);
  return d;
}

}  // namespace qt::test
