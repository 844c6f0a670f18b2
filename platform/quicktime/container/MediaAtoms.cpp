// The media-level atoms: mdia, mdhd, hdlr, minf, the media information headers, dinf and dref.
#include <limits>

#include "container/AtomKinds.h"

namespace qt::container {

using model::fourcc;

namespace {

// Shared by the two 'hdlr' atoms of a media, the one in 'mdia' and the one in 'minf'. It also
// records which form the name had, so that writeHandler can write the same form back.
Outcome readHandler(const AtomView& atom, model::HandlerInfo& h) {
  bytes::Reader r(atom.body);
  h.versionFlags = r.u32();
  h.componentType = r.u32();
  h.subtype = r.u32();
  h.manufacturer = r.u32();
  h.flags = r.u32();
  h.flagsMask = r.u32();
  if (r.failed()) return {Status::badPublicMovieAtom, "a handler reference is cut short"};
  std::span<const uint8_t> name = r.rest();
  // The toolbox writes a counted string; ISO files a terminated one.
  if (name.empty()) {
    h.name.clear();
    h.countedName = true;
  } else if (name[0] == name.size() - 1) {
    // Taken as counted only when the first byte equals the number of bytes after it: a 5 followed
    // by "Sound" is 6 bytes, and 5 == 6 - 1. A lone zero byte passes as an empty counted name,
    // which is the same byte in either form.
    h.name.assign(name.begin() + 1, name.end());
    h.countedName = true;
  } else {
    // A name that lacks its terminating zero runs to the end of the atom, never past it.
    size_t length = 0;
    while (length < name.size() && name[length] != 0) ++length;
    h.name.assign(name.begin(), name.begin() + static_cast<std::ptrdiff_t>(length));
    h.countedName = false;
  }
  return {};
}

void writeHandler(bytes::Writer& w, const model::HandlerInfo& h) {
  size_t start = w.beginAtom(fourcc("hdlr"));
  w.u32(h.versionFlags);
  w.u32(h.componentType);
  w.u32(h.subtype);
  w.u32(h.manufacturer);
  w.u32(h.flags);
  w.u32(h.flagsMask);
  const auto* text = reinterpret_cast<const uint8_t*>(h.name.data());
  if (h.countedName) {
    // The count is a single byte, so a counted name of 300 characters is written as its first 255;
    // the terminated form below has no such limit.
    size_t length = std::min<size_t>(h.name.size(), 255);
    w.u8(static_cast<uint8_t>(length));
    w.bytes({text, length});
  } else {
    w.bytes({text, h.name.size()});
    w.u8(0);
  }
  w.endAtom(start);
}

struct MediaHeaderAtom {
  static constexpr uint32_t kType = fourcc("mdhd");

  // Version 1 widens both times and the duration to 64 bits, while the time scale stays at 32.
  // Every field has to be read in file order, even one that is dropped, because the language and
  // quality come after it.
  static Outcome read(const AtomView& atom, model::Media& m) {
    bytes::Reader r(atom.body);
    uint8_t version = r.u8();
    r.u24();
    if (version > 1) return {Status::badPublicMovieAtom, "a media header of unknown version"};
    if (version == 1) {
      m.creationTime = r.u64();
      m.modificationTime = r.u64();
      m.timeScale = r.u32();
      r.u64();  // the duration follows from the sample table
    } else {
      m.creationTime = r.u32();
      m.modificationTime = r.u32();
      m.timeScale = r.u32();
      // Dropped like the 64-bit duration above, but the read is still needed to reach the
      // language.
      r.u32();
    }
    m.language = r.u16();
    m.quality = r.u16();
    if (r.failed()) return {Status::badPublicMovieAtom, "a media header is cut short"};
    // A time scale is the number of units in a second, so with 0 no time in this media could be
    // turned into seconds.
    if (m.timeScale == 0) return {Status::invalidMedia, "a media's time scale is 0"};
    return {};
  }

  static void write(bytes::Writer& w, const model::Media& m) {
    constexpr uint64_t kMax = std::numeric_limits<uint32_t>::max();
    const int64_t duration = m.duration();
    // One value too large for 32 bits moves all three to the wide form, since the version covers
    // the whole atom. At a time scale of 90000, 14 hours are 4,536,000,000 units, above the limit
    // of 4,294,967,295, so version 1 is written; 13 hours (4,212,000,000) still fit version 0.
    const bool v1 = m.creationTime > kMax || m.modificationTime > kMax || static_cast<uint64_t>(duration) > kMax;
    size_t start = w.beginAtom(kType);
    w.versionFlags(v1 ? 1 : 0, 0);
    if (v1) {
      w.u64(m.creationTime);
      w.u64(m.modificationTime);
      w.u32(m.timeScale);
      w.u64(static_cast<uint64_t>(duration));
    } else {
      w.u32(static_cast<uint32_t>(m.creationTime));
      w.u32(static_cast<uint32_t>(m.modificationTime));
      w.u32(m.timeScale);
      w.u32(static_cast<uint32_t>(duration));
    }
    w.u16(m.language);
    w.u16(m.quality);
    w.endAtom(start);
  }
};

// The 'hdlr' of a media names its kind.
struct MediaHandlerAtom {
  static constexpr uint32_t kType = fourcc("hdlr");
  static Outcome read(const AtomView& atom, model::Media& m) { return readHandler(atom, m.handler); }
};

// The 'hdlr' inside 'minf' names the data handler.
struct DataHandlerAtom {
  static constexpr uint32_t kType = fourcc("hdlr");
  static Outcome read(const AtomView& atom, model::Media& m) {
    // MediaInfoAtom::write puts out a data handler only when this is set, so a media read without
    // one is written without one.
    m.hasDataHandler = true;
    return readHandler(atom, m.dataHandler);
  }
};

// Every kind of information header goes into the one infoHeader, with type 0 meaning none yet. A
// second header is therefore refused even if its kind differs, such as 'smhd' after 'vmhd', before
// it can overwrite fields of the first. The media must start with type 0 for this to work.
Outcome claimInfoHeader(model::Media& m, uint32_t type) {
  if (m.infoHeader.type != 0) return {Status::badPublicMovieAtom, "two media information headers"};
  m.infoHeader.type = type;
  return {};
}

struct VideoMediaHeaderAtom {
  static constexpr uint32_t kType = fourcc("vmhd");

  static Outcome read(const AtomView& atom, model::Media& m) {
    if (Outcome o = claimInfoHeader(m, kType); !o) return o;
    bytes::Reader r(atom.body);
    m.infoHeader.versionFlags = r.u32();
    m.infoHeader.graphicsMode = r.u16();
    for (uint16_t& c : m.infoHeader.opColor) c = r.u16();
    if (r.failed()) return {Status::badPublicMovieAtom, "a video media header is cut short"};
    return {};
  }

  static void write(bytes::Writer& w, const model::MediaInfoHeader& h) {
    size_t start = w.beginAtom(kType);
    w.u32(h.versionFlags);
    w.u16(h.graphicsMode);
    for (uint16_t c : h.opColor) w.u16(c);
    w.endAtom(start);
  }
};

struct SoundMediaHeaderAtom {
  static constexpr uint32_t kType = fourcc("smhd");

  static Outcome read(const AtomView& atom, model::Media& m) {
    if (Outcome o = claimInfoHeader(m, kType); !o) return o;
    bytes::Reader r(atom.body);
    m.infoHeader.versionFlags = r.u32();
    m.infoHeader.balance = r.s16();
    if (r.failed()) return {Status::badPublicMovieAtom, "a sound media header is cut short"};
    return {};
  }

  static void write(bytes::Writer& w, const model::MediaInfoHeader& h) {
    size_t start = w.beginAtom(kType);
    w.u32(h.versionFlags);
    w.u16(static_cast<uint16_t>(h.balance));
    // The reserved half-word that ends the atom; read stops before it, so whatever it held is not
    // carried over.
    w.u16(0);
    w.endAtom(start);
  }
};

// The headers of other media kinds ('gmhd' with its children, 'nmhd', 'hmhd', 'sthd') are
// kept whole: the toolbox changes nothing in them.
template <uint32_t Type>
struct OtherMediaHeaderAtom {
  static constexpr uint32_t kType = Type;
  static Outcome read(const AtomView& atom, model::Media& m) {
    if (Outcome o = claimInfoHeader(m, kType); !o) return o;
    // The copy includes the atom's own header, so the writer puts these bytes out as they are,
    // without beginAtom and endAtom around them.
    m.infoHeader.raw.assign(atom.whole.begin(), atom.whole.end());
    return {};
  }
};

// For a media that has neither a video or sound header nor the kept bytes of another kind, such as
// one whose infoHeader was never filled. The inner 'gmin' must be ended before the 'gmhd' around
// it, so that the outer size takes it in.
void writeDefaultBaseMediaHeader(bytes::Writer& w) {
  size_t start = w.beginAtom(fourcc("gmhd"));
  size_t info = w.beginAtom(fourcc("gmin"));
  w.versionFlags(0, 0);
  w.u16(0x40);  // ditherCopy
  for (int i = 0; i < 3; ++i) w.u16(0x8000);
  w.u16(0);  // balance
  w.u16(0);
  w.endAtom(info);
  w.endAtom(start);
}

struct DataReferenceAtom {
  static constexpr uint32_t kType = fourcc("dref");
  // An entry's size, type, and version with flags, 4 bytes each; its data may be empty.
  static constexpr size_t kSmallestEntry = 12;

  static Outcome read(const AtomView& atom, model::Media& m) {
    bytes::Reader r(atom.body);
    r.u32();
    uint32_t count = r.u32();
    if (r.failed()) return {Status::invalidDataRef, "the data reference atom is cut short"};
    // Checked before the reserve below, so that a damaged count cannot ask for a huge allocation:
    // a count of 1,000,000 would need 12,000,000 bytes of entries.
    if (!r.holds(count, kSmallestEntry)) return {Status::invalidDataRef, "the data reference atom holds fewer entries than it counts"};
    std::vector<model::DataReference> refs;
    refs.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
      AtomView entry;
      if (Outcome o = nextAtom(r, entry); !o) return {Status::invalidDataRef, o.detail + " (a data reference)"};
      bytes::Reader e(entry.body);
      model::DataReference ref;
      ref.type = entry.type;
      ref.version = e.u8();
      ref.flags = e.u24();
      if (e.failed()) return {Status::invalidDataRef, "a data reference without its flags"};
      std::span<const uint8_t> data = e.rest();
      ref.data.assign(data.begin(), data.end());
      refs.push_back(std::move(ref));
    }
    // Replaced only once every entry has been read. The order must stay that of the file, because
    // sample descriptions name a reference by its position, counted from 1.
    m.dataReferences = std::move(refs);
    return {};
  }

  static void write(bytes::Writer& w, const model::Media& m) {
    size_t start = w.beginAtom(kType);
    w.versionFlags(0, 0);
    w.u32(static_cast<uint32_t>(m.dataReferences.size()));
    for (const model::DataReference& ref : m.dataReferences) {
      size_t entry = w.beginAtom(ref.type);
      w.versionFlags(ref.version, ref.flags);
      w.bytes(ref.data);
      w.endAtom(entry);
    }
    w.endAtom(start);
  }
};

struct DataInfoAtom {
  static constexpr uint32_t kType = fourcc("dinf");
  static constexpr std::array<ChildKind<model::Media>, 1> kChildren = {childKind<DataReferenceAtom, model::Media>()};

  static Outcome read(const AtomView& atom, model::Media& m) {
    uint32_t seen = 0;
    return readChildren(atom.body, kType, kChildren, m, m.kept, seen);
  }

  // Written for every media, so one that was read without a 'dinf' gains one that holds the self
  // reference MediaInfoAtom::read gave it.
  static void write(bytes::Writer& w, const model::Media& m) {
    size_t start = w.beginAtom(kType);
    KeptAtomWriter kept(w, m.kept, kType);
    // emit(0) comes before the first child, emit with a child's type right after that child, and
    // finish last, before the atom is ended. The other container atoms here follow the same order,
    // and a new child needs its own emit.
    kept.emit(0);
    DataReferenceAtom::write(w, m);
    kept.emit(DataReferenceAtom::kType);
    kept.finish();
    w.endAtom(start);
  }
};

// An 'hdlr' at this level goes to DataHandlerAtom, while MediaAtom's table sends the one at its
// level to MediaHandlerAtom. The two share a type code, so only the table in use tells them apart.
struct MediaInfoAtom {
  static constexpr uint32_t kType = fourcc("minf");
  static constexpr std::array<ChildKind<model::Media>, 9> kChildren = {
      childKind<VideoMediaHeaderAtom, model::Media>(),
      childKind<SoundMediaHeaderAtom, model::Media>(),
      childKind<OtherMediaHeaderAtom<fourcc("gmhd")>, model::Media>(),
      childKind<OtherMediaHeaderAtom<fourcc("nmhd")>, model::Media>(),
      childKind<OtherMediaHeaderAtom<fourcc("hmhd")>, model::Media>(),
      childKind<OtherMediaHeaderAtom<fourcc("sthd")>, model::Media>(),
      childKind<DataHandlerAtom, model::Media>(),
      childKind<DataInfoAtom, model::Media>(),
      childKind<SampleTableAtom, model::Media>()};

  static Outcome read(const AtomView& atom, model::Media& m) {
    uint32_t seen = 0;
    if (Outcome o = readChildren(atom.body, kType, kChildren, m, m.kept, seen); !o) return o;
    if (!sawKind(kChildren, seen, SampleTableAtom::kType)) return {Status::invalidMedia, "a media without a sample table"};
    // Without data information the media lives in the movie's own file.
    if (!sawKind(kChildren, seen, DataInfoAtom::kType)) m.dataReferences.assign(1, model::DataReference{});
    // This waits until all children are read, because the descriptions and the references come
    // from different atoms. Indexes count from 1: with two references, 1 and 2 pass, while 0 and 3
    // are refused. A 'dinf' that holds no 'dref' adds no references, so it does not get the
    // default above.
    for (const model::SampleDescription& d : m.descriptions)
      if (d.dataRefIndex == 0 || d.dataRefIndex > m.dataReferences.size())
        return {Status::badDataRefIndex, "a sample description names a data reference that does not exist"};
    return {};
  }

  static void write(bytes::Writer& w, const model::Media& m, const WriteContext& context) {
    size_t start = w.beginAtom(kType);
    KeptAtomWriter kept(w, m.kept, kType);
    kept.emit(0);
    const model::MediaInfoHeader& h = m.infoHeader;
    // Video and sound headers are rebuilt from their fields, so changes made to the model reach
    // the file; other kinds go out as the bytes that were read.
    if (h.type == VideoMediaHeaderAtom::kType)
      VideoMediaHeaderAtom::write(w, h);
    else if (h.type == SoundMediaHeaderAtom::kType)
      SoundMediaHeaderAtom::write(w, h);
    else if (!h.raw.empty())
      w.bytes(h.raw);
    else
      writeDefaultBaseMediaHeader(w);
    // With no type set, the header just written was the default 'gmhd', so that is the child named
    // here.
    kept.emit(h.type != 0 ? h.type : fourcc("gmhd"));
    if (m.hasDataHandler) {
      writeHandler(w, m.dataHandler);
      kept.emit(DataHandlerAtom::kType);
    }
    DataInfoAtom::write(w, m);
    kept.emit(DataInfoAtom::kType);
    SampleTableAtom::write(w, m, context);
    kept.emit(SampleTableAtom::kType);
    kept.finish();
    w.endAtom(start);
  }
};

}  // namespace

// Fills track.media in place, so after an error it may be partly filled and should not be used.
// The checks run after the whole atom is read, which leaves the children free to come in any
// order.
Outcome MediaAtom::read(const AtomView& atom, model::Track& track) {
  static constexpr std::array<ChildKind<model::Media>, 3> kChildren = {
      childKind<MediaHeaderAtom, model::Media>(), childKind<MediaHandlerAtom, model::Media>(),
      childKind<MediaInfoAtom, model::Media>()};
  model::Media& m = track.media;
  uint32_t seen = 0;
  if (Outcome o = readChildren(atom.body, kType, kChildren, m, m.kept, seen); !o) return o;
  // sawKind must be given the same table that readChildren filled seen from. All three children
  // are required: the header gives the time scale, the handler the media's kind, and the
  // information atom its samples.
  if (!sawKind(kChildren, seen, MediaHeaderAtom::kType)) return {Status::invalidMedia, "a media without a media header"};
  if (!sawKind(kChildren, seen, MediaHandlerAtom::kType)) return {Status::invalidMedia, "a media without a handler"};
  if (!sawKind(kChildren, seen, MediaInfoAtom::kType)) return {Status::invalidMedia, "a media without media information"};
  return {};
}

// Writes the children in a fixed order, whatever order they were read in. The context is only
// passed through, by way of MediaInfoAtom, to the sample table.
void MediaAtom::write(bytes::Writer& w, const model::Media& m, const WriteContext& context) {
  size_t start = w.beginAtom(kType);
  KeptAtomWriter kept(w, m.kept, kType);
  kept.emit(0);
  MediaHeaderAtom::write(w, m);
  kept.emit(MediaHeaderAtom::kType);
  writeHandler(w, m.handler);
  kept.emit(MediaHandlerAtom::kType);
  MediaInfoAtom::write(w, m, context);
  kept.emit(MediaInfoAtom::kType);
  kept.finish();
  w.endAtom(start);
}

}  // namespace qt::container
