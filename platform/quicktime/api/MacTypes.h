/* Basic types of the media toolbox's C API. Every reference and handle is one 32-bit
 * word on the target; the static assertions below keep that true. */
#ifndef QT_MACTYPES_H
#define QT_MACTYPES_H

#include <stddef.h>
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

/* A toolbox call declared with its settled name and signature but not implemented yet:
 * the media runtime does not define it, so a program that calls it fails to compile here
 * rather than to link. Written after QT_API; tests/quicktime/api keeps the marks true. */
#if defined(__has_attribute)
#if __has_attribute(unavailable)
#define QT_NOT_IMPLEMENTED __attribute__((unavailable("declared, not implemented yet")))
#endif
#endif
#ifndef QT_NOT_IMPLEMENTED
#define QT_NOT_IMPLEMENTED
#endif

/* Layout checks that hold in both languages: the records below cross library boundaries
 * and are read by code we do not compile, so a layout drift must stop the build. */
#ifdef __cplusplus
#define QT_STATIC_ASSERT(condition, message) static_assert(condition, message)
#else
#define QT_STATIC_ASSERT(condition, message) _Static_assert(condition, message)
#endif

/* A four-char code from its characters, first character in the most significant byte.
 * Multi-character literals ('qtim') are implementation-defined and warn, so the headers
 * spell codes with this instead. */
#define QT_FOUR_CHAR(a, b, c, d)                                                        \
  ((uint32_t)(((uint32_t)(uint8_t)(a) << 24) | ((uint32_t)(uint8_t)(b) << 16) |         \
              ((uint32_t)(uint8_t)(c) << 8) | (uint32_t)(uint8_t)(d)))

QT_EXTERN_C_BEGIN

typedef uint8_t UInt8;
typedef int8_t SInt8;
typedef uint16_t UInt16;
typedef int16_t SInt16;
typedef uint32_t UInt32;
typedef int32_t SInt32;
typedef int64_t SInt64;
typedef uint64_t UInt64;
typedef float Float32;
typedef double Float64;
typedef SInt8 SignedByte;

typedef unsigned char Boolean;
typedef int16_t OSErr;
typedef int32_t OSStatus;
typedef int32_t ComponentResult;
typedef uint32_t OSType;
typedef uint32_t FourCharCode;
typedef int32_t Fixed;  /* 16.16 */
typedef int16_t ShortFixed; /* 8.8 */
typedef uint32_t UnsignedFixed; /* unsigned 16.16, e.g. sample rates */
typedef int32_t Size;
typedef int16_t ScriptCode;
typedef int16_t RegionCode;
typedef char* Ptr;
typedef Ptr* Handle;
typedef unsigned char Str255[256];
typedef const unsigned char* ConstStr255Param;
typedef unsigned char* StringPtr;
typedef const unsigned char* ConstStringPtr;

/* A 64-bit value as two words, low word first: the order the toolbox keeps on a
 * little-endian machine, and the order its time records are written in memory. */
typedef struct wide {
  UInt32 lo;
  SInt32 hi;
} wide;

typedef struct UnsignedWide {
  UInt32 lo;
  UInt32 hi;
} UnsignedWide;

/* A named constant of a given type: a typed constant in C++ (so constants of different
 * families mix without enum-mismatch warnings), an enumeration constant in C. */
#ifdef __cplusplus
#define QT_CONSTANT(type, name, value) static constexpr type name = (value);
#else
#define QT_CONSTANT(type, name, value) enum { name = (value) };
#endif

QT_CONSTANT(OSErr, noErr, 0)

/* Components are reached by reference from several families (a media's handler, a movie
 * controller, a codec), so their two reference types live here rather than with the
 * Component Manager calls in api/Components.h. */
typedef struct ComponentObject* Component;
typedef struct ComponentInstanceObject* ComponentInstance;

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

QT_STATIC_ASSERT(sizeof(void*) == 4, "the toolbox ABI is 32-bit");
QT_STATIC_ASSERT(sizeof(Handle) == 4 && sizeof(Rect) == 8 && sizeof(Point) == 4, "basic records");
QT_STATIC_ASSERT(sizeof(wide) == 8 && offsetof(wide, lo) == 0 && offsetof(wide, hi) == 4,
                 "a 64-bit toolbox value keeps its low word first");
QT_STATIC_ASSERT(sizeof(Boolean) == 1 && sizeof(OSErr) == 2 && sizeof(Fixed) == 4, "scalars");

#endif
