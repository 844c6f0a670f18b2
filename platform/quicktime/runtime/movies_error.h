// The Movie Toolbox's error word: every toolbox call leaves its outcome for GetMoviesError,
// 0 on success. MovieToolboxCall makes that hold on every return path of a call.
#pragma once

#include "api/MacTypes.h"

namespace qt {

enum class EnteredCheck {
  kNone,
  kRequireEnterMovies,  // the call makes movies or media and needs EnterMovies first
};

// Made first thing in a toolbox call. It asks failure injection about the call (and, when
// told to, whether EnterMovies has run), and when it goes out of scope it publishes the
// call's outcome to GetMoviesError. A call that Failed() at once returns without doing its
// work:
//
//   OSErr UpdateMovie(Movie theMovie) {
//     qt::MovieToolboxCall call("UpdateMovie");
//     if (call.Failed()) return call.Result();
//     if (theMovie == nullptr) return call.Fail(invalidMovie);
//     ...
//     return call.Result();
//   }
//
// Toolbox calls made inside another one publish their own outcome first; the outer call's
// outcome is published last, so it is the one GetMoviesError reports.
class MovieToolboxCall {
 public:
  explicit MovieToolboxCall(const char* callName, EnteredCheck check = EnteredCheck::kNone);
  ~MovieToolboxCall();
  MovieToolboxCall(const MovieToolboxCall&) = delete;
  MovieToolboxCall& operator=(const MovieToolboxCall&) = delete;

  bool Failed() const { return result_ != noErr; }
  OSErr Result() const { return result_; }
  // Records error (0 records success) as the call's outcome and returns it.
  OSErr Fail(OSErr error) {
    result_ = error;
    return error;
  }

 private:
  OSErr result_;
};

bool MoviesEntered();
void SetMoviesError(OSErr error);

}  // namespace qt
