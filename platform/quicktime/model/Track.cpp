#include "model/Track.h"

#include <algorithm>
#include <limits>

namespace qt::model {

namespace {

// Media units shown by `into` track units of a segment; a dwell (rate 0) shows one instant.
int64_t mediaUnitsFor(const EditSegment& s, int64_t into, uint32_t movieScale, uint32_t mediaScale,
                      Rounding rounding = Rounding::Down) {
  if (s.rate <= 0) return 0;
  return rescale(into, static_cast<int64_t>(mediaScale) * s.rate, static_cast<int64_t>(movieScale) * kFixedOne, rounding);
}

// Track units into a segment at which `media` units into its media appear.
int64_t trackUnitsFor(const EditSegment& s, int64_t media, uint32_t movieScale, uint32_t mediaScale,
                      Rounding rounding = Rounding::Up) {
  if (s.rate <= 0) return 0;
  return rescale(media, static_cast<int64_t>(movieScale) * kFixedOne, static_cast<int64_t>(mediaScale) * s.rate, rounding);
}

}  // namespace

std::shared_ptr<const std::vector<int64_t>> Track::storedStarts() const {
  std::lock_guard<std::mutex> hold(startsCache_.lock);
  if (!startsCache_.starts || startsCache_.generation != edits.generation()) {
    auto starts = std::make_shared<std::vector<int64_t>>(edits.size() + 1);
    int64_t start = 0;
    for (size_t i = 0; i < edits.size(); ++i) {
      (*starts)[i] = start;
      start = addClamped(start, edits[i].trackDuration);
    }
    starts->back() = start;
    startsCache_.starts = std::move(starts);
    startsCache_.generation = edits.generation();
  }
  return startsCache_.starts;
}

class Track::Timeline {
 public:
  Timeline(const Track& track, uint32_t movieTimeScale) {
    if (track.hasEditList) {
      kept_ = track.storedStarts();
      segments = track.edits.segments().data();
      starts = kept_->data();
      count = track.edits.size();
      return;
    }
    segments = &implied_;
    starts = impliedStarts_;
    const Media& media = track.media;
    if (media.duration() <= 0 || media.timeScale == 0 || movieTimeScale == 0) return;
    implied_ = EditSegment{rescale(media.duration(), movieTimeScale, media.timeScale, Rounding::Up), 0, kFixedOne};
    impliedStarts_[1] = implied_.trackDuration;
    count = 1;
  }
  Timeline(const Timeline&) = delete;
  Timeline& operator=(const Timeline&) = delete;

  int64_t end() const { return starts[count]; }
  int64_t endOf(size_t i) const { return starts[i + 1]; }
  // The first segment that ends after `time` (count when none). Segments of no duration
  // before it are passed over, as no time falls in them.
  size_t firstEndingAfter(int64_t time) const {
    return static_cast<size_t>(std::upper_bound(starts + 1, starts + count + 1, time) - (starts + 1));
  }
  // The number of segments that start before `time` (or at it, with `orAt`).
  size_t countStartingBefore(int64_t time, bool orAt) const {
    const int64_t* last = orAt ? std::upper_bound(starts, starts + count, time) : std::lower_bound(starts, starts + count, time);
    return static_cast<size_t>(last - starts);
  }

  const EditSegment* segments = nullptr;
  const int64_t* starts = nullptr;  // count + 1: each segment's start, then the end
  size_t count = 0;

 private:
  std::shared_ptr<const std::vector<int64_t>> kept_;
  EditSegment implied_;
  int64_t impliedStarts_[2] = {0, 0};
};

std::vector<EditSegment> Track::effectiveEdits(uint32_t movieTimeScale) const {
  if (hasEditList) return edits;
  if (media.duration() <= 0 || media.timeScale == 0 || movieTimeScale == 0) return {};
  return {EditSegment{rescale(media.duration(), movieTimeScale, media.timeScale, Rounding::Up), 0, kFixedOne}};
}

int64_t Track::duration(uint32_t movieTimeScale) const { return Timeline(*this, movieTimeScale).end(); }

int64_t Track::trackOffset(uint32_t movieTimeScale) const {
  const Timeline line(*this, movieTimeScale);
  return line.count > 0 && line.segments[0].isEmpty() ? line.segments[0].trackDuration : 0;
}

void Track::setTrackOffset(int64_t offset, uint32_t movieTimeScale) {
  makeEditListExplicit(movieTimeScale);
  offset = std::max<int64_t>(offset, 0);
  if (!edits.empty() && edits.front().isEmpty()) {
    if (offset == 0)
      edits.erase(edits.begin());
    else
      edits.front().trackDuration = offset;
  } else if (offset > 0) {
    edits.insert(edits.begin(), EditSegment{offset, -1, kFixedOne});
  }
}

std::optional<int64_t> Track::mediaTimeAt(int64_t trackTime, uint32_t movieTimeScale) const {
  const Timeline line(*this, movieTimeScale);
  if (trackTime < 0) return std::nullopt;
  const size_t i = line.firstEndingAfter(trackTime);
  if (i == line.count) return std::nullopt;
  const EditSegment& s = line.segments[i];
  if (s.isEmpty()) return std::nullopt;
  return addClamped(s.mediaTime, mediaUnitsFor(s, trackTime - line.starts[i], movieTimeScale, media.timeScale));
}

std::optional<int64_t> Track::trackTimeOf(int64_t mediaTime, uint32_t movieTimeScale) const {
  // Media times are in no order along the edit list, so this one is a walk over it.
  const Timeline line(*this, movieTimeScale);
  for (size_t i = 0; i < line.count; ++i) {
    const EditSegment& s = line.segments[i];
    if (!s.isEmpty() && s.trackDuration > 0 && mediaTime >= s.mediaTime) {
      int64_t shown = s.rate <= 0 ? 1 : mediaUnitsFor(s, s.trackDuration, movieTimeScale, media.timeScale, Rounding::Up);
      if (mediaTime < addClamped(s.mediaTime, shown)) {
        int64_t into = trackUnitsFor(s, mediaTime - s.mediaTime, movieTimeScale, media.timeScale);
        return addClamped(line.starts[i], std::min(into, s.trackDuration - 1));
      }
    }
  }
  return std::nullopt;
}

InterestingTime Track::nextInterestingTime(uint32_t flags, int64_t t, bool forward, uint32_t movieTimeScale) const {
  InterestingTime best;
  const uint32_t mediaScale = media.timeScale;
  if (movieTimeScale == 0 || mediaScale == 0) return best;
  const Timeline line(*this, movieTimeScale);
  const EditSegment* const list = line.segments;
  const int64_t* const starts = line.starts;
  const size_t n = line.count;
  const bool edgeOK = (flags & kNextTimeEdgeOK) != 0;
  const bool wantEdits = (flags & (kNextTimeTrackEdit | kNextTimeMediaEdit)) != 0;
  const bool wantSample = (flags & (kNextTimeMediaSample | kNextTimeStep)) != 0;
  const bool wantSync = (flags & kNextTimeSyncSample) != 0;
  const SampleTable& table = media.samples;

  auto better = [&](int64_t time) { return !best.found() || (forward ? time < best.time : time > best.time); };
  auto beyond = [&](int64_t time) { return forward ? (time > t || (edgeOK && time == t)) : (time < t || (edgeOK && time == t)); };

  if (wantEdits) {
    // The nearest segment start beyond the search time; of several at one time (segments of
    // no duration), the first.
    size_t i = n;
    if (forward) {
      i = line.countStartingBefore(t, !edgeOK);
    } else {
      const size_t before = line.countStartingBefore(t, edgeOK);
      if (before > 0) i = line.countStartingBefore(starts[before - 1], false);
    }
    if (i < n) best = {starts[i], list[i].trackDuration};
  }
  if (!(wantSample || wantSync) || table.empty()) return best;

  // Samples are found by their positions in presentation order, since an edit list shows
  // presentation time. Where the sample at a position starts being shown in segment i: its
  // presentation time mapped in, or the segment's start for a sample already under way there.
  auto shownAt = [&](size_t i, uint32_t position) {
    const EditSegment& s = list[i];
    int64_t mediaStart = table.positionStart(position);
    if (mediaStart <= s.mediaTime) return starts[i];
    return addClamped(starts[i], trackUnitsFor(s, mediaStart - s.mediaTime, movieTimeScale, mediaScale));
  };
  // The media time segment i shows at a track time inside it.
  auto mediaIn = [&](size_t i, int64_t time) {
    return addClamped(list[i].mediaTime, mediaUnitsFor(list[i], time - starts[i], movieTimeScale, mediaScale));
  };
  // How long the sample found at `time` stays on, cut at the segment's end.
  auto shownFor = [&](size_t i, int64_t time) {
    const EditSegment& s = list[i];
    int64_t end = line.endOf(i);
    if (s.rate <= 0) return end - time;
    auto position = table.positionAtTime(mediaIn(i, time));
    if (!position) return end - time;
    int64_t sampleEnd = table.positionEnd(*position);
    return std::min(end, addClamped(starts[i], trackUnitsFor(s, sampleEnd - s.mediaTime, movieTimeScale, mediaScale))) - time;
  };

  // Segments that end by the search time (forward) or start after it (backward) show nothing
  // beyond it, so the walk starts at the first that may, found by binary search.
  const size_t first = forward ? line.firstEndingAfter(t) : 0;
  const size_t open = forward ? n - first : line.countStartingBefore(t, edgeOK);
  for (size_t k = 0; k < open; ++k) {
    const size_t i = forward ? first + k : open - 1 - k;
    const EditSegment& s = list[i];
    const int64_t segStart = starts[i];
    const int64_t segEnd = line.endOf(i);
    if (s.isEmpty() || s.trackDuration <= 0) continue;

    // The position on show at the segment's start, and at the search time inside it.
    auto sampleAt = [&](int64_t time) -> std::optional<uint32_t> {
      int64_t m = mediaIn(i, time);
      if (m >= table.presentationEnd()) return table.sampleCount() - 1;
      return table.positionAtTime(m);
    };
    std::optional<int64_t> found;
    auto take = [&](int64_t time) {
      if (time >= segStart && time < segEnd && beyond(time) && (!found || (forward ? time < *found : time > *found)))
        found = time;
    };

    if (forward) {
      // The segment's start shows a sample of its own.
      if (beyond(segStart)) {
        auto first = sampleAt(segStart);
        if (first && (wantSample || table.isSync(table.sampleAtPosition(*first)))) take(segStart);
      }
      // Later samples start where their presentation time maps in.
      if (s.rate > 0) {
        // A sample is first on at the track unit its start rounds up to, so every sample that
        // starts after the media time of the unit before the search time is first on at it.
        const int64_t into = std::max(t, segStart) - segStart;
        const int64_t from =
            edgeOK ? (into == 0 ? s.mediaTime
                                : addClamped(s.mediaTime, mediaUnitsFor(s, into - 1, movieTimeScale, mediaScale) + 1))
                   : addClamped(s.mediaTime, mediaUnitsFor(s, into, movieTimeScale, mediaScale) + 1);
        uint32_t next = table.firstPositionAtOrAfter(from);
        if (wantSample && next < table.sampleCount()) take(shownAt(i, next));
        if (wantSync) {
          auto sync = table.syncPositionAtOrAfter(next);
          if (sync) take(shownAt(i, *sync));
        }
      }
    } else {
      auto current = sampleAt(std::min(t, segEnd - 1));
      auto firstShown = sampleAt(segStart);
      // A segment may open before a reordered stream's first picture is due.
      if (!firstShown && mediaIn(i, segStart) < table.positionStart(0)) firstShown = 0;
      if (current && firstShown) {
        // The sample on show at the search time (or the segment's last one) started where it
        // maps in; if that is not before the search time, the one before it. Samples before
        // the one the segment opens with are not shown here at all.
        for (uint32_t candidate : {*current, *current > 0 ? *current - 1 : *current}) {
          if (candidate < *firstShown) continue;
          if (wantSample) take(std::max(segStart, shownAt(i, candidate)));
          if (wantSync) {
            auto sync = table.syncPositionAtOrBefore(candidate);
            if (sync && *sync >= *firstShown) take(std::max(segStart, shownAt(i, *sync)));
          }
        }
      }
    }
    if (found) {
      if (better(*found)) best = {*found, shownFor(i, *found)};
      break;
    }
  }
  return best;
}

std::vector<MediaSpan> Track::mediaSpans(int64_t start, int64_t duration, uint32_t movieTimeScale) const {
  std::vector<MediaSpan> spans;
  if (duration <= 0 || movieTimeScale == 0 || media.timeScale == 0) return spans;
  const int64_t end = start > std::numeric_limits<int64_t>::max() - duration ? std::numeric_limits<int64_t>::max() : start + duration;
  const Timeline line(*this, movieTimeScale);
  for (size_t i = line.firstEndingAfter(start); i < line.count && line.starts[i] < end; ++i) {
    const EditSegment& s = line.segments[i];
    const int64_t segStart = line.starts[i], segEnd = line.endOf(i);
    const int64_t a = std::max(start, segStart), b = std::min(end, segEnd);
    if (!s.isEmpty() && a < b) {
      if (s.rate <= 0) {
        spans.push_back({s.mediaTime, 1});
      } else {
        int64_t m0 = addClamped(s.mediaTime, mediaUnitsFor(s, a - segStart, movieTimeScale, media.timeScale, Rounding::Down));
        int64_t m1 = addClamped(s.mediaTime, mediaUnitsFor(s, b - segStart, movieTimeScale, media.timeScale, Rounding::Up));
        if (m1 > m0) spans.push_back({m0, m1 - m0});
      }
    }
  }
  return spans;
}

std::vector<std::pair<uint32_t, uint32_t>> Track::samplesInRange(int64_t start, int64_t duration, uint32_t movieTimeScale) const {
  std::vector<std::pair<uint32_t, uint32_t>> ranges;
  for (const MediaSpan& span : mediaSpans(start, duration, movieTimeScale)) {
    auto range = media.samples.samplesShownIn(span.start, span.duration);
    if (range.second > range.first) ranges.push_back(range);
  }
  return ranges;
}

uint64_t Track::dataSize(int64_t start, int64_t duration, uint32_t movieTimeScale) const {
  uint64_t total = 0;
  for (const MediaSpan& span : mediaSpans(start, duration, movieTimeScale))
    total += media.samples.bytesShownIn(span.start, span.duration);
  return total;
}

void Track::makeEditListExplicit(uint32_t movieTimeScale) {
  if (hasEditList) return;
  edits = effectiveEdits(movieTimeScale);
  hasEditList = true;
}

size_t Track::splitAt(int64_t time, uint32_t movieTimeScale) {
  const Timeline line(*this, movieTimeScale);
  // The first segment that starts at the time, or else the one it falls in.
  const size_t at = line.countStartingBefore(time, false);
  if (at < line.count && line.starts[at] == time) return at;
  if (at == 0 || time >= line.endOf(at - 1)) return edits.size();
  const size_t i = at - 1;
  const int64_t start = line.starts[i];
  EditSegment right = line.segments[i];
  right.trackDuration = line.endOf(i) - time;
  // Times from a file may sit at the limits: the right part's media time holds there.
  if (!right.isEmpty()) right.mediaTime = addClamped(right.mediaTime, mediaUnitsFor(right, time - start, movieTimeScale, media.timeScale));
  edits[i].trackDuration = time - start;
  edits.insert(edits.begin() + static_cast<std::ptrdiff_t>(i) + 1, right);
  return i + 1;
}

void Track::mergeNeighbours() {
  std::vector<EditSegment> merged;
  for (const EditSegment& s : edits) {
    if (s.trackDuration <= 0) continue;
    if (!merged.empty() && merged.back().isEmpty() && s.isEmpty()) {
      merged.back().trackDuration += s.trackDuration;
      continue;
    }
    merged.push_back(s);
  }
  edits = std::move(merged);
  // Once segments join, a player may start decoding any of them at the sync sample before
  // it: only points that need nothing before them may be sync samples then.
  if (std::count_if(edits.begin(), edits.end(), [](const EditSegment& s) { return !s.isEmpty(); }) > 1)
    media.samples.dropOpenSyncSamples();
}

bool Track::insertSegment(int64_t trackStart, const EditSegment& segment, uint32_t movieTimeScale) {
  if (segment.trackDuration <= 0 || movieTimeScale == 0) return false;
  makeEditListExplicit(movieTimeScale);
  const int64_t total = duration(movieTimeScale);
  if (trackStart == -1) trackStart = total;
  if (trackStart < 0 || addClamped(std::max(total, trackStart), segment.trackDuration) == INT64_MAX) return false;
  if (trackStart > total) {
    edits.push_back(EditSegment{trackStart - total, -1, kFixedOne});
    edits.push_back(segment);
  } else {
    size_t at = splitAt(trackStart, movieTimeScale);
    edits.insert(edits.begin() + static_cast<std::ptrdiff_t>(at), segment);
  }
  mergeNeighbours();
  return true;
}

bool Track::insertSegments(int64_t trackStart, const std::vector<EditSegment>& segments, uint32_t movieTimeScale) {
  if (movieTimeScale == 0 || trackStart < 0) return false;
  int64_t added = 0;
  for (const EditSegment& s : segments) {
    if (s.trackDuration < 0) return false;
    added = addClamped(added, s.trackDuration);
  }
  if (added == 0) return true;
  makeEditListExplicit(movieTimeScale);
  const int64_t total = duration(movieTimeScale);
  if (addClamped(std::max(total, trackStart), added) == INT64_MAX) return false;
  size_t at = edits.size();
  if (trackStart > total)
    edits.push_back(EditSegment{trackStart - total, -1, kFixedOne}), at = edits.size();
  else
    at = splitAt(trackStart, movieTimeScale);
  edits.insert(edits.begin() + static_cast<std::ptrdiff_t>(at), segments.begin(), segments.end());
  mergeNeighbours();
  return true;
}

std::vector<EditSegment> Track::editsIn(int64_t start, int64_t duration, uint32_t movieTimeScale) const {
  std::vector<EditSegment> cut;
  if (duration <= 0 || start < 0 || movieTimeScale == 0) return cut;
  const int64_t end = addClamped(start, duration);
  const Timeline line(*this, movieTimeScale);
  for (size_t i = line.firstEndingAfter(start); i < line.count; ++i) {
    const EditSegment& s = line.segments[i];
    const int64_t segStart = line.starts[i], segEnd = line.endOf(i);
    const int64_t a = std::max(start, segStart), b = std::min(end, segEnd);
    if (a < b) {
      EditSegment piece = s;
      piece.trackDuration = b - a;
      if (!s.isEmpty()) piece.mediaTime = addClamped(s.mediaTime, mediaUnitsFor(s, a - segStart, movieTimeScale, media.timeScale));
      cut.push_back(piece);
    }
    if (segEnd >= end) break;
  }
  return cut;
}

bool Track::deleteSegment(int64_t start, int64_t duration, uint32_t movieTimeScale) {
  if (movieTimeScale == 0 || start < 0 || duration < 0) return false;
  makeEditListExplicit(movieTimeScale);
  const int64_t total = this->duration(movieTimeScale);
  if (start >= total || duration == 0) return start <= total;
  const int64_t end = std::min(total, addClamped(start, duration));
  // Split at the end first: each split rounds the media time of its right part, and a split
  // made from an already rounded segment would round twice.
  size_t last = splitAt(end, movieTimeScale);
  const size_t before = edits.size();
  size_t first = splitAt(start, movieTimeScale);
  if (edits.size() > before) ++last;
  edits.erase(edits.begin() + static_cast<std::ptrdiff_t>(first), edits.begin() + static_cast<std::ptrdiff_t>(last));
  mergeNeighbours();
  return true;
}

int64_t Track::shownMediaEnd(uint32_t movieTimeScale) const {
  int64_t end = media.samples.presentationEnd();
  if (!hasEditList || movieTimeScale == 0 || media.timeScale == 0) return end;
  for (const EditSegment& s : edits)
    if (!s.isEmpty() && s.rate > 0)
      end = std::max(end, addClamped(s.mediaTime, mediaUnitsFor(s, s.trackDuration, movieTimeScale, media.timeScale,
                                                                Rounding::Up)));
  return end;
}

void Track::clipEditsToMedia(uint32_t movieTimeScale) {
  if (!hasEditList || media.timeScale == 0 || movieTimeScale == 0) return;
  const int64_t mediaEnd = media.samples.presentationEnd();
  std::vector<EditSegment> kept;
  for (EditSegment s : edits) {
    if (!s.isEmpty()) {
      if (s.mediaTime >= mediaEnd) continue;
      const int64_t shown = mediaUnitsFor(s, s.trackDuration, movieTimeScale, media.timeScale);
      if (s.rate > 0 && addClamped(s.mediaTime, shown) > mediaEnd)
        s.trackDuration = trackUnitsFor(s, mediaEnd - s.mediaTime, movieTimeScale, media.timeScale);
    }
    kept.push_back(s);
  }
  edits = std::move(kept);
}

}  // namespace qt::model
