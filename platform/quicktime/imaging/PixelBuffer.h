// Pixel memory of offscreens, pictures and codecs: a few packed RGB layouts, views over
// memory someone else owns (an offscreen's pixels, a bitmap handle) and buffers we own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "imaging/ImagingError.h"

namespace qt::imaging {

enum class PixelFormat : uint8_t {
  xrgb1555be,  // 16 bits, big-endian, top bit unused: the 16-bit offscreen and 'raw ' layout
  rgb24,       // R, G, B bytes: the 24-bit 'raw ' layout
  argb32,      // A, R, G, B bytes: the 32-bit 'raw ' layout, alpha meaningful
  xrgb32,      // x, R, G, B bytes: the 32-bit offscreen layout, first byte unused
  bgr24,       // B, G, R bytes: the '24BG' offscreen layout
};

int bytesPerPixel(PixelFormat format);
int bitDepth(PixelFormat format);  // 16, 24 or 32, as an image description counts it
bool hasAlpha(PixelFormat format);
const char* pixelFormatName(PixelFormat format);

// Picture coordinates stay within 16 bits; the byte cap keeps one frame well inside a
// 32-bit address space.
constexpr int32_t kMaxDimension = 32767;
constexpr size_t kMaxPixelBytes = size_t{256} << 20;

struct PixelRect {
  int32_t left = 0, top = 0, right = 0, bottom = 0;

  static PixelRect ofSize(int32_t width, int32_t height) { return {0, 0, width, height}; }
  int32_t width() const { return right - left; }
  int32_t height() const { return bottom - top; }
  bool empty() const { return right <= left || bottom <= top; }
  PixelRect intersect(const PixelRect& o) const;
  bool contains(const PixelRect& o) const {
    return o.left >= left && o.top >= top && o.right <= right && o.bottom <= bottom;
  }
  bool operator==(const PixelRect&) const = default;
};

struct ConstPixelView {
  const uint8_t* data = nullptr;
  int32_t width = 0;
  int32_t height = 0;
  int32_t rowBytes = 0;
  PixelFormat format = PixelFormat::xrgb32;

  const uint8_t* row(int32_t y) const { return data + static_cast<ptrdiff_t>(y) * rowBytes; }
  PixelRect bounds() const { return PixelRect::ofSize(width, height); }
};

struct PixelView {
  uint8_t* data = nullptr;
  int32_t width = 0;
  int32_t height = 0;
  int32_t rowBytes = 0;
  PixelFormat format = PixelFormat::xrgb32;

  uint8_t* row(int32_t y) const { return data + static_cast<ptrdiff_t>(y) * rowBytes; }
  PixelRect bounds() const { return PixelRect::ofSize(width, height); }
  operator ConstPixelView() const { return {data, width, height, rowBytes, format}; }
};

// Checks what a view claims about its memory that can be checked: dimensions within
// limits, rows long enough for their pixels, memory present.
Outcome validateView(const ConstPixelView& view);
Outcome validateDimensions(int32_t width, int32_t height);
// The smallest row length for `width` pixels, rounded up to `alignment` bytes.
int32_t minimumRowBytes(int32_t width, PixelFormat format, int32_t alignment = 1);

class PixelBuffer {
 public:
  PixelBuffer() = default;
  PixelBuffer(PixelBuffer&&) noexcept = default;
  PixelBuffer& operator=(PixelBuffer&&) noexcept = default;

  // Rows are padded to `rowAlignment` bytes (a power of two); pixels start out zero.
  // `tailBytes` more (zero) bytes follow the last row, for code that reads past it.
  static Result<PixelBuffer> create(int32_t width, int32_t height, PixelFormat format,
                                    int32_t rowAlignment = 16, size_t tailBytes = 0);

  int32_t width() const { return width_; }
  int32_t height() const { return height_; }
  int32_t rowBytes() const { return rowBytes_; }
  PixelFormat format() const { return format_; }
  uint8_t* data() { return pixels_.get(); }
  const uint8_t* data() const { return pixels_.get(); }
  size_t byteCount() const { return static_cast<size_t>(rowBytes_) * height_; }
  bool empty() const { return !pixels_; }

  PixelView view() { return {pixels_.get(), width_, height_, rowBytes_, format_}; }
  ConstPixelView view() const { return {pixels_.get(), width_, height_, rowBytes_, format_}; }

 private:
  std::unique_ptr<uint8_t[]> pixels_;
  int32_t width_ = 0;
  int32_t height_ = 0;
  int32_t rowBytes_ = 0;
  PixelFormat format_ = PixelFormat::xrgb32;
};

// Colours cross formats as 0xAARRGGBB; formats without alpha read as opaque, and 5-bit
// channels widen by repeating their top bits so that white stays white.
void unpackRowToArgb(const uint8_t* src, PixelFormat format, int32_t count, uint32_t* argb);
void packRowFromArgb(const uint32_t* argb, int32_t count, PixelFormat format, uint8_t* dst);
uint32_t readPixelArgb(const ConstPixelView& view, int32_t x, int32_t y);
void writePixelArgb(const PixelView& view, int32_t x, int32_t y, uint32_t argb);

// Same-size copy between any two formats, exact where the destination can hold the
// colours (5-bit destinations keep the top five bits of each channel).
Outcome convertPixels(const ConstPixelView& src, const PixelView& dst);

// Unscaled copy of `srcRect` to `dstLeft, dstTop`, clipped to both views.
Outcome copyPixels(const ConstPixelView& src, PixelRect srcRect, const PixelView& dst,
                  int32_t dstLeft, int32_t dstTop);

constexpr uint32_t kArgbWhite = 0xFFFFFFFFu;
// Fills `rect`, clipped to the view.
void fillRect(const PixelView& view, PixelRect rect, uint32_t argb);
inline void eraseRect(const PixelView& view, PixelRect rect) { fillRect(view, rect, kArgbWhite); }

}  // namespace qt::imaging
