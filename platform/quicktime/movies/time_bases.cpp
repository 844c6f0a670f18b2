// Time bases: the movie's own clock, and free ones that NewTimeBase makes.
#include "movies/movie_registry.h"
#include "runtime/movies_error.h"

using qt::MovieToolboxCall;

extern "C" {

TimeBase NewTimeBase(void) {
  MovieToolboxCall call("NewTimeBase");
  if (call.Failed()) return nullptr;
  TimeBase tb = qt::movies::NewFreeTimeBase();
  // Running out of memory is the one failure reported here; otherwise the caller owns the new time
  // base until DisposeTimeBase.
  if (tb == nullptr) call.Fail(memFullErr);
  return tb;
}

void DisposeTimeBase(TimeBase tb) {
  MovieToolboxCall call("DisposeTimeBase");
  if (call.Failed()) return;
  qt::movies::TimeBaseRecord* record = qt::movies::FindTimeBase(tb);
  // A movie's own time base goes with its movie.
  if (record == nullptr || record->owner != nullptr) {
    // An unknown reference and a movie's own time base get the same error.
    call.Fail(paramErr);
    return;
  }
  qt::movies::DisposeFreeTimeBase(tb);
}

void SetTimeBaseRate(TimeBase tb, Fixed r) {
  MovieToolboxCall call("SetTimeBaseRate");
  if (call.Failed()) return;
  qt::movies::TimeBaseRecord* record = qt::movies::FindTimeBase(tb);
  if (record == nullptr) {
    call.Fail(paramErr);
    return;
  }
  // There is no owner test as in DisposeTimeBase.
  record->setRate(r);
}

void SetTimeBaseValue(TimeBase tb, TimeValue t, TimeScale s) {
  MovieToolboxCall call("SetTimeBaseValue");
  if (call.Failed()) return;
  qt::movies::TimeBaseRecord* record = qt::movies::FindTimeBase(tb);
  // The scale must be positive because t is counted in units of 1/s second.
  if (record == nullptr || s <= 0) {
    call.Fail(paramErr);
    return;
  }
  // Unlike SetMovieTime, nothing here limits the value to a movie's duration.
  record->setValue(t, s);
}

}  // extern "C"
