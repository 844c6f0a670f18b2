// The host runtime as the plugin sees it: the registration records it hands over, the
// references it gets back, and one accessor per named host entry point.
//
// The records are a format shared with the host, word for word; every reference is one
// 32-bit word. Nothing here knows how the host is built: the plugin reaches it only through
// the resolver handed to ORVAPluginMain.
#pragma once

#include <cstddef>
#include <cstdint>

#include "frame/toolbox.h"

static_assert(sizeof(void*) == 4, "the host interface is 32-bit");

// A reference to a host object (a String, Picture, FolderItem, Movie, MoviePlayer or an
// instance of a plugin class); nil is 0.
typedef struct HostObjectRecord* HostObject;
typedef HostObject HostString;

// Maps the NUL-terminated name of a host entry point to its address, or 0.
typedef void* (*EntryResolver)(const char* name);

struct PropertyDefinition {
  uint32_t reserved0;     // 0
  const char* name;
  const char* type;       // "Integer", "Double", "Boolean", "String", "Picture" or a class name
  uint32_t reserved1;     // 0
  const void* getter;     // or kFieldBoundWord
  const void* setter;     // 0 when read-only, or kFieldBoundWord
  uint32_t parameter;     // for a field-bound property: its offset in the data block
  uint32_t reserved2[3];  // 0
};

struct MethodDefinition {
  const void* function;
  uint32_t reserved;      // 0
  const char* declaration;
};

struct ClassDefinition {
  uint32_t version;       // kPluginInterfaceVersion
  const char* name;       // for an extension: the existing host class
  const char* superName;  // or 0
  uint32_t dataSize;
  uint32_t dataOffset;    // written by the host at registration; read by ClassData
  const void* constructor;
  const void* destructor;
  PropertyDefinition* properties;
  uint32_t propertyCount;
  MethodDefinition* methods;
  uint32_t methodCount;
  uint32_t reserved[7];   // 0
};

// What lockPictureDescription reports about a host Picture; only the first four words are
// filled, the caller provides all six.
struct PictureDescription {
  int32_t kind;  // kPictureKind...
  void* data;    // the picture handle, offscreen world or DIB handle
  int32_t width;
  int32_t height;
  uint32_t reserved[2];
};

enum : int32_t {
  kPictureKindPicHandle = 1,
  kPictureKindGWorld = 4,
  kPictureKindDIB = 5,
};

inline constexpr uint32_t kPluginInterfaceVersion = 5;
// Getter and setter word of a property the host reads and writes at a data-block offset itself.
inline constexpr uint32_t kFieldBoundWord = 0xFFFFFFFF;

static_assert(sizeof(ClassDefinition) == 72);
static_assert(offsetof(ClassDefinition, dataOffset) == 16);
static_assert(offsetof(ClassDefinition, methods) == 36);
static_assert(sizeof(PropertyDefinition) == 40);
static_assert(offsetof(PropertyDefinition, getter) == 16);
static_assert(offsetof(PropertyDefinition, parameter) == 24);
static_assert(sizeof(MethodDefinition) == 12);
static_assert(sizeof(PictureDescription) == 24);

// --- Host entry points ------------------------------------------------------------------
// Each accessor looks its entry point up by name on first use and keeps the answer; while
// the host has none of that name, the call does nothing and yields 0, nil or false, and the
// next call asks again.

void PluginRegisterClass(ClassDefinition* definition);
void PluginRegisterClassExtension(ClassDefinition* definition);
void PluginRegisterMethod(MethodDefinition* definition);
Boolean ORVAenterMovies();
HostObject PluginNewInstance(const char* className);
void ORVALockObject(HostObject object);
void ORVAUnlockObject(HostObject object);
HostString ORVABuildString(const void* bytes, int32_t length);
void ORVAUnlockString(HostString string);
const char* StringGetCString(HostString string);
HostString ORVApathFromFolderItem(HostObject folderItem);
Movie getMovieMovie(HostObject movie);
void ORVASetMovieMovie(HostObject movie, Movie theMovie);
MovieController getMoviePlayerController(HostObject moviePlayer);
HostObject ORVABuildPictureFromGWorld(GWorldPtr world, Boolean takeOwnership);
HostObject ORVABuildPictureFromDIB(Handle dib, Boolean takeOwnership);
void lockPictureDescription(HostObject picture, PictureDescription* description);
void unlockPictureDescription(HostObject picture);

// Keeps the host's resolver and announces the interface version (looked up on the spot,
// never cached). Called once, by ORVAPluginMain.
void ConnectHost(EntryResolver resolver);

// --- Reading host objects -----------------------------------------------------------------

// The object's data block for the class that declares it (the host put its offset in word 5).
inline void* ClassData(HostObject object, const ClassDefinition& definition) {
  return reinterpret_cast<char*>(object) + definition.dataOffset;
}

template <typename Data>
Data& ClassDataAs(HostObject object, const ClassDefinition& definition) {
  return *static_cast<Data*>(ClassData(object, definition));
}

// A host String record: word 2 points at a buffer whose text starts at its second byte,
// word 4 holds the length. Zero bytes may occur in the text.
int32_t HostStringLength(HostString string);
const char* HostStringBytes(HostString string);
