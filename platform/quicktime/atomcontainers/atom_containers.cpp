// The atom-container calls. A container is a plain handle whose bytes are the published
// layout itself, so there is no model to keep in step: every call maps the bytes afresh
// (callers may write into a handle they own, and other tools hand us theirs) and edits
// them in place, keeping reserved fields and atoms it has no reason to touch as they were.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <span>
#include <vector>

#include "atomcontainers/atom_layout.h"
#include "atomcontainers/atom_map.h"
#include "api/MacErrors.h"
#include "api/MacMemory.h"
#include "api/QTAtoms.h"
#include "runtime/movies_error.h"

namespace qt::atomcontainers {
namespace {

// The bytes of a live, non-empty handle, asked of the Memory Manager first so that a nil,
// disposed or foreign handle is never followed.
OSErr ContainerBytes(QTAtomContainer container, std::span<uint8_t>& bytes) {
  // MemError reports on the latest Memory Manager call, so it is read straight after
  // GetHandleSize, before the size is used.
  if (container == nullptr) return nilHandleErr;
  const Size size = GetHandleSize(container);
  if (const OSErr error = MemError()) return error;
  if (*container == nullptr) return nilHandleErr;  // emptied
  // The span looks straight into the handle's block, so it holds only until the handle is resized
  // or disposed.
  bytes = std::span<uint8_t>(reinterpret_cast<uint8_t*>(*container), static_cast<size_t>(size));
  return noErr;
}

// The view and the map describe the container at this moment. After an insertion both are out of
// date and must be made again.
OSErr MapContainer(QTAtomContainer container, std::span<uint8_t>& bytes, AtomMap& map) {
  if (const OSErr error = ContainerBytes(container, bytes)) return error;
  return map.Read(bytes);
}

// A container's map and the atom a call names in it (its parent atom, or the atom to copy).
struct MappedAtom {
  // The atom pointer leads into this struct's own map, so the struct is filled in place through a
  // reference. A copy's pointer would still lead into the original's map.
  AtomMap map;
  std::span<uint8_t> bytes;
  const AtomRecord* atom = nullptr;
};

// An atom is named by the byte offset of its header. An offset kept from before an insertion
// nearer the front may now fall inside another atom, which gives invalidAtomErr, or on a different
// one.
OSErr MapAtom(QTAtomContainer container, QTAtom atom, MappedAtom& mapped) {
  if (const OSErr error = MapContainer(container, mapped.bytes, mapped.map)) return error;
  mapped.atom = mapped.map.Find(atom);
  return mapped.atom != nullptr ? noErr : invalidAtomErr;
}

std::vector<const AtomRecord*> ChildrenOfType(const AtomMap& map, const AtomRecord& parent,
                                              QTAtomType type) {
  // The children come in the order they lie, so the one with index n within its type is element n
  // - 1. The pointers last as long as the map.
  std::vector<const AtomRecord*> children;
  map.ForEachChild(parent, [&](const AtomRecord& child) {
    if (child.type == type) children.push_back(&child);
    return true;
  });
  return children;
}

// The smallest positive ID that none of the siblings has.
QTAtomID UnusedID(const std::vector<const AtomRecord*>& siblings) {
  std::vector<QTAtomID> taken;
  taken.reserve(siblings.size());
  for (const AtomRecord* sibling : siblings) {
    if (sibling->id > 0) taken.push_back(sibling->id);
  }
  // Sorting lets one pass find the first gap: IDs 1, 2, 4 raise the candidate to 3 and stop at 4.
  // A repeated ID is below the candidate by then and changes nothing.
  std::sort(taken.begin(), taken.end());
  QTAtomID candidate = 1;
  for (const QTAtomID id : taken) {
    if (id > candidate) break;
    if (id == candidate) ++candidate;
  }
  return candidate;
}

// The addresses are compared as integers, because C++ leaves the order of pointers into unrelated
// blocks unspecified. The end is exclusive.
bool PointsInto(std::span<const uint8_t> bytes, const void* address) {
  const auto start = reinterpret_cast<uintptr_t>(bytes.data());
  const auto at = reinterpret_cast<uintptr_t>(address);
  return at >= start && at < start + bytes.size();
}

// Every check and every allocation of working memory comes before SetHandleSize, so a call refused
// up to there leaves the container's bytes as they were.
OSErr InsertChild(QTAtomContainer container, QTAtom parentAtom, QTAtomType atomType, QTAtomID id,
                  SInt16 index, SInt32 dataSize, const void* data, QTAtom* newAtom) {
  if (dataSize < 0 || (dataSize > 0 && data == nullptr)) return paramErr;
  MappedAtom mapped;
  if (const OSErr error = MapAtom(container, parentAtom, mapped)) return error;
  const AtomRecord& parent = *mapped.atom;
  // Data and children would both start right after the header, so an atom that holds data can't
  // take a child. One with neither can still become a parent.
  if (parent.holdsData()) return cannotBeLeafAtomErr;
  // The child would lie one level below its parent, so a parent already at kMaxAtomDepth is
  // refused. Otherwise AtomMap::Read would reject the whole container on the next call.
  if (parent.childCount >= kMaxChildCount || parent.depth >= kMaxAtomDepth) return paramErr;

  const auto siblings = ChildrenOfType(mapped.map, parent, atomType);
  // Indexes count from 1 among siblings of the same type only. With two such siblings, 0 to 3 are
  // accepted.
  if (index < 0 || static_cast<size_t>(index) > siblings.size() + 1) return atomIndexInvalidErr;
  if (id == 0) {
    id = UnusedID(siblings);
  } else if (std::any_of(siblings.begin(), siblings.end(),
                         [id](const AtomRecord* sibling) { return sibling->id == id; })) {
    return duplicateAtomTypeAndIDErr;
  }
  // Index 0 (or one past the last) goes right after the last sibling of its type.
  uint32_t position;
  if (index == 0 || static_cast<size_t>(index) == siblings.size() + 1) {
    // Without a sibling of its type the atom goes after all the parent's other children.
    position = siblings.empty() ? parent.end() : siblings.back()->end();
  } else {
    // The new atom takes the place of the sibling that has this index now, and that sibling and
    // those after it move up by one.
    position = siblings[static_cast<size_t>(index) - 1]->offset;
  }

  const uint32_t oldSize = static_cast<uint32_t>(mapped.bytes.size());
  // The sum is made in 64 bits, so a dataSize near the 32-bit limit can't wrap before the size
  // check. Eight bytes of data in an empty container give a growth of 28, from 32 bytes to 60.
  const int64_t growth = int64_t{kAtomHeaderSize} + dataSize;
  if (oldSize + growth > kMaxHandleSize) return memFullErr;
  // Data taken from the container itself would move with the block when it grows.
  std::vector<uint8_t> ownBytes;
  if (dataSize > 0 && PointsInto(mapped.bytes, data)) {
    const auto from = static_cast<size_t>(static_cast<const uint8_t*>(data) - mapped.bytes.data());
    // Data that starts inside the container must also end inside it, or the copy would read past
    // the block.
    if (from + static_cast<size_t>(dataSize) > mapped.bytes.size()) return paramErr;
    ownBytes.assign(mapped.bytes.begin() + static_cast<std::ptrdiff_t>(from),
                    mapped.bytes.begin() + static_cast<std::ptrdiff_t>(from) + dataSize);
    data = ownBytes.data();
  }

  SetHandleSize(container, static_cast<Size>(oldSize + growth));
  if (const OSErr error = MemError()) return error;
  // Resizing may have moved the block, so its address is taken again from the handle and
  // mapped.bytes is no longer used. The map's records hold offsets, not addresses, and remain
  // usable.
  auto* bytes = reinterpret_cast<uint8_t*>(*container);
  // The old and new places of the tail can overlap, hence memmove. When the atom goes at the very
  // end, the tail is empty.
  std::memmove(bytes + position + growth, bytes + position, oldSize - position);
  StoreAtomHeader(bytes + position, static_cast<uint32_t>(growth), atomType, id, 0);
  if (dataSize > 0) {
    std::memcpy(bytes + position + kAtomHeaderSize, data, static_cast<size_t>(dataSize));
  }
  // Every ancestor lies before the new atom, so the map's offsets still find them.
  bytes::storeU16(bytes + parent.offset + kAtomChildCountField,
             static_cast<uint16_t>(parent.childCount + 1));
  // Only the direct parent gains a child, but every holder up to the root gains the bytes. In the
  // 60-byte example the root grows from 20 to 48, which fills the container after its 12-byte
  // header, as AtomMap::Read requires.
  for (const AtomRecord* holder = &parent; holder != nullptr;
       holder = mapped.map.ParentOf(*holder)) {
    bytes::storeU32(bytes + holder->offset + kAtomSizeField,
               holder->size + static_cast<uint32_t>(growth));
  }
  if (newAtom != nullptr) *newAtom = static_cast<QTAtom>(position);
  return noErr;
}

OSErr CopyAtom(QTAtomContainer container, QTAtom atom, QTAtomContainer* targetContainer) {
  MappedAtom mapped;
  if (const OSErr error = MapAtom(container, atom, mapped)) return error;
  const AtomRecord& source = *mapped.atom;
  // Only the root has no parent. Naming it copies the container byte for byte, reserved fields
  // included, instead of wrapping the root in a second one.
  const bool whole = source.parent < 0;
  const uint32_t copySize =
      whole ? static_cast<uint32_t>(mapped.bytes.size()) : kEmptyContainerSize + source.size;
  if (copySize > static_cast<uint32_t>(kMaxHandleSize)) return memFullErr;
  Handle copy = NewHandle(static_cast<Size>(copySize));
  if (copy == nullptr) return MemError();
  auto* to = reinterpret_cast<uint8_t*>(*copy);
  // The source address is read from the handle after NewHandle, so it is right even if the
  // allocation moved the block.
  const auto* from = reinterpret_cast<const uint8_t*>(*container);
  if (whole) {
    std::memcpy(to, from, copySize);
  } else {
    std::memset(to, 0, kContainerHeaderSize);
    // The new root holds exactly one child. For a 28-byte source its size is 48 and the
    // container's 60.
    StoreAtomHeader(to + kRootAtomOffset, kAtomHeaderSize + source.size, kRootAtomType, kRootAtomID,
                    1);
    // An atom's descendants lie within its size and no field holds an offset, so one block copy
    // carries the whole subtree unchanged. The copied atom starts at offset 32.
    std::memcpy(to + kEmptyContainerSize, from + source.offset, source.size);
  }
  *targetContainer = copy;
  return noErr;
}

}  // namespace
}  // namespace qt::atomcontainers

using qt::MovieToolboxCall;
using qt::atomcontainers::AtomRecord;
using qt::atomcontainers::MappedAtom;

extern "C" {

OSErr QTNewAtomContainer(QTAtomContainer* atomData) {
  MovieToolboxCall call("QTNewAtomContainer");
  // The result is cleared before any check, so that each failure below leaves the caller with nil
  // rather than an old handle.
  if (atomData != nullptr) *atomData = nullptr;
  if (call.Failed()) return call.Result();
  if (atomData == nullptr) return call.Fail(paramErr);
  Handle container = NewHandle(qt::atomcontainers::kEmptyContainerSize);
  if (container == nullptr) return call.Fail(MemError());
  auto* bytes = reinterpret_cast<uint8_t*>(*container);
  std::memset(bytes, 0, qt::atomcontainers::kContainerHeaderSize);
  qt::atomcontainers::StoreAtomHeader(bytes + qt::atomcontainers::kRootAtomOffset, qt::atomcontainers::kAtomHeaderSize,
                             qt::atomcontainers::kRootAtomType, qt::atomcontainers::kRootAtomID, 0);
  *atomData = container;
  return call.Result();
}

OSErr QTDisposeAtomContainer(QTAtomContainer atomData) {
  MovieToolboxCall call("QTDisposeAtomContainer");
  if (call.Failed()) return call.Result();
  if (atomData == nullptr) return call.Fail(nilHandleErr);
  // The contents are not mapped first, so a handle whose bytes no longer form a valid container
  // can still be disposed of.
  DisposeHandle(atomData);
  if (const OSErr error = MemError()) return call.Fail(error);
  return call.Result();
}

OSErr QTInsertChild(QTAtomContainer container, QTAtom parentAtom, QTAtomType atomType, QTAtomID id,
                    SInt16 index, SInt32 dataSize, const void* data, QTAtom* newAtom) {
  MovieToolboxCall call("QTInsertChild");
  if (newAtom != nullptr) *newAtom = 0;
  if (call.Failed()) return call.Result();
  // The map and the sibling lists are vectors that may throw, and an exception must not leave a C
  // function.
  try {
    return call.Fail(qt::atomcontainers::InsertChild(container, parentAtom, atomType, id, index, dataSize,
                                            data, newAtom));
  } catch (const std::bad_alloc&) {
    return call.Fail(memFullErr);
  }
}

OSErr QTCopyAtom(QTAtomContainer container, QTAtom atom, QTAtomContainer* targetContainer) {
  MovieToolboxCall call("QTCopyAtom");
  if (targetContainer != nullptr) *targetContainer = nullptr;
  if (call.Failed()) return call.Result();
  if (targetContainer == nullptr) return call.Fail(paramErr);
  try {
    return call.Fail(qt::atomcontainers::CopyAtom(container, atom, targetContainer));
  } catch (const std::bad_alloc&) {
    return call.Fail(memFullErr);
  }
}

// A result of 0 can stand for failure, because the first atom of a container starts at offset 12.
QTAtom QTFindChildByIndex(QTAtomContainer container, QTAtom parentAtom, QTAtomType atomType,
                          SInt16 index, QTAtomID* id) {
  MovieToolboxCall call("QTFindChildByIndex");
  if (id != nullptr) *id = 0;
  if (call.Failed()) return 0;
  try {
    MappedAtom mapped;
    if (const OSErr error = qt::atomcontainers::MapAtom(container, parentAtom, mapped)) {
      return call.Fail(error), 0;
    }
    if (index < 1) return call.Fail(atomIndexInvalidErr), 0;
    const AtomRecord* found = nullptr;
    SInt16 seen = 0;
    mapped.map.ForEachChild(*mapped.atom, [&](const AtomRecord& child) {
      // The count rises only for children of the right type and the walk ends once it reaches
      // index, so it can't overflow SInt16.
      if (child.type == atomType && ++seen == index) found = &child;
      return found == nullptr;
    });
    if (found == nullptr) return call.Fail(cannotFindAtomErr), 0;
    if (id != nullptr) *id = found->id;
    return static_cast<QTAtom>(found->offset);
  } catch (const std::bad_alloc&) {
    return call.Fail(memFullErr), 0;
  }
}

QTAtom QTFindChildByID(QTAtomContainer container, QTAtom parentAtom, QTAtomType atomType,
                       QTAtomID id, SInt16* index) {
  MovieToolboxCall call("QTFindChildByID");
  if (index != nullptr) *index = 0;
  if (call.Failed()) return 0;
  try {
    MappedAtom mapped;
    if (const OSErr error = qt::atomcontainers::MapAtom(container, parentAtom, mapped)) {
      return call.Fail(error), 0;
    }
    const AtomRecord* found = nullptr;
    // This is wider than the SInt16 result because a container made elsewhere may record up to
    // 65535 children. The index handed back is capped at 32767.
    int32_t seen = 0;
    mapped.map.ForEachChild(*mapped.atom, [&](const AtomRecord& child) {
      if (child.type != atomType) return true;
      ++seen;
      // By now seen includes this child, so it is the child's index from 1 within its type. If an
      // ID occurs twice, the first wins.
      if (child.id == id) found = &child;
      return found == nullptr;
    });
    if (found == nullptr) return call.Fail(cannotFindAtomErr), 0;
    if (index != nullptr) *index = static_cast<SInt16>(std::min<int32_t>(seen, INT16_MAX));
    return static_cast<QTAtom>(found->offset);
  } catch (const std::bad_alloc&) {
    return call.Fail(memFullErr), 0;
  }
}

SInt16 QTCountChildrenOfType(QTAtomContainer container, QTAtom parentAtom, QTAtomType childType) {
  MovieToolboxCall call("QTCountChildrenOfType");
  if (call.Failed()) return 0;
  try {
    MappedAtom mapped;
    if (const OSErr error = qt::atomcontainers::MapAtom(container, parentAtom, mapped)) {
      return call.Fail(error), 0;
    }
    SInt16 count = 0;
    mapped.map.ForEachChild(*mapped.atom, [&](const AtomRecord& child) {
      if (child.type == childType) ++count;
      // Stopping at 32767 keeps the SInt16 count from overflowing. Only direct children are
      // visited, not their descendants.
      return count < qt::atomcontainers::kMaxChildCount;
    });
    return count;
  } catch (const std::bad_alloc&) {
    return call.Fail(memFullErr), 0;
  }
}

}  // extern "C"
