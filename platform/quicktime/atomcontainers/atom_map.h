// Where every atom of a container lies. Reading checks each size and child count against
// the bytes that are really there before anything is believed, so the calls that follow can
// go to any recorded offset without checking again. The bytes are never changed here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "api/QTAtoms.h"

namespace qt::atomcontainers {

struct AtomRecord {
  uint32_t offset;  // of the header, from the start of the container
  uint32_t size;
  QTAtomType type;
  QTAtomID id;
  uint16_t childCount;
  uint16_t depth;       // 0 for the root
  int32_t parent;       // record index; -1 for the root
  uint32_t subtreeEnd;  // record index just past the atom's last descendant

  uint32_t end() const { return offset + size; }
  // An atom without children may be a parent still waiting for its first child, but not
  // once it holds data.
  bool holdsData() const;
};

class AtomMap {
 public:
  // Maps bytes, which must be a whole container: invalidAtomContainerErr for anything that
  // is not (a short or overlong root, a size that leaves its parent, children that do not
  // fill their parent exactly, nesting past kMaxAtomDepth, a root that is not 'sean').
  OSErr Read(std::span<const uint8_t> bytes);

  const AtomRecord& root() const { return records_.front(); }
  // The atom whose header starts at that offset, kParentAtomIsContainer naming the root;
  // nil when no atom starts there.
  const AtomRecord* Find(QTAtom atom) const;
  const AtomRecord* ParentOf(const AtomRecord& atom) const;

  // Calls visit(child) for parent's children in order until it returns false.
  template <typename Visit>
  void ForEachChild(const AtomRecord& parent, Visit visit) const {
    const auto first = static_cast<std::size_t>(&parent - records_.data()) + 1;
    for (std::size_t i = first; i < parent.subtreeEnd; i = records_[i].subtreeEnd) {
      if (!visit(records_[i])) return;
    }
  }

 private:
  std::vector<AtomRecord> records_;  // in the order the atoms lie, so offsets ascend
};

}  // namespace qt::atomcontainers
