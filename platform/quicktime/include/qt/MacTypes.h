/* Basic types of the media toolbox's C API. Every reference and handle is one 32-bit
 * word on the target; the static assertions below keep that true. */
#ifndef QT_MACTYPES_H
#define QT_MACTYPES_H

#include <stdint.h>

#ifdef __cplusplus
#define QT_EXTERN_C_BEGIN extern "C" {
#define QT_EXTERN_C_END }
#else
#define QT_EXTERN_C_BEGIN
#define QT_EXTERN_C_END
#endif

/* Every toolbox function is exported from the media runtime; nothing else is. */
#define QT_API __attribute__((visibility("default")))

QT_EXTERN_C_BEGIN

typedef uint8_t UInt8;
typedef int8_t SInt8;
typedef uint16_t UInt16;
typedef int16_t SInt16;
typedef uint32_t UInt32;
typedef int32_t SInt32;
typedef int64_t SInt64;
typedef uint64_t UInt64;

typedef unsigned char Boolean;
typedef int16_t OSErr;
typedef int32_t OSStatus;
typedef int32_t ComponentResult;
typedef uint32_t OSType;
typedef uint32_t FourCharCode;
typedef int32_t Fixed;  /* 16.16 */
typedef int16_t ShortFixed; /* 8.8 */
typedef int32_t Size;
typedef int16_t ScriptCode;
typedef int16_t RegionCode;
typedef char* Ptr;
typedef Ptr* Handle;
typedef unsigned char Str255[256];
typedef const unsigned char* ConstStr255Param;
typedef unsigned char* StringPtr;

enum { noErr = 0 };

typedef struct Point {
  int16_t v;
  int16_t h;
} Point;

typedef struct Rect {
  int16_t top;
  int16_t left;
  int16_t bottom;
  int16_t right;
} Rect;

QT_EXTERN_C_END

#ifdef __cplusplus
static_assert(sizeof(void*) == 4, "the toolbox ABI is 32-bit");
static_assert(sizeof(Handle) == 4 && sizeof(Rect) == 8 && sizeof(Point) == 4);
#endif

#endif
