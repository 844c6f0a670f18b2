/* QuickDraw as the media runtime keeps it: offscreen graphics worlds and their pixel maps,
 * pictures (a picture handle holds pixels only), the current port, and the few drawing
 * calls that movies and compression need. There is no screen: every port is offscreen.
 *
 * Implemented in quickdraw/ (over the imaging core in imaging/). */
#ifndef QT_QUICKDRAW_H
#define QT_QUICKDRAW_H

#include "api/MacErrors.h"
#include "api/MacTypes.h"

QT_EXTERN_C_BEGIN

/* A graphics port. Every port is an offscreen world, so a GWorldPtr is a CGrafPtr and may
 * be handed wherever a port is asked for (SetGWorld, a decompression sequence). */
typedef struct GrafPortObject* CGrafPtr;
typedef CGrafPtr GrafPtr;
typedef CGrafPtr GWorldPtr;
typedef struct GDeviceObject* GDHandle;
typedef struct PixMapObject* PixMapHandle;
typedef struct PictureObject* PicHandle;
typedef struct ColorTableObject* CTabHandle;
typedef struct RegionObject* RgnHandle;

typedef OSErr QDErr;
typedef UInt32 GWorldFlags;

/* NewGWorld / QTNewGWorld flags and GetPixelsState bits. */
QT_CONSTANT(GWorldFlags, pixPurge, 1 << 0)
QT_CONSTANT(GWorldFlags, noNewDevice, 1 << 1)
QT_CONSTANT(GWorldFlags, useTempMem, 1 << 2) /* try the allocation again from another pool */
QT_CONSTANT(GWorldFlags, keepLocal, 1 << 3)
QT_CONSTANT(GWorldFlags, pixelsPurgeable, 1 << 6)
/* LockPixels is in effect: the base address is stable */
QT_CONSTANT(GWorldFlags, pixelsLocked, 1 << 7)

/* Pixel formats of QTNewGWorld: small numbers are depths of the classic big-endian formats,
 * four-char codes name the others. */
QT_CONSTANT(OSType, k1MonochromePixelFormat, 0x00000001)
QT_CONSTANT(OSType, k8IndexedPixelFormat, 0x00000008)
QT_CONSTANT(OSType, k16BE555PixelFormat, 0x00000010)
QT_CONSTANT(OSType, k24RGBPixelFormat, 0x00000018)
QT_CONSTANT(OSType, k32ARGBPixelFormat, 0x00000020)
QT_CONSTANT(OSType, k24BGRPixelFormat, QT_FOUR_CHAR('2', '4', 'B', 'G'))
QT_CONSTANT(OSType, k32BGRAPixelFormat, QT_FOUR_CHAR('B', 'G', 'R', 'A'))
QT_CONSTANT(OSType, k32RGBAPixelFormat, QT_FOUR_CHAR('R', 'G', 'B', 'A'))
QT_CONSTANT(OSType, k16LE555PixelFormat, QT_FOUR_CHAR('L', '5', '5', '5'))
QT_CONSTANT(OSType, k16LE565PixelFormat, QT_FOUR_CHAR('L', '5', '6', '5'))

/* Transfer modes. */
QT_CONSTANT(SInt16, srcCopy, 0)
QT_CONSTANT(SInt16, ditherCopy, 64)

/* Offscreen worlds. pixelDepth is bits per pixel: 16 (x-R-G-B 1-5-5-5 words, big-endian),
 * 24 (R, G, B bytes), 32 (A, R, G, B bytes) or 0 for 32; other depths fail with cDepthErr.
 * QTNewGWorld also takes k24BGRPixelFormat (B, G, R bytes) and the three classic formats by
 * their numbers. A new world's pixels are opaque white, the background EraseRect paints.
 * Bounds may lie anywhere; drawing calls take rectangles in the world's own coordinates.
 * Worlds wider or taller than 32767 pixels, or of more than 256 MB, fail with memFullErr. */
QT_API QDErr NewGWorld(GWorldPtr* offscreenGWorld, SInt16 pixelDepth, const Rect* boundsRect,
                       CTabHandle cTable, GDHandle aGDevice, GWorldFlags flags);
QT_API OSErr QTNewGWorld(GWorldPtr* offscreenGWorld, OSType pixelFormat, const Rect* boundsRect,
                         CTabHandle cTable, GDHandle aGDevice, GWorldFlags flags);
QT_API void DisposeGWorld(GWorldPtr offscreenGWorld);
QT_API PixMapHandle GetGWorldPixMap(GWorldPtr offscreenGWorld);
QT_API GDHandle GetGWorldDevice(GWorldPtr offscreenGWorld);

/* The current port and device, which EraseRect and DrawPicture draw into. */
QT_API void GetGWorld(CGrafPtr* port, GDHandle* gdh);
QT_API void SetGWorld(CGrafPtr port, GDHandle gdh);

/* Pixel maps. The base address is only stable while the pixels are locked. */
QT_API Boolean LockPixels(PixMapHandle pm);
QT_API void UnlockPixels(PixMapHandle pm);
QT_API GWorldFlags GetPixelsState(PixMapHandle pm);
QT_API void SetPixelsState(PixMapHandle pm, GWorldFlags state);
QT_API Ptr GetPixBaseAddr(PixMapHandle pm);
/* A world's geometry, for code that reads its pixels directly: bounds in the world's own
 * coordinates (rect is returned; an empty rectangle for a port that is not a live world),
 * bits per pixel, the QTNewGWorld pixel format and the distance between rows in bytes
 * (0 for a pixel map that is not live). */
QT_API Rect* GetPortBounds(CGrafPtr port, Rect* rect);
QT_API SInt16 GetPixDepth(PixMapHandle pm);
QT_API OSType QTGetPixMapHandlePixelFormat(PixMapHandle pm);
QT_API SInt32 QTGetPixMapHandleRowBytes(PixMapHandle pm);

/* Drawing into the current port. */
QT_API void SetRect(Rect* r, SInt16 left, SInt16 top, SInt16 right, SInt16 bottom);
QT_API void EraseRect(const Rect* r);
/* Draws the picture scaled to fill dstRect (bicubic filtering), clipped to the port. */
QT_API void DrawPicture(PicHandle myPicture, const Rect* dstRect);
QT_API void KillPicture(PicHandle myPicture);
/* The picture's frame, in the coordinates it was recorded in, as its first ten bytes give it:
 * outRect is returned, and holds an empty rectangle for a nil or dead handle or one too short
 * to hold a frame. */
QT_API Rect* QDGetPictureBounds(PicHandle picH, Rect* outRect);
/* The picture's pixels in a new offscreen world of k32ARGBPixelFormat at (0, 0, width,
 * height) of its frame: opaque where the picture carries no alpha, its 16-bit colours
 * widened as drawing widens them. The caller disposes of the world with DisposeGWorld;
 * *offscreenGWorld is set only on success. Returns noErr; paramErr for a nil
 * offscreenGWorld; nilHandleErr for a nil picture; memWZErr for a picture that is not a
 * live handle; codecBadDataErr for one whose bytes do not decode; memFullErr. */
QT_API OSErr QTNewGWorldFromPicture(GWorldPtr* offscreenGWorld, PicHandle picture);

QT_EXTERN_C_END

#endif
