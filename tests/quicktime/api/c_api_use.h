// Calls made from the C translation unit c_api_use.c.
#pragma once

#include "api/MacTypes.h"

QT_EXTERN_C_BEGIN
int CHandleRoundTrip(void);
SInt32 CReportedVersion(void);
OSErr CUnknownGestalt(void);
OSErr CNeutralVRInstance(void);
OSErr CEnterMovies(void);
void CDebugLine(const char* text);
QT_EXTERN_C_END
