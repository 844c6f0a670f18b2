/*
 * Keeps the entered flag and the error word in the shared runtime state, where each guard's
 * destructor overwrites the word.
 */
#include "runtime/movies_error.h"

#include "api/MacErrors.h"
#include "api/Movies.h"
#include "runtime/failpoints.h"
#include "runtime/state.h"

namespace qt {

MovieToolboxCall::MovieToolboxCall(const char* callName, EnteredCheck check)
    : result_(InjectedFailure(callName)) {
  // An injected error takes precedence over a missing EnterMovies.
  if (result_ == noErr && check == EnteredCheck::kRequireEnterMovies && !MoviesEntered()) {
    result_ = movieToolboxUninitialized;
  }
}

MovieToolboxCall::~MovieToolboxCall() { SetMoviesError(result_); }

bool MoviesEntered() { return Runtime().moviesEntered; }

void SetMoviesError(OSErr error) { Runtime().moviesError = error; }

}  // namespace qt

extern "C" {

OSErr EnterMovies(void) {
  qt::MovieToolboxCall call("EnterMovies");
  if (call.Failed()) return call.Result();
  // A flag, not a count: one ExitMovies undoes any number of these.
  qt::Runtime().moviesEntered = true;
  return call.Result();
}

void ExitMovies(void) {
  qt::MovieToolboxCall call("ExitMovies");
  if (call.Failed()) return;
  qt::Runtime().moviesEntered = false;
}

// Reading clears the word; a guard here would overwrite it on return.
OSErr GetMoviesError(void) {
  auto& state = qt::Runtime();
  const OSErr pending = state.moviesError;
  state.moviesError = noErr;
  return pending;
}

}  // extern "C"
