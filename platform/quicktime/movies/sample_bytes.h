// The stored bytes of one media sample, for the runtime's own readers of media kinds that
// need no decoder (the VR engine reads its world, node and panorama samples this way).
#pragma once

#include <cstdint>
#include <vector>

#include "movies/movie_registry.h"

namespace qt::movies {

// Sample `index` (from 0) of the track's media, read from the file its description's data
// reference names; false when the sample, its reference or its file cannot be read.
bool ReadSampleBytes(const MovieRecord& movie, const model::Track& track, uint32_t index, std::vector<uint8_t>& bytes);

}  // namespace qt::movies
