// The movie atom ('moov') to and from the movie model.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "container/Status.h"
#include "model/Movie.h"

namespace qt::container {

// Parses a whole movie atom, header included. On failure `movie` is left as it was.
Outcome parseMovieAtom(std::span<const uint8_t> atom, model::Movie& movie);

// The movie atom for a movie, header included: stco or co64 as each track's offsets need,
// version 1 headers where times or durations need 64 bits, kept atoms in their places.
std::vector<uint8_t> serializeMovieAtom(const model::Movie& movie);

}  // namespace qt::container
