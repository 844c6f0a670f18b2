/* The runtime's two-source transition effects, for host programs that offer them by name:
 * the cross-fade ('dslv') and the SMPTE wipes, whose codes pick one of four components by
 * their hundreds ('smpt' 1-100, 'smp2' 101-200, 'smp3' 201-300, 'smp4' 301 and above).
 * The effects themselves are decompressors: a decompression sequence whose description's
 * codec type names one draws the transition between its data sources 'srcA' and 'srcB'.
 * Implemented in effects/. */
#ifndef QT_EFFECTS_H
#define QT_EFFECTS_H

#include "api/MacTypes.h"

QT_EXTERN_C_BEGIN

QT_CONSTANT(OSType, kCrossFadeTransitionType, 0x64736C76)   /* 'dslv' */
QT_CONSTANT(OSType, kSMPTEWipeTransitionType, 0x736D7074)   /* 'smpt', codes 1-100 */
QT_CONSTANT(OSType, kSMPTEIrisTransitionType, 0x736D7032)   /* 'smp2', codes 101-200 */
QT_CONSTANT(OSType, kSMPTERadialTransitionType, 0x736D7033) /* 'smp3', codes 201-300 */
QT_CONSTANT(OSType, kSMPTEMatrixTransitionType, 0x736D7034) /* 'smp4', codes 301 and above */

/* One wipe code the runtime draws. The texts are the runtime's own and live as long as it. */
typedef struct QTWipeCodeInfo {
  SInt32 code;
  OSType component;        /* the effect type the code's range selects */
  const char* name;        /* short, such as "bar wipe, left to right" */
  const char* description; /* one line: what the picture shows as it passes */
} QTWipeCodeInfo;

/* The wipe codes in ascending order: how many there are, and the index-th (from 1).
 * paramErr for a nil info or an index outside 1..count. */
QT_API SInt32 QTRuntimeCountWipeCodes(void);
QT_API OSErr QTRuntimeGetIndWipeCode(SInt32 index, QTWipeCodeInfo* info);
/* The code a component draws for code: code itself when it is defined and in the
 * component's range, else the component's first code; 0 for a type that is no wipe. */
QT_API SInt32 QTRuntimeWipeCodeDrawn(OSType component, SInt32 code);

QT_EXTERN_C_END

#endif
