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

// Where the cross-fade starts: the movie A is, the file it was read from and the index of
// its sound track there (whose last sample description the mix is written under).
struct FadeFrom {
  const orva::Ref& movie;
  const std::filesystem::path& file;
  std::int32_t soundIndex = 0;
  double start = 0;  // seconds
};

// Adds a sound track to `movie` holding `seconds` of A's sound from its start cross-faded into
// b's sound from its start (read at A's rate and channel count, whatever b's own format), in
// A's format, format: PCM of any width or AAC, encoded by the runtime's sound converter, the
// track's edit showing exactly the span past the encoder's priming. The sound goes through
// files beside `beside`, kept in `keep` for as long as the result refers to them. Returns ""
// when done, or why it could not be done (nothing is added then): a format the converter does
// not write, too little sound.
std::string CrossFadeSound(Context& context, const orva::Ref& movie, const std::filesystem::path& beside,
                           const FadeFrom& a, const orva::Ref& b, double seconds, const orva::TrackSampleFormat& format,
                           std::vector<std::unique_ptr<TemporaryFile>>& keep);

}  // namespace movietool
