// The controller's edit commands. Each edit first keeps a movie edit state of the movie as
// it was, so MCUndo can take back one edit after another; an edit that fails gives its
// state up again. While editing is disabled every command does nothing.
#include <algorithm>

#include "controller/controller_record.h"

namespace qt::controller {
namespace {

struct EditTarget {
  ControllerRecord* controller = nullptr;
  movies::MovieRecord* movie = nullptr;
  explicit operator bool() const { return movie != nullptr; }
};

EditTarget Editable(MovieController mc) {
  ControllerRecord* controller = FindController(mc);
  if (controller == nullptr || !controller->editingEnabled) return {};
  movies::MovieRecord* movie = MovieOf(*controller);
  return movie != nullptr ? EditTarget{controller, movie} : EditTarget{};
}

bool HasSelection(const movies::MovieRecord& movie) { return movie.model.selectionDuration > 0; }

// Runs an edit with the state before it kept for undo; `edit` answers whether it changed
// the movie.
template <class Edit>
OSErr Undoable(EditTarget target, Edit edit) {
  MovieEditState before = NewMovieEditState(target.controller->movie);
  if (before == nullptr) return GetMoviesError() != noErr ? GetMoviesError() : memFullErr;
  if (!edit()) {
    DisposeMovieEditState(before);
    return GetMoviesError() != noErr ? GetMoviesError() : noErr;
  }
  target.controller->undo.push_back(before);
  target.controller->drawnTime = -1;
  target.controller->soundFollowed = -1;
  return noErr;
}

}  // namespace
}  // namespace qt::controller

using namespace qt::controller;

extern "C" {

Movie MCCopy(MovieController mc) {
  EditTarget target = Editable(mc);
  if (!target || !HasSelection(*target.movie)) return nullptr;
  return CopyMovieSelection(target.controller->movie);
}

Movie MCCut(MovieController mc) {
  EditTarget target = Editable(mc);
  if (!target || !HasSelection(*target.movie)) return nullptr;
  Movie cut = nullptr;
  Undoable(target, [&] { return (cut = CutMovieSelection(target.controller->movie)) != nullptr; });
  return cut;
}

ComponentResult MCClear(MovieController mc) {
  EditTarget target = Editable(mc);
  if (!target) return noErr;
  if (!HasSelection(*target.movie)) return noErr;
  return Undoable(target, [&] {
    ClearMovieSelection(target.controller->movie);
    return GetMoviesError() == noErr;
  });
}

ComponentResult MCPaste(MovieController mc, Movie srcMovie) {
  EditTarget target = Editable(mc);
  if (!target) return noErr;
  Movie source = srcMovie != nullptr ? srcMovie : NewMovieFromScrap(0);
  if (source == nullptr) return noErr;  // nothing on the scrap: nothing to paste
  const OSErr result = Undoable(target, [&] {
    PasteMovieSelection(target.controller->movie, source);
    return GetMoviesError() == noErr;
  });
  if (srcMovie == nullptr) DisposeMovie(source);
  return result;
}

// What lies before and after the selection goes; the selection then spans the movie.
ComponentResult MCTrimMovieSegment(MovieController mc) {
  EditTarget target = Editable(mc);
  if (!target || !HasSelection(*target.movie)) return noErr;
  const Movie movie = target.controller->movie;
  return Undoable(target, [&] {
    TimeValue begin = 0, duration = 0;
    GetMovieSelection(movie, &begin, &duration);
    const TimeValue end = begin + duration;
    const TimeValue total = GetMovieDuration(movie);
    if (end < total) {
      SetMovieSelection(movie, end, total - end);
      ClearMovieSelection(movie);
    }
    if (begin > 0) {
      SetMovieSelection(movie, 0, begin);
      ClearMovieSelection(movie);
    }
    SetMovieSelection(movie, 0, GetMovieDuration(movie));
    return GetMoviesError() == noErr;
  });
}

ComponentResult MCUndo(MovieController mc) {
  EditTarget target = Editable(mc);
  if (!target || target.controller->undo.empty()) return noErr;
  MovieEditState state = target.controller->undo.back();
  target.controller->undo.pop_back();
  const OSErr result = UseMovieEditState(target.controller->movie, state);
  DisposeMovieEditState(state);
  target.controller->drawnTime = -1;
  target.controller->soundFollowed = -1;
  return result;
}

}  // extern "C"
