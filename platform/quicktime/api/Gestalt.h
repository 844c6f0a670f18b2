/* Gestalt: what the runtime offers, asked by selector.
 *
 * Implemented in runtime/. */
#ifndef QT_GESTALT_H
#define QT_GESTALT_H

#include "api/MacErrors.h"
#include "api/MacTypes.h"

QT_EXTERN_C_BEGIN

/* The Movie Toolbox version as 0xMMmbxxxx: major in the high byte, minor and bug-fix
 * digits in the next, so 0x02100000 is 2.1 and 0x03000000 is 3.0. */
QT_CONSTANT(OSType, gestaltQuickTime, QT_FOUR_CHAR('q', 't', 'i', 'm'))
QT_CONSTANT(OSType, gestaltQuickTimeVersion, gestaltQuickTime)

/* The version this runtime reports for gestaltQuickTime: 3.0, the level whose calls it
 * provides (effects and their sequences, the 2.1 sample stepping). A host can report
 * another one with QTRuntimeSetReportedVersion (api/RuntimeHooks.h). */
QT_CONSTANT(SInt32, kQTRuntimeQuickTimeVersion, 0x03000000)

/* Stores the answer for selector in *response and returns 0; an unknown selector gives
 * gestaltUndefSelectorErr and a nil response paramErr, and *response is left alone. */
QT_API OSErr Gestalt(OSType selector, SInt32* response);

QT_EXTERN_C_END

#endif
