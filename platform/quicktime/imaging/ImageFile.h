// Image files as other programs write and read them: PNG, JPEG, BMP, TIFF and GIF, decoded
// and encoded by libavcodec's image codecs, one whole file per packet.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "imaging/CodecQuality.h"
#include "imaging/PixelBuffer.h"

namespace qt::imaging {

enum class ImageFileFormat { png, jpeg, bmp, tiff, gif };

const char* imageFileFormatName(ImageFileFormat format);

// The format a file's first bytes announce, whatever its name says.
std::optional<ImageFileFormat> detectImageFileFormat(std::span<const uint8_t> bytes);

// Decodes a whole file into rgb24, or argb32 when the image carries transparency. Files
// that end early or contradict themselves give an error.
Result<PixelBuffer> readImageFile(std::span<const uint8_t> bytes);

struct ImageWriteOptions {
  CodecQ quality = codecq::normal;  // JPEG only; the other formats are lossless
  bool keepAlpha = true;            // store the alpha of an argb32 source where the format can
};

// PNG, BMP and TIFF keep every pixel; GIF does when the image has at most 256 colours.
Result<std::vector<uint8_t>> writeImageFile(ImageFileFormat format, const ConstPixelView& image,
                                            const ImageWriteOptions& options = {});

}  // namespace qt::imaging
