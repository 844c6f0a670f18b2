#include "atomcontainers/atom_map.h"

#include <algorithm>

#include "atomcontainers/atom_layout.h"
#include "api/MacErrors.h"

namespace qt::atomcontainers {
namespace {

AtomRecord RecordAt(const uint8_t* bytes, uint32_t offset, int32_t parent, uint16_t depth) {
  const uint8_t* header = bytes + offset;
  return AtomRecord{
      .offset = offset,
      .size = bytes::loadU32(header + kAtomSizeField),
      .type = static_cast<QTAtomType>(bytes::loadU32(header + kAtomTypeField)),
      .id = static_cast<QTAtomID>(bytes::loadU32(header + kAtomIDField)),
      .childCount = bytes::loadU16(header + kAtomChildCountField),
      .depth = depth,
      .parent = parent,
      .subtreeEnd = 0,
  };
}

// A parent whose children have not all been read yet.
struct OpenParent {
  uint32_t record;
  uint32_t cursor;  // where its next child starts
  uint32_t end;
  uint32_t remaining;
};

}  // namespace

bool AtomRecord::holdsData() const { return childCount == 0 && size > kAtomHeaderSize; }

OSErr AtomMap::Read(std::span<const uint8_t> bytes) {
  records_.clear();
  if (bytes.size() < kEmptyContainerSize || bytes.size() > UINT32_MAX) {
    return invalidAtomContainerErr;
  }
  const uint8_t* data = bytes.data();
  const AtomRecord root = RecordAt(data, kRootAtomOffset, -1, 0);
  if (root.type != kRootAtomType) return invalidAtomContainerErr;
  if (root.size != bytes.size() - kRootAtomOffset) return invalidAtomContainerErr;
  if (root.holdsData()) return invalidAtomContainerErr;

  // Walked with a stack of its own rather than by recursion, so no container, however
  // nested, can exhaust the machine's stack.
  std::vector<OpenParent> open;
  auto enter = [&](const AtomRecord& atom) -> bool {
    const auto index = static_cast<uint32_t>(records_.size());
    records_.push_back(atom);
    if (atom.childCount == 0) {
      records_.back().subtreeEnd = index + 1;
      return true;
    }
    // Every child takes at least a header: a count that cannot fit is refused at once.
    if (atom.childCount > (atom.size - kAtomHeaderSize) / kAtomHeaderSize) return false;
    open.push_back({index, atom.offset + kAtomHeaderSize, atom.end(), atom.childCount});
    return true;
  };

  if (!enter(root)) return invalidAtomContainerErr;
  while (!open.empty()) {
    OpenParent& parent = open.back();
    if (parent.remaining == 0) {
      // Bytes after the last child would belong to no atom.
      if (parent.cursor != parent.end) return invalidAtomContainerErr;
      records_[parent.record].subtreeEnd = static_cast<uint32_t>(records_.size());
      open.pop_back();
      continue;
    }
    if (parent.end - parent.cursor < kAtomHeaderSize) return invalidAtomContainerErr;
    const uint16_t depth = static_cast<uint16_t>(records_[parent.record].depth + 1);
    if (depth > kMaxAtomDepth) return invalidAtomContainerErr;
    const AtomRecord child =
        RecordAt(data, parent.cursor, static_cast<int32_t>(parent.record), depth);
    if (child.size < kAtomHeaderSize || child.size > parent.end - parent.cursor) {
      return invalidAtomContainerErr;
    }
    parent.cursor += child.size;
    --parent.remaining;
    if (!enter(child)) return invalidAtomContainerErr;  // may move `open`: parent is stale
  }
  return noErr;
}

const AtomRecord* AtomMap::Find(QTAtom atom) const {
  if (records_.empty()) return nullptr;
  if (atom == kParentAtomIsContainer) return &records_.front();
  if (atom < 0) return nullptr;
  const auto offset = static_cast<uint32_t>(atom);
  const auto found = std::lower_bound(
      records_.begin(), records_.end(), offset,
      [](const AtomRecord& record, uint32_t value) { return record.offset < value; });
  if (found == records_.end() || found->offset != offset) return nullptr;
  return &*found;
}

const AtomRecord* AtomMap::ParentOf(const AtomRecord& atom) const {
  return atom.parent < 0 ? nullptr : &records_[static_cast<std::size_t>(atom.parent)];
}

}  // namespace qt::atomcontainers
