// QTTrack: one track of an EditableMovie's movie. Every track object, whatever its class,
// carries this block; the subclasses add their own after it.
#pragma once

#include <cstdint>

#include "frame/host_interface.h"
#include "frame/toolbox.h"

struct QTTrackData {
  Track track;       // set once by the factory; nil in a block no factory filled
  HostObject owner;  // the EditableMovie whose movie holds the track; locked by the factory
};
static_assert(sizeof(QTTrackData) == 8);

// The object's QTTrackData (for QTTrack and both subclasses).
QTTrackData& QTTrackDataOf(HostObject trackObject);

// The owner's movie when the object wraps a track that is still in it, else nil. A block
// no factory filled, a track this object deleted and a track another object deleted all
// give nil, so members never hand a stale track to the toolbox.
Movie QTTrackLiveMovie(const QTTrackData& data);

// The track's media, or nil when the object wraps no live track.
Media QTTrackLiveMedia(const QTTrackData& data);

// --- QTTrack members, in the catalogue's order ---------------------------------------------

double QTTrackGetDuration(HostObject self, uint32_t);
Boolean QTTrackGetEnabled(HostObject self, uint32_t);
void QTTrackSetEnabled(HostObject self, uint32_t, Boolean value);
HostString QTTrackGetMediaType(HostObject self, uint32_t);
int32_t QTTrackGetTrackOffset(HostObject self, uint32_t);
void QTTrackSetTrackOffset(HostObject self, uint32_t, int32_t value);
int32_t QTTrackGetTimeScale(HostObject self, uint32_t);
void QTTrackSetTimeScale(HostObject self, uint32_t, int32_t value);
int32_t QTTrackGetTimeDuration(HostObject self, uint32_t);
int32_t QTTrackGetTrackID(HostObject self, uint32_t);

void QTTrackFindFirstSample(HostObject self);
void QTTrackFindNextSample(HostObject self);
void QTTrackFindFirstKeyFrame(HostObject self);
void QTTrackFindNextKeyFrame(HostObject self);
int32_t QTTrackDataSize(HostObject self, int32_t startTime, int32_t durationTime);
void QTTrackDeleteTrackSegment(HostObject self, double startTime, double duration);
void QTTrackDelete(HostObject self);

void QTTrackDestructor(HostObject self);

// --- Track factories: EditableMovie methods --------------------------------------------------

HostObject EditableMovieTrack(HostObject self, int32_t index);
HostObject EditableMovieVideoTrack(HostObject self, int32_t index);
HostObject EditableMovieNewVideoTrack(HostObject self, int32_t width, int32_t height, int32_t timeScale);

// The movie track numbered index (from 1) when its media is of mediaType (0: any kind), else
// nil. The existing-track factories of every track class share it.
Track FindMovieTrack(Movie movie, int32_t index, OSType mediaType);

// Fills the new object's QTTrackData and takes the object's reference on its movie.
void AttachTrackObject(HostObject trackObject, Track track, HostObject owner);
