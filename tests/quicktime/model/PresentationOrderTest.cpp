// The sample table's presentation order: samples shown at decode time plus composition
// offset, checked against plain per-sample arrays for tables built each way the runtime
// builds them (loaded from a file's tables, appended with offsets, appended and given their
// offsets afterwards as copies do), and the media searches over it.
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>

#include "model/Media.h"

namespace qt::model {
namespace {

// Every sample the slow way, in decode order.
struct Stream {
  std::vector<uint32_t> duration, size;
  std::vector<int32_t> offset;
  std::vector<bool> sync;

  uint32_t count() const { return static_cast<uint32_t>(duration.size()); }
  std::vector<int64_t> decodeTimes() const {
    std::vector<int64_t> t(count());
    for (uint32_t i = 1; i < count(); ++i) t[i] = t[i - 1] + duration[i - 1];
    return t;
  }
  std::vector<int64_t> presentationTimes() const {
    std::vector<int64_t> t = decodeTimes();
    for (uint32_t i = 0; i < count(); ++i) t[i] += offset[i];
    return t;
  }
  // Sample indices as shown: by presentation time, ties in decode order.
  std::vector<uint32_t> shownOrder() const {
    const std::vector<int64_t> pts = presentationTimes();
    std::vector<uint32_t> order(count());
    std::iota(order.begin(), order.end(), 0u);
    std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) { return pts[a] < pts[b]; });
    return order;
  }
};

// `count` samples of durations 1..3 and sizes 10..40; a sync sample every `group`; offsets
// from `offsetOf(i)`.
template <class OffsetOf>
Stream makeStream(uint32_t count, uint32_t group, OffsetOf offsetOf) {
  Stream s;
  std::mt19937 random(count * 31 + group);
  for (uint32_t i = 0; i < count; ++i) {
    s.duration.push_back(1 + random() % 3);
    s.size.push_back(10 + random() % 31);
    s.offset.push_back(offsetOf(i, random));
    s.sync.push_back(i % group == 0);
  }
  return s;
}

struct StreamCase {
  const char* name;
  Stream stream;
};

std::vector<StreamCase> streams() {
  return {
      {"no offsets", makeStream(200, 10, [](uint32_t, std::mt19937&) { return 0; })},
      // Groups of I P B B as an encoder writes them: the I and P wait for the B-frames shown
      // before them.
      {"groups with B-frames", makeStream(240, 12,
                                          [](uint32_t i, std::mt19937&) {
                                            const uint32_t k = i % 4;
                                            return k == 0 ? 6 : k == 1 ? 9 : 0;
                                          })},
      // Offsets that only start after the first samples, and that may make two samples due at once.
      {"late and arbitrary offsets", makeStream(300, 7,
                                                [](uint32_t i, std::mt19937& r) {
                                                  return i < 5 ? 0 : static_cast<int32_t>(r() % 12);
                                                })},
      // Offsets that shift pictures but keep them in decode order.
      {"constant offset", makeStream(100, 10, [](uint32_t, std::mt19937&) { return 7; })},
      {"offsets in decode order", makeStream(100, 10,
                                             [](uint32_t i, std::mt19937&) { return static_cast<int32_t>(i % 5 == 4 ? 2 : 3); })},
      // Some samples due before they decode.
      {"negative offsets", makeStream(150, 5,
                                      [](uint32_t i, std::mt19937& r) {
                                        return i < 3 ? 0 : static_cast<int32_t>(r() % 8) - 3;
                                      })},
  };
}

enum class Build { Loaded, AppendedWithOffsets, OffsetsAfterwards, AppendedInRuns };
constexpr Build kBuilds[] = {Build::Loaded, Build::AppendedWithOffsets, Build::OffsetsAfterwards, Build::AppendedInRuns};
const char* nameOf(Build b) {
  switch (b) {
    case Build::Loaded: return "loaded";
    case Build::AppendedWithOffsets: return "appended with offsets";
    case Build::OffsetsAfterwards: return "offsets given afterwards";
    case Build::AppendedInRuns: return "appended in runs";
  }
  return "";
}

SampleTable buildTable(const Stream& s, Build how) {
  SampleTable table;
  if (how == Build::Loaded) {
    SampleTableData d;
    d.sampleCount = s.count();
    for (uint32_t i = 0; i < s.count(); ++i) {
      d.timeToSample.push_back({1, s.duration[i]});
      d.compositionOffsets.push_back({1, s.offset[i]});
      d.sampleSizes.push_back(s.size[i]);
      if (s.sync[i]) d.syncSamples.push_back(i + 1);
    }
    d.hasSyncTable = true;
    d.sampleToChunk.push_back({1, s.count(), 1});
    d.chunkOffsets.push_back(0);
    std::string problem;
    EXPECT_TRUE(table.assign(d, 1, &problem)) << problem;
    return table;
  }
  uint64_t offset = 0;
  for (uint32_t i = 0; i < s.count();) {
    // Runs of samples that share duration, size, offset and sync, where asked for.
    uint32_t n = 1;
    while (how == Build::AppendedInRuns && i + n < s.count() && s.duration[i + n] == s.duration[i] &&
           s.size[i + n] == s.size[i] && s.offset[i + n] == s.offset[i] && s.sync[i + n] == s.sync[i])
      ++n;
    SampleRun run{offset, s.size[i], n, s.duration[i], 1, s.sync[i], how == Build::OffsetsAfterwards ? 0 : s.offset[i]};
    EXPECT_TRUE(table.append(run));
    if (how == Build::OffsetsAfterwards) {
      EXPECT_TRUE(table.setLastCompositionOffset(s.offset[i]));
    }
    offset += static_cast<uint64_t>(n) * s.size[i];
    i += n;
  }
  return table;
}

TEST(PresentationOrder, AgreesWithTheSamplesShownOneByOne) {
  for (const StreamCase& c : streams()) {
    const Stream& s = c.stream;
    const std::vector<int64_t> pts = s.presentationTimes();
    const std::vector<uint32_t> order = s.shownOrder();
    const uint32_t n = s.count();
    const int64_t end = pts[order.back()] + s.duration[order.back()];
    // The position shown at a time: the last one due at or before it.
    auto shownAt = [&](int64_t t) -> int64_t {
      if (t < pts[order.front()] || t >= end) return -1;
      int64_t found = -1;
      for (uint32_t p = 0; p < n; ++p)
        if (pts[order[p]] <= t) found = p;
      return found;
    };
    auto startOf = [&](uint32_t p) { return pts[order[p]]; };
    auto endOf = [&](uint32_t p) { return p + 1 < n ? startOf(p + 1) : end; };

    for (Build how : kBuilds) {
      SCOPED_TRACE(std::string(c.name) + ", " + nameOf(how));
      const SampleTable table = buildTable(s, how);
      ASSERT_EQ(table.sampleCount(), n);
      EXPECT_EQ(table.presentationEnd(), end);
      for (uint32_t p = 0; p < n; ++p) {
        ASSERT_EQ(table.sampleAtPosition(p), order[p]) << "position " << p;
        EXPECT_EQ(table.positionStart(p), startOf(p));
        EXPECT_EQ(table.positionEnd(p), endOf(p));
      }
      for (int64_t t = startOf(0) - 2; t <= end + 1; ++t) {
        SCOPED_TRACE("time " + std::to_string(t));
        const int64_t at = shownAt(t);
        EXPECT_EQ(table.positionAtTime(t).has_value(), at >= 0);
        if (at >= 0) {
          EXPECT_EQ(*table.positionAtTime(t), at);
        }
        uint32_t firstAtOrAfter = 0;
        while (firstAtOrAfter < n && startOf(firstAtOrAfter) < t) ++firstAtOrAfter;
        EXPECT_EQ(table.firstPositionAtOrAfter(t), firstAtOrAfter);
      }
      for (uint32_t p = 0; p < n; ++p) {
        int64_t after = p, before = p;
        while (after < n && !s.sync[order[after]]) ++after;
        while (before >= 0 && !s.sync[order[before]]) --before;
        EXPECT_EQ(table.syncPositionAtOrAfter(p).value_or(n), after) << "position " << p;
        EXPECT_EQ(table.syncPositionAtOrBefore(p).value_or(n), before < 0 ? n : before) << "position " << p;
      }
      // Spans: what they show, the decode-order run that holds it, and its bytes.
      for (int64_t from = startOf(0) - 1; from < end; from += 3) {
        for (int64_t length : {1, 2, 5, 17}) {
          uint32_t low = n, high = 0, shown = 0;
          uint64_t bytes = 0;
          for (uint32_t p = 0; p < n; ++p) {
            if (startOf(p) >= from + length || endOf(p) <= from) continue;
            low = std::min(low, order[p]), high = std::max(high, order[p]);
            bytes += s.size[order[p]];
            ++shown;
          }
          SCOPED_TRACE("span " + std::to_string(from) + " + " + std::to_string(length));
          const auto positions = table.positionsOverlapping(from, length);
          EXPECT_EQ(positions.second - positions.first, shown);
          EXPECT_EQ(table.samplesShownIn(from, length), shown ? std::make_pair(low, high + 1) : std::make_pair(0u, 0u));
          EXPECT_EQ(table.bytesShownIn(from, length), bytes);
        }
      }
    }
  }
}

// A file whose tables are small may still claim billions of samples of one size; reordering
// them would take memory out of all proportion to the file, so such tables are refused.
TEST(PresentationOrder, ReorderingFarMoreSamplesThanTheTablesListIsRefused) {
  constexpr uint32_t kCount = 1u << 30;
  SampleTableData d;
  d.sampleCount = kCount;
  d.constantSampleSize = 1;
  d.timeToSample = {{kCount, 1}};
  d.sampleToChunk = {{1, kCount, 1}};
  d.chunkOffsets = {0};
  for (const bool reordered : {false, true}) {
    SCOPED_TRACE(reordered ? "reordered" : "in decode order");
    d.compositionOffsets = {{kCount / 2, reordered ? 5 : 0}, {kCount / 2, reordered ? 0 : 5}};
    SampleTable table;
    std::string problem;
    EXPECT_EQ(table.assign(d, 1, &problem), !reordered) << problem;
    EXPECT_EQ(problem.empty(), !reordered);
    if (!reordered) {
      EXPECT_EQ(table.presentationEnd(), int64_t{kCount} + 5);
      EXPECT_EQ(table.positionAtTime(kCount / 2 + 5), kCount / 2);
    }
  }
}

// Media time searches find samples where they are shown, in both directions.
TEST(PresentationOrder, MediaSearchesWalkTheSamplesAsShown) {
  for (const StreamCase& c : streams()) {
    SCOPED_TRACE(c.name);
    const Stream& s = c.stream;
    Media media = Media::make(kVideoMediaType, 600);
    media.addDescription(SampleDescription{fourcc("avc1"), 1, {}});
    media.samples = buildTable(s, Build::Loaded);
    const std::vector<int64_t> pts = s.presentationTimes();
    std::vector<int64_t> shown, keys;
    for (uint32_t i : s.shownOrder()) {
      // Of samples due at one instant only the last is seen.
      if (!shown.empty() && shown.back() == pts[i]) shown.pop_back();
      shown.push_back(pts[i]);
      if (s.sync[i]) keys.push_back(pts[i]);
    }
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    for (const bool sync : {false, true}) {
      SCOPED_TRACE(sync ? "sync samples" : "samples");
      const uint32_t flag = sync ? kNextTimeSyncSample : kNextTimeMediaSample;
      std::vector<int64_t> forward, backward;
      for (InterestingTime t = media.nextInterestingTime(flag | kNextTimeEdgeOK, -10, true); t.found();
           t = media.nextInterestingTime(flag, t.time, true)) {
        forward.push_back(t.time);
        if (forward.size() > s.count()) break;
      }
      for (InterestingTime t = media.nextInterestingTime(flag, media.samples.presentationEnd() + 10, false); t.found();
           t = media.nextInterestingTime(flag, t.time, false)) {
        backward.insert(backward.begin(), t.time);
        if (backward.size() > s.count()) break;
      }
      EXPECT_EQ(forward, sync ? keys : shown);
      EXPECT_EQ(backward, sync ? keys : shown);
    }
  }
}

}  // namespace
}  // namespace qt::model
