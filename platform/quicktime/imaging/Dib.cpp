/*
 * Reads uncompressed device-independent bitmaps held in memory into pixel buffers and writes pixel
 * views back out in the same form. Decoding goes in two stages: the header is first turned into a
 * checked layout of offsets and sizes, then pixels are fetched through that layout, so the row
 * loops need no bounds checks of their own. Encoding emits a plain header followed directly by 24-
 * or 32-bit rows, either into a caller's buffer of exact size or into a fresh vector. No state
 * outlives a call.
 */
#include "imaging/Dib.h"

#include <bit>
#include <climits>
#include <cstring>
#include <string>

#include "bytes/Endian.h"
#include "bytes/Reader.h"
#include "bytes/Writer.h"

namespace qt::imaging {

namespace {

// Values of the header's compression field; readDibLayout refuses any other.
constexpr uint32_t kPlainRgb = 0;
constexpr uint32_t kBitFields = 3;

// One colour channel's bits within a pixel word. The shift and bit count describe the mask fully
// only when its set bits form a single run, which decodeDib checks through contiguous() before
// extracting from file-supplied masks.
struct ChannelMask {
  uint32_t mask = 0;
  int shift = 0;
  int bits = 0;

  static ChannelMask of(uint32_t mask) {
    ChannelMask c{mask, 0, 0};
    if (mask) {
      c.shift = std::countr_zero(mask);
      c.bits = std::popcount(mask);
    }
    return c;
  }
  // Shifted down, a single run is all ones, so adding one clears every bit of it: 0x7C00 gives 31,
  // and 31 & 32 is 0. A zero mask passes, standing for an absent channel.
  bool contiguous() const { return mask == 0 || ((mask >> shift) & ((mask >> shift) + 1)) == 0; }
  // Widens a channel of any width to 8 bits by repeating its top bits.
  uint32_t extract(uint32_t v) const {
    if (!mask) return 0;
    uint32_t x = (v & mask) >> shift;
    // Wider channels keep only their top 8 bits.
    if (bits >= 8) return x >> (bits - 8);
    uint32_t out = 0;
    // Five bits take two rounds: 16 becomes 16 << 5 | 16 = 528, ten bits in total, and the final
    // shift by 2 gives 132. Full scale, 31, gives 1023 and then 255.
    for (int filled = 0; filled < 8; filled += bits) out = out << bits | x;
    int total = ((8 + bits - 1) / bits) * bits;
    return out >> (total - 8);
  }
};

}  // namespace

// Counts header and rows only, with no masks or colour table, which matches what encodeDibInto
// writes. Rows are padded to four bytes: three pixels of 24 bits are 72 bits, giving 103 / 32 * 4
// = 12 bytes.
size_t dibByteCount(int32_t width, int32_t height, int bitCount) {
  size_t row = (static_cast<size_t>(width) * bitCount + 31) / 32 * 4;
  return kBitmapInfoHeaderSize + row * static_cast<size_t>(height);
}

Result<DibLayout> readDibLayout(std::span<const uint8_t> dib) {
  bytes::Reader r(dib);
  uint32_t headerSize = r.u32le();
  int32_t width = r.s32le();
  int32_t height = r.s32le();
  uint32_t planes = r.u16le();
  uint32_t bitCount = r.u16le();
  uint32_t compression = r.u32le();
  r.skip(12);  // image size and resolution: derived from the rest, never trusted
  uint32_t colorsUsed = r.u32le();
  if (r.failed()) return Error{ErrorCode::truncated, "bitmap ends inside its header"};
  if (headerSize < kBitmapInfoHeaderSize || headerSize > dib.size())
    return Error{ErrorCode::badData, "bitmap header size " + std::to_string(headerSize) + " is not a BITMAPINFOHEADER"};
  if (planes != 1) return Error{ErrorCode::badData, "bitmap has " + std::to_string(planes) + " planes"};
  // INT32_MIN is refused here because the negation below could not represent its positive value.
  // Other negative heights are legal and mean that the top row is stored first.
  if (width <= 0 || height == 0 || height == INT32_MIN)
    return Error{ErrorCode::badData, "bitmap size " + std::to_string(width) + "x" + std::to_string(height) + " is empty"};
  DibLayout layout;
  layout.headerSize = headerSize;
  layout.width = width;
  layout.height = height < 0 ? -height : height;
  layout.topDown = height < 0;
  layout.bitCount = static_cast<int>(bitCount);
  layout.compression = compression;
  if (Outcome s = validateDimensions(layout.width, layout.height); !s) return Error{ErrorCode::badData, "bitmap: " + s.message()};
  switch (bitCount) {
    case 1: case 4: case 8: case 16: case 24: case 32: break;
    default: return Error{ErrorCode::unsupported, "bitmaps of " + std::to_string(bitCount) + " bits per pixel are not supported"};
  }
  bool masks = compression == kBitFields;
  // Channel masks are accepted for 16 and 32 bits only, the depths whose pixels decodeDib reads
  // through masks.
  if (compression != kPlainRgb && !(masks && (bitCount == 16 || bitCount == 32)))
    return Error{ErrorCode::unsupported, "compressed bitmaps (type " + std::to_string(compression) + ") are not supported"};
  if (bitCount <= 8) {
    size_t maxEntries = size_t{1} << bitCount;
    // A count of zero means the full table, 16 entries at 4 bits, so an indexed bitmap has at
    // least one entry.
    layout.paletteEntries = colorsUsed == 0 ? maxEntries : colorsUsed;
    if (layout.paletteEntries > maxEntries)
      return Error{ErrorCode::badData, "bitmap palette has more entries than its pixels can index"};
  } else {
    // Deeper bitmaps may still carry a colour table, for display on palette devices.
    if (colorsUsed > 256) return Error{ErrorCode::badData, "bitmap colour table too long"};
    layout.paletteEntries = colorsUsed;
  }
  // Masks follow a plain info header; the later, longer headers hold them inside.
  size_t maskBytes = masks && headerSize == kBitmapInfoHeaderSize ? 12 : 0;
  layout.pixelOffset = headerSize + maskBytes + layout.paletteEntries * 4;
  layout.rowBytes = (static_cast<size_t>(layout.width) * bitCount + 31) / 32 * 4;
  // The product is taken in 64 bits so that it cannot wrap where size_t has 32. The last row must
  // be present with its padding too.
  uint64_t needed = layout.pixelOffset + static_cast<uint64_t>(layout.rowBytes) * layout.height;
  if (needed > dib.size())
    return Error{ErrorCode::truncated, "bitmap needs " + std::to_string(needed) + " bytes but has " + std::to_string(dib.size())};
  return layout;
}

Result<PixelBuffer> decodeDib(std::span<const uint8_t> dib) {
  auto layoutResult = readDibLayout(dib);
  if (!layoutResult) return layoutResult.error();
  const DibLayout& L = layoutResult.value();

  // Default masks for bitmaps that bring none: 5-5-5 at 16 bits, and one byte per channel at 32.
  // Other depths don't use them.
  ChannelMask red, green, blue, alpha;
  if (L.bitCount == 16) {
    red = ChannelMask::of(0x7C00), green = ChannelMask::of(0x03E0), blue = ChannelMask::of(0x001F);
  } else if (L.bitCount == 32) {
    red = ChannelMask::of(0xFF0000), green = ChannelMask::of(0xFF00), blue = ChannelMask::of(0xFF);
    alpha = ChannelMask::of(0xFF000000u);
  }
  if (L.compression == kBitFields) {
    bytes::Reader m(dib);
    // The colour masks start at this offset whether they follow a plain header or lie inside a
    // longer one.
    m.seek(kBitmapInfoHeaderSize);
    red = ChannelMask::of(m.u32le());
    green = ChannelMask::of(m.u32le());
    blue = ChannelMask::of(m.u32le());
    if (L.headerSize >= 56) {  // V3 and later headers have an alpha mask
      m.seek(52);
      alpha = ChannelMask::of(m.u32le());
    } else {
      // Drops the 32-bit default set above, since these masks declare no alpha.
      alpha = {};
    }
    if (m.failed() || !red.mask || !green.mask || !blue.mask || !red.contiguous() ||
        !green.contiguous() || !blue.contiguous() || !alpha.contiguous())
      return Error{ErrorCode::badData, "bitmap colour masks are missing or not contiguous"};
  }

  // The colour table ends where the pixels begin, so counting back from them steps over any masks
  // after the header.
  const uint8_t* palette = dib.data() + L.pixelOffset - L.paletteEntries * 4;
  auto rowOf = [&](int32_t y) {  // image row y (top first) in the bitmap's memory
    int32_t stored = L.topDown ? y : L.height - 1 - y;
    return dib.data() + L.pixelOffset + static_cast<size_t>(stored) * L.rowBytes;
  };

  PixelFormat format = PixelFormat::rgb24;
  // Only this exact arrangement keeps its 16-bit form; other 16-bit masks, such as 5-6-5, are
  // widened to rgb24.
  bool plain555 = L.bitCount == 16 && red.mask == 0x7C00 && green.mask == 0x03E0 && blue.mask == 0x001F;
  if (plain555) format = PixelFormat::xrgb1555be;
  if (L.bitCount == 32) {
    // Alpha that is zero in every pixel is taken as unused, and the image becomes opaque instead
    // of wholly transparent. The scan stops at the first nonzero value, and a zero mask skips it.
    bool anyAlpha = false;
    for (int32_t y = 0; y < L.height && !anyAlpha && alpha.mask; ++y) {
      const uint8_t* p = rowOf(y);
      for (int32_t x = 0; x < L.width; ++x)
        if (bytes::loadU32le(p + 4 * x) & alpha.mask) {
          anyAlpha = true;
          break;
        }
    }
    format = anyAlpha ? PixelFormat::argb32 : PixelFormat::xrgb32;
  }
  auto image = PixelBuffer::create(L.width, L.height, format);
  if (!image) return image.error();
  PixelView out = image->view();

  for (int32_t y = 0; y < L.height; ++y) {
    const uint8_t* p = rowOf(y);
    uint8_t* d = out.row(y);
    switch (L.bitCount) {
      case 1: case 4: case 8: {
        int bits = L.bitCount;
        for (int32_t x = 0; x < L.width; ++x) {
          size_t bit = static_cast<size_t>(x) * bits;
          // The leftmost pixel sits in a byte's highest bits. At 4 bits, pixel 0 is shifted down
          // by 4 and pixel 1 by 0; at 1 bit, pixel 10 is in byte 1, shifted by 5.
          size_t index = (p[bit / 8] >> (8 - bits - bit % 8)) & ((1u << bits) - 1);
          if (index >= L.paletteEntries) index = 0;  // out-of-range indices are allowed to be garbage
          // Table entries are four bytes, stored blue, green, red, then one that is ignored.
          const uint8_t* e = palette + 4 * index;
          d[3 * x] = e[2], d[3 * x + 1] = e[1], d[3 * x + 2] = e[0];
        }
        break;
      }
      case 16:
        for (int32_t x = 0; x < L.width; ++x) {
          uint32_t v = bytes::loadU16le(p + 2 * x);
          if (plain555) {
            bytes::storeU16(d + 2 * x, v & 0x7FFF);
          } else {
            d[3 * x] = static_cast<uint8_t>(red.extract(v));
            d[3 * x + 1] = static_cast<uint8_t>(green.extract(v));
            d[3 * x + 2] = static_cast<uint8_t>(blue.extract(v));
          }
        }
        break;
      case 24:
        for (int32_t x = 0; x < L.width; ++x)
          d[3 * x] = p[3 * x + 2], d[3 * x + 1] = p[3 * x + 1], d[3 * x + 2] = p[3 * x];
        break;
      case 32:
        for (int32_t x = 0; x < L.width; ++x) {
          uint32_t v = bytes::loadU32le(p + 4 * x);
          d[4 * x] = format == PixelFormat::argb32 ? static_cast<uint8_t>(alpha.extract(v)) : 0xFF;
          d[4 * x + 1] = static_cast<uint8_t>(red.extract(v));
          d[4 * x + 2] = static_cast<uint8_t>(green.extract(v));
          d[4 * x + 3] = static_cast<uint8_t>(blue.extract(v));
        }
        break;
    }
  }
  return image;
}

// All checks come before the first write, so a refused call leaves the buffer untouched. The size
// must match dibByteCount exactly; a larger buffer is refused as well.
Outcome encodeDibInto(const ConstPixelView& image, const DibWriteOptions& options, std::span<uint8_t> out) {
  if (Outcome s = validateView(image); !s) return s;
  if (options.bitCount != 24 && options.bitCount != 32)
    return {ErrorCode::unsupported, "bitmaps are written with 24 or 32 bits per pixel, not " + std::to_string(options.bitCount)};
  if (out.size() != dibByteCount(image.width, image.height, options.bitCount))
    return {ErrorCode::bufferTooSmall, "the bitmap's bytes are not the size its pixels need"};
  size_t rowBytes = (static_cast<size_t>(image.width) * options.bitCount + 31) / 32 * 4;
  std::vector<uint8_t> header;
  header.reserve(kBitmapInfoHeaderSize);
  bytes::Writer w(header);
  w.u32le(kBitmapInfoHeaderSize);
  w.u32le(static_cast<uint32_t>(image.width));
  // A negative height marks rows stored top first, the sign readDibLayout tests.
  w.u32le(static_cast<uint32_t>(options.topDown ? -image.height : image.height));
  w.u16le(1);
  w.u16le(static_cast<uint32_t>(options.bitCount));
  w.u32le(kPlainRgb);
  w.u32le(static_cast<uint32_t>(rowBytes * image.height));
  w.u32le(2835);  // 72 dots per inch, in dots per metre
  w.u32le(2835);
  w.u32le(0);
  w.u32le(0);
  std::memcpy(out.data(), header.data(), header.size());
  const size_t pixels = header.size();
  bool alpha = hasAlpha(image.format);
  // One row of scratch, reused for each row: every source format passes through 0xAARRGGBB words,
  // whose low byte, blue, is stored first.
  std::vector<uint32_t> argb(image.width);
  for (int32_t y = 0; y < image.height; ++y) {
    int32_t stored = options.topDown ? y : image.height - 1 - y;
    uint8_t* d = out.data() + pixels + static_cast<size_t>(stored) * rowBytes;
    unpackRowToArgb(image.row(y), image.format, image.width, argb.data());
    for (int32_t x = 0; x < image.width; ++x) {
      uint32_t c = argb[x];
      if (options.bitCount == 24) {
        d[3 * x] = static_cast<uint8_t>(c), d[3 * x + 1] = static_cast<uint8_t>(c >> 8),
        d[3 * x + 2] = static_cast<uint8_t>(c >> 16);
      } else {
        d[4 * x] = static_cast<uint8_t>(c), d[4 * x + 1] = static_cast<uint8_t>(c >> 8),
        d[4 * x + 2] = static_cast<uint8_t>(c >> 16);
        // Sources without alpha get zero here, which decodeDib reads back as an opaque image.
        d[4 * x + 3] = alpha ? static_cast<uint8_t>(c >> 24) : 0;
      }
    }
    // Row padding, so that the same pixels always give the same bytes.
    const size_t used = static_cast<size_t>(image.width) * options.bitCount / 8;
    // Three pixels at 24 bits use 9 of 12 bytes, so 3 are cleared.
    std::memset(d + used, 0, rowBytes - used);
  }
  return {};
}

// The view and depth are checked before the allocation because its size is computed from them.
Result<std::vector<uint8_t>> encodeDib(const ConstPixelView& image, const DibWriteOptions& options) {
  if (Outcome s = validateView(image); !s) return s;
  if (options.bitCount != 24 && options.bitCount != 32)
    return Error{ErrorCode::unsupported, "bitmaps are written with 24 or 32 bits per pixel, not " + std::to_string(options.bitCount)};
  std::vector<uint8_t> out(dibByteCount(image.width, image.height, options.bitCount));
  if (Outcome s = encodeDibInto(image, options, out); !s) return s;
  return out;
}

}  // namespace qt::imaging
