// The properties of EditableMovie, in the catalogue's order (SaveOnClose lives with the
// movie's saving, UserData with QTUserData).
#pragma once

#include <cstdint>

#include "frame/host_interface.h"

// Lets the host read and change an editable movie's cursor, selection, time scale and pictures.
// Double values are seconds, while the integer time members use raw units of the movie's time
// scale. On an object without a filled block, getters give zero or nil and setters do nothing.
// Reading the position or the selection also refreshes the block's stored copies, which other
// members then use.
int32_t EditableMovieGetTrackCount(HostObject self, uint32_t);
double EditableMovieGetPosition(HostObject self, uint32_t);
void EditableMovieSetPosition(HostObject self, uint32_t, double seconds);
double EditableMovieGetDuration(HostObject self, uint32_t);
Boolean EditableMovieGetEOF(HostObject self, uint32_t);
HostObject EditableMovieGetPicture(HostObject self, uint32_t);
HostObject EditableMovieGetPoster(HostObject self, uint32_t);
int32_t EditableMovieGetTimeScale(HostObject self, uint32_t);
void EditableMovieSetTimeScale(HostObject self, uint32_t, int32_t timeScale);
int32_t EditableMovieGetTimeValue(HostObject self, uint32_t);
void EditableMovieSetTimeValue(HostObject self, uint32_t, int32_t time);
int32_t EditableMovieGetTimeDuration(HostObject self, uint32_t);
int32_t EditableMovieGetHandle(HostObject self, uint32_t);
double EditableMovieGetSelStart(HostObject self, uint32_t);
void EditableMovieSetSelStart(HostObject self, uint32_t, double seconds);
double EditableMovieGetSelLength(HostObject self, uint32_t);
void EditableMovieSetSelLength(HostObject self, uint32_t, double seconds);
