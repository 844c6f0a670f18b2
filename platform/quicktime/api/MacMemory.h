/* Memory Manager handles: relocatable blocks reached through a master pointer.
 *
 * A Handle points to a master pointer, and the master pointer to the block's bytes, so the
 * runtime may move a block (to grow it) while every holder of the handle still finds it.
 * Dereference a handle afresh after any call that can move memory, or lock it first.
 *
 * Every call here sets MemError(): 0 on success, otherwise the reason. Handles are checked
 * before use: nil gives nilHandleErr, and a handle that is not live (already disposed, or
 * never made by NewHandle and its kin) gives memWZErr. Neither is ever dereferenced.
 *
 * Implemented in memory/. */
#ifndef QT_MACMEMORY_H
#define QT_MACMEMORY_H

#include "api/MacErrors.h"
#include "api/MacTypes.h"

QT_EXTERN_C_BEGIN

/* HGetState / HSetState flag bits. */
QT_CONSTANT(SInt32, kHandleIsLocked, 0x80) /* HLock: the block will not move */
/* HPurge: recorded, but this runtime never purges a block */
QT_CONSTANT(SInt32, kHandleIsPurgeable, 0x40)
QT_CONSTANT(SInt32, kHandleIsResource, 0x20) /* recorded only; there is no resource manager */

/* The largest block this runtime makes: larger requests fail with memFullErr at once
 * instead of exhausting a 32-bit address space. */
QT_CONSTANT(Size, kMaxHandleSize, 0x40000000)

/* The result of the most recent Memory Manager call. Reading it does not reset it. */
QT_API OSErr MemError(void);

/* A new block of byteCount bytes (contents undefined for NewHandle, zero for
 * NewHandleClear), or nil with MemError memSCErr for a negative size and memFullErr when
 * memory runs out. A size of 0 gives a live handle with an empty, non-nil block. */
QT_API Handle NewHandle(Size byteCount);
QT_API Handle NewHandleClear(Size byteCount);
/* A live handle whose master pointer is nil, as EmptyHandle leaves one. */
QT_API Handle NewEmptyHandle(void);
QT_API void DisposeHandle(Handle h);

QT_API Size GetHandleSize(Handle h);
/* Changes the block's size, keeping its first min(old, new) bytes; new bytes are zero.
 * A block grows where it lies when it has room, and otherwise moves; a locked handle
 * cannot move, so growing it past its room fails with memFullErr and leaves it as it was.
 * An emptied handle gets a new block. */
QT_API void SetHandleSize(Handle h, Size newSize);
/* Frees the block but keeps the handle live, its master pointer nil; memPurErr if locked. */
QT_API void EmptyHandle(Handle h);

QT_API void HLock(Handle h);
QT_API void HUnlock(Handle h);
QT_API void HPurge(Handle h);
QT_API void HNoPurge(Handle h);
/* The kHandleIs... bits of the handle; 0 with an error for a bad handle. */
QT_API SInt8 HGetState(Handle h);
QT_API void HSetState(Handle h, SInt8 flags);

/* Copies: PtrToHand makes a new handle from size bytes at srcPtr (nil in *dstHndl on
 * failure); PtrToXHand resizes an existing handle to size bytes and fills it from srcPtr;
 * HandToHand replaces *theHndl with a new handle holding a copy of its contents. */
QT_API OSErr PtrToHand(const void* srcPtr, Handle* dstHndl, SInt32 size);
QT_API OSErr PtrToXHand(const void* srcPtr, Handle dstHndl, SInt32 size);
QT_API OSErr HandToHand(Handle* theHndl);
/* Appends: size bytes at ptr1, or the contents of hand1, to the end of hand2. The source
 * may lie inside hand2's own block (hand1 may be hand2): it is read where it is after
 * hand2 has grown. */
QT_API OSErr PtrAndHand(const void* ptr1, Handle hand2, SInt32 size);
QT_API OSErr HandAndHand(Handle hand1, Handle hand2);

/* Copies byteCount bytes; the two ranges may overlap. A count of 0 or less copies
 * nothing; nil pointers with a positive count copy nothing and set paramErr. */
QT_API void BlockMove(const void* srcPtr, void* destPtr, Size byteCount);
QT_API void BlockMoveData(const void* srcPtr, void* destPtr, Size byteCount);

QT_EXTERN_C_END

#endif
