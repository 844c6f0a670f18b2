// Edits that join material of another codec, size, sample rate or channel count into a
// track: the runtime makes such a track (a description per kind of material), but players
// that read one description per track play the joined part wrongly or not at all, so the
// tool says so.
#pragma once

#include <string_view>
#include <vector>

#include "movie_files.h"

namespace movietool {

// The sample formats of each track of a movie, by track number.
using MovieFormats = std::vector<std::vector<orva::TrackSampleFormat>>;
MovieFormats FormatsOf(Context& context, const orva::Ref& movie);

// One line on standard error for each track that existed before and now holds material of a
// format it did not hold, pointing at --reencode, which every command that joins takes.
void WarnOfJoinedFormats(Context& context, const orva::Ref& movie, const MovieFormats& before, std::string_view command);

}  // namespace movietool
