/* What the toolbox offered on its desktop platform beside the Mac calls: debugger output
 * and conversions between pictures and Windows device-independent bitmaps.
 *
 * A DIB handle holds a BITMAPINFOHEADER (40 bytes, little-endian), an optional colour
 * table, then the pixel rows, bottom row first, each padded to four bytes. */
#ifndef QT_QTML_H
#define QT_QTML_H

#include "api/MacErrors.h"
#include "api/MacTypes.h"
#include "api/QuickDraw.h"

QT_EXTERN_C_BEGIN

/* ------------------------------------------------------------------------------------
 * Debugger output. Implemented in runtime/.
 * ------------------------------------------------------------------------------------ */

/* Writes the text as it is (no line end added) to the debug sink: standard error, unless
 * a host installed its own (QTRuntimeSetDebugSink in api/RuntimeHooks.h). nil writes nothing. */
QT_API void OutputDebugStringA(const char* outputString);

/* ------------------------------------------------------------------------------------
 * Pictures and DIBs. Implemented in quickdraw/.
 * ------------------------------------------------------------------------------------ */

/* A new picture holding the DIB's pixels (the caller kills it), or nil for anything that
 * is not a well-formed DIB of 1 to 32 bits. Callers that take a host picture description's
 * data word for a DIB may also pass the other two things such a word holds: an offscreen
 * world (its pixels) or a picture handle (a copy of it).
 * Pixels of 24 and 32 bits come through GetPICTFromDIB and GetDIBFromPICT unchanged. */
QT_API PicHandle GetPICTFromDIB(Handle dib);
/* A new DIB handle holding the picture's pixels (the caller disposes of it), or nil: 32 bits
 * (B, G, R, A) when the picture carries alpha, else 24 bits (B, G, R), bottom row first. */
QT_API Handle GetDIBFromPICT(PicHandle pict);
/* The size of the DIB a handle holds, read from its header and checked against its bytes:
 * every row must fit. Only DIBs count here, not the other things GetPICTFromDIB takes.
 * Returns noErr with *width and *height (rows, always positive) set; paramErr for a nil
 * width or height; nilHandleErr for a nil handle; memWZErr for a handle that is not live;
 * codecBadDataErr for bytes that are no DIB; codecUnimpErr for a DIB of a depth or
 * compression this runtime does not read. */
QT_API OSErr QTGetDIBSize(Handle dib, SInt32* width, SInt32* height);

QT_EXTERN_C_END

#endif
