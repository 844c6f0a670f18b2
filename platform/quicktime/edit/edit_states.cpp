// Edit states: a movie's tracks, edit lists and header as they were, to go back to any
// number of times. Restoring keeps the references of tracks that still exist, so a caller's
// Track stays good across an undo.
#include <algorithm>
#include <memory>
#include <new>
#include <unordered_map>

#include "movies/movie_registry.h"
#include "runtime/movies_error.h"

using qt::MovieToolboxCall;
using qt::movies::FindMovie;
using qt::movies::MovieRecord;
namespace model = qt::model;

namespace {

struct EditStateRecord {
  uintptr_t movieToken = 0;
  model::Movie saved;
};

struct EditStates {
  uintptr_t next = 0x7e000000;  // apart from the movie registry's tokens
  std::unordered_map<uintptr_t, std::unique_ptr<EditStateRecord>> states;
};

EditStates& TheEditStates() {
  static EditStates* const states = new EditStates;  // never destroyed, like the registry
  return *states;
}

EditStateRecord* FindEditState(MovieEditState state) {
  auto& all = TheEditStates().states;
  auto found = all.find(reinterpret_cast<uintptr_t>(state));
  return found == all.end() ? nullptr : found->second.get();
}

void Restore(MovieRecord& movie, model::Movie& saved) {
  std::vector<std::unique_ptr<model::Track>> tracks;
  tracks.reserve(saved.tracks.size());
  auto& current = movie.model.tracks;
  for (const auto& track : saved.tracks) {
    auto same = std::find_if(current.begin(), current.end(), [&](const auto& t) { return t && t->id == track->id; });
    if (same != current.end()) {
      **same = *track;
      tracks.push_back(std::move(*same));
    } else {
      tracks.push_back(std::make_unique<model::Track>(*track));
    }
  }
  for (const auto& gone : current)
    if (gone) qt::movies::ForgetTrack(&movie, gone.get());
  // The header is copied without the saved tracks, which stay with the state.
  std::vector<std::unique_ptr<model::Track>> keep = std::move(saved.tracks);
  saved.tracks.clear();
  movie.model = saved;
  saved.tracks = std::move(keep);
  movie.model.tracks = std::move(tracks);
}

}  // namespace

extern "C" {

MovieEditState NewMovieEditState(Movie theMovie) {
  MovieToolboxCall call("NewMovieEditState");
  if (call.Failed()) return nullptr;
  MovieRecord* movie = FindMovie(theMovie);
  if (movie == nullptr) return call.Fail(invalidMovie), nullptr;
  try {
    auto state = std::make_unique<EditStateRecord>();
    state->movieToken = movie->token;
    state->saved = movie->model;
    EditStates& all = TheEditStates();
    all.next += 16;
    const uintptr_t token = all.next;
    all.states.emplace(token, std::move(state));
    return reinterpret_cast<MovieEditState>(token);
  } catch (const std::bad_alloc&) {
    return call.Fail(memFullErr), nullptr;
  }
}

OSErr UseMovieEditState(Movie theMovie, MovieEditState toState) {
  MovieToolboxCall call("UseMovieEditState");
  if (call.Failed()) return call.Result();
  MovieRecord* movie = FindMovie(theMovie);
  if (movie == nullptr) return call.Fail(invalidMovie);
  EditStateRecord* state = FindEditState(toState);
  if (state == nullptr) return call.Fail(invalidEditState);
  if (state->movieToken != movie->token) return call.Fail(nonMatchingEditState);
  try {
    Restore(*movie, state->saved);
  } catch (const std::bad_alloc&) {
    return call.Fail(memFullErr);
  }
  return call.Result();
}

OSErr DisposeMovieEditState(MovieEditState state) {
  MovieToolboxCall call("DisposeMovieEditState");
  if (call.Failed()) return call.Result();
  if (TheEditStates().states.erase(reinterpret_cast<uintptr_t>(state)) == 0) return call.Fail(invalidEditState);
  return call.Result();
}

}  // extern "C"
