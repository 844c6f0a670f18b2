// MCDoAction and the controller's state queries.
#include <algorithm>
#include <cstdint>

#include "controller/controller_record.h"
#include "edit/edit_support.h"
#include "movies/toolbox_values.h"

namespace qt::controller {
namespace {

// A time record's value in the movie's scale; a record without a scale counts in it.
int64_t InMovieScale(const TimeRecord& record, const movies::MovieRecord& movie) {
  // The movie's scale is raised to at least 1 because rescale multiplies by it, and a zero would
  // turn each converted time into 0.
  const int64_t value = movies::TimeRecordValue(record);
  const uint32_t scale = std::max<uint32_t>(movie.model.timeScale, 1);
  if (record.scale <= 0 || static_cast<uint32_t>(record.scale) == scale) return value;
  // Example: value 300 in scale 600 is half a second, so in a movie of scale 1000 it becomes 500.
  return model::rescale(value, scale, static_cast<uint32_t>(record.scale));
}

// The way back from InMovieScale, for the actions that report a time. The record carries the
// movie's own scale, so handing it back to a set action returns the same value without conversion.
void FillTimeRecord(TimeRecord* record, int64_t value, movies::MovieRecord& movie) {
  record->value = movies::ToCompTimeValue(value);
  // The model's scale is unsigned and TimeScale is signed: the cap keeps a huge scale from turning
  // negative, which InMovieScale would read as no scale.
  record->scale = static_cast<TimeScale>(std::min<uint32_t>(movie.model.timeScale, INT32_MAX));
  record->base = movies::TimeBaseReference(movie.timeBase);
}

// Begin and duration are limited separately, each to 0 .. the 32-bit maximum. Their sum may still
// lie past the movie's end, which is why Play limits the range again.
void SetSelection(movies::MovieRecord& movie, int64_t begin, int64_t duration) {
  SetMovieSelection(movies::MovieReference(&movie), movies::ClampToInt32(std::max<int64_t>(begin, 0)),
                    movies::ClampToInt32(std::max<int64_t>(duration, 0)));
}

// Starting to play: inside the range it will play over, from its near end when outside it
// (or at its far end), so that play always plays something.
void Play(ControllerRecord& controller, movies::MovieRecord& movie, Fixed rate) {
  movies::TimeBaseRecord* tb = movies::MovieTimeBase(&movie);
  if (tb == nullptr) return;
  // Stopping leaves playRate alone, so mcActionGetPlayRate goes on reporting the last rate started
  // rather than 0.
  if (rate == 0) {
    tb->setRate(0);
    return;
  }
  int64_t start = 0, end = movie.model.duration();
  if (controller.playSelection && movie.model.selectionDuration > 0) {
    // Example: in a movie 1000 long, a selection at 800 lasting 500 plays 800 .. 1000. The end is
    // added up in 64 bits because the two 32-bit values could overflow.
    start = std::clamp<int64_t>(movie.model.selectionTime, 0, end);
    end = std::clamp<int64_t>(int64_t{movie.model.selectionTime} + movie.model.selectionDuration, start, end);
  }
  const int64_t now = SettledTime(controller, movie);
  // Forward play needs a place in start <= now < end, backward play one in start < now <= end. In
  // a range of 0 .. 1000, playing forward at 1000 restarts at 0, and playing backward at 0 starts
  // from 1000. The jump comes before the rate is set, so the clock starts from the new place.
  if (rate > 0 && (now < start || now >= end)) GoToTime(controller, movie, start);
  if (rate < 0 && (now <= start || now > end)) GoToTime(controller, movie, end);
  controller.playRate = rate;
  tb->setRate(rate);
  // Makes the next sound pull take its place from the movie's time again instead of running on
  // from where the sound was before.
  controller.soundFollowed = -1;
}

// Steps from sample time to sample time of the first enabled visual track (of any track
// when there is none), stopping the movie first.
void Step(ControllerRecord& controller, movies::MovieRecord& movie, int32_t frames) {
  if (movies::TimeBaseRecord* tb = movies::MovieTimeBase(&movie)) tb->setRate(0);
  const Movie reference = movies::MovieReference(&movie);
  Track track = nullptr;
  for (SInt32 i = 1; i <= GetMovieTrackCount(reference) && track == nullptr; ++i) {
    Track candidate = GetMovieIndTrack(reference, i);
    OSType type = 0;
    GetMediaHandlerDescription(GetTrackMedia(candidate), &type, nullptr, nullptr);
    if (GetTrackEnabled(candidate) && type == model::kVideoMediaType) track = candidate;
  }
  // The fallback is the first track, whether or not it is enabled.
  if (track == nullptr && GetMovieTrackCount(reference) > 0) track = GetMovieIndTrack(reference, 1);
  if (track == nullptr) return;
  int64_t time = SettledTime(controller, movie);
  const Fixed direction = frames >= 0 ? 0x10000 : -0x10000;
  // Back from the middle of a frame: the frame before is the one before the shown one.
  if (frames < 0) {
    // With nextTimeEdgeOK a frame that starts exactly at the current time counts as the shown one.
    // Example: frames at 0, 100 and 200, time 250. The shown frame is 200, and one step back then
    // finds 100; searching from 250 directly would find 200 again.
    TimeValue shown = -1;
    GetTrackNextInterestingTime(track, nextTimeMediaSample | nextTimeEdgeOK, movies::ClampToInt32(time), direction,
                                &shown, nullptr);
    if (shown >= 0) time = shown;
  }
  for (int32_t n = 0; n < std::abs(frames); ++n) {
    TimeValue found = -1;
    GetTrackNextInterestingTime(track, nextTimeMediaSample, movies::ClampToInt32(time), direction, &found, nullptr);
    // Running out of samples ends the stepping at the last one found, so asking for more frames
    // than remain lands on the outermost sample.
    if (found < 0 || found == time) break;
    time = found;
  }
  GoToTime(controller, movie, time);
}

}  // namespace
}  // namespace qt::controller

using namespace qt::controller;
using qt::movies::MovieRecord;

extern "C" {

ComponentResult MCDoAction(MovieController mc, SInt16 action, void* params) {
  ControllerRecord* controller = FindController(mc);
  if (controller == nullptr) return invalidComponentID;
  // Depending on the action, params is either the value itself or a pointer to it. This reading is
  // meaningful for the first kind alone.
  const auto value = static_cast<int32_t>(reinterpret_cast<intptr_t>(params));
  // The flags belong to the controller, with or without a movie.
  if (action == mcActionSetFlags) {
    if (value & mcFlagQTVRExplicitFlagSet) {
      // The top bit is not stored; mcActionGetFlags adds the marker back when it returns this set.
      controller->explicitFlags = value & 0x7FFFFFFF;
    } else {
      controller->flags = value;
    }
    return noErr;
  }
  if (action == mcActionGetFlags) {
    if (params == nullptr) return paramErr;
    // Read before it is written: the marker in the caller's value chooses which set comes back, so
    // the caller must initialise it.
    auto* flags = static_cast<SInt32*>(params);
    *flags = (*flags & mcFlagQTVRExplicitFlagSet) ? (controller->explicitFlags | mcFlagQTVRExplicitFlagSet)
                                                  : controller->flags;
    return noErr;
  }
  MovieRecord* movie = MovieOf(*controller);
  if (movie == nullptr) return badComponentSelector;
  const bool needsPointer =
      action == mcActionGetVolume || action == mcActionGetLooping || action == mcActionGetPlaySelection ||
      action == mcActionGetPlayRate || action == mcActionGetSelectionBegin || action == mcActionGetSelectionDuration ||
      action == mcActionGoToTime || action == mcActionSetSelectionBegin || action == mcActionSetSelectionDuration;
  // One null check for the cases below that dereference params. A new action taking a pointer must
  // join the list above.
  if (needsPointer && params == nullptr) return paramErr;
  switch (action) {
    case mcActionPlay: Play(*controller, *movie, value); return noErr;
    case mcActionGoToTime:
      GoToTime(*controller, *movie, InMovieScale(*static_cast<const TimeRecord*>(params), *movie));
      return noErr;
    case mcActionSetVolume: controller->volume = static_cast<SInt16>(value); return noErr;
    case mcActionGetVolume: *static_cast<SInt16*>(params) = controller->volume; return noErr;
    case mcActionStep: Step(*controller, *movie, value); return noErr;
    // A Boolean is one byte, so the bits above it are ignored: 0x100 counts as false.
    case mcActionSetLooping: controller->looping = (value & 0xFF) != 0; return noErr;
    case mcActionGetLooping: *static_cast<Boolean*>(params) = controller->looping; return noErr;
    case mcActionSetSelectionBegin:
      SetSelection(*movie, InMovieScale(*static_cast<const TimeRecord*>(params), *movie),
                   movie->model.selectionDuration);
      return noErr;
    case mcActionSetSelectionDuration:
      SetSelection(*movie, movie->model.selectionTime, InMovieScale(*static_cast<const TimeRecord*>(params), *movie));
      return noErr;
    case mcActionSetPlaySelection: controller->playSelection = (value & 0xFF) != 0; return noErr;
    case mcActionGetPlaySelection: *static_cast<Boolean*>(params) = controller->playSelection; return noErr;
    case mcActionGetPlayRate: *static_cast<Fixed*>(params) = controller->playRate; return noErr;
    case mcActionGetSelectionBegin:
      FillTimeRecord(static_cast<TimeRecord*>(params), movie->model.selectionTime, *movie);
      return noErr;
    case mcActionGetSelectionDuration:
      FillTimeRecord(static_cast<TimeRecord*>(params), movie->model.selectionDuration, *movie);
      return noErr;
    default: return badComponentSelector;
  }
}

ComponentResult MCGetControllerInfo(MovieController mc, SInt32* someFlags) {
  ControllerRecord* controller = FindController(mc);
  if (controller == nullptr) return invalidComponentID;
  if (someFlags == nullptr) return paramErr;
  SInt32 info = 0;
  if (controller->editingEnabled) info |= mcInfoEditingEnabled;
  if (controller->looping) info |= mcInfoIsLooping;
  if (MovieRecord* movie = MovieOf(*controller)) {
    // Called for its effect, the result being dropped: the end and looping rules are applied
    // before the rate is read, so the playing bit reflects them.
    SettledTime(*controller, *movie);
    if (qt::movies::TimeBaseRecord* tb = qt::movies::MovieTimeBase(movie); tb != nullptr && tb->rate != 0)
      info |= mcInfoIsPlaying;
    for (const auto& track : movie->model.tracks)
      if (track->enabled() && track->media.type() == qt::model::kSoundMediaType) info |= mcInfoHasSound;
    // The edit menu's items, as the selection and the scrap allow them.
    if (controller->editingEnabled) {
      if (!controller->undo.empty()) info |= mcInfoUndoAvailable;
      if (movie->model.selectionDuration > 0) info |= mcInfoCutAvailable | mcInfoCopyAvailable | mcInfoClearAvailable;
      if (qt::edit::ScrapHoldsMovie()) info |= mcInfoPasteAvailable;
    }
  }
  *someFlags = info;
  return noErr;
}

ComponentResult MCEnableEditing(MovieController mc, Boolean enabled) {
  ControllerRecord* controller = FindController(mc);
  if (controller == nullptr) return invalidComponentID;
  // Kept undo states survive switching editing off and can be used again once it is back on.
  controller->editingEnabled = enabled != 0;
  return noErr;
}

}  // extern "C"
