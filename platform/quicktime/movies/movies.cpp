// Movie calls: disposing, time scale and duration, time through the movie's time base, rate,
// box and natural bounds, selection, track count, data size, user data and progress.
#include <algorithm>

#include "model/Types.h"
#include "movies/movie_registry.h"
#include "movies/toolbox_values.h"
#include "runtime/movies_error.h"

using qt::MovieToolboxCall;
using qt::movies::ClampToInt32;
using qt::movies::FindMovie;
using qt::movies::MovieRecord;

namespace {

// The rectangle the movie's visual tracks cover at their own sizes, each placed by the
// translation of its matrix.
Rect NaturalBounds(const MovieRecord& movie) {
  // Rect holds whole 16-bit pixels, while sizes and matrix offsets are 16.16 fixed point, hence
  // the shifts by 16 below. With no enabled track of positive size the result is the empty
  // rectangle at the origin.
  Rect bounds{0, 0, 0, 0};
  bool any = false;
  for (const auto& track : movie.model.tracks) {
    if (!track->enabled() || track->width <= 0 || track->height <= 0) continue;
    // Entries 6 and 7 are the horizontal and vertical translation; scaling and rotation in the
    // matrix are not applied. An offset of 0x00140000 gives left 20, and a width of 0x01400000
    // then gives right 340.
    const int32_t left = track->matrix[6] >> 16, top = track->matrix[7] >> 16;
    const int32_t right = left + (track->width >> 16), bottom = top + (track->height >> 16);
    // Two 16-bit values can add up to 65534, so the edges are computed in 32 bits and clamped only
    // when stored.
    auto clamp16 = [](int32_t v) { return static_cast<int16_t>(std::clamp<int32_t>(v, INT16_MIN, INT16_MAX)); };
    // The first track sets the bounds outright. Joining it with the initial zero rectangle would
    // stretch the result to the origin for a track placed at, say, (100, 100).
    if (!any) {
      bounds = {clamp16(top), clamp16(left), clamp16(bottom), clamp16(right)};
      any = true;
    } else {
      bounds.top = std::min(bounds.top, clamp16(top));
      bounds.left = std::min(bounds.left, clamp16(left));
      bounds.bottom = std::max(bounds.bottom, clamp16(bottom));
      bounds.right = std::max(bounds.right, clamp16(right));
    }
  }
  return bounds;
}

}  // namespace

namespace qt::movies {

// Track edit lists count in the movie's time scale, so a new scale restates them.
void RestateMovieTimeScale(MovieRecord& record, uint32_t newScale) {
  qt::model::Movie& movie = record.model;
  // The old scale is a divisor, so a stored scale of 0 counts as 1.
  const int64_t oldScale = std::max<uint32_t>(movie.timeScale, 1);
  auto restate = [&](int64_t t) { return qt::model::rescale(t, newScale, oldScale, qt::model::Rounding::Nearest); };
  // Only trackDuration counts in movie units; a segment's media time is in the media's own scale
  // and stays. Going from 600 to 1000, an edit of 1200 becomes 2000, and one of 1 becomes 2 (1.67
  // rounded).
  for (auto& track : movie.tracks)
    for (auto& segment : track->edits) segment.trackDuration = restate(segment.trackDuration);
  // These fields are 32 bits wide, so a finer scale can push them out of range: 2,000,000,000
  // going from 600 to 1200 is held at 2147483647.
  auto restate32 = [&](int32_t& t) { t = ClampToInt32(restate(t)); };
  restate32(movie.selectionTime);
  restate32(movie.selectionDuration);
  restate32(movie.posterTime);
  restate32(movie.previewTime);
  restate32(movie.previewDuration);
  restate32(movie.currentTime);
  movie.timeScale = newScale;
  // The running time lives in the time base, apart from the model's currentTime restated above, so
  // the clock is told of the new scale as well.
  if (TimeBaseRecord* tb = MovieTimeBase(&record)) tb->setScale(static_cast<TimeScale>(newScale));
}

}  // namespace qt::movies

extern "C" {

void DisposeMovie(Movie theMovie) {
  MovieToolboxCall call("DisposeMovie");
  if (call.Failed()) return;
  MovieRecord* movie = FindMovie(theMovie);
  if (movie == nullptr) {
    call.Fail(invalidMovie);
    return;
  }
  // The record is not to be touched after this; the caller's reference no longer finds anything.
  qt::movies::UnregisterMovie(movie);
}

void MoviesTask(Movie theMovie, SInt32) {
  MovieToolboxCall call("MoviesTask");
  if (call.Failed()) return;
  auto task = [](MovieRecord& movie) {
    // The hook goes first so that a controller can move the time or change the rate before the end
    // rule looks at them.
    if (qt::movies::MovieTaskHook hook = qt::movies::CurrentMovieTaskHook()) hook(movie);
    // A playing movie that has reached its end (or, backward, its start) stops there.
    qt::movies::TimeBaseRecord* tb = qt::movies::MovieTimeBase(&movie);
    // A stopped clock has nothing left to end, whichever side of the movie it stands on.
    if (tb == nullptr || tb->rate == 0) return;
    const int64_t now = tb->value();
    // The end is restated in the clock's units before comparing: a duration of 1500 at 600 is 2500
    // for a clock that counts 1000 a second.
    const int64_t end = qt::model::rescale(movie.model.duration(), tb->scale, std::max<uint32_t>(movie.model.timeScale, 1));
    // Landing exactly on an end counts as reaching it. A movie of no duration, whose end is 0,
    // therefore stops at its first forward task.
    if ((tb->rate > 0 && now >= end) || (tb->rate < 0 && now <= 0)) tb->setRate(0);
  };
  if (theMovie == nullptr) {
    // This walks the live map itself, so a hook must not register or dispose movies while it runs.
    qt::movies::ForEachMovie(task);
    return;
  }
  MovieRecord* movie = FindMovie(theMovie);
  if (movie == nullptr) {
    call.Fail(invalidMovie);
    return;
  }
  task(*movie);
}

OSErr UpdateMovie(Movie theMovie) {
  MovieToolboxCall call("UpdateMovie");
  if (call.Failed()) return call.Result();
  if (FindMovie(theMovie) == nullptr) return call.Fail(invalidMovie);
  return call.Result();
}

TimeScale GetMovieTimeScale(Movie theMovie) {
  MovieToolboxCall call("GetMovieTimeScale");
  if (call.Failed()) return 0;
  MovieRecord* movie = FindMovie(theMovie);
  // The return type has no room for an error code, so the comma records the error in the call and
  // then yields 0.
  if (movie == nullptr) return call.Fail(invalidMovie), 0;
  // The model keeps the scale unsigned. Without the cap, a value above 2147483647 would come out
  // negative.
  return static_cast<TimeScale>(std::min<uint32_t>(movie->model.timeScale, INT32_MAX));
}

void SetMovieTimeScale(Movie theMovie, TimeScale timeScale) {
  MovieToolboxCall call("SetMovieTimeScale");
  if (call.Failed()) return;
  MovieRecord* movie = FindMovie(theMovie);
  if (movie == nullptr) {
    call.Fail(invalidMovie);
    return;
  }
  // A scale is later used as a divisor, so zero is refused along with negatives; the cast to
  // unsigned below then loses nothing.
  if (timeScale <= 0) {
    call.Fail(paramErr);
    return;
  }
  qt::movies::RestateMovieTimeScale(*movie, static_cast<uint32_t>(timeScale));
}

TimeValue GetMovieDuration(Movie theMovie) {
  MovieToolboxCall call("GetMovieDuration");
  if (call.Failed()) return 0;
  MovieRecord* movie = FindMovie(theMovie);
  if (movie == nullptr) return call.Fail(invalidMovie), 0;
  return ClampToInt32(movie->model.duration());
}

TimeBase GetMovieTimeBase(Movie theMovie) {
  MovieToolboxCall call("GetMovieTimeBase");
  if (call.Failed()) return nullptr;
  MovieRecord* movie = FindMovie(theMovie);
  if (movie == nullptr) return call.Fail(invalidMovie), nullptr;
  // The movie keeps ownership of this time base; DisposeTimeBase refuses it.
  return qt::movies::TimeBaseReference(movie->timeBase);
}

TimeValue GetMovieTime(Movie theMovie, TimeRecord* currentTime) {
  MovieToolboxCall call("GetMovieTime");
  if (call.Failed()) return 0;
  MovieRecord* movie = FindMovie(theMovie);
  if (movie == nullptr) return call.Fail(invalidMovie), 0;
  qt::movies::TimeBaseRecord* tb = qt::movies::MovieTimeBase(movie);
  // The clock may count in another scale than the movie: 900 at 600 reads as 1500 in a movie of
  // scale 1000.
  const int64_t now = tb ? qt::model::rescale(tb->value(), movie->model.timeScale, std::max<TimeScale>(tb->scale, 1)) : 0;
  // The record is optional and carries the full 64-bit time, while the returned value is clamped
  // to 32 bits. On failure it is left as the caller had it.
  if (currentTime) {
    currentTime->value = qt::movies::ToCompTimeValue(now);
    currentTime->scale = static_cast<TimeScale>(movie->model.timeScale);
    currentTime->base = qt::movies::TimeBaseReference(movie->timeBase);
  }
  return ClampToInt32(now);
}

void SetMovieTime(Movie theMovie, const TimeRecord* newTime) {
  MovieToolboxCall call("SetMovieTime");
  if (call.Failed()) return;
  MovieRecord* movie = FindMovie(theMovie);
  if (movie == nullptr) {
    call.Fail(invalidMovie);
    return;
  }
  if (newTime == nullptr) {
    call.Fail(paramErr);
    return;
  }
  qt::movies::TimeBaseRecord* tb = qt::movies::MovieTimeBase(movie);
  // A record without a positive scale is read in the movie's own units.
  const TimeScale scale = newTime->scale > 0 ? newTime->scale : static_cast<TimeScale>(movie->model.timeScale);
  // The end is expressed in the caller's scale so that the clamp compares like with like. For a
  // movie of 6000 at 600 and a caller scale of 1000 the end is 10000, so a requested 12000 becomes
  // 10000 and a negative time becomes 0.
  const int64_t end = qt::model::rescale(movie->model.duration(), scale, std::max<uint32_t>(movie->model.timeScale, 1));
  // A movie's time lies within the movie.
  tb->setValue(std::clamp<int64_t>(qt::movies::TimeRecordValue(*newTime), 0, end), scale);
}

Fixed GetMovieRate(Movie theMovie) {
  MovieToolboxCall call("GetMovieRate");
  if (call.Failed()) return 0;
  MovieRecord* movie = FindMovie(theMovie);
  if (movie == nullptr) return call.Fail(invalidMovie), 0;
  return qt::movies::MovieTimeBase(movie)->rate;
}

void SetMovieRate(Movie theMovie, Fixed rate) {
  MovieToolboxCall call("SetMovieRate");
  if (call.Failed()) return;
  MovieRecord* movie = FindMovie(theMovie);
  if (movie == nullptr) {
    call.Fail(invalidMovie);
    return;
  }
  // The rate is 16.16 fixed point: 0x00010000 is normal speed, a negative rate plays backward and
  // 0 stops.
  qt::movies::MovieTimeBase(movie)->setRate(rate);
}

// Until SetMovieBox has been called the box is worked out afresh on each call, so it follows
// changes to the tracks.
void GetMovieBox(Movie theMovie, Rect* boxRect) {
  MovieToolboxCall call("GetMovieBox");
  if (call.Failed()) return;
  MovieRecord* movie = FindMovie(theMovie);
  if (movie == nullptr || boxRect == nullptr) {
    // When both arguments are bad, the movie's error wins.
    call.Fail(movie == nullptr ? invalidMovie : paramErr);
    return;
  }
  *boxRect = movie->hasBox ? movie->box : NaturalBounds(*movie);
}

void SetMovieBox(Movie theMovie, const Rect* boxRect) {
  MovieToolboxCall call("SetMovieBox");
  if (call.Failed()) return;
  MovieRecord* movie = FindMovie(theMovie);
  if (movie == nullptr || boxRect == nullptr) {
    call.Fail(movie == nullptr ? invalidMovie : paramErr);
    return;
  }
  // Only inverted rectangles are refused; one with equal edges, and so no area, is accepted.
  if (boxRect->right < boxRect->left || boxRect->bottom < boxRect->top) {
    call.Fail(invalidRect);
    return;
  }
  movie->box = *boxRect;
  movie->hasBox = true;
}

void GetMovieNaturalBoundsRect(Movie theMovie, Rect* naturalBounds) {
  MovieToolboxCall call("GetMovieNaturalBoundsRect");
  if (call.Failed()) return;
  MovieRecord* movie = FindMovie(theMovie);
  if (movie == nullptr || naturalBounds == nullptr) {
    call.Fail(movie == nullptr ? invalidMovie : paramErr);
    return;
  }
  *naturalBounds = NaturalBounds(*movie);
}

void GetMovieSelection(Movie theMovie, TimeValue* selectionTime, TimeValue* selectionDuration) {
  MovieToolboxCall call("GetMovieSelection");
  // The results are cleared before any check, so a caller that ignores the error reads an empty
  // selection rather than leftovers.
  if (selectionTime) *selectionTime = 0;
  if (selectionDuration) *selectionDuration = 0;
  if (call.Failed()) return;
  MovieRecord* movie = FindMovie(theMovie);
  if (movie == nullptr) {
    call.Fail(invalidMovie);
    return;
  }
  if (selectionTime) *selectionTime = movie->model.selectionTime;
  if (selectionDuration) *selectionDuration = movie->model.selectionDuration;
}

void SetMovieSelection(Movie theMovie, TimeValue selectionTime, TimeValue selectionDuration) {
  MovieToolboxCall call("SetMovieSelection");
  if (call.Failed()) return;
  MovieRecord* movie = FindMovie(theMovie);
  if (movie == nullptr) {
    call.Fail(invalidMovie);
    return;
  }
  // A negative duration selects the same span, ending at selectionTime.
  if (selectionDuration < 0) {
    // The start must move while the duration is still negative: time 100 with duration -30 becomes
    // 70 and 30. The arithmetic is in 64 bits because negating the smallest 32-bit value would
    // overflow.
    selectionTime = ClampToInt32(static_cast<int64_t>(selectionTime) + selectionDuration);
    selectionDuration = ClampToInt32(-static_cast<int64_t>(selectionDuration));
  }
  movie->model.selectionTime = selectionTime;
  movie->model.selectionDuration = selectionDuration;
}

SInt32 GetMovieTrackCount(Movie theMovie) {
  MovieToolboxCall call("GetMovieTrackCount");
  if (call.Failed()) return 0;
  MovieRecord* movie = FindMovie(theMovie);
  if (movie == nullptr) return call.Fail(invalidMovie), 0;
  return static_cast<SInt32>(movie->model.trackCount());
}

SInt32 GetMovieDataSize(Movie theMovie, TimeValue startTime, TimeValue duration) {
  MovieToolboxCall call("GetMovieDataSize");
  if (call.Failed()) return 0;
  MovieRecord* movie = FindMovie(theMovie);
  if (movie == nullptr) return call.Fail(invalidMovie), 0;
  if (duration < 0) return call.Fail(invalidDuration), 0;
  // Sizes beyond a signed 32-bit result are reported as 2147483647 instead of wrapping negative.
  return static_cast<SInt32>(std::min<uint64_t>(movie->model.dataSize(startTime, duration), INT32_MAX));
}

UserData GetMovieUserData(Movie theMovie) {
  MovieToolboxCall call("GetMovieUserData");
  if (call.Failed()) return nullptr;
  MovieRecord* movie = FindMovie(theMovie);
  if (movie == nullptr) return call.Fail(invalidMovie), nullptr;
  return qt::movies::MovieUserData(movie);
}

void SetMovieProgressProc(Movie theMovie, MovieProgressUPP p, SInt32 refcon) {
  MovieToolboxCall call("SetMovieProgressProc");
  if (call.Failed()) return;
  MovieRecord* movie = FindMovie(theMovie);
  if (movie == nullptr) {
    call.Fail(invalidMovie);
    return;
  }
  // The pair is replaced together, since the refcon belongs to this procedure; a null p leaves the
  // movie without one.
  movie->progressProc = p;
  movie->progressRefcon = refcon;
}

}  // extern "C"
