// Long edit lists: walks and searches over edits that each show one sample of a scrambled
// media, segment starts found among edits of no duration, starts that follow every way the
// list changes, and splits at the limits of 64-bit time.
//
// The media: time scale 600 (the movie's), kSamples samples of one unit; edit k shows sample
// (k * 7919) % kSamples at track time k.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

#include "model/Track.h"

namespace qt::model {
namespace {

constexpr uint32_t kScale = 600;
constexpr int64_t kSamples = 1000;
constexpr int32_t kOne = kFixedOne;

int64_t shownBy(int64_t edit) { return edit * 7919 % kSamples; }

Track scrambledTrack() {
  Track t;
  t.id = 1;
  t.media = Media::make(kVideoMediaType, kScale);
  t.media.addDescription(SampleDescription{fourcc("raw "), 1, {}});
  for (int64_t i = 0; i < kSamples; ++i)
    EXPECT_TRUE(t.media.appendSamples({static_cast<uint64_t>(i), 1, 1, 1, 1, i % 10 == 0, 0}));
  std::vector<EditSegment> edits;
  for (int64_t k = 0; k < kSamples; ++k) edits.push_back({1, shownBy(k), kOne});
  t.edits = std::move(edits);
  t.hasEditList = true;
  return t;
}

TEST(LongEditList, WalksEverySampleInTrackOrderBothWays) {
  const Track t = scrambledTrack();
  std::vector<int64_t> forward;
  for (InterestingTime at = t.nextInterestingTime(kNextTimeMediaSample | kNextTimeEdgeOK, 0, true, kScale); at.found();
       at = t.nextInterestingTime(kNextTimeMediaSample, at.time, true, kScale)) {
    EXPECT_EQ(at.duration, 1) << "at " << at.time;
    forward.push_back(at.time);
    if (forward.size() > kSamples) break;
  }
  std::vector<int64_t> backward;
  for (InterestingTime at = t.nextInterestingTime(kNextTimeMediaSample, kSamples, false, kScale); at.found();
       at = t.nextInterestingTime(kNextTimeMediaSample, at.time, false, kScale)) {
    backward.push_back(at.time);
    if (backward.size() > kSamples) break;
  }
  ASSERT_EQ(forward.size(), static_cast<size_t>(kSamples));
  ASSERT_EQ(backward.size(), static_cast<size_t>(kSamples));
  for (int64_t k = 0; k < kSamples; ++k) {
    EXPECT_EQ(forward[static_cast<size_t>(k)], k);
    EXPECT_EQ(backward[static_cast<size_t>(k)], kSamples - 1 - k);
    EXPECT_EQ(t.mediaTimeAt(k, kScale), shownBy(k));
  }
  EXPECT_EQ(t.mediaTimeAt(kSamples, kScale), std::nullopt);
  EXPECT_EQ(t.mediaTimeAt(-1, kScale), std::nullopt);

  // Key frames: the samples whose index is a multiple of ten, wherever their edits put them.
  std::vector<int64_t> keys;
  for (InterestingTime at = t.nextInterestingTime(kNextTimeSyncSample | kNextTimeEdgeOK, 0, true, kScale); at.found();
       at = t.nextInterestingTime(kNextTimeSyncSample, at.time, true, kScale))
    keys.push_back(at.time);
  std::vector<int64_t> expectedKeys;
  for (int64_t k = 0; k < kSamples; ++k)
    if (shownBy(k) % 10 == 0) expectedKeys.push_back(k);
  EXPECT_EQ(keys, expectedKeys);
}

TEST(LongEditList, SpansAndCutsFollowTheEditsOfTheRange) {
  const Track t = scrambledTrack();
  const std::vector<MediaSpan> spans = t.mediaSpans(500, 3, kScale);
  ASSERT_EQ(spans.size(), 3u);
  for (int64_t k = 0; k < 3; ++k) {
    EXPECT_EQ(spans[static_cast<size_t>(k)].start, shownBy(500 + k));
    EXPECT_EQ(spans[static_cast<size_t>(k)].duration, 1);
  }
  const std::vector<EditSegment> cut = t.editsIn(kSamples - 2, 10, kScale);
  EXPECT_EQ(cut, (std::vector<EditSegment>{{1, shownBy(kSamples - 2), kOne}, {1, shownBy(kSamples - 1), kOne}}));
  EXPECT_TRUE(t.mediaSpans(kSamples, 5, kScale).empty());
}

struct EditSearch {
  const char* name;
  int64_t from;
  bool forward, edge;
  int64_t expected;
};

class SegmentStarts : public ::testing::TestWithParam<EditSearch> {};

// Edits of no duration (which files may hold) put several segment starts at one time.
TEST_P(SegmentStarts, FindsTheNearestStartBeyondTheTime) {
  const EditSearch& c = GetParam();
  Track t = scrambledTrack();
  t.edits = {{0, 5, kOne}, {60, 0, kOne}, {0, 7, kOne}, {0, -1, kOne}, {60, 1, kOne}, {30, -1, kOne}};
  const uint32_t flags = kNextTimeTrackEdit | (c.edge ? uint32_t{kNextTimeEdgeOK} : 0u);
  EXPECT_EQ(t.nextInterestingTime(flags, c.from, c.forward, kScale).time, c.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, SegmentStarts,
                         ::testing::Values(EditSearch{"FirstWithEdge", 0, true, true, 0},
                                           EditSearch{"PastTheStartsAtZero", 0, true, false, 60},
                                           EditSearch{"InsideAnEdit", 30, true, false, 60},
                                           EditSearch{"AtSeveralStarts", 60, true, false, 120},
                                           EditSearch{"NoneAfterTheLast", 120, true, false, -1},
                                           EditSearch{"BackFromTheEnd", 150, false, false, 120},
                                           EditSearch{"BackFromAStart", 120, false, false, 60},
                                           EditSearch{"BackOntoAStart", 60, false, true, 60},
                                           EditSearch{"BackToZero", 59, false, false, 0},
                                           EditSearch{"NoneBeforeZero", 0, false, false, -1}),
                         [](const ::testing::TestParamInfo<EditSearch>& info) { return std::string(info.param.name); });

// The starts a track keeps between lookups follow every way its edit list changes.
TEST(LongEditList, LookupsFollowEveryChangeToTheEditList) {
  Track t = scrambledTrack();
  ASSERT_EQ(t.duration(kScale), kSamples);
  t.edits[0].trackDuration = 11;
  EXPECT_EQ(t.duration(kScale), kSamples + 10);
  EXPECT_EQ(t.mediaTimeAt(11, kScale), shownBy(1));
  t.edits.push_back({5, 0, kOne});
  EXPECT_EQ(t.duration(kScale), kSamples + 15);
  for (EditSegment& s : t.edits) s.trackDuration *= 2;
  EXPECT_EQ(t.duration(kScale), 2 * (kSamples + 15));

  Track copy = t;
  copy.edits.erase(copy.edits.begin());
  EXPECT_EQ(copy.duration(kScale), 2 * (kSamples + 15) - 22);
  EXPECT_EQ(copy.mediaTimeAt(0, kScale), shownBy(1));
  EXPECT_EQ(t.duration(kScale), 2 * (kSamples + 15));
  t = copy;
  EXPECT_EQ(t.duration(kScale), 2 * (kSamples + 15) - 22);

  t.edits = std::vector<EditSegment>{{7, 3, kOne}};
  EXPECT_EQ(t.duration(kScale), 7);
  EXPECT_TRUE(t.insertSegment(7, {4, 0, kOne}, kScale));
  EXPECT_EQ(t.nextInterestingTime(kNextTimeTrackEdit, 0, true, kScale).time, 7);
  EXPECT_EQ(t.duration(kScale), 11);
  t.edits.clear();
  EXPECT_EQ(t.duration(kScale), 0);
  t.hasEditList = false;
  EXPECT_EQ(t.duration(kScale), kSamples);
}

// A media time at the limit of 64-bit time (a file may say anything) splits without wrapping
// into an empty edit.
TEST(LongEditList, SplitsAtTheLimitsOfTime) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  Track t = scrambledTrack();
  t.edits = {{100, kMax - 10, kOne}};
  ASSERT_TRUE(t.insertSegment(50, {10, 0, kOne}, kScale));
  EXPECT_EQ(t.edits, (std::vector<EditSegment>{{50, kMax - 10, kOne}, {10, 0, kOne}, {50, kMax, kOne}}));
  ASSERT_TRUE(t.deleteSegment(20, 10, kScale));
  EXPECT_EQ(t.edits.size(), 4u);
  EXPECT_FALSE(t.edits[1].isEmpty());
  EXPECT_FALSE(t.edits.back().isEmpty());
}

}  // namespace
}  // namespace qt::model
