// QTRuntimeRetimeTrackSegment: a span of a track played at another speed through its samples'
// own durations instead of an edit rate, so that players that ignore edit rates, or edit
// lists altogether, play it at the new speed too.
#include <algorithm>
#include <cstdint>
#include <new>
#include <numeric>
#include <optional>
#include <vector>

#include "edit/edit_support.h"
#include "runtime/movies_error.h"

using qt::MovieToolboxCall;
using qt::movies::FindTrack;
using qt::movies::TrackRef;
namespace model = qt::model;

namespace {

struct Placed {
  model::EditSegment segment;
  int64_t start = 0;  // track time
};

std::vector<Placed> PlacedEdits(const model::Track& track, uint32_t movieScale) {
  std::vector<Placed> placed;
  int64_t at = 0;
  for (const model::EditSegment& s : track.effectiveEdits(movieScale)) {
    placed.push_back({s, at});
    at += s.trackDuration;
  }
  return placed;
}

// The media time a track time inside a segment shows, as a frame start where one lies within
// the movie unit that ends there (a span of whole frames names frame starts that way).
int64_t MediaTimeAt(const model::Track& track, const Placed& p, int64_t trackTime, uint32_t movieScale) {
  const uint32_t mediaScale = track.media.timeScale;
  const int64_t into = trackTime - p.start;
  const int64_t down = p.segment.mediaTime + model::rescale(into, mediaScale, movieScale, model::Rounding::Down);
  if (const std::optional<uint32_t> position = track.media.samples.positionAtTime(down)) {
    const int64_t frame = track.media.samples.positionStart(*position);
    // frame <= exact time, and closer than one movie unit: (exact - frame) * movieScale < mediaScale.
    const int64_t behind = (p.segment.mediaTime - frame) * static_cast<int64_t>(movieScale) + into * mediaScale;
    if (behind < static_cast<int64_t>(mediaScale)) return frame;
  }
  return down;
}

// Media times scaled by p/q from `from` to `to`, everything in a time scale k times finer.
struct MediaMap {
  int64_t from = 0, to = 0, k = 1, p = 1, q = 1;
  int64_t operator()(int64_t t) const {
    if (t <= from) return t * k;
    const int64_t stretched = model::rescale(std::min(t, to) - from, k * p, q, model::Rounding::Nearest);
    return from * k + stretched + (t > to ? (t - to) * k : 0);
  }
};

}  // namespace

extern "C" {

OSErr QTRuntimeRetimeTrackSegment(Track theTrack, TimeValue startTime, TimeValue oldDuration, TimeValue newDuration) {
  MovieToolboxCall call("QTRuntimeRetimeTrackSegment");
  if (call.Failed()) return call.Result();
  TrackRef ref = FindTrack(theTrack);
  if (ref.track == nullptr) return call.Fail(invalidTrack);
  if (startTime < 0) return call.Fail(invalidTime);
  if (oldDuration <= 0 || newDuration <= 0) return call.Fail(invalidDuration);
  model::Track& track = *ref.track;
  const uint32_t movieScale = std::max<uint32_t>(ref.movie->model.timeScale, 1);
  const int64_t s = startTime, e = static_cast<int64_t>(startTime) + oldDuration;
  if (track.duration(movieScale) <= s || oldDuration == newDuration) return call.Result();
  const uint32_t mediaScale = std::max<uint32_t>(track.media.timeScale, 1);
  try {
    const std::vector<Placed> edits = PlacedEdits(track, movieScale);
    // Retiming the media moves every edit that shows it, so the edits must show it once, in
    // order and at its own speed: then stretching media time is stretching track time.
    const Placed* previous = nullptr;
    for (const Placed& p : edits) {
      if (p.segment.isEmpty()) continue;
      if (p.segment.rate != model::kFixedOne) return call.Fail(badEditList);
      // Less one movie unit: edits cut in movie units may reach into the unit the next starts in.
      if (previous != nullptr &&
          p.segment.mediaTime < model::addClamped(previous->segment.mediaTime,
                                                  model::rescale(previous->segment.trackDuration - 1, mediaScale,
                                                                 movieScale, model::Rounding::Down)))
        return call.Fail(badEditList);
      previous = &p;
    }

    // The media the span shows: from the first frame shown at its start to its end.
    MediaMap map;
    const int64_t g = std::gcd(static_cast<int64_t>(oldDuration), static_cast<int64_t>(newDuration));
    map.p = newDuration / g;
    map.q = oldDuration / g;
    bool showsMedia = false;
    for (const Placed& p : edits) {
      const int64_t end = p.start + p.segment.trackDuration;
      if (p.segment.isEmpty() || end <= s || p.start >= e) continue;
      if (!showsMedia) map.from = MediaTimeAt(track, p, std::max(s, p.start), movieScale);
      map.to = MediaTimeAt(track, p, std::min(e, end), movieScale);
      showsMedia = true;
    }
    if (!showsMedia) map.from = map.to = 0;
    map.to = std::max(map.to, map.from);

    // Decode times stretch over the same length, earlier by the stream's reordering delay
    // (where its first picture is shown), so that the durations players add up without edit
    // lists change by what the span does.
    const model::SampleTable& table = track.media.samples;
    MediaMap decodeMap = map;
    decodeMap.from = decodeMap.to = 0;
    if (showsMedia && !table.empty()) {
      const int64_t delay = std::max<int64_t>(table.positionStart(0), 0);
      decodeMap.from = std::max<int64_t>(map.from - delay, 0);
      decodeMap.to = std::max<int64_t>(map.to - delay, decodeMap.from);
    }

    // The finer time scale that holds every stretched time exactly: the times inside each
    // stretch, counted from its start, all multiplied by p/q.
    int64_t common = std::gcd(map.to - map.from, decodeMap.to - decodeMap.from);
    auto include = [&](const MediaMap& m, int64_t t) {
      if (t >= m.from && t <= m.to) common = std::gcd(common, t - m.from);
    };
    if (showsMedia) {
      for (uint32_t i = 0; i < table.sampleCount(); ++i) {
        include(decodeMap, table.decodeTime(i));
        include(map, table.presentationTime(i));
      }
      for (const Placed& p : edits)
        if (!p.segment.isEmpty()) include(map, p.segment.mediaTime);
    }
    map.k = common == 0 ? 1 : map.q / std::gcd(map.q, common);
    decodeMap.k = map.k;
    if (static_cast<int64_t>(mediaScale) * map.k > INT32_MAX) return call.Fail(invalidDuration);

    // Track times: the span's stretched to its new length, later ones moved by the difference.
    auto trackMap = [&](int64_t t) {
      if (t <= s) return t;
      if (t >= e) return t + newDuration - oldDuration;
      return s + model::rescale(t - s, newDuration, oldDuration, model::Rounding::Nearest);
    };
    // Each segment stays one: its media plays on at rate 1, stretched where the span is, so
    // only its length in track time changes.
    const int64_t newScale = static_cast<int64_t>(mediaScale) * map.k;
    model::EditList retimed;
    for (const Placed& p : edits) {
      const int64_t length = trackMap(p.start + p.segment.trackDuration) - trackMap(p.start);
      if (length <= 0) continue;
      model::EditSegment piece = p.segment;
      piece.trackDuration = length;
      if (!piece.isEmpty()) piece.mediaTime = map(p.segment.mediaTime);
      retimed.push_back(piece);
    }

    int64_t shift = 0;
    if (showsMedia) {
      model::SampleTable samples = table;
      if (!samples.retime(decodeMap, map, shift)) return call.Fail(invalidDuration);
      track.media.samples = std::move(samples);
      track.media.timeScale = static_cast<uint32_t>(newScale);
    }
    if (shift != 0)
      for (model::EditSegment& segment : retimed)
        if (!segment.isEmpty()) segment.mediaTime += shift;
    track.edits = std::move(retimed);
    track.hasEditList = true;
  } catch (const std::bad_alloc&) {
    return call.Fail(memFullErr);
  }
  return call.Result();
}

}  // extern "C"
