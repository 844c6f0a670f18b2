// Every record the plugin hands to the host, one block per class in registration order.
// The records are plain aggregates of addresses, so they are laid out by the linker and
// loading the library runs no code; the host writes word 5 of each ClassDefinition.
#include "catalogue.h"

#include <array>
#include <iterator>

#include "qt3daudio.h"

// Address of a plugin function as the records carry it.
#define FN(function) reinterpret_cast<const void*>(&(function))

#define READ_WRITE(name, type, getter, setter) {0, name, type, 0, FN(getter), FN(setter), 0, {}}
#define NO_METHODS nullptr, 0

// --- QT3DAudio ----------------------------------------------------------------------------

static PropertyDefinition gQT3DAudioProperties[] = {
    READ_WRITE("CPULoad", "Boolean", QT3DAudioGetCPULoad, QT3DAudioSetCPULoad),
    READ_WRITE("Medium", "Integer", QT3DAudioGetMedium, QT3DAudioSetMedium),
    READ_WRITE("Humidity", "Double", QT3DAudioGetHumidity, QT3DAudioSetHumidity),
    READ_WRITE("RoomSize", "Double", QT3DAudioGetFloat<&QT3DAudioData::roomSize>,
               QT3DAudioSetFloat<&QT3DAudioData::roomSize>),
    READ_WRITE("RoomReflectivity", "Double", QT3DAudioGetRoomReflectivity,
               QT3DAudioSetRoomReflectivity),
    READ_WRITE("ReverbAttenuation", "Double", QT3DAudioGetFloat<&QT3DAudioData::reverbAttenuation>,
               QT3DAudioSetFloat<&QT3DAudioData::reverbAttenuation>),
    READ_WRITE("SourceMode", "Integer", QT3DAudioGetSourceMode, QT3DAudioSetSourceMode),
    READ_WRITE("ReferenceDistance", "Double", QT3DAudioGetFloat<&QT3DAudioData::referenceDistance>,
               QT3DAudioSetFloat<&QT3DAudioData::referenceDistance>),
    READ_WRITE("ConeAngleCos", "Double", QT3DAudioGetFloat<&QT3DAudioData::coneAngleCos>,
               QT3DAudioSetFloat<&QT3DAudioData::coneAngleCos>),
    READ_WRITE("ConeAttenuation", "Double", QT3DAudioGetFloat<&QT3DAudioData::coneAttenuation>,
               QT3DAudioSetFloat<&QT3DAudioData::coneAttenuation>),
    READ_WRITE("LocationElevation", "Double", QT3DAudioGetFloat<&QT3DAudioData::elevation>,
               QT3DAudioSetFloat<&QT3DAudioData::elevation>),
    READ_WRITE("LocationAzimuth", "Double", QT3DAudioGetFloat<&QT3DAudioData::azimuth>,
               QT3DAudioSetFloat<&QT3DAudioData::azimuth>),
    READ_WRITE("LocationDistance", "Double", QT3DAudioGetLocationDistance,
               QT3DAudioSetLocationDistance),
    READ_WRITE("LocationProjectionAngle", "Double", QT3DAudioGetFloat<&QT3DAudioData::projectionAngle>,
               QT3DAudioSetFloat<&QT3DAudioData::projectionAngle>),
    READ_WRITE("LocationSourceVelocity", "Double", QT3DAudioGetFloat<&QT3DAudioData::sourceVelocity>,
               QT3DAudioSetFloat<&QT3DAudioData::sourceVelocity>),
    READ_WRITE("LocationListenerVelocity", "Double",
               QT3DAudioGetFloat<&QT3DAudioData::listenerVelocity>,
               QT3DAudioSetFloat<&QT3DAudioData::listenerVelocity>),
};

ClassDefinition gQT3DAudioClass = {kPluginInterfaceVersion, "QT3DAudio", nullptr,
                                   sizeof(QT3DAudioData), 0, FN(QT3DAudioConstructor), nullptr,
                                   gQT3DAudioProperties, std::size(gQT3DAudioProperties),
                                   NO_METHODS, {}};

// --- Registration order -------------------------------------------------------------------
// Classes: QT3DAudio, QTEffect, QTEffectSequence, QTUserData, QTTrack, QTVideoTrack,
// QTGraphicsExporter, QTSoundTrack, EditableMovie; then the extensions of MoviePlayer and
// FolderItem; then the global methods GetQTGraphicsExporter, GetQTSMPTEEffect,
// GetQTCrossFadeEffect. Every class named as a superclass, a property type or in a
// declaration is registered before any record that names it. A class joins its list here
// the moment it is written.

static ClassDefinition* const gClasses[] = {&gQT3DAudioClass};
static const std::array<ClassDefinition*, 0> gExtensions = {};
static const std::array<MethodDefinition*, 0> gGlobalMethods = {};

void RegisterCatalogue() {
  // No result is looked at: a record the host refuses does not stop the ones after it.
  for (ClassDefinition* definition : gClasses) PluginRegisterClass(definition);
  for (ClassDefinition* definition : gExtensions) PluginRegisterClassExtension(definition);
  for (MethodDefinition* definition : gGlobalMethods) PluginRegisterMethod(definition);
}
