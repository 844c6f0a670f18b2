// Times as users write them: seconds ("1.5", "90") or clock form ("1:30", "00:01:30.250").
// They are kept exact, as a fraction, so that converting to a movie's time units gives the
// unit the user named and never one below it through rounding.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace movietool {

struct Seconds {
  std::int64_t numerator = 0;
  std::int64_t denominator = 1;  // a power of ten
};

// nullopt for anything else: signs, exponents, empty fields, minutes or seconds of 60 or more
// after the first field, more than nine decimals, more than 24 hours' worth of digits.
std::optional<Seconds> ParseTime(std::string_view text);

// The time in units of scale (units per second), rounded down: the unit the time falls in.
std::int64_t ToUnits(const Seconds& time, std::int32_t scale);

// Seconds to hand a plugin member so that its truncating conversion (seconds * scale,
// truncated toward zero) gives back exactly units: the middle of the unit, which no
// floating-point error moves across a unit boundary.
double MemberSeconds(std::int64_t units, std::int32_t scale);

bool IsBefore(const Seconds& a, const Seconds& b);

// "12.345 s" style text for messages.
std::string FormatSeconds(double seconds);

// The start of the frame that is on screen at movie time units: the last frame start at or
// before it. frameStarts ascend. Times before the first frame, at or past the end, or with
// no frames at all stay as they are.
std::int64_t SnapToFrameStart(std::int64_t units, std::span<const std::int32_t> frameStarts, std::int64_t duration);

}  // namespace movietool
