// Debugger output. The desktop sent it to an attached debugger; here it goes to standard
// error, or to whatever sink a host program installed to capture it.
#include "api/QTML.h"
#include "api/RuntimeHooks.h"
#include "runtime/platform_io.h"
#include "runtime/state.h"

extern "C" {

void OutputDebugStringA(const char* outputString) {
  if (outputString == nullptr) return;
  const auto& hooks = qt::Runtime().hooks;
  if (hooks.debugSink != nullptr) {
    hooks.debugSink(outputString, hooks.debugRefcon);
  } else {
    qt::platform::WriteStandardError(outputString);
  }
}

void QTRuntimeSetDebugSink(QTDebugSink sink, void* refcon) {
  auto& hooks = qt::Runtime().hooks;
  hooks.debugSink = sink;
  hooks.debugRefcon = sink != nullptr ? refcon : nullptr;
}

}  // extern "C"
