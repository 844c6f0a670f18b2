// The atom-container layout as other tools read and write it: a 12-byte container header,
// then one root atom of type 'sean' that holds every other atom. Each atom is a 20-byte
// header and then either its children, one after another, or its leaf data. Every field is
// big-endian whatever the machine, because containers are handed on as bytes (to effect
// decompressors, in movie files) and read elsewhere.
#pragma once

#include <cstddef>
#include <cstdint>

#include "bytes/Endian.h"
#include "api/MacTypes.h"
#include "api/QTAtoms.h"

namespace qt::atomcontainers {

struct ContainerHeaderLayout {
  uint8_t reserved[10];  // written as 0, never read
  uint8_t lockCount[2];  // written as 0, never read: locking is the Memory Manager's business
};
static_assert(sizeof(ContainerHeaderLayout) == 12);
static_assert(offsetof(ContainerHeaderLayout, lockCount) == 10);

struct AtomHeaderLayout {
  uint8_t size[4];  // header plus children or data
  uint8_t type[4];
  uint8_t id[4];
  uint8_t reserved1[2];
  uint8_t childCount[2];  // 0 for a leaf
  uint8_t reserved2[4];
};
static_assert(sizeof(AtomHeaderLayout) == 20);
static_assert(offsetof(AtomHeaderLayout, size) == 0 && offsetof(AtomHeaderLayout, type) == 4 &&
              offsetof(AtomHeaderLayout, id) == 8 && offsetof(AtomHeaderLayout, reserved1) == 12 &&
              offsetof(AtomHeaderLayout, childCount) == 14 &&
              offsetof(AtomHeaderLayout, reserved2) == 16);

constexpr uint32_t kContainerHeaderSize = sizeof(ContainerHeaderLayout);
constexpr uint32_t kAtomHeaderSize = sizeof(AtomHeaderLayout);
constexpr uint32_t kRootAtomOffset = kContainerHeaderSize;
constexpr uint32_t kEmptyContainerSize = kContainerHeaderSize + kAtomHeaderSize;

constexpr uint32_t kAtomSizeField = offsetof(AtomHeaderLayout, size);
constexpr uint32_t kAtomTypeField = offsetof(AtomHeaderLayout, type);
constexpr uint32_t kAtomIDField = offsetof(AtomHeaderLayout, id);
constexpr uint32_t kAtomChildCountField = offsetof(AtomHeaderLayout, childCount);

constexpr QTAtomType kRootAtomType = static_cast<QTAtomType>(QT_FOUR_CHAR('s', 'e', 'a', 'n'));
constexpr QTAtomID kRootAtomID = 1;

// Nesting is bounded by the bytes anyway (each level costs a header), but a container that
// nests this deep is garbage or an attack, and refusing it keeps every walk cheap.
constexpr uint16_t kMaxAtomDepth = 256;
// Indexes and counts of children are SInt16 in the calls, so a parent takes no more.
constexpr uint16_t kMaxChildCount = 0x7FFF;

// Writes a whole atom header at p, reserved fields 0.
inline void StoreAtomHeader(uint8_t* p, uint32_t size, QTAtomType type, QTAtomID id,
                            uint16_t childCount) {
  for (uint32_t i = 0; i < kAtomHeaderSize; ++i) p[i] = 0;
  bytes::storeU32(p + kAtomSizeField, size);
  bytes::storeU32(p + kAtomTypeField, static_cast<uint32_t>(type));
  bytes::storeU32(p + kAtomIDField, static_cast<uint32_t>(id));
  bytes::storeU16(p + kAtomChildCountField, childCount);
}

}  // namespace qt::atomcontainers
