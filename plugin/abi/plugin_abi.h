/* The protocol between the host runtime and a plugin: the records a plugin registers, the
 * String record and picture description it reads, and the host entry points it reaches
 * through the resolver handed to ORVAPluginMain. The host, the plugin and the host's test
 * plugin all compile this one header, so a field can only move for all of them at once.
 *
 * Every layout here is fixed word by word on a 32-bit target; the assertions at the end of
 * each record stop the build when one drifts. */
#ifndef ORVA_PLUGIN_ABI_H
#define ORVA_PLUGIN_ABI_H

#include <stddef.h>
#include <stdint.h>

/* The toolbox handles some entry points pass across (Movie, MovieController, GWorldPtr,
 * Handle, Boolean), as the media runtime's public C API declares them. */
#include "api/Components.h"
#include "api/MacTypes.h"
#include "api/Movies.h"
#include "api/QuickDraw.h"

#ifdef __cplusplus
#define ORVA_ABI_ASSERT(condition, message) static_assert(condition, message)
extern "C" {
#else
#define ORVA_ABI_ASSERT(condition, message) _Static_assert(condition, message)
#endif

ORVA_ABI_ASSERT(sizeof(void*) == 4, "the plugin ABI is 32-bit");

/* Announced by the plugin before it registers anything; a record of another version is
 * refused whole. */
#define ORVA_INTERFACE_VERSION 5u
/* Getter and setter word of a property the host reads and writes itself, at the offset in
 * its parameter word within the class's data block. */
#define ORVA_DATA_FIELD_WORD 0xFFFFFFFFu

/* A reference to a host object (a Picture, FolderItem, Movie, MoviePlayer or an instance of
 * a plugin class); nil is 0. A String is a host object too, but has a type of its own, so a
 * member declared String cannot be handed a function that deals in other objects. */
typedef struct HostObjectRecord* HostObject;
typedef struct HostStringRecord* HostString;

/* Maps the NUL-terminated name of a host entry point to its address, or 0. */
typedef void* (*EntryResolver)(const char* name);

/* A getter is called as Type (HostObject self, uint32_t parameterWord), a setter as
 * void (HostObject self, uint32_t parameterWord, Type value). */
typedef struct PropertyDefinition {
  uint32_t reserved0;       /* 0 */
  const char* name;
  const char* typeName;     /* "Integer", "Double", "Boolean", "String" or a class name */
  uint32_t reserved3;       /* 0 */
  const void* getter;       /* or ORVA_DATA_FIELD_WORD */
  const void* setter;       /* 0 when read-only, or ORVA_DATA_FIELD_WORD */
  uint32_t parameterWord;   /* passed to getter and setter; a data field's offset */
  uint32_t reserved7[3];    /* 0 */
} PropertyDefinition;

ORVA_ABI_ASSERT(sizeof(PropertyDefinition) == 40, "PropertyDefinition is 10 words");
ORVA_ABI_ASSERT(offsetof(PropertyDefinition, reserved0) == 0, "PropertyDefinition word 1");
ORVA_ABI_ASSERT(offsetof(PropertyDefinition, name) == 4, "PropertyDefinition word 2");
ORVA_ABI_ASSERT(offsetof(PropertyDefinition, typeName) == 8, "PropertyDefinition word 3");
ORVA_ABI_ASSERT(offsetof(PropertyDefinition, reserved3) == 12, "PropertyDefinition word 4");
ORVA_ABI_ASSERT(offsetof(PropertyDefinition, getter) == 16, "PropertyDefinition word 5");
ORVA_ABI_ASSERT(offsetof(PropertyDefinition, setter) == 20, "PropertyDefinition word 6");
ORVA_ABI_ASSERT(offsetof(PropertyDefinition, parameterWord) == 24, "PropertyDefinition word 7");
ORVA_ABI_ASSERT(offsetof(PropertyDefinition, reserved7) == 28, "PropertyDefinition words 8-10");

/* A method of a class is called with the instance first, then its declared parameters; a
 * global method with its parameters only. */
typedef struct MethodDefinition {
  const void* function;
  uint32_t reserved1;       /* 0 */
  const char* declaration;  /* "Name(p As Type, ByRef q As String) As Type" */
} MethodDefinition;

ORVA_ABI_ASSERT(sizeof(MethodDefinition) == 12, "MethodDefinition is 3 words");
ORVA_ABI_ASSERT(offsetof(MethodDefinition, function) == 0, "MethodDefinition word 1");
ORVA_ABI_ASSERT(offsetof(MethodDefinition, reserved1) == 4, "MethodDefinition word 2");
ORVA_ABI_ASSERT(offsetof(MethodDefinition, declaration) == 8, "MethodDefinition word 3");

/* Constructor and destructor are called as void (HostObject self). */
typedef struct ClassDefinition {
  uint32_t interfaceVersion;   /* ORVA_INTERFACE_VERSION */
  const char* name;            /* for an extension: the existing host class */
  const char* superclassName;  /* or 0 */
  uint32_t dataSize;
  uint32_t dataOffset;         /* written by the host at registration */
  const void* constructor;
  const void* destructor;
  PropertyDefinition* properties;
  uint32_t propertyCount;
  MethodDefinition* methods;
  uint32_t methodCount;
  uint32_t reserved11[7];      /* 0 */
} ClassDefinition;

ORVA_ABI_ASSERT(sizeof(ClassDefinition) == 72, "ClassDefinition is 18 words");
ORVA_ABI_ASSERT(offsetof(ClassDefinition, interfaceVersion) == 0, "ClassDefinition word 1");
ORVA_ABI_ASSERT(offsetof(ClassDefinition, name) == 4, "ClassDefinition word 2");
ORVA_ABI_ASSERT(offsetof(ClassDefinition, superclassName) == 8, "ClassDefinition word 3");
ORVA_ABI_ASSERT(offsetof(ClassDefinition, dataSize) == 12, "ClassDefinition word 4");
ORVA_ABI_ASSERT(offsetof(ClassDefinition, dataOffset) == 16, "ClassDefinition word 5");
ORVA_ABI_ASSERT(offsetof(ClassDefinition, constructor) == 20, "ClassDefinition word 6");
ORVA_ABI_ASSERT(offsetof(ClassDefinition, destructor) == 24, "ClassDefinition word 7");
ORVA_ABI_ASSERT(offsetof(ClassDefinition, properties) == 28, "ClassDefinition word 8");
ORVA_ABI_ASSERT(offsetof(ClassDefinition, propertyCount) == 32, "ClassDefinition word 9");
ORVA_ABI_ASSERT(offsetof(ClassDefinition, methods) == 36, "ClassDefinition word 10");
ORVA_ABI_ASSERT(offsetof(ClassDefinition, methodCount) == 40, "ClassDefinition word 11");
ORVA_ABI_ASSERT(offsetof(ClassDefinition, reserved11) == 44, "ClassDefinition words 12-18");

/* The record at the start of every host String, which plugins read directly. The text
 * starts at the buffer's second byte and is followed by a NUL that is not part of it, so
 * StringGetCString can hand out buffer + 1 without copying; zero bytes may occur in it. */
typedef struct StringRecord {
  uint32_t reserved0;
  char* buffer;
  uint32_t reserved2;
  int32_t length;
} StringRecord;

ORVA_ABI_ASSERT(sizeof(StringRecord) == 16, "StringRecord is 4 words");
ORVA_ABI_ASSERT(offsetof(StringRecord, buffer) == 4, "StringRecord word 2");
ORVA_ABI_ASSERT(offsetof(StringRecord, length) == 12, "StringRecord word 4");

/* What lockPictureDescription fills: the first four words; the caller provides all six. */
enum {
  kPictureKindPicHandle = 1,
  kPictureKindGWorld = 4,
  kPictureKindDIB = 5
};

typedef struct PictureDescription {
  int32_t kind;  /* kPictureKind..., or 0 for no picture */
  void* data;    /* the picture handle, offscreen world or DIB handle */
  int32_t width;
  int32_t height;
  uint32_t reserved4[2];
} PictureDescription;

ORVA_ABI_ASSERT(sizeof(PictureDescription) == 24, "PictureDescription is 6 words");
ORVA_ABI_ASSERT(offsetof(PictureDescription, kind) == 0, "PictureDescription word 1");
ORVA_ABI_ASSERT(offsetof(PictureDescription, data) == 4, "PictureDescription word 2");
ORVA_ABI_ASSERT(offsetof(PictureDescription, width) == 8, "PictureDescription word 3");
ORVA_ABI_ASSERT(offsetof(PictureDescription, height) == 12, "PictureDescription word 4");
ORVA_ABI_ASSERT(offsetof(PictureDescription, reserved4) == 16, "PictureDescription words 5-6");

/* --- Host entry points ----------------------------------------------------------------------
 * One list, expanded by the host's resolver, by the plugin's accessors and declarations and
 * by the test plugin's: X(id, name, result, (parameters), (arguments)). `name` is what the
 * resolver is asked for; `id` names the entry inside a plugin. Adding an entry point is one
 * line here and its body in the host.
 *
 * The calling form is the platform's default. A Boolean is one byte as a plugin reads it;
 * the host answers with a whole 32-bit 0 or 1, so a plugin that reads the whole register
 * sees the same answer, and reads only the low byte of a Boolean argument. */
#define ORVA_HOST_ENTRIES(X)                                                                       \
  X(RegisterClass, PluginRegisterClass, void, (ClassDefinition * definition), (definition))        \
  X(RegisterClassExtension, PluginRegisterClassExtension, void,                                    \
    (ClassDefinition * definition), (definition))                                                  \
  X(RegisterMethod, PluginRegisterMethod, void, (MethodDefinition * definition), (definition))     \
  X(EnterMovies, ORVAenterMovies, Boolean, (void), ())                                             \
  X(NewInstance, PluginNewInstance, HostObject, (const char* className), (className))              \
  X(LockObject, ORVALockObject, void, (HostObject object), (object))                               \
  X(UnlockObject, ORVAUnlockObject, void, (HostObject object), (object))                           \
  X(BuildString, ORVABuildString, HostString, (const void* bytes, int32_t length),                 \
    (bytes, length))                                                                               \
  X(UnlockString, ORVAUnlockString, void, (HostString string), (string))                           \
  X(StringGetCString, StringGetCString, const char*, (HostString string), (string))                \
  X(PathFromFolderItem, ORVApathFromFolderItem, HostString, (HostObject folderItem),               \
    (folderItem))                                                                                  \
  X(GetMovieMovie, getMovieMovie, Movie, (HostObject movie), (movie))                              \
  X(SetMovieMovie, ORVASetMovieMovie, void, (HostObject movie, Movie theMovie),                    \
    (movie, theMovie))                                                                             \
  X(GetMoviePlayerController, getMoviePlayerController, MovieController,                           \
    (HostObject moviePlayer), (moviePlayer))                                                       \
  X(BuildPictureFromGWorld, ORVABuildPictureFromGWorld, HostObject,                                \
    (GWorldPtr world, Boolean takeOwnership), (world, takeOwnership))                              \
  X(BuildPictureFromDIB, ORVABuildPictureFromDIB, HostObject,                                      \
    (Handle dib, Boolean takeOwnership), (dib, takeOwnership))                                     \
  X(LockPictureDescription, lockPictureDescription, void,                                          \
    (HostObject picture, PictureDescription * description), (picture, description))                \
  X(UnlockPictureDescription, unlockPictureDescription, void, (HostObject picture), (picture))

/* Asked for once, by ORVAPluginMain before anything else, and never kept: it is the
 * plugin's announcement of its interface version, not an accessor. */
#define ORVA_HOST_HANDSHAKE(X)                                                                     \
  X(RegisterPluginVersion, RegisterPluginVersion, void, (int32_t version), (version))

/* The pointer type of each entry point: PluginRegisterClassEntry and so on. */
#define ORVA_ENTRY_POINTER_TYPE(id, name, result, parameters, arguments)                           \
  typedef result(*name##Entry) parameters;
ORVA_HOST_ENTRIES(ORVA_ENTRY_POINTER_TYPE)
ORVA_HOST_HANDSHAKE(ORVA_ENTRY_POINTER_TYPE)
#undef ORVA_ENTRY_POINTER_TYPE

#ifdef __cplusplus
}
#endif

#endif
