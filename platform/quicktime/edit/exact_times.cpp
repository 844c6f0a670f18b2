/*
 * Finds the frame boundary an edit time stands for, as a whole unit plus a fraction, and
 * multiplies the movie's time scale until that fraction becomes a whole unit. Naming comes first,
 * in the old scale; the least common multiple of the fractions' denominators then gives the
 * factor, and one raise restates the movie before the caller's times are rewritten through their
 * pointers. The insert and rescale preparations build on these steps, adding the conversion
 * between two movies and the limit on the resulting length.
 */
#include "edit/exact_times.h"

#include <algorithm>
#include <limits>
#include <numeric>

#include "model/Media.h"
#include "api/MacErrors.h"

namespace qt::edit {
namespace {

constexpr int64_t kLimit = std::numeric_limits<int32_t>::max();

// (a * b) mod m for values below 2^31, which fit the product in 64 bits.
int64_t MulMod(int64_t a, int64_t b, int64_t m) { return ((a % m) * (b % m)) % m; }

int64_t Lcm(int64_t a, int64_t b) {
  const int64_t l = std::lcm(a, b);
  return l > 0 ? l : std::numeric_limits<int64_t>::max();
}

// The latest frame start of one track in (t - 1, t], when there is one.
bool TrackBoundary(const model::Track& track, uint32_t movieScale, int64_t t, ExactTime& out) {
  const model::Media& media = track.media;
  const model::SampleTable& table = media.samples;
  const int64_t mediaScale = media.timeScale;
  if (!track.enabled() || media.type() != model::kVideoMediaType || mediaScale <= 0 || table.empty()) return false;
  int64_t start = 0;
  for (const model::EditSegment& s : track.effectiveEdits(movieScale)) {
    const int64_t end = model::addClamped(start, s.trackDuration);
    if (t <= start) return false;
    if (t >= end || s.isEmpty() || s.rate != model::kFixedOne) {
      // A boundary at a segment's end is a whole unit already; other rates keep their times.
      start = end;
      continue;
    }
    // At 1000 movie units and 30000 media units a second with 1001-unit frames, t = 34 shows media
    // time 1020, inside the frame that starts at 1001. That start is 33 units with remainder 11000
    // of 30000, returned as {33, 11, 30}.
    const int64_t shown = model::addClamped(s.mediaTime, model::rescale(t - start, mediaScale, movieScale));
    const std::optional<uint32_t> position = table.positionAtTime(shown);
    if (!position) return false;
    const int64_t frame = table.positionStart(*position);
    // A frame already running when the segment begins starts outside it, so the track offers no
    // boundary here.
    if (frame <= s.mediaTime) return false;
    const int64_t into = frame - s.mediaTime;
    const int64_t whole = start + model::rescale(into, movieScale, mediaScale);
    const int64_t rem = MulMod(into, movieScale, mediaScale);
    // Accepts a start exactly on t or strictly inside the unit before it; an earlier one means t
    // lies within a frame.
    if (!(whole == t && rem == 0) && !(whole == t - 1 && rem > 0)) return false;
    const int64_t g = std::gcd(rem, mediaScale);
    out = {whole, rem / g, mediaScale / g};
    return true;
  }
  return false;
}

// Whether a is later than b.
bool Later(const ExactTime& a, const ExactTime& b) {
  if (a.whole != b.whole) return a.whole > b.whole;
  return static_cast<long double>(a.rem) / a.den > static_cast<long double>(b.rem) / b.den;
}

}  // namespace

ExactTime NamedTime(const model::Movie& movie, int64_t time) {
  ExactTime best{time, 0, 1};
  bool found = false;
  for (const auto& track : movie.tracks) {
    ExactTime candidate;
    if (!TrackBoundary(*track, movie.timeScale, time, candidate)) continue;
    // The first candidate must replace the default unconditionally: the plain time is later than a
    // fractional boundary, which would otherwise lose to it.
    if (!found || Later(candidate, best)) best = candidate;
    found = true;
  }
  return best;
}

OSErr RaiseTimeScale(movies::MovieRecord& movie, int64_t factor, int64_t growth) {
  if (factor <= 1) return noErr;
  const model::Movie& m = movie.model;
  // Dividing the limit instead of multiplying the value keeps the test itself from overflowing.
  auto fits = [&](int64_t value) { return value >= 0 && value <= kLimit / factor; };
  if (!fits(m.timeScale) || !fits(m.duration())) return invalidDuration;
  // Growth is already in units of the new scale, so only the duration is multiplied.
  if (m.duration() * factor + std::max<int64_t>(growth, 0) > kLimit) return invalidDuration;
  for (int32_t t : {m.selectionTime, m.selectionDuration, m.posterTime, m.previewTime, m.previewDuration})
    if (!fits(std::max(t, 0))) return invalidDuration;
  movies::RestateMovieTimeScale(movie, static_cast<uint32_t>(m.timeScale * factor));
  return noErr;
}

OSErr MakeTimesExact(movies::MovieRecord& movie, std::initializer_list<int64_t*> times) {
  std::vector<ExactTime> named;
  int64_t factor = 1;
  for (int64_t* t : times) {
    named.push_back(NamedTime(movie.model, *t));
    factor = Lcm(factor, named.back().den);
  }
  // The times are written only after the raise succeeds, so a refusal leaves them as they were.
  // With factor 30, {33, 11, 30} becomes 33 * 30 + 11 = 1001.
  if (OSErr err = RaiseTimeScale(movie, factor); err != noErr) return err;
  size_t i = 0;
  for (int64_t* t : times) *t = named[i++].in(factor);
  return noErr;
}

OSErr PrepareExactRescale(movies::MovieRecord& movie, int64_t& start, int64_t& oldDuration, int64_t& newDuration) {
  const ExactTime from = NamedTime(movie.model, start), to = NamedTime(movie.model, start + oldDuration);
  const int64_t factor = Lcm(from.den, to.den);
  const int64_t span = to.in(factor) - from.in(factor);
  // The movie afterwards, not only the raised one, must stay within a TimeValue.
  const int64_t total = movie.model.duration();
  // The two divisions come first so that the products in the last test stay small enough for 64
  // bits.
  if (newDuration > kLimit / factor || total > kLimit / factor || total * factor - span + newDuration * factor > kLimit)
    return invalidDuration;
  if (OSErr err = RaiseTimeScale(movie, factor); err != noErr) return err;
  start = from.in(factor);
  oldDuration = span;
  newDuration *= factor;
  return noErr;
}

OSErr PrepareExactInsert(movies::MovieRecord& source, int64_t& srcIn, int64_t& srcDuration,
                         movies::MovieRecord& destination, int64_t& dstIn, const model::Track* onlyTrack) {
  // The end is named as a time of its own, since it may fall on a different fraction than the
  // start; the duration is then their difference.
  int64_t srcEnd = model::addClamped(srcIn, srcDuration);
  if (OSErr err = MakeTimesExact(source, {&srcIn, &srcEnd}); err != noErr) return err;
  if (&source == &destination) {
    // One movie: raising it for the point restates the range too.
    const int64_t before = destination.model.timeScale;
    if (OSErr err = MakeTimesExact(destination, {&dstIn}); err != noErr) return err;
    // A raise multiplies the scale by a whole number, so this division recovers the factor
    // exactly.
    const int64_t factor = destination.model.timeScale / std::max<int64_t>(before, 1);
    srcIn *= factor;
    srcEnd *= factor;
    srcDuration = srcEnd - srcIn;
    return noErr;
  }
  srcDuration = srcEnd - srcIn;
  if (OSErr err = MakeTimesExact(destination, {&dstIn}); err != noErr) return err;

  // The material's edits restated in the destination's scale: each end, counted from the
  // range's start, must come out a whole unit.
  const int64_t srcScale = std::max<uint32_t>(source.model.timeScale, 1);
  // Both scales are read after the raises above, which may have changed them.
  const int64_t dstScale = std::max<uint32_t>(destination.model.timeScale, 1);
  int64_t factor = 1;
  auto need = [&](int64_t end) {
    // The smallest factor that makes end * dstScale / srcScale whole. For end 1001 from scale
    // 30000 into 600, the remainder is 600, the divisor 600 and the factor 50.
    const int64_t g = std::gcd(MulMod(end, dstScale, srcScale), srcScale);
    factor = Lcm(factor, srcScale / (g == 0 ? srcScale : g));
  };
  need(srcDuration);
  for (const auto& track : source.model.tracks) {
    if (onlyTrack != nullptr && track.get() != onlyTrack) continue;
    int64_t end = 0;
    for (const model::EditSegment& s : track->editsIn(srcIn, srcDuration, source.model.timeScale)) {
      end = model::addClamped(end, s.trackDuration);
      need(end);
    }
  }
  const int64_t growth = factor > 1 ? model::rescale(srcDuration, dstScale * factor, srcScale, model::Rounding::Up) : 0;
  // A refusal here leaves the earlier raises in place, with the range and the point already
  // restated to match them.
  if (OSErr err = RaiseTimeScale(destination, factor, growth); err != noErr) return err;
  dstIn *= factor;
  return noErr;
}

}  // namespace qt::edit
