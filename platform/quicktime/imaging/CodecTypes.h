// Codec types as image descriptions name them (four-char codes), what libavcodec calls
// them, and the extension atoms that follow an image description's fixed fields.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "imaging/ImagingError.h"
#include "api/MacTypes.h"

extern "C" {
#include <libavcodec/codec_id.h>
}

namespace qt::imaging {

// First character in the most significant byte, as the toolbox and the file format have it.
constexpr OSType fourCharCode(const char (&text)[5]) {
  return static_cast<OSType>(static_cast<uint8_t>(text[0])) << 24 |
         static_cast<OSType>(static_cast<uint8_t>(text[1])) << 16 |
         static_cast<OSType>(static_cast<uint8_t>(text[2])) << 8 |
         static_cast<OSType>(static_cast<uint8_t>(text[3]));
}
std::string fourCharText(OSType code);
// libavcodec's codec tags hold the same characters with the first in the lowest byte.
constexpr uint32_t codecTagOf(OSType code) {
  return (code >> 24) | (code >> 8 & 0xFF00u) | (code << 8 & 0xFF0000u) | (code << 24);
}

namespace codec {
constexpr OSType raw = fourCharCode("raw ");
constexpr OSType jpeg = fourCharCode("jpeg");
constexpr OSType png = fourCharCode("png ");
constexpr OSType animation = fourCharCode("rle ");
constexpr OSType h264 = fourCharCode("avc1");
}  // namespace codec

// The libavcodec decoder for a video codec type of a movie, or AV_CODEC_ID_NONE.
AVCodecID codecIdForCodecType(OSType codecType);

struct ExtensionAtom {
  OSType type = 0;
  std::vector<uint8_t> payload;  // the atom's contents after its 8-byte header
  bool operator==(const ExtensionAtom&) const = default;
};

// The atoms after an image description's 86 fixed bytes (big-endian size and type each).
// A zero terminator (four zero bytes) ends the list, as some writers put one there.
Result<std::vector<ExtensionAtom>> parseExtensionAtoms(std::span<const uint8_t> bytes);
std::vector<uint8_t> serializeExtensionAtoms(const std::vector<ExtensionAtom>& atoms);
const ExtensionAtom* findExtension(const std::vector<ExtensionAtom>& atoms, OSType type);

}  // namespace qt::imaging
