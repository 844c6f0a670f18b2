// The toolbox's default progress procedure, made headless: every step is reported to the
// host's progress observer, and a progress bar is drawn on standard error when it is a
// terminal and the host has not silenced it.
#pragma once

#include "api/MacTypes.h"
#include "api/Movies.h"

namespace qt {

// One step of a long operation: message is movieProgressOpen, movieProgressUpdatePercent or
// movieProgressClose; percentDone a 16.16 fraction of one (clamped to 0..1 for the bar).
void ReportProgress(const char* operation, SInt16 message, Fixed percentDone);

// A name for a progressOp... code ("Flatten", "InsertTrackSegment"); "Operation" for codes
// it does not know.
const char* ProgressOperationName(SInt16 whatOperation);

// What SetMovieProgressProc installs for kQTDefaultMovieProgressProc. Never aborts.
OSErr DefaultMovieProgressProc(Movie theMovie, SInt16 message, SInt16 whatOperation,
                               Fixed percentDone, SInt32 refcon);

}  // namespace qt
