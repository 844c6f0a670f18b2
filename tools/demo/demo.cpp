// A short tour of the plugin through the host runtime: what it registered, and one of its
// objects at work, called by name as any host program calls it.
#include <cstdio>
#include <exception>

#include "orva/host.h"

namespace {

const char* AccessName(orva::PropertyAccess access) {
  switch (access) {
    case orva::PropertyAccess::ReadWrite: return "read/write";
    case orva::PropertyAccess::ReadOnly: return "read-only";
    case orva::PropertyAccess::DataField: return "data field";
  }
  return "";
}

void ShowRegistration(const orva::Runtime& runtime) {
  std::printf("plugin interface version %d\n", runtime.pluginVersion().value_or(0));
  for (const auto& name : runtime.classNames()) {
    const orva::ClassInfo info = runtime.classInfo(name);
    if (info.hostClass && info.properties.empty() && info.methods.empty()) continue;
    std::printf("\nclass %s%s%s (%u-byte data block)\n", info.name.c_str(),
                info.superclass.empty() ? "" : " inherits ", info.superclass.c_str(), info.dataSize);
    for (const auto& property : info.properties) {
      std::printf("  %-26s %-10s %s\n", property.name.c_str(), property.typeName.c_str(),
                  AccessName(property.access));
    }
    for (const auto& method : info.methods) std::printf("  %s\n", method.declaration.c_str());
  }
  for (const auto& method : runtime.globalMethods()) std::printf("global %s\n", method.declaration.c_str());
}

void ShowSoundSettings(orva::Runtime& runtime) {
  orva::Ref audio = runtime.newInstance("QT3DAudio");
  std::printf("\na new QT3DAudio: RoomReflectivity %g, LocationDistance %g\n",
              runtime.get(audio, "RoomReflectivity").asDouble(),
              runtime.get(audio, "LocationDistance").asDouble());
  runtime.set(audio, "Humidity", 150.0);
  runtime.set(audio, "LocationDistance", 0.0);
  std::printf("after Humidity = 150 and LocationDistance = 0: Humidity %g, SourceMode %d\n",
              runtime.get(audio, "Humidity").asDouble(), runtime.get(audio, "SourceMode").asInteger());
}

}  // namespace

int main() {
  try {
    orva::Runtime runtime;
    ShowRegistration(runtime);
    ShowSoundSettings(runtime);
    std::printf("\nlive objects %d, live Strings %d\n", runtime.liveObjects(), runtime.liveStrings());
    return 0;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "demo: %s\n", error.what());
    return 1;
  }
}
