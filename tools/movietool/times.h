// Times as users write them: seconds ("1.5", "90", "2s", "1500ms"), clock form ("1:30",
// "00:01:30.250"), a frame number ("90f") or SMPTE timecode ("00:01:00:15", "00:01:00;02").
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

// A time as typed. Frame numbers and timecodes count the frames of the movie's first video
// track, so they only become a movie time once the movie is open.
struct TimeText {
  enum class Kind { kSeconds, kFrame, kTimecode };
  Kind kind = Kind::kSeconds;
  Seconds seconds;        // kSeconds
  std::int64_t frame = 0;  // kFrame: from 0
  // kTimecode: hh:mm:ss:ff, with ';' before ff for drop-frame counting.
  std::int64_t hours = 0, minutes = 0, wholeSeconds = 0, frames = 0;
  bool dropFrame = false;
};

// Every form above; nullopt for anything else (and for what ParseTime refuses).
std::optional<TimeText> ParseTimeText(std::string_view text);

// The frame number (from 0) a timecode names at a frame rate of nominalFps frames a second
// (30 for 29.97). Drop-frame labels skip the numbers 0 and 1 (0 to 3 at 60) at each minute
// not divisible by ten; they exist only at 29.97 and 59.94 (ntscRate). nullopt when the
// label cannot exist at that rate.
std::optional<std::int64_t> TimecodeFrame(const TimeText& time, std::int64_t nominalFps, bool ntscRate);

// The label of frame number frame (from 0) at nominalFps frames a second: hh:mm:ss:ff, or
// hh:mm:ss;ff counting drop-frame (at 30 and 60, as TimecodeFrame reads it back); hours
// start again after 23 with wraps24Hours. Negative frames count back from 00:00:00:00.
std::string TimecodeText(std::int64_t frame, std::int64_t nominalFps, bool dropFrame, bool wraps24Hours = false);

// Whether a comes before b when both can be compared without the movie (both seconds, or
// both frame numbers); nullopt otherwise.
std::optional<bool> IsBeforeText(const TimeText& a, const TimeText& b);

// "12.345 s" style text for messages.
std::string FormatSeconds(double seconds);

// The start of the frame that is on screen at movie time units: the last frame start at or
// before it. frameStarts ascend. Times before the first frame, at or past the end, or with
// no frames at all stay as they are.
std::int64_t SnapToFrameStart(std::int64_t units, std::span<const std::int32_t> frameStarts, std::int64_t duration);

}  // namespace movietool
