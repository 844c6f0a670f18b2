// Pictures of a movie keep the decoders of the tracks they drew last, with their files open;
// a movie that goes away gives up its own.
#pragma once

#include "imaging/PixelBuffer.h"
#include "movies/movie_registry.h"

namespace qt::movies {

void ForgetKeptDecodings(const MovieRecord& movie);

// Draws what the movie's visual tracks show at `time` (movie time) over the target, scaled
// from the natural box to the target's size, going on from the last picture a track drew
// where it can; false when nothing was drawn.
bool DrawMovieFrame(MovieRecord& movie, int64_t time, const imaging::PixelView& target);

// Draws the picture one track shows at a media time over the whole target, scaled to it,
// whether or not the track is enabled (the VR engine's view tracks are not); false when it
// has nothing there that can be decoded.
bool DrawTrackPicture(MovieRecord& movie, model::Track& track, int64_t mediaTime, const imaging::PixelView& target);

}  // namespace qt::movies
