// EditableMovie's editing. Every change marks the movie changed and raises the host's change
// counter, so that the destructor writes it and host programs see it; copying and capturing
// edit states change nothing.
#include "movie/editable_movie_editing.h"

#include "frame/conversions.h"
#include "movie/editable_movie.h"

// The display follows the edit at once.
void RefreshMovie(Movie movie) {
  UpdateMovie(movie);
  MoviesTask(movie, 0);
}

// An edit may restate the movie in a finer time scale (to keep its frames whole) and moves
// the selection: the block's copies follow, so that later changes start from them.
void RereadTimes(EditableMovieData& data) {
  GetMovieSelection(data.movie, &data.selStart, &data.selDuration);
  data.currentTime = GetMovieTime(data.movie, nullptr);
}

namespace {

void MarkChanged(HostObject self, EditableMovieData& data) {
  RereadTimes(data);
  data.changed = 1;
  BumpChangeCount(self);
}

void CaptureEditState(EditableMovieData& data, MovieEditState EditableMovieData::*slot) {
  if (data.*slot != nullptr) DisposeMovieEditState(data.*slot);
  data.*slot = NewMovieEditState(data.movie);
}

// The slot keeps its state, so it can be restored any number of times.
void RestoreEditState(HostObject self, MovieEditState EditableMovieData::*slot) {
  EditableMovieData* data = FilledEditableMovie(self);
  if (data == nullptr) return;
  if (data->*slot != nullptr) UseMovieEditState(data->movie, data->*slot);
  RefreshMovie(data->movie);
  MarkChanged(self, *data);
}

// The source is declared As Movie: a plain host Movie has no EditableMovie block, so its
// movie is read through the host's Movie part, which every Movie, editable or not, has.
Movie SourceMovieOf(HostObject sourceMovie) {
  return sourceMovie != nullptr ? getMovieMovie(sourceMovie) : nullptr;
}

// Cut and Copy: the selection goes on the scrap, taken out of the movie (which then counts
// as changed) or copied from it.
void SelectionToScrap(HostObject self, bool cut) {
  EditableMovieData* data = FilledEditableMovie(self);
  if (data == nullptr) return;
  Movie selection = cut ? CutMovieSelection(data->movie) : CopyMovieSelection(data->movie);
  if (selection == nullptr) return;
  PutMovieOnScrap(selection, 0);
  DisposeMovie(selection);
  RefreshMovie(data->movie);
  RereadTimes(*data);
  if (cut) MarkChanged(self, *data);
}

}  // namespace

void ShowProgressFor(Movie movie, Boolean showProgress) {
  if (showProgress) SetMovieProgressProc(movie, kQTDefaultMovieProgressProc, 0);
}

int32_t EditableMovieDataSize(HostObject self, int32_t startTime, int32_t durationTime) {
  EditableMovieData* data = FilledEditableMovie(self);
  return data != nullptr ? GetMovieDataSize(data->movie, startTime, durationTime) : 0;
}

void EditableMovieInsertMovieSegment(HostObject self, HostObject sourceMovie, double sourcePosition,
                                     double sourceDuration, double destinationPosition,
                                     Boolean showProgress) {
  EditableMovieData* data = FilledEditableMovie(self);
  Movie source = SourceMovieOf(sourceMovie);
  if (data == nullptr || source == nullptr) return;
  const TimeValue sourceStart = SecondsToTime(sourcePosition, GetMovieTimeScale(source));
  const TimeValue sourceLength = SecondsToTime(sourceDuration, GetMovieTimeScale(source));
  const TimeValue destination = SecondsToTime(destinationPosition, GetMovieTimeScale(data->movie));
  // An empty movie has no time to insert at: empty time first puts the segment where asked.
  if (GetMovieDuration(data->movie) == 0) InsertEmptyMovieSegment(data->movie, 0, destination);
  ShowProgressFor(source, showProgress);
  InsertMovieSegment(source, data->movie, sourceStart, sourceLength, destination);
  MarkChanged(self, *data);
}

void EditableMovieAppendMovieSegment(HostObject self, HostObject sourceMovie, double sourcePosition,
                                     double sourceDuration, Boolean showProgress) {
  EditableMovieData* data = FilledEditableMovie(self);
  Movie source = SourceMovieOf(sourceMovie);
  if (data == nullptr || source == nullptr) return;
  const TimeValue sourceStart = SecondsToTime(sourcePosition, GetMovieTimeScale(source));
  const TimeValue sourceLength = SecondsToTime(sourceDuration, GetMovieTimeScale(source));
  ShowProgressFor(source, showProgress);
  InsertMovieSegment(source, data->movie, sourceStart, sourceLength, GetMovieDuration(data->movie));
  MarkChanged(self, *data);
}

void EditableMovieScaleMovieSegment(HostObject self, double startPosition, double oldDuration,
                                    double newDuration, Boolean showProgress) {
  EditableMovieData* data = FilledEditableMovie(self);
  if (data == nullptr) return;
  const TimeScale scale = GetMovieTimeScale(data->movie);
  const TimeValue start = SecondsToTime(startPosition, scale);
  const TimeValue oldLength = SecondsToTime(oldDuration, scale);
  const TimeValue newLength = SecondsToTime(newDuration, scale);
  ShowProgressFor(data->movie, showProgress);
  if (ScaleMovieSegment(data->movie, start, oldLength, newLength) == noErr) data->changed = 1;
  RereadTimes(*data);
  // Counted whatever the toolbox answered: host programs see that a change was attempted.
  BumpChangeCount(self);
}

void EditableMovieClear(HostObject self) {
  EditableMovieData* data = FilledEditableMovie(self);
  if (data == nullptr) return;
  ClearMovieSelection(data->movie);
  GetMoviesError();  // a failed clear must not show up as the next call's error
  RefreshMovie(data->movie);
  MarkChanged(self, *data);
}

void EditableMovieCopy(HostObject self) { SelectionToScrap(self, false); }

void EditableMovieCut(HostObject self) { SelectionToScrap(self, true); }

void EditableMoviePaste(HostObject self) {
  EditableMovieData* data = FilledEditableMovie(self);
  if (data == nullptr) return;
  Movie scrap = NewMovieFromScrap(0);
  if (scrap == nullptr) return;
  PasteMovieSelection(data->movie, scrap);
  // The pasted tracks refer to the media where it lies (the file of the movie that was cut
  // or copied), not to the scrap movie, so the scrap movie can go at once.
  DisposeMovie(scrap);
  RefreshMovie(data->movie);
  MarkChanged(self, *data);
}

void EditableMovieSetUndoEditState(HostObject self) {
  if (EditableMovieData* data = FilledEditableMovie(self)) CaptureEditState(*data, &EditableMovieData::undoState);
}

void EditableMovieSetRedoEditState(HostObject self) {
  if (EditableMovieData* data = FilledEditableMovie(self)) CaptureEditState(*data, &EditableMovieData::redoState);
}

void EditableMovieRestoreUndoEditState(HostObject self) { RestoreEditState(self, &EditableMovieData::undoState); }

void EditableMovieRestoreRedoEditState(HostObject self) { RestoreEditState(self, &EditableMovieData::redoState); }
