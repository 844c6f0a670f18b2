#include "model/SampleTable.h"

#include <algorithm>
#include <limits>
#include <numeric>

namespace qt::model {

namespace {

bool fail(std::string* problem, std::string text) {
  if (problem) *problem = std::move(text);
  return false;
}

// Sorted, without repeats, every entry in 1..count; returned from 0.
bool normaliseSampleList(std::vector<uint32_t> list, uint32_t count, std::vector<uint32_t>& out) {
  std::sort(list.begin(), list.end());
  list.erase(std::unique(list.begin(), list.end()), list.end());
  if (!list.empty() && (list.front() == 0 || list.back() > count)) return false;
  for (uint32_t& n : list) --n;
  out = std::move(list);
  return true;
}

}  // namespace

bool SampleTable::assign(const SampleTableData& data, uint32_t descriptionCount, std::string* problem) {
  SampleTable t;
  const uint32_t count = data.sampleCount;
  if (data.constantSampleSize == 0 && data.sampleSizes.size() != count)
    return fail(problem, "the size table does not hold one size per sample");

  // Time to sample.
  uint64_t covered = 0;
  int64_t time = 0;
  for (const TimeToSampleEntry& e : data.timeToSample) {
    if (e.count == 0) continue;
    if (covered + e.count > count) return fail(problem, "the time-to-sample table lists more samples than there are");
    int64_t span = 0;
    if (__builtin_mul_overflow(static_cast<int64_t>(e.count), static_cast<int64_t>(e.duration), &span) ||
        __builtin_add_overflow(time, span, &time))
      return fail(problem, "the media's duration overflows");
    int64_t firstTime = time - span;
    if (!t.timeRuns_.empty() && t.timeRuns_.back().duration == e.duration)
      t.timeRuns_.back().count += e.count;
    else
      t.timeRuns_.push_back(TimeRun{e.count, e.duration, static_cast<uint32_t>(covered), firstTime});
    covered += e.count;
  }
  if (covered != count) return fail(problem, "the time-to-sample table does not cover every sample");
  t.totalDuration_ = time;

  // Composition offsets.
  if (!data.compositionOffsets.empty()) {
    uint64_t done = 0;
    for (const CompositionOffsetEntry& e : data.compositionOffsets) {
      if (e.count == 0) continue;
      if (done + e.count > count) return fail(problem, "the composition offset table lists more samples than there are");
      t.compositionRuns_.push_back(CompositionRun{e.count, e.offset, static_cast<uint32_t>(done)});
      done += e.count;
    }
    if (done != count) return fail(problem, "the composition offset table does not cover every sample");
  }

  // Sizes.
  if (data.constantSampleSize != 0) {
    t.constantSize_ = data.constantSampleSize;
  } else {
    t.variableSizes_ = true;
    t.sizePrefix_.reserve(static_cast<size_t>(count) + 1);
    t.sizePrefix_.push_back(0);
    // At most 2^32 sizes of under 2^32 bytes each: the running total cannot overflow.
    for (uint32_t s : data.sampleSizes) t.sizePrefix_.push_back(t.sizePrefix_.back() + s);
  }

  // Sample to chunk. Without samples there is nothing to place, and chunk tables are ignored.
  const uint64_t chunkCount = count == 0 ? 0 : data.chunkOffsets.size();
  if (count > 0 && (data.sampleToChunk.empty() || chunkCount == 0))
    return fail(problem, "samples without chunks");
  if (chunkCount > std::numeric_limits<uint32_t>::max()) return fail(problem, "too many chunks");
  uint64_t capacity = 0;
  for (size_t i = 0; count > 0 && i < data.sampleToChunk.size(); ++i) {
    const SampleToChunkEntry& e = data.sampleToChunk[i];
    if (i == 0 && e.firstChunk != 1) return fail(problem, "the sample-to-chunk table does not start at chunk 1");
    if (e.firstChunk == 0 || e.firstChunk > chunkCount) return fail(problem, "a sample-to-chunk entry names a chunk that does not exist");
    if (i > 0 && e.firstChunk <= data.sampleToChunk[i - 1].firstChunk)
      return fail(problem, "the sample-to-chunk table is out of order");
    if (e.samplesPerChunk == 0) return fail(problem, "a chunk without samples");
    if (e.descriptionIndex == 0 || e.descriptionIndex > descriptionCount)
      return fail(problem, "a chunk names a sample description that does not exist");
    uint64_t end = i + 1 < data.sampleToChunk.size() ? data.sampleToChunk[i + 1].firstChunk : chunkCount + 1;
    if (end > chunkCount + 1) end = chunkCount + 1;
    uint64_t chunks = end - e.firstChunk;
    if (capacity > count) break;  // already wrong; stop before the sum can overflow
    t.chunkRuns_.push_back(ChunkRun{e.firstChunk - 1, e.samplesPerChunk, e.descriptionIndex, static_cast<uint32_t>(capacity)});
    capacity += chunks * e.samplesPerChunk;  // chunks < 2^32 and samplesPerChunk < 2^32: fits
  }
  if (capacity != count) return fail(problem, "the chunks do not hold exactly the media's samples");
  if (count > 0) t.chunkOffsets_ = data.chunkOffsets;
  t.sampleCount_ = count;

  // Every chunk's bytes must be addressable.
  for (const ChunkRun& run : t.chunkRuns_) {
    uint32_t end = &run == &t.chunkRuns_.back() ? static_cast<uint32_t>(chunkCount) : (&run + 1)->firstChunk;
    for (uint32_t c = run.firstChunk; c < end; ++c) {
      uint32_t first = run.firstSample + (c - run.firstChunk) * run.samplesPerChunk;
      uint64_t bytes = t.byteCount(first, first + run.samplesPerChunk);
      if (t.chunkOffsets_[c] > std::numeric_limits<uint64_t>::max() - bytes)
        return fail(problem, "a chunk reaches past the largest file offset");
    }
  }

  if (data.hasSyncTable) {
    t.allSync_ = false;
    if (!normaliseSampleList(data.syncSamples, count, t.syncSamples_))
      return fail(problem, "a sync sample that does not exist");
  }
  if (!normaliseSampleList(data.partialSyncSamples, count, t.partialSyncSamples_))
    return fail(problem, "a partial sync sample that does not exist");

  if (t.sampleCount_ > 0) {
    ChunkInfo last = t.chunk(t.chunkCount() - 1);
    t.lastChunkEnd_ = last.offset + last.byteSize;
  }
  if (!t.buildPresentationOrder())
    return fail(problem, "the composition offsets reorder more samples than the tables list one by one");
  *this = std::move(t);
  return true;
}

SampleTableData SampleTable::tables() const {
  SampleTableData d;
  d.sampleCount = sampleCount_;
  for (const TimeRun& r : timeRuns_) d.timeToSample.push_back({r.count, r.duration});
  for (const CompositionRun& r : compositionRuns_) d.compositionOffsets.push_back({r.count, r.offset});
  d.hasSyncTable = !allSync_;
  for (uint32_t s : syncSamples_) d.syncSamples.push_back(s + 1);
  for (uint32_t s : partialSyncSamples_) d.partialSyncSamples.push_back(s + 1);
  if (variableSizes_) {
    d.sampleSizes.reserve(sampleCount_);
    for (uint32_t i = 0; i < sampleCount_; ++i)
      d.sampleSizes.push_back(static_cast<uint32_t>(sizePrefix_[i + 1] - sizePrefix_[i]));
  } else if (sampleCount_ > 0 && constantSize_ == 0) {
    // Zero-sized samples cannot be written as a constant size: that value means "per sample".
    d.sampleSizes.assign(sampleCount_, 0);
  } else {
    d.constantSampleSize = constantSize_;
  }
  for (const ChunkRun& r : chunkRuns_) d.sampleToChunk.push_back({r.firstChunk + 1, r.samplesPerChunk, r.descriptionIndex});
  d.chunkOffsets = chunkOffsets_;
  return d;
}

bool SampleTable::append(const SampleRun& run) {
  if (run.count == 0) return true;
  const uint32_t n = run.count;
  int64_t span = 0, newDuration = 0;
  uint64_t bytes = static_cast<uint64_t>(n) * run.sampleSize;
  if (sampleCount_ > std::numeric_limits<uint32_t>::max() - n ||
      __builtin_mul_overflow(static_cast<int64_t>(n), static_cast<int64_t>(run.duration), &span) ||
      __builtin_add_overflow(totalDuration_, span, &newDuration) ||
      run.offset > std::numeric_limits<uint64_t>::max() - bytes || run.descriptionIndex == 0)
    return false;

  // Sizes: stay constant until a different size arrives.
  if (sampleCount_ == 0 && !variableSizes_) constantSize_ = run.sampleSize;
  if (!variableSizes_ && run.sampleSize != constantSize_) {
    sizePrefix_.resize(static_cast<size_t>(sampleCount_) + 1);
    for (uint32_t i = 0; i <= sampleCount_; ++i) sizePrefix_[i] = static_cast<uint64_t>(i) * constantSize_;
    variableSizes_ = true;
  }
  if (variableSizes_)
    for (uint32_t k = 0; k < n; ++k) sizePrefix_.push_back(sizePrefix_.back() + run.sampleSize);

  appendChunkSamples(run);

  if (!timeRuns_.empty() && timeRuns_.back().duration == run.duration)
    timeRuns_.back().count += n;
  else
    timeRuns_.push_back(TimeRun{n, run.duration, sampleCount_, totalDuration_});
  totalDuration_ = newDuration;

  if (run.compositionOffset != 0 || !compositionRuns_.empty()) {
    if (compositionRuns_.empty() && sampleCount_ > 0) compositionRuns_.push_back(CompositionRun{sampleCount_, 0, 0});
    if (!compositionRuns_.empty() && compositionRuns_.back().offset == run.compositionOffset)
      compositionRuns_.back().count += n;
    else
      compositionRuns_.push_back(CompositionRun{n, run.compositionOffset, sampleCount_});
  }

  if (!run.sync && allSync_) {
    allSync_ = false;
    syncSamples_.resize(sampleCount_);
    std::iota(syncSamples_.begin(), syncSamples_.end(), 0u);
  }
  if (!allSync_ && run.sync)
    for (uint32_t k = 0; k < n; ++k) syncSamples_.push_back(sampleCount_ + k);

  const uint32_t before = sampleCount_;
  sampleCount_ += n;
  if (!compositionRuns_.empty())
    for (uint32_t k = 0; k < n; ++k) addToPresentationOrder(before + k);
  modified_ = true;
  return true;
}

bool SampleTable::setLastCompositionOffset(int32_t offset) {
  if (sampleCount_ == 0) return false;
  const uint32_t last = sampleCount_ - 1;
  const bool ordered = !presentationOrder_.empty();
  if (ordered) removeFromPresentationOrder(last);
  if (compositionRuns_.empty()) {
    if (offset == 0) return true;
    if (last > 0) compositionRuns_.push_back(CompositionRun{last, 0, 0});
    compositionRuns_.push_back(CompositionRun{1, offset, last});
  } else if (compositionRuns_.back().offset != offset) {
    CompositionRun& run = compositionRuns_.back();
    if (run.count == 1) {
      run.offset = offset;
      // The last sample may now continue the run before it.
      if (compositionRuns_.size() >= 2 && compositionRuns_[compositionRuns_.size() - 2].offset == offset) {
        compositionRuns_[compositionRuns_.size() - 2].count += 1;
        compositionRuns_.pop_back();
      }
    } else {
      run.count -= 1;
      compositionRuns_.push_back(CompositionRun{1, offset, last});
    }
  }
  if (ordered)
    placeInPresentationOrder(last);
  else
    addToPresentationOrder(last);
  modified_ = true;
  return true;
}

bool SampleTable::setLastDuration(uint32_t duration) {
  if (sampleCount_ == 0) return false;
  const TimeRun last = timeRuns_.back();
  if (last.duration == duration) return true;
  int64_t total = 0;
  if (__builtin_add_overflow(totalDuration_ - last.duration, static_cast<int64_t>(duration), &total)) return false;
  if (last.count == 1) {
    timeRuns_.pop_back();
    if (!timeRuns_.empty() && timeRuns_.back().duration == duration)
      timeRuns_.back().count += 1;
    else
      timeRuns_.push_back(TimeRun{1, duration, last.firstSample, last.firstTime});
  } else {
    timeRuns_.back().count -= 1;
    timeRuns_.push_back(
        TimeRun{1, duration, sampleCount_ - 1, last.firstTime + static_cast<int64_t>(last.count - 1) * last.duration});
  }
  // Only the end of the last sample moves: no decode or presentation time changes order.
  totalDuration_ = total;
  modified_ = true;
  return true;
}

bool SampleTable::buildPresentationOrder() {
  presentationOrder_.clear();
  if (compositionRuns_.empty()) return true;
  // Inside a run of one offset presentation times rise with decode times; they can only
  // fall where the offset drops by more than the sample before lasts.
  bool inDecodeOrder = true;
  for (size_t r = 1; r < compositionRuns_.size() && inDecodeOrder; ++r) {
    const uint32_t first = compositionRuns_[r].firstSample;
    inDecodeOrder = static_cast<int64_t>(duration(first - 1)) + compositionRuns_[r].offset - compositionRuns_[r - 1].offset >= 0;
  }
  if (inDecodeOrder) return true;
  // A reordered stream costs four bytes a sample; a file that lists sizes one by one has
  // paid for that in its own bytes, one with a constant size only in offset runs.
  if (!variableSizes_ && sampleCount_ / 64 > compositionRuns_.size()) return false;
  std::vector<int64_t> times(sampleCount_);
  for (uint32_t i = 0; i < sampleCount_; ++i) times[i] = presentationTime(i);
  presentationOrder_.resize(sampleCount_);
  std::iota(presentationOrder_.begin(), presentationOrder_.end(), 0u);
  std::sort(presentationOrder_.begin(), presentationOrder_.end(),
            [&](uint32_t a, uint32_t b) { return times[a] < times[b] || (times[a] == times[b] && a < b); });
  return true;
}

// Precondition: the samples before `index` are in the order.
void SampleTable::addToPresentationOrder(uint32_t index) {
  if (presentationOrder_.empty()) {
    // Shown in decode order so far: it stays so while no sample is due before the one it follows.
    if (index == 0 || presentationTime(index) >= presentationTime(index - 1)) return;
    presentationOrder_.resize(index);
    std::iota(presentationOrder_.begin(), presentationOrder_.end(), 0u);
  }
  placeInPresentationOrder(index);
}

// Precondition: every sample other than `index` is in the order, and `index` comes after
// them in decode order, so it goes after those shown at the same time.
void SampleTable::placeInPresentationOrder(uint32_t index) {
  const int64_t time = presentationTime(index);
  auto at = std::upper_bound(presentationOrder_.begin(), presentationOrder_.end(), time,
                             [&](int64_t t, uint32_t other) { return t < presentationTime(other); });
  presentationOrder_.insert(at, index);
}

void SampleTable::removeFromPresentationOrder(uint32_t index) {
  const int64_t time = presentationTime(index);
  auto at = std::lower_bound(presentationOrder_.begin(), presentationOrder_.end(), time,
                             [&](uint32_t other, int64_t t) { return presentationTime(other) < t; });
  while (at != presentationOrder_.end() && *at != index) ++at;
  if (at != presentationOrder_.end()) presentationOrder_.erase(at);
}

void SampleTable::appendChunkSamples(const SampleRun& run) {
  const uint32_t n = run.count;
  const uint64_t bytes = static_cast<uint64_t>(n) * run.sampleSize;
  bool continues = !chunkOffsets_.empty() && run.offset == lastChunkEnd_ &&
                   chunkRuns_.back().descriptionIndex == run.descriptionIndex &&
                   chunkRuns_.back().samplesPerChunk <= std::numeric_limits<uint32_t>::max() - n;
  if (continues) {
    const uint32_t lastChunk = chunkCount() - 1;
    ChunkRun& last = chunkRuns_.back();
    if (last.firstChunk == lastChunk) {
      last.samplesPerChunk += n;
    } else {
      // The last chunk leaves its run, which keeps its other chunks at the old count.
      uint32_t first = last.firstSample + (lastChunk - last.firstChunk) * last.samplesPerChunk;
      chunkRuns_.push_back(ChunkRun{lastChunk, last.samplesPerChunk + n, run.descriptionIndex, first});
    }
    // A chunk that grew to its predecessors' count joins their run again.
    if (chunkRuns_.size() >= 2) {
      const ChunkRun& prev = chunkRuns_[chunkRuns_.size() - 2];
      const ChunkRun& cur = chunkRuns_.back();
      if (prev.samplesPerChunk == cur.samplesPerChunk && prev.descriptionIndex == cur.descriptionIndex)
        chunkRuns_.pop_back();
    }
    lastChunkEnd_ += bytes;
    return;
  }
  chunkOffsets_.push_back(run.offset);
  const uint32_t newChunk = chunkCount() - 1;
  if (chunkRuns_.empty() || chunkRuns_.back().samplesPerChunk != n ||
      chunkRuns_.back().descriptionIndex != run.descriptionIndex)
    chunkRuns_.push_back(ChunkRun{newChunk, n, run.descriptionIndex, sampleCount_});
  lastChunkEnd_ = run.offset + bytes;
}

const SampleTable::TimeRun& SampleTable::timeRunOf(uint32_t index) const {
  auto it = std::upper_bound(timeRuns_.begin(), timeRuns_.end(), index,
                             [](uint32_t i, const TimeRun& r) { return i < r.firstSample; });
  return *(it - 1);
}

const SampleTable::ChunkRun& SampleTable::chunkRunOfSample(uint32_t index) const {
  auto it = std::upper_bound(chunkRuns_.begin(), chunkRuns_.end(), index,
                             [](uint32_t i, const ChunkRun& r) { return i < r.firstSample; });
  return *(it - 1);
}

const SampleTable::ChunkRun& SampleTable::chunkRunOfChunk(uint32_t chunk) const {
  auto it = std::upper_bound(chunkRuns_.begin(), chunkRuns_.end(), chunk,
                             [](uint32_t c, const ChunkRun& r) { return c < r.firstChunk; });
  return *(it - 1);
}

uint32_t SampleTable::firstSampleOfChunk(uint32_t chunk) const {
  const ChunkRun& run = chunkRunOfChunk(chunk);
  return run.firstSample + (chunk - run.firstChunk) * run.samplesPerChunk;
}

int64_t SampleTable::decodeTime(uint32_t index) const {
  const TimeRun& run = timeRunOf(index);
  return run.firstTime + static_cast<int64_t>(index - run.firstSample) * run.duration;
}

uint32_t SampleTable::duration(uint32_t index) const { return timeRunOf(index).duration; }

int32_t SampleTable::compositionOffset(uint32_t index) const {
  if (compositionRuns_.empty()) return 0;
  auto it = std::upper_bound(compositionRuns_.begin(), compositionRuns_.end(), index,
                             [](uint32_t i, const CompositionRun& r) { return i < r.firstSample; });
  return (it - 1)->offset;
}

uint32_t SampleTable::size(uint32_t index) const {
  return variableSizes_ ? static_cast<uint32_t>(sizePrefix_[index + 1] - sizePrefix_[index]) : constantSize_;
}

uint64_t SampleTable::byteCount(uint32_t first, uint32_t end) const {
  if (end <= first) return 0;
  return variableSizes_ ? sizePrefix_[end] - sizePrefix_[first] : static_cast<uint64_t>(end - first) * constantSize_;
}

uint32_t SampleTable::chunkOf(uint32_t index) const {
  const ChunkRun& run = chunkRunOfSample(index);
  return run.firstChunk + (index - run.firstSample) / run.samplesPerChunk;
}

uint64_t SampleTable::offset(uint32_t index) const {
  uint32_t c = chunkOf(index);
  return chunkOffsets_[c] + byteCount(firstSampleOfChunk(c), index);
}

uint32_t SampleTable::descriptionIndex(uint32_t index) const { return chunkRunOfSample(index).descriptionIndex; }

bool SampleTable::isSync(uint32_t index) const {
  return allSync_ || std::binary_search(syncSamples_.begin(), syncSamples_.end(), index);
}

SampleInfo SampleTable::sample(uint32_t index) const {
  SampleInfo info;
  const TimeRun& t = timeRunOf(index);
  info.decodeTime = t.firstTime + static_cast<int64_t>(index - t.firstSample) * t.duration;
  info.duration = t.duration;
  info.compositionOffset = compositionOffset(index);
  info.size = size(index);
  const ChunkRun& c = chunkRunOfSample(index);
  info.chunk = c.firstChunk + (index - c.firstSample) / c.samplesPerChunk;
  uint32_t chunkFirst = c.firstSample + (info.chunk - c.firstChunk) * c.samplesPerChunk;
  info.offset = chunkOffsets_[info.chunk] + byteCount(chunkFirst, index);
  info.descriptionIndex = c.descriptionIndex;
  info.sync = isSync(index);
  return info;
}

std::optional<uint32_t> SampleTable::sampleAtTime(int64_t time) const {
  if (time < 0 || time >= totalDuration_) return std::nullopt;
  // The last run starting at or before `time`; a zero-length run shares its start with the
  // run after it, so this run always has a length and holds the time.
  auto it = std::upper_bound(timeRuns_.begin(), timeRuns_.end(), time,
                             [](int64_t t, const TimeRun& r) { return t < r.firstTime; });
  const TimeRun& run = *(it - 1);
  if (run.duration == 0) return std::nullopt;
  return run.firstSample + static_cast<uint32_t>((time - run.firstTime) / run.duration);
}

uint32_t SampleTable::firstSampleStartingAtOrAfter(int64_t time) const {
  if (sampleCount_ == 0 || time > totalDuration_) return sampleCount_;
  if (time <= 0) return 0;
  // The first run that ends after `time` holds the answer or starts with it.
  auto it = std::lower_bound(timeRuns_.begin(), timeRuns_.end(), time, [](const TimeRun& r, int64_t t) {
    return r.firstTime + static_cast<int64_t>(r.count) * r.duration < t;
  });
  if (it == timeRuns_.end()) return sampleCount_;
  if (it->duration == 0 || time <= it->firstTime) return it->firstSample;
  int64_t into = time - it->firstTime;
  uint32_t k = static_cast<uint32_t>((into + it->duration - 1) / it->duration);
  return it->firstSample + k;  // may be the first sample of the next run
}

std::optional<uint32_t> SampleTable::syncAtOrAfter(uint32_t index) const {
  if (index >= sampleCount_) return std::nullopt;
  if (allSync_) return index;
  auto it = std::lower_bound(syncSamples_.begin(), syncSamples_.end(), index);
  if (it == syncSamples_.end()) return std::nullopt;
  return *it;
}

std::optional<uint32_t> SampleTable::syncAtOrBefore(uint32_t index) const {
  if (sampleCount_ == 0) return std::nullopt;
  if (index >= sampleCount_) index = sampleCount_ - 1;
  if (allSync_) return index;
  auto it = std::upper_bound(syncSamples_.begin(), syncSamples_.end(), index);
  if (it == syncSamples_.begin()) return std::nullopt;
  return *(it - 1);
}

bool SampleTable::opensWithLeadingPictures(uint32_t sync) const {
  // Leading pictures come right after their sync sample in decode order, before any picture
  // shown after it; without composition offsets there are none.
  if (compositionRuns_.empty() || sync + 1 >= sampleCount_) return false;
  return presentationTime(sync + 1) < presentationTime(sync);
}

std::optional<uint32_t> SampleTable::closedSyncAtOrBefore(uint32_t index) const {
  std::optional<uint32_t> sync = syncAtOrBefore(index);
  while (sync && *sync > 0 && opensWithLeadingPictures(*sync)) {
    std::optional<uint32_t> before = syncAtOrBefore(*sync - 1);
    if (!before) return 0;  // the media's first sample starts a decoder afresh
    sync = before;
  }
  return sync;
}

bool SampleTable::dropOpenSyncSamples(const std::function<bool(uint32_t)>& alsoOpen) {
  // A media without a sync table has pictures that each stand alone.
  if (allSync_) return false;
  // The media's first sample stays: a decoder starting there starts afresh.
  const size_t before = syncSamples_.size();
  std::erase_if(syncSamples_, [&](uint32_t s) { return s > 0 && (opensWithLeadingPictures(s) || (alsoOpen && alsoOpen(s))); });
  if (syncSamples_.size() == before) return false;
  modified_ = true;
  return true;
}

std::pair<uint32_t, uint32_t> SampleTable::samplesOverlapping(int64_t start, int64_t length) const {
  if (length <= 0 || sampleCount_ == 0) return {0, 0};
  int64_t end = start > std::numeric_limits<int64_t>::max() - length ? std::numeric_limits<int64_t>::max() : start + length;
  if (end <= 0 || start >= totalDuration_) return {0, 0};
  uint32_t first = start <= 0 ? 0 : sampleAtTime(start).value_or(sampleCount_);
  uint32_t last = firstSampleStartingAtOrAfter(end);
  return {first, std::max(first, last)};
}

namespace {

// The first of [0, count) for which `before` is false, where it is true for a prefix.
template <class Predicate>
uint32_t partitionPoint(uint32_t count, Predicate before) {
  uint32_t low = 0, high = count;
  while (low < high) {
    const uint32_t middle = low + (high - low) / 2;
    if (before(middle))
      low = middle + 1;
    else
      high = middle;
  }
  return low;
}

}  // namespace

int64_t SampleTable::positionEnd(uint32_t position) const {
  if (compositionRuns_.empty()) return decodeTime(position) + duration(position);
  if (position + 1 < sampleCount_) return positionStart(position + 1);
  const uint32_t index = sampleAtPosition(position);
  return presentationTime(index) + duration(index);
}

std::optional<uint32_t> SampleTable::positionAtTime(int64_t time) const {
  if (compositionRuns_.empty()) return sampleAtTime(time);
  if (sampleCount_ == 0 || time < positionStart(0) || time >= presentationEnd()) return std::nullopt;
  // The last position starting at or before `time`: of samples shown at one instant, the
  // last is the one that stays.
  return partitionPoint(sampleCount_, [&](uint32_t p) { return positionStart(p) <= time; }) - 1;
}

uint32_t SampleTable::firstPositionAtOrAfter(int64_t time) const {
  if (compositionRuns_.empty()) return firstSampleStartingAtOrAfter(time);
  return partitionPoint(sampleCount_, [&](uint32_t p) { return positionStart(p) < time; });
}

// Every group of pictures opens with a sync sample, so walking positions finds the next
// one within a group's length.
std::optional<uint32_t> SampleTable::syncPositionAtOrAfter(uint32_t position) const {
  if (presentationOrder_.empty()) return syncAtOrAfter(position);
  if (position >= sampleCount_) return std::nullopt;
  if (allSync_) return position;
  for (uint32_t p = position; p < sampleCount_; ++p)
    if (isSync(presentationOrder_[p])) return p;
  return std::nullopt;
}

std::optional<uint32_t> SampleTable::syncPositionAtOrBefore(uint32_t position) const {
  if (presentationOrder_.empty()) return syncAtOrBefore(position);
  if (sampleCount_ == 0) return std::nullopt;
  if (position >= sampleCount_) position = sampleCount_ - 1;
  if (allSync_) return position;
  for (uint32_t p = position + 1; p-- > 0;)
    if (isSync(presentationOrder_[p])) return p;
  return std::nullopt;
}

std::pair<uint32_t, uint32_t> SampleTable::positionsOverlapping(int64_t start, int64_t length) const {
  if (compositionRuns_.empty()) return samplesOverlapping(start, length);
  if (length <= 0 || sampleCount_ == 0) return {0, 0};
  const int64_t end =
      start > std::numeric_limits<int64_t>::max() - length ? std::numeric_limits<int64_t>::max() : start + length;
  const int64_t firstShown = positionStart(0);
  if (end <= firstShown || start >= presentationEnd()) return {0, 0};
  const uint32_t first = start <= firstShown ? 0 : positionAtTime(start).value_or(sampleCount_);
  const uint32_t last = firstPositionAtOrAfter(end);
  return {first, std::max(first, last)};
}

std::pair<uint32_t, uint32_t> SampleTable::samplesShownIn(int64_t start, int64_t length) const {
  if (compositionRuns_.empty()) return samplesOverlapping(start, length);
  auto [first, end] = positionsOverlapping(start, length);
  if (first >= end) return {0, 0};
  if (presentationOrder_.empty()) return {first, end};
  uint32_t low = std::numeric_limits<uint32_t>::max(), high = 0;
  for (uint32_t p = first; p < end; ++p) {
    low = std::min(low, presentationOrder_[p]);
    high = std::max(high, presentationOrder_[p]);
  }
  return {low, high + 1};
}

uint64_t SampleTable::bytesShownIn(int64_t start, int64_t length) const {
  if (compositionRuns_.empty()) {
    auto [first, end] = samplesOverlapping(start, length);
    return byteCount(first, end);
  }
  auto [first, end] = positionsOverlapping(start, length);
  if (presentationOrder_.empty()) return byteCount(first, end);
  uint64_t total = 0;
  for (uint32_t p = first; p < end; ++p) total += size(presentationOrder_[p]);
  return total;
}

ChunkInfo SampleTable::chunk(uint32_t chunk) const {
  ChunkInfo info;
  const ChunkRun& run = chunkRunOfChunk(chunk);
  info.offset = chunkOffsets_[chunk];
  info.firstSample = run.firstSample + (chunk - run.firstChunk) * run.samplesPerChunk;
  info.sampleCount = run.samplesPerChunk;
  info.descriptionIndex = run.descriptionIndex;
  info.byteSize = byteCount(info.firstSample, info.firstSample + info.sampleCount);
  return info;
}

void SampleTable::setChunkOffset(uint32_t chunk, uint64_t offset) {
  chunkOffsets_[chunk] = offset;
  // Moving data changes no per-sample property, so this does not count as modified.
  if (chunk + 1 == chunkCount()) lastChunkEnd_ = offset + this->chunk(chunk).byteSize;
}

SampleTableData firstSamplesOf(const SampleTableData& data, uint32_t count) {
  SampleTableData out = data;
  count = std::min(count, data.sampleCount);
  out.sampleCount = count;
  auto keepRuns = [count](auto& runs) {
    uint64_t covered = 0;
    size_t n = 0;
    for (; n < runs.size() && covered < count; ++n) {
      const uint64_t take = std::min<uint64_t>(runs[n].count, count - covered);
      runs[n].count = static_cast<uint32_t>(take);
      covered += take;
    }
    runs.resize(n);
  };
  keepRuns(out.timeToSample);
  keepRuns(out.compositionOffsets);
  std::erase_if(out.syncSamples, [count](uint32_t s) { return s > count; });
  std::erase_if(out.partialSyncSamples, [count](uint32_t s) { return s > count; });
  if (out.constantSampleSize == 0) out.sampleSizes.resize(count);

  // Chunks: whole ones while they fit, then the one the last sample lies in, holding fewer.
  out.sampleToChunk.clear();
  uint64_t covered = 0;
  uint32_t chunks = 0;
  for (size_t i = 0; i < data.sampleToChunk.size() && covered < count; ++i) {
    const SampleToChunkEntry& e = data.sampleToChunk[i];
    const uint64_t last =
        i + 1 < data.sampleToChunk.size() ? data.sampleToChunk[i + 1].firstChunk - 1 : data.chunkOffsets.size();
    if (e.samplesPerChunk == 0 || last < e.firstChunk) continue;
    const uint64_t runChunks = last - e.firstChunk + 1;
    const uint64_t wanted = count - covered;
    const uint64_t whole = std::min<uint64_t>(runChunks, wanted / e.samplesPerChunk);
    if (whole > 0) out.sampleToChunk.push_back(e);
    covered += whole * e.samplesPerChunk;
    chunks = static_cast<uint32_t>(e.firstChunk - 1 + whole);
    if (whole < runChunks && covered < count) {
      out.sampleToChunk.push_back({chunks + 1, static_cast<uint32_t>(count - covered), e.descriptionIndex});
      covered = count;
      ++chunks;
    }
  }
  out.chunkOffsets.resize(std::min<size_t>(chunks, out.chunkOffsets.size()));
  return out;
}

}  // namespace qt::model

namespace qt::model {

bool SampleTable::retime(const std::function<int64_t(int64_t)>& decodeMap,
                         const std::function<int64_t(int64_t)>& presentationMap, int64_t& shift) {
  SampleTableData data = tables();
  data.timeToSample.clear();
  data.compositionOffsets.clear();
  int64_t least = 0;
  bool offsets = hasCompositionOffsets();
  for (uint32_t i = 0; i < sampleCount_; ++i) {
    const int64_t offset = presentationMap(presentationTime(i)) - decodeMap(decodeTime(i));
    least = std::min(least, offset);
    offsets = offsets || offset != 0;
  }
  shift = -least;
  int64_t decode = sampleCount_ == 0 ? 0 : decodeMap(decodeTime(0));
  for (uint32_t i = 0; i < sampleCount_; ++i) {
    const int64_t start = decodeTime(i);
    const int64_t next = decodeMap(start + duration(i));
    const int64_t length = next - decode;
    if (length < 0 || length > UINT32_MAX) return false;
    if (!data.timeToSample.empty() && data.timeToSample.back().duration == length)
      ++data.timeToSample.back().count;
    else
      data.timeToSample.push_back({1, static_cast<uint32_t>(length)});
    if (offsets) {
      const int64_t offset = presentationMap(presentationTime(i)) - decode + shift;
      if (offset > INT32_MAX) return false;
      if (!data.compositionOffsets.empty() && data.compositionOffsets.back().offset == offset)
        ++data.compositionOffsets.back().count;
      else
        data.compositionOffsets.push_back({1, static_cast<int32_t>(offset)});
    }
    decode = next;
  }
  uint32_t descriptions = 0;
  for (const SampleToChunkEntry& e : data.sampleToChunk) descriptions = std::max(descriptions, e.descriptionIndex);
  SampleTable retimed;
  if (!retimed.assign(data, std::max<uint32_t>(descriptions, 1), nullptr)) return false;
  *this = std::move(retimed);
  modified_ = true;  // tables kept raw beside these (a composition shift's bounds) name the old times
  return true;
}

}  // namespace qt::model
