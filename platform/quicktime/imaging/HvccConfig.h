// HEVC in a movie: samples hold NAL units behind 4-byte lengths, the 'hvcC' extension
// carries the video, sequence and picture parameter sets; libx265 hands out both as
// start-code streams. Also the parameter set ids of x265's output made another than 0, so
// that new frames can carry their own parameter sets under a track's existing description.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "imaging/ImagingError.h"

namespace qt::imaging {

// A HEVCDecoderConfigurationRecord (version 1, 4-byte lengths) from the video, sequence and
// picture parameter sets found in a start-code stream; profile, level, chroma format and
// bit depths come from the first sequence parameter set.
Result<std::vector<uint8_t>> hevcConfigurationFromAnnexB(std::span<const uint8_t> stream);

// The only id other than 0 that HEVC parameter sets are rewritten to. ue(v) codes of 15 to
// 30 are 9 bits, 8 more than ue(0)'s 1, so every later bit keeps its place within a byte
// and the slice header's byte alignment and the trailing bits stay valid without parsing
// what follows; 15 is the one such id a sequence parameter set may take (0 to 15).
constexpr int kHevcRewrittenParameterSetId = 15;

// The working bytes of a rewrite, kept by a caller that rewrites unit after unit so that
// none allocates once they have room for the largest unit.
struct HevcRewriteScratch {
  std::vector<uint8_t> rbsp;
  std::vector<uint8_t> rewritten;
  void reserve(size_t unitBytes) {
    rbsp.reserve(unitBytes);
    rewritten.reserve(unitBytes + 4);
  }
};

// Appends `nal` (one NAL unit: its two header bytes and payload, no start code or length)
// to `out`, with the ids in it rewritten from 0 to kHevcRewrittenParameterSetId: the video
// parameter set's own id, the sequence parameter set's video and own ids, the picture
// parameter set's own and sequence ids, and the picture parameter set id of every slice
// segment header. Other NAL units are appended as they are. An id other than 0 or a unit
// too short for its fields is refused (nothing appended).
Outcome rewriteHevcParameterSetIds(std::span<const uint8_t> nal, std::vector<uint8_t>& out,
                                   HevcRewriteScratch& scratch);
Outcome rewriteHevcParameterSetIds(std::span<const uint8_t> nal, std::vector<uint8_t>& out);

}  // namespace qt::imaging
