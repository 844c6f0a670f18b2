// Any bytes as an atom container handle: every call must answer from the bytes that are
// there. A container that maps must answer the find, count and copy calls consistently
// with its own map, and must still map after children are inserted into it; one that does
// not map must be refused by every call.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <vector>

#include "atomcontainers/atom_layout.h"
#include "atomcontainers/atom_map.h"
#include "api/MacMemory.h"
#include "api/Movies.h"
#include "api/QTAtoms.h"

using namespace qt::atomcontainers;

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

std::span<const uint8_t> bytesOf(Handle h) {
  return {reinterpret_cast<const uint8_t*>(*h), static_cast<size_t>(GetHandleSize(h))};
}

QTAtom atomOf(const AtomRecord& record) {
  return record.parent < 0 ? kParentAtomIsContainer : static_cast<QTAtom>(record.offset);
}

// The calls a reader makes, checked against the map the bytes give.
void findEverything(Handle container, const AtomMap& map, const AtomRecord& parent, int& budget) {
  map.ForEachChild(parent, [&](const AtomRecord& child) {
    if (--budget < 0) return false;
    SInt16 count = QTCountChildrenOfType(container, atomOf(parent), child.type);
    check(count >= 1);
    QTAtomID id = 0;
    check(QTFindChildByIndex(container, atomOf(parent), child.type, 1, &id) != 0);
    SInt16 index = 0;
    const QTAtom byID = QTFindChildByID(container, atomOf(parent), child.type, child.id, &index);
    check(byID != 0 && index >= 1 && index <= count);
    QTAtomContainer copy = nullptr;
    if (QTCopyAtom(container, static_cast<QTAtom>(child.offset), &copy) == noErr) {
      AtomMap copied;
      check(copied.Read(bytesOf(copy)) == noErr);
      QTDisposeAtomContainer(copy);
    }
    findEverything(container, map, child, budget);
    return true;
  });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Handle container = NewHandle(static_cast<Size>(size));
  if (container == nullptr) return 0;
  if (size > 0) std::memcpy(*container, data, size);

  AtomMap map;
  const QTAtomType anyType = 'data';
  if (map.Read(bytesOf(container)) != noErr) {
    check(QTCountChildrenOfType(container, kParentAtomIsContainer, anyType) == 0);
    check(QTFindChildByIndex(container, kParentAtomIsContainer, anyType, 1, nullptr) == 0);
    check(QTFindChildByID(container, kParentAtomIsContainer, anyType, 1, nullptr) == 0);
    QTAtomContainer copy = nullptr;
    check(QTCopyAtom(container, kParentAtomIsContainer, &copy) != noErr && copy == nullptr);
    check(QTInsertChild(container, kParentAtomIsContainer, anyType, 0, 0, 0, nullptr, nullptr) != noErr);
    check(GetHandleSize(container) == static_cast<Size>(size));
    DisposeHandle(container);
    return 0;
  }

  int budget = 256;
  findEverything(container, map, map.root(), budget);
  QTAtomContainer whole = nullptr;
  check(QTCopyAtom(container, kParentAtomIsContainer, &whole) == noErr);
  check(GetHandleSize(whole) == static_cast<Size>(size) && std::memcmp(*whole, data, size) == 0);
  QTDisposeAtomContainer(whole);

  // Insert under every parent that can take children: a leaf with bytes of the container
  // itself, at the front of its type, then one after it. The result must still map.
  std::vector<QTAtom> parents;
  map.ForEachChild(map.root(), [&](const AtomRecord& child) {
    if (!child.holdsData()) parents.push_back(static_cast<QTAtom>(child.offset));
    return parents.size() < 4;
  });
  parents.insert(parents.begin(), kParentAtomIsContainer);
  // Offsets after an insertion move, so each parent is inserted into in a fresh copy.
  for (const QTAtom parent : parents) {
    QTAtomContainer edited = nullptr;
    check(QTCopyAtom(container, kParentAtomIsContainer, &edited) == noErr);
    const SInt16 before = QTCountChildrenOfType(edited, parent, anyType);
    const SInt32 dataSize = static_cast<SInt32>(size < 16 ? size : 16);
    QTAtom added = 0;
    if (QTInsertChild(edited, parent, anyType, 0, 1, dataSize, *edited, &added) == noErr) {
      AtomMap again;
      check(again.Read(bytesOf(edited)) == noErr);
      check(QTCountChildrenOfType(edited, parent, anyType) == before + 1);
      check(QTFindChildByIndex(edited, parent, anyType, 1, nullptr) == added);
      check(std::memcmp(*edited + added + kAtomHeaderSize, data, static_cast<size_t>(dataSize)) == 0);
      check(QTInsertChild(edited, parent, anyType, 0, 0, 0, nullptr, nullptr) == noErr);
      check(again.Read(bytesOf(edited)) == noErr);
    }
    QTDisposeAtomContainer(edited);
  }
  DisposeHandle(container);
  return 0;
}
