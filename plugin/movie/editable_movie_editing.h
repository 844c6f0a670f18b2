// EditableMovie's editing methods: the scrap, the two edit states, segments of other movies
// and the data size of a time range.
#pragma once

#include <cstdint>

#include "frame/host_interface.h"
#include "frame/toolbox.h"

int32_t EditableMovieDataSize(HostObject self, int32_t startTime, int32_t durationTime);
void EditableMovieInsertMovieSegment(HostObject self, HostObject sourceMovie, double sourcePosition,
                                     double sourceDuration, double destinationPosition,
                                     Boolean showProgress);
void EditableMovieAppendMovieSegment(HostObject self, HostObject sourceMovie, double sourcePosition,
                                     double sourceDuration, Boolean showProgress);
void EditableMovieScaleMovieSegment(HostObject self, double startPosition, double oldDuration,
                                    double newDuration, Boolean showProgress);
void EditableMovieClear(HostObject self);
void EditableMovieCopy(HostObject self);
void EditableMovieCut(HostObject self);
void EditableMoviePaste(HostObject self);
void EditableMovieSetUndoEditState(HostObject self);
void EditableMovieSetRedoEditState(HostObject self);
void EditableMovieRestoreUndoEditState(HostObject self);
void EditableMovieRestoreRedoEditState(HostObject self);

// Brings the movie's display up to date with an edit, as every edit that refreshes does.
void RefreshMovie(Movie movie);

// The block's copies of the selection and the current time read again from the movie: an
// edit may have restated them in a finer time scale.
struct EditableMovieData;
void RereadTimes(EditableMovieData& data);

// Shows the toolbox's progress while long operations read this movie, from now on: the
// procedure is never removed again.
void ShowProgressFor(Movie movie, Boolean showProgress);
