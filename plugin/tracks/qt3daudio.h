// QT3DAudio: one set of sound localization settings, held as the first 84 bytes of the
// toolbox's 196-byte localization record, word for word.
#pragma once

#include <cstdint>

#include "frame/host_interface.h"

// QTSoundTrackSet3D and QTSoundTrackGet3D copy the first 64 bytes to and from the toolbox record
// with memcpy, so field order and widths must not change.
struct QT3DAudioData {
  uint32_t cpuLoad;
  int32_t medium;
  float humidity;
  float roomSize;
  float roomReflectivity;
  float reverbAttenuation;
  int32_t sourceMode;
  float referenceDistance;
  float coneAngleCos;
  float coneAttenuation;
  float elevation;
  float azimuth;
  float distance;
  float projectionAngle;
  float sourceVelocity;
  float listenerVelocity;
  // Not carried between track and object: zeros are sent to the track, and the words are cleared
  // on the way back.
  uint32_t reserved[4];
  // Copied on its own, since the reserved words part it from the block copied in one go.
  uint32_t virtualSourceCount;
};
// 21 words of 4 bytes; padding or an added field would stop the build here.
static_assert(sizeof(QT3DAudioData) == 84);
static_assert(offsetof(QT3DAudioData, listenerVelocity) == 60);
static_assert(offsetof(QT3DAudioData, virtualSourceCount) == 80);

void QT3DAudioConstructor(HostObject self);

Boolean QT3DAudioGetCPULoad(HostObject self, uint32_t);
void QT3DAudioSetCPULoad(HostObject self, uint32_t, Boolean value);
int32_t QT3DAudioGetMedium(HostObject self, uint32_t);
void QT3DAudioSetMedium(HostObject self, uint32_t, int32_t value);
double QT3DAudioGetHumidity(HostObject self, uint32_t);
void QT3DAudioSetHumidity(HostObject self, uint32_t, double value);
double QT3DAudioGetRoomReflectivity(HostObject self, uint32_t);
void QT3DAudioSetRoomReflectivity(HostObject self, uint32_t, double value);
int32_t QT3DAudioGetSourceMode(HostObject self, uint32_t);
void QT3DAudioSetSourceMode(HostObject self, uint32_t, int32_t value);
double QT3DAudioGetLocationDistance(HostObject self, uint32_t);
void QT3DAudioSetLocationDistance(HostObject self, uint32_t, double value);

// A reference to the object's own block, so writing through it changes the object.
QT3DAudioData& QT3DAudioSettings(HostObject self);

// The properties that store their value as it comes, one instance per field.
template <float QT3DAudioData::*field>
double QT3DAudioGetFloat(HostObject self, uint32_t) {
  return QT3DAudioSettings(self).*field;
}
template <float QT3DAudioData::*field>
void QT3DAudioSetFloat(HostObject self, uint32_t, double value) {
  // Narrowed to float with no range check, so 0.1 reads back as about 0.100000001.
  QT3DAudioSettings(self).*field = static_cast<float>(value);
}
