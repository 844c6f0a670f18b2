// Track time through edit lists: interesting-time searches, mapping both ways, data sizes,
// and the edit list changes the C API's track calls make.
//
// The media: time scale 1000, ten samples of 100 units, sizes 10, 20, ... 100 bytes, sync
// samples 0 and 5. The movie: time scale 600, so one sample lasts 60 movie units.
#include <gtest/gtest.h>

#include <functional>

#include "model/Movie.h"

namespace qt::model {
namespace {

// Five media units equal three movie units, so the tests have to convert between scales, not just
// copy times.
constexpr uint32_t kMovieScale = 600;
constexpr int32_t kOne = kFixedOne;

// Builds the track that every test here starts from. The checks are EXPECT because ASSERT cannot
// be used in a function that returns a value.
Track makeTrack(const std::vector<EditSegment>& edits, bool hasEditList) {
  Track t;
  t.id = 1;
  t.media = Media::make(kVideoMediaType, 1000);
  t.media.addDescription(SampleDescription{fourcc("raw "), 1, {}});
  uint64_t offset = 0;
  for (uint32_t i = 0; i < 10; ++i) {
    const uint32_t size = 10 * (i + 1);
    EXPECT_TRUE(t.media.appendSamples({offset, size, 1, 100, 1, i == 0 || i == 5, 0}));
    // The extra byte leaves a gap after each sample, which stops the next one from joining its
    // chunk.
    offset += size + 1;  // one chunk per sample
  }
  t.edits = edits;
  // The flag is separate from the list: without it the whole media plays, while an empty list with
  // the flag set plays nothing.
  t.hasEditList = hasEditList;
  return t;
}

// An empty edit of 120, media 250..750 at rate 1 (track 120..420), media 0..600 at rate 2
// (track 420..600).
const std::vector<EditSegment> kThreeEdits = {{120, -1, kOne}, {300, 250, kOne}, {180, 0, 2 * kOne}};

// One search and its answer. Times are in movie units, and -1 as the expected time means that
// nothing was found.
struct SearchCase {
  const char* name;
  bool edited;  // kThreeEdits, or no edit list at all
  uint32_t flags;
  int64_t from;
  bool forward;
  int64_t expected;
};

class TrackSearch : public ::testing::TestWithParam<SearchCase> {};

TEST_P(TrackSearch, FindsTheNextInterestingTrackTime) {
  const SearchCase& c = GetParam();
  Track t = makeTrack(c.edited ? kThreeEdits : std::vector<EditSegment>{}, c.edited);
  InterestingTime found = t.nextInterestingTime(c.flags, c.from, c.forward, kMovieScale);
  EXPECT_EQ(found.time, c.expected);
  // The duration is meaningful only for a search that found something.
  if (found.found()) {
    EXPECT_GT(found.duration, 0);
  }
}

// These name the kinds of time to look for, except kEdge, which lets the starting time itself
// count as an answer.
constexpr uint32_t kSample = kNextTimeMediaSample, kSync = kNextTimeSyncSample, kEdge = kNextTimeEdgeOK,
                   kEdit = kNextTimeTrackEdit, kStep = kNextTimeStep;

// Media time 500, a sync sample, lies 250 into the second edit: 250 * 0.6 + 120 = 270. At rate 2 a
// sample lasts 30 movie units, so the one after 420 is at 450. Searching back from 125 meets a
// sample that began before its edit did, so the answer is the edit's start, 120. With several
// kinds asked for, the nearest wins: 270 before the edit at 420.
INSTANTIATE_TEST_SUITE_P(
    Cases, TrackSearch,
    ::testing::Values(
        SearchCase{"FirstSampleAtZero", false, kSample | kEdge, 0, true, 0},
        SearchCase{"StepFromZero", false, kStep, 0, true, 60},
        SearchCase{"NextSampleFromInsideOne", false, kSample, 59, true, 60},
        SearchCase{"EdgeCountsAtABoundary", false, kSample | kEdge, 60, true, 60},
        SearchCase{"NoEdgeMovesOn", false, kSample, 60, true, 120},
        SearchCase{"FirstKeyFrameAtZero", false, kSync | kEdge, 0, true, 0},
        SearchCase{"NextKeyFrame", false, kSync, 0, true, 300},
        SearchCase{"NoKeyFrameAfterTheLast", false, kSync, 300, true, -1},
        SearchCase{"NoSampleAfterTheLast", false, kSample, 540, true, -1},
        SearchCase{"BackToTheSampleBefore", false, kSample, 100, false, 60},
        SearchCase{"BackFromABoundary", false, kSample, 60, false, 0},
        SearchCase{"BackWithEdge", false, kSample | kEdge, 60, false, 60},
        SearchCase{"BackToAKeyFrame", false, kSync, 299, false, 0},
        SearchCase{"BackToTheLaterKeyFrame", false, kSync, 301, false, 300},
        SearchCase{"NothingBeforeZero", false, kSample, 0, false, -1},
        SearchCase{"EmptyEditSkipped", true, kSample | kEdge, 0, true, 120},
        SearchCase{"SampleInsideTheSecondEdit", true, kSample, 120, true, 150},
        SearchCase{"EditStart", true, kEdit, 0, true, 120},
        SearchCase{"NextEditStart", true, kEdit, 120, true, 420},
        SearchCase{"EditStartWithEdge", true, kEdit | kEdge, 120, true, 120},
        SearchCase{"KeyFrameShownInsideAnEdit", true, kSync, 0, true, 270},
        SearchCase{"KeyFrameOpeningTheNextEdit", true, kSync, 270, true, 420},
        SearchCase{"SamplePastAnEditsEnd", true, kSample, 400, true, 420},
        SearchCase{"SampleAtDoubleRate", true, kSample, 420, true, 450},
        SearchCase{"BackIntoTheEarlierEdit", true, kSample, 420, false, 390},
        SearchCase{"BackStopsAtTheEditStart", true, kSample, 125, false, 120},
        SearchCase{"EarliestOfSeveralKinds", true, kSync | kEdit, 130, true, 270}),
    [](const ::testing::TestParamInfo<SearchCase>& info) { return std::string(info.param.name); });

TEST(TrackMapping, TrackAndMediaTimesMapThroughTheEdits) {
  Track t = makeTrack(kThreeEdits, true);
  EXPECT_EQ(t.duration(kMovieScale), 600);
  EXPECT_EQ(t.trackOffset(kMovieScale), 120);
  // An empty edit shows no media, so its track times have no media time.
  EXPECT_FALSE(t.mediaTimeAt(0, kMovieScale).has_value());
  EXPECT_EQ(t.mediaTimeAt(120, kMovieScale), 250);
  // 450 is 30 units into the third edit: 30 * 1000 / 600 * 2 = 100 media units from its start at
  // 0.
  EXPECT_EQ(t.mediaTimeAt(450, kMovieScale), 100);
  // The track's end is exclusive.
  EXPECT_FALSE(t.mediaTimeAt(600, kMovieScale).has_value());
  // Media time 300 plays in both the second and the third edit; the earlier track time is
  // returned, 120 + 50 * 0.6 = 150.
  EXPECT_EQ(t.trackTimeOf(300, kMovieScale), 150);
  // 100 lies before the second edit's media, so only the third can show it: 420 + 100 * 0.6 / 2 =
  // 450.
  EXPECT_EQ(t.trackTimeOf(100, kMovieScale), 450);
  EXPECT_FALSE(t.trackTimeOf(800, kMovieScale).has_value());

  Track plain = makeTrack({}, false);
  EXPECT_EQ(plain.duration(kMovieScale), 600);
  EXPECT_EQ(plain.trackOffset(kMovieScale), 0);
  // 59 * 1000 / 600 is 98.33, which becomes 98.
  EXPECT_EQ(plain.mediaTimeAt(59, kMovieScale), 98);
}

TEST(TrackMapping, DataSizeCountsTheSamplesEachEditPlays) {
  Track t = makeTrack(kThreeEdits, true);
  EXPECT_EQ(t.dataSize(0, 120, kMovieScale), 0u);
  // Media 250 to 750 touches samples 2 to 7; the half-played samples at both ends count with their
  // full size.
  EXPECT_EQ(t.dataSize(120, 300, kMovieScale), 30u + 40 + 50 + 60 + 70 + 80);
  // The third edit adds samples 0 to 5. Samples 2 to 5 are played by both edits and counted twice,
  // giving 540 bytes.
  EXPECT_EQ(t.dataSize(0, 600, kMovieScale), 330u + 10 + 20 + 30 + 40 + 50 + 60);
  auto ranges = t.samplesInRange(0, 600, kMovieScale);
  // The empty edit contributes no range, and the others stay in track order as half-open sample
  // pairs.
  ASSERT_EQ(ranges.size(), 2u);
  EXPECT_EQ(ranges[0], std::make_pair(2u, 8u));
  EXPECT_EQ(ranges[1], std::make_pair(0u, 6u));

  Movie movie;
  movie.timeScale = kMovieScale;
  movie.tracks.push_back(std::make_unique<Track>(t));
  movie.tracks.push_back(std::make_unique<Track>(makeTrack({}, false)));
  movie.tracks[1]->id = 2;
  EXPECT_EQ(movie.dataSize(0, 600), 540u + 550u);
  // The two tracks play side by side, so the movie lasts as long as the longer one, not their sum.
  EXPECT_EQ(movie.duration(), 600);
  // The earliest of the tracks' answers.
  EXPECT_EQ(movie.nextInterestingTime(kSync, 0, true).time, 270);
}

// One change to an edit list. The function returns a bool so that setters without a result can add
// their own check.
struct EditChange {
  const char* name;
  std::vector<EditSegment> start;  // empty: no edit list
  std::function<bool(Track&)> change;
  std::vector<EditSegment> expected;
};

class TrackEdits : public ::testing::TestWithParam<EditChange> {};

TEST_P(TrackEdits, ChangesTheEditListAsTheToolboxWould) {
  const EditChange& c = GetParam();
  Track t = makeTrack(c.start, !c.start.empty());
  EXPECT_TRUE(c.change(t));
  // This holds even after everything is deleted: the list is then empty but present, so the track
  // does not fall back to playing its whole media.
  EXPECT_TRUE(t.hasEditList);
  EXPECT_EQ(t.edits, c.expected);
}

// A change to a track without a list first makes the implied {600, 0} edit explicit. Splitting it
// at 300 resumes at media 500. Deleting 60 to 480 keeps 60 of the empty edit and removes the first
// 60 units of the third, which at rate 2 moves its media start to 200.
INSTANTIATE_TEST_SUITE_P(
    Cases, TrackEdits,
    ::testing::Values(
        EditChange{"OffsetAddsAnEmptyEdit", {}, [](Track& t) { t.setTrackOffset(100, kMovieScale); return t.trackOffset(kMovieScale) == 100; },
                   {{100, -1, kOne}, {600, 0, kOne}}},
        EditChange{"OffsetZeroRemovesIt", kThreeEdits, [](Track& t) { t.setTrackOffset(0, kMovieScale); return t.duration(kMovieScale) == 480; },
                   {{300, 250, kOne}, {180, 0, 2 * kOne}}},
        EditChange{"InsertAtTheEnd", {}, [](Track& t) { return t.insertSegment(-1, {60, 0, kOne}, kMovieScale); },
                   {{600, 0, kOne}, {60, 0, kOne}}},
        EditChange{"InsertSplitsASegment", {}, [](Track& t) { return t.insertSegment(300, {60, 900, kOne}, kMovieScale); },
                   {{300, 0, kOne}, {60, 900, kOne}, {300, 500, kOne}}},
        EditChange{"InsertPastTheEndPads", {}, [](Track& t) { return t.insertSegment(700, {60, 0, kOne}, kMovieScale); },
                   {{600, 0, kOne}, {100, -1, kOne}, {60, 0, kOne}}},
        EditChange{"DeleteFromTheMiddle", {}, [](Track& t) { return t.deleteSegment(100, 200, kMovieScale); },
                   {{100, 0, kOne}, {300, 500, kOne}}},
        EditChange{"DeleteAcrossEdits", kThreeEdits, [](Track& t) { return t.deleteSegment(60, 420, kMovieScale); },
                   {{60, -1, kOne}, {120, 200, 2 * kOne}}},
        EditChange{"DeleteEverything", {}, [](Track& t) { return t.deleteSegment(0, 600, kMovieScale) && t.duration(kMovieScale) == 0; },
                   {}}),
    [](const ::testing::TestParamInfo<EditChange>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qt::model
