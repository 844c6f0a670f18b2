/*
 * Builds, checks and interprets image descriptions. DescriptionBytes writes one with its extension
 * atoms, and the ReadDescription overloads split such bytes again, the handle form finding the
 * bytes and the span form doing the checks. SourcePixelLayout and SourceRowBytes read a
 * description as pixels in memory. MakeImageDescriptionForPixMap produces descriptions for that
 * reading, so its choice of codec type, depth and data size must stay in step with theirs.
 */
#include "icm/image_descriptions.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "container/ExtensionAtoms.h"
#include "memory/handle_bytes.h"
#include "quickdraw/offscreen_worlds.h"
#include "runtime/failpoints.h"

namespace qt::icm {

std::vector<uint8_t> DescriptionBytes(const imaging::ImageDescriptionInfo& info) {
  const std::vector<uint8_t> extensions = container::serializeExtensionAtoms(info.extensions);
  ImageDescription d{};
  d.idSize = static_cast<SInt32>(kImageDescriptionSize + extensions.size());
  d.cType = info.codecType;
  d.temporalQuality = info.temporalQuality;
  d.spatialQuality = info.spatialQuality;
  d.width = static_cast<SInt16>(info.width);
  d.height = static_cast<SInt16>(info.height);
  d.hRes = kSeventyTwoDpi;
  d.vRes = kSeventyTwoDpi;
  d.frameCount = 1;
  // The name is a Pascal string: a length byte, then the characters. A longer name is cut so that
  // both fit the field.
  const size_t nameLength = std::min<size_t>(info.compressorName.size(), sizeof d.name - 1);
  d.name[0] = static_cast<unsigned char>(nameLength);
  std::memcpy(d.name + 1, info.compressorName.data(), nameLength);
  d.depth = static_cast<SInt16>(info.depth);
  d.clutID = -1;
  std::vector<uint8_t> bytes(kImageDescriptionSize + extensions.size());
  std::memcpy(bytes.data(), &d, kImageDescriptionSize);
  std::copy(extensions.begin(), extensions.end(), bytes.begin() + kImageDescriptionSize);
  return bytes;
}

// The fixed part is copied out before it is checked, so after an error fields may be partly filled
// and callers must go by the result.
OSErr ReadDescription(std::span<const uint8_t> bytes, DescriptionFields& fields) {
  if (bytes.size() < kImageDescriptionSize) return badImageDescription;
  std::memcpy(&fields.fixed, bytes.data(), kImageDescriptionSize);
  const ImageDescription& d = fields.fixed;
  // A negative idSize fails the first test, so the cast in the second is sound. Bytes past idSize
  // are ignored: of 100 bytes with an idSize of 94, 8 are parsed as extensions, while an idSize of
  // 120 is refused.
  if (d.idSize < static_cast<SInt32>(kImageDescriptionSize) || static_cast<size_t>(d.idSize) > bytes.size())
    return badImageDescription;
  // SourcePixels relies on this when it computes height - 1.
  if (d.width <= 0 || d.height <= 0) return badImageDescription;
  try {
    if (!container::parseExtensionAtoms(bytes.subspan(kImageDescriptionSize, d.idSize - kImageDescriptionSize),
                                        fields.extensions))
      return badImageDescription;
  } catch (const std::bad_alloc&) {
    return memFullErr;
  }
  return noErr;
}

OSErr ReadDescription(ImageDescriptionHandle desc, DescriptionFields& fields) {
  const Handle h = reinterpret_cast<Handle>(desc);
  auto bytes = memory::HandleBytes(h);
  if (!bytes) return h == nullptr ? nilHandleErr : memWZErr;
  return ReadDescription(*bytes, fields);
}

std::optional<imaging::PixelFormat> SourcePixelLayout(const ImageDescription& fixed) {
  if (fixed.cType == kRawCodecType) {
    switch (fixed.depth) {
      case 16: return imaging::PixelFormat::xrgb1555be;
      case 24: return imaging::PixelFormat::rgb24;
      case 32: return imaging::PixelFormat::argb32;
      default: return std::nullopt;
    }
  }
  // Outside the raw type, the codec type is itself the pixel format, and a depth that disagrees
  // with it is refused.
  auto layout = quickdraw::PixelFormatOf(fixed.cType);
  if (layout && imaging::bitDepth(*layout) != fixed.depth) return std::nullopt;
  return layout;
}

// If a row needs 40 bytes and there are 4 rows, a dataSize of 192 gives 48, padding included. A
// dataSize of 150 does not divide evenly, so the result is 40.
int32_t SourceRowBytes(const ImageDescription& fixed, imaging::PixelFormat layout) {
  const int32_t minimum = imaging::minimumRowBytes(fixed.width, layout);
  if (fixed.dataSize > 0 && fixed.height > 0 && fixed.dataSize % fixed.height == 0 &&
      fixed.dataSize / fixed.height >= minimum)
    return fixed.dataSize / fixed.height;
  return minimum;
}

}  // namespace qt::icm

using namespace qt;
using namespace qt::icm;

extern "C" {

// The description names the pixels exactly as the pixel map holds them, padding included, so
// a decompression sequence can read them in place.
OSErr MakeImageDescriptionForPixMap(PixMapHandle pixmap, ImageDescriptionHandle* idh) {
  if (idh == nullptr) return paramErr;
  if (OSErr injected = InjectedFailure("MakeImageDescriptionForPixMap")) return injected;
  GrafPortObject* world = quickdraw::WorldOfPixMap(pixmap);
  if (world == nullptr) return paramErr;
  const imaging::PixelBuffer& pixels = world->pixels;
  ImageDescription d{};
  d.idSize = static_cast<SInt32>(kImageDescriptionSize);
  // These three formats are described as raw and told apart by depth alone, as SourcePixelLayout
  // expects; others keep their own format code.
  const bool classic = world->pixelFormat == k16BE555PixelFormat ||
                       world->pixelFormat == k24RGBPixelFormat ||
                       world->pixelFormat == k32ARGBPixelFormat;
  d.cType = classic ? kRawCodecType : world->pixelFormat;
  d.spatialQuality = codecLosslessQuality;
  d.width = static_cast<SInt16>(pixels.width());
  d.height = static_cast<SInt16>(pixels.height());
  d.hRes = kSeventyTwoDpi;
  d.vRes = kSeventyTwoDpi;
  // The full byte count, from which SourceRowBytes recovers the padded row distance.
  d.dataSize = static_cast<SInt32>(pixels.byteCount());
  d.frameCount = 1;
  d.depth = static_cast<SInt16>(imaging::bitDepth(pixels.format()));
  d.clutID = -1;
  // The new handle passes to the caller, and idh is written only once it is filled.
  Handle h = NewHandle(static_cast<Size>(kImageDescriptionSize));
  if (h == nullptr) return MemError();
  std::memcpy(*h, &d, kImageDescriptionSize);
  *idh = reinterpret_cast<ImageDescriptionHandle>(h);
  return noErr;
}

}  // extern "C"
