/*
 * Answers version queries for one selector, with a number a host can override.
 */
#include "api/Gestalt.h"

#include "api/RuntimeHooks.h"
#include "runtime/failpoints.h"
#include "runtime/state.h"

extern "C" {

OSErr Gestalt(OSType selector, SInt32* response) {
  if (const OSErr injected = qt::InjectedFailure("Gestalt")) return injected;
  if (response == nullptr) return paramErr;
  switch (selector) {
    case gestaltQuickTime: {
      // Zero stands for no override, so setting 0 brings the built-in version back. An unknown
      // selector leaves *response untouched.
      const int32_t reported = qt::Runtime().reportedVersion;
      *response = reported != 0 ? reported : kQTRuntimeQuickTimeVersion;
      return noErr;
    }
    default:
      return gestaltUndefSelectorErr;
  }
}

void QTRuntimeSetReportedVersion(int32_t version) { qt::Runtime().reportedVersion = version; }

}  // extern "C"
