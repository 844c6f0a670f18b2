// The toolbox movie and tracks a host Movie holds, for the calls that read facts from them.
#pragma once

#include <string>

#include "api/Movies.h"
#include "state.h"

namespace orva {

// The order of the tests matters: classOf is asked only about an object known to be non-null and
// live. The movie returned is borrowed from the block.
inline ::Movie toolboxMovieOf(const Runtime::State& state, const Ref& object, const char* accessor) {
  const Class& movieClass = state.registry.hostClass(HostKind::Movie);
  if (!object || !state.isLive(object.get()) || !state.classOf(object.get())->isA(&movieClass)) {
    throw Error(std::string(accessor) + ": expects a live Movie");
  }
  auto* block = reinterpret_cast<MovieBlock*>(blockOf(object.get(), movieClass));
  if (!block->movie) throw Error(std::string(accessor) + ": the Movie holds no movie");
  return static_cast<::Movie>(block->movie);
}

// Tracks count from 1, so an index below 1 fails without asking the toolbox. With two tracks,
// index 3 throws "has no track 3 (it has 2)".
inline Track trackOf(const Runtime::State& state, const Ref& object, std::int32_t trackIndex, const char* accessor) {
  ::Movie movie = toolboxMovieOf(state, object, accessor);
  Track track = trackIndex >= 1 ? GetMovieIndTrack(movie, trackIndex) : nullptr;
  if (!track) {
    throw Error(std::string(accessor) + ": the movie has no track " + std::to_string(trackIndex) + " (it has " +
                std::to_string(GetMovieTrackCount(movie)) + ")");
  }
  return track;
}

}  // namespace orva
