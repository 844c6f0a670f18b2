// H.264 in a movie: samples hold NAL units behind 4-byte lengths, and the 'avcC'
// extension carries the parameter sets; libx264 hands out both as start-code streams.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "imaging/ImagingError.h"

namespace qt::imaging {

// Splits a start-code (Annex B) stream into NAL units, without their start codes.
std::vector<std::span<const uint8_t>> splitAnnexB(std::span<const uint8_t> stream);

// Rewrites a start-code stream as 4-byte length-prefixed NAL units into `out`, reusing
// its capacity.
void annexBToLengthPrefixed(std::span<const uint8_t> stream, std::vector<uint8_t>& out);

// An AVCDecoderConfigurationRecord (version 1, 4-byte lengths) from the sequence and
// picture parameter sets found in a start-code stream.
Result<std::vector<uint8_t>> avcConfigurationFromAnnexB(std::span<const uint8_t> stream);

}  // namespace qt::imaging
