// Any bytes as a movie file: reading must end in a result, never a crash, a leak or an
// unbounded allocation; and a movie that reads must write a movie atom that reads again to
// the same atom, and answer the lookups the C API will make.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "container/DataReferences.h"
#include "container/MovieAtom.h"
#include "container/MovieFile.h"
#include "container/SampleDescriptions.h"

using namespace qt;

static void exercise(const model::Movie& movie) {
  movie.duration();
  movie.dataSize(0, movie.duration());
  for (const auto& track : movie.tracks) {
    const model::Media& media = track->media;
    for (uint32_t flags : {model::kNextTimeMediaSample | model::kNextTimeEdgeOK, uint32_t{model::kNextTimeSyncSample},
                           uint32_t{model::kNextTimeTrackEdit}}) {
      track->nextInterestingTime(flags, 0, true, movie.timeScale);
      track->nextInterestingTime(flags, track->duration(movie.timeScale), false, movie.timeScale);
    }
    if (!media.samples.empty()) {
      media.samples.sample(media.samples.sampleCount() - 1);
      media.samples.sampleAtTime(media.duration() / 2);
    }
    for (const model::SampleDescription& d : media.descriptions) {
      container::VideoDescriptionFields video;
      container::SoundDescriptionFields sound;
      std::vector<uint8_t> native;
      container::parseVideoDescription(d, video);
      container::parseSoundDescription(d, sound);
      container::imageDescriptionToNative(d.bytes, native);
      container::soundDescriptionToNative(d.bytes, native);
    }
    for (const model::DataReference& ref : media.dataReferences) {
      container::AliasRecord alias;
      container::parseAliasRecord(ref.data, alias);
    }
  }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  model::Movie movie;
  if (!container::readMovieFileBytes(std::span<const uint8_t>(data, size), movie).ok()) return 0;
  exercise(movie);
  const std::vector<uint8_t> atom = container::serializeMovieAtom(movie);
  model::Movie again;
  if (!container::parseMovieAtom(atom, again).ok()) std::abort();
  if (container::serializeMovieAtom(again) != atom) std::abort();
  return 0;
}
