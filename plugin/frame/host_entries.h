// The table behind the host entry-point accessors: a resolver and one slot per entry point.
#pragma once

#include <type_traits>

#include "frame/host_interface.h"

enum HostEntry {
  kRegisterClass,
  kRegisterClassExtension,
  kRegisterMethod,
  kEnterMovies,
  kNewInstance,
  kLockObject,
  kUnlockObject,
  kBuildString,
  kUnlockString,
  kStringGetCString,
  kPathFromFolderItem,
  kGetMovieMovie,
  kSetMovieMovie,
  kGetMoviePlayerController,
  kBuildPictureFromGWorld,
  kBuildPictureFromDIB,
  kLockPictureDescription,
  kUnlockPictureDescription,
  kHostEntryCount
};

// The host's name for each entry, indexed by HostEntry.
extern const char* const kHostEntryNames[kHostEntryCount];

class HostEntries {
 public:
  // Constant-initialisable, so the library's one table costs no start-up code.
  constexpr HostEntries() = default;

  void Connect(EntryResolver resolver) { resolver_ = resolver; }
  EntryResolver resolver() const { return resolver_; }

  // The slot's address, looked up on first use; a name the host lacks is asked for again
  // on the next use.
  void* Resolve(HostEntry entry) {
    if (slots_[entry] == nullptr && resolver_ != nullptr) {
      slots_[entry] = resolver_(kHostEntryNames[entry]);
    }
    return slots_[entry];
  }

  // Calls the entry point as a function of type Signature, or yields the zero of its
  // result type when the host has no such entry point.
  template <typename Signature, typename... Args>
  auto Call(HostEntry entry, Args... args) {
    using Result = std::invoke_result_t<Signature*, Args...>;
    auto function = reinterpret_cast<Signature*>(Resolve(entry));
    if constexpr (std::is_void_v<Result>) {
      if (function != nullptr) function(args...);
    } else {
      return function != nullptr ? function(args...) : Result{};
    }
  }

 private:
  EntryResolver resolver_ = nullptr;
  void* slots_[kHostEntryCount] = {};
};
