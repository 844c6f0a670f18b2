#include "runtime/failpoints.h"

#include <algorithm>
#include <string_view>

#include "api/RuntimeHooks.h"
#include "runtime/state.h"

namespace qt {

OSErr InjectedFailure(const char* name) {
  auto& injections = Runtime().injectedFailures;
  if (injections.empty() || name == nullptr) return noErr;
  auto found = injections.find(std::string_view(name));
  if (found == injections.end()) return noErr;
  FailureInjection& injection = found->second;
  if (injection.skipsLeft > 0) {
    --injection.skipsLeft;
    return noErr;
  }
  const OSErr error = injection.error;
  if (injection.failsLeft > 0 && --injection.failsLeft == 0) injections.erase(found);
  return error;
}

}  // namespace qt

extern "C" {

// A name injected again replaces its earlier injection; an error of 0 or a failCount of 0
// removes it, since neither would ever fail.
void QTRuntimeInjectFailure(const char* callName, OSErr error, int32_t skipCount,
                            int32_t failCount) {
  if (callName == nullptr) return;
  auto& injections = qt::Runtime().injectedFailures;
  auto found = injections.find(std::string_view(callName));
  if (error == noErr || failCount == 0) {
    if (found != injections.end()) injections.erase(found);
    return;
  }
  const qt::FailureInjection injection{error, std::max<int32_t>(skipCount, 0), failCount};
  try {
    if (found != injections.end()) {
      found->second = injection;
    } else {
      injections.emplace(callName, injection);
    }
  } catch (...) {
    // Out of memory while recording it: the call simply does not fail. Exceptions never
    // leave the runtime.
  }
}

void QTRuntimeClearInjectedFailures(void) { qt::Runtime().injectedFailures.clear(); }

}  // extern "C"
