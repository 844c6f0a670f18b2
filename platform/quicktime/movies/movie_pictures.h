// Pictures of a movie keep the decoders of the tracks they drew last, with their files open;
// a movie that goes away gives up its own.
#pragma once

#include "movies/movie_registry.h"

namespace qt::movies {

void ForgetKeptDecodings(const MovieRecord& movie);

}  // namespace qt::movies
