// User data lists: items of any type, numbered from 1 within their type, and text items,
// which hold one text per region code as (length, region, bytes) entries, big-endian.
#include <cstring>
#include <new>
#include <vector>

#include "bytes/Endian.h"
#include "movies/movie_registry.h"
#include "runtime/movies_error.h"

using qt::MovieToolboxCall;
using qt::movies::FindUserData;
using qt::movies::UserDataRef;

namespace {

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
  if (OSErr err = MemError(); err != noErr) return err;
  if (n) std::memcpy(*h, bytes, n);
  return noErr;
}

struct TextEntry {
  size_t at;  // where the entry's header starts
  uint16_t length;
  uint16_t region;
};

// The well-formed entries of a text item, in order; a cut-off entry ends the list.
std::vector<TextEntry> TextEntries(const std::vector<uint8_t>& item) {
  std::vector<TextEntry> entries;
  size_t at = 0;
  while (item.size() - at >= 4) {
    const uint16_t length = qt::bytes::loadU16(item.data() + at);
    const uint16_t region = qt::bytes::loadU16(item.data() + at + 2);
    if (length > item.size() - at - 4) break;
    entries.push_back({at, length, region});
    at += 4 + length;
  }
  return entries;
}

}  // namespace

extern "C" {

SInt16 CountUserDataType(UserData theUserData, OSType udType) {
  MovieToolboxCall call("CountUserDataType");
  if (call.Failed()) return 0;
  UserDataRef ref = FindUserData(theUserData);
  if (ref.items == nullptr) return call.Fail(paramErr), 0;
  return static_cast<SInt16>(std::min<uint32_t>(ref.items->countOf(udType), 0x7FFF));
}

SInt32 GetNextUserDataType(UserData theUserData, OSType udType) {
  MovieToolboxCall call("GetNextUserDataType");
  if (call.Failed()) return 0;
  UserDataRef ref = FindUserData(theUserData);
  if (ref.items == nullptr) return call.Fail(paramErr), 0;
  return static_cast<SInt32>(ref.items->nextType(udType));
}

OSErr GetUserData(UserData theUserData, Handle data, OSType udType, SInt32 index) {
  MovieToolboxCall call("GetUserData");
  if (call.Failed()) return call.Result();
  UserDataRef ref = FindUserData(theUserData);
  if (ref.items == nullptr) return call.Fail(paramErr);
  const qt::model::UserDataItem* item = index >= 1 ? ref.items->find(udType, static_cast<uint32_t>(index)) : nullptr;
  if (item == nullptr) return call.Fail(userDataItemNotFound);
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
  if (data == nullptr) return call.Fail(nilHandleErr);
  const qt::model::UserDataItem* item = index >= 1 ? ref.items->find(udType, static_cast<uint32_t>(index)) : nullptr;
  if (item == nullptr) return call.Fail(userDataItemNotFound);
  for (const TextEntry& entry : TextEntries(item->data)) {
    if (entry.region != static_cast<uint16_t>(itlRegionTag)) continue;
    return call.Fail(SetHandleBytes(data, item->data.data() + entry.at + 4, entry.length));
  }
  return call.Fail(userDataItemNotFound);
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
    if (text.size() > 0xFFFF) return call.Fail(paramErr);
    qt::model::UserDataItem* item = ref.items->find(udType, static_cast<uint32_t>(index));
    if (item == nullptr) {
      if (static_cast<uint32_t>(index) != ref.items->countOf(udType) + 1) return call.Fail(userDataItemNotFound);
      ref.items->add(udType, {});
      item = ref.items->find(udType, static_cast<uint32_t>(index));
    }
    // A text for the same region replaces the one there.
    std::vector<uint8_t> rebuilt;
    for (const TextEntry& entry : TextEntries(item->data)) {
      if (entry.region == static_cast<uint16_t>(itlRegionTag)) continue;
      rebuilt.insert(rebuilt.end(), item->data.begin() + static_cast<std::ptrdiff_t>(entry.at),
                     item->data.begin() + static_cast<std::ptrdiff_t>(entry.at + 4 + entry.length));
    }
    uint8_t header[4];
    qt::bytes::storeU16(header, static_cast<uint16_t>(text.size()));
    qt::bytes::storeU16(header + 2, static_cast<uint16_t>(itlRegionTag));
    rebuilt.insert(rebuilt.end(), header, header + 4);
    rebuilt.insert(rebuilt.end(), text.begin(), text.end());
    item->data = std::move(rebuilt);
  } catch (const std::bad_alloc&) {
    return call.Fail(memFullErr);
  }
  return call.Result();
}

}  // extern "C"
