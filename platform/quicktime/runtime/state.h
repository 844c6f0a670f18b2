// All mutable state of the media runtime's ground services, in one record: the hooks a host
// installed, failure injection, the version Gestalt reports, the Movie Toolbox error word and
// the QuickTime VR bindings. The runtime is used from one thread, so the record is not locked.
#pragma once

#include <functional>
#include <map>
#include <string>

#include "api/MacTypes.h"
#include "api/QTVR.h"
#include "api/RuntimeHooks.h"

namespace qt {

struct FailureInjection {
  OSErr error;
  int32_t skipsLeft;  // successful calls still to let through
  int32_t failsLeft;  // failures still to give; negative: for ever
};

struct HostHooks {
  QTDialogResponder dialogResponder = nullptr;
  void* dialogRefcon = nullptr;
  QTProgressObserver progressObserver = nullptr;
  void* progressRefcon = nullptr;
  bool progressBarEnabled = true;
  int progressBarLastPercent = -1;  // the percentage last drawn; -1: no bar on screen
  QTDebugSink debugSink = nullptr;
  void* debugRefcon = nullptr;
  QTClockProc clock = nullptr;  // nil: the system's monotonic clock
  void* clockRefcon = nullptr;
  int64_t clockOffset = 0;  // added to the clock's readings so that time never jumps back
};

struct RuntimeState {
  HostHooks hooks;
  std::map<std::string, FailureInjection, std::less<>> injectedFailures;
  int32_t reportedVersion = 0;  // 0: the runtime's own
  bool moviesEntered = false;
  OSErr moviesError = noErr;
  QTVREntryTable vrEntries{};  // nil entries answer neutrally
};

// The one instance. It is never destroyed, so calls made while the process exits (a static
// destructor disposing of a handle) still find it.
RuntimeState& Runtime();

}  // namespace qt
