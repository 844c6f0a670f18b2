// Movie controllers: making and disposing of them, the movie they show, the clock rules of
// playing (the end, the play selection, looping) and drawing into their offscreen.
#include <algorithm>
#include <memory>
#include <new>
#include <unordered_map>

#include "controller/controller_record.h"
#include "movies/movie_pictures.h"
#include "movies/toolbox_values.h"
#include "quickdraw/offscreen_worlds.h"
#include "runtime/failpoints.h"

namespace qt::controller {
namespace {

// Keyed by the address handed out, which is looked up before it is ever cast: a stale one
// is never followed.
using Table = std::unordered_map<const void*, std::unique_ptr<ControllerRecord>>;

Table& Controllers() {
  static Table* const table = new Table;  // never destroyed, like the movie registry
  return *table;
}

// MoviesTask gives every controller of the movie its turn.
void TaskControllersOf(movies::MovieRecord& movie) {
  // Controllers hold a movie by its reference, so the record is turned into one before the
  // comparison. Several controllers may show the same movie, hence no early exit.
  const Movie reference = movies::MovieReference(&movie);
  for (auto& [key, controller] : Controllers()) {
    if (controller->movie != reference) continue;
    // Settling comes first because it may move the clock, and the frame drawn must be the one at
    // the settled time.
    SettledTime(*controller, movie);
    DrawCurrent(*controller, movie);
  }
}

// Converts the time base's value from its own scale to the movie's: 300 at scale 600 is 500 in a
// movie of scale 1000. A movie without a time base is at 0, and the scale is kept at 1 or more
// because it is the divisor.
int64_t MovieTimeNow(movies::MovieRecord& movie) {
  movies::TimeBaseRecord* tb = movies::MovieTimeBase(&movie);
  if (tb == nullptr) return 0;
  return model::rescale(tb->value(), movie.model.timeScale, std::max<TimeScale>(tb->scale, 1));
}

}  // namespace

ControllerRecord* FindController(MovieController mc) {
  if (mc == nullptr) return nullptr;
  auto found = Controllers().find(static_cast<const void*>(mc));
  return found == Controllers().end() ? nullptr : found->second.get();
}

// The movie is looked up by reference on each call, as it may have gone since the controller took
// it; callers must handle nullptr.
movies::MovieRecord* MovieOf(ControllerRecord& controller) {
  return controller.movie != nullptr ? movies::FindMovie(controller.movie) : nullptr;
}

void GoToTime(ControllerRecord& controller, movies::MovieRecord& movie, int64_t time) {
  movies::TimeBaseRecord* tb = movies::MovieTimeBase(&movie);
  if (tb == nullptr) return;
  // A movie's time lies within the movie, whatever a caller asks.
  time = std::clamp<int64_t>(time, 0, movie.model.duration());
  // The time is in movie units, so the movie's own scale goes with it.
  tb->setValue(time, static_cast<TimeScale>(std::max<uint32_t>(movie.model.timeScale, 1)));
  controller.soundFollowed = -1;
}

// While playing: with play-selection on (and a selection to play) the selection is the
// range, else the whole movie. Reaching its far end stops there, or with looping on goes
// round to the other end carrying what the clock ran past.
int64_t SettledTime(ControllerRecord& controller, movies::MovieRecord& movie) {
  movies::TimeBaseRecord* tb = movies::MovieTimeBase(&movie);
  // The end rules hold only for a running clock; a stopped one is just read.
  if (tb == nullptr || tb->rate == 0) return MovieTimeNow(movie);
  // The unbounded value shows how far the clock ran past the end, which looping carries over.
  const int64_t now = model::rescale(tb->unboundedValue(), movie.model.timeScale, std::max<TimeScale>(tb->scale, 1));
  int64_t start = 0, end = movie.model.duration();
  if (controller.playSelection && movie.model.selectionDuration > 0) {
    start = std::clamp<int64_t>(movie.model.selectionTime, 0, end);
    // The sum is made in 64 bits so that it can't overflow. In a movie of 1000, a selection at 800
    // lasting 500 gives 800 to 1000; one starting at 1200 gives an empty range at 1000.
    end = std::clamp<int64_t>(int64_t{movie.model.selectionTime} + movie.model.selectionDuration, start, end);
  }
  const int64_t length = end - start;
  if (tb->rate > 0 && now >= end) {
    if (controller.looping && length > 0) {
      // With the range 800 to 1000 and the clock at 1450, the overrun 450 % 200 is 50, so play
      // goes on at 850. The test of length above keeps the remainder from dividing by zero.
      GoToTime(controller, movie, start + (now - end) % length);
    } else {
      GoToTime(controller, movie, end);
      // With the rate at 0, later calls take the early return above and leave the time alone.
      tb->setRate(0);
    }
  } else if (tb->rate < 0 && now <= start) {
    if (controller.looping && length > 0) {
      // The mirror image for backward play: with the range 200 to 600 and the clock at 150, play
      // goes on at 550.
      GoToTime(controller, movie, end - (start - now) % length);
    } else {
      GoToTime(controller, movie, start);
      tb->setRate(0);
    }
  }
  return MovieTimeNow(movie);
}

void DrawCurrent(ControllerRecord& controller, movies::MovieRecord& movie) {
  // A controller without a live offscreen draws nothing, and drawnTime stays as it was.
  GrafPortObject* world = quickdraw::LiveWorld(controller.offscreen);
  if (world == nullptr) return;
  const int64_t now = MovieTimeNow(movie);
  // Skips the work while the time hasn't moved since the last drawing.
  if (now == controller.drawnTime) return;
  try {
    movies::DrawMovieFrame(movie, now, quickdraw::ViewOf(*world));
  } catch (const std::bad_alloc&) {
    return;  // the picture before stays; the next idle tries again
  }
  controller.drawnTime = now;
}

// The box is the caller's if given, else the movie's. The old offscreen goes first and no error is
// reported, so a failure leaves the controller without one.
void RemakeOffscreen(ControllerRecord& controller, const Rect* movieRect) {
  if (controller.offscreen != nullptr) DisposeGWorld(controller.offscreen);
  controller.offscreen = nullptr;
  // Movie times are never set below 0, so -1 makes the next DrawCurrent draw.
  controller.drawnTime = -1;
  Rect box{};
  if (movieRect != nullptr) {
    box = *movieRect;
  } else if (controller.movie != nullptr) {
    GetMovieBox(controller.movie, &box);
  }
  // A movie with nothing to show (sound only) has no offscreen.
  if (box.right <= box.left || box.bottom <= box.top) return;
  if (QTNewGWorld(&controller.offscreen, k32ARGBPixelFormat, &box, nullptr, nullptr, 0) != noErr)
    controller.offscreen = nullptr;
}

void DropUndo(ControllerRecord& controller) {
  for (MovieEditState state : controller.undo) DisposeMovieEditState(state);
  // Clearing keeps a second call from disposing the same states again.
  controller.undo.clear();
}

}  // namespace qt::controller

using namespace qt::controller;

extern "C" {

MovieController NewMovieController(Movie theMovie, const Rect* movieRect, SInt32 someFlags) {
  if (qt::InjectedFailure("NewMovieController") != noErr) return nullptr;
  qt::movies::MovieRecord* movie = theMovie != nullptr ? qt::movies::FindMovie(theMovie) : nullptr;
  // A null movie is allowed and makes an empty controller; a reference that isn't found is
  // refused.
  if (theMovie != nullptr && movie == nullptr) return nullptr;
  try {
    auto controller = std::make_unique<ControllerRecord>();
    controller->movie = theMovie;
    controller->flags = someFlags;
    if (movie != nullptr) controller->volume = movie->model.preferredVolume;
    RemakeOffscreen(*controller, movieRect);
    // Taken before the move below, which leaves the unique_ptr empty.
    ControllerRecord* reference = controller.get();
    // The key is the address of the base part, the same pointer the caller gets and FindController
    // later looks up.
    Controllers().emplace(static_cast<const ComponentInstanceObject*>(reference), std::move(controller));
    qt::movies::SetMovieTaskHook(&TaskControllersOf);
    return reference;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

void DisposeMovieController(MovieController mc) {
  ControllerRecord* controller = FindController(mc);
  if (controller == nullptr) return;
  // The movie isn't disposed here, so its clock is stopped before this controller stops settling
  // it.
  if (qt::movies::MovieRecord* movie = MovieOf(*controller)) {
    if (qt::movies::TimeBaseRecord* tb = qt::movies::MovieTimeBase(movie)) tb->setRate(0);
  }
  DropUndo(*controller);
  ForgetSound(*controller);
  if (controller->offscreen != nullptr) DisposeGWorld(controller->offscreen);
  // Erasing frees the record, so it comes after the steps that still use it.
  Controllers().erase(static_cast<const ComponentInstanceObject*>(controller));
}

ComponentResult MCSetMovie(MovieController mc, Movie theMovie, void*, Point) {
  ControllerRecord* controller = FindController(mc);
  if (controller == nullptr) return invalidComponentID;
  qt::movies::MovieRecord* movie = theMovie != nullptr ? qt::movies::FindMovie(theMovie) : nullptr;
  // Both checks come before any change, so a refused movie leaves the controller as it was.
  if (theMovie != nullptr && movie == nullptr) return invalidMovie;
  DropUndo(*controller);
  ForgetSound(*controller);
  controller->movie = theMovie;
  if (movie != nullptr) controller->volume = movie->model.preferredVolume;
  controller->soundFollowed = -1;
  // No rectangle is passed, so the offscreen takes the new movie's box even if the controller was
  // made with another.
  RemakeOffscreen(*controller, nullptr);
  return noErr;
}

Movie MCGetIndMovie(MovieController mc, SInt16 index) {
  ControllerRecord* controller = FindController(mc);
  if (controller == nullptr || index != 0) return nullptr;
  return MovieOf(*controller) != nullptr ? controller->movie : nullptr;
}

ComponentResult MCIdle(MovieController mc) {
  ControllerRecord* controller = FindController(mc);
  if (controller == nullptr) return invalidComponentID;
  if (qt::movies::MovieRecord* movie = MovieOf(*controller)) {
    SettledTime(*controller, *movie);
    DrawCurrent(*controller, *movie);
  }
  return noErr;
}

CGrafPtr MCGetControllerPort(MovieController mc) {
  ControllerRecord* controller = FindController(mc);
  // The port belongs to the controller: MCSetMovie and DisposeMovieController dispose of it, so
  // callers mustn't keep it past those calls.
  return controller != nullptr ? controller->offscreen : nullptr;
}

TimeValue MCGetCurrentTime(MovieController mc, TimeScale* scale) {
  ControllerRecord* controller = FindController(mc);
  qt::movies::MovieRecord* movie = controller != nullptr ? MovieOf(*controller) : nullptr;
  if (movie == nullptr) return 0;
  if (scale != nullptr) *scale = static_cast<TimeScale>(std::min<uint32_t>(movie->model.timeScale, INT32_MAX));
  // Asking for the time also applies the end rules, so this call can itself loop or stop the
  // movie.
  return qt::movies::ClampToInt32(SettledTime(*controller, *movie));
}

}  // extern "C"
