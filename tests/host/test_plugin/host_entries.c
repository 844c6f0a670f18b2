/* Each accessor asks the resolver on first use and keeps the answer; while the host has no
 * entry point of that name, the call does nothing and yields 0. This plugin keeps every
 * reference as a HostObject, Strings too, so its String accessors convert at the call. */
#include "host_interface.h"

static EntryResolver gResolver;

void ConnectHost(EntryResolver resolver) {
  gResolver = resolver;
  RegisterPluginVersionEntry announce =
      resolver ? (RegisterPluginVersionEntry)resolver("RegisterPluginVersion") : 0;
  if (announce) announce(ORVA_INTERFACE_VERSION);
}

EntryResolver Resolver(void) { return gResolver; }

/* entry_PluginRegisterClass() and so on, one per line of the ABI's list. */
#define SLOT(id, name, result, parameters, arguments)      \
  static inline name##Entry entry_##name(void) {           \
    static name##Entry slot;                               \
    if (!slot && gResolver) slot = (name##Entry)gResolver(#name); \
    return slot;                                           \
  }
ORVA_HOST_ENTRIES(SLOT)

void HostRegisterClass(ClassDefinition* d) { if (entry_PluginRegisterClass()) entry_PluginRegisterClass()(d); }
void HostRegisterClassExtension(ClassDefinition* d) {
  if (entry_PluginRegisterClassExtension()) entry_PluginRegisterClassExtension()(d);
}
void HostRegisterMethod(MethodDefinition* d) { if (entry_PluginRegisterMethod()) entry_PluginRegisterMethod()(d); }
unsigned char HostEnterMovies(void) { return entry_ORVAenterMovies() ? entry_ORVAenterMovies()() : 0; }
HostObject HostNewInstance(const char* n) { return entry_PluginNewInstance() ? entry_PluginNewInstance()(n) : 0; }
void HostLock(HostObject o) { if (entry_ORVALockObject()) entry_ORVALockObject()(o); }
void HostUnlock(HostObject o) { if (entry_ORVAUnlockObject()) entry_ORVAUnlockObject()(o); }
HostObject HostBuildString(const void* b, int32_t n) {
  return entry_ORVABuildString() ? (HostObject)entry_ORVABuildString()(b, n) : 0;
}
void HostUnlockString(HostObject s) { if (entry_ORVAUnlockString()) entry_ORVAUnlockString()((HostString)s); }
const char* HostCString(HostObject s) { return entry_StringGetCString() ? entry_StringGetCString()((HostString)s) : ""; }
HostObject HostPathFromFolderItem(HostObject f) {
  return entry_ORVApathFromFolderItem() ? (HostObject)entry_ORVApathFromFolderItem()(f) : 0;
}
void* HostGetMovie(HostObject m) { return entry_getMovieMovie() ? entry_getMovieMovie()(m) : 0; }
void HostSetMovie(HostObject m, void* movie) { if (entry_ORVASetMovieMovie()) entry_ORVASetMovieMovie()(m, movie); }
void* HostMovieController(HostObject p) {
  return entry_getMoviePlayerController() ? entry_getMoviePlayerController()(p) : 0;
}
