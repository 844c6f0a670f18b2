// How the Memory Manager keeps handles. A Handle is the address of a HandleRecord's master
// pointer; the record also remembers its block, so a master pointer a caller overwrote is
// noticed instead of followed, and the table of live records lets every call reject a
// disposed or foreign handle without touching its memory.
#pragma once

#include <cstddef>
#include <deque>
#include <unordered_set>

#include "api/MacTypes.h"

namespace qt::memory {

// Precedes every block's bytes. Sixteen bytes keep the bytes as aligned as the allocator's
// own blocks.
struct BlockHeader {
  Size logicalSize;  // what GetHandleSize answers
  Size capacity;     // bytes the block can hold without moving
  UInt32 reserved[2];
};
static_assert(sizeof(BlockHeader) == 16);

struct HandleRecord {
  Ptr masterPointer;   // must stay first: a Handle points here
  BlockHeader* block;  // nil for an emptied handle
  SInt8 state;         // kHandleIs... bits
};
static_assert(offsetof(HandleRecord, masterPointer) == 0);

struct HandleTable {
  std::unordered_set<HandleRecord*> live;
  // Records of disposed handles, freed only after this many later disposals, so a stale
  // handle is not mistaken for a new one that the allocator placed at the same address.
  static constexpr std::size_t kRetiredLimit = 4096;
  std::deque<HandleRecord*> retired;
  // Disposed frame-sized blocks kept for the next handles of about their size: a video
  // frame makes and disposes a few of them (bitmap, picture) every frame, and the C
  // allocator maps and unmaps blocks that large each time, whose fresh pages cost more than
  // the frame's own work.
  static constexpr std::size_t kSpareBlockMinimum = 256 * 1024;
  BlockHeader* spareBlocks[2] = {nullptr, nullptr};
};

}  // namespace qt::memory
