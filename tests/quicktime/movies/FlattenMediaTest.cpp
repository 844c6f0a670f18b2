// Which samples a flattened track keeps, on small tables built by hand: a reordered stream
// (decode order I P B B | I P B B, presented I B B P | I B B P) whose spans start on every
// kind of frame, a track whose edits repeat, skip and slow down its media, and sound in small
// chunks.
#include <gtest/gtest.h>

#include "model/FlattenMedia.h"

namespace qt::model {
namespace {

// Eight samples of one unit; composition offsets put them on show at 1 4 2 3 | 5 8 6 7; sync
// samples 0 and 4; two samples a chunk, a chunk every 1000 bytes; sizes 100 + index; the
// first four use description 1, the last four description 2.
SampleTableData reorderedTables() {
  SampleTableData d;
  d.sampleCount = 8;
  d.timeToSample = {{8, 1}};
  d.compositionOffsets = {{1, 1}, {1, 3}, {2, 0}, {1, 1}, {1, 3}, {2, 0}};
  d.hasSyncTable = true;
  d.syncSamples = {1, 5};
  for (uint32_t i = 0; i < 8; ++i) d.sampleSizes.push_back(100 + i);
  d.sampleToChunk = {{1, 2, 1}, {3, 2, 2}};
  d.chunkOffsets = {0, 1000, 2000, 3000};
  return d;
}

SampleTable reorderedTable() {
  SampleTable table;
  std::string problem;
  EXPECT_TRUE(table.assign(reorderedTables(), 2, &problem)) << problem;
  return table;
}

struct SpanCase {
  const char* what;
  int64_t start;
  int64_t length;
  SampleRange needed;
};

TEST(SamplesNeeded, ReachBackToTheSyncSampleAndOnToTheLastSampleShownInDecodeOrder) {
  const SampleTable table = reorderedTable();
  const SpanCase cases[] = {
      {"the first I-frame", 1, 1, {0, 1}},
      {"a B-frame decoded after the P-frame it needs", 2, 1, {0, 3}},
      {"a P-frame shown after the B-frames", 4, 1, {0, 2}},
      {"the second group's I-frame", 5, 1, {4, 5}},
      {"two B-frames", 6, 2, {4, 8}},
      {"the last P-frame", 8, 1, {4, 6}},
      {"across the groups", 4, 2, {0, 5}},
      {"the second B-frame", 3, 1, {0, 4}},
      {"before anything is shown", 0, 1, {}},
      {"past the end", 9, 3, {}},
      {"nothing", 5, 0, {}},
  };
  for (const SpanCase& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(samplesNeededFor(table, c.start, c.length), c.needed);
  }
}

TEST(SamplesNeeded, PrerollReachesBackForCompressedSound) {
  SampleTableData d;
  d.sampleCount = 10;
  d.timeToSample = {{10, 1024}};
  d.constantSampleSize = 300;
  d.sampleToChunk = {{1, 10, 1}};
  d.chunkOffsets = {0};
  SampleTable table;
  ASSERT_TRUE(table.assign(d, 1, nullptr));
  Media aac;
  aac.handler.subtype = kSoundMediaType;
  aac.timeScale = 44100;
  aac.descriptions = {SampleDescription{fourcc("mp4a"), 1, {}}};
  Media pcm = aac;
  pcm.descriptions = {SampleDescription{fourcc("sowt"), 1, {}}};
  Media video = aac;
  video.handler.subtype = kVideoMediaType;
  EXPECT_EQ(soundPreroll(pcm), 0);
  EXPECT_EQ(soundPreroll(video), 0);
  const int64_t preroll = soundPreroll(aac);
  EXPECT_GE(preroll, 44100 * 80 / 1000);

  // Frame 6 starts at 6144; 80 ms is 3528 units, which reaches into frame 2.
  const int64_t start = 6 * 1024 + 10;
  EXPECT_EQ(samplesNeededFor(table, start, 100), (SampleRange{6, 7}));
  const uint32_t reach = static_cast<uint32_t>((6 * 1024 - preroll) / 1024);
  EXPECT_EQ(samplesNeededFor(table, start, 100, preroll), (SampleRange{reach, 7}));
  EXPECT_EQ(samplesNeededFor(table, 100, 100, preroll), (SampleRange{0, 1})) << "nothing before the start";
}

// A track of the reordered media at ten units a second in a movie of the same scale.
Track reorderedTrack() {
  Track track;
  track.media.handler.subtype = kVideoMediaType;
  track.media.timeScale = 10;
  track.media.descriptions = {SampleDescription{fourcc("avc1"), 1, {1}}, SampleDescription{fourcc("avc1"), 1, {2}}};
  track.media.samples = reorderedTable();
  track.media.kept.push_back(KeptAtom{fourcc("stbl"), fourcc("stsz"), {0, 0, 0, 8, 's', 'd', 't', 'p'}});
  track.media.kept.push_back(KeptAtom{fourcc("minf"), 0, {0, 0, 0, 8, 'x', 'y', 'z', 'w'}});
  track.hasEditList = true;
  return track;
}

TEST(KeepOnlyShownSamples, StoresWhatTheEditsShowOnceAndMovesTheirMediaTimes) {
  Track track = reorderedTrack();
  const int32_t half = kFixedOne / 2;
  track.edits = {
      {5, -1, kFixedOne},    // empty
      {1, 5, kFixedOne},     // the second I-frame
      {2, 6, half},          // its first B-frame, slowed down
      {1, 5, kFixedOne},     // the I-frame again
  };
  ASSERT_TRUE(keepOnlyShownSamples(track, 10));

  // Samples 4 5 6 of the old media, from the sync sample through the B-frame, once.
  const SampleTableData kept = track.media.samples.tables();
  const SampleTableData old = reorderedTables();
  EXPECT_EQ(kept.sampleCount, 3u);
  EXPECT_EQ(kept.sampleSizes, (std::vector<uint32_t>(old.sampleSizes.begin() + 4, old.sampleSizes.begin() + 7)));
  EXPECT_TRUE(kept.hasSyncTable);
  EXPECT_EQ(kept.syncSamples, (std::vector<uint32_t>{1}));
  for (uint32_t i = 0; i < 3; ++i) {
    EXPECT_EQ(track.media.samples.compositionOffset(i), reorderedTable().compositionOffset(4 + i)) << i;
    EXPECT_EQ(track.media.samples.decodeTime(i), static_cast<int64_t>(i));
  }
  // The bytes are still where they were: chunks start at the old samples' offsets.
  EXPECT_EQ(kept.chunkOffsets, (std::vector<uint64_t>{2000, 3000}));
  EXPECT_EQ(kept.sampleToChunk, (std::vector<SampleToChunkEntry>{{1, 2, 1}, {2, 1, 1}}));
  // Only the description the samples use is left, numbered 1 now.
  ASSERT_EQ(track.media.descriptions.size(), 1u);
  EXPECT_EQ(track.media.descriptions[0], (SampleDescription{fourcc("avc1"), 1, {2}}));

  const std::vector<EditSegment> moved = {{5, -1, kFixedOne}, {1, 1, kFixedOne}, {2, 2, half}, {1, 1, kFixedOne}};
  EXPECT_EQ(track.edits, moved);
  // Tables kept as raw atoms describe the old samples and go; other kept atoms stay.
  ASSERT_EQ(track.media.kept.size(), 1u);
  EXPECT_EQ(track.media.kept[0].parent, fourcc("minf"));
}

TEST(KeepOnlyShownSamples, ShowsTheNextRunAfterThePicturesARunNeedsBeyondItsEdit) {
  // The first edit ends inside a group: the P-frame its B-frame needs (shown at 4) comes along.
  // The second edit starts at the next group's I-frame, which the cut brings to the same time.
  Track track = reorderedTrack();
  track.edits = {{2, 1, kFixedOne}, {1, 5, kFixedOne}};
  ASSERT_TRUE(keepOnlyShownSamples(track, 10));
  const SampleTable& kept = track.media.samples;
  ASSERT_EQ(kept.sampleCount(), 4u);
  std::vector<int64_t> shown;
  for (uint32_t i = 0; i < kept.sampleCount(); ++i) shown.push_back(kept.decodeTime(i) + kept.compositionOffset(i));
  // Old samples 0 1 2 (shown at 1 4 2), then 4 after all of them, where the edit now looks.
  EXPECT_EQ(shown, (std::vector<int64_t>{1, 4, 2, 5}));
  EXPECT_EQ(track.edits, (std::vector<EditSegment>{{2, 1, kFixedOne}, {1, 5, kFixedOne}}));
  EXPECT_EQ(track.media.samples.tables().syncSamples, (std::vector<uint32_t>{1, 4}));
}

// One second of 8 kHz sound stored as it often arrives: many small chunks, one after the other.
Track soundTrack() {
  Track track;
  track.media.handler.subtype = kSoundMediaType;
  track.media.timeScale = 8000;
  track.media.descriptions = {SampleDescription{fourcc("sowt"), 1, {}}};
  SampleTableData d;
  d.sampleCount = 8000;
  d.timeToSample = {{8000, 1}};
  d.constantSampleSize = 2;
  d.sampleToChunk = {{1, 100, 1}};
  for (uint64_t c = 0; c < 80; ++c) d.chunkOffsets.push_back(c * 200);
  EXPECT_TRUE(track.media.samples.assign(d, 1, nullptr));
  track.hasEditList = true;
  return track;
}

TEST(KeepOnlyShownSamples, GathersSoundIntoChunksOfAboutHalfASecond) {
  Track track = soundTrack();
  track.edits = {{5000, 1000, kFixedOne}};  // the movie's time scale is the media's here
  ASSERT_TRUE(keepOnlyShownSamples(track, 8000));
  const SampleTableData kept = track.media.samples.tables();
  EXPECT_EQ(kept.sampleCount, 5000u);
  EXPECT_EQ(kept.constantSampleSize, 2u);
  // Half a second, then the rest, each read from where the samples lie in one piece.
  EXPECT_EQ(kept.sampleToChunk, (std::vector<SampleToChunkEntry>{{1, 4000, 1}, {2, 1000, 1}}));
  EXPECT_EQ(kept.chunkOffsets, (std::vector<uint64_t>{1000 * 2, 5000 * 2}));
  EXPECT_EQ(track.edits, (std::vector<EditSegment>{{5000, 0, kFixedOne}}));
}

TEST(KeepOnlyShownSamples, EditsThatShowNothingLeaveNoSamples) {
  Track track = soundTrack();
  track.edits = {{100, -1, kFixedOne}, {100, 9000, kFixedOne}};  // empty, then past the media's end
  ASSERT_TRUE(keepOnlyShownSamples(track, 8000));
  EXPECT_TRUE(track.media.samples.empty());
  EXPECT_EQ(track.media.descriptions.size(), 1u) << "the track still says what it holds";
  EXPECT_EQ(track.edits, (std::vector<EditSegment>{{100, -1, kFixedOne}, {100, 0, kFixedOne}}));
}

TEST(KeepOnlyShownSamples, LeavesTracksAloneThatNeedAllTheirMedia) {
  struct Case {
    const char* what;
    bool hasEditList;
    std::vector<EditSegment> edits;
  };
  const Case cases[] = {
      {"no edit list", false, {}},
      {"one edit over everything", true, {{8, 1, kFixedOne}}},
      {"the groups the other way round", true, {{4, 5, kFixedOne}, {4, 1, kFixedOne}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Track track = reorderedTrack();
    track.hasEditList = c.hasEditList;
    track.edits = c.edits;
    const Track before = track;
    EXPECT_FALSE(keepOnlyShownSamples(track, 10));
    EXPECT_EQ(track.media.samples.tables(), before.media.samples.tables());
    EXPECT_EQ(track.edits, before.edits);
    EXPECT_EQ(track.media.kept, before.media.kept);
  }
}

}  // namespace
}  // namespace qt::model
