// User data lists: items of any type, numbered from 1 within their type, and text items,
// which hold one text per region code (container/UserDataItems.h lays them out).
#include <cstring>
#include <new>
#include <vector>

#include "container/UserDataItems.h"
#include "movies/movie_registry.h"
#include "runtime/movies_error.h"

using qt::MovieToolboxCall;
using qt::movies::FindUserData;
using qt::movies::UserDataRef;

namespace {

// Copies the handle's contents into out. False means a nil handle or one GetHandleSize reports an
// error for; a valid handle of size zero gives true and an empty vector, so callers can store
// empty items. The copy can throw std::bad_alloc, which is why both callers run it inside their
// try blocks.
bool HandleBytes(Handle h, std::vector<uint8_t>& out) {
  if (h == nullptr) return false;
  const Size size = GetHandleSize(h);
  if (MemError() != noErr) return false;
  out.assign(size > 0 && *h ? reinterpret_cast<const uint8_t*>(*h) : nullptr,
             size > 0 && *h ? reinterpret_cast<const uint8_t*>(*h) + size : nullptr);
  return true;
}

OSErr SetHandleBytes(Handle h, const uint8_t* bytes, size_t n) {
  SetHandleSize(h, static_cast<Size>(n));
  // The block is dereferenced only after the resize is known to have worked, because SetHandleSize
  // may move it and leave an earlier *h stale.
  if (OSErr err = MemError(); err != noErr) return err;
  // An empty item has no bytes to copy and its data pointer may be null, so memcpy is skipped; the
  // handle has already been cut to zero.
  if (n) std::memcpy(*h, bytes, n);
  return noErr;
}

}  // namespace

extern "C" {

SInt16 CountUserDataType(UserData theUserData, OSType udType) {
  MovieToolboxCall call("CountUserDataType");
  if (call.Failed()) return 0;
  UserDataRef ref = FindUserData(theUserData);
  if (ref.items == nullptr) return call.Fail(paramErr), 0;
  // The count is capped to fit the signed 16-bit result: 40000 items report 32767 instead of
  // wrapping to a negative number.
  return static_cast<SInt16>(std::min<uint32_t>(ref.items->countOf(udType), 0x7FFF));
}

SInt32 GetNextUserDataType(UserData theUserData, OSType udType) {
  MovieToolboxCall call("GetNextUserDataType");
  if (call.Failed()) return 0;
  UserDataRef ref = FindUserData(theUserData);
  if (ref.items == nullptr) return call.Fail(paramErr), 0;
  // The type's bits are kept but the result is signed, so a type whose first byte is 0x80 or more
  // comes back negative. Casting it to OSType restores it for the next call.
  return static_cast<SInt32>(ref.items->nextType(udType));
}

OSErr GetUserData(UserData theUserData, Handle data, OSType udType, SInt32 index) {
  MovieToolboxCall call("GetUserData");
  if (call.Failed()) return call.Result();
  UserDataRef ref = FindUserData(theUserData);
  if (ref.items == nullptr) return call.Fail(paramErr);
  // The sign is tested before the cast, since -1 would otherwise be looked up as item 4294967295.
  // Zero is refused too, as numbering starts at 1.
  const qt::model::UserDataItem* item = index >= 1 ? ref.items->find(udType, static_cast<uint32_t>(index)) : nullptr;
  if (item == nullptr) return call.Fail(userDataItemNotFound);
  // With a nil handle the call only tests whether the item exists: a missing one has already
  // returned userDataItemNotFound.
  if (data == nullptr) return call.Result();
  return call.Fail(SetHandleBytes(data, item->data.data(), item->data.size()));
}

OSErr AddUserData(UserData theUserData, Handle data, OSType udType) {
  MovieToolboxCall call("AddUserData");
  if (call.Failed()) return call.Result();
  UserDataRef ref = FindUserData(theUserData);
  if (ref.items == nullptr) return call.Fail(paramErr);
  try {
    std::vector<uint8_t> bytes;
    // The bytes are copied before the list is touched, so a bad handle leaves the list as it was.
    // The list keeps the copy, not the caller's handle.
    if (!HandleBytes(data, bytes)) return call.Fail(nilHandleErr);
    ref.items->add(udType, std::move(bytes));
  } catch (const std::bad_alloc&) {
    return call.Fail(memFullErr);
  }
  return call.Result();
}

OSErr RemoveUserData(UserData theUserData, OSType udType, SInt32 index) {
  MovieToolboxCall call("RemoveUserData");
  if (call.Failed()) return call.Result();
  UserDataRef ref = FindUserData(theUserData);
  if (ref.items == nullptr) return call.Fail(paramErr);
  if (index < 1 || !ref.items->remove(udType, static_cast<uint32_t>(index))) return call.Fail(userDataItemNotFound);
  return call.Result();
}

OSErr GetUserDataText(UserData theUserData, Handle data, OSType udType, SInt32 index, SInt16 itlRegionTag) {
  MovieToolboxCall call("GetUserDataText");
  if (call.Failed()) return call.Result();
  UserDataRef ref = FindUserData(theUserData);
  if (ref.items == nullptr) return call.Fail(paramErr);
  // Unlike GetUserData, a nil handle is an error here, and it is reported before the item is
  // looked up.
  if (data == nullptr) return call.Fail(nilHandleErr);
  const qt::model::UserDataItem* item = index >= 1 ? ref.items->find(udType, static_cast<uint32_t>(index)) : nullptr;
  if (item == nullptr) return call.Fail(userDataItemNotFound);
  const auto text = qt::container::textForRegion(item->data, static_cast<uint16_t>(itlRegionTag));
  // An item that exists but has no text for this region gives the same error as a missing item,
  // and the caller's handle keeps its contents.
  if (!text) return call.Fail(userDataItemNotFound);
  return call.Fail(SetHandleBytes(data, text->data(), text->size()));
}

OSErr AddUserDataText(UserData theUserData, Handle data, OSType udType, SInt32 index, SInt16 itlRegionTag) {
  MovieToolboxCall call("AddUserDataText");
  if (call.Failed()) return call.Result();
  UserDataRef ref = FindUserData(theUserData);
  if (ref.items == nullptr) return call.Fail(paramErr);
  if (index < 1) return call.Fail(paramErr);
  try {
    std::vector<uint8_t> text;
    if (!HandleBytes(data, text)) return call.Fail(nilHandleErr);
    // A text of 65535 bytes is the longest accepted; one of 65536 is refused before any item is
    // added.
    if (text.size() > 0xFFFF) return call.Fail(paramErr);
    qt::model::UserDataItem* item = ref.items->find(udType, static_cast<uint32_t>(index));
    if (item == nullptr) {
      // A missing item is created only when index is the next free number. With two items of the
      // type, index 3 appends one and index 4 fails, so numbering never has gaps.
      if (static_cast<uint32_t>(index) != ref.items->countOf(udType) + 1) return call.Fail(userDataItemNotFound);
      ref.items->add(udType, {});
      item = ref.items->find(udType, static_cast<uint32_t>(index));
    }
    // A text for the same region replaces the one there.
    item->data = qt::container::withTextForRegion(item->data, static_cast<uint16_t>(itlRegionTag), text);
  } catch (const std::bad_alloc&) {
    return call.Fail(memFullErr);
  }
  return call.Result();
}

}  // extern "C"
