// The movie-level atoms: moov, mvhd, trak, tkhd, edts, elst and udta.
#include <algorithm>
#include <limits>

#include "container/AtomKinds.h"
#include "container/MovieAtom.h"

namespace qt::container {

using model::fourcc;

namespace {

bool needsVersion1(uint64_t creation, uint64_t modification, int64_t duration) {
  constexpr uint64_t kMax = std::numeric_limits<uint32_t>::max();
  return creation > kMax || modification > kMax || duration < 0 || static_cast<uint64_t>(duration) > kMax;
}

void readMatrix(bytes::Reader& r, model::Matrix& m) {
  for (int32_t& v : m) v = r.s32();
}

void writeMatrix(bytes::Writer& w, const model::Matrix& m) {
  for (int32_t v : m) w.u32(static_cast<uint32_t>(v));
}

// User data: every item in order, whatever its type; a trailing 32-bit zero (which some
// writers end the list with) is allowed.
struct UserDataAtom {
  static constexpr uint32_t kType = fourcc("udta");

  static Outcome readItems(const AtomView& atom, model::UserData& userData) {
    bytes::Reader r(atom.body);
    model::UserData items;
    while (r.remaining() >= 8) {
      AtomView item;
      if (Outcome o = nextAtom(r, item); !o) return {o.status, o.detail + " (a user data item)"};
      items.items.push_back(model::UserDataItem{item.type, {item.body.begin(), item.body.end()}});
    }
    for (uint8_t b : r.rest())
      if (b != 0) return {Status::badPublicMovieAtom, "user data ends in a partial item"};
    userData = std::move(items);
    return {};
  }

  static Outcome read(const AtomView& atom, model::Movie& movie) { return readItems(atom, movie.userData); }
  static Outcome read(const AtomView& atom, model::Track& track) { return readItems(atom, track.userData); }

  static void write(bytes::Writer& w, const model::UserData& userData) {
    if (userData.empty()) return;
    size_t start = w.beginAtom(kType);
    for (const model::UserDataItem& item : userData.items) {
      size_t itemStart = w.beginAtom(item.type);
      w.bytes(item.data);
      w.endAtom(itemStart);
    }
    w.endAtom(start);
  }
};

struct MovieHeaderAtom {
  static constexpr uint32_t kType = fourcc("mvhd");

  static Outcome read(const AtomView& atom, model::Movie& m) {
    bytes::Reader r(atom.body);
    const uint8_t version = r.u8();
    r.u24();
    if (version > 1) return {Status::badPublicMovieAtom, "a movie header of unknown version"};
    if (version == 1) {
      m.creationTime = r.u64();
      m.modificationTime = r.u64();
      m.timeScale = r.u32();
      r.u64();  // the duration follows from the tracks
    } else {
      m.creationTime = r.u32();
      m.modificationTime = r.u32();
      m.timeScale = r.u32();
      r.u32();
    }
    m.preferredRate = r.s32();
    m.preferredVolume = r.s16();
    r.skip(10);
    readMatrix(r, m.matrix);
    m.previewTime = r.s32();
    m.previewDuration = r.s32();
    m.posterTime = r.s32();
    m.selectionTime = r.s32();
    m.selectionDuration = r.s32();
    m.currentTime = r.s32();
    m.nextTrackID = r.u32();
    if (r.failed()) return {Status::badPublicMovieAtom, "the movie header is cut short"};
    if (m.timeScale == 0) return {Status::invalidMovie, "the movie's time scale is 0"};
    return {};
  }

  static void write(bytes::Writer& w, const model::Movie& m) {
    const int64_t duration = m.duration();
    const bool v1 = needsVersion1(m.creationTime, m.modificationTime, duration);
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
    w.u32(static_cast<uint32_t>(m.preferredRate));
    w.u16(static_cast<uint16_t>(m.preferredVolume));
    w.zeros(10);
    writeMatrix(w, m.matrix);
    for (int32_t v : {m.previewTime, m.previewDuration, m.posterTime, m.selectionTime, m.selectionDuration, m.currentTime})
      w.u32(static_cast<uint32_t>(v));
    uint32_t nextID = m.nextTrackID;
    for (const auto& t : m.tracks)
      if (t->id >= nextID) nextID = t->id + 1;
    w.u32(nextID);
    w.endAtom(start);
  }
};

struct TrackHeaderAtom {
  static constexpr uint32_t kType = fourcc("tkhd");

  static Outcome read(const AtomView& atom, model::Track& t) {
    bytes::Reader r(atom.body);
    const uint8_t version = r.u8();
    t.headerFlags = r.u24();
    if (version > 1) return {Status::badPublicMovieAtom, "a track header of unknown version"};
    if (version == 1) {
      t.creationTime = r.u64();
      t.modificationTime = r.u64();
      t.id = r.u32();
      r.u32();
      r.u64();  // the duration follows from the edit list
    } else {
      t.creationTime = r.u32();
      t.modificationTime = r.u32();
      t.id = r.u32();
      r.u32();
      r.u32();
    }
    r.skip(8);
    t.layer = r.s16();
    t.alternateGroup = r.s16();
    t.volume = r.s16();
    r.u16();
    readMatrix(r, t.matrix);
    t.width = r.s32();
    t.height = r.s32();
    if (r.failed()) return {Status::badPublicMovieAtom, "a track header is cut short"};
    if (t.id == 0) return {Status::invalidTrack, "a track with ID 0"};
    return {};
  }

  static void write(bytes::Writer& w, const model::Track& t, const WriteContext& context) {
    const int64_t duration = t.duration(context.movieTimeScale);
    const bool v1 = needsVersion1(t.creationTime, t.modificationTime, duration);
    size_t start = w.beginAtom(kType);
    w.versionFlags(v1 ? 1 : 0, t.headerFlags);
    if (v1) {
      w.u64(t.creationTime);
      w.u64(t.modificationTime);
      w.u32(t.id);
      w.u32(0);
      w.u64(static_cast<uint64_t>(duration));
    } else {
      w.u32(static_cast<uint32_t>(t.creationTime));
      w.u32(static_cast<uint32_t>(t.modificationTime));
      w.u32(t.id);
      w.u32(0);
      w.u32(static_cast<uint32_t>(duration));
    }
    w.zeros(8);
    w.u16(static_cast<uint16_t>(t.layer));
    w.u16(static_cast<uint16_t>(t.alternateGroup));
    w.u16(static_cast<uint16_t>(t.volume));
    w.u16(0);
    writeMatrix(w, t.matrix);
    w.u32(static_cast<uint32_t>(t.width));
    w.u32(static_cast<uint32_t>(t.height));
    w.endAtom(start);
  }
};

struct EditListAtom {
  static constexpr uint32_t kType = fourcc("elst");

  static Outcome read(const AtomView& atom, model::Track& t) {
    bytes::Reader r(atom.body);
    uint8_t version = r.u8();
    r.u24();
    uint32_t count = r.u32();
    if (version > 1) return {Status::badEditList, "an edit list of unknown version"};
    if (!r.holds(count, version == 1 ? 20 : 12)) return {Status::badEditList, "the edit list holds fewer entries than it counts"};
    std::vector<model::EditSegment> edits;
    edits.reserve(count);
    int64_t total = 0;
    for (uint32_t i = 0; i < count; ++i) {
      model::EditSegment s;
      if (version == 1) {
        uint64_t d = r.u64();
        if (d > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return {Status::badEditList, "an edit too long"};
        s.trackDuration = static_cast<int64_t>(d);
        s.mediaTime = r.s64();
      } else {
        s.trackDuration = r.u32();
        s.mediaTime = r.s32();
      }
      s.rate = r.s32();
      if (s.mediaTime < -1) return {Status::badEditList, "an edit starting before its media"};
      if (s.rate < 0) return {Status::badEditList, "an edit playing backward"};
      if (__builtin_add_overflow(total, s.trackDuration, &total)) return {Status::badEditList, "edits too long to add up"};
      edits.push_back(s);
    }
    t.edits = std::move(edits);
    t.hasEditList = true;
    return {};
  }

  static void write(bytes::Writer& w, const model::Track& t) {
    bool v1 = false;
    for (const model::EditSegment& s : t.edits)
      v1 = v1 || s.trackDuration > std::numeric_limits<uint32_t>::max() ||
           s.mediaTime > std::numeric_limits<int32_t>::max();
    size_t start = w.beginAtom(kType);
    w.versionFlags(v1 ? 1 : 0, 0);
    w.u32(static_cast<uint32_t>(t.edits.size()));
    for (const model::EditSegment& s : t.edits) {
      if (v1) {
        w.u64(static_cast<uint64_t>(s.trackDuration));
        w.u64(static_cast<uint64_t>(s.mediaTime));
      } else {
        w.u32(static_cast<uint32_t>(s.trackDuration));
        w.u32(static_cast<uint32_t>(s.mediaTime));
      }
      w.u32(static_cast<uint32_t>(s.rate));
    }
    w.endAtom(start);
  }
};

struct EditsAtom {
  static constexpr uint32_t kType = fourcc("edts");
  static constexpr std::array<ChildKind<model::Track>, 1> kChildren = {childKind<EditListAtom, model::Track>()};

  static Outcome read(const AtomView& atom, model::Track& t) {
    uint32_t seen = 0;
    return readChildren(atom.body, kType, kChildren, t, t.kept, seen);
  }

  static void write(bytes::Writer& w, const model::Track& t) {
    if (!t.hasEditList) return;
    size_t start = w.beginAtom(kType);
    KeptAtomWriter kept(w, t.kept, kType);
    kept.emit(0);
    EditListAtom::write(w, t);
    kept.emit(EditListAtom::kType);
    kept.finish();
    w.endAtom(start);
  }
};

struct TrackAtom {
  static constexpr uint32_t kType = fourcc("trak");
  static constexpr std::array<ChildKind<model::Track>, 4> kChildren = {
      childKind<TrackHeaderAtom, model::Track>(), childKind<EditsAtom, model::Track>(),
      childKind<MediaAtom, model::Track>(), ChildKind<model::Track>{UserDataAtom::kType, &UserDataAtom::read, false}};

  static Outcome read(const AtomView& atom, model::Movie& movie) {
    auto track = std::make_unique<model::Track>();
    uint32_t seen = 0;
    if (Outcome o = readChildren(atom.body, kType, kChildren, *track, track->kept, seen); !o) return o;
    if (!sawKind(kChildren, seen, TrackHeaderAtom::kType)) return {Status::invalidTrack, "a track without a track header"};
    if (!sawKind(kChildren, seen, MediaAtom::kType)) return {Status::invalidTrack, "a track without media"};
    movie.tracks.push_back(std::move(track));
    return {};
  }

  static void write(bytes::Writer& w, const model::Track& t, const WriteContext& context) {
    size_t start = w.beginAtom(kType);
    KeptAtomWriter kept(w, t.kept, kType);
    kept.emit(0);
    TrackHeaderAtom::write(w, t, context);
    kept.emit(TrackHeaderAtom::kType);
    EditsAtom::write(w, t);
    kept.emit(EditsAtom::kType);
    MediaAtom::write(w, t.media, context);
    kept.emit(MediaAtom::kType);
    UserDataAtom::write(w, t.userData);
    kept.emit(UserDataAtom::kType);
    kept.finish();
    w.endAtom(start);
  }
};

struct MovieAtom {
  static constexpr uint32_t kType = fourcc("moov");
  static constexpr std::array<ChildKind<model::Movie>, 3> kChildren = {
      childKind<MovieHeaderAtom, model::Movie>(), childKind<TrackAtom, model::Movie>(true),
      ChildKind<model::Movie>{UserDataAtom::kType, &UserDataAtom::read, false}};

  static Outcome read(const AtomView& atom, model::Movie& movie) {
    uint32_t seen = 0;
    if (Outcome o = readChildren(atom.body, kType, kChildren, movie, movie.kept, seen); !o) return o;
    if (!sawKind(kChildren, seen, MovieHeaderAtom::kType)) return {Status::invalidMovie, "a movie atom without a movie header"};
    std::vector<uint32_t> ids;
    for (const auto& t : movie.tracks) ids.push_back(t->id);
    std::sort(ids.begin(), ids.end());
    if (std::adjacent_find(ids.begin(), ids.end()) != ids.end()) return {Status::invalidTrack, "two tracks with the same ID"};
    for (const auto& t : movie.tracks)
      if (t->id >= movie.nextTrackID) movie.nextTrackID = t->id + 1;
    return {};
  }

  static void write(bytes::Writer& w, const model::Movie& movie) {
    WriteContext context{movie.timeScale};
    size_t start = w.beginAtom(kType);
    KeptAtomWriter kept(w, movie.kept, kType);
    kept.emit(0);
    MovieHeaderAtom::write(w, movie);
    kept.emit(MovieHeaderAtom::kType);
    for (const auto& t : movie.tracks) TrackAtom::write(w, *t, context);
    kept.emit(TrackAtom::kType);
    UserDataAtom::write(w, movie.userData);
    kept.emit(UserDataAtom::kType);
    kept.finish();
    w.endAtom(start);
  }
};

}  // namespace

Outcome parseMovieAtom(std::span<const uint8_t> bytes, model::Movie& movie) {
  bytes::Reader r(bytes);
  AtomView atom;
  if (Outcome o = nextAtom(r, atom); !o) return o;
  if (atom.type != MovieAtom::kType) return {Status::noMovieFound, "not a movie atom"};
  if (r.remaining() != 0) return {Status::badPublicMovieAtom, "bytes after the movie atom"};
  model::Movie parsed;
  try {
    if (Outcome o = MovieAtom::read(atom, parsed); !o) return o;
  } catch (const std::bad_alloc&) {
    return {Status::memFullErr, "the movie's tables do not fit in memory"};
  }
  movie = std::move(parsed);
  return {};
}

std::vector<uint8_t> serializeMovieAtom(const model::Movie& movie) {
  bytes::Writer w;
  MovieAtom::write(w, movie);
  return w.release();
}

}  // namespace qt::container
