// The sound of a join's transition: both movies' sound over the span, decoded by the media
// runtime's mixer (a movie player's pull, as an audio device would take it), cross-faded
// linearly and written as A's sound format.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "movie_files.h"

namespace movietool {

// Adds a sound track to `movie` holding `seconds` of a's sound from startA cross-faded into
// b's sound from its start, in `format` (a's). The PCM goes through a sound-only movie beside
// `beside`, kept in `keep` for as long as the result refers to it. Returns "" when done, or why
// it could not be done (nothing is added then): a format it does not write, too little sound.
std::string CrossFadeSound(Context& context, const orva::Ref& movie, const std::filesystem::path& beside,
                           const orva::Ref& a, double startA, const orva::Ref& b, double seconds,
                           const orva::TrackSampleFormat& format, std::vector<std::unique_ptr<TemporaryFile>>& keep);

}  // namespace movietool
