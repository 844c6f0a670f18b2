// Small conversions shared by the movie calls: 64-bit model values to the toolbox's 32-bit
// time values, and time records.
#pragma once

#include <algorithm>
#include <cstdint>

#include "api/Movies.h"

namespace qt::movies {

inline int32_t ClampToInt32(int64_t value) {
  return static_cast<int32_t>(std::clamp<int64_t>(value, INT32_MIN, INT32_MAX));
}

inline int64_t TimeRecordValue(const TimeRecord& record) {
  return static_cast<int64_t>(static_cast<uint64_t>(static_cast<uint32_t>(record.value.hi)) << 32 | record.value.lo);
}

inline CompTimeValue ToCompTimeValue(int64_t value) {
  CompTimeValue v;
  v.lo = static_cast<UInt32>(static_cast<uint64_t>(value));
  v.hi = static_cast<SInt32>(static_cast<uint64_t>(value) >> 32);
  return v;
}

}  // namespace qt::movies
