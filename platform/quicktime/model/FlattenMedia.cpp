#include "model/FlattenMedia.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <vector>

namespace qt::model {

namespace {

// A run of needed samples in the old media and where it starts in the new one.
struct KeptRun {
  SampleRange samples;
  int64_t shift = 0;  // new decode time minus old, the same for every sample of the run
  uint32_t pad = 0;   // added to the duration of the run's last sample
};

// Walks a run-length table (stts, ctts) forward, handing out the entries that cover a range
// of samples; ranges must come in ascending order.
template <class Entry>
class RunSlicer {
 public:
  explicit RunSlicer(const std::vector<Entry>& entries) : entries_(entries) {}

  template <class Same>
  void appendSlice(uint32_t first, uint32_t end, std::vector<Entry>& out, Same same) {
    while (at_ < entries_.size() && atFirst_ + entries_[at_].count <= first) atFirst_ += entries_[at_++].count;
    uint64_t from = atFirst_;
    for (size_t i = at_; i < entries_.size(); ++i) {
      if (from >= end) break;
      const uint32_t a = std::max<uint32_t>(first, static_cast<uint32_t>(from));
      const uint32_t b = std::min<uint32_t>(end, static_cast<uint32_t>(from + entries_[i].count));
      from += entries_[i].count;
      if (b <= a) continue;
      Entry piece = entries_[i];
      piece.count = b - a;
      if (!out.empty() && same(out.back(), piece))
        out.back().count += piece.count;
      else
        out.push_back(piece);
    }
  }

 private:
  const std::vector<Entry>& entries_;
  size_t at_ = 0;
  uint64_t atFirst_ = 0;
};

// The samples of a sorted list (numbered from 1, as the file's tables are) that fall in
// [first, end) of the old media, renumbered from `base` in the new.
void appendListed(const std::vector<uint32_t>& listed, const SampleRange& range, uint32_t base,
                  std::vector<uint32_t>& out) {
  auto it = std::lower_bound(listed.begin(), listed.end(), range.first + 1);
  for (; it != listed.end() && *it <= range.end; ++it) out.push_back(base + (*it - 1 - range.first) + 1);
}

struct NewChunk {
  uint64_t offset = 0;  // where the bytes lie now
  uint64_t bytes = 0;
  uint32_t samples = 0;
  uint32_t descriptionIndex = 0;
  int64_t startTime = 0;  // new decode time of its first sample
};

// Groups the kept samples into chunks of about half a second: sound samples are a few bytes
// each, and one chunk apiece would make the tables larger than the sound. A chunk continues
// across pieces only where the bytes follow each other under the same description, so every
// chunk can still be read in one go from one place.
class ChunkBuilder {
 public:
  ChunkBuilder(const SampleTable& table, uint32_t timeScale)
      : table_(table), span_(std::max<int64_t>(timeScale / 2, 1)) {}

  // Samples [first, end) of one old chunk, whose bytes start at `offset`.
  void addPiece(uint32_t first, uint32_t end, uint64_t offset, uint32_t descriptionIndex, int64_t shift) {
    for (uint32_t i = first; i < end;) {
      const bool continues = open_ && open_->descriptionIndex == descriptionIndex &&
                             open_->offset + open_->bytes == offset;
      if (!continues) {
        close();
        open_ = NewChunk{offset, 0, 0, descriptionIndex, table_.decodeTime(i) + shift};
      }
      uint32_t next = std::min(end, table_.firstSampleStartingAtOrAfter(addClamped(open_->startTime + span_, -shift)));
      if (next <= i) {
        if (open_->samples > 0) {
          close();
          continue;
        }
        next = i + 1;
      }
      const uint64_t bytes = table_.byteCount(i, next);
      open_->samples += next - i;
      open_->bytes += bytes;
      offset += bytes;
      i = next;
      if (i < end) close();
    }
  }

  std::vector<NewChunk> finish() {
    close();
    return std::move(chunks_);
  }

 private:
  void close() {
    if (open_ && open_->samples > 0) chunks_.push_back(*open_);
    open_.reset();
  }

  const SampleTable& table_;
  const int64_t span_;
  std::optional<NewChunk> open_;
  std::vector<NewChunk> chunks_;
};

// The file form of a table that holds `runs` of the old one, chunked anew; descriptions keep
// their old numbers here.
SampleTableData keptTables(const SampleTable& table, uint32_t timeScale, const std::vector<KeptRun>& runs,
                           std::vector<NewChunk>& chunks) {
  const SampleTableData old = table.tables();
  SampleTableData kept;
  kept.hasSyncTable = old.hasSyncTable;
  kept.constantSampleSize = old.constantSampleSize;
  RunSlicer<TimeToSampleEntry> times(old.timeToSample);
  RunSlicer<CompositionOffsetEntry> offsets(old.compositionOffsets);
  ChunkBuilder builder(table, timeScale);
  for (const KeptRun& run : runs) {
    const SampleRange& r = run.samples;
    const uint32_t base = kept.sampleCount;
    times.appendSlice(r.first, r.end, kept.timeToSample,
                      [](const TimeToSampleEntry& a, const TimeToSampleEntry& b) { return a.duration == b.duration; });
    if (run.pad > 0) {
      TimeToSampleEntry& last = kept.timeToSample.back();
      const TimeToSampleEntry longer{1, last.duration + run.pad};
      if (--last.count == 0) kept.timeToSample.pop_back();
      kept.timeToSample.push_back(longer);
    }
    offsets.appendSlice(r.first, r.end, kept.compositionOffsets,
                        [](const CompositionOffsetEntry& a, const CompositionOffsetEntry& b) { return a.offset == b.offset; });
    if (old.hasSyncTable) appendListed(old.syncSamples, r, base, kept.syncSamples);
    appendListed(old.partialSyncSamples, r, base, kept.partialSyncSamples);
    if (old.constantSampleSize == 0)
      kept.sampleSizes.insert(kept.sampleSizes.end(), old.sampleSizes.begin() + r.first, old.sampleSizes.begin() + r.end);
    for (uint32_t i = r.first; i < r.end;) {
      const ChunkInfo chunk = table.chunk(table.chunkOf(i));
      const uint32_t end = std::min(r.end, chunk.firstSample + chunk.sampleCount);
      builder.addPiece(i, end, chunk.offset + table.byteCount(chunk.firstSample, i), chunk.descriptionIndex, run.shift);
      i = end;
    }
    kept.sampleCount += r.end - r.first;
  }
  chunks = builder.finish();
  return kept;
}

// In a reordered stream a run that ends inside a group of pictures holds pictures shown after
// the last one its edit shows (the P-frame a B-frame needs); once the samples between are
// gone, those would be shown at the same times as the next run's first pictures, and a player
// looking for the picture at an edit's start could take the wrong one. Lengthening a run's
// last sample keeps the next run's pictures after all of its own. False when a duration
// would not fit.
bool spaceApart(const SampleTable& table, std::vector<KeptRun>& runs) {
  int64_t newTime = 0;
  std::optional<int64_t> shownUntil;  // the end of the pictures of the runs before
  for (size_t k = 0; k < runs.size(); ++k) {
    KeptRun& run = runs[k];
    const uint32_t a = run.samples.first, b = run.samples.end;
    run.shift = newTime - table.decodeTime(a);
    if (table.hasCompositionOffsets()) {
      int64_t first = std::numeric_limits<int64_t>::max(), last = std::numeric_limits<int64_t>::min();
      for (uint32_t i = a; i < b; ++i) {
        const int64_t shown = table.decodeTime(i) + table.compositionOffset(i);
        first = std::min(first, shown);
        last = std::max(last, shown + std::max<int64_t>(table.duration(i), 1));
      }
      if (shownUntil && *shownUntil > first + run.shift) {
        const int64_t pad = *shownUntil - (first + run.shift);
        if (pad + table.duration(runs[k - 1].samples.end - 1) > std::numeric_limits<uint32_t>::max()) return false;
        runs[k - 1].pad = static_cast<uint32_t>(pad);
        run.shift += pad;
        newTime += pad;
      }
      shownUntil = last + run.shift;
    }
    newTime += (b < table.sampleCount() ? table.decodeTime(b) : table.totalDuration()) - table.decodeTime(a);
  }
  return true;
}

uint32_t loadWord(const std::vector<uint8_t>& b, size_t at) {
  return static_cast<uint32_t>(b[at]) << 24 | static_cast<uint32_t>(b[at + 1]) << 16 |
         static_cast<uint32_t>(b[at + 2]) << 8 | b[at + 3];
}

// An 'sbgp' or 'sgpd' atom (version, flags, grouping type after the header) of 'roll' groups.
bool isRollGroupAtom(const KeptAtom& atom) {
  const std::vector<uint8_t>& b = atom.bytes;
  if (atom.parent != fourcc("stbl") || b.size() < 16) return false;
  const uint32_t type = loadWord(b, 4);
  return (type == fourcc("sbgp") || type == fourcc("sgpd")) && loadWord(b, 12) == fourcc("roll");
}

}  // namespace

namespace {

// The one run of a media's 'sbgp' atom of 'roll' groups: where its sample count lies.
std::optional<size_t> rollGroupRun(const Media& media) {
  for (const KeptAtom& atom : media.kept) {
    if (!isRollGroupAtom(atom) || loadWord(atom.bytes, 4) != fourcc("sbgp")) continue;
    const std::vector<uint8_t>& b = atom.bytes;
    const size_t entries = b[8] == 1 ? 20 : 16;  // version 1 adds a grouping type parameter
    if (b.size() != entries + 12 || loadWord(b, entries) != 1 || loadWord(b, entries + 8) == 0) return std::nullopt;
    return entries + 4;
  }
  return std::nullopt;
}

}  // namespace

const KeptAtom* wholeMediaRollGroup(const Media& media) {
  const std::optional<size_t> run = rollGroupRun(media);
  if (!run) return nullptr;
  for (const KeptAtom& atom : media.kept) {
    if (isRollGroupAtom(atom) && loadWord(atom.bytes, 4) == fourcc("sbgp") &&
        loadWord(atom.bytes, *run) != media.samples.sampleCount())
      return nullptr;
  }
  for (const KeptAtom& atom : media.kept)
    if (isRollGroupAtom(atom) && loadWord(atom.bytes, 4) == fourcc("sgpd")) return &atom;
  return nullptr;
}

void restateWholeMediaRollGroup(Media& media) {
  const std::optional<size_t> run = rollGroupRun(media);
  if (!run) return;
  const uint32_t count = media.samples.sampleCount();
  for (KeptAtom& atom : media.kept)
    if (isRollGroupAtom(atom) && loadWord(atom.bytes, 4) == fourcc("sbgp"))
      for (int k = 0; k < 4; ++k) atom.bytes[*run + k] = static_cast<uint8_t>(count >> (24 - 8 * k));
}

std::vector<KeptAtom> sampleTableAtomsAfterChanges(const Media& media) {
  std::vector<KeptAtom> still;
  if (wholeMediaRollGroup(media) == nullptr) return still;
  for (const KeptAtom& atom : media.kept)
    if (isRollGroupAtom(atom)) still.push_back(atom);
  return still;
}

SampleRange samplesNeededFor(const SampleTable& table, int64_t start, int64_t length, int64_t preroll) {
  auto [first, end] = table.samplesShownIn(start, length);
  if (end <= first) return {};
  // Without a sync sample before it, the media's first sample is the best place to decode from.
  first = table.closedSyncAtOrBefore(first).value_or(0);
  if (preroll > 0 && first > 0) {
    const int64_t from = table.decodeTime(first) - preroll;
    const uint32_t shown = first;
    first = from <= 0 ? 0 : table.sampleAtTime(from).value_or(first);
    // A decoder starts afresh where the description changes, so pre-roll taken from samples
    // of another description (other material before a join) would only be heard as noise
    // by players that ignore edit lists.
    while (first < shown && table.descriptionIndex(first) != table.descriptionIndex(shown)) ++first;
  }
  return {first, end};
}

int64_t soundPreroll(const Media& media) {
  static constexpr uint32_t kStandAlone[] = {fourcc("raw "), fourcc("twos"), fourcc("sowt"), fourcc("NONE"),
                                             fourcc("in24"), fourcc("in32"), fourcc("fl32"), fourcc("fl64"),
                                             fourcc("lpcm"), fourcc("ulaw"), fourcc("alaw"), fourcc("ima4")};
  if (media.type() != kSoundMediaType) return 0;
  for (const SampleDescription& d : media.descriptions)
    if (std::find(std::begin(kStandAlone), std::end(kStandAlone), d.format) == std::end(kStandAlone))
      return rescale(80, media.timeScale, 1000, Rounding::Up);
  return 0;
}

bool keepOnlyShownSamples(Track& track, uint32_t movieTimeScale) {
  Media& media = track.media;
  const SampleTable& table = media.samples;
  if (!track.hasEditList || movieTimeScale == 0 || media.timeScale == 0 || table.empty()) return false;

  const int64_t preroll = soundPreroll(media);
  // Read through a const view: a changing access would make the track index its edits anew
  // for every span it is asked for.
  const EditList& edits = track.edits;
  std::vector<SampleRange> needed(edits.size());
  int64_t editStart = 0;
  for (size_t i = 0; i < edits.size(); ++i) {
    const EditSegment& edit = edits[i];
    if (!edit.isEmpty() && edit.trackDuration > 0) {
      for (const MediaSpan& span : track.mediaSpans(editStart, edit.trackDuration, movieTimeScale)) {
        const SampleRange r = samplesNeededFor(table, span.start, span.duration, preroll);
        if (r.empty()) continue;
        needed[i] = needed[i].empty() ? r : SampleRange{std::min(needed[i].first, r.first), std::max(needed[i].end, r.end)};
      }
    }
    editStart = addClamped(editStart, edit.trackDuration);
  }

  // Samples several edits show (a pasted copy, a loop) are stored once.
  std::vector<SampleRange> sorted;
  for (const SampleRange& r : needed)
    if (!r.empty()) sorted.push_back(r);
  std::sort(sorted.begin(), sorted.end(), [](const SampleRange& a, const SampleRange& b) { return a.first < b.first; });
  std::vector<KeptRun> runs;
  for (const SampleRange& r : sorted) {
    if (!runs.empty() && r.first <= runs.back().samples.end)
      runs.back().samples.end = std::max(runs.back().samples.end, r.end);
    else
      runs.push_back(KeptRun{r, 0});
  }
  if (runs.size() == 1 && runs.front().samples == SampleRange{0, table.sampleCount()}) return false;
  if (!spaceApart(table, runs)) return false;

  const bool roll = wholeMediaRollGroup(media) != nullptr;
  std::vector<NewChunk> chunks;
  SampleTableData kept = keptTables(table, media.timeScale, runs, chunks);

  // Only descriptions that samples still use: other tools take a track's format from its
  // first description, which must not be one that describes nothing in the file.
  std::vector<uint32_t> renumbered(media.descriptions.size() + 1, 0);
  for (const NewChunk& c : chunks)
    if (c.descriptionIndex < renumbered.size()) renumbered[c.descriptionIndex] = 1;
  std::vector<SampleDescription> descriptions;
  for (uint32_t d = 1; d < renumbered.size(); ++d) {
    if (renumbered[d] == 0) continue;
    descriptions.push_back(media.descriptions[d - 1]);
    renumbered[d] = static_cast<uint32_t>(descriptions.size());
  }
  if (descriptions.empty()) descriptions = media.descriptions;  // no samples: keep saying what kind of media it is

  for (size_t c = 0; c < chunks.size(); ++c) {
    const uint32_t description = renumbered[chunks[c].descriptionIndex];
    kept.chunkOffsets.push_back(chunks[c].offset);
    if (kept.sampleToChunk.empty() || kept.sampleToChunk.back().samplesPerChunk != chunks[c].samples ||
        kept.sampleToChunk.back().descriptionIndex != description)
      kept.sampleToChunk.push_back(SampleToChunkEntry{static_cast<uint32_t>(c + 1), chunks[c].samples, description});
  }
  SampleTable rebuilt;
  if (!rebuilt.assign(kept, static_cast<uint32_t>(descriptions.size()), nullptr)) return false;

  for (size_t i = 0; i < track.edits.size(); ++i) {
    EditSegment& edit = track.edits[i];
    if (edit.isEmpty()) continue;
    if (needed[i].empty()) {
      edit.mediaTime = rebuilt.totalDuration();  // it showed nothing before and shows nothing now
      continue;
    }
    auto run = std::upper_bound(runs.begin(), runs.end(), needed[i].first,
                                [](uint32_t sample, const KeptRun& r) { return sample < r.samples.first; }) -
               1;
    edit.mediaTime = std::max<int64_t>(0, addClamped(edit.mediaTime, run->shift));
  }
  media.samples = std::move(rebuilt);
  media.descriptions = std::move(descriptions);
  // Tables kept as raw atoms (sample groups, dependency flags) number the old samples; a roll
  // group of every sample still holds for every kept one.
  if (roll) restateWholeMediaRollGroup(media);
  std::erase_if(media.kept, [roll](const KeptAtom& atom) {
    return atom.parent == fourcc("stbl") && !(roll && isRollGroupAtom(atom));
  });
  return true;
}

}  // namespace qt::model
