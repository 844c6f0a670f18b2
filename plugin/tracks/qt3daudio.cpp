/*
 * Keeps the 3D sound settings of one object and corrects out-of-range values as they are stored,
 * so the getters return the field with no checks of their own. The accessors reach the object's
 * block through QT3DAudioSettings. QTSoundTrackGet3D fills that block directly from a track, so a
 * getter can also return a value its setter would have replaced.
 */
#include "tracks/qt3daudio.h"

#include "frame/class_records.h"

namespace {

// Conditions are written so that a NaN fails each of them and is stored as it came.
float Humidity(double value) {
  if (value < 0.0) return 0.0f;
  if (value > 100.0) return 100.0f;
  return static_cast<float>(value);
}

// Zero and above become -1, the constructor's default: 0.5 is stored as -1, while -3.5 is kept.
float RoomReflectivity(double value) { return value >= 0.0 ? -1.0f : static_cast<float>(value); }

}  // namespace

QT3DAudioData& QT3DAudioSettings(HostObject self) {
  return ClassDataAs<QT3DAudioData>(self, gQT3DAudioClass);
}

void QT3DAudioConstructor(HostObject self) {
  QT3DAudioData& settings = QT3DAudioSettings(self);
  settings = QT3DAudioData{};
  settings.roomReflectivity = -1.0f;
  settings.referenceDistance = 1.0f;
  settings.distance = 1.0f;
  settings.projectionAngle = 1.0f;
}

Boolean QT3DAudioGetCPULoad(HostObject self, uint32_t) {
  // Only the low byte fits the result, so a stored 0x100 reads as 0.
  return static_cast<Boolean>(QT3DAudioSettings(self).cpuLoad & 0xFF);
}
void QT3DAudioSetCPULoad(HostObject self, uint32_t, Boolean value) { QT3DAudioSettings(self).cpuLoad = value; }

int32_t QT3DAudioGetMedium(HostObject self, uint32_t) { return QT3DAudioSettings(self).medium; }
void QT3DAudioSetMedium(HostObject self, uint32_t, int32_t value) {
  QT3DAudioSettings(self).medium = (value == 0 || value == 1) ? value : 0;
}

double QT3DAudioGetHumidity(HostObject self, uint32_t) { return QT3DAudioSettings(self).humidity; }
void QT3DAudioSetHumidity(HostObject self, uint32_t, double value) {
  QT3DAudioSettings(self).humidity = Humidity(value);
}

double QT3DAudioGetRoomReflectivity(HostObject self, uint32_t) {
  return QT3DAudioSettings(self).roomReflectivity;
}
void QT3DAudioSetRoomReflectivity(HostObject self, uint32_t, double value) {
  QT3DAudioSettings(self).roomReflectivity = RoomReflectivity(value);
}

int32_t QT3DAudioGetSourceMode(HostObject self, uint32_t) { return QT3DAudioSettings(self).sourceMode; }
void QT3DAudioSetSourceMode(HostObject self, uint32_t, int32_t value) {
  // Out of range falls back to 0, not to the nearest limit: 4 gives 0, not 3.
  QT3DAudioSettings(self).sourceMode = (value >= 0 && value <= 3) ? value : 0;
}

double QT3DAudioGetLocationDistance(HostObject self, uint32_t) { return QT3DAudioSettings(self).distance; }
void QT3DAudioSetLocationDistance(HostObject self, uint32_t, double value) {
  QT3DAudioData& settings = QT3DAudioSettings(self);
  if (value <= 0.0) {
    // A source at no distance is rendered as an ambient one.
    settings.distance = 0.0f;
    // A later positive distance leaves this mode in place, so a caller wanting another mode sets
    // it after the distance.
    settings.sourceMode = 2;
  } else {
    settings.distance = static_cast<float>(value);
  }
}
