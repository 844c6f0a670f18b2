// Which toolbox version is present, fixed at start-up.
#pragma once

#include "frame/host_interface.h"

// Set once by RecordToolboxVersion.
extern Boolean gHasQuickTime21;  // 2.1 or later
extern Boolean gHasQuickTime3;   // 3.0 or later

struct ToolboxVersionFlags {
  Boolean hasQuickTime21 = 0;
  Boolean hasQuickTime3 = 0;
};

// What Gestalt('qtim') answered, as the two flags; a failed query sets neither.
ToolboxVersionFlags ToolboxVersionFlagsFor(OSErr gestaltResult, SInt32 response);

// Asks the toolbox for its version and sets the two flags from the answer.
void RecordToolboxVersion();
