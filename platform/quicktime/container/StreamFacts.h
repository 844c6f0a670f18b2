// What a sample description tells of its stream beyond the codec type, for people reading
// about a movie: the profile and level its configuration names ('avcC', 'hvcC', AAC's
// AudioSpecificConfig), the pixel aspect ratio ('pasp') and the channels with their layout
// (AAC's channel configuration, 'chan', or the description's count). Read from the
// description's bytes alone, so no codec is needed.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "model/Media.h"

namespace qt::container {

struct StreamFacts {
  std::string profile;               // "High", "Main 10", "LC", "HE-AAC"; empty when not named
  std::string level;                 // "4.0", "3.1"
  uint32_t pixelAspectHSpacing = 0;  // 'pasp' as stored, 0 without one
  uint32_t pixelAspectVSpacing = 0;
  uint32_t channels = 0;      // sound only
  std::string channelLayout;  // "mono", "stereo", "5.1", "3 channels"
};

StreamFacts describeStream(uint32_t mediaType, const model::SampleDescription& description);

// The layout a 'chan' atom's contents (after its 8-byte header) name, with its channel count
// in channels; empty when they do not read.
std::string channelLayoutName(std::span<const uint8_t> chan, uint32_t& channels);

}  // namespace qt::container
