/*
 * Converts four-char codes to and from host Strings, and seconds to and from scaled time values.
 * Both code-to-String functions go through CodeBytes, which relies on ReverseBytes to put the
 * bytes in text order. No state is kept between calls.
 */
#include "frame/conversions.h"

#include <cmath>
#include <limits>

OSType OSTypeFromString(HostString string) {
  int32_t length = HostStringLength(string);
  if (length > 4) length = 4;
  const auto* bytes = reinterpret_cast<const unsigned char*>(HostStringBytes(string));
  OSType code = 0x20202020;
  for (int32_t i = 0; i < length; ++i) {
    const int shift = 24 - 8 * i;
    // The padding space is cleared first, since OR alone would mix it into the new byte; "raw"
    // fills shifts 24, 16 and 8 and leaves the last 0x20.
    code = (code & ~(OSType{0xFF} << shift)) | (OSType{bytes[i]} << shift);
  }
  return code;
}

namespace {

void CodeBytes(OSType code, unsigned char bytes[4]) {
  // Little-endian memory holds the code least significant byte first.
  static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__);
  __builtin_memcpy(bytes, &code, 4);
  ReverseBytes(bytes, 4);
}

}  // namespace

HostString StringFromOSType(OSType code) {
  unsigned char bytes[4];
  CodeBytes(code, bytes);
  return ORVABuildString(bytes, 4);
}

HostString StringFromOSTypeToZero(OSType code) {
  unsigned char bytes[4];
  CodeBytes(code, bytes);
  int32_t length = 0;
  while (length < 4 && bytes[length] != 0) ++length;
  return ORVABuildString(bytes, length);
}

void ReverseBytes(void* buffer, int32_t length) {
  auto* bytes = static_cast<unsigned char*>(buffer);
  for (int32_t i = 0; i < length / 2; ++i) {
    const unsigned char swap = bytes[i];
    bytes[i] = bytes[length - 1 - i];
    bytes[length - 1 - i] = swap;
  }
}

TimeValue SecondsToTime(double seconds, TimeScale scale) {
  const double product = static_cast<double>(scale) * seconds;
  // The range test takes the rounded product, the result the truncated one: 2147483647.5 rounds up
  // out of range by default and gives INT32_MIN.
  const double rounded = std::nearbyint(product);
  // Also catches NaN, which fails both comparisons.
  if (!(rounded >= -2147483648.0 && rounded <= 2147483647.0)) {
    return std::numeric_limits<int32_t>::min();
  }
  return static_cast<TimeValue>(std::trunc(product));
}

int64_t SecondsToWideTime(double seconds, TimeScale scale) {
  const double product = static_cast<double>(scale) * seconds;
  const double rounded = std::nearbyint(product);
  int64_t whole = std::numeric_limits<int64_t>::min();
  if (rounded >= -9223372036854775808.0 && rounded < 9223372036854775808.0) {
    whole = static_cast<int64_t>(std::trunc(product));
  }
  // An out-of-range or NaN product leaves INT64_MIN, whose low word is 0; a product of -600
  // becomes 4294966696.
  return static_cast<int64_t>(static_cast<uint32_t>(whole));
}

double TimeToSeconds(TimeValue time, TimeScale scale) {
  return static_cast<double>(time) / static_cast<double>(scale);
}
