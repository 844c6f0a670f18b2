// Conversions every class shares: four-char codes to and from host Strings, and Double
// seconds to and from toolbox time values.
#pragma once

#include <cstdint>

#include "frame/host_interface.h"

// The String's first four bytes as a code, first byte most significant; missing bytes are
// spaces, so "raw" gives 'raw ' and nil gives four spaces.
OSType OSTypeFromString(HostString string);

// A new four-byte String holding the code's bytes, most significant first, zero bytes
// included. The caller owns it.
HostString StringFromOSType(OSType code);

// As StringFromOSType, but the String ends before the code's first zero byte.
HostString StringFromOSTypeToZero(OSType code);

// Exchanges bytes i and length-1-i for every i below length/2.
void ReverseBytes(void* buffer, int32_t length);

// seconds * scale truncated toward zero; when the product, rounded to the nearest integer,
// does not fit in 32 bits the result is INT32_MIN, as the toolbox's integer conversion gives.
TimeValue SecondsToTime(double seconds, TimeScale scale);

// The movie controller's form: truncated to 64 bits, of which only the low word is kept;
// the result is a value whose high word is 0.
int64_t SecondsToWideTime(double seconds, TimeScale scale);

double TimeToSeconds(TimeValue time, TimeScale scale);
