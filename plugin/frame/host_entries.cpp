// Lazily bound host entry points: one slot per name, filled on first use and kept, so the
// plugin runs under any host that offers these names, and under one that lacks some.
#include "frame/host_entries.h"

#define ORVA_ENTRY_NAME(id, name, result, parameters, arguments) #name,
const char* const kHostEntryNames[kHostEntryCount] = {ORVA_HOST_ENTRIES(ORVA_ENTRY_NAME)};
#undef ORVA_ENTRY_NAME

namespace {

// Constant-initialised: loading the library runs no code of ours.
constinit HostEntries gHost;

}  // namespace

void ConnectHost(EntryResolver resolver) {
  gHost.Connect(resolver);
  if (resolver == nullptr) return;
  if (auto announce = reinterpret_cast<RegisterPluginVersionEntry>(resolver("RegisterPluginVersion"))) {
    announce(kPluginInterfaceVersion);
  }
}

#define ORVA_DEFINE_ACCESSOR(id, name, result, parameters, arguments) \
  result name parameters { return gHost.Bind<result parameters>(k##id) arguments; }
ORVA_HOST_ENTRIES(ORVA_DEFINE_ACCESSOR)
#undef ORVA_DEFINE_ACCESSOR

int32_t HostStringLength(HostString string) {
  if (string == nullptr) return 0;
  return reinterpret_cast<const StringRecord*>(string)->length;
}

const char* HostStringBytes(HostString string) {
  if (string == nullptr) return "";
  const char* buffer = reinterpret_cast<const StringRecord*>(string)->buffer;
  return buffer != nullptr ? buffer + 1 : "";
}
