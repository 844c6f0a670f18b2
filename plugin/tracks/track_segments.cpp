/*
 * Copies a span of one track into another, with the differences between track classes passed in as
 * SegmentCopyRules. CopyTrackSegment switches media edits to suit copyMedia, converts seconds into
 * each movie's time scale, inserts the span and, on success, restores the edit state. The flag and
 * mark belong to the caller's block and are written through the rules, so its later appends and
 * destructor act on what the copy left.
 */
#include "tracks/track_segments.h"

#include "frame/conversions.h"
#include "movie/editable_movie.h"
#include "movie/editable_movie_editing.h"
#include "tracks/qt_track.h"

TimeValue DisplayEndOf(Media media) {
  const TimeValue64 end = GetMediaDisplayEndTime(media);
  // An end beyond 32 bits is held at INT32_MAX, since a plain cast could turn it into a negative
  // mark.
  return static_cast<TimeValue>(end > INT32_MAX ? INT32_MAX : end);
}

void SetMediaEdits(uint8_t& editsOpen, Media media, bool open) {
  if (open) {
    BeginMediaEdits(media);
  } else {
    EndMediaEdits(media);
  }
  editsOpen = open ? 1 : 0;
}

void CopyTrackSegment(HostObject self, HostObject sourceTrack, double sourcePosition, double sourceDuration,
                      const double* destinationPosition, Boolean copyMedia, Boolean showProgress,
                      const SegmentCopyRules& rules) {
  if (sourceTrack == nullptr) return;
  const QTTrackData& destination = QTTrackDataOf(self);
  const QTTrackData& source = QTTrackDataOf(sourceTrack);
  Movie movie = QTTrackLiveMovie(destination);
  Movie sourceMovie = QTTrackLiveMovie(source);
  if (movie == nullptr || sourceMovie == nullptr) return;
  EditableMovieData& owner = EditableMovieDataOf(destination.owner);

  Media media = GetTrackMedia(destination.track);
  // Has to be saved first: rules.editsOpen refers to the object's own flag, which the next call
  // overwrites.
  const bool editsWereOpen = rules.editsOpen != 0;
  // The toolbox copies the source's samples only into a media in edit mode; otherwise the
  // new samples refer to the source's data where it lies.
  SetMediaEdits(rules.editsOpen, media, copyMedia != 0);
  if (rules.mediaMark != nullptr) {
    *rules.mediaMark = DisplayEndOf(media);
    owner.changed = 1;
  }
  ShowProgressFor(sourceMovie, showProgress);

  // The two movies may differ in scale: 2 seconds are 1200 units at 600 but 2000 at 1000.
  const TimeValue sourceStart = SecondsToTime(sourcePosition, GetMovieTimeScale(sourceMovie));
  const TimeValue sourceSpan = SecondsToTime(sourceDuration, GetMovieTimeScale(sourceMovie));
  TimeValue destinationTime =
      destinationPosition != nullptr ? SecondsToTime(*destinationPosition, GetMovieTimeScale(movie)) : 0;
  // Read before anything is inserted, because an append uses this value as its destination; for an
  // empty track that is 0.
  const TimeValue trackDuration = GetTrackDuration(destination.track);
  if (trackDuration == 0) {
    if (rules.emptyTrackTakesSourceTimeScale) {
      SetMediaTimeScale(media, GetMediaTimeScale(GetTrackMedia(source.track)));
    }
    // An insertion into an empty track lands at its time behind an empty edit.
    if (destinationPosition != nullptr && InsertEmptyTrackSegment(destination.track, 0, destinationTime) != noErr) {
      return;
    }
  }
  if (destinationPosition == nullptr) destinationTime = trackDuration;
  // The result is held back so that both owners' times are reread even when the insertion is
  // refused.
  const OSErr inserted = InsertTrackSegment(source.track, destination.track, sourceStart, sourceSpan, destinationTime);
  // Either movie may now count time in a finer scale.
  RereadTimes(owner);
  if (source.owner != nullptr) RereadTimes(EditableMovieDataOf(source.owner));
  if (inserted != noErr) return;

  SetMediaEdits(rules.editsOpen, media, editsWereOpen);
  if (rules.mediaMark != nullptr) *rules.mediaMark = DisplayEndOf(media);
  owner.changed = 1;
  RefreshMovie(movie);
  BumpChangeCount(destination.owner);
}
