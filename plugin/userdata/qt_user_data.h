// QTUserData: the user data list of an EditableMovie's movie, read and written in place.
#pragma once

#include <cstdint>

#include "frame/host_interface.h"

struct QTUserDataData {
  UserData userData;  // the movie's list; nil in a block no EditableMovie filled
};
static_assert(sizeof(QTUserDataData) == 4);

// EditableMovie.UserData: a new QTUserData on the movie's list, or nil.
HostObject EditableMovieGetUserData(HostObject self, uint32_t);

int32_t QTUserDataCount(HostObject self, HostString udType);
Boolean QTUserDataGet(HostObject self, HostString udType, int32_t index, HostString* value);
void QTUserDataAdd(HostObject self, HostString udType, HostString value);
void QTUserDataRemove(HostObject self, HostString udType, int32_t index);
Boolean QTUserDataGetText(HostObject self, HostString udType, int32_t index, HostString* value,
                          int32_t region);
void QTUserDataSetText(HostObject self, HostString udType, int32_t index, HostString value,
                       int32_t region);
