/* The host as this test plugin sees it: the registration records of the plugin ABI, and one
 * lazily looked-up accessor per host entry point it uses. Like any plugin it reaches the
 * host only through the resolver handed to ORVAPluginMain. */
#ifndef TEST_PLUGIN_HOST_INTERFACE_H
#define TEST_PLUGIN_HOST_INTERFACE_H

#include <stddef.h>
#include <stdint.h>

#include "abi/plugin_abi.h"

#define FIELD_BOUND ((const void*)ORVA_DATA_FIELD_WORD)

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

/* The String record: the text from the buffer's second byte, then the length. */
static inline int32_t HostStringLength(HostObject s) {
  return s ? ((const StringRecord*)s)->length : 0;
}
static inline const char* HostStringBytes(HostObject s) {
  return s ? ((const StringRecord*)s)->buffer + 1 : "";
}

static inline void* ClassData(HostObject object, const ClassDefinition* definition) {
  return (char*)object + definition->dataOffset;
}

#endif
