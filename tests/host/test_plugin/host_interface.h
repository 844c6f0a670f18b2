/* The host as this test plugin sees it: the registration records, word for word, and one
 * lazily looked-up accessor per host entry point it uses. Like any plugin it reaches the
 * host only through the resolver handed to ORVAPluginMain. */
#ifndef TEST_PLUGIN_HOST_INTERFACE_H
#define TEST_PLUGIN_HOST_INTERFACE_H

#include <stddef.h>
#include <stdint.h>

typedef void* HostObject;
typedef void* (*EntryResolver)(const char* name);

typedef struct PropertyDefinition {
  uint32_t reserved0;
  const char* name;
  const char* type;
  uint32_t reserved3;
  const void* getter;
  const void* setter;
  uint32_t parameter;
  uint32_t reserved7[3];
} PropertyDefinition;

typedef struct MethodDefinition {
  const void* function;
  uint32_t reserved;
  const char* declaration;
} MethodDefinition;

typedef struct ClassDefinition {
  uint32_t version;
  const char* name;
  const char* superName;
  uint32_t dataSize;
  uint32_t dataOffset;
  const void* constructor;
  const void* destructor;
  PropertyDefinition* properties;
  uint32_t propertyCount;
  MethodDefinition* methods;
  uint32_t methodCount;
  uint32_t reserved[7];
} ClassDefinition;

_Static_assert(sizeof(void*) == 4, "32-bit only");
_Static_assert(sizeof(PropertyDefinition) == 40, "PropertyDefinition is 10 words");
_Static_assert(offsetof(PropertyDefinition, getter) == 16, "getter is word 5");
_Static_assert(offsetof(PropertyDefinition, parameter) == 24, "parameter is word 7");
_Static_assert(sizeof(MethodDefinition) == 12, "MethodDefinition is 3 words");
_Static_assert(sizeof(ClassDefinition) == 72, "ClassDefinition is 18 words");
_Static_assert(offsetof(ClassDefinition, dataOffset) == 16, "data offset is word 5");
_Static_assert(offsetof(ClassDefinition, methodCount) == 40, "method count is word 11");

#define FIELD_BOUND ((const void*)0xFFFFFFFFu)

void ConnectHost(EntryResolver resolver);
EntryResolver Resolver(void);

void HostRegisterClass(ClassDefinition* definition);
void HostRegisterClassExtension(ClassDefinition* definition);
void HostRegisterMethod(MethodDefinition* definition);
unsigned char HostEnterMovies(void);
HostObject HostNewInstance(const char* className);
void HostLock(HostObject object);
void HostUnlock(HostObject object);
HostObject HostBuildString(const void* bytes, int32_t length);
void HostUnlockString(HostObject string);
const char* HostCString(HostObject string);
HostObject HostPathFromFolderItem(HostObject folderItem);
void* HostGetMovie(HostObject movie);
void HostSetMovie(HostObject movie, void* theMovie);
void* HostMovieController(HostObject moviePlayer);

/* The String record: word 2 the buffer (text from its second byte), word 4 the length. */
static inline int32_t HostStringLength(HostObject s) {
  return s ? *(const int32_t*)((const char*)s + 12) : 0;
}
static inline const char* HostStringBytes(HostObject s) {
  return s ? *(char* const*)((const char*)s + 4) + 1 : "";
}

static inline void* ClassData(HostObject object, const ClassDefinition* definition) {
  return (char*)object + definition->dataOffset;
}

#endif
