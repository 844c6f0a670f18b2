// The selection edits: cut, copy, clear and paste. Cut and copy make movies that share the
// source's media; paste puts a movie's material in place of the selection. Afterwards a cut
// or a clear leaves an empty selection at the old selection's start, a paste selects what it
// put in, and a copy leaves the selection alone.
#include <algorithm>
#include <new>

#include "edit/edit_support.h"
#include "edit/exact_times.h"
#include "runtime/movies_error.h"

using qt::MovieToolboxCall;
using qt::movies::FindMovie;
using qt::movies::MovieRecord;

namespace {

// The selection, held inside the movie.
void SelectedRange(const MovieRecord& movie, int64_t& start, int64_t& duration) {
  const int64_t end = movie.model.duration();
  start = std::clamp<int64_t>(movie.model.selectionTime, 0, end);
  duration = std::clamp<int64_t>(static_cast<int64_t>(movie.model.selectionTime) + movie.model.selectionDuration, start, end) - start;
}

// The range made frame-exact, the movie's time scale raised for it where needed.
OSErr ExactRange(MovieRecord& movie, int64_t& start, int64_t& duration) {
  int64_t end = start + duration;
  if (OSErr err = qt::edit::MakeTimesExact(movie, {&start, &end}); err != noErr) return err;
  duration = end - start;
  return noErr;
}

Movie CopySelection(MovieToolboxCall& call, Movie theMovie, bool removeIt) {
  MovieRecord* movie = FindMovie(theMovie);
  if (movie == nullptr) return call.Fail(invalidMovie), nullptr;
  int64_t start = 0, duration = 0;
  SelectedRange(*movie, start, duration);
  try {
    if (OSErr err = ExactRange(*movie, start, duration); err != noErr) return call.Fail(err), nullptr;
    MovieRecord* copy = qt::movies::RegisterMovie(qt::edit::CopyMovieRange(*movie, start, duration, ""), "", 0);
    if (copy == nullptr) return call.Fail(memFullErr), nullptr;
    if (removeIt) {
      qt::edit::DeleteMovieRange(*movie, start, duration);
      movie->model.selectionTime = static_cast<int32_t>(start);
      movie->model.selectionDuration = 0;
    }
    return qt::movies::MovieReference(copy);
  } catch (const std::bad_alloc&) {
    return call.Fail(memFullErr), nullptr;
  }
}

}  // namespace

extern "C" {

Movie CopyMovieSelection(Movie theMovie) {
  MovieToolboxCall call("CopyMovieSelection");
  if (call.Failed()) return nullptr;
  return CopySelection(call, theMovie, false);
}

Movie CutMovieSelection(Movie theMovie) {
  MovieToolboxCall call("CutMovieSelection");
  if (call.Failed()) return nullptr;
  return CopySelection(call, theMovie, true);
}

void ClearMovieSelection(Movie theMovie) {
  MovieToolboxCall call("ClearMovieSelection");
  if (call.Failed()) return;
  MovieRecord* movie = FindMovie(theMovie);
  if (movie == nullptr) {
    call.Fail(invalidMovie);
    return;
  }
  int64_t start = 0, duration = 0;
  SelectedRange(*movie, start, duration);
  try {
    if (OSErr err = ExactRange(*movie, start, duration); err != noErr) {
      call.Fail(err);
      return;
    }
    qt::edit::DeleteMovieRange(*movie, start, duration);
  } catch (const std::bad_alloc&) {
    call.Fail(memFullErr);
    return;
  }
  movie->model.selectionTime = static_cast<int32_t>(start);
  movie->model.selectionDuration = 0;
}

void PasteMovieSelection(Movie theMovie, Movie src) {
  MovieToolboxCall call("PasteMovieSelection");
  if (call.Failed()) return;
  MovieRecord* movie = FindMovie(theMovie);
  MovieRecord* source = FindMovie(src);
  if (movie == nullptr || source == nullptr) {
    call.Fail(invalidMovie);
    return;
  }
  int64_t start = 0, duration = 0;
  SelectedRange(*movie, start, duration);
  try {
    if (OSErr err = ExactRange(*movie, start, duration); err != noErr) {
      call.Fail(err);
      return;
    }
    // Pasting a movie into itself pastes what it held before the selection went.
    MovieRecord* from = source;
    std::unique_ptr<MovieRecord> snapshot;
    if (source == movie) {
      // Stamped before the copy, so that the material finds its own tracks again.
      for (auto& track : movie->model.tracks)
        if (track->media.lineage == 0) track->media.lineage = qt::edit::NewLineage();
      snapshot = std::make_unique<MovieRecord>();
      snapshot->model = movie->model;
      snapshot->homePath = movie->homePath;
      from = snapshot.get();
    }
    // Made exact before anything goes, so that a refusal leaves the movie as it was.
    int64_t srcIn = 0, srcDuration = from->model.duration();
    const int64_t scale = movie->model.timeScale;
    if (OSErr err = qt::edit::PrepareExactInsert(*from, srcIn, srcDuration, *movie, start); err != noErr) {
      call.Fail(err);
      return;
    }
    duration *= movie->model.timeScale / std::max<int64_t>(scale, 1);
    qt::edit::DeleteMovieRange(*movie, start, duration);
    int64_t inserted = 0;
    if (OSErr err = qt::edit::InsertMovieRange(*from, srcIn, srcDuration, *movie, start, inserted); err != noErr) {
      call.Fail(err);
      return;
    }
    movie->model.selectionTime = static_cast<int32_t>(start);
    movie->model.selectionDuration = static_cast<int32_t>(std::min<int64_t>(inserted, INT32_MAX));
  } catch (const std::bad_alloc&) {
    call.Fail(memFullErr);
  }
}

}  // extern "C"
