// The order in which a flattened movie file stores its media: every chunk of every track,
// interleaved by the time each chunk starts, so that playing the new file reads it forward.
#pragma once

#include <cstdint>
#include <vector>

#include "model/Movie.h"

namespace qt::model {

struct ChunkPlacement {
  uint32_t trackIndex = 0;  // from 0, in the movie's track order
  uint32_t chunk = 0;       // from 0, in the track's sample table
  uint16_t dataRefIndex = 0;
  uint64_t sourceOffset = 0;
  uint64_t size = 0;
};

// Chunks starting at the same instant keep track order. Tracks whose chunk offsets are
// rewritten in this order get their chunks in ascending file order.
std::vector<ChunkPlacement> chunksInPlaybackOrder(const Movie& movie);

}  // namespace qt::model
