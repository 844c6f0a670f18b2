// The monotonic clock time bases count against: the system's, or one a host installed.
#pragma once

#include <cstdint>

namespace qt {

// Microseconds on the current clock. Never goes back when the clock is replaced.
int64_t ClockMicroseconds();

}  // namespace qt
