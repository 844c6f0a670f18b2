// QTVideoTrack: a video track that host Pictures are compressed into, and that segments of
// other video tracks are copied into. The block sits beside the QTTrackData every track
// object has.
#pragma once

#include <cstddef>
#include <cstdint>

#include "frame/host_interface.h"
#include "frame/toolbox.h"

struct QTVideoTrackData {
  uint8_t editsOpen;        // media edits are open on the track's media for this object
  int32_t mediaMark;        // media time from which samples are not yet part of the track
  uint8_t settingsReady;    // the ICM settings below are filled in
  int16_t depth;            // ICM path: pixel depth of the world and the compression
  CodecQ spatialQuality;
  CodecQ temporalQuality;
  CodecType codecType;
  CodecComponent codec;     // 0: any codec of codecType
  int32_t keyFrameRate;
  ComponentInstance compressor;  // the standard compression component; not nil selects its path
  uint8_t buffersReady;     // ICM path: gworld, dataBuffer and imageDescription exist
  int32_t maxDataSize;      // size of dataBuffer
  Handle dataBuffer;
  GWorldPtr gworld;         // always this object's own, whichever path made it
  ImageSequence sequence;   // ICM path; 0: none
  ImageDescriptionHandle imageDescription;  // ICM path: ours; standard path: the component's
  uint8_t beginPending;     // a sequence must be begun before the next frame
  uint32_t reserved;
};
static_assert(sizeof(QTVideoTrackData) == 68);
static_assert(offsetof(QTVideoTrackData, mediaMark) == 4);
static_assert(offsetof(QTVideoTrackData, compressor) == 32);
static_assert(offsetof(QTVideoTrackData, beginPending) == 60);

QTVideoTrackData& QTVideoTrackDataOf(HostObject videoTrack);

void QTVideoTrackAppendPicture(HostObject self, HostObject pic);
Boolean QTVideoTrackSelectCompressionSettings(HostObject self);
void QTVideoTrackInsertVideoTrackSegment(HostObject self, HostObject sourceTrack, double sourcePosition,
                                         double sourceDuration, double destinationPosition, Boolean copyMedia,
                                         Boolean showProgress);
void QTVideoTrackAppendVideoTrackSegment(HostObject self, HostObject sourceTrack, double sourcePosition,
                                         double sourceDuration, Boolean copyMedia, Boolean showProgress);

void QTVideoTrackDestructor(HostObject self);
