// A sound track's samples as fractions of full scale, read and decoded as the controller's
// mix reads them; also what sound conversion reads its source through.
#pragma once

#include <cstdint>
#include <memory>

#include "movies/movie_registry.h"

namespace qt::controller {

class SoundReader {
 public:
  // nullptr for a format that cannot be decoded or samples whose file cannot be opened.
  static std::unique_ptr<SoundReader> open(const movies::MovieRecord& movie, const model::Track& track);
  ~SoundReader();
  SoundReader(const SoundReader&) = delete;
  SoundReader& operator=(const SoundReader&) = delete;

  // The frame (left, right; right repeats left for one channel) at a media time; false
  // where the track has none.
  bool frameAt(int64_t mediaTime, double& left, double& right);

 private:
  SoundReader();
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace qt::controller
