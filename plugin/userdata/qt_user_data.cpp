// QTUserData works on the movie's live list: no copy, no reference on the EditableMovie.
// A QTUserData that outlives its movie holds a reference the toolbox no longer knows; the
// toolbox checks every UserData against its live lists, so such an object reads nothing
// and changes nothing.
#include "userdata/qt_user_data.h"

#include "frame/class_records.h"
#include "frame/conversions.h"
#include "movie/editable_movie.h"

namespace {

UserData UserDataOf(HostObject self) {
  return self != nullptr ? ClassDataAs<QTUserDataData>(self, gQTUserDataClass).userData : nullptr;
}

// Only the low 16 bits of a region cross to the toolbox.
SInt16 LowRegionCode(int32_t region) { return static_cast<SInt16>(region & 0xFFFF); }

// A handle holding exactly the String's bytes, no terminator; nil when memory ran out.
Handle HandleWithBytes(HostString value) {
  Handle handle = NewHandle(0);
  if (handle == nullptr) return nullptr;
  const int32_t length = HostStringLength(value);
  SetHandleSize(handle, length);
  if (GetHandleSize(handle) != length) {
    DisposeHandle(handle);
    return nullptr;
  }
  if (length > 0) BlockMoveData(HostStringBytes(value), *handle, length);
  return handle;
}

// Runs a toolbox read into a new handle and, when it succeeds, replaces the caller's String
// with one of the handle's bytes. A failed read leaves the caller's String as it was.
template <typename Read>
Boolean ReadInto(HostString* value, Read read) {
  Handle handle = NewHandle(0);
  if (handle == nullptr) return 0;
  if ((read(handle) & 0xFFFF) != 0) {
    DisposeHandle(handle);
    return 0;
  }
  HLock(handle);
  HostString bytes = ORVABuildString(*handle, GetHandleSize(handle));
  DisposeHandle(handle);
  if (bytes == nullptr) return 0;  // the caller's String stays rather than turn into nothing
  if (value != nullptr) {
    if (*value != nullptr) ORVAUnlockString(*value);
    *value = bytes;
  } else {
    ORVAUnlockString(bytes);
  }
  return 1;
}

}  // namespace

HostObject EditableMovieGetUserData(HostObject self, uint32_t) {
  EditableMovieData* data = FilledEditableMovie(self);
  if (data == nullptr) return nullptr;
  HostObject userData = PluginNewInstance("QTUserData");
  if (userData == nullptr) return nullptr;
  ClassDataAs<QTUserDataData>(userData, gQTUserDataClass).userData = GetMovieUserData(data->movie);
  return userData;
}

int32_t QTUserDataCount(HostObject self, HostString udType) {
  UserData list = UserDataOf(self);
  return list != nullptr ? CountUserDataType(list, OSTypeFromString(udType)) : 0;
}

Boolean QTUserDataGet(HostObject self, HostString udType, int32_t index, HostString* value) {
  UserData list = UserDataOf(self);
  if (list == nullptr) return 0;
  const OSType code = OSTypeFromString(udType);
  return ReadInto(value, [&](Handle handle) { return GetUserData(list, handle, code, index); });
}

void QTUserDataAdd(HostObject self, HostString udType, HostString value) {
  UserData list = UserDataOf(self);
  if (list == nullptr) return;
  Handle handle = HandleWithBytes(value);
  if (handle == nullptr) return;
  AddUserData(list, handle, OSTypeFromString(udType));
  DisposeHandle(handle);
}

void QTUserDataRemove(HostObject self, HostString udType, int32_t index) {
  if (UserData list = UserDataOf(self)) RemoveUserData(list, OSTypeFromString(udType), index);
}

Boolean QTUserDataGetText(HostObject self, HostString udType, int32_t index, HostString* value,
                          int32_t region) {
  UserData list = UserDataOf(self);
  if (list == nullptr) return 0;
  const OSType code = OSTypeFromString(udType);
  return ReadInto(value, [&](Handle handle) {
    return GetUserDataText(list, handle, code, index, LowRegionCode(region));
  });
}

void QTUserDataSetText(HostObject self, HostString udType, int32_t index, HostString value,
                       int32_t region) {
  UserData list = UserDataOf(self);
  if (list == nullptr) return;
  Handle handle = HandleWithBytes(value);
  if (handle == nullptr) return;
  AddUserDataText(list, handle, OSTypeFromString(udType), index, LowRegionCode(region));
  DisposeHandle(handle);
}
