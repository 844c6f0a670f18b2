// Track references: the 'tref' atom of a track, one child per reference type holding the
// IDs of the tracks named. The model keeps unknown track atoms whole, so the references
// live there as one kept atom after the edits and are saved and read back with the track.
#include <cstring>
#include <vector>

#include "bytes/Endian.h"
#include "model/Types.h"
#include "movies/movie_registry.h"
#include "runtime/movies_error.h"

using qt::MovieToolboxCall;
using qt::movies::FindTrack;
using qt::movies::TrackRef;

namespace {

constexpr uint32_t kTrackReferenceAtom = qt::model::fourcc("tref");
constexpr uint32_t kTrackAtom = qt::model::fourcc("trak");
constexpr uint32_t kEditsAtom = qt::model::fourcc("edts");

// One child of the atom. The order of ids matters: callers address a reference by its position,
// counted from 1.
struct ReferenceList {
  uint32_t type = 0;
  std::vector<uint32_t> ids;
};

// A kept atom's bytes include its own 8-byte header, size first and type at offset 4, so at least
// 8 bytes are needed before the type can be read. The pointer goes into track.kept and does not
// survive a change to that vector.
qt::model::KeptAtom* FindReferenceAtom(qt::model::Track& track) {
  for (qt::model::KeptAtom& atom : track.kept)
    if (atom.parent == kTrackAtom && atom.bytes.size() >= 8 && qt::bytes::loadU32(atom.bytes.data() + 4) == kTrackReferenceAtom)
      return &atom;
  return nullptr;
}

// A damaged child ends the walk: what came before it still counts.
std::vector<ReferenceList> ParseReferences(const qt::model::KeptAtom* atom) {
  std::vector<ReferenceList> lists;
  if (atom == nullptr) return lists;
  const std::vector<uint8_t>& b = atom->bytes;
  // The children start after the atom's own header.
  size_t at = 8;
  while (at + 8 <= b.size()) {
    const uint32_t size = qt::bytes::loadU32(b.data() + at);
    // A size below 8 could not cover the child's header, and 0 would keep the walk in place for
    // ever; one larger than the remainder would read past the buffer.
    if (size < 8 || size > b.size() - at) break;
    ReferenceList list;
    list.type = qt::bytes::loadU32(b.data() + at + 4);
    // Only whole IDs are taken: a child of size 14 yields one ID and its last 2 bytes are passed
    // over.
    for (size_t i = at + 8; i + 4 <= at + size; i += 4) list.ids.push_back(qt::bytes::loadU32(b.data() + i));
    lists.push_back(std::move(list));
    at += size;
  }
  return lists;
}

std::vector<uint8_t> WriteReferences(const std::vector<ReferenceList>& lists) {
  // Room for the header is set aside now and filled in at the end, when the total size is known.
  // One child with two IDs takes 16 bytes, which makes 24 in all.
  std::vector<uint8_t> b(8);
  for (const ReferenceList& list : lists) {
    const size_t start = b.size();
    // The position is kept as an offset because growing the vector may move its storage.
    b.resize(start + 8 + 4 * list.ids.size());
    qt::bytes::storeU32(b.data() + start, static_cast<uint32_t>(8 + 4 * list.ids.size()));
    qt::bytes::storeU32(b.data() + start + 4, list.type);
    for (size_t i = 0; i < list.ids.size(); ++i) qt::bytes::storeU32(b.data() + start + 8 + 4 * i, list.ids[i]);
  }
  qt::bytes::storeU32(b.data(), static_cast<uint32_t>(b.size()));
  qt::bytes::storeU32(b.data() + 4, kTrackReferenceAtom);
  return b;
}

// The result points into lists and is valid only as long as they are.
const ReferenceList* ListOf(const std::vector<ReferenceList>& lists, uint32_t type) {
  for (const ReferenceList& list : lists)
    if (list.type == type) return &list;
  return nullptr;
}

}  // namespace

extern "C" {

OSErr AddTrackReference(Track theTrack, Track refTrack, OSType refType, SInt32* addedIndex) {
  MovieToolboxCall call("AddTrackReference");
  if (call.Failed()) return call.Result();
  if (addedIndex != nullptr) *addedIndex = 0;
  TrackRef from = FindTrack(theTrack);
  TrackRef to = FindTrack(refTrack);
  if (from.track == nullptr || to.track == nullptr) return call.Fail(invalidTrack);
  // A reference names a track by ID within one movie, and 0 is no type at all.
  if (from.movie != to.movie || refType == 0) return call.Fail(paramErr);
  try {
    qt::model::KeptAtom* atom = FindReferenceAtom(*from.track);
    // The atom is not edited in place: it is parsed into lists, changed there and written out
    // whole.
    std::vector<ReferenceList> lists = ParseReferences(atom);
    ReferenceList* list = nullptr;
    for (ReferenceList& candidate : lists)
      if (candidate.type == refType) list = &candidate;
    // The pointer stays good because lists does not grow again after this.
    if (list == nullptr) list = &lists.emplace_back(ReferenceList{refType, {}});
    size_t index = 0;
    while (index < list->ids.size() && list->ids[index] != to.track->id) ++index;
    // A track already named is not added twice; its existing position is reported. With IDs 5 and
    // 7, adding 7 answers 2, while adding 9 appends it and answers 3.
    if (index == list->ids.size()) list->ids.push_back(to.track->id);
    // The new bytes are complete before the track is touched, so running out of memory here leaves
    // its references as they were.
    std::vector<uint8_t> bytes = WriteReferences(lists);
    if (atom != nullptr) {
      atom->bytes = std::move(bytes);
    } else {
      // The kEditsAtom field records that the new atom's place is after the track's edits.
      from.track->kept.push_back(qt::model::KeptAtom{kTrackAtom, kEditsAtom, std::move(bytes)});
    }
    if (addedIndex != nullptr) *addedIndex = static_cast<SInt32>(index + 1);
    return noErr;
  } catch (...) {
    return call.Fail(memFullErr);
  }
}

Track GetTrackReference(Track theTrack, OSType refType, SInt32 index) {
  MovieToolboxCall call("GetTrackReference");
  if (call.Failed()) return nullptr;
  TrackRef from = FindTrack(theTrack);
  if (from.track == nullptr) return call.Fail(invalidTrack), nullptr;
  try {
    const std::vector<ReferenceList> lists = ParseReferences(FindReferenceAtom(*from.track));
    const ReferenceList* list = ListOf(lists, refType);
    // Positions count from 1. Asking for a type or position that is not there gives null without
    // recording an error; testing for values below 1 first keeps the cast from turning a negative
    // into a huge position.
    if (list == nullptr || index < 1 || static_cast<size_t>(index) > list->ids.size()) return nullptr;
    qt::model::Track* target = from.movie->model.trackByID(list->ids[static_cast<size_t>(index) - 1]);
    // A reference to a track that is gone names nothing.
    return target != nullptr ? qt::movies::TrackReference(from.movie, target) : nullptr;
  } catch (...) {
    return call.Fail(memFullErr), nullptr;
  }
}

SInt32 GetTrackReferenceCount(Track theTrack, OSType refType) {
  MovieToolboxCall call("GetTrackReferenceCount");
  if (call.Failed()) return 0;
  TrackRef from = FindTrack(theTrack);
  if (from.track == nullptr) return call.Fail(invalidTrack), 0;
  try {
    const std::vector<ReferenceList> lists = ParseReferences(FindReferenceAtom(*from.track));
    const ReferenceList* list = ListOf(lists, refType);
    // This counts the stored IDs without looking the tracks up, so it can include one for which
    // GetTrackReference answers null.
    return list != nullptr ? static_cast<SInt32>(list->ids.size()) : 0;
  } catch (...) {
    return call.Fail(memFullErr), 0;
  }
}

}  // extern "C"
