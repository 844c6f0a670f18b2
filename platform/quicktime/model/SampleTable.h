// The sample table of one media: where every sample lies, how long it lasts, which
// description it uses and whether it is a sync sample.
//
// It is held in run-length form, as the file's tables are, with a prefix (first sample,
// first time) on every run, so that lookups by sample index and by media time are binary
// searches and a million samples cost a few dozen bytes per run, not per sample. Only
// per-sample sizes, sync lists and the presentation order of a reordered stream grow with
// the sample count, and only when the media has them. Samples are counted from 0 here; the
// toolbox's sample numbers are these plus 1.
//
// Every media time a caller sees (edit lists, searches, data sizes) is presentation time:
// decode time plus composition offset. A sample is shown from its presentation time until
// the next sample in presentation order starts, the last one for its own duration. Where a
// search runs in presentation order it counts positions in that order; while samples are
// shown in decode order (always without composition offsets) a position is the sample's index.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qt::model {

// The tables as the file holds them (sample and chunk numbers from 1), for loading and saving.
struct TimeToSampleEntry {
  uint32_t count = 0;
  uint32_t duration = 0;
  bool operator==(const TimeToSampleEntry&) const = default;
};
struct CompositionOffsetEntry {
  uint32_t count = 0;
  int32_t offset = 0;
  bool operator==(const CompositionOffsetEntry&) const = default;
};
struct SampleToChunkEntry {
  uint32_t firstChunk = 1;
  uint32_t samplesPerChunk = 0;
  uint32_t descriptionIndex = 1;
  bool operator==(const SampleToChunkEntry&) const = default;
};

struct SampleTableData {
  std::vector<TimeToSampleEntry> timeToSample;
  std::vector<CompositionOffsetEntry> compositionOffsets;  // empty: no offsets
  bool hasSyncTable = false;                               // false: every sample is a sync sample
  std::vector<uint32_t> syncSamples;
  std::vector<uint32_t> partialSyncSamples;
  uint32_t sampleCount = 0;
  uint32_t constantSampleSize = 0;    // non-zero: every sample has this size
  std::vector<uint32_t> sampleSizes;  // one per sample when constantSampleSize is 0
  std::vector<SampleToChunkEntry> sampleToChunk;
  std::vector<uint64_t> chunkOffsets;
  bool operator==(const SampleTableData&) const = default;
};

struct SampleInfo {
  int64_t decodeTime = 0;
  uint32_t duration = 0;
  int32_t compositionOffset = 0;
  uint32_t size = 0;
  uint64_t offset = 0;
  uint32_t chunk = 0;             // from 0
  uint32_t descriptionIndex = 0;  // from 1, as the media's descriptions are numbered
  bool sync = true;
};

struct ChunkInfo {
  uint64_t offset = 0;
  uint64_t byteSize = 0;
  uint32_t firstSample = 0;
  uint32_t sampleCount = 0;
  uint32_t descriptionIndex = 0;
};

// What one AddMediaSample call adds: `count` samples of `sampleSize` bytes each, stored one
// after the other from `offset` in the description's data reference.
struct SampleRun {
  uint64_t offset = 0;
  uint32_t sampleSize = 0;
  uint32_t count = 1;
  uint32_t duration = 0;
  uint32_t descriptionIndex = 1;
  bool sync = true;
  int32_t compositionOffset = 0;
};

// The tables of the first `count` samples alone (count at most data.sampleCount), as a file
// cut short after them would hold; the chunk holding the last of them ends there.
SampleTableData firstSamplesOf(const SampleTableData& data, uint32_t count);

class SampleTable {
 public:
  // Replaces the table with the file's tables after checking that they agree with each other
  // (counts, chunk runs, description indices in 1..descriptionCount, no arithmetic overflow).
  // On failure the table is unchanged and `problem` says what disagreed.
  bool assign(const SampleTableData& data, uint32_t descriptionCount, std::string* problem);
  // The file form of the table, for writing.
  SampleTableData tables() const;

  // Appends samples; continues the last chunk when the data follows it directly and uses the
  // same description. Amortised constant time per call (per sample with variable sizes).
  // False, with nothing changed, when the counts, times or offsets would overflow.
  bool append(const SampleRun& run);
  // Gives the last sample a composition offset, for samples that arrive without one (the
  // toolbox's AddMediaSample carries none). False without samples.
  bool setLastCompositionOffset(int32_t offset);
  // Gives the last sample another duration, for streams whose next decode time is stated
  // apart from the durations (a gap or an overlap before it). False without samples, or
  // when the total would overflow.
  bool setLastDuration(uint32_t duration);
  // Moves every sample's decode time to decodeMap(time) and its presentation time to
  // presentationMap(time) (neither may decrease), durations and composition offsets
  // following, for a media whose time scale changes or a part of which plays at another
  // speed. Where a presentation time would come before its decode time, every presentation
  // time moves later by the same `shift` (0 otherwise), which the media's edits must add.
  // False, with nothing changed, when a new duration or offset does not fit its field.
  bool retime(const std::function<int64_t(int64_t)>& decodeMap, const std::function<int64_t(int64_t)>& presentationMap,
              int64_t& shift);

  uint32_t sampleCount() const { return sampleCount_; }
  uint32_t chunkCount() const { return static_cast<uint32_t>(chunkOffsets_.size()); }
  int64_t totalDuration() const { return totalDuration_; }
  bool empty() const { return sampleCount_ == 0; }
  bool hasCompositionOffsets() const { return !compositionRuns_.empty(); }
  // Every sample of a media without a sync table is a sync sample.
  uint32_t syncSampleCount() const { return allSync_ ? sampleCount_ : static_cast<uint32_t>(syncSamples_.size()); }
  // Set by every change after loading; the writer drops per-sample tables it cannot update.
  bool modified() const { return modified_; }

  // Precondition for the per-sample calls: index < sampleCount().
  SampleInfo sample(uint32_t index) const;
  int64_t decodeTime(uint32_t index) const;
  uint32_t duration(uint32_t index) const;
  int32_t compositionOffset(uint32_t index) const;
  uint32_t size(uint32_t index) const;
  uint64_t offset(uint32_t index) const;
  uint32_t chunkOf(uint32_t index) const;
  uint32_t descriptionIndex(uint32_t index) const;
  bool isSync(uint32_t index) const;

  // The sample whose decode span [time, time + duration) holds `time`; none outside the media.
  std::optional<uint32_t> sampleAtTime(int64_t time) const;
  // The first sample that starts at or after `time` (sampleCount() when none).
  uint32_t firstSampleStartingAtOrAfter(int64_t time) const;
  // Sync samples at or after / at or before an index.
  std::optional<uint32_t> syncAtOrAfter(uint32_t index) const;
  std::optional<uint32_t> syncAtOrBefore(uint32_t index) const;
  // Open random access: a sync sample followed in decode order by pictures shown before it
  // (leading pictures: an open GOP's B-frames, HEVC's RASL pictures after a CRA), which refer
  // to pictures before the sync sample. Decoding from it after other material breaks them.
  bool opensWithLeadingPictures(uint32_t sync) const;
  // The sync sample at or before an index that is no open random access point (else the
  // media's first sample, where a decoder starts afresh); none without a sync sample there.
  std::optional<uint32_t> closedSyncAtOrBefore(uint32_t index) const;
  // An edited track joins material: a player that starts decoding a later segment at an open
  // random access point (the last sync sample before it) would decode its leading pictures
  // against the wrong pictures, so such points stop being sync samples: those with leading
  // pictures, and those `alsoOpen` names (what the codec's own bytes tell). The media's first
  // sample stays. True when any stopped.
  bool dropOpenSyncSamples(const std::function<bool(uint32_t)>& alsoOpen = {});
  // Samples [first, end) whose decode spans overlap [start, start + length).
  std::pair<uint32_t, uint32_t> samplesOverlapping(int64_t start, int64_t length) const;

  // Presentation time. Precondition for the per-position calls: position < sampleCount().
  int64_t presentationTime(uint32_t index) const { return decodeTime(index) + compositionOffset(index); }
  // The sample shown position-th.
  uint32_t sampleAtPosition(uint32_t position) const {
    return presentationOrder_.empty() ? position : presentationOrder_[position];
  }
  int64_t positionStart(uint32_t position) const { return presentationTime(sampleAtPosition(position)); }
  // Where the sample at a position stops being shown.
  int64_t positionEnd(uint32_t position) const;
  // The end of the last picture shown; may lie past the decode times' total.
  int64_t presentationEnd() const { return sampleCount_ == 0 ? 0 : positionEnd(sampleCount_ - 1); }
  // The position shown at `time`; none before the first sample is shown or after the end.
  std::optional<uint32_t> positionAtTime(int64_t time) const;
  // The first position shown at or after `time` (sampleCount() when none).
  uint32_t firstPositionAtOrAfter(int64_t time) const;
  // The nearest position at or after / at or before `position` that holds a sync sample.
  std::optional<uint32_t> syncPositionAtOrAfter(uint32_t position) const;
  std::optional<uint32_t> syncPositionAtOrBefore(uint32_t position) const;
  // Positions [first, end) shown in [start, start + length).
  std::pair<uint32_t, uint32_t> positionsOverlapping(int64_t start, int64_t length) const;
  // Samples [first, end) in decode order from the first to the last sample shown in
  // [start, start + length); in a reordered stream the run may hold samples shown elsewhere.
  std::pair<uint32_t, uint32_t> samplesShownIn(int64_t start, int64_t length) const;
  // Bytes of exactly the samples shown in [start, start + length).
  uint64_t bytesShownIn(int64_t start, int64_t length) const;
  // Bytes of samples [first, end).
  uint64_t byteCount(uint32_t first, uint32_t end) const;

  // Precondition: chunk < chunkCount().
  ChunkInfo chunk(uint32_t chunk) const;
  const std::vector<uint64_t>& chunkOffsets() const { return chunkOffsets_; }
  // Moves a chunk (flattening puts it at its place in the new file).
  void setChunkOffset(uint32_t chunk, uint64_t offset);

 private:
  struct TimeRun {
    uint32_t count;
    uint32_t duration;
    uint32_t firstSample;
    int64_t firstTime;
  };
  struct CompositionRun {
    uint32_t count;
    int32_t offset;
    uint32_t firstSample;
  };
  // Chunks [firstChunk, next run's firstChunk) each hold samplesPerChunk samples.
  struct ChunkRun {
    uint32_t firstChunk;
    uint32_t samplesPerChunk;
    uint32_t descriptionIndex;
    uint32_t firstSample;
  };

  const TimeRun& timeRunOf(uint32_t index) const;
  const ChunkRun& chunkRunOfSample(uint32_t index) const;
  const ChunkRun& chunkRunOfChunk(uint32_t chunk) const;
  uint32_t firstSampleOfChunk(uint32_t chunk) const;
  void appendChunkSamples(const SampleRun& run);
  // Keeping presentationOrder_ in step: built whole after loading (false: it would cost far
  // more than the tables it comes from), or one sample at a time as samples arrive (they
  // usually land near the end, which keeps that cheap).
  bool buildPresentationOrder();
  void addToPresentationOrder(uint32_t index);
  void placeInPresentationOrder(uint32_t index);
  void removeFromPresentationOrder(uint32_t index);

  uint32_t sampleCount_ = 0;
  int64_t totalDuration_ = 0;
  std::vector<TimeRun> timeRuns_;
  std::vector<CompositionRun> compositionRuns_;
  // Sample indices sorted by presentation time, then index; empty while that is the decode
  // order (always without composition offsets).
  std::vector<uint32_t> presentationOrder_;
  bool allSync_ = true;
  std::vector<uint32_t> syncSamples_;  // sorted, when !allSync_
  std::vector<uint32_t> partialSyncSamples_;
  bool variableSizes_ = false;
  uint32_t constantSize_ = 0;
  std::vector<uint64_t> sizePrefix_;  // sampleCount_ + 1 running byte totals, when variable
  std::vector<ChunkRun> chunkRuns_;
  std::vector<uint64_t> chunkOffsets_;
  uint64_t lastChunkEnd_ = 0;
  bool modified_ = false;
};

}  // namespace qt::model
