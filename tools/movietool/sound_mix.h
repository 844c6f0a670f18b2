// The sound of a join's transition: both movies' sound over the span, decoded by the media
// runtime's mixer (a movie player's pull, as an audio device would take it), cross-faded
// linearly and encoded in A's sound format under A's own sample description.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "movie_files.h"

namespace movietool {

// One side of the cross-fade: the movie, the file it was read from and the index of its sound
// track there, and where the fade starts in it.
struct FadeFrom {
  const orva::Ref& movie;
  const std::filesystem::path& file;
  std::int32_t soundIndex = 0;
  double start = 0;  // seconds
};

// Adds a sound track to `movie` holding `seconds` of a's sound from its start cross-faded into
// b's sound from its start (b read at a's rate and channel count, converted where its own
// differ), in a's format, format (b's first is formatB): PCM of any width or AAC, encoded by
// the runtime's sound converter under a's last sample description, the track's edit showing
// exactly the span past the encoder's priming. The sound goes through files beside `beside`,
// the one the result refers to kept in `keep`. Returns "" when done, or why it could not be
// done (nothing is added then): a format the converter does not write, too little sound.
std::string CrossFadeSound(Context& context, const orva::Ref& movie, const std::filesystem::path& beside,
                           const FadeFrom& a, const FadeFrom& b, double seconds, const orva::TrackSampleFormat& format,
                           const orva::TrackSampleFormat& formatB, std::vector<std::unique_ptr<TemporaryFile>>& keep);

}  // namespace movietool
