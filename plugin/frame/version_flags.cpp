/*
 * Asks Gestalt for the QuickTime version and keeps the answer as two global flags, which read 0
 * until RecordToolboxVersion has run.
 */
#include "frame/version_flags.h"

constinit Boolean gHasQuickTime21 = 0;
constinit Boolean gHasQuickTime3 = 0;

ToolboxVersionFlags ToolboxVersionFlagsFor(OSErr gestaltResult, SInt32 response) {
  if (gestaltResult != noErr) return {};
  // The thresholds nest: 0x02500000 sets only the first flag, 0x03000000 sets both.
  return {.hasQuickTime21 = response >= 0x02100000, .hasQuickTime3 = response >= 0x03000000};
}

void RecordToolboxVersion() {
  SInt32 version = 0;
  const OSErr result = Gestalt(gestaltQuickTime, &version);
  const ToolboxVersionFlags flags = ToolboxVersionFlagsFor(result, version);
  gHasQuickTime21 = flags.hasQuickTime21;
  gHasQuickTime3 = flags.hasQuickTime3;
}
