/* The C API used from C, as a C program would: every header must compile as C, and the
 * calls must link against the library's exports. */
#include "api/QuickTime.h"

#include <string.h>

#include "c_api_use.h"

int CHandleRoundTrip(void) {
  static const char text[] = "handles from C";
  Handle h = NULL;
  if (PtrToHand(text, &h, (SInt32)sizeof text) != noErr) return 1;
  if (PtrAndHand(text, h, 7) != noErr) return 2;
  if (GetHandleSize(h) != (Size)(sizeof text + 7)) return 3;
  if (memcmp(*h + sizeof text, "handles", 7) != 0) return 4;
  HLock(h);
  SetHandleSize(h, 1 << 20);
  if (MemError() != memFullErr) return 5;
  HUnlock(h);
  DisposeHandle(h);
  DisposeHandle(h);
  if (MemError() != memWZErr) return 6;
  return 0;
}

SInt32 CReportedVersion(void) {
  SInt32 version = 0;
  return Gestalt(gestaltQuickTime, &version) == noErr ? version : -1;
}

OSErr CUnknownGestalt(void) {
  SInt32 response = 0;
  return Gestalt(QT_FOUR_CHAR('n', 'o', 'n', 'e'), &response);
}

OSErr CNeutralVRInstance(void) {
  QTVRInstance instance = (QTVRInstance)1;
  const OSErr result = QTVRGetQTVRInstance(&instance, NULL, NULL);
  return instance == NULL ? result : noErr;
}

OSErr CEnterMovies(void) {
  const OSErr result = EnterMovies();
  return result != noErr ? result : GetMoviesError();
}

void CDebugLine(const char* text) { OutputDebugStringA(text); }
