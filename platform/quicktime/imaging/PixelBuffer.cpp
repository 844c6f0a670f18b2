/*
 * Describes pixels in five memory layouts and moves them between layouts, with 32-bit ARGB words
 * as the common form. Sizes and views are validated first, so the row loops below run without
 * checks of their own. A conversion goes row by row: same-format spans are copied as bytes,
 * frequent pairs are rearranged directly, and the rest are unpacked to ARGB words and packed again
 * in chunks. Copies and fills clip to the views before they touch memory. Failures come back as an
 * Outcome or Result, except in the fill, which simply draws nothing.
 */
#include "imaging/PixelBuffer.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>

#include "bytes/Endian.h"

namespace qt::imaging {

// The strings are literals, so callers may keep the pointer and must not free it. With no default
// label, a compiler that warns about switches can point out a code that was added to the enum but
// not here.
const char* errorCodeName(ErrorCode code) {
  switch (code) {
    case ErrorCode::invalidArgument: return "invalid argument";
    case ErrorCode::unsupported: return "unsupported";
    case ErrorCode::badData: return "bad data";
    case ErrorCode::truncated: return "truncated data";
    case ErrorCode::bufferTooSmall: return "buffer too small";
    case ErrorCode::codecUnavailable: return "codec unavailable";
    case ErrorCode::codecFailed: return "codec failed";
    case ErrorCode::outOfMemory: return "out of memory";
  }
  return "unknown error";
}

// Row strides, buffer sizes and pixel offsets below are computed from this, so it has to agree
// with the step sizes in unpackRowToArgb and packRowFromArgb.
int bytesPerPixel(PixelFormat format) {
  switch (format) {
    case PixelFormat::xrgb1555be: return 2;
    case PixelFormat::rgb24:
    case PixelFormat::bgr24: return 3;
    case PixelFormat::argb32:
    case PixelFormat::xrgb32: return 4;
  }
  // A value not listed above gets the largest size, so sizes computed from it err on the large
  // side.
  return 4;
}

// Storage bits, not colour bits: xrgb1555be gives 16 and xrgb32 gives 32, although one bit and one
// byte of them carry no colour.
int bitDepth(PixelFormat format) { return bytesPerPixel(format) * 8; }

// xrgb32 is as wide as argb32 but answers false, because its first byte means nothing and
// unpackRowToArgb reads it as opaque.
bool hasAlpha(PixelFormat format) { return format == PixelFormat::argb32; }

const char* pixelFormatName(PixelFormat format) {
  switch (format) {
    case PixelFormat::xrgb1555be: return "xrgb1555be";
    case PixelFormat::rgb24: return "rgb24";
    case PixelFormat::argb32: return "argb32";
    case PixelFormat::xrgb32: return "xrgb32";
    case PixelFormat::bgr24: return "bgr24";
  }
  return "?";
}

PixelRect PixelRect::intersect(const PixelRect& o) const {
  PixelRect r{std::max(left, o.left), std::max(top, o.top), std::min(right, o.right),
              std::min(bottom, o.bottom)};
  // Rectangles that don't meet would come out with right below left or bottom below top, so they
  // are replaced by the default rectangle and callers never see crossed edges.
  if (r.empty()) return {};
  return r;
}

Outcome validateDimensions(int32_t width, int32_t height) {
  if (width <= 0 || height <= 0)
    return {ErrorCode::invalidArgument,
            "image size " + std::to_string(width) + "x" + std::to_string(height) + " is empty"};
  if (width > kMaxDimension || height > kMaxDimension)
    return {ErrorCode::invalidArgument, "image size " + std::to_string(width) + "x" +
                                            std::to_string(height) + " exceeds " +
                                            std::to_string(kMaxDimension) + " pixels"};
  // Counts 4 bytes a pixel whatever the format, so an accepted size can later be converted to a
  // 32-bit format. The cast comes before the multiplication because a product such as 30000 x
  // 30000 x 4 = 3,600,000,000 doesn't fit in int32_t.
  if (static_cast<uint64_t>(width) * height * 4 > kMaxPixelBytes)
    return {ErrorCode::invalidArgument, "image size " + std::to_string(width) + "x" +
                                            std::to_string(height) + " is too large"};
  return {};
}

// Rounds the row up to a multiple of `alignment`: 5 rgb24 pixels take 15 bytes, and with alignment
// 4 that gives (15 + 3) / 4 * 4 = 16. The sum is done in 64 bits and narrowed at the end, so
// callers here check the dimensions first.
int32_t minimumRowBytes(int32_t width, PixelFormat format, int32_t alignment) {
  int64_t bytes = static_cast<int64_t>(width) * bytesPerPixel(format);
  int64_t a = std::max<int32_t>(alignment, 1);
  return static_cast<int32_t>((bytes + a - 1) / a * a);
}

// A view holds a pointer and a stride but its memory can't be measured here, so the caller must
// guarantee that the rows really exist. Padding after a row is fine; a stride shorter than the
// pixels is not, since rows would then overlap.
Outcome validateView(const ConstPixelView& view) {
  if (Outcome s = validateDimensions(view.width, view.height); !s) return s;
  if (!view.data) return {ErrorCode::invalidArgument, "pixel view has no memory"};
  if (view.rowBytes < minimumRowBytes(view.width, view.format))
    return {ErrorCode::invalidArgument,
            "row bytes " + std::to_string(view.rowBytes) + " too short for " +
                std::to_string(view.width) + " " + pixelFormatName(view.format) + " pixels"};
  return {};
}

Result<PixelBuffer> PixelBuffer::create(int32_t width, int32_t height, PixelFormat format,
                                        int32_t rowAlignment, size_t tailBytes) {
  if (Outcome s = validateDimensions(width, height); !s) return s;
  // A power of two has a single bit set, so ANDing it with itself less one gives 0: 16 & 15 is 0,
  // while 24 & 23 is 16 and is refused. Zero and negative values are caught before that test.
  if (rowAlignment <= 0 || (rowAlignment & (rowAlignment - 1)) != 0 || rowAlignment > 4096)
    return {ErrorCode::invalidArgument, "row alignment must be a power of two up to 4096"};
  PixelBuffer buffer;
  buffer.width_ = width;
  buffer.height_ = height;
  buffer.format_ = format;
  buffer.rowBytes_ = minimumRowBytes(width, format, rowAlignment);
  // The trailing () zeroes the pixels, the row padding and the tail bytes after the last row. The
  // nothrow form returns null on failure, which becomes an outOfMemory result instead of an
  // exception.
  buffer.pixels_.reset(new (std::nothrow) uint8_t[buffer.byteCount() + tailBytes]());
  if (!buffer.pixels_)
    return {ErrorCode::outOfMemory, "no memory for " + std::to_string(buffer.byteCount()) +
                                        " bytes of pixels"};
  return buffer;
}

namespace {

// Repeats the top bits in the low ones so the 5-bit range fills the 8-bit range: 0 gives 0, 16
// gives 128 | 4 = 132, and 31 gives 248 | 7 = 255. A plain shift would leave white at 248.
inline uint32_t widen5(uint32_t v) { return (v << 3) | (v >> 2); }

}  // namespace

// Each output word is alpha, red, green, blue from the top byte down. Formats without alpha get
// 0xFF there, so later steps can treat them as opaque. `argb` must have room for `count` words.
void unpackRowToArgb(const uint8_t* s, PixelFormat format, int32_t count, uint32_t* argb) {
  switch (format) {
    case PixelFormat::xrgb1555be:
      for (int32_t i = 0; i < count; ++i, s += 2) {
        // The top bit of the 16-bit word is masked away: 0x7C00 has red 31 and the others 0,
        // giving 0xFFFF0000.
        uint32_t v = bytes::loadU16(s);
        argb[i] = 0xFF000000u | widen5((v >> 10) & 31) << 16 | widen5((v >> 5) & 31) << 8 |
                  widen5(v & 31);
      }
      break;
    case PixelFormat::rgb24:
      for (int32_t i = 0; i < count; ++i, s += 3)
        argb[i] = 0xFF000000u | uint32_t{s[0]} << 16 | uint32_t{s[1]} << 8 | s[2];
      break;
    case PixelFormat::bgr24:
      for (int32_t i = 0; i < count; ++i, s += 3)
        argb[i] = 0xFF000000u | uint32_t{s[2]} << 16 | uint32_t{s[1]} << 8 | s[0];
      break;
    case PixelFormat::argb32:
      for (int32_t i = 0; i < count; ++i, s += 4)
        argb[i] = bytes::loadU32(s);
      break;
    case PixelFormat::xrgb32:
      for (int32_t i = 0; i < count; ++i, s += 4)
        argb[i] = 0xFF000000u | uint32_t{s[1]} << 16 | uint32_t{s[2]} << 8 | s[3];
      break;
  }
}

void packRowFromArgb(const uint32_t* argb, int32_t count, PixelFormat format, uint8_t* d) {
  switch (format) {
    case PixelFormat::xrgb1555be:
      for (int32_t i = 0; i < count; ++i, d += 2) {
        uint32_t c = argb[i];
        // Keeps the top five bits of each component without rounding, which exactly undoes widen5
        // (132 >> 3 is 16 again). 0xFFFF8000 gives red 31, green 16, blue 0, so v is 0x7E00,
        // stored high byte first as 7E 00.
        uint32_t v = ((c >> 19) & 31) << 10 | ((c >> 11) & 31) << 5 | ((c >> 3) & 31);
        d[0] = static_cast<uint8_t>(v >> 8);
        d[1] = static_cast<uint8_t>(v);
      }
      break;
    case PixelFormat::rgb24:
      for (int32_t i = 0; i < count; ++i, d += 3) {
        d[0] = static_cast<uint8_t>(argb[i] >> 16);
        d[1] = static_cast<uint8_t>(argb[i] >> 8);
        d[2] = static_cast<uint8_t>(argb[i]);
      }
      break;
    case PixelFormat::bgr24:
      for (int32_t i = 0; i < count; ++i, d += 3) {
        d[0] = static_cast<uint8_t>(argb[i]);
        d[1] = static_cast<uint8_t>(argb[i] >> 8);
        d[2] = static_cast<uint8_t>(argb[i] >> 16);
      }
      break;
    case PixelFormat::argb32:
    case PixelFormat::xrgb32: {
      // The unused byte of xrgb32 is written as 0xFF, so offscreen memory never depends on
      // what the source had there.
      bool keepAlpha = format == PixelFormat::argb32;
      for (int32_t i = 0; i < count; ++i, d += 4) {
        d[0] = keepAlpha ? static_cast<uint8_t>(argb[i] >> 24) : 0xFF;
        d[1] = static_cast<uint8_t>(argb[i] >> 16);
        d[2] = static_cast<uint8_t>(argb[i] >> 8);
        d[3] = static_cast<uint8_t>(argb[i]);
      }
      break;
    }
  }
}

// There is no bounds check: x and y must lie inside the view. Being a one-pixel row conversion, it
// gives the same values as the bulk paths.
uint32_t readPixelArgb(const ConstPixelView& view, int32_t x, int32_t y) {
  uint32_t argb = 0;
  unpackRowToArgb(view.row(y) + static_cast<ptrdiff_t>(x) * bytesPerPixel(view.format),
                  view.format, 1, &argb);
  return argb;
}

void writePixelArgb(const PixelView& view, int32_t x, int32_t y, uint32_t argb) {
  packRowFromArgb(&argb, 1, view.format,
                  view.row(y) + static_cast<ptrdiff_t>(x) * bytesPerPixel(view.format));
}

namespace {

bool isFourByteArgbOrder(PixelFormat format) {
  return format == PixelFormat::argb32 || format == PixelFormat::xrgb32;
}

// The pairs every decoded file, picture and frame passes through (24-bit files and worlds to
// and from 32-bit ones), byte for byte without the round trip through ARGB words, which
// costs about three times as much; false for the others. An xrgb32 destination's unused byte
// is 0xFF, as packRowFromArgb writes it.
bool convertSpanDirectly(const uint8_t* src, PixelFormat srcFormat, uint8_t* dst, PixelFormat dstFormat,
                         int32_t count) {
  const auto from = reinterpret_cast<uintptr_t>(src), to = reinterpret_cast<uintptr_t>(dst);
  // Tests half-open byte ranges, so spans that only touch count as separate: 10 rgb24 pixels at
  // address 100 end at 130, and a destination at 130 passes while one at 129 does not. The direct
  // loops write as they read, so an overlap could overwrite pixels not yet read.
  if (from + static_cast<uintptr_t>(count) * bytesPerPixel(srcFormat) > to &&
      to + static_cast<uintptr_t>(count) * bytesPerPixel(dstFormat) > from)
    return false;  // overlapping spans keep the general path, which reads ahead in chunks
  if (srcFormat == PixelFormat::rgb24 && isFourByteArgbOrder(dstFormat)) {
    for (int32_t i = 0; i < count; ++i, src += 3, dst += 4) {
      dst[0] = 0xFF;
      dst[1] = src[0];
      dst[2] = src[1];
      dst[3] = src[2];
    }
    return true;
  }
  // Alpha is dropped, not blended, as in packRowFromArgb.
  if (isFourByteArgbOrder(srcFormat) && dstFormat == PixelFormat::rgb24) {
    for (int32_t i = 0; i < count; ++i, src += 4, dst += 3) {
      dst[0] = src[1];
      dst[1] = src[2];
      dst[2] = src[3];
    }
    return true;
  }
  if (isFourByteArgbOrder(srcFormat) && isFourByteArgbOrder(dstFormat)) {
    // argb32 to xrgb32 or back: the colour bytes as they are, the first byte opaque (what
    // xrgb32 reads as alpha).
    for (int32_t i = 0; i < count; ++i, src += 4, dst += 4) {
      // Going through memcpy keeps the byte order and needs no alignment. The 0xFF must be stored
      // after the copy, which would otherwise overwrite it. convertSpan has already handled equal
      // formats, so argb32 to argb32, which would lose its alpha here, doesn't arrive.
      uint32_t word;
      std::memcpy(&word, src, 4);
      std::memcpy(dst, &word, 4);
      dst[0] = 0xFF;
    }
    return true;
  }
  return false;
}

// Converts `count` pixels through a small stack buffer, so no conversion allocates.
void convertSpan(const uint8_t* src, PixelFormat srcFormat, uint8_t* dst, PixelFormat dstFormat,
                 int32_t count) {
  // memmove allows the spans to overlap. An xrgb32 row copied this way keeps its unused byte as it
  // was, unlike one that goes through packRowFromArgb.
  if (srcFormat == dstFormat) {
    std::memmove(dst, src, static_cast<size_t>(count) * bytesPerPixel(srcFormat));
    return;
  }
  if (convertSpanDirectly(src, srcFormat, dst, dstFormat, count)) return;
  constexpr int32_t kChunk = 256;
  uint32_t argb[kChunk];
  int sb = bytesPerPixel(srcFormat), db = bytesPerPixel(dstFormat);
  // 600 pixels go as 256, 256 and 88; the offsets are scaled separately because source and
  // destination pixels may differ in size.
  for (int32_t done = 0; done < count; done += kChunk) {
    int32_t n = std::min(kChunk, count - done);
    unpackRowToArgb(src + static_cast<ptrdiff_t>(done) * sb, srcFormat, n, argb);
    packRowFromArgb(argb, n, dstFormat, dst + static_cast<ptrdiff_t>(done) * db);
  }
}

}  // namespace

Outcome convertPixels(const ConstPixelView& src, const PixelView& dst) {
  if (Outcome s = validateView(src); !s) return s;
  if (Outcome s = validateView(dst); !s) return s;
  if (src.width != dst.width || src.height != dst.height)
    return {ErrorCode::invalidArgument, "pixel conversion needs views of the same size"};
  for (int32_t y = 0; y < src.height; ++y)
    convertSpan(src.row(y), src.format, dst.row(y), dst.format, src.width);
  return {};
}

Outcome copyPixels(const ConstPixelView& src, PixelRect srcRect, const PixelView& dst,
                  int32_t dstLeft, int32_t dstTop) {
  if (Outcome s = validateView(src); !s) return s;
  if (Outcome s = validateView(dst); !s) return s;
  // Clip the source to its view, then the destination to its own, moving both together.
  PixelRect from = srcRect.intersect(src.bounds());
  // Example: srcRect (-1, 0, 7, 4) placed at left -3 is clipped to source columns 0 to 6, so
  // dstLeft becomes -2. The destination then cuts off two more columns, from.left becomes 2, and
  // source columns 2 to 6 land on 0 to 4.
  dstLeft += from.left - srcRect.left;
  dstTop += from.top - srcRect.top;
  PixelRect to{dstLeft, dstTop, dstLeft + from.width(), dstTop + from.height()};
  PixelRect visible = to.intersect(dst.bounds());
  // Nothing left after clipping counts as success. This also covers a srcRect wholly outside the
  // source, which leaves `to` with no width.
  if (visible.empty()) return {};
  from.left += visible.left - to.left;
  from.top += visible.top - to.top;
  int sb = bytesPerPixel(src.format), db = bytesPerPixel(dst.format);
  for (int32_t y = 0; y < visible.height(); ++y)
    convertSpan(src.row(from.top + y) + static_cast<ptrdiff_t>(from.left) * sb, src.format,
                dst.row(visible.top + y) + static_cast<ptrdiff_t>(visible.left) * db, dst.format,
                visible.width());
  return {};
}

// `argb` is packed once into the view's format, so an alpha value is stored as is in argb32 and
// nothing is blended. An invalid view or a rectangle outside it draws nothing, with no error
// reported.
void fillRect(const PixelView& view, PixelRect rect, uint32_t argb) {
  if (!validateView(view)) return;
  PixelRect r = rect.intersect(view.bounds());
  if (r.empty()) return;
  int bpp = bytesPerPixel(view.format);
  uint8_t pixel[4];
  packRowFromArgb(&argb, 1, view.format, pixel);
  uint8_t* first = view.row(r.top) + static_cast<ptrdiff_t>(r.left) * bpp;
  // Only the first row is built pixel by pixel; the rows below are copies of it. memcpy is allowed
  // there because validateView ensured that rows don't overlap. Bytes outside the rectangle and
  // row padding stay untouched.
  for (int32_t x = 0; x < r.width(); ++x) std::memcpy(first + x * bpp, pixel, bpp);
  size_t span = static_cast<size_t>(r.width()) * bpp;
  for (int32_t y = r.top + 1; y < r.bottom; ++y)
    std::memcpy(view.row(y) + static_cast<ptrdiff_t>(r.left) * bpp, first, span);
}

}  // namespace qt::imaging
