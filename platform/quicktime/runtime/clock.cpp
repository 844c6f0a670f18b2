// The clock behind every time base. Tests install a fake one so that playback can be checked
// against exact times instead of sleeps.
#include "runtime/clock.h"

#include <chrono>

#include "api/RuntimeHooks.h"
#include "runtime/state.h"

namespace qt {
namespace {

int64_t Reading(const HostHooks& hooks) {
  if (hooks.clock != nullptr) return hooks.clock(hooks.clockRefcon);
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

int64_t ClockMicroseconds() {
  const HostHooks& hooks = Runtime().hooks;
  return Reading(hooks) + hooks.clockOffset;
}

}  // namespace qt

extern "C" {

// The offset carries the reading across, so running time bases neither jump nor go back.
void QTRuntimeSetClock(QTClockProc clock, void* refcon) {
  qt::HostHooks& hooks = qt::Runtime().hooks;
  const int64_t before = qt::ClockMicroseconds();
  hooks.clock = clock;
  hooks.clockRefcon = clock != nullptr ? refcon : nullptr;
  hooks.clockOffset = 0;
  hooks.clockOffset = before - qt::ClockMicroseconds();
}

int64_t QTRuntimeClockMicroseconds(void) { return qt::ClockMicroseconds(); }

}  // extern "C"
