// The entry points a plugin reaches through the EntryResolver. They carry no context, so
// each serves the process's one Runtime (gState). Each is a C boundary: whatever goes wrong
// inside becomes a diagnostic and the entry point's neutral answer, never an exception in
// the plugin. None is an exported symbol: a plugin's own accessors of the same names must
// never bind to them, so they are reached through the resolver only. Each bears the name of
// its line in ORVA_HOST_ENTRIES (abi/plugin_abi.h), and the table below checks it against it.
#include <cstring>
#include <exception>
#include <type_traits>

#include "api/Movies.h"
#include "state.h"

namespace orva {
namespace {

using abi::HostBoolean;

HostObject handle(void* object) { return static_cast<HostObject>(object); }
HostString stringHandle(void* string) { return static_cast<HostString>(string); }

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

void RegisterPluginVersion(std::int32_t version) {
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

void PluginRegisterClass(ClassDefinition* def) { registerClassRecord(def, false); }
void PluginRegisterClassExtension(ClassDefinition* def) { registerClassRecord(def, true); }

void PluginRegisterMethod(MethodDefinition* def) {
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
HostBoolean ORVAenterMovies() {
  return guarded("ORVAenterMovies", HostBoolean{0}, [](Runtime::State& state) {
    if (!state.moviesEntered) state.moviesEntered = EnterMovies() == noErr;
    return HostBoolean{state.moviesEntered ? 1u : 0u};
  });
}

HostObject PluginNewInstance(const char* className) {
  return guarded("PluginNewInstance", HostObject{}, [&](Runtime::State& state) -> HostObject {
    if (!className) return nullptr;
    const std::size_t length = strnlen(className, 256);
    const std::string_view name(className, length);
    const Class* cls = length < 256 ? state.registry.findClass(name) : nullptr;
    if (!cls || cls->hostKind == HostKind::String) {
      state.report("PluginNewInstance: no class '" + std::string(name) + "' to make");
      return nullptr;
    }
    return handle(state.construct(*cls));
  });
}

void ORVALockObject(HostObject object) {
  guardedVoid("ORVALockObject", [&](Runtime::State& state) {
    if (void* live = state.checked(object, nullptr, "ORVALockObject")) state.lock(live);
  });
}

void ORVAUnlockObject(HostObject object) {
  guardedVoid("ORVAUnlockObject", [&](Runtime::State& state) {
    if (void* live = state.checked(object, nullptr, "ORVAUnlockObject")) state.unlock(live);
  });
}

HostString ORVABuildString(const void* bytes, std::int32_t length) {
  return guarded("ORVABuildString", HostString{}, [&](Runtime::State& state) -> HostString {
    if (length < 0 || (length > 0 && !bytes)) {
      state.report("ORVABuildString: no text of length " + std::to_string(length));
      return nullptr;
    }
    return stringHandle(state.newString({static_cast<const char*>(bytes), static_cast<std::size_t>(length)}));
  });
}

void ORVAUnlockString(HostString string) {
  guardedVoid("ORVAUnlockString", [&](Runtime::State& state) {
    if (void* live = state.checkedString(string, "ORVAUnlockString")) state.unlock(live);
  });
}

// The text stays valid while the String lives; nil and anything that is no String give "".
const char* StringGetCString(HostString string) {
  return guarded("StringGetCString", "", [&](Runtime::State& state) -> const char* {
    void* live = state.checkedString(string, "StringGetCString");
    return live ? Runtime::State::stringRecord(live).buffer + 1 : "";
  });
}

// Borrowed: the FolderItem keeps the String and releases it with itself.
HostString ORVApathFromFolderItem(HostObject folderItem) {
  return guarded("ORVApathFromFolderItem", HostString{}, [&](Runtime::State& state) -> HostString {
    const Class& folderItemClass = state.registry.hostClass(HostKind::FolderItem);
    void* live = state.checked(folderItem, &folderItemClass, "ORVApathFromFolderItem");
    if (!live) return nullptr;
    return stringHandle(reinterpret_cast<FolderItemBlock*>(blockOf(live, folderItemClass))->pathString);
  });
}

MovieBlock* movieBlock(Runtime::State& state, HostObject movie, const char* entry) {
  const Class& movieClass = state.registry.hostClass(HostKind::Movie);
  void* live = state.checked(movie, &movieClass, entry);
  return live ? reinterpret_cast<MovieBlock*>(blockOf(live, movieClass)) : nullptr;
}

Movie getMovieMovie(HostObject movie) {
  return guarded("getMovieMovie", Movie{}, [&](Runtime::State& state) -> Movie {
    MovieBlock* block = movieBlock(state, movie, "getMovieMovie");
    return block ? static_cast<Movie>(block->movie) : nullptr;
  });
}

// The plugin keeps owning a movie it attaches; the host only refers to it.
void ORVASetMovieMovie(HostObject movie, Movie theMovie) {
  guardedVoid("ORVASetMovieMovie", [&](Runtime::State& state) {
    if (MovieBlock* block = movieBlock(state, movie, "ORVASetMovieMovie")) {
      block->movie = theMovie;
      block->ownsMovie = 0;
    }
  });
}

MovieController getMoviePlayerController(HostObject player) {
  return guarded("getMoviePlayerController", MovieController{}, [&](Runtime::State& state) -> MovieController {
    const Class& playerClass = state.registry.hostClass(HostKind::MoviePlayer);
    void* live = state.checked(player, &playerClass, "getMoviePlayerController");
    return live ? static_cast<MovieController>(
                      reinterpret_cast<MoviePlayerBlock*>(blockOf(live, playerClass))->controller)
                : nullptr;
  });
}

// A Boolean argument is one byte in a 32-bit slot: declared as one, only its low byte is read.
HostObject ORVABuildPictureFromGWorld(GWorldPtr world, Boolean takeOwnership) {
  return guarded("ORVABuildPictureFromGWorld", HostObject{}, [&](Runtime::State& state) -> HostObject {
    return handle(state.pictureFromWorld(world, takeOwnership != 0));
  });
}

HostObject ORVABuildPictureFromDIB(Handle dib, Boolean takeOwnership) {
  return guarded("ORVABuildPictureFromDIB", HostObject{}, [&](Runtime::State& state) -> HostObject {
    return handle(state.pictureFromDib(dib, takeOwnership != 0));
  });
}

// Whatever is not a live Picture (nil included) reads as kind 0 with no data.
void lockPictureDescription(HostObject picture, PictureDescription* description) {
  if (!description) return;
  description->kind = 0;
  description->data = nullptr;
  description->width = 0;
  description->height = 0;
  guardedVoid("lockPictureDescription", [&](Runtime::State& state) {
    if (picture) state.lockPicture(picture, *description);
  });
}

void unlockPictureDescription(HostObject picture) {
  guardedVoid("unlockPictureDescription", [&](Runtime::State& state) {
    if (picture) state.unlockPicture(picture);
  });
}

// The ABI's list as the host implements it: the same parameters, and a Boolean answered
// as a whole word.
template <typename Result>
struct Answer {
  using type = Result;
};
template <>
struct Answer<Boolean> {
  using type = HostBoolean;
};
template <typename Signature>
struct HostSide;
template <typename Result, typename... Parameters>
struct HostSide<Result(Parameters...)> {
  using type = typename Answer<Result>::type(Parameters...);
};

#define ORVA_CHECK_ENTRY(id, name, result, parameters, arguments)                           \
  static_assert(std::is_same_v<decltype(&name), HostSide<result parameters>::type*>,      \
                "the host's " #name " does not have the signature its line in ORVA_HOST_ENTRIES gives");
ORVA_HOST_HANDSHAKE(ORVA_CHECK_ENTRY)
ORVA_HOST_ENTRIES(ORVA_CHECK_ENTRY)
#undef ORVA_CHECK_ENTRY

struct EntryPoint {
  const char* name;
  void* address;
};

#define ORVA_ENTRY_POINT(id, name, result, parameters, arguments) {#name, reinterpret_cast<void*>(&name)},
const EntryPoint kEntryPoints[] = {ORVA_HOST_HANDSHAKE(ORVA_ENTRY_POINT) ORVA_HOST_ENTRIES(ORVA_ENTRY_POINT)};
#undef ORVA_ENTRY_POINT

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
