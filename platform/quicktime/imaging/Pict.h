// Pictures as a picture handle holds them: the version 2 picture format with nothing in
// it but pixels. A handle has the 2-byte size, the frame and the opcodes; a picture file
// has 512 bytes of its own in front of that.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "imaging/PixelBuffer.h"
#include "imaging/PixelScaler.h"

namespace qt::imaging {

constexpr size_t kPictFileHeaderSize = 512;

struct PictWriteOptions {
  int pixelSize = 32;  // 32: x/A, R, G, B bytes; 16: x-R-G-B 1-5-5-5 words
  bool packed = true;  // PackBits rows (by component at 32 bits, by word at 16) or plain rows
};

// Writes the picture of `image`, frame (0, 0, height, width). Images wider than one
// pixel map may hold are written as side-by-side strips. 32-bit pictures carry an alpha
// component exactly when the image format has alpha.
Result<std::vector<uint8_t>> encodePict(const ConstPixelView& image, const PictWriteOptions& options = {});

// The picture's frame, from its first ten bytes.
Result<PixelRect> readPictFrame(std::span<const uint8_t> pict);

// The picture's pixels over its frame (white where no pixels land): xrgb32 or argb32 for
// 32-bit pixel maps, xrgb1555be for 16-bit ones. Reads a handle's bytes; skip
// kPictFileHeaderSize first for a file.
Result<PixelBuffer> decodePict(std::span<const uint8_t> pict);

// A picture with one pixel map of plain (unpacked) rows over its whole frame: the cheapest
// form to write and to read, since its rows can be filled and drawn where they lie.
// plainPictByteCount gives its size, or 0 for a format other than argb32, xrgb32 and
// xrgb1555be or rows longer than one pixel map holds; layoutPlainPict writes everything but
// the rows into `out` (exactly that size) and gives the view the rows are to be filled
// through.
size_t plainPictByteCount(int32_t width, int32_t height, PixelFormat rowFormat);
Result<PixelView> layoutPlainPict(std::span<uint8_t> out, int32_t width, int32_t height, PixelFormat rowFormat);

// The pixels of a picture that is exactly one plain pixel map over its frame, as they lie
// in `pict` (xrgb32 rows keep their unused byte as stored); nothing for every other
// picture, which decodePict reads.
std::optional<ConstPixelView> plainPictPixels(std::span<const uint8_t> pict);

// Draws the picture scaled to fill `dstRect` of `dst`, as drawing a picture into a port does.
Outcome drawPict(std::span<const uint8_t> pict, const PixelView& dst, PixelRect dstRect,
                PixelScaler& scaler);

}  // namespace qt::imaging
