// Windows device-independent bitmaps as a DIB handle holds them: a BITMAPINFOHEADER
// (little-endian), the colour masks or palette it announces, then the rows, bottom-up for
// a positive height and top-down for a negative one, each padded to four bytes.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "imaging/PixelBuffer.h"

namespace qt::imaging {

constexpr size_t kBitmapInfoHeaderSize = 40;

struct DibLayout {
  uint32_t headerSize = 0;
  int32_t width = 0;
  int32_t height = 0;  // rows, always positive
  bool topDown = false;
  int bitCount = 0;
  uint32_t compression = 0;  // 0 plain, 3 colour masks
  size_t paletteEntries = 0;
  size_t pixelOffset = 0;  // from the start of the header
  size_t rowBytes = 0;
};

// Reads and checks the header against the bytes that are there: every row must fit.
Result<DibLayout> readDibLayout(std::span<const uint8_t> dib);

// 24-bit and palette bitmaps give rgb24, 16-bit ones xrgb1555be (or rgb24 for 5-6-5
// masks), 32-bit ones argb32 when their fourth bytes carry alpha and xrgb32 when those
// bytes are all zero, the usual "unused" reading.
Result<PixelBuffer> decodeDib(std::span<const uint8_t> dib);

struct DibWriteOptions {
  int bitCount = 32;     // 24 (BGR) or 32 (BGRA; the fourth byte is alpha, or 0 without)
  bool topDown = false;  // negative height, first row first
};

size_t dibByteCount(int32_t width, int32_t height, int bitCount);
Result<std::vector<uint8_t>> encodeDib(const ConstPixelView& image, const DibWriteOptions& options = {});
// The same bitmap written into `out`, exactly dibByteCount bytes (a handle, say), with no
// frame-sized buffer between.
Outcome encodeDibInto(const ConstPixelView& image, const DibWriteOptions& options, std::span<uint8_t> out);

}  // namespace qt::imaging
