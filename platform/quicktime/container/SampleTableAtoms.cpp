// The sample table atoms: stbl, stsd, stts, ctts, stss, stps, stsc, stsz, stz2, stco, co64.
// Every table checks its entry count against the bytes really there before it allocates.
#include <algorithm>
#include <limits>

#include "container/AtomKinds.h"
#include "container/SampleDescriptions.h"
#include "model/FlattenMedia.h"

namespace qt::container {

using model::fourcc;

namespace {

// The tables of one 'stbl' as they are read, before the sample table checks them together.
struct SampleTableReading {
  model::SampleTableData tables;
  std::vector<model::SampleDescription> descriptions;
  // Two atom types fill the same vector here and for haveOffsets: 'stsz' or 'stz2' gives the
  // sizes, 'stco' or 'co64' the chunk offsets. The flags tell that either of a pair has been read,
  // which the vectors cannot: a constant sample size leaves sampleSizes empty.
  bool haveSizes = false;
  bool haveOffsets = false;
};

Outcome tableCut(uint32_t type) {
  return {Status::invalidSampleTable, "the '" + fourccText(type) + "' table holds fewer entries than it counts"};
}

struct SampleDescriptionAtom {
  static constexpr uint32_t kType = fourcc("stsd");

  // Keeps each description whole, its size field included, and copies out only the format and the
  // data reference index, so that fields this code does not interpret survive until write.
  static Outcome read(const AtomView& atom, SampleTableReading& s) {
    bytes::Reader r(atom.body);
    r.u32();
    uint32_t count = r.u32();
    if (r.failed()) return {Status::invalidSampleDescription, "the sample description atom is cut short"};
    // Counts each description at the smallest size it can have. A count that passes here can still
    // fail below, once the real sizes are known.
    if (!r.holds(count, kDescriptionHeaderSize))
      return {Status::invalidSampleDescription, "the sample description atom holds fewer descriptions than it counts"};
    s.descriptions.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
      // Taken before the size is read, so rest begins at the entry's own first byte and the
      // offsets 4 and 14 below count from there. The size check has to come before those loads.
      std::span<const uint8_t> rest = r.rest();
      uint32_t size = r.u32();
      if (size < kDescriptionHeaderSize || size > rest.size())
        return {Status::invalidSampleDescription, "a sample description of impossible size"};
      model::SampleDescription d;
      d.format = bytes::loadU32(rest.data() + 4);
      d.dataRefIndex = bytes::loadU16(rest.data() + 14);
      d.bytes.assign(rest.begin(), rest.begin() + size);
      // The size includes its own four bytes, which are already consumed: an entry of 86 bytes
      // leaves 82 to skip.
      r.skip(size - 4);
      s.descriptions.push_back(std::move(d));
    }
    return {};
  }

  // Stored bytes go out first and are then patched, so the model's format and data reference index
  // win over what the bytes say. A description with too few bytes for a header gets a zeroed one
  // to patch.
  static void write(bytes::Writer& w, const model::Media& m) {
    size_t start = w.beginAtom(kType);
    w.versionFlags(0, 0);
    w.u32(static_cast<uint32_t>(m.descriptions.size()));
    for (const model::SampleDescription& d : m.descriptions) {
      size_t entry = w.size();
      if (d.bytes.size() >= kDescriptionHeaderSize)
        w.bytes(d.bytes);
      else
        w.zeros(kDescriptionHeaderSize);
      // Looked up only after the entry's bytes are appended, because a pointer taken earlier could
      // be left behind when the buffer grows. The size is computed from what was written, not
      // taken from the stored bytes.
      uint8_t* header = w.buffer().data() + entry;
      bytes::storeU32(header, static_cast<uint32_t>(w.size() - entry));
      bytes::storeU32(header + 4, d.format);
      bytes::storeU16(header + 14, d.dataRefIndex);
    }
    w.endAtom(start);
  }
};

struct TimeToSampleAtom {
  static constexpr uint32_t kType = fourcc("stts");

  // Each 8-byte entry is a run: (3, 100) gives three samples of duration 100. The runs are not
  // added up against the sample count here, as the size table may come later in the atom.
  static Outcome read(const AtomView& atom, SampleTableReading& s) {
    bytes::Reader r(atom.body);
    r.u32();
    uint32_t count = r.u32();
    if (!r.holds(count, 8)) return tableCut(kType);
    s.tables.timeToSample.resize(count);
    for (auto& e : s.tables.timeToSample) {
      e.count = r.u32();
      e.duration = r.u32();
    }
    return {};
  }

  // Written even without entries, unlike the composition offsets, which are left out when there
  // are none.
  static void write(bytes::Writer& w, const model::SampleTableData& t) {
    size_t start = w.beginAtom(kType);
    w.versionFlags(0, 0);
    w.u32(static_cast<uint32_t>(t.timeToSample.size()));
    for (const auto& e : t.timeToSample) {
      w.u32(e.count);
      w.u32(e.duration);
    }
    w.endAtom(start);
  }
};

struct CompositionOffsetAtom {
  static constexpr uint32_t kType = fourcc("ctts");

  static Outcome read(const AtomView& atom, SampleTableReading& s) {
    bytes::Reader r(atom.body);
    r.u32();  // offsets are read as signed in both versions, as every reader does
    uint32_t count = r.u32();
    if (!r.holds(count, 8)) return tableCut(kType);
    s.tables.compositionOffsets.resize(count);
    for (auto& e : s.tables.compositionOffsets) {
      e.count = r.u32();
      e.offset = r.s32();
    }
    return {};
  }

  // Version 1 marks signed offsets and is used only when one is below zero: offsets 0 and 512 give
  // version 0, -512 and 0 give version 1.
  static void write(bytes::Writer& w, const model::SampleTableData& t) {
    if (t.compositionOffsets.empty()) return;
    bool negative = std::any_of(t.compositionOffsets.begin(), t.compositionOffsets.end(),
                                [](const model::CompositionOffsetEntry& e) { return e.offset < 0; });
    size_t start = w.beginAtom(kType);
    w.versionFlags(negative ? 1 : 0, 0);
    w.u32(static_cast<uint32_t>(t.compositionOffsets.size()));
    for (const auto& e : t.compositionOffsets) {
      w.u32(e.count);
      // The cast keeps the bit pattern, so -1 goes out as 0xFFFFFFFF and the signed read brings it
      // back as -1.
      w.u32(static_cast<uint32_t>(e.offset));
    }
    w.endAtom(start);
  }
};

// Shared by 'stss' and 'stps', hence the error names the atom's own type. The sample numbers are
// stored as they come; their order and range are not looked at here.
Outcome readSampleList(const AtomView& atom, std::vector<uint32_t>& list) {
  bytes::Reader r(atom.body);
  r.u32();
  uint32_t count = r.u32();
  if (!r.holds(count, 4)) return tableCut(atom.type);
  list.resize(count);
  for (uint32_t& n : list) n = r.u32();
  return {};
}

void writeSampleList(bytes::Writer& w, uint32_t type, const std::vector<uint32_t>& list) {
  size_t start = w.beginAtom(type);
  w.versionFlags(0, 0);
  w.u32(static_cast<uint32_t>(list.size()));
  for (uint32_t n : list) w.u32(n);
  w.endAtom(start);
}

struct SyncSampleAtom {
  static constexpr uint32_t kType = fourcc("stss");
  static Outcome read(const AtomView& atom, SampleTableReading& s) {
    // Keeps an empty table apart from a missing one. In the file format a missing 'stss' makes
    // every sample a sync sample, while an empty one makes none, so write goes by this flag and
    // not by the list's size.
    s.tables.hasSyncTable = true;
    return readSampleList(atom, s.tables.syncSamples);
  }
};

// Needs no presence flag: an empty table and a missing one both name no partial sync samples, and
// write leaves the atom out in either case.
struct PartialSyncSampleAtom {
  static constexpr uint32_t kType = fourcc("stps");
  static Outcome read(const AtomView& atom, SampleTableReading& s) { return readSampleList(atom, s.tables.partialSyncSamples); }
};

// An entry holds from its firstChunk up to the next entry's, with chunks counted from 1. With four
// chunks, (1, 4, 1) and (3, 2, 1) give 4 + 4 + 2 + 2 = 12 samples. The description index is
// checked in SampleTableAtom::read, when the descriptions are known.
struct SampleToChunkAtom {
  static constexpr uint32_t kType = fourcc("stsc");

  static Outcome read(const AtomView& atom, SampleTableReading& s) {
    bytes::Reader r(atom.body);
    r.u32();
    uint32_t count = r.u32();
    if (!r.holds(count, 12)) return tableCut(kType);
    s.tables.sampleToChunk.resize(count);
    for (auto& e : s.tables.sampleToChunk) {
      e.firstChunk = r.u32();
      e.samplesPerChunk = r.u32();
      e.descriptionIndex = r.u32();
    }
    return {};
  }

  static void write(bytes::Writer& w, const model::SampleTableData& t) {
    size_t start = w.beginAtom(kType);
    w.versionFlags(0, 0);
    w.u32(static_cast<uint32_t>(t.sampleToChunk.size()));
    for (const auto& e : t.sampleToChunk) {
      w.u32(e.firstChunk);
      w.u32(e.samplesPerChunk);
      w.u32(e.descriptionIndex);
    }
    w.endAtom(start);
  }
};

// Both size readers call this before touching the tables, so a second table fails without
// overwriting the first. An 'stsz' next to an 'stz2' is refused just like two of one type.
Outcome claimSizes(SampleTableReading& s) {
  if (s.haveSizes) return {Status::invalidSampleTable, "two sample size tables"};
  s.haveSizes = true;
  return {};
}

struct SampleSizeAtom {
  static constexpr uint32_t kType = fourcc("stsz");

  static Outcome read(const AtomView& atom, SampleTableReading& s) {
    if (Outcome o = claimSizes(s); !o) return o;
    bytes::Reader r(atom.body);
    r.u32();
    s.tables.constantSampleSize = r.u32();
    s.tables.sampleCount = r.u32();
    if (r.failed()) return tableCut(kType);
    // Only a constant size of 0 is followed by a list. Otherwise the two fields say it all: size 4
    // and count 48000 describe 48000 samples in 8 bytes, so the count is not bounded by the atom's
    // length, and nothing is allocated from it here.
    if (s.tables.constantSampleSize == 0) {
      if (!r.holds(s.tables.sampleCount, 4)) return tableCut(kType);
      s.tables.sampleSizes.resize(s.tables.sampleCount);
      for (uint32_t& size : s.tables.sampleSizes) size = r.u32();
    }
    return {};
  }

  // The count comes from sampleCount, not from the list, so with a constant size of 0 the two must
  // agree or the atom will not read back.
  static void write(bytes::Writer& w, const model::SampleTableData& t) {
    size_t start = w.beginAtom(kType);
    w.versionFlags(0, 0);
    w.u32(t.constantSampleSize);
    w.u32(t.sampleCount);
    if (t.constantSampleSize == 0)
      for (uint32_t size : t.sampleSizes) w.u32(size);
    w.endAtom(start);
  }
};

// Compact sample sizes of 4, 8 or 16 bits; read into the ordinary table.
struct CompactSampleSizeAtom {
  static constexpr uint32_t kType = fourcc("stz2");

  static Outcome read(const AtomView& atom, SampleTableReading& s) {
    if (Outcome o = claimSizes(s); !o) return o;
    bytes::Reader r(atom.body);
    r.u32();
    // Three reserved bytes stand before the one-byte field width.
    r.u24();
    uint8_t fieldSize = r.u8();
    uint32_t count = r.u32();
    if (r.failed()) return tableCut(kType);
    if (fieldSize != 4 && fieldSize != 8 && fieldSize != 16)
      return {Status::invalidSampleTable, "compact sample sizes of an unknown width"};
    // Computed in 64 bits so that a large count cannot wrap, and rounded up to whole bytes: five
    // 4-bit sizes are 20 bits, and (20 + 7) / 8 gives 3 bytes.
    uint64_t bytes = (static_cast<uint64_t>(count) * fieldSize + 7) / 8;
    if (bytes > r.remaining()) return tableCut(kType);
    std::span<const uint8_t> packed = r.take(static_cast<size_t>(bytes));
    s.tables.sampleCount = count;
    // A constant size of 0 makes the list count, so write later puts these sizes out as a plain
    // 'stsz' with 32 bits each.
    s.tables.constantSampleSize = 0;
    s.tables.sampleSizes.resize(count);
    for (uint32_t i = 0; i < count; ++i) {
      // Two 4-bit sizes share a byte, the high half first: the bytes 0x5A 0x30 with a count of 3
      // give 5, 10 and 3, and the last low half is padding.
      if (fieldSize == 16)
        s.tables.sampleSizes[i] = bytes::loadU16(packed.data() + 2 * i);
      else if (fieldSize == 8)
        s.tables.sampleSizes[i] = packed[i];
      else
        s.tables.sampleSizes[i] = (i % 2 == 0) ? packed[i / 2] >> 4 : packed[i / 2] & 0x0F;
    }
    return {};
  }
};

Outcome claimOffsets(SampleTableReading& s) {
  if (s.haveOffsets) return {Status::invalidSampleTable, "two chunk offset tables"};
  s.haveOffsets = true;
  return {};
}

struct ChunkOffsetAtom {
  static constexpr uint32_t kType = fourcc("stco");

  static Outcome read(const AtomView& atom, SampleTableReading& s) {
    if (Outcome o = claimOffsets(s); !o) return o;
    bytes::Reader r(atom.body);
    r.u32();
    uint32_t count = r.u32();
    if (!r.holds(count, 4)) return tableCut(kType);
    s.tables.chunkOffsets.resize(count);
    // Widened to 64 bits, so code after this need not know which table the offsets came from;
    // writeChunkOffsets chooses the width afresh from the values.
    for (uint64_t& offset : s.tables.chunkOffsets) offset = r.u32();
    return {};
  }
};

struct ChunkOffset64Atom {
  static constexpr uint32_t kType = fourcc("co64");

  static Outcome read(const AtomView& atom, SampleTableReading& s) {
    if (Outcome o = claimOffsets(s); !o) return o;
    bytes::Reader r(atom.body);
    r.u32();
    uint32_t count = r.u32();
    if (!r.holds(count, 8)) return tableCut(kType);
    s.tables.chunkOffsets.resize(count);
    for (uint64_t& offset : s.tables.chunkOffsets) offset = r.u64();
    return {};
  }
};

// 32-bit offsets where they all fit, 64-bit otherwise.
void writeChunkOffsets(bytes::Writer& w, const std::vector<uint64_t>& offsets) {
  // A single large offset widens the whole table: 4294967295 still fits 'stco', 4294967296 needs
  // 'co64'. The empty test must come first, since max_element then returns the end iterator, which
  // may not be dereferenced; an empty list goes out as 'stco'.
  bool wide = !offsets.empty() && *std::max_element(offsets.begin(), offsets.end()) > std::numeric_limits<uint32_t>::max();
  size_t start = w.beginAtom(wide ? ChunkOffset64Atom::kType : ChunkOffsetAtom::kType);
  w.versionFlags(0, 0);
  w.u32(static_cast<uint32_t>(offsets.size()));
  for (uint64_t offset : offsets) {
    if (wide)
      w.u64(offset);
    else
      w.u32(static_cast<uint32_t>(offset));
  }
  w.endAtom(start);
}

// readChildren and sawKind must be given this same array, as seen is filled in against it by the
// one and looked up by the other.
constexpr std::array<ChildKind<SampleTableReading>, 10> kSampleTableChildren = {
    childKind<SampleDescriptionAtom, SampleTableReading>(), childKind<TimeToSampleAtom, SampleTableReading>(),
    childKind<CompositionOffsetAtom, SampleTableReading>(), childKind<SyncSampleAtom, SampleTableReading>(),
    childKind<PartialSyncSampleAtom, SampleTableReading>(), childKind<SampleToChunkAtom, SampleTableReading>(),
    childKind<SampleSizeAtom, SampleTableReading>(),        childKind<CompactSampleSizeAtom, SampleTableReading>(),
    childKind<ChunkOffsetAtom, SampleTableReading>(),       childKind<ChunkOffset64Atom, SampleTableReading>()};

}  // namespace

// Collects the tables in a local reading and runs the checks that span several of them only when
// all are in. The media's descriptions are replaced last, after the samples have been accepted;
// kept atoms go straight into m.kept during the reading.
Outcome SampleTableAtom::read(const AtomView& atom, model::Media& m) {
  SampleTableReading s;
  uint32_t seen = 0;
  if (Outcome o = readChildren(atom.body, kType, kSampleTableChildren, s, m.kept, seen); !o) return o;
  if (!sawKind(kSampleTableChildren, seen, SampleDescriptionAtom::kType))
    return {Status::invalidSampleTable, "a sample table without sample descriptions"};
  // Without samples the descriptions alone will do, as in the 'moov' of a fragmented file. Offsets
  // are tested by flag, because either of their two atom types satisfies the rule.
  if (s.tables.sampleCount > 0 && (!sawKind(kSampleTableChildren, seen, TimeToSampleAtom::kType) ||
                                   !sawKind(kSampleTableChildren, seen, SampleToChunkAtom::kType) || !s.haveOffsets))
    return {Status::invalidSampleTable, "samples without their time, chunk or offset tables"};
  // Description indices count from 1: with two descriptions 1 and 2 pass, 0 and 3 fail. This waits
  // until here because 'stsd' may stand after 'stsc'.
  for (const model::SampleToChunkEntry& e : s.tables.sampleToChunk)
    if (e.descriptionIndex == 0 || e.descriptionIndex > s.descriptions.size())
      return {Status::invalidSampleDescIndex, "a chunk names a sample description that does not exist"};
  std::string problem;
  if (!m.samples.assign(s.tables, static_cast<uint32_t>(s.descriptions.size()), &problem))
    return {Status::invalidSampleTable, problem};
  m.descriptions = std::move(s.descriptions);
  return {};
}

void SampleTableAtom::write(bytes::Writer& w, const model::Media& m, const WriteContext&) {
  const model::SampleTableData t = m.samples.tables();
  size_t start = w.beginAtom(kType);
  // Unknown tables in 'stbl' describe samples (dependencies, groups, composition shifts);
  // once the samples change they would describe the wrong ones, so they go, all but a roll
  // group of every sample.
  const std::vector<model::KeptAtom> still =
      m.samples.modified() ? model::sampleTableAtomsAfterChanges(m) : std::vector<model::KeptAtom>();
  KeptAtomWriter kept(w, m.samples.modified() ? still : m.kept, kType);
  // Each emit call follows the table whose type it names, with 0 for the place before the first. A
  // table that is moved has to take its emit call along.
  kept.emit(0);
  SampleDescriptionAtom::write(w, m);
  kept.emit(SampleDescriptionAtom::kType);
  TimeToSampleAtom::write(w, t);
  kept.emit(TimeToSampleAtom::kType);
  // Sync tables before composition offsets, as ffmpeg orders them, so that its files come
  // back byte for byte.
  if (t.hasSyncTable) {
    writeSampleList(w, SyncSampleAtom::kType, t.syncSamples);
    kept.emit(SyncSampleAtom::kType);
  }
  if (!t.partialSyncSamples.empty()) {
    writeSampleList(w, PartialSyncSampleAtom::kType, t.partialSyncSamples);
    kept.emit(PartialSyncSampleAtom::kType);
  }
  CompositionOffsetAtom::write(w, t);
  kept.emit(CompositionOffsetAtom::kType);
  SampleToChunkAtom::write(w, t);
  kept.emit(SampleToChunkAtom::kType);
  SampleSizeAtom::write(w, t);
  kept.emit(SampleSizeAtom::kType);
  // Compact sizes were written above as 'stsz', so this type has no table of its own; it is still
  // named here, right behind the table that takes its place.
  kept.emit(CompactSampleSizeAtom::kType);
  writeChunkOffsets(w, t.chunkOffsets);
  kept.emit(ChunkOffsetAtom::kType);
  // Both offset types are named because the one written need not be the one read: a 'co64' whose
  // offsets all fit 32 bits comes back as 'stco'.
  kept.emit(ChunkOffset64Atom::kType);
  kept.finish();
  w.endAtom(start);
}

}  // namespace qt::container
