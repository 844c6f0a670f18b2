// The edit list operations editing rests on: cutting a stretch of track time out as an edit
// list, and putting a run of segments in at once.
//
// The media: time scale 1000, ten samples of 100 units. The movie: time scale 600.
#include <gtest/gtest.h>

#include "model/Movie.h"

namespace qt::model {
namespace {

constexpr uint32_t kMovieScale = 600;
constexpr int32_t kOne = kFixedOne;

Track makeTrack(const std::vector<EditSegment>& edits) {
  Track t;
  t.media = Media::make(kVideoMediaType, 1000);
  t.media.addDescription(SampleDescription{fourcc("raw "), 1, {}});
  EXPECT_TRUE(t.media.appendSamples({0, 10, 10, 100, 1, true, 0}));
  t.edits = edits;
  t.hasEditList = !edits.empty();
  return t;
}

// An empty edit of 120, media 250..750 at rate 1 (track 120..420), media 0..600 at rate 2
// (track 420..600).
const std::vector<EditSegment> kThreeEdits = {{120, -1, kOne}, {300, 250, kOne}, {180, 0, 2 * kOne}};

TEST(EditsIn, CutsTheEditListAtBothEnds) {
  struct Case {
    const char* name;
    std::vector<EditSegment> edits;  // empty: no edit list, the whole media once
    int64_t start, duration;
    std::vector<EditSegment> expected;
  };
  const std::vector<Case> cases = {
      {"inside one segment", kThreeEdits, 180, 60, {{60, 350, kOne}}},
      {"across an empty edit", kThreeEdits, 60, 120, {{60, -1, kOne}, {60, 250, kOne}}},
      {"into a fast segment", kThreeEdits, 360, 120, {{60, 650, kOne}, {60, 0, 2 * kOne}}},
      {"from inside a fast segment", kThreeEdits, 510, 30, {{30, 300, 2 * kOne}}},
      {"past the end", kThreeEdits, 570, 600, {{30, 500, 2 * kOne}}},
      {"beyond the end", kThreeEdits, 600, 60, {}},
      {"without an edit list", {}, 300, 60, {{60, 500, kOne}}},
      {"nothing", kThreeEdits, 100, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Track t = makeTrack(c.edits);
    EXPECT_EQ(t.editsIn(c.start, c.duration, kMovieScale), c.expected);
  }
}

TEST(InsertSegments, PutsARunInWithOneSplit) {
  struct Case {
    const char* name;
    int64_t at;
    std::vector<EditSegment> run;
    bool accepted;
    std::vector<EditSegment> expected;
  };
  const std::vector<EditSegment> run = {{60, 0, kOne}, {30, -1, kOne}, {60, 900, kOne}};
  const std::vector<Case> cases = {
      {"at the start", 0, run, true,
       {{60, 0, kOne}, {30, -1, kOne}, {60, 900, kOne}, {120, -1, kOne}, {300, 250, kOne}, {180, 0, 2 * kOne}}},
      {"splitting a segment", 180, run, true,
       {{120, -1, kOne}, {60, 250, kOne}, {60, 0, kOne}, {30, -1, kOne}, {60, 900, kOne}, {240, 350, kOne},
        {180, 0, 2 * kOne}}},
      {"past the end, after empty time", 660, {{60, 0, kOne}}, true,
       {{120, -1, kOne}, {300, 250, kOne}, {180, 0, 2 * kOne}, {60, -1, kOne}, {60, 0, kOne}}},
      {"empty time next to empty time", 60, {{30, -1, kOne}}, true,
       {{150, -1, kOne}, {300, 250, kOne}, {180, 0, 2 * kOne}}},
      {"before the start", -1, run, false, kThreeEdits},
      {"a negative length", 0, {{-5, 0, kOne}}, false, kThreeEdits},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Track t = makeTrack(kThreeEdits);
    EXPECT_EQ(t.insertSegments(c.at, c.run, kMovieScale), c.accepted);
    EXPECT_EQ(t.edits, c.expected);
  }
}

}  // namespace
}  // namespace qt::model
