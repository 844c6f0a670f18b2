// Image files as other programs write and read them: PNG, JPEG, BMP, TIFF and GIF, decoded
// and encoded by libavcodec's image codecs, one whole file per packet; SGI, Targa and JPEG
// 2000 are written only (the graphics exporters offer them, nothing here reads them).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "imaging/CodecQuality.h"
#include "imaging/PixelBuffer.h"

namespace qt::imaging {

enum class ImageFileFormat { png, jpeg, bmp, tiff, gif, sgi, targa, jpeg2000 };

const char* imageFileFormatName(ImageFileFormat format);

// The format a file's first bytes announce, whatever its name says.
std::optional<ImageFileFormat> detectImageFileFormat(std::span<const uint8_t> bytes);

// Decodes a whole file into rgb24, or argb32 when the image carries transparency. Files
// that end early or contradict themselves give an error.
Result<PixelBuffer> readImageFile(std::span<const uint8_t> bytes);

// The same decoding, into pixels the caller supplies once the size is known: `target` is
// handed the width and height and returns the view to fill (any layout of the same size),
// or nothing to give up (outOfMemory). The decoder's picture goes straight into the view,
// with no buffer of pixels between, which a program reading many files feels.
using ImageFileTarget = std::function<std::optional<PixelView>(int32_t width, int32_t height)>;
Outcome readImageFileInto(std::span<const uint8_t> bytes, const ImageFileTarget& target);

enum class TiffCompression { none, packBits, lzw, deflate };

struct ImageWriteOptions {
  CodecQ quality = codecq::normal;  // JPEG and JPEG 2000; the other formats are lossless
  bool keepAlpha = true;            // store the alpha of an argb32 source where the format can
  int jpegQScale = 0;               // JPEG: this quantiser scale (1..31) instead of quality's
  int pngCompressionLevel = -1;     // PNG: zlib effort 0..9, -1 for the encoder's default
  TiffCompression tiffCompression = TiffCompression::none;
};

// Whether the libavcodec loaded here can write the format (JPEG 2000 is not in every build).
bool canWriteImageFile(ImageFileFormat format);

// PNG, BMP, TIFF, SGI and Targa keep every pixel; GIF does when the image has at most 256
// colours; JPEG 2000 does at the lossless grade.
Result<std::vector<uint8_t>> writeImageFile(ImageFileFormat format, const ConstPixelView& image,
                                            const ImageWriteOptions& options = {});

}  // namespace qt::imaging
