// The sample table on a million samples, checked against plain per-sample arrays; how
// appending chooses chunks and table forms; and tables that disagree with each other.
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <random>

#include "model/SampleTable.h"

namespace qt::model {
namespace {

// Every per-sample fact, kept the slow way.
struct Reference {
  // All vectors run in parallel: index i is sample i, zero-based. Each lookup in the table is
  // checked against plain indexing here.
  std::vector<int64_t> time;
  std::vector<uint32_t> duration, size, description, chunk;
  std::vector<int32_t> composition;
  std::vector<uint64_t> offset;
  std::vector<bool> sync;
  // The sum of the durations so far, and so the decode time of the next sample to be added.
  int64_t total = 0;
};

// A million samples in varied runs: durations change every 1000 samples, sizes vary, every
// 30th is a sync sample, composition offsets cycle, chunks of 10 with a gap between them,
// and the description changes every 100000 samples.
void build(SampleTable& table, Reference& ref) {
  constexpr uint32_t kCount = 1'000'000;
  // The first free byte after the last sample. A run that starts exactly here can continue the
  // last chunk.
  uint64_t cursor = 4096;
  for (uint32_t i = 0; i < kCount; ++i) {
    SampleRun run;
    run.count = 1;
    // Blocks of 1000 samples last 1000, 1001, 1002, 1000 and so on, so neighbouring blocks differ
    // and the million samples make 1000 duration runs.
    run.duration = 1000 + (i / 1000) % 3;
    run.sampleSize = 100 + i % 17;
    // Descriptions alternate 1, 2, 1, 2 at every 100,000th sample. That is also a multiple of 10,
    // so each change falls on a gap.
    run.descriptionIndex = 1 + (i / 100'000) % 2;
    run.sync = i % 30 == 0;
    // The offsets cycle through -1000, 0 and 1000. The cast comes before the subtraction because
    // unsigned arithmetic would wrap below zero.
    run.compositionOffset = static_cast<int32_t>(i % 3) * 1000 - 1000;
    if (i % 10 == 0 && i > 0) cursor += 64;  // a gap: a new chunk
    run.offset = cursor;
    // ASSERT leaves the function by a plain return, so this helper has to return void; its results
    // come back through the two references.
    ASSERT_TRUE(table.append(run));
    // The rule the table is expected to follow, stated independently: a gap or another description
    // opens a chunk. The i tests come first so that back() is not called on an empty vector.
    const bool newChunk = i == 0 || i % 10 == 0 || ref.description.back() != run.descriptionIndex;
    ref.chunk.push_back(i == 0 ? 0 : ref.chunk.back() + (newChunk ? 1 : 0));
    ref.time.push_back(ref.total);
    ref.duration.push_back(run.duration);
    ref.size.push_back(run.sampleSize);
    ref.description.push_back(run.descriptionIndex);
    ref.composition.push_back(run.compositionOffset);
    // This must be stored before the cursor moves past the sample below.
    ref.offset.push_back(cursor);
    ref.sync.push_back(run.sync);
    ref.total += run.duration;
    cursor += run.sampleSize;
  }
}

// Compares the table with the reference at fixed and random indices. The reference must hold more
// than 100,002 samples with a sync sample at every multiple of 30, because the fixed indices and
// the sync check below assume it. The seed makes a failing probe repeatable.
void expectMatches(const SampleTable& table, const Reference& ref, uint32_t probes, uint32_t seed) {
  const uint32_t n = static_cast<uint32_t>(ref.time.size());
  ASSERT_EQ(table.sampleCount(), n);
  ASSERT_EQ(table.totalDuration(), ref.total);
  std::mt19937 random(seed);
  // Both ends, the samples around a chunk boundary at 10, and those around 100,000, where chunk,
  // duration and description change together.
  std::vector<uint32_t> indices = {0, 1, 9, 10, 11, 99'999, 100'000, 100'001, n - 2, n - 1};
  for (uint32_t k = 0; k < probes; ++k) indices.push_back(random() % n);
  for (uint32_t i : indices) {
    SampleInfo s = table.sample(i);
    ASSERT_EQ(s.decodeTime, ref.time[i]) << i;
    ASSERT_EQ(s.duration, ref.duration[i]) << i;
    ASSERT_EQ(s.size, ref.size[i]) << i;
    ASSERT_EQ(s.offset, ref.offset[i]) << i;
    ASSERT_EQ(s.chunk, ref.chunk[i]) << i;
    ASSERT_EQ(s.descriptionIndex, ref.description[i]) << i;
    ASSERT_EQ(s.compositionOffset, ref.composition[i]) << i;
    ASSERT_EQ(s.sync, ref.sync[i]) << i;

    // By time: a time inside the sample, its start, and its last unit.
    for (int64_t t : {ref.time[i], ref.time[i] + ref.duration[i] / 2, ref.time[i] + ref.duration[i] - 1})
      ASSERT_EQ(table.sampleAtTime(t), i) << "time " << t;
    // One unit past the start of sample i, the next start is that of i + 1. For the last sample
    // the expected answer is n, one past the last index.
    ASSERT_EQ(table.firstSampleStartingAtOrAfter(ref.time[i] + 1), i + 1);

    // The last sync sample is 999,990, so probes after it, such as n - 1, must find none. For
    // other probes the linear search ends within 30 steps.
    auto after = std::find(ref.sync.begin() + i, ref.sync.end(), true);
    auto syncAfter = table.syncAtOrAfter(i);
    ASSERT_EQ(syncAfter.has_value(), after != ref.sync.end());
    if (syncAfter) {
      ASSERT_EQ(*syncAfter, static_cast<uint32_t>(after - ref.sync.begin()));
    }
    // Sample 0 is a sync sample, so there is one to find for every index. For 100,001 the
    // remainder is 11 and the answer 99,990.
    ASSERT_EQ(table.syncAtOrBefore(i), i - i % 30);

    // A half-open range of 1 to 800 samples, cut at the end of the table.
    uint32_t end = std::min(n, i + 1 + static_cast<uint32_t>(random() % 800));
    uint64_t bytes = 0;
    for (uint32_t j = i; j < end; ++j) bytes += ref.size[j];
    ASSERT_EQ(table.byteCount(i, end), bytes);
    // With a single sample the two start times are equal and the span would have length zero, so
    // there is nothing to overlap.
    if (end - 1 > i) {
      // [start + 1, start of the last sample + 1) touches samples i to end - 1.
      auto span = table.samplesOverlapping(ref.time[i] + 1, ref.time[end - 1] - ref.time[i]);
      // With durations of 1000, i = 0 and end = 3 ask for [1, 2001). Its last unit, 2000, is the
      // first of sample 2, so the answer is the half-open pair (0, 3).
      ASSERT_EQ(span, std::make_pair(i, end));
    }
  }
  // Valid times are 0 up to but not including the total duration; both neighbours of that range
  // must give no sample.
  EXPECT_FALSE(table.sampleAtTime(-1).has_value());
  EXPECT_FALSE(table.sampleAtTime(ref.total).has_value());

  const uint32_t lastChunk = ref.chunk.back();
  // Chunk numbers start at 0, so the last number is one less than the count: 99,999 for 100,000
  // chunks.
  ASSERT_EQ(table.chunkCount(), lastChunk + 1);
  for (uint32_t c : {0u, 1u, lastChunk / 2, lastChunk}) {
    ChunkInfo info = table.chunk(c);
    // The first sample carrying this chunk number opens the chunk, and the chunk's offset and
    // description must be those of that sample.
    uint32_t first = static_cast<uint32_t>(std::find(ref.chunk.begin(), ref.chunk.end(), c) - ref.chunk.begin());
    EXPECT_EQ(info.firstSample, first);
    EXPECT_EQ(info.offset, ref.offset[first]);
    EXPECT_EQ(info.descriptionIndex, ref.description[first]);
  }
}

TEST(SampleTableMillion, LookupsByIndexAndTimeAgreeWithEverySample) {
  SampleTable table;
  Reference ref;
  build(table, ref);
  expectMatches(table, ref, 20000, 1);

  // Run-length forms stay small although the table is large.
  SampleTableData tables = table.tables();
  EXPECT_EQ(tables.timeToSample.size(), 1000u);
  // Every chunk holds ten samples, so only a change of description starts a new entry: ten blocks
  // of 100,000 samples.
  EXPECT_EQ(tables.sampleToChunk.size(), 10u) << "ten-sample chunks, the description changing ten times";
  EXPECT_EQ(tables.compositionOffsets.size(), 1'000'000u) << "the offsets cycle every sample";
  // Samples 0, 30, ... 999,990 are sync samples: 33,333 steps and the first one.
  EXPECT_EQ(tables.syncSamples.size(), 33'334u);

  // The file form read back gives the same table.
  SampleTable loaded;
  std::string problem;
  // The 2 is the number of sample descriptions the tables may refer to; the built table uses
  // indices 1 and 2.
  ASSERT_TRUE(loaded.assign(tables, 2, &problem)) << problem;
  // Another seed probes other samples than the first comparison did.
  expectMatches(loaded, ref, 5000, 2);
  // Loading does not count as a change, whereas append marks the table modified, as a later test
  // checks.
  EXPECT_FALSE(loaded.modified());
}

TEST(SampleTableAppend, ChunksFollowTheDataAndTheDescription) {
  SampleTable t;
  // The values are, in order, offset, sample size, sample count, duration, description index, sync
  // and composition offset.
  ASSERT_TRUE(t.append({1000, 10, 1, 5, 1, true, 0}));
  ASSERT_TRUE(t.append({1010, 10, 3, 5, 1, true, 0}));  // right after: the same chunk
  ASSERT_TRUE(t.append({1040, 10, 1, 5, 2, true, 0}));  // right after, another description
  ASSERT_TRUE(t.append({5000, 10, 1, 5, 2, true, 0}));  // elsewhere
  ASSERT_EQ(t.chunkCount(), 3u);
  // One sample and then three, each of 10 bytes, fill 1000 to 1040 without a gap.
  EXPECT_EQ(t.chunk(0).sampleCount, 4u);
  EXPECT_EQ(t.chunk(0).byteSize, 40u);
  EXPECT_EQ(t.chunk(1).offset, 1040u);
  EXPECT_EQ(t.chunk(2).offset, 5000u);
  // The offset inside a chunk is worked out from the sizes before it: 1000 + 3 * 10.
  EXPECT_EQ(t.offset(3), 1030u);
  // Sample 4 is the first sample of chunk 1, where description 2 begins.
  EXPECT_EQ(t.descriptionIndex(4), 2u);
  SampleTableData d = t.tables();
  // The second and third chunks both hold one sample of description 2, so one entry covers them.
  // First-chunk numbers in the entries count from 1, unlike the arguments of chunk().
  ASSERT_EQ(d.sampleToChunk.size(), 2u);
  EXPECT_EQ(d.sampleToChunk[0], (SampleToChunkEntry{1, 4, 1}));
  EXPECT_EQ(d.sampleToChunk[1], (SampleToChunkEntry{2, 1, 2}));
}

// Every prefix of a table with chunk runs of different lengths, two descriptions, varied
// sizes, durations, sync samples and composition offsets: the cut tables load and every
// sample they keep is the sample it was.
TEST(SampleTablePrefix, EveryPrefixKeepsItsSamplesAsTheyWere) {
  SampleTable t;
  uint64_t at = 100;
  for (uint32_t i = 0; i < 40; ++i) {
    const uint32_t size = 10 + i % 7;
    // Gaps at multiples of 6 and at 17 give chunks of 6, 5 and 1 samples among others. The change
    // of description at 25 splits one more chunk without any gap.
    const bool gap = i % 6 == 0 || i == 17;
    if (gap) at += 1000;
    // The duration rises by one every ten samples, which puts its run boundaries inside chunks as
    // well as between them.
    ASSERT_TRUE(t.append({at, size, 1, 5 + i / 10, i < 25 ? 1u : 2u, i % 8 == 0, static_cast<int32_t>(i % 3) * 5}));
    at += size;
  }
  // Guards the test itself: with few chunks the cuts would hardly exercise the chunk runs. This
  // loop yields nine.
  ASSERT_GT(t.chunkCount(), 5u);
  const SampleTableData whole = t.tables();
  // Both ends are included: a count of 0 must give a table that loads empty, and the full count
  // must give back every sample.
  for (uint32_t count = 0; count <= t.sampleCount(); ++count) {
    SCOPED_TRACE(count);
    SampleTable cut;
    std::string problem;
    // Two descriptions are allowed even for short prefixes that use only the first, so description
    // indices need no renumbering.
    ASSERT_TRUE(cut.assign(firstSamplesOf(whole, count), 2, &problem)) << problem;
    ASSERT_EQ(cut.sampleCount(), count);
    for (uint32_t i = 0; i < count; ++i) {
      const SampleInfo a = t.sample(i), b = cut.sample(i);
      EXPECT_EQ(a.offset, b.offset);
      EXPECT_EQ(a.size, b.size);
      EXPECT_EQ(a.decodeTime, b.decodeTime);
      EXPECT_EQ(a.duration, b.duration);
      EXPECT_EQ(a.compositionOffset, b.compositionOffset);
      EXPECT_EQ(a.descriptionIndex, b.descriptionIndex);
      EXPECT_EQ(a.sync, b.sync);
    }
    // No chunk is kept that holds none of them.
    if (count > 0) {
      // With count 14 the last sample kept is 13, in chunk 2, so three chunks remain and the third
      // is cut to two samples.
      EXPECT_EQ(cut.chunkCount(), t.chunkOf(count - 1) + 1);
    }
  }
}

TEST(SampleTableAppend, TablesChangeFormOnlyWhenTheSamplesNeedIt) {
  SampleTable t;
  // Four samples of equal size, all sync and without composition offsets, need none of the three
  // per-sample tables.
  ASSERT_TRUE(t.append({0, 8, 4, 10, 1, true, 0}));
  EXPECT_EQ(t.tables().constantSampleSize, 8u);
  EXPECT_FALSE(t.tables().hasSyncTable);
  EXPECT_TRUE(t.tables().compositionOffsets.empty());

  // This one sample differs in size, sync and composition offset at once, so each compact form has
  // to be expanded for the four samples before it.
  ASSERT_TRUE(t.append({32, 12, 1, 10, 1, false, -20}));
  SampleTableData d = t.tables();
  // Zero means that the sizes are listed one by one in sampleSizes.
  EXPECT_EQ(d.constantSampleSize, 0u);
  EXPECT_EQ(d.sampleSizes, (std::vector<uint32_t>{8, 8, 8, 8, 12}));
  EXPECT_TRUE(d.hasSyncTable);
  // Sync samples are numbered from 1 in this form, so the first four samples are 1 to 4.
  EXPECT_EQ(d.syncSamples, (std::vector<uint32_t>{1, 2, 3, 4}));
  // The earlier samples get an explicit offset of 0, because the runs must cover every sample once
  // the table exists.
  EXPECT_EQ(d.compositionOffsets, (std::vector<CompositionOffsetEntry>{{4, 0}, {1, -20}}));
  // The duration did not change, so the run of four simply grows to five.
  EXPECT_EQ(d.timeToSample, (std::vector<TimeToSampleEntry>{{5, 10}}));
  EXPECT_TRUE(t.modified());
}

TEST(SampleTableAppend, OverflowIsRefusedAndChangesNothing) {
  SampleTable t;
  // Two samples with the longest 32-bit duration leave a valid table for the refused calls to
  // preserve.
  ASSERT_TRUE(t.append({0, 1, 2, std::numeric_limits<uint32_t>::max(), 1, true, 0}));
  const SampleTableData before = t.tables();
  // Two samples plus 4,294,967,295 more do not fit a 32-bit sample count.
  EXPECT_FALSE(t.append({2, 1, std::numeric_limits<uint32_t>::max(), 1, 1, true, 0})) << "too many samples";
  // The first of these two samples would end exactly at 2^64 and the second beyond it.
  EXPECT_FALSE(t.append({std::numeric_limits<uint64_t>::max() - 3, 4, 2, 1, 1, true, 0})) << "offsets past 2^64";
  // Description indices start at 1.
  EXPECT_FALSE(t.append({2, 1, 1, 1, 0, true, 0})) << "description 0";
  EXPECT_TRUE(t.tables() == before);
}

TEST(SampleTableAppend, TheLastDurationMovesOnlyTheEnd) {
  SampleTable t;
  ASSERT_TRUE(t.append({0, 10, 3, 100, 1, true, 0}));
  // Only the last of the three samples changes: 2 * 100 + 150 = 350, and its own start stays at
  // 200.
  ASSERT_TRUE(t.setLastDuration(150));  // splits the run of three
  EXPECT_EQ(t.tables().timeToSample, (std::vector<TimeToSampleEntry>{{2, 100}, {1, 150}}));
  EXPECT_EQ(t.totalDuration(), 350);
  EXPECT_EQ(t.decodeTime(2), 200);
  EXPECT_EQ(t.sampleAtTime(349), 2u);
  EXPECT_FALSE(t.sampleAtTime(350).has_value());

  ASSERT_TRUE(t.append({30, 10, 1, 100, 1, true, 0}));
  // Sample 3 now lasts as long as sample 2, so their entries merge into {2, 150}; the total is 200
  // + 300.
  ASSERT_TRUE(t.setLastDuration(150));  // joins the run before it
  EXPECT_EQ(t.tables().timeToSample, (std::vector<TimeToSampleEntry>{{2, 100}, {2, 150}}));
  EXPECT_EQ(t.decodeTime(3), 350);
  EXPECT_EQ(t.totalDuration(), 500);
  // The merged run of two has to split again, leaving 200 + 150 + 100 = 450.
  ASSERT_TRUE(t.setLastDuration(100));  // and leaves it again
  EXPECT_EQ(t.tables().timeToSample, (std::vector<TimeToSampleEntry>{{2, 100}, {1, 150}, {1, 100}}));
  EXPECT_EQ(t.totalDuration(), 450);

  SampleTable empty;
  // Without a sample there is no last duration to set.
  EXPECT_FALSE(empty.setLastDuration(10));
}

TEST(SampleTableLoad, ChunkTablesWithoutSamplesAreIgnored) {
  // Found by fuzzing: offsets and chunk runs in a media that has no samples.
  SampleTableData d;
  // Two offsets and a chunk run, while sampleCount keeps its default.
  d.chunkOffsets = {0, 100};
  d.sampleToChunk = {{1, 1, 1}};
  SampleTable t;
  // A caller that does not want the explanation may pass null for the problem text.
  ASSERT_TRUE(t.assign(d, 1, nullptr));
  EXPECT_EQ(t.sampleCount(), 0u);
  EXPECT_EQ(t.chunkCount(), 0u);
  // Had the ignored offsets been kept, the new sample's chunk would not be chunk 0.
  EXPECT_TRUE(t.append({500, 4, 1, 10, 1, true, 0}));
  EXPECT_EQ(t.chunk(0).offset, 500u);
}

// One damaged set of tables; the name becomes the last part of the test's name.
struct BadTables {
  const char* name;
  SampleTableData data;
};

// The valid starting point: one entry gives both chunks two samples each, which matches the sample
// count of 4, and the times cover 4 samples of 100.
SampleTableData good() {
  SampleTableData d;
  d.sampleCount = 4;
  d.constantSampleSize = 10;
  d.timeToSample = {{4, 100}};
  d.sampleToChunk = {{1, 2, 1}};
  d.chunkOffsets = {0, 100};
  return d;
}

// Applies the change to a fresh copy of good(), so each case states just what it damages.
template <class F>
SampleTableData with(F change) {
  SampleTableData d = good();
  change(d);
  return d;
}

class SampleTableAssign : public ::testing::TestWithParam<BadTables> {};

TEST_P(SampleTableAssign, DisagreeingTablesAreRefusedAndTheTableKept) {
  SampleTable t;
  // The table is filled first so that a refused assign has something it could wrongly overwrite.
  ASSERT_TRUE(t.assign(good(), 1, nullptr));
  std::string problem;
  // One description exists, so index 2 in the NoSuchDescription case names nothing.
  EXPECT_FALSE(t.assign(GetParam().data, 1, &problem));
  EXPECT_FALSE(problem.empty());
  EXPECT_TRUE(t.tables() == good());
}

// The runs have to add up to 4 samples: two chunks of 1 hold 2, two of 3 hold 6, and times of 3 +
// 2 cover 5. In DurationOverflows the product of the two 32-bit maxima still fits 64 unsigned bits
// but not a signed 64-bit time. In the last case a chunk of 20 bytes starts 5 below the largest
// offset.
INSTANTIATE_TEST_SUITE_P(
    Cases, SampleTableAssign,
    ::testing::Values(
        BadTables{"TimesCoverTooFew", with([](SampleTableData& d) { d.timeToSample = {{3, 100}}; })},
        BadTables{"TimesCoverTooMany", with([](SampleTableData& d) { d.timeToSample = {{3, 100}, {2, 5}}; })},
        BadTables{"DurationOverflows", with([](SampleTableData& d) { d.sampleCount = 0xFFFFFFFF; d.timeToSample = {{0xFFFFFFFF, 0xFFFFFFFF}}; })},
        BadTables{"SizesMissing", with([](SampleTableData& d) { d.constantSampleSize = 0; d.sampleSizes = {1, 2}; })},
        BadTables{"ChunksHoldTooFew", with([](SampleTableData& d) { d.sampleToChunk = {{1, 1, 1}}; })},
        BadTables{"ChunksHoldTooMany", with([](SampleTableData& d) { d.sampleToChunk = {{1, 3, 1}}; })},
        BadTables{"FirstChunkNotOne", with([](SampleTableData& d) { d.sampleToChunk = {{2, 4, 1}}; })},
        BadTables{"ChunkRunsOutOfOrder", with([](SampleTableData& d) { d.sampleToChunk = {{1, 2, 1}, {1, 2, 1}}; })},
        BadTables{"ChunkPastTheOffsets", with([](SampleTableData& d) { d.sampleToChunk = {{1, 2, 1}, {3, 2, 1}}; })},
        BadTables{"EmptyChunks", with([](SampleTableData& d) { d.sampleToChunk = {{1, 0, 1}}; })},
        BadTables{"NoSuchDescription", with([](SampleTableData& d) { d.sampleToChunk = {{1, 2, 2}}; })},
        BadTables{"SyncSampleZero", with([](SampleTableData& d) { d.hasSyncTable = true; d.syncSamples = {0, 2}; })},
        BadTables{"SyncSamplePastTheEnd", with([](SampleTableData& d) { d.hasSyncTable = true; d.syncSamples = {1, 5}; })},
        BadTables{"CompositionCoversTooFew", with([](SampleTableData& d) { d.compositionOffsets = {{3, 10}}; })},
        BadTables{"ChunkPastTheLargestOffset", with([](SampleTableData& d) { d.chunkOffsets = {0, std::numeric_limits<uint64_t>::max() - 5}; })}),
    [](const ::testing::TestParamInfo<BadTables>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qt::model
