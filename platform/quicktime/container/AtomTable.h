// The machinery every container atom uses: a factory table from child type to the class
// that reads it, the walk that dispatches children and keeps unknown ones whole, and the
// writer that puts kept atoms back where they were.
//
// Each kind of atom is one class with
//   static constexpr uint32_t kType;
//   static Outcome read(const AtomView& atom, Target& target);
//   static void write(bytes::Writer& out, const Source& source, const WriteContext& context);
// and writing is the mirror of reading.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "bytes/Endian.h"
#include "bytes/Writer.h"
#include "container/AtomView.h"
#include "container/Status.h"
#include "model/Types.h"

namespace qt::container {

// What writing needs beyond the object written.
struct WriteContext {
  uint32_t movieTimeScale = 600;
};

template <class Target>
struct ChildKind {
  uint32_t type;
  Outcome (*read)(const AtomView&, Target&);
  bool repeatable = false;
};

template <class Kind, class Target>
constexpr ChildKind<Target> childKind(bool repeatable = false) {
  return ChildKind<Target>{Kind::kType, &Kind::read, repeatable};
}

// Reads every child of a container atom's body. Known children go to their class; a known
// kind seen twice that may appear only once is badPublicMovieAtom; unknown children are kept
// whole in `kept`, anchored after the last known sibling. `seen` gets bit i for row i.
template <class Target, size_t N>
Outcome readChildren(std::span<const uint8_t> body, uint32_t parentType, const std::array<ChildKind<Target>, N>& table,
                     Target& target, std::vector<model::KeptAtom>& kept, uint32_t& seen) {
  static_assert(N <= 32);
  seen = 0;
  bytes::Reader reader(body);
  uint32_t lastKnown = 0;
  while (reader.remaining() > 0) {
    AtomView atom;
    if (Outcome o = nextAtom(reader, atom); !o) {
      o.detail += " (inside '" + fourccText(parentType) + "')";
      return o;
    }
    size_t row = N;
    for (size_t i = 0; i < N; ++i)
      if (table[i].type == atom.type) row = i;
    if (row == N) {
      model::KeptAtom keptAtom{parentType, lastKnown, {atom.whole.begin(), atom.whole.end()}};
      // "To the end of the parent" stops being true once siblings are written after it.
      if (atom.headerSize == 8 && bytes::loadU32(keptAtom.bytes.data()) == 0)
        bytes::storeU32(keptAtom.bytes.data(), static_cast<uint32_t>(keptAtom.bytes.size()));
      kept.push_back(std::move(keptAtom));
      continue;
    }
    if ((seen & (1u << row)) && !table[row].repeatable)
      return {Status::badPublicMovieAtom, "two '" + fourccText(atom.type) + "' atoms in '" + fourccText(parentType) + "'"};
    seen |= 1u << row;
    if (Outcome o = table[row].read(atom, target); !o) return o;
    lastKnown = atom.type;
  }
  return {};
}

template <class Target, size_t N>
bool sawKind(const std::array<ChildKind<Target>, N>& table, uint32_t seen, uint32_t type) {
  for (size_t i = 0; i < N; ++i)
    if (table[i].type == type) return (seen & (1u << i)) != 0;
  return false;
}

// Writes the kept atoms of one parent back in their places: call emit() after each
// regenerated child and finish() before closing the parent, which writes whatever lost its
// anchor, so that nothing kept is dropped.
class KeptAtomWriter {
 public:
  KeptAtomWriter(bytes::Writer& out, const std::vector<model::KeptAtom>& kept, uint32_t parent);
  void emit(uint32_t after);
  void finish();

 private:
  bytes::Writer& out_;
  const std::vector<model::KeptAtom>& kept_;
  uint32_t parent_;
  std::vector<bool> written_;
};

}  // namespace qt::container
