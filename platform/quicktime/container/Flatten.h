// FlattenMovieData's layout: where every piece of media goes in a new, self-contained movie
// file, and the movie atom that describes it there. The caller copies the blocks (in large
// runs: adjacent chunks of one source are merged) and writes the head and the tail.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "container/Status.h"
#include "model/Movie.h"

namespace qt::container {

enum class MoviePlacement {
  BeforeMediaData,  // fast start: the movie atom first, so that playback can begin at once
  AfterMediaData,
};

// Where a block's bytes come from: the movie's own file, or the file a data reference names
// (resolve it against the movie's folder).
struct FlattenSource {
  bool self = false;
  model::DataReference reference;
};

struct FlattenBlock {
  uint32_t source = 0;  // index into FlattenPlan::sources
  uint64_t sourceOffset = 0;
  uint64_t size = 0;
  uint64_t destinationOffset = 0;
};

struct FlattenPlan {
  std::vector<uint8_t> head;  // the new file from offset 0: 'ftyp', the movie atom if first, the 'mdat' header
  std::vector<FlattenSource> sources;
  std::vector<FlattenBlock> blocks;  // back to back after head, in file order
  std::vector<uint8_t> tail;         // the movie atom when it comes last
  model::Movie movie;                // the movie as the new file holds it
  uint64_t fileSize = 0;

  std::vector<FlattenBlock>::const_iterator begin() const { return blocks.begin(); }
  std::vector<FlattenBlock>::const_iterator end() const { return blocks.end(); }
};

// Every chunk of every track is placed, interleaved by time; the new movie refers only to its
// own file. badDataRefIndex when a chunk's description names no data reference. The new
// file's brands follow FileTypes.h from the movie and the destination's path.
Outcome planFlatten(const model::Movie& movie, MoviePlacement placement, FlattenPlan& plan,
                    const std::string& destination = {});

}  // namespace qt::container
