// The table behind the host entry-point accessors: a resolver and one slot per entry point
// of the ABI's list.
#pragma once

#include <type_traits>

#include "frame/host_interface.h"

#define ORVA_ENTRY_ID(id, name, result, parameters, arguments) k##id,
enum HostEntry { ORVA_HOST_ENTRIES(ORVA_ENTRY_ID) kHostEntryCount };
#undef ORVA_ENTRY_ID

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

  // The entry point as a function of type Signature: calling it calls the host, or yields
  // the zero of the result type when the host has no such entry point.
  template <typename Signature>
  struct Bound;
  template <typename Result, typename... Parameters>
  struct Bound<Result(Parameters...)> {
    void* address;
    Result operator()(Parameters... arguments) const {
      auto function = reinterpret_cast<Result (*)(Parameters...)>(address);
      if constexpr (std::is_void_v<Result>) {
        if (function != nullptr) function(arguments...);
      } else {
        return function != nullptr ? function(arguments...) : Result{};
      }
    }
  };

  template <typename Signature>
  Bound<Signature> Bind(HostEntry entry) {
    return {Resolve(entry)};
  }

  template <typename Signature, typename... Args>
  auto Call(HostEntry entry, Args... args) {
    return Bind<Signature>(entry)(args...);
  }

 private:
  EntryResolver resolver_ = nullptr;
  void* slots_[kHostEntryCount] = {};
};
