/* Each accessor asks the resolver on first use and keeps the answer; while the host has no
 * entry point of that name, the call does nothing and yields 0. */
#include "host_interface.h"

static EntryResolver gResolver;

void ConnectHost(EntryResolver resolver) {
  gResolver = resolver;
  typedef void (*RegisterVersion)(int32_t);
  RegisterVersion announce = resolver ? (RegisterVersion)resolver("RegisterPluginVersion") : 0;
  if (announce) announce(5);
}

EntryResolver Resolver(void) { return gResolver; }

#define ENTRY(type, name)                                         \
  static type entry_##name(void) {                                \
    static type slot;                                             \
    if (!slot && gResolver) slot = (type)gResolver(#name);        \
    return slot;                                                  \
  }

typedef void (*RecordFn)(void*);
typedef unsigned char (*EnterFn)(void);
typedef HostObject (*NewFn)(const char*);
typedef void (*ObjectFn)(HostObject);
typedef HostObject (*BuildFn)(const void*, int32_t);
typedef const char* (*CStringFn)(HostObject);
typedef HostObject (*ObjectToObjectFn)(HostObject);
typedef void* (*ObjectToPointerFn)(HostObject);
typedef void (*SetMovieFn)(HostObject, void*);

ENTRY(RecordFn, PluginRegisterClass)
ENTRY(RecordFn, PluginRegisterClassExtension)
ENTRY(RecordFn, PluginRegisterMethod)
ENTRY(EnterFn, ORVAenterMovies)
ENTRY(NewFn, PluginNewInstance)
ENTRY(ObjectFn, ORVALockObject)
ENTRY(ObjectFn, ORVAUnlockObject)
ENTRY(BuildFn, ORVABuildString)
ENTRY(ObjectFn, ORVAUnlockString)
ENTRY(CStringFn, StringGetCString)
ENTRY(ObjectToObjectFn, ORVApathFromFolderItem)
ENTRY(ObjectToPointerFn, getMovieMovie)
ENTRY(SetMovieFn, ORVASetMovieMovie)
ENTRY(ObjectToPointerFn, getMoviePlayerController)

void HostRegisterClass(ClassDefinition* d) { if (entry_PluginRegisterClass()) entry_PluginRegisterClass()(d); }
void HostRegisterClassExtension(ClassDefinition* d) {
  if (entry_PluginRegisterClassExtension()) entry_PluginRegisterClassExtension()(d);
}
void HostRegisterMethod(MethodDefinition* d) { if (entry_PluginRegisterMethod()) entry_PluginRegisterMethod()(d); }
unsigned char HostEnterMovies(void) { return entry_ORVAenterMovies() ? entry_ORVAenterMovies()() : 0; }
HostObject HostNewInstance(const char* n) { return entry_PluginNewInstance() ? entry_PluginNewInstance()(n) : 0; }
void HostLock(HostObject o) { if (entry_ORVALockObject()) entry_ORVALockObject()(o); }
void HostUnlock(HostObject o) { if (entry_ORVAUnlockObject()) entry_ORVAUnlockObject()(o); }
HostObject HostBuildString(const void* b, int32_t n) { return entry_ORVABuildString() ? entry_ORVABuildString()(b, n) : 0; }
void HostUnlockString(HostObject s) { if (entry_ORVAUnlockString()) entry_ORVAUnlockString()(s); }
const char* HostCString(HostObject s) { return entry_StringGetCString() ? entry_StringGetCString()(s) : ""; }
HostObject HostPathFromFolderItem(HostObject f) {
  return entry_ORVApathFromFolderItem() ? entry_ORVApathFromFolderItem()(f) : 0;
}
void* HostGetMovie(HostObject m) { return entry_getMovieMovie() ? entry_getMovieMovie()(m) : 0; }
void HostSetMovie(HostObject m, void* movie) { if (entry_ORVASetMovieMovie()) entry_ORVASetMovieMovie()(m, movie); }
void* HostMovieController(HostObject p) {
  return entry_getMoviePlayerController() ? entry_getMoviePlayerController()(p) : 0;
}
