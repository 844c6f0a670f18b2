// QTSoundTrack: a sound track of an EditableMovie. Beside the QTTrack block every track
// object has, it keeps the media-edit state it wants and a cache of the track's sound
// format and levels as last read or set.
#pragma once

#include <cstddef>
#include <cstdint>

#include "frame/host_interface.h"
#include "frame/toolbox.h"

struct QTSoundTrackData {
  uint8_t editsOpen;  // media edits are taken to be open; the destructor ends them
  uint8_t reserved0[3];
  UnsignedFixed sampleRate;  // of the media's first sample description, as last read
  int16_t sampleSize;
  int16_t numChannels;
  OSType format;
  int32_t volume;  // 8.8, as last read or set through Volume
  int16_t balance;  // the sound media handler's own units, as last read or set
  int16_t bass;
  int16_t treble;
  uint8_t reserved1[10];  // the block keeps the catalogue's size of 36 bytes
};
static_assert(sizeof(QTSoundTrackData) == 36);
static_assert(offsetof(QTSoundTrackData, sampleRate) == 4);
static_assert(offsetof(QTSoundTrackData, format) == 12);
static_assert(offsetof(QTSoundTrackData, treble) == 24);

QTSoundTrackData& QTSoundTrackDataOf(HostObject soundTrack);

// --- Properties, in the catalogue's order --------------------------------------------------

int32_t QTSoundTrackGetVolume(HostObject self, uint32_t);
void QTSoundTrackSetVolume(HostObject self, uint32_t, int32_t value);
int32_t QTSoundTrackGetBalance(HostObject self, uint32_t);
void QTSoundTrackSetBalance(HostObject self, uint32_t, int32_t value);
int32_t QTSoundTrackGetBass(HostObject self, uint32_t);
void QTSoundTrackSetBass(HostObject self, uint32_t, int32_t value);
int32_t QTSoundTrackGetTreble(HostObject self, uint32_t);
void QTSoundTrackSetTreble(HostObject self, uint32_t, int32_t value);
int32_t QTSoundTrackGetSampleRate(HostObject self, uint32_t);
int32_t QTSoundTrackGetSampleSize(HostObject self, uint32_t);
Boolean QTSoundTrackGetStereo(HostObject self, uint32_t);
HostString QTSoundTrackGetCompressor(HostObject self, uint32_t);

// --- Methods -------------------------------------------------------------------------------

void QTSoundTrackSet3D(HostObject self, HostObject threeDeeAudio);
HostObject QTSoundTrackGet3D(HostObject self);
void QTSoundTrackInsertSoundTrackSegment(HostObject self, HostObject sourceTrack, double sourcePosition,
                                         double sourceDuration, double destinationPosition, Boolean copyMedia,
                                         Boolean showProgress);
void QTSoundTrackInsertEmptySoundTrackSegment(HostObject self, double thePosition, double theDuration);
void QTSoundTrackAppendSoundTrackSegment(HostObject self, HostObject sourceTrack, double sourcePosition,
                                         double sourceDuration, Boolean copyMedia, Boolean showProgress);

void QTSoundTrackDestructor(HostObject self);

// --- Track factories: EditableMovie methods --------------------------------------------------

HostObject EditableMovieSoundTrack(HostObject self, int32_t index);
HostObject EditableMovieNewSoundTrack(HostObject self);
