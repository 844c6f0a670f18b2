// Lazily bound host entry points: one slot per name, filled on first use and kept, so the
// plugin runs under any host that offers these names, and under one that lacks some.
#include "frame/host_entries.h"

const char* const kHostEntryNames[kHostEntryCount] = {
    "PluginRegisterClass",        "PluginRegisterClassExtension",
    "PluginRegisterMethod",       "ORVAenterMovies",
    "PluginNewInstance",          "ORVALockObject",
    "ORVAUnlockObject",           "ORVABuildString",
    "ORVAUnlockString",           "StringGetCString",
    "ORVApathFromFolderItem",     "getMovieMovie",
    "ORVASetMovieMovie",          "getMoviePlayerController",
    "ORVABuildPictureFromGWorld", "ORVABuildPictureFromDIB",
    "lockPictureDescription",     "unlockPictureDescription",
};

namespace {

// Constant-initialised: loading the library runs no code of ours.
constinit HostEntries gHost;

template <typename Signature, typename... Args>
auto CallHost(HostEntry entry, Args... args) {
  return gHost.Call<Signature>(entry, args...);
}

}  // namespace

void ConnectHost(EntryResolver resolver) {
  gHost.Connect(resolver);
  if (resolver == nullptr) return;
  if (auto announce = reinterpret_cast<void (*)(int32_t)>(resolver("RegisterPluginVersion"))) {
    announce(kPluginInterfaceVersion);
  }
}

void PluginRegisterClass(ClassDefinition* definition) {
  CallHost<void(ClassDefinition*)>(kRegisterClass, definition);
}
void PluginRegisterClassExtension(ClassDefinition* definition) {
  CallHost<void(ClassDefinition*)>(kRegisterClassExtension, definition);
}
void PluginRegisterMethod(MethodDefinition* definition) {
  CallHost<void(MethodDefinition*)>(kRegisterMethod, definition);
}
Boolean ORVAenterMovies() { return CallHost<Boolean()>(kEnterMovies); }
HostObject PluginNewInstance(const char* className) {
  return CallHost<HostObject(const char*)>(kNewInstance, className);
}
void ORVALockObject(HostObject object) { CallHost<void(HostObject)>(kLockObject, object); }
void ORVAUnlockObject(HostObject object) { CallHost<void(HostObject)>(kUnlockObject, object); }
HostString ORVABuildString(const void* bytes, int32_t length) {
  return CallHost<HostString(const void*, int32_t)>(kBuildString, bytes, length);
}
void ORVAUnlockString(HostString string) { CallHost<void(HostString)>(kUnlockString, string); }
const char* StringGetCString(HostString string) {
  return CallHost<const char*(HostString)>(kStringGetCString, string);
}
HostString ORVApathFromFolderItem(HostObject folderItem) {
  return CallHost<HostString(HostObject)>(kPathFromFolderItem, folderItem);
}
Movie getMovieMovie(HostObject movie) { return CallHost<Movie(HostObject)>(kGetMovieMovie, movie); }
void ORVASetMovieMovie(HostObject movie, Movie theMovie) {
  CallHost<void(HostObject, Movie)>(kSetMovieMovie, movie, theMovie);
}
MovieController getMoviePlayerController(HostObject moviePlayer) {
  return CallHost<MovieController(HostObject)>(kGetMoviePlayerController, moviePlayer);
}
HostObject ORVABuildPictureFromGWorld(GWorldPtr world, Boolean takeOwnership) {
  return CallHost<HostObject(GWorldPtr, Boolean)>(kBuildPictureFromGWorld, world,
                                                  Boolean(takeOwnership ? 1 : 0));
}
HostObject ORVABuildPictureFromDIB(Handle dib, Boolean takeOwnership) {
  return CallHost<HostObject(Handle, Boolean)>(kBuildPictureFromDIB, dib,
                                               Boolean(takeOwnership ? 1 : 0));
}
void lockPictureDescription(HostObject picture, PictureDescription* description) {
  CallHost<void(HostObject, PictureDescription*)>(kLockPictureDescription, picture, description);
}
void unlockPictureDescription(HostObject picture) {
  CallHost<void(HostObject)>(kUnlockPictureDescription, picture);
}

int32_t HostStringLength(HostString string) {
  if (string == nullptr) return 0;
  return reinterpret_cast<const int32_t*>(string)[3];
}

const char* HostStringBytes(HostString string) {
  if (string == nullptr) return "";
  const char* buffer = reinterpret_cast<const char* const*>(string)[1];
  return buffer != nullptr ? buffer + 1 : "";
}
