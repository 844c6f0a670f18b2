// Fixtures for the tests of the QuickDraw, DIB and compression calls, made at run time:
// offscreens and handles that dispose of themselves, and their pixels seen through the C API.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "imaging/PixelBuffer.h"
#include "api/ImageCompression.h"
#include "api/MacMemory.h"
#include "api/QuickDraw.h"

namespace qt::test {

class OwnedWorld {
 public:
  OwnedWorld() = default;
  explicit OwnedWorld(GWorldPtr world) : world_(world) {}
  OwnedWorld(OwnedWorld&& other) noexcept : world_(other.world_) { other.world_ = nullptr; }
  OwnedWorld& operator=(OwnedWorld&& other) noexcept;
  ~OwnedWorld() { reset(); }
  void reset();
  GWorldPtr get() const { return world_; }
  PixMapHandle pixMap() const { return GetGWorldPixMap(world_); }
  GWorldPtr* out() { reset(); return &world_; }

 private:
  GWorldPtr world_ = nullptr;
};

class OwnedHandle {
 public:
  OwnedHandle() = default;
  explicit OwnedHandle(Handle h) : handle_(h) {}
  OwnedHandle(OwnedHandle&& other) noexcept : handle_(other.handle_) { other.handle_ = nullptr; }
  OwnedHandle& operator=(OwnedHandle&& other) noexcept;
  ~OwnedHandle() { reset(); }
  void reset();
  Handle get() const { return handle_; }
  Handle release() { Handle h = handle_; handle_ = nullptr; return h; }
  template <class T> T as() const { return reinterpret_cast<T>(handle_); }
  std::span<const uint8_t> bytes() const;

 private:
  Handle handle_ = nullptr;
};

OwnedHandle HandleOf(std::span<const uint8_t> bytes);

Rect MakeRect(int16_t left, int16_t top, int16_t right, int16_t bottom);

// A world of that depth (NewGWorld) over the rectangle; fails the test when it cannot be made.
OwnedWorld NewWorld(int16_t depth, const Rect& bounds);
OwnedWorld NewWorldOfFormat(OSType pixelFormat, const Rect& bounds);

// A world's pixels in place, as its pixel map describes them through the C API.
imaging::PixelView WorldPixels(GWorldPtr world);
// Copies the image into the world (converted to its layout); same sizes only.
void FillWorld(GWorldPtr world, const imaging::ConstPixelView& image);
imaging::PixelBuffer CopyOf(const imaging::ConstPixelView& view, imaging::PixelFormat format);

// A DIB handle of the image: 24 or 32 bits, bottom-up unless topDown.
OwnedHandle DibOf(const imaging::ConstPixelView& image, int bitCount, bool topDown = false);

// The fixed fields of a description handle.
ImageDescription DescriptionOf(Handle desc);

}  // namespace qt::test
