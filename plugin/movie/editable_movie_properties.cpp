// EditableMovie's properties. Times cross as Double seconds of the movie's time scale, asked
// afresh at every call, so a changed time scale shows at once.
#include "movie/editable_movie_properties.h"

#include "frame/conversions.h"
#include "movie/editable_movie.h"

namespace {

// Each accessor resolves its block through FilledEditableMovie; without one it returns zero or
// nil, or does nothing. Seconds are converted with the movie's time scale, while the integer time
// members pass raw time units. The block's stored cursor and selection are shared state: the
// getters for position, time value, selection start and selection length refresh them from the
// movie, and the end test and the current picture work from the stored cursor. Both pictures pass
// through PictureFromPict, which turns a toolbox picture into a host Picture.
TimeScale ScaleOf(const EditableMovieData& data) { return GetMovieTimeScale(data.movie); }

void FetchSelection(EditableMovieData& data) {
  GetMovieSelection(data.movie, &data.selStart, &data.selDuration);
}

// The toolbox takes start and length together, so a setter that changes one half sends the other
// as the block last stored it.
void ApplySelection(EditableMovieData& data) {
  SetMovieSelection(data.movie, data.selStart, data.selDuration);
  data.changed = 1;
}

// A host Picture of a toolbox picture; the picture is gone once its bitmap exists.
HostObject PictureFromPict(PicHandle pict) {
  if (pict == nullptr) return nullptr;
  Handle dib = GetDIBFromPICT(pict);
  // Released before the bitmap is checked, so a failed conversion does not leak the toolbox
  // picture.
  KillPicture(pict);
  if (dib == nullptr) return nullptr;
  HostObject picture = ORVABuildPictureFromDIB(dib, true);
  // A host that took no Picture took no bitmap either.
  if (picture == nullptr) DisposeHandle(dib);
  // The Picture's one reference goes to the caller with it. Locking it once more here would
  // hand the caller a second reference that nobody drops: every read would leak a Picture.
  return picture;
}

}  // namespace

int32_t EditableMovieGetTrackCount(HostObject self, uint32_t) {
  EditableMovieData* data = FilledEditableMovie(self);
  return data != nullptr ? GetMovieTrackCount(data->movie) : 0;
}

double EditableMovieGetPosition(HostObject self, uint32_t) {
  EditableMovieData* data = FilledEditableMovie(self);
  if (data == nullptr) return 0.0;
  // A playing movie moves on by itself; storing the fresh time also brings up to date the cursor
  // that GetEOF and GetPicture use.
  data->currentTime = GetMovieTime(data->movie, nullptr);
  return TimeToSeconds(data->currentTime, ScaleOf(*data));
}

void EditableMovieSetPosition(HostObject self, uint32_t, double seconds) {
  EditableMovieData* data = FilledEditableMovie(self);
  if (data == nullptr) return;
  TimeValue time = SecondsToTime(seconds, ScaleOf(*data));
  // The target is held within 0 and the movie's duration. With a time scale of 600 and a duration
  // of 3000, a request for 7.5 seconds gives 4500 and ends at 3000, and -1 second ends at 0.
  if (time < 0) {
    time = 0;
  } else if (const TimeValue duration = GetMovieDuration(data->movie); time > duration) {
    time = duration;
  }
  data->currentTime = time;
  SetMovieTimeValue(data->movie, time);
  BumpChangeCount(self);
}

double EditableMovieGetDuration(HostObject self, uint32_t) {
  EditableMovieData* data = FilledEditableMovie(self);
  return data != nullptr ? TimeToSeconds(GetMovieDuration(data->movie), ScaleOf(*data)) : 0.0;
}

Boolean EditableMovieGetEOF(HostObject self, uint32_t) {
  EditableMovieData* data = FilledEditableMovie(self);
  if (data == nullptr) return 0;
  // The stored cursor is compared, not a fresh reading, so the answer belongs to the position last
  // read, set or reread after an edit. An empty movie with its cursor at 0 is already at its end,
  // since 0 >= 0.
  return data->currentTime >= GetMovieDuration(data->movie) ? 1 : 0;
}

HostObject EditableMovieGetPicture(HostObject self, uint32_t) {
  EditableMovieData* data = FilledEditableMovie(self);
  return data != nullptr ? PictureFromPict(GetMoviePict(data->movie, data->currentTime)) : nullptr;
}

HostObject EditableMovieGetPoster(HostObject self, uint32_t) {
  EditableMovieData* data = FilledEditableMovie(self);
  return data != nullptr ? PictureFromPict(GetMoviePosterPict(data->movie)) : nullptr;
}

int32_t EditableMovieGetTimeScale(HostObject self, uint32_t) {
  EditableMovieData* data = FilledEditableMovie(self);
  return data != nullptr ? ScaleOf(*data) : 0;
}

void EditableMovieSetTimeScale(HostObject self, uint32_t, int32_t timeScale) {
  EditableMovieData* data = FilledEditableMovie(self);
  if (data == nullptr) return;
  SetMovieTimeScale(data->movie, timeScale);
  data->changed = 1;
  BumpChangeCount(self);
}

int32_t EditableMovieGetTimeValue(HostObject self, uint32_t) {
  EditableMovieData* data = FilledEditableMovie(self);
  if (data == nullptr) return 0;
  data->currentTime = GetMovieTime(data->movie, nullptr);
  return data->currentTime;
}

void EditableMovieSetTimeValue(HostObject self, uint32_t, int32_t time) {
  EditableMovieData* data = FilledEditableMovie(self);
  if (data == nullptr) return;
  // The value is in time units and is not limited to the movie's length as in
  // EditableMovieSetPosition. With a time scale of 600, 1500 means 2.5 seconds.
  data->currentTime = time;
  SetMovieTimeValue(data->movie, time);
  data->changed = 1;
  BumpChangeCount(self);
}

int32_t EditableMovieGetTimeDuration(HostObject self, uint32_t) {
  EditableMovieData* data = FilledEditableMovie(self);
  return data != nullptr ? GetMovieDuration(data->movie) : 0;
}

int32_t EditableMovieGetHandle(HostObject self, uint32_t) {
  EditableMovieData* data = FilledEditableMovie(self);
  // The cast to 32 bits loses nothing here, because the block's 32-byte size assertion holds only
  // with 4-byte pointers. The movie still belongs to the block, so the receiver must not dispose
  // of it.
  return data != nullptr ? static_cast<int32_t>(reinterpret_cast<intptr_t>(data->movie)) : 0;
}

double EditableMovieGetSelStart(HostObject self, uint32_t) {
  EditableMovieData* data = FilledEditableMovie(self);
  if (data == nullptr) return 0.0;
  FetchSelection(*data);
  return TimeToSeconds(data->selStart, ScaleOf(*data));
}

void EditableMovieSetSelStart(HostObject self, uint32_t, double seconds) {
  EditableMovieData* data = FilledEditableMovie(self);
  if (data == nullptr) return;
  // The length stays as stored, so the selection moves as a whole: at scale 600, a start of 600
  // with length 1200, set to 3.0 seconds, becomes 1800 with length 1200.
  data->selStart = SecondsToTime(seconds, ScaleOf(*data));
  ApplySelection(*data);
}

double EditableMovieGetSelLength(HostObject self, uint32_t) {
  EditableMovieData* data = FilledEditableMovie(self);
  if (data == nullptr) return 0.0;
  FetchSelection(*data);
  return TimeToSeconds(data->selDuration, ScaleOf(*data));
}

void EditableMovieSetSelLength(HostObject self, uint32_t, double seconds) {
  EditableMovieData* data = FilledEditableMovie(self);
  if (data == nullptr) return;
  data->selDuration = SecondsToTime(seconds, ScaleOf(*data));
  ApplySelection(*data);
}
