// Fragmented movie files: a movie atom whose 'mvex' says that movie fragments follow, and one
// 'moof' per fragment at the top level of the file, each describing samples of its own (most
// often in the 'mdat' after it). Reading folds every fragment's samples into the tracks'
// sample tables, so that what comes out is an ordinary movie: edited and written back, it
// describes all its samples in its own movie atom and has no 'mvex'.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "container/Status.h"
#include "model/Movie.h"

namespace qt::container {

// What 'trex' gives each track's samples where a fragment says nothing of its own.
struct TrackExtends {
  uint32_t trackID = 0;
  uint32_t descriptionIndex = 0;
  uint32_t duration = 0;
  uint32_t size = 0;
  uint32_t flags = 0;
};

struct MovieExtends {
  std::vector<TrackExtends> tracks;
};

class FragmentReader {
 public:
  // Takes the 'mvex' that parsing the movie atom kept whole out of the movie and reads it. A
  // movie without one is not fragmented: its 'moof' atoms, if any, are leftovers of a save
  // that stopped before it could retire them (the movie atom written then holds every
  // sample), and read() is not to be called.
  Outcome begin(model::Movie& movie);
  bool fragmented() const { return fragmented_; }

  // One 'moof', header included, found at `offset` in the file, in file order: its samples
  // are appended to their tracks. Samples in the file itself must end by `dataEnd`. On
  // failure the movie is partly extended and must be dropped.
  Outcome read(std::span<const uint8_t> atom, uint64_t offset, uint64_t dataEnd, model::Movie& movie);
  // After the last fragment: a last edit of duration 0, which a fragmented file's writer
  // gives an edit that runs to the end of a media it has not seen yet, is given the length
  // of the media from where the edit starts.
  void finish(model::Movie& movie) const;

 private:
  bool fragmented_ = false;
  MovieExtends extends_;
  uint32_t fragmentsRead_ = 0;
};

}  // namespace qt::container
