#include "tracks/qt_sound_track.h"

#include <cstring>

#include "frame/class_records.h"
#include "frame/conversions.h"
#include "movie/editable_movie.h"
#include "movie/editable_movie_editing.h"
#include "tracks/qt3daudio.h"
#include "tracks/qt_track.h"
#include "tracks/track_segments.h"

namespace {

// What a new sound track reports until its media has a sample description: the format its
// media is made for (44100 units a second, full volume).
constexpr UnsignedFixed kNewTrackSampleRate = 44100u << 16;
constexpr int16_t kNewTrackSampleSize = 16;
constexpr int16_t kNewTrackChannels = 2;
constexpr OSType kUncompressedFormat = QT_FOUR_CHAR('N', 'O', 'N', 'E');
constexpr int32_t kLoudestVolume = 512;  // 8.8: twice full volume

// The settings the QT3DAudio block mirrors: the record's first 16 words.
constexpr size_t kLocalizationWords = offsetof(SoundLocalizationSettings, reserved0);
static_assert(kLocalizationWords == offsetof(QT3DAudioData, reserved));
static_assert(offsetof(SoundLocalizationSettings, virtualSourceCount) ==
              offsetof(QT3DAudioData, virtualSourceCount));

// The sound media handler of the object's track, asked afresh each time; nil without one.
MediaHandler LiveHandler(HostObject self) {
  Media media = QTTrackLiveMedia(QTTrackDataOf(self));
  return media != nullptr ? GetMediaHandler(media) : nullptr;
}

void MarkChanged(HostObject self) { EditableMovieDataOf(QTTrackDataOf(self).owner).changed = 1; }

// Copies the format of a machine-order sound description into the cache. Fewer bytes than
// a SoundDescription hold no format, so they leave the cache as it was.
bool CacheSoundFormat(QTSoundTrackData& sound, Handle description) {
  if (GetHandleSize(description) < static_cast<Size>(sizeof(SoundDescription))) return false;
  SoundDescription d;
  std::memcpy(&d, *description, sizeof d);
  sound.sampleRate = d.sampleRate;
  sound.numChannels = d.numChannels;
  sound.sampleSize = d.sampleSize;
  sound.format = d.dataFormat;
  return true;
}

void RefreshSoundFormat(HostObject self) {
  Media media = QTTrackLiveMedia(QTTrackDataOf(self));
  if (media == nullptr) return;
  Handle h = NewHandle(0);
  if (h == nullptr) return;
  GetMediaSampleDescription(media, 1, reinterpret_cast<SampleDescriptionHandle>(h));
  CacheSoundFormat(QTSoundTrackDataOf(self), h);
  DisposeHandle(h);
}

void FinishEdit(HostObject self, Movie movie) {
  RefreshMovie(movie);
  MarkChanged(self);
  BumpChangeCount(QTTrackDataOf(self).owner);
}

// The sound block's part in a segment copy: it appends no samples of its own, and an empty
// track takes the source's rate.
SegmentCopyRules CopyRules(HostObject self) {
  return {
      .editsOpen = QTSoundTrackDataOf(self).editsOpen, .mediaMark = nullptr, .emptyTrackTakesSourceTimeScale = true};
}

}  // namespace

QTSoundTrackData& QTSoundTrackDataOf(HostObject soundTrack) {
  return ClassDataAs<QTSoundTrackData>(soundTrack, gQTSoundTrackClass);
}

// --- Properties ------------------------------------------------------------------------------
// Without a live track the getters answer from the cache (all zero in a block no factory
// filled) and the setters do nothing.

int32_t QTSoundTrackGetVolume(HostObject self, uint32_t) {
  QTSoundTrackData& sound = QTSoundTrackDataOf(self);
  const QTTrackData& data = QTTrackDataOf(self);
  if (QTTrackLiveMovie(data) == nullptr) return sound.volume;
  sound.volume = GetTrackVolume(data.track);
  return sound.volume;
}

void QTSoundTrackSetVolume(HostObject self, uint32_t, int32_t value) {
  const QTTrackData& data = QTTrackDataOf(self);
  if (QTTrackLiveMovie(data) == nullptr) return;
  // Louder than twice full volume is held there; there is no lower bound.
  const int32_t volume = value > kLoudestVolume ? kLoudestVolume : value;
  QTSoundTrackDataOf(self).volume = volume;
  SetTrackVolume(data.track, static_cast<SInt16>(volume));
  MarkChanged(self);
}

int32_t QTSoundTrackGetBalance(HostObject self, uint32_t) {
  QTSoundTrackData& sound = QTSoundTrackDataOf(self);
  if (MediaHandler mh = LiveHandler(self)) MediaGetSoundBalance(mh, &sound.balance);
  return sound.balance;
}

void QTSoundTrackSetBalance(HostObject self, uint32_t, int32_t value) {
  MediaHandler mh = LiveHandler(self);
  if (mh == nullptr) return;
  QTSoundTrackData& sound = QTSoundTrackDataOf(self);
  sound.balance = static_cast<int16_t>(value);
  MediaSetSoundBalance(mh, sound.balance);
  MarkChanged(self);
}

int32_t QTSoundTrackGetBass(HostObject self, uint32_t) {
  QTSoundTrackData& sound = QTSoundTrackDataOf(self);
  if (MediaHandler mh = LiveHandler(self)) MediaGetSoundBassAndTreble(mh, &sound.bass, &sound.treble);
  return sound.bass;
}

// Bass and treble travel together: the one not being set goes as last read or set.
void QTSoundTrackSetBass(HostObject self, uint32_t, int32_t value) {
  MediaHandler mh = LiveHandler(self);
  if (mh == nullptr) return;
  QTSoundTrackData& sound = QTSoundTrackDataOf(self);
  sound.bass = static_cast<int16_t>(value);
  MediaSetSoundBassAndTreble(mh, sound.bass, sound.treble);
  MarkChanged(self);
}

int32_t QTSoundTrackGetTreble(HostObject self, uint32_t) {
  QTSoundTrackData& sound = QTSoundTrackDataOf(self);
  if (MediaHandler mh = LiveHandler(self)) MediaGetSoundBassAndTreble(mh, &sound.bass, &sound.treble);
  return sound.treble;
}

void QTSoundTrackSetTreble(HostObject self, uint32_t, int32_t value) {
  MediaHandler mh = LiveHandler(self);
  if (mh == nullptr) return;
  QTSoundTrackData& sound = QTSoundTrackDataOf(self);
  sound.treble = static_cast<int16_t>(value);
  MediaSetSoundBassAndTreble(mh, sound.bass, sound.treble);
  MarkChanged(self);
}

int32_t QTSoundTrackGetSampleRate(HostObject self, uint32_t) {
  RefreshSoundFormat(self);
  // Whole hertz: the fraction of the 16.16 rate is dropped.
  return static_cast<int32_t>(QTSoundTrackDataOf(self).sampleRate >> 16);
}

int32_t QTSoundTrackGetSampleSize(HostObject self, uint32_t) {
  RefreshSoundFormat(self);
  return QTSoundTrackDataOf(self).sampleSize;
}

Boolean QTSoundTrackGetStereo(HostObject self, uint32_t) {
  RefreshSoundFormat(self);
  return QTSoundTrackDataOf(self).numChannels == 2 ? 1 : 0;
}

HostString QTSoundTrackGetCompressor(HostObject self, uint32_t) {
  RefreshSoundFormat(self);
  const OSType format = QTSoundTrackDataOf(self).format;
  // A block that never knew a format (no factory filled it) names none.
  return format != 0 ? StringFromOSType(format) : nullptr;
}

// --- 3D sound --------------------------------------------------------------------------------

void QTSoundTrackSet3D(HostObject self, HostObject threeDeeAudio) {
  // A nil QT3DAudio has no settings to give.
  if (threeDeeAudio == nullptr) return;
  const QTTrackData& data = QTTrackDataOf(self);
  if (QTTrackLiveMovie(data) == nullptr) return;
  const QT3DAudioData& audio = QT3DAudioSettings(threeDeeAudio);
  // The reserved words and the virtual sources always go as zeros.
  SoundLocalizationSettings record{};
  std::memcpy(&record, &audio, kLocalizationWords);
  record.virtualSourceCount = audio.virtualSourceCount;
  Handle h = nullptr;
  if (PtrToHand(&record, &h, sizeof record) != noErr || h == nullptr) return;
  SetTrackSoundLocalizationSettings(data.track, h);
  DisposeHandle(h);
  MarkChanged(self);
}

HostObject QTSoundTrackGet3D(HostObject self) {
  const QTTrackData& data = QTTrackDataOf(self);
  if (QTTrackLiveMovie(data) == nullptr) return nullptr;
  Handle h = nullptr;
  if (GetTrackSoundLocalizationSettings(data.track, &h) != noErr) {
    if (h != nullptr) DisposeHandle(h);
    return nullptr;
  }
  if (h == nullptr) return nullptr;
  // A record too short for the settings is treated as no settings, never read past its end.
  if (GetHandleSize(h) < static_cast<Size>(sizeof(QT3DAudioData))) {
    DisposeHandle(h);
    return nullptr;
  }
  HLock(h);
  HostObject object = PluginNewInstance("QT3DAudio");
  if (object == nullptr) {
    DisposeHandle(h);
    return nullptr;
  }
  // The values come over exactly as the track holds them; the setters' rules do not apply.
  QT3DAudioData& audio = QT3DAudioSettings(object);
  std::memcpy(&audio, *h, kLocalizationWords);
  for (uint32_t& word : audio.reserved) word = 0;
  std::memcpy(&audio.virtualSourceCount, *h + offsetof(SoundLocalizationSettings, virtualSourceCount),
              sizeof audio.virtualSourceCount);
  DisposeHandle(h);
  return object;
}

// --- Segments --------------------------------------------------------------------------------

void QTSoundTrackInsertSoundTrackSegment(HostObject self, HostObject sourceTrack, double sourcePosition,
                                         double sourceDuration, double destinationPosition, Boolean copyMedia,
                                         Boolean showProgress) {
  CopyTrackSegment(self, sourceTrack, sourcePosition, sourceDuration, &destinationPosition, copyMedia, showProgress,
                   CopyRules(self));
}

void QTSoundTrackAppendSoundTrackSegment(HostObject self, HostObject sourceTrack, double sourcePosition,
                                         double sourceDuration, Boolean copyMedia, Boolean showProgress) {
  CopyTrackSegment(self, sourceTrack, sourcePosition, sourceDuration, nullptr, copyMedia, showProgress,
                   CopyRules(self));
}

void QTSoundTrackInsertEmptySoundTrackSegment(HostObject self, double thePosition, double theDuration) {
  const QTTrackData& data = QTTrackDataOf(self);
  Movie movie = QTTrackLiveMovie(data);
  if (movie == nullptr) return;
  QTSoundTrackData& sound = QTSoundTrackDataOf(self);
  Media media = GetTrackMedia(data.track);
  const bool editsWereOpen = sound.editsOpen != 0;
  SetMediaEdits(sound.editsOpen, media, true);
  const TimeValue position = SecondsToTime(thePosition, GetMovieTimeScale(movie));
  const TimeValue span = SecondsToTime(theDuration, GetMovieTimeScale(movie));
  if (InsertEmptyTrackSegment(data.track, position, span) != noErr) return;
  SetMediaEdits(sound.editsOpen, media, editsWereOpen);
  FinishEdit(self, movie);
}

void QTSoundTrackDestructor(HostObject self) {
  QTSoundTrackData& sound = QTSoundTrackDataOf(self);
  if (sound.editsOpen != 1) return;
  if (Media media = QTTrackLiveMedia(QTTrackDataOf(self))) EndMediaEdits(media);
  sound.editsOpen = 0;
}

// --- Factories -------------------------------------------------------------------------------

HostObject EditableMovieSoundTrack(HostObject self, int32_t index) {
  Track track = FindMovieTrack(EditableMovieDataOf(self).movie, index, SoundMediaType);
  if (track == nullptr) return nullptr;
  Handle description = NewHandle(0);
  if (description == nullptr) return nullptr;
  HostObject object = PluginNewInstance("QTSoundTrack");
  if (object == nullptr) {
    DisposeHandle(description);
    return nullptr;
  }
  AttachTrackObject(object, track, self);
  Media media = GetTrackMedia(track);
  GetMediaSampleDescription(media, 1, reinterpret_cast<SampleDescriptionHandle>(description));
  QTSoundTrackData& sound = QTSoundTrackDataOf(object);
  // Without a description the block stays zero; the format getters read it on demand.
  if (CacheSoundFormat(sound, description)) {
    sound.editsOpen = 1;
    // The handler's levels fill the cache; without a handler they stay 0. The volume is read
    // from the track whenever it is asked for.
    MediaHandler mh = GetMediaHandler(media);
    MediaGetSoundBassAndTreble(mh, &sound.bass, &sound.treble);
    MediaGetSoundBalance(mh, &sound.balance);
  }
  DisposeHandle(description);
  return object;
}

HostObject EditableMovieNewSoundTrack(HostObject self) {
  Movie movie = EditableMovieDataOf(self).movie;
  if (movie == nullptr) return nullptr;
  Track track = NewMovieTrack(movie, 0, 0, 0x100);
  if (track == nullptr) return nullptr;
  Media media = NewTrackMedia(track, SoundMediaType, 44100, nullptr, 0);
  if (media == nullptr) return nullptr;
  HostObject object = PluginNewInstance("QTSoundTrack");
  if (object != nullptr) {
    AttachTrackObject(object, track, self);
    QTSoundTrackData& sound = QTSoundTrackDataOf(object);
    // Media edits are not begun; the first segment method puts the media into this state.
    sound.editsOpen = 1;
    sound.sampleRate = kNewTrackSampleRate;
    sound.sampleSize = kNewTrackSampleSize;
    sound.numChannels = kNewTrackChannels;
    sound.format = kUncompressedFormat;
    sound.volume = 0x100;
  }
  EditableMovieDataOf(self).changed = 1;
  return object;
}
