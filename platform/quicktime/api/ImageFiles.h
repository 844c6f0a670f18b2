/* Image files as host programs read and write them: PNG, JPEG, BMP, TIFF and GIF through
 * FFmpeg's image codecs, and picture files (512 bytes of their own, then a picture). The
 * calls take and give a whole file's bytes in memory; opening, reading and writing the file
 * is the caller's. Pixels come in as an offscreen world or a picture handle, the two forms
 * the rest of the toolbox draws with, and go out as a picture handle: an offscreen world or
 * a DIB becomes one through GetPICTFromDIB (api/QTML.h).
 *
 * Implemented in quickdraw/. */
#ifndef QT_IMAGEFILES_H
#define QT_IMAGEFILES_H

#include "api/Components.h"
#include "api/MacErrors.h"
#include "api/MacTypes.h"
#include "api/QuickDraw.h"

QT_EXTERN_C_BEGIN

/* File types: the graphics exporters' subtypes in api/Components.h (kQTFileTypePNG,
 * kQTFileTypeJPEG, kQTFileTypeBMP, kQTFileTypeTIFF, kQTFileTypeGIF) and this one. */
QT_CONSTANT(OSType, kQTFileTypePicture, QT_FOUR_CHAR('P', 'I', 'C', 'T'))

/* Decodes the PNG, JPEG, BMP, TIFF or GIF file held in the size bytes at data, whichever
 * its first bytes announce, into a new offscreen world at (0, 0, width, height) of
 * k32ARGBPixelFormat; an image without transparency comes out opaque. The caller disposes
 * of the world with DisposeGWorld; *world is set only on success.
 * Returns noErr; paramErr for a nil world or data or a size of 0 or less; codecUnimpErr
 * for bytes that start as none of these formats; codecBadDataErr for a file that ends early
 * or contradicts itself; memFullErr (also for an image wider or taller than a world can
 * be). */
QT_API OSErr QTNewGWorldFromImageFileData(GWorldPtr* world, const void* data, Size size);
/* Memory for the pixels of an image QTDecodeImageFileData is decoding: height rows of width
 * 32-bit pixels, *rowBytes apart (set it; at least 4 * width), or nil to give up (memFullErr). */
typedef void* (*QTImageFilePixelsProcPtr)(void* refCon, SInt32 width, SInt32 height, SInt32* rowBytes);
/* Decodes as QTNewGWorldFromImageFileData does, with the same results, but into the memory
 * pixelsFor hands out, each pixel as the bytes A, R, G, B, and without a world, a handle or
 * any other state of the runtime: it may run on any thread, several at a time, so that a
 * host program can decode its next pictures while it compresses this one. pixelsFor is
 * called once, on the calling thread, once the size is known; a nil pixelsFor is paramErr. */
QT_API OSErr QTDecodeImageFileData(const void* data, Size size, QTImageFilePixelsProcPtr pixelsFor, void* refCon);

/* A new picture handle holding the picture of the picture file in the size bytes at data:
 * the bytes after the file's 512-byte header, copied as they are, once they are known to
 * decode. The caller kills it with KillPicture; *picture is set only on success.
 * Returns noErr; paramErr for a nil picture or data; codecBadDataErr for bytes that are no
 * picture file (512 bytes or fewer, or no picture this runtime decodes after them);
 * memFullErr. */
QT_API OSErr QTNewPictureFromPictFileData(PicHandle* picture, const void* data, Size size);

/* Encodes the picture's pixels as a whole image file of fileType into a new handle, which
 * the caller disposes of with DisposeHandle; *data is set only on success. kQTFileTypePNG,
 * kQTFileTypeBMP and kQTFileTypeTIFF keep every pixel, alpha too when the picture carries
 * it; kQTFileTypeGIF keeps every pixel of a picture of at most 256 colours; kQTFileTypeJPEG
 * is lossy, at normal quality, and has no alpha; kQTFileTypePicture writes 512 zero bytes,
 * then the pixels as a packed 32-bit picture.
 * Returns noErr; paramErr for a nil data or a file type not listed here; nilHandleErr for a
 * nil picture; memWZErr for a picture that is not a live handle; codecBadDataErr for one
 * whose bytes do not decode; memFullErr; codecErr when the encoder refuses the pixels. */
QT_API OSErr QTNewImageFileDataFromPicture(Handle* data, PicHandle picture, OSType fileType);

QT_EXTERN_C_END

#endif
