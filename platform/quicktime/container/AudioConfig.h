// The codec configuration of MPEG-4 audio inside a sound description: the 'esds' atom's
// elementary stream descriptor and the AudioSpecificConfig it carries. A file's sound
// description keeps fixed placeholders for AAC (ISO files write two channels and 16 bits
// whatever the stream holds); these bytes are what the stream really is.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace qt::container {

// The decoder's own configuration bytes inside the contents of an 'esds' atom (after its
// 8-byte header): the ES descriptor holds a decoder configuration descriptor, which holds
// them. None when the descriptors do not read.
std::optional<std::span<const uint8_t>> esdsDecoderSpecificInfo(std::span<const uint8_t> esds);

// Whether two sample descriptions' bytes describe one stream for a decoder: equal, but for
// the buffer size and bit rates of any 'esds' they hold, which tell how the stream was
// encoded (two encodes of one format differ in them) and configure no decoder.
bool sameForDecoding(std::span<const uint8_t> a, std::span<const uint8_t> b);

struct AudioSpecificConfig {
  uint32_t objectType = 0;  // 2 AAC LC, 5 SBR (HE-AAC), 29 PS, ...
  uint32_t sampleRate = 0;  // the rate a decoder puts out (the extension rate of SBR)
  uint32_t channels = 0;    // 0: the channels are named in a program config element
  uint32_t channelConfiguration = 0;  // as stored: 1 mono, 2 stereo, 6 5.1, ...; 0 for a PCE
  // The object type beneath SBR or PS (2 for HE-AAC over LC); objectType otherwise.
  uint32_t coreObjectType = 0;
  // SBR and PS as a decoder runs them: signalled by the object type, or by the extension
  // that follows an LC configuration for decoders that know nothing of them.
  bool sbr = false;
  bool ps = false;
};
std::optional<AudioSpecificConfig> parseAudioSpecificConfig(std::span<const uint8_t> config);

// The AudioSpecificConfig of an 'mp4a' sound description in file form: from the 'esds' after
// its fixed fields, or inside the 'wave' atom where QuickTime files keep it. None for other
// formats, or without one that reads.
std::optional<AudioSpecificConfig> soundDescriptionAudioConfig(std::span<const uint8_t> description);

}  // namespace qt::container
