/*
 * Wraps one track of a movie for the host, answering zero, an empty string or nothing once the
 * track has left the owner's movie. The factories at the end find or make a track, create an
 * object and bind the two through AttachTrackObject, which locks the owner until QTTrackDestructor
 * runs. Members reach the toolbox only after QTTrackLiveMovie or QTTrackLiveMedia has confirmed
 * the track. The sample searches move the owner's currentTime, so track objects of the same movie
 * share one cursor.
 */
#include "tracks/qt_track.h"

#include "frame/class_records.h"
#include "frame/conversions.h"
#include "movie/editable_movie.h"
#include "movie/editable_movie_editing.h"
#include "tracks/qt_video_track.h"
#include "frame/version_flags.h"

QTTrackData& QTTrackDataOf(HostObject trackObject) {
  return ClassDataAs<QTTrackData>(trackObject, gQTTrackClass);
}

// Both pointers are tested before the owner's block is read, since a block no factory filled has
// neither. The final comparison also rejects a track that belongs to a movie other than the one
// the owner holds now.
Movie QTTrackLiveMovie(const QTTrackData& data) {
  if (data.track == nullptr || data.owner == nullptr) return nullptr;
  Movie movie = EditableMovieDataOf(data.owner).movie;
  if (movie == nullptr) return nullptr;
  // The toolbox answers nil for a track it no longer holds, whoever disposed of it.
  return GetTrackMovie(data.track) == movie ? movie : nullptr;
}

Media QTTrackLiveMedia(const QTTrackData& data) {
  return QTTrackLiveMovie(data) != nullptr ? GetTrackMedia(data.track) : nullptr;
}

namespace {

void MarkChanged(HostObject owner) { EditableMovieDataOf(owner).changed = 1; }

// Moves the owner's cursor to the next time of the track that the flags call interesting.
void SearchSamples(HostObject self, SInt16 flags, bool fromStart) {
  const QTTrackData& data = QTTrackDataOf(self);
  Movie movie = QTTrackLiveMovie(data);
  if (movie == nullptr) return;
  EditableMovieData& owner = EditableMovieDataOf(data.owner);
  TimeValue found = GetMovieDuration(movie);
  // The rate 0x10000 is 1.0 in 16.16 fixed point, and being positive it makes the search run
  // forward. GetMoviesError must be read straight after this call, before another toolbox call can
  // replace its result.
  GetTrackNextInterestingTime(data.track, flags, fromStart ? 0 : owner.currentTime, 0x10000, &found, nullptr);
  // A failed search ends at the movie's end, so EOF turns true; "no further time" (-1)
  // is kept as the toolbox gives it.
  owner.currentTime = GetMoviesError() != noErr ? GetMovieDuration(movie) : found;
}

}  // namespace

// --- Properties ------------------------------------------------------------------------------

double QTTrackGetDuration(HostObject self, uint32_t) {
  const QTTrackData& data = QTTrackDataOf(self);
  if (QTTrackLiveMovie(data) == nullptr) return 0.0;
  // A track's duration is counted in the movie's time scale, not the media's: 1200 units at a
  // scale of 600 are 2 seconds.
  return TimeToSeconds(GetTrackDuration(data.track), GetMovieTimeScale(GetTrackMovie(data.track)));
}

Boolean QTTrackGetEnabled(HostObject self, uint32_t) {
  const QTTrackData& data = QTTrackDataOf(self);
  if (QTTrackLiveMovie(data) == nullptr) return 0;
  return GetTrackEnabled(data.track) != 0 ? 1 : 0;
}

void QTTrackSetEnabled(HostObject self, uint32_t, Boolean value) {
  const QTTrackData& data = QTTrackDataOf(self);
  if (QTTrackLiveMovie(data) == nullptr) return;
  SetTrackEnabled(data.track, value != 0 ? 1 : 0);
  BumpChangeCount(data.owner);
}

HostString QTTrackGetMediaType(HostObject self, uint32_t) {
  Media media = QTTrackLiveMedia(QTTrackDataOf(self));
  // Without a live media the host still gets a real, empty string rather than nil.
  if (media == nullptr) return ORVABuildString("", 0);
  OSType type = 0;
  GetMediaHandlerDescription(media, &type, nullptr, nullptr);
  return StringFromOSType(type);
}

int32_t QTTrackGetTrackOffset(HostObject self, uint32_t) {
  const QTTrackData& data = QTTrackDataOf(self);
  if (QTTrackLiveMovie(data) == nullptr) return 0;
  return GetTrackOffset(data.track);
}

void QTTrackSetTrackOffset(HostObject self, uint32_t, int32_t value) {
  const QTTrackData& data = QTTrackDataOf(self);
  if (QTTrackLiveMovie(data) == nullptr) return;
  SetTrackOffset(data.track, value);
}

int32_t QTTrackGetTimeScale(HostObject self, uint32_t) {
  Media media = QTTrackLiveMedia(QTTrackDataOf(self));
  return media != nullptr ? GetMediaTimeScale(media) : 0;
}

void QTTrackSetTimeScale(HostObject self, uint32_t, int32_t value) {
  const QTTrackData& data = QTTrackDataOf(self);
  Media media = QTTrackLiveMedia(data);
  if (media == nullptr) return;
  SetMediaTimeScale(media, value);
  BumpChangeCount(data.owner);
}

// This counts in the media's own time scale, as given by QTTrackGetTimeScale, so it can't be
// compared directly with the seconds of QTTrackGetDuration.
int32_t QTTrackGetTimeDuration(HostObject self, uint32_t) {
  Media media = QTTrackLiveMedia(QTTrackDataOf(self));
  return media != nullptr ? GetMediaDuration(media) : 0;
}

int32_t QTTrackGetTrackID(HostObject self, uint32_t) {
  const QTTrackData& data = QTTrackDataOf(self);
  if (QTTrackLiveMovie(data) == nullptr) return 0;
  return GetTrackID(data.track);
}

// --- Methods ---------------------------------------------------------------------------------

void QTTrackFindFirstSample(HostObject self) {
  // nextTimeEdgeOK lets the search accept its starting point, so a sample that begins at time 0 is
  // found instead of the one after it.
  SearchSamples(self, nextTimeMediaSample | nextTimeEdgeOK, true);
}

void QTTrackFindNextSample(HostObject self) {
  // Without nextTimeEdgeOK the search has to leave the current time, which lets repeated calls
  // advance from sample to sample.
  SearchSamples(self, gHasQuickTime21 ? nextTimeStep : nextTimeMediaSample, false);
}

void QTTrackFindFirstKeyFrame(HostObject self) {
  SearchSamples(self, nextTimeSyncSample | nextTimeEdgeOK, true);
}

void QTTrackFindNextKeyFrame(HostObject self) { SearchSamples(self, nextTimeSyncSample, false); }

int32_t QTTrackDataSize(HostObject self, int32_t startTime, int32_t durationTime) {
  const QTTrackData& data = QTTrackDataOf(self);
  if (QTTrackLiveMovie(data) == nullptr) return 0;
  return GetTrackDataSize(data.track, startTime, durationTime);
}

void QTTrackDeleteTrackSegment(HostObject self, double startTime, double duration) {
  const QTTrackData& data = QTTrackDataOf(self);
  Movie movie = QTTrackLiveMovie(data);
  if (movie == nullptr) return;
  Media media = GetTrackMedia(data.track);
  BeginMediaEdits(media);
  // Track edits are placed in movie time, so both values use the movie's scale: 1.5 seconds at a
  // scale of 600 becomes 900.
  const TimeValue start = SecondsToTime(startTime, GetMovieTimeScale(movie));
  const TimeValue span = SecondsToTime(duration, GetMovieTimeScale(movie));
  if (DeleteTrackSegment(data.track, start, span) == noErr) {
    MarkChanged(data.owner);
    RefreshMovie(movie);
  }
  // From here on the steps run whether or not the deletion succeeded, so the edits begun above are
  // ended on both paths.
  RereadTimes(EditableMovieDataOf(data.owner));
  EndMediaEdits(media);
  BumpChangeCount(data.owner);
}

void QTTrackDelete(HostObject self) {
  QTTrackData& data = QTTrackDataOf(self);
  Movie movie = QTTrackLiveMovie(data);
  if (movie == nullptr) return;
  // The owner's movie is still needed after this call, which is why it was fetched first;
  // data.track is stale from here until it is cleared below.
  DisposeMovieTrack(data.track);
  RefreshMovie(movie);
  MarkChanged(data.owner);
  BumpChangeCount(data.owner);
  // The object lives on without a track: its members and destructors then leave the movie
  // alone, while the reference on the owner is still dropped by the destructor.
  data.track = nullptr;
}

// Has to run after a subclass destructor: QTVideoTrackDestructor still reads the track and owner
// from this block, which is zeroed here. Zeroing also means that a repeated call finds no owner
// and unlocks nothing.
void QTTrackDestructor(HostObject self) {
  QTTrackData& data = QTTrackDataOf(self);
  if (data.owner != nullptr) ORVAUnlockObject(data.owner);
  data = QTTrackData{};
}

// --- Factories -------------------------------------------------------------------------------

Track FindMovieTrack(Movie movie, int32_t index, OSType mediaType) {
  // The index counts tracks of every kind. If track 2 is a sound track, asking for video at index
  // 2 gives nil, not the second video track.
  if (movie == nullptr) return nullptr;
  Track track = GetMovieIndTrack(movie, index);
  // With mediaType 0 the track is returned before its media is looked at, so even a track without
  // media qualifies.
  if (track == nullptr || mediaType == 0) return track;
  Media media = GetTrackMedia(track);
  if (media == nullptr) return nullptr;
  OSType type = 0;
  GetMediaHandlerDescription(media, &type, nullptr, nullptr);
  return type == mediaType ? track : nullptr;
}

// Meant for a fresh object, once: the lock taken here is matched by the single unlock in
// QTTrackDestructor, and a second call would overwrite the owner without releasing it.
void AttachTrackObject(HostObject trackObject, Track track, HostObject owner) {
  QTTrackData& data = QTTrackDataOf(trackObject);
  data.track = track;
  data.owner = owner;
  ORVALockObject(owner);
}

HostObject EditableMovieTrack(HostObject self, int32_t index) {
  Track track = FindMovieTrack(EditableMovieDataOf(self).movie, index, 0);
  if (track == nullptr) return nullptr;
  HostObject object = PluginNewInstance("QTTrack");
  // The owner is not locked yet, so a failed creation leaves nothing to undo.
  if (object == nullptr) return nullptr;
  AttachTrackObject(object, track, self);
  return object;
}

HostObject EditableMovieVideoTrack(HostObject self, int32_t index) {
  Track track = FindMovieTrack(EditableMovieDataOf(self).movie, index, VideoMediaType);
  if (track == nullptr) return nullptr;
  HostObject object = PluginNewInstance("QTVideoTrack");
  if (object == nullptr) return nullptr;
  AttachTrackObject(object, track, self);
  // The rest of the block stays zero: the first AppendPicture opens media edits and
  // prepares its own compression state (see QTVideoTrackAppendPicture).
  return object;
}

HostObject EditableMovieNewVideoTrack(HostObject self, int32_t width, int32_t height, int32_t timeScale) {
  Movie movie = EditableMovieDataOf(self).movie;
  if (movie == nullptr) return nullptr;
  // The Integers become 16.16 dimensions as they are, with no range check.
  const Fixed fixedWidth = static_cast<Fixed>(static_cast<uint32_t>(width) << 16);
  // Shifting as unsigned keeps the bits of a negative value well defined. A height of 240 becomes
  // 0x00F00000.
  const Fixed fixedHeight = static_cast<Fixed>(static_cast<uint32_t>(height) << 16);
  Track track = NewMovieTrack(movie, fixedWidth, fixedHeight, 0);
  if (track == nullptr) return nullptr;
  Media media = NewTrackMedia(track, VideoMediaType, timeScale, nullptr, 0);
  if (media == nullptr) return nullptr;
  BeginMediaEdits(media);
  HostObject object = PluginNewInstance("QTVideoTrack");
  if (object != nullptr) {
    AttachTrackObject(object, track, self);
    // With the flag set, QTVideoTrackAppendPicture doesn't begin edits again and leaves mediaMark
    // at zero. The destructor then inserts the new media from its start and ends the edits begun
    // here.
    QTVideoTrackDataOf(object).editsOpen = 1;
  } else {
    // No object will ever end the edits begun for it.
    EndMediaEdits(media);
  }
  // The movie has gained a track by now, so it counts as changed even when no object could be
  // created.
  EditableMovieDataOf(self).changed = 1;
  return object;
}
