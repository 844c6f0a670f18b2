// Memory Manager handles over the C allocator. Each handle is a HandleRecord (its master
// pointer first) and a block: a BlockHeader followed by the bytes. Blocks get a little slack
// when they are made and grow geometrically when they move, so a handle grown a few bytes
// at a time (a sample table, a chunk of text) is not copied every time.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include "memory/handle_table.h"
#include "api/MacMemory.h"
#include "runtime/failpoints.h"

namespace qt::memory {
namespace {

constexpr Size kSlackGranule = 16;

struct MemoryManagerState {
  OSErr memError = noErr;
  HandleTable liveHandles;
};

// Never destroyed, so handles disposed by static destructors while the process exits still
// find their table.
MemoryManagerState& State() {
  static auto* const state = new MemoryManagerState;
  return *state;
}

OSErr SetMemError(OSErr error) {
  State().memError = error;
  return error;
}

Ptr BytesOf(BlockHeader* block) { return reinterpret_cast<Ptr>(block + 1); }

Size RoundedCapacity(Size size) {
  const int64_t rounded = (static_cast<int64_t>(size) + kSlackGranule - 1) / kSlackGranule *
                          kSlackGranule;
  return static_cast<Size>(std::min<int64_t>(rounded, kMaxHandleSize));
}

// Sanitized builds never reuse blocks, so that a disposed handle's bytes stay poisoned.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kReusesBlocks = false;
#else
constexpr bool kReusesBlocks = true;
#endif

// A spare block that holds size without wasting more than a quarter of it, taken out of
// the table; nil when there is none.
BlockHeader* TakeSpareBlock(Size size) {
  if (!kReusesBlocks || static_cast<std::size_t>(size) < HandleTable::kSpareBlockMinimum) return nullptr;
  for (BlockHeader*& spare : State().liveHandles.spareBlocks) {
    if (spare != nullptr && spare->capacity >= size && spare->capacity - size <= size / 4) {
      BlockHeader* block = spare;
      spare = nullptr;
      return block;
    }
  }
  return nullptr;
}

BlockHeader* AllocateBlock(Size size, bool clear) {
  if (BlockHeader* block = TakeSpareBlock(size)) {
    if (clear) std::memset(BytesOf(block), 0, static_cast<std::size_t>(size));
    block->logicalSize = size;
    return block;
  }
  const Size capacity = RoundedCapacity(size);
  const std::size_t bytes = sizeof(BlockHeader) + static_cast<std::size_t>(capacity);
  void* memory = clear ? std::calloc(1, bytes) : std::malloc(bytes);
  if (memory == nullptr) return nullptr;
  auto* block = static_cast<BlockHeader*>(memory);
  block->logicalSize = size;
  block->capacity = capacity;
  block->reserved[0] = block->reserved[1] = 0;
  return block;
}

// Frees a disposed handle's block, or keeps it as a spare in place of the oldest one.
void ReleaseBlock(BlockHeader* block) {
  if (block == nullptr) return;
  if (!kReusesBlocks || static_cast<std::size_t>(block->capacity) < HandleTable::kSpareBlockMinimum) {
    std::free(block);
    return;
  }
  BlockHeader** spares = State().liveHandles.spareBlocks;
  std::free(spares[1]);
  spares[1] = spares[0];
  spares[0] = block;
}

// Checks size for a new or resized block: memSCErr for a negative size, memFullErr past
// the largest block this runtime makes.
OSErr CheckSize(int64_t size) {
  if (size < 0) return memSCErr;
  if (size > kMaxHandleSize) return memFullErr;
  return noErr;
}

// The live record behind h, or nil with the reason in error. A disposed or foreign handle
// is recognised by the table alone, without reading the memory it points to.
HandleRecord* LiveRecord(Handle h, OSErr& error) {
  if (h == nullptr) {
    error = nilHandleErr;
    return nullptr;
  }
  auto* record = reinterpret_cast<HandleRecord*>(h);
  const auto& live = State().liveHandles.live;
  if (live.find(record) == live.end()) {
    error = memWZErr;
    return nullptr;
  }
  const Ptr expected = record->block != nullptr ? BytesOf(record->block) : nullptr;
  if (record->masterPointer != expected) {
    error = memWZErr;  // the master pointer was overwritten; its block is still ours
    return nullptr;
  }
  error = noErr;
  return record;
}

Size LogicalSize(const HandleRecord& record) {
  return record.block != nullptr ? record.block->logicalSize : 0;
}

bool IsLocked(const HandleRecord& record) { return (record.state & kHandleIsLocked) != 0; }

// Registers a new record for block (nil for an emptied handle).
Handle NewRecord(BlockHeader* block) {
  auto* record = new (std::nothrow) HandleRecord{block != nullptr ? BytesOf(block) : nullptr,
                                                 block, 0};
  if (record == nullptr) return nullptr;
  try {
    State().liveHandles.live.insert(record);
  } catch (...) {
    delete record;
    return nullptr;
  }
  return &record->masterPointer;
}

Handle MakeHandle(Size size, bool clear) {
  if (const OSErr error = CheckSize(size)) {
    SetMemError(error);
    return nullptr;
  }
  BlockHeader* block = AllocateBlock(size, clear);
  if (block == nullptr) {
    SetMemError(memFullErr);
    return nullptr;
  }
  const Handle h = NewRecord(block);
  if (h == nullptr) {
    std::free(block);
    SetMemError(memFullErr);
    return nullptr;
  }
  SetMemError(noErr);
  return h;
}

// Gives the record's block newSize bytes, keeping the first min(old, new) and zeroing the
// rest. The block stays where it is when it has the room; otherwise it moves, unless the
// handle is locked (memFullErr, nothing changed). An emptied handle gets a new block.
OSErr ResizeBlock(HandleRecord& record, int64_t newSize) {
  if (const OSErr error = CheckSize(newSize)) return error;
  const auto size = static_cast<Size>(newSize);
  BlockHeader* block = record.block;
  if (block == nullptr) {
    block = AllocateBlock(size, true);
    if (block == nullptr) return memFullErr;
    record.block = block;
    record.masterPointer = BytesOf(block);
    return noErr;
  }
  const Size oldSize = block->logicalSize;
  if (size > block->capacity) {
    if (IsLocked(record)) return memFullErr;
    const int64_t grown = static_cast<int64_t>(block->capacity) + block->capacity / 2;
    Size capacity = RoundedCapacity(static_cast<Size>(std::min<int64_t>(
        std::max<int64_t>(grown, size), kMaxHandleSize)));
    void* moved = std::realloc(block, sizeof(BlockHeader) + static_cast<std::size_t>(capacity));
    if (moved == nullptr) {
      capacity = RoundedCapacity(size);
      moved = std::realloc(block, sizeof(BlockHeader) + static_cast<std::size_t>(capacity));
    }
    if (moved == nullptr) return memFullErr;
    block = static_cast<BlockHeader*>(moved);
    block->capacity = capacity;
    record.block = block;
    record.masterPointer = BytesOf(block);
  }
  if (size > oldSize) {
    std::memset(BytesOf(block) + oldSize, 0, static_cast<std::size_t>(size - oldSize));
  }
  block->logicalSize = size;
  return noErr;
}

// Where source lies within the record's bytes, or -1 when it lies outside them. Addresses
// are compared as numbers: the pointers may belong to unrelated objects.
int64_t OffsetWithin(const HandleRecord& record, const void* source) {
  if (record.block == nullptr) return -1;
  const auto start = reinterpret_cast<uintptr_t>(BytesOf(record.block));
  const auto address = reinterpret_cast<uintptr_t>(source);
  if (address < start || address >= start + static_cast<uintptr_t>(LogicalSize(record))) {
    return -1;
  }
  return static_cast<int64_t>(address - start);
}

// Appends size bytes from source to the record's block. A source inside the block itself
// is found again by its offset after the block has moved.
OSErr AppendBytes(HandleRecord& record, const void* source, Size size) {
  const Size oldSize = LogicalSize(record);
  const int64_t offset = OffsetWithin(record, source);
  if (offset >= 0 && offset + size > oldSize) return paramErr;  // runs past the block's end
  if (const OSErr error = ResizeBlock(record, static_cast<int64_t>(oldSize) + size)) {
    return error;
  }
  const Ptr bytes = record.masterPointer;
  const void* from = offset >= 0 ? static_cast<const void*>(bytes + offset) : source;
  std::memmove(bytes + oldSize, from, static_cast<std::size_t>(size));
  return noErr;
}

void RetireRecord(HandleRecord* record) {
  HandleTable& table = State().liveHandles;
  table.live.erase(record);
  record->masterPointer = nullptr;
  record->block = nullptr;
  try {
    table.retired.push_back(record);
  } catch (...) {
    delete record;
    return;
  }
  if (table.retired.size() > HandleTable::kRetiredLimit) {
    delete table.retired.front();
    table.retired.pop_front();
  }
}

// The state bits as the byte HGetState reports (bit 7, the lock, is its sign bit).
void ChangeState(Handle h, SInt32 set, SInt32 clear) {
  OSErr error = noErr;
  HandleRecord* record = LiveRecord(h, error);
  if (record != nullptr) {
    const SInt32 bits = (static_cast<UInt8>(record->state) | set) & ~clear;
    record->state = static_cast<SInt8>(static_cast<UInt8>(bits));
  }
  SetMemError(error);
}

}  // namespace
}  // namespace qt::memory

using qt::memory::ChangeState;
using qt::memory::HandleRecord;
using qt::memory::LiveRecord;
using qt::memory::SetMemError;

extern "C" {

OSErr MemError(void) { return qt::memory::State().memError; }

Handle NewHandle(Size byteCount) {
  if (const OSErr injected = qt::InjectedFailure("NewHandle")) {
    SetMemError(injected);
    return nullptr;
  }
  return qt::memory::MakeHandle(byteCount, false);
}

Handle NewHandleClear(Size byteCount) {
  if (const OSErr injected = qt::InjectedFailure("NewHandleClear")) {
    SetMemError(injected);
    return nullptr;
  }
  return qt::memory::MakeHandle(byteCount, true);
}

Handle NewEmptyHandle(void) {
  if (const OSErr injected = qt::InjectedFailure("NewEmptyHandle")) {
    SetMemError(injected);
    return nullptr;
  }
  const Handle h = qt::memory::NewRecord(nullptr);
  SetMemError(h != nullptr ? noErr : memFullErr);
  return h;
}

void DisposeHandle(Handle h) {
  OSErr error = noErr;
  HandleRecord* record = LiveRecord(h, error);
  if (record == nullptr) {
    SetMemError(error);
    return;
  }
  qt::memory::ReleaseBlock(record->block);
  qt::memory::RetireRecord(record);
  SetMemError(noErr);
}

Size GetHandleSize(Handle h) {
  OSErr error = noErr;
  const HandleRecord* record = LiveRecord(h, error);
  SetMemError(error);
  return record != nullptr ? qt::memory::LogicalSize(*record) : 0;
}

void SetHandleSize(Handle h, Size newSize) {
  if (const OSErr injected = qt::InjectedFailure("SetHandleSize")) {
    SetMemError(injected);
    return;
  }
  OSErr error = noErr;
  HandleRecord* record = LiveRecord(h, error);
  if (record != nullptr) error = qt::memory::ResizeBlock(*record, newSize);
  SetMemError(error);
}

void EmptyHandle(Handle h) {
  OSErr error = noErr;
  HandleRecord* record = LiveRecord(h, error);
  if (record != nullptr) {
    if (qt::memory::IsLocked(*record)) {
      error = memPurErr;
    } else {
      std::free(record->block);
      record->block = nullptr;
      record->masterPointer = nullptr;
    }
  }
  SetMemError(error);
}

void HLock(Handle h) { ChangeState(h, kHandleIsLocked, 0); }
void HUnlock(Handle h) { ChangeState(h, 0, kHandleIsLocked); }
void HPurge(Handle h) { ChangeState(h, kHandleIsPurgeable, 0); }
void HNoPurge(Handle h) { ChangeState(h, 0, kHandleIsPurgeable); }

SInt8 HGetState(Handle h) {
  OSErr error = noErr;
  const HandleRecord* record = LiveRecord(h, error);
  SetMemError(error);
  return record != nullptr ? record->state : 0;
}

void HSetState(Handle h, SInt8 flags) {
  constexpr int kKnownBits = kHandleIsLocked | kHandleIsPurgeable | kHandleIsResource;
  ChangeState(h, flags & kKnownBits, ~flags & kKnownBits);
}

OSErr PtrToHand(const void* srcPtr, Handle* dstHndl, SInt32 size) {
  const OSErr injected = qt::InjectedFailure("PtrToHand");
  if (dstHndl == nullptr) return SetMemError(paramErr);
  *dstHndl = nullptr;
  if (injected != noErr) return SetMemError(injected);
  if (size > 0 && srcPtr == nullptr) return SetMemError(paramErr);
  const Handle h = qt::memory::MakeHandle(size, false);
  if (h == nullptr) return MemError();
  if (size > 0) std::memcpy(*h, srcPtr, static_cast<std::size_t>(size));
  *dstHndl = h;
  return SetMemError(noErr);
}

OSErr PtrToXHand(const void* srcPtr, Handle dstHndl, SInt32 size) {
  if (const OSErr injected = qt::InjectedFailure("PtrToXHand")) return SetMemError(injected);
  OSErr error = noErr;
  HandleRecord* record = LiveRecord(dstHndl, error);
  if (record == nullptr) return SetMemError(error);
  if (size < 0) return SetMemError(memSCErr);
  if (size > 0 && srcPtr == nullptr) return SetMemError(paramErr);
  const int64_t offset = qt::memory::OffsetWithin(*record, srcPtr);
  if (offset >= 0) {
    // The source is part of the handle itself, so the result is no longer than the block:
    // move the bytes to the front first, then shrink.
    if (offset + size > qt::memory::LogicalSize(*record)) return SetMemError(paramErr);
    std::memmove(record->masterPointer, record->masterPointer + offset,
                 static_cast<std::size_t>(size));
    return SetMemError(qt::memory::ResizeBlock(*record, size));
  }
  if (const OSErr resized = qt::memory::ResizeBlock(*record, size)) return SetMemError(resized);
  if (size > 0) std::memcpy(record->masterPointer, srcPtr, static_cast<std::size_t>(size));
  return SetMemError(noErr);
}

OSErr HandToHand(Handle* theHndl) {
  if (const OSErr injected = qt::InjectedFailure("HandToHand")) return SetMemError(injected);
  if (theHndl == nullptr) return SetMemError(paramErr);
  OSErr error = noErr;
  const HandleRecord* record = LiveRecord(*theHndl, error);
  if (record == nullptr) return SetMemError(error);
  if (record->block == nullptr) return SetMemError(nilHandleErr);
  const Size size = qt::memory::LogicalSize(*record);
  const Handle copy = qt::memory::MakeHandle(size, false);
  if (copy == nullptr) return MemError();
  std::memcpy(*copy, record->masterPointer, static_cast<std::size_t>(size));
  *theHndl = copy;
  return SetMemError(noErr);
}

OSErr PtrAndHand(const void* ptr1, Handle hand2, SInt32 size) {
  if (const OSErr injected = qt::InjectedFailure("PtrAndHand")) return SetMemError(injected);
  OSErr error = noErr;
  HandleRecord* record = LiveRecord(hand2, error);
  if (record == nullptr) return SetMemError(error);
  if (size < 0) return SetMemError(memSCErr);
  if (size == 0) return SetMemError(noErr);
  if (ptr1 == nullptr) return SetMemError(paramErr);
  return SetMemError(qt::memory::AppendBytes(*record, ptr1, size));
}

OSErr HandAndHand(Handle hand1, Handle hand2) {
  if (const OSErr injected = qt::InjectedFailure("HandAndHand")) return SetMemError(injected);
  OSErr error = noErr;
  const HandleRecord* source = LiveRecord(hand1, error);
  if (source == nullptr) return SetMemError(error);
  if (source->block == nullptr) return SetMemError(nilHandleErr);
  HandleRecord* target = LiveRecord(hand2, error);
  if (target == nullptr) return SetMemError(error);
  const Size size = qt::memory::LogicalSize(*source);
  if (size == 0) return SetMemError(noErr);
  return SetMemError(qt::memory::AppendBytes(*target, source->masterPointer, size));
}

void BlockMove(const void* srcPtr, void* destPtr, Size byteCount) {
  if (byteCount <= 0) {
    SetMemError(noErr);
    return;
  }
  if (srcPtr == nullptr || destPtr == nullptr) {
    SetMemError(paramErr);
    return;
  }
  std::memmove(destPtr, srcPtr, static_cast<std::size_t>(byteCount));
  SetMemError(noErr);
}

void BlockMoveData(const void* srcPtr, void* destPtr, Size byteCount) {
  BlockMove(srcPtr, destPtr, byteCount);
}

}  // extern "C"
