// Image descriptions as handles hold them for callers: the 86 published bytes in the machine's
// byte order, then extension atoms exactly as the file format lays them out (big-endian
// headers), which is also how the movie layer expects them in memory.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "imaging/CodecTypes.h"
#include "imaging/FrameEncoder.h"
#include "imaging/PixelBuffer.h"
#include "api/ImageCompression.h"

namespace qt::icm {

constexpr size_t kImageDescriptionSize = sizeof(ImageDescription);
constexpr Fixed kSeventyTwoDpi = 72 << 16;

// The description of a compression sequence's frames.
std::vector<uint8_t> DescriptionBytes(const imaging::ImageDescriptionInfo& info);

struct DescriptionFields {
  ImageDescription fixed{};
  std::vector<imaging::ExtensionAtom> extensions;
};

// Reads a description handle, checking what it says against the bytes it has: idSize between
// 86 and the handle's size, a picture size above zero, extensions that fit. badImageDescription
// otherwise, nilHandleErr or memWZErr for a handle that is not live.
OSErr ReadDescription(ImageDescriptionHandle desc, DescriptionFields& fields);
OSErr ReadDescription(std::span<const uint8_t> bytes, DescriptionFields& fields);

// Pixels described for a decompression sequence's source: 'raw ' at 16, 24 or 32 bits, or a
// QTNewGWorld pixel format as the codec type.
std::optional<imaging::PixelFormat> SourcePixelLayout(const ImageDescription& fixed);
// The distance between rows of such pixels: dataSize / height when that is a whole number of
// at least one row's pixels (pixels of an offscreen keep its padding), else the pixels alone.
int32_t SourceRowBytes(const ImageDescription& fixed, imaging::PixelFormat layout);

}  // namespace qt::icm
