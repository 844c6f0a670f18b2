// Any bytes as a frame's effect description, as an effect component reads them: the reading
// must stay inside the bytes, and for a container that maps it must find what the map holds
// (the last root leaf of each kind with at least four bytes of data).
#include <cstdint>
#include <cstdlib>
#include <span>

#include "atomcontainers/atom_layout.h"
#include "atomcontainers/atom_map.h"
#include "bytes/Endian.h"
#include "effects/transition_effects.h"

using namespace qt;

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> bytes(data, size);
  effects::EffectParameters read;
  const bool readable = effects::ReadEffectParameters(bytes, read);
  atomcontainers::AtomMap map;
  if (map.Read(bytes) != noErr) return 0;
  check(readable);
  effects::EffectParameters expected;
  map.ForEachChild(map.root(), [&](const atomcontainers::AtomRecord& atom) {
    if (atom.childCount != 0 || atom.size < atomcontainers::kAtomHeaderSize + 4) return true;
    const uint32_t value = bytes::loadU32(data + atom.offset + atomcontainers::kAtomHeaderSize);
    if (atom.type == static_cast<QTAtomType>(QT_FOUR_CHAR('w', 'h', 'a', 't'))) expected.what = value;
    if (atom.type == static_cast<QTAtomType>(QT_FOUR_CHAR('s', 'r', 'c', ' ')) && atom.id == 1) expected.sourceA = value;
    if (atom.type == static_cast<QTAtomType>(QT_FOUR_CHAR('s', 'r', 'c', ' ')) && atom.id == 2) expected.sourceB = value;
    if (atom.type == static_cast<QTAtomType>(QT_FOUR_CHAR('w', 'p', 'I', 'D')) && atom.id == 1) {
      expected.hasWipeCode = true;
      expected.wipeCode = static_cast<int32_t>(value);
    }
    return true;
  });
  check(read.what == expected.what && read.sourceA == expected.sourceA && read.sourceB == expected.sourceB &&
        read.hasWipeCode == expected.hasWipeCode && read.wipeCode == expected.wipeCode);
  return 0;
}
