// The host runtime as the plugin sees it: the registration records it hands over, the
// references it gets back, and one accessor per named host entry point.
//
// The records and the list of entry points are those of abi/plugin_abi.h, which the host
// compiles too. Nothing here knows how the host is built: the plugin reaches it only through
// the resolver handed to ORVAPluginMain.
#pragma once

#include <cstddef>
#include <cstdint>

#include "abi/plugin_abi.h"
#include "frame/toolbox.h"

inline constexpr uint32_t kPluginInterfaceVersion = ORVA_INTERFACE_VERSION;

// --- Host entry points ------------------------------------------------------------------
// Each accessor looks its entry point up by name on first use and keeps the answer; while
// the host has none of that name, the call does nothing and yields 0, nil or false, and the
// next call asks again.

#define ORVA_DECLARE_ACCESSOR(id, name, result, parameters, arguments) result name parameters;
ORVA_HOST_ENTRIES(ORVA_DECLARE_ACCESSOR)
#undef ORVA_DECLARE_ACCESSOR

// Keeps the host's resolver and announces the interface version (looked up on the spot,
// never cached). Called once, by ORVAPluginMain.
void ConnectHost(EntryResolver resolver);

// --- Reading host objects -----------------------------------------------------------------

// The object's data block for the class that declares it (the host put its offset in word 5).
inline void* ClassData(HostObject object, const ClassDefinition& definition) {
  return reinterpret_cast<char*>(object) + definition.dataOffset;
}

template <typename Data>
Data& ClassDataAs(HostObject object, const ClassDefinition& definition) {
  return *static_cast<Data*>(ClassData(object, definition));
}

// A host String record: word 2 points at a buffer whose text starts at its second byte,
// word 4 holds the length. Zero bytes may occur in the text.
int32_t HostStringLength(HostString string);
const char* HostStringBytes(HostString string);
