// The entry points a plugin reaches through the EntryResolver. They carry no context, so
// each serves the process's one Runtime (gState). Each is a C boundary: whatever goes wrong
// inside becomes a diagnostic and the entry point's neutral answer, never an exception in
// the plugin. None is an exported symbol: a plugin's own accessors of the same names must
// never bind to them, so they are reached through the resolver only.
#include <cstring>
#include <exception>

#include "api/Movies.h"
#include "state.h"

namespace orva {
namespace {

using abi::HostBoolean;
using abi::Object;

template <typename Result, typename Body>
Result guarded(const char* entry, Result fallback, Body&& body) {
  Runtime::State* state = gState;
  if (!state) return fallback;
  try {
    return body(*state);
  } catch (const std::exception& e) {
    state->report(std::string(entry) + ": " + e.what());
  } catch (...) {
    state->report(std::string(entry) + ": unexpected failure");
  }
  return fallback;
}

template <typename Body>
void guardedVoid(const char* entry, Body&& body) {
  guarded(entry, 0, [&](Runtime::State& state) {
    body(state);
    return 0;
  });
}

void registerPluginVersion(std::int32_t version) {
  guardedVoid("RegisterPluginVersion", [&](Runtime::State& state) { state.pluginVersion = version; });
}

void registerClassRecord(abi::ClassDefinition* def, bool extension) {
  const char* entry = extension ? "PluginRegisterClassExtension" : "PluginRegisterClass";
  guardedVoid(entry, [&](Runtime::State& state) {
    if (!def) {
      state.report(std::string(entry) + ": no record");
      return;
    }
    RegistrationRecord record;
    std::vector<std::string> problems;
    if (extension) {
      state.registry.addExtension(*def, record, problems);
    } else {
      state.registry.addClass(*def, record, problems);
    }
    state.records.push_back(std::move(record));
    for (std::string& problem : problems) state.report(std::move(problem));
  });
}

void pluginRegisterClass(abi::ClassDefinition* def) { registerClassRecord(def, false); }
void pluginRegisterClassExtension(abi::ClassDefinition* def) { registerClassRecord(def, true); }

void pluginRegisterMethod(abi::MethodDefinition* def) {
  guardedVoid("PluginRegisterMethod", [&](Runtime::State& state) {
    if (!def) {
      state.report("PluginRegisterMethod: no record");
      return;
    }
    RegistrationRecord record;
    std::vector<std::string> problems;
    state.registry.addGlobal(*def, record, problems);
    state.records.push_back(std::move(record));
    for (std::string& problem : problems) state.report(std::move(problem));
  });
}

// Entered once the toolbox said yes; a refusal is asked again on the next call.
HostBoolean enterMovies() {
  return guarded("ORVAenterMovies", HostBoolean{0}, [](Runtime::State& state) {
    if (!state.moviesEntered) state.moviesEntered = EnterMovies() == noErr;
    return HostBoolean{state.moviesEntered ? 1u : 0u};
  });
}

Object pluginNewInstance(const char* className) {
  return guarded("PluginNewInstance", Object{}, [&](Runtime::State& state) -> Object {
    if (!className) return nullptr;
    const std::size_t length = strnlen(className, 256);
    const std::string_view name(className, length);
    const Class* cls = length < 256 ? state.registry.findClass(name) : nullptr;
    if (!cls || cls->hostKind == HostKind::String) {
      state.report("PluginNewInstance: no class '" + std::string(name) + "' to make");
      return nullptr;
    }
    return state.construct(*cls);
  });
}

void lockObject(Object object) {
  guardedVoid("ORVALockObject", [&](Runtime::State& state) {
    if (void* live = state.checked(object, nullptr, "ORVALockObject")) state.lock(live);
  });
}

void unlockObject(Object object) {
  guardedVoid("ORVAUnlockObject", [&](Runtime::State& state) {
    if (void* live = state.checked(object, nullptr, "ORVAUnlockObject")) state.unlock(live);
  });
}

Object buildString(const void* bytes, std::int32_t length) {
  return guarded("ORVABuildString", Object{}, [&](Runtime::State& state) -> Object {
    if (length < 0 || (length > 0 && !bytes)) {
      state.report("ORVABuildString: no text of length " + std::to_string(length));
      return nullptr;
    }
    return state.newString({static_cast<const char*>(bytes), static_cast<std::size_t>(length)});
  });
}

void unlockString(Object string) {
  guardedVoid("ORVAUnlockString", [&](Runtime::State& state) {
    if (void* live = state.checkedString(string, "ORVAUnlockString")) state.unlock(live);
  });
}

// The text stays valid while the String lives; nil and anything that is no String give "".
const char* stringGetCString(Object string) {
  return guarded("StringGetCString", "", [&](Runtime::State& state) -> const char* {
    void* live = state.checkedString(string, "StringGetCString");
    return live ? Runtime::State::stringRecord(live).buffer + 1 : "";
  });
}

// Borrowed: the FolderItem keeps the String and releases it with itself.
Object pathFromFolderItem(Object folderItem) {
  return guarded("ORVApathFromFolderItem", Object{}, [&](Runtime::State& state) -> Object {
    const Class& folderItemClass = state.registry.hostClass(HostKind::FolderItem);
    void* live = state.checked(folderItem, &folderItemClass, "ORVApathFromFolderItem");
    if (!live) return nullptr;
    return reinterpret_cast<FolderItemBlock*>(blockOf(live, folderItemClass))->pathString;
  });
}

MovieBlock* movieBlock(Runtime::State& state, Object movie, const char* entry) {
  const Class& movieClass = state.registry.hostClass(HostKind::Movie);
  void* live = state.checked(movie, &movieClass, entry);
  return live ? reinterpret_cast<MovieBlock*>(blockOf(live, movieClass)) : nullptr;
}

void* getMovieMovie(Object movie) {
  return guarded("getMovieMovie", static_cast<void*>(nullptr), [&](Runtime::State& state) -> void* {
    MovieBlock* block = movieBlock(state, movie, "getMovieMovie");
    return block ? block->movie : nullptr;
  });
}

// The plugin keeps owning a movie it attaches; the host only refers to it.
void setMovieMovie(Object movie, void* theMovie) {
  guardedVoid("ORVASetMovieMovie", [&](Runtime::State& state) {
    if (MovieBlock* block = movieBlock(state, movie, "ORVASetMovieMovie")) {
      block->movie = theMovie;
      block->ownsMovie = 0;
    }
  });
}

void* getMoviePlayerController(Object player) {
  return guarded("getMoviePlayerController", static_cast<void*>(nullptr), [&](Runtime::State& state) -> void* {
    state.checked(player, &state.registry.hostClass(HostKind::MoviePlayer), "getMoviePlayerController");
    return nullptr;  // the MoviePlayer has no movie controller until the headless control exists
  });
}

// A Boolean argument is one byte in a 32-bit slot: only the low byte says anything.
bool byteTrue(HostBoolean slot) { return (slot & 0xFFu) != 0; }

Object buildPictureFromGWorld(void* world, HostBoolean takeOwnership) {
  return guarded("ORVABuildPictureFromGWorld", Object{}, [&](Runtime::State& state) -> Object {
    return state.pictureFromWorld(world, byteTrue(takeOwnership));
  });
}

Object buildPictureFromDIB(void* dib, HostBoolean takeOwnership) {
  return guarded("ORVABuildPictureFromDIB", Object{}, [&](Runtime::State& state) -> Object {
    return state.pictureFromDib(dib, byteTrue(takeOwnership));
  });
}

// Whatever is not a live Picture (nil included) reads as kind 0 with no data.
void lockPictureDescription(Object picture, abi::PictureDescription* description) {
  if (!description) return;
  description->kind = 0;
  description->data = nullptr;
  description->width = 0;
  description->height = 0;
  guardedVoid("lockPictureDescription", [&](Runtime::State& state) {
    if (picture) state.lockPicture(picture, *description);
  });
}

void unlockPictureDescription(Object picture) {
  guardedVoid("unlockPictureDescription", [&](Runtime::State& state) {
    if (picture) state.unlockPicture(picture);
  });
}

struct EntryPoint {
  const char* name;
  void* address;
};

void* address(auto function) { return reinterpret_cast<void*>(function); }

const EntryPoint kEntryPoints[] = {
    {"RegisterPluginVersion", address(&registerPluginVersion)},
    {"PluginRegisterClass", address(&pluginRegisterClass)},
    {"PluginRegisterClassExtension", address(&pluginRegisterClassExtension)},
    {"PluginRegisterMethod", address(&pluginRegisterMethod)},
    {"ORVAenterMovies", address(&enterMovies)},
    {"PluginNewInstance", address(&pluginNewInstance)},
    {"ORVALockObject", address(&lockObject)},
    {"ORVAUnlockObject", address(&unlockObject)},
    {"ORVABuildString", address(&buildString)},
    {"ORVAUnlockString", address(&unlockString)},
    {"StringGetCString", address(&stringGetCString)},
    {"ORVApathFromFolderItem", address(&pathFromFolderItem)},
    {"getMovieMovie", address(&getMovieMovie)},
    {"ORVASetMovieMovie", address(&setMovieMovie)},
    {"getMoviePlayerController", address(&getMoviePlayerController)},
    {"ORVABuildPictureFromGWorld", address(&buildPictureFromGWorld)},
    {"ORVABuildPictureFromDIB", address(&buildPictureFromDIB)},
    {"lockPictureDescription", address(&lockPictureDescription)},
    {"unlockPictureDescription", address(&unlockPictureDescription)},
};

}  // namespace

// Names match exactly, as C symbols do.
void* resolveEntryPoint(const char* name) {
  if (!name) return nullptr;
  for (const EntryPoint& entry : kEntryPoints) {
    if (std::strcmp(entry.name, name) == 0) return entry.address;
  }
  return nullptr;
}

}  // namespace orva
