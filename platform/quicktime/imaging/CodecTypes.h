// Codec types as image descriptions name them (four-char codes) and what libavcodec calls
// them.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "container/ExtensionAtoms.h"
#include "container/Status.h"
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
// Four characters as messages show them (non-printable bytes as '?').
using container::fourccText;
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
constexpr OSType hevc = fourCharCode("hvc1");
}  // namespace codec

// The libavcodec decoder for a video codec type of a movie, or AV_CODEC_ID_NONE.
AVCodecID codecIdForCodecType(OSType codecType);

// What people call the codec of a video or sound codec type ("H.264", "ProRes 422 HQ",
// "AAC"); nullptr for a type the runtime has no name for. Needs no codec library.
const char* codecNameForType(OSType codecType);

// The atoms after an image description's fixed fields are the container's layout; codecs
// take their configuration from them ('avcC', 'esds', ...).
using container::ExtensionAtom;

}  // namespace qt::imaging
