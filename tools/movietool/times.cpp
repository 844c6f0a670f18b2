/*
 * Turns typed times into exact fractions or counted frames, and frame numbers and units back into
 * text or seconds. ParseTimeText picks the form from the suffix or the separators and leaves the
 * seconds arithmetic to ParseTime. Its result is either a fraction, ready for ToUnits, or a frame
 * number or timecode that still depends on the movie; TimecodeFrame resolves a timecode once the
 * rate is known. Nothing here keeps state, and the limits set while parsing are what keep the
 * later 64-bit products from overflowing.
 */
#include "times.h"

#include <algorithm>
#include <cstdio>
#include <vector>

namespace movietool {
namespace {

constexpr int kMaxDecimals = 9;
constexpr std::int64_t kMaxWholeSeconds = 100LL * 24 * 3600;  // far beyond any 32-bit movie time

bool AllDigits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Twelve digits at most, leading zeros included, so the sum cannot overflow before the callers
// apply their own limits. An empty field is refused too, which is how "1::2" and ".5" fail.
std::optional<std::int64_t> Whole(std::string_view digits) {
  if (!AllDigits(digits) || digits.size() > 12) return std::nullopt;
  std::int64_t value = 0;
  for (char c : digits) value = value * 10 + (c - '0');
  return value;
}

}  // namespace

std::optional<Seconds> ParseTime(std::string_view text) {
  // Split off the fraction of the last field.
  std::string_view fraction;
  if (const std::size_t dot = text.find('.'); dot != std::string_view::npos) {
    fraction = text.substr(dot + 1);
    text = text.substr(0, dot);
    if (!AllDigits(fraction) || fraction.size() > kMaxDecimals) return std::nullopt;
  }
  std::vector<std::string_view> fields;
  for (std::size_t start = 0;;) {
    const std::size_t colon = text.find(':', start);
    fields.push_back(text.substr(start, colon == std::string_view::npos ? std::string_view::npos : colon - start));
    if (colon == std::string_view::npos) break;
    start = colon + 1;
  }
  if (fields.size() > 3) return std::nullopt;
  std::int64_t whole = 0;
  // Each field shifts the earlier ones up by 60, so "1:30" gives 1, then 1 * 60 + 30 = 90. Only
  // the first field may reach 60 or more, which lets "90" stand for a minute and a half.
  for (std::size_t i = 0; i < fields.size(); ++i) {
    const std::optional<std::int64_t> value = Whole(fields[i]);
    if (!value) return std::nullopt;
    if (i > 0 && *value >= 60) return std::nullopt;
    whole = whole * 60 + *value;
    if (whole > kMaxWholeSeconds) return std::nullopt;
  }
  Seconds time;
  time.numerator = whole;
  // Appends the decimals to the numerator: "1.25" becomes 125 / 100. Trailing zeros stay, so equal
  // times can have different denominators ("1.5" is 15 / 10, "1.50" is 150 / 100).
  for (char c : fraction) {
    time.numerator = time.numerator * 10 + (c - '0');
    time.denominator *= 10;
  }
  return time;
}

namespace {

bool EndsWith(std::string_view text, std::string_view tail) {
  return text.size() > tail.size() && text.substr(text.size() - tail.size()) == tail;
}

}  // namespace

std::optional<TimeText> ParseTimeText(std::string_view text) {
  TimeText time;
  // Tested before "s", since "5ms" also ends in "s" and would then fail on the "5m" left over.
  if (EndsWith(text, "ms")) {
    // Milliseconds: a decimal number of them, three places more exact than seconds.
    const std::string_view number = text.substr(0, text.size() - 2);
    if (number.find(':') != std::string_view::npos) return std::nullopt;
    std::optional<Seconds> value = ParseTime(number);
    // At most six decimals here, so that the factor of 1000 keeps the denominator within the 1e9
    // that ToUnits and IsBefore rely on. "1.5ms" becomes 15 / 10000.
    if (!value || value->denominator > 1000000) return std::nullopt;
    value->denominator *= 1000;
    time.seconds = *value;
    return time;
  }
  if (EndsWith(text, "s")) {
    const std::string_view number = text.substr(0, text.size() - 1);
    if (number.find(':') != std::string_view::npos) return std::nullopt;
    const std::optional<Seconds> value = ParseTime(number);
    if (!value) return std::nullopt;
    time.seconds = *value;
    return time;
  }
  if (EndsWith(text, "f")) {
    const std::optional<std::int64_t> frame = Whole(text.substr(0, text.size() - 1));
    if (!frame || *frame > kMaxWholeSeconds * 1000) return std::nullopt;
    time.kind = TimeText::Kind::kFrame;
    time.frame = *frame;
    return time;
  }
  // hh:mm:ss:ff or hh:mm:ss;ff (some write every separator as ';' for drop-frame).
  std::vector<std::string_view> fields;
  bool semicolon = false;
  for (std::size_t start = 0;;) {
    const std::size_t separator = text.find_first_of(":;", start);
    fields.push_back(text.substr(start, separator == std::string_view::npos ? std::string_view::npos : separator - start));
    if (separator == std::string_view::npos) break;
    // Overwritten at each separator, so after the loop it tells whether the last one, before the
    // frames, was ';'.
    semicolon = text[separator] == ';';
    start = separator + 1;
  }
  const bool anySemicolon = text.find(';') != std::string_view::npos;
  if (fields.size() == 4) {
    if (anySemicolon && !semicolon) return std::nullopt;  // ';' only before the frames
    std::int64_t values[4];
    for (int i = 0; i < 4; ++i) {
      const std::optional<std::int64_t> value = Whole(fields[i]);
      if (!value || (i > 0 && fields[i].size() > 2)) return std::nullopt;
      values[i] = *value;
    }
    // The frames field is only held to two digits here; its real limit depends on the rate and is
    // checked in TimecodeFrame.
    if (values[1] >= 60 || values[2] >= 60 || values[0] > 24 * 100) return std::nullopt;
    time.kind = TimeText::Kind::kTimecode;
    time.hours = values[0];
    time.minutes = values[1];
    time.wholeSeconds = values[2];
    time.frames = values[3];
    time.dropFrame = semicolon;
    return time;
  }
  if (anySemicolon) return std::nullopt;
  const std::optional<Seconds> value = ParseTime(text);
  if (!value) return std::nullopt;
  time.seconds = *value;
  return time;
}

std::optional<std::int64_t> TimecodeFrame(const TimeText& time, std::int64_t nominalFps, bool ntscRate) {
  if (nominalFps <= 0 || time.frames >= nominalFps) return std::nullopt;
  const std::int64_t totalMinutes = time.hours * 60 + time.minutes;
  std::int64_t frame = (totalMinutes * 60 + time.wholeSeconds) * nominalFps + time.frames;
  if (!time.dropFrame) return frame;
  if (!ntscRate || (nominalFps != 30 && nominalFps != 60)) return std::nullopt;
  const std::int64_t dropped = nominalFps / 15;  // 2 at 29.97, 4 at 59.94
  // These labels are the skipped ones: at 30, 00:01:00;00 and 00:01:00;01 name no frame, while
  // 00:10:00;00 does.
  if (time.wholeSeconds == 0 && time.minutes % 10 != 0 && time.frames < dropped) return std::nullopt;
  // Takes off the labels skipped so far, one group for each minute passed except the tenth ones.
  // At 30, 00:01:00;02 counts as 1802 and gives 1802 - 2 = 1800, right after 00:00:59;29 at 1799.
  frame -= dropped * (totalMinutes - totalMinutes / 10);
  return frame;
}

std::optional<bool> IsBeforeText(const TimeText& a, const TimeText& b) {
  using Kind = TimeText::Kind;
  if (a.kind == Kind::kSeconds && b.kind == Kind::kSeconds) return IsBefore(a.seconds, b.seconds);
  if (a.kind == Kind::kFrame && b.kind == Kind::kFrame) return a.frame < b.frame;
  return std::nullopt;
}

// Only the fraction's part is rounded, as the whole seconds give an exact number of units: 1.5 s
// at 600 is 600 + 5 * 600 / 10 = 900.
std::int64_t ToUnits(const Seconds& time, std::int32_t scale) {
  // Whole seconds and the fraction apart: each product then fits in 64 bits (whole seconds
  // stay below 1e7, fractions below 1e9, scales below 2^31).
  const std::int64_t whole = time.numerator / time.denominator;
  const std::int64_t fraction = time.numerator % time.denominator;
  return whole * scale + fraction * scale / time.denominator;
}

// Unit 1 at 600 gives 1.5 / 600, which truncates back to 1. Units must be zero or more: -1 would
// become -0.5 and truncate to 0.
double MemberSeconds(std::int64_t units, std::int32_t scale) {
  return (static_cast<double>(units) + 0.5) / static_cast<double>(scale);
}

bool IsBefore(const Seconds& a, const Seconds& b) {
  const std::int64_t wholeA = a.numerator / a.denominator;
  const std::int64_t wholeB = b.numerator / b.denominator;
  if (wholeA != wholeB) return wholeA < wholeB;
  // With equal whole seconds, the remainders are compared by cross-multiplying, each product below
  // 1e18. Multiplying the full numerators instead could overflow. For 1.25 and 1.5 this compares
  // 25 * 10 with 5 * 100.
  return (a.numerator % a.denominator) * b.denominator < (b.numerator % b.denominator) * a.denominator;
}

std::string TimecodeText(std::int64_t frame, std::int64_t nominalFps, bool dropFrame, bool wraps24Hours) {
  if (nominalFps <= 0) return {};
  const bool negative = frame < 0;
  if (negative) frame = -frame;
  // Drop-frame labels skip ff 0 and 1 (0 to 3 at 60) of every minute but each tenth; only
  // rates of 30 and 60 labels a second count that way.
  dropFrame = dropFrame && nominalFps % 30 == 0;
  if (dropFrame) {
    const std::int64_t dropped = nominalFps / 15;
    const std::int64_t perMinute = nominalFps * 60 - dropped;
    const std::int64_t perTenMinutes = nominalFps * 600 - 9 * dropped;
    const std::int64_t tens = frame / perTenMinutes, rest = frame % perTenMinutes;
    // Puts the skipped labels back so that plain division yields the fields. The first minute of
    // each ten skips none and is longer by `dropped`, hence the subtraction before dividing. At
    // 30, frame 1799 stays as it is, 1800 becomes 1802 (00:01:00;02), and 17982 becomes 18000
    // (00:10:00;00).
    frame += 9 * dropped * tens + (rest > dropped ? dropped * ((rest - dropped) / perMinute) : 0);
  }
  std::int64_t hours = frame / (nominalFps * 3600);
  if (wraps24Hours) hours %= 24;
  char text[64];
  std::snprintf(text, sizeof text, "%s%02lld:%02lld:%02lld%c%02lld", negative ? "-" : "", static_cast<long long>(hours),
                static_cast<long long>(frame / (nominalFps * 60) % 60), static_cast<long long>(frame / nominalFps % 60),
                dropFrame ? ';' : ':', static_cast<long long>(frame % nominalFps));
  return text;
}

std::string FormatSeconds(double seconds) {
  char text[64];
  std::snprintf(text, sizeof text, "%.3f s", seconds);
  return text;
}

std::int64_t SnapToFrameStart(std::int64_t units, std::span<const std::int32_t> frameStarts, std::int64_t duration) {
  if (units >= duration || frameStarts.empty()) return units;
  // Finds the first start beyond units, so the one before it is the frame on screen, and a time
  // exactly on a start keeps that frame. With starts 0, 20, 40, time 39 gives 20 and time 40 gives
  // 40.
  auto after = std::upper_bound(frameStarts.begin(), frameStarts.end(), units);
  return after == frameStarts.begin() ? units : *(after - 1);
}

}  // namespace movietool
