// The MoviePlayer extension's playback and editing members. The extension has no data
// block: every member asks the host for the control's movie controller anew and keeps
// nothing between calls.
#pragma once

#include "frame/host_interface.h"

double MoviePlayerGetPosition(HostObject self, uint32_t);
void MoviePlayerSetPosition(HostObject self, uint32_t, double seconds);
int32_t MoviePlayerGetVolume(HostObject self, uint32_t);
void MoviePlayerSetVolume(HostObject self, uint32_t, int32_t volume);
double MoviePlayerGetRate(HostObject self, uint32_t);
void MoviePlayerSetRate(HostObject self, uint32_t, double rate);
Boolean MoviePlayerGetEditingEnabled(HostObject self, uint32_t);
void MoviePlayerSetEditingEnabled(HostObject self, uint32_t, Boolean enabled);
double MoviePlayerGetSelStart(HostObject self, uint32_t);
void MoviePlayerSetSelStart(HostObject self, uint32_t, double seconds);
double MoviePlayerGetSelLength(HostObject self, uint32_t);
void MoviePlayerSetSelLength(HostObject self, uint32_t, double seconds);
Boolean MoviePlayerGetPlaySelection(HostObject self, uint32_t);
void MoviePlayerSetPlaySelection(HostObject self, uint32_t, Boolean on);

void MoviePlayerClear(HostObject self);
void MoviePlayerCopy(HostObject self);
void MoviePlayerCut(HostObject self);
void MoviePlayerPaste(HostObject self);
void MoviePlayerTrim(HostObject self);
void MoviePlayerUndo(HostObject self);
