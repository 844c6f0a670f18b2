// CreateMovie and OpenEditableMovie under a host that refuses to make the EditableMovie:
// the movie they made or read is let go and its file closed, so nothing stays open. The
// host runtime always makes the instance, so this host is a small one of the test's own.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "support/TestSupport.h"
#include "frame/host_interface.h"
#include "api/Movies.h"

namespace {

using qt::container::test::openDescriptorCount;
using qt::container::test::ScratchFolder;

// Set by RegisterExtension and searched by MethodNamed. It points at the plugin's own table, so it
// must not be used once the library is closed.
ClassDefinition* gFolderItemExtension = nullptr;
int gInstancesAsked = 0;
int gMoviesAttached = 0;

// A FolderItem here is the address of its path; its path String is the same address.
Boolean EnterTheToolbox() { return EnterMovies() == noErr ? 1 : 0; }
HostObject RefuseInstance(const char*) {
  ++gInstancesAsked;
  return nullptr;
}
HostString PathOf(HostObject folderItem) { return reinterpret_cast<HostString>(folderItem); }
// Undoes the casts of PathOf: the handle is the std::string in the test, which has to outlive the
// call because the returned text belongs to it.
const char* TextOf(HostString path) { return static_cast<const std::string*>(static_cast<void*>(path))->c_str(); }
void AttachMovie(HostObject, Movie) { ++gMoviesAttached; }
void RegisterClass(ClassDefinition* definition) { definition->dataOffset = 64; }
void RegisterExtension(ClassDefinition* definition) {
  if (std::string(definition->name) == "FolderItem") gFolderItemExtension = definition;
}

// Answers null for every other name, which is how the plugin learns that this host has no such
// entry.
void* RefusingHost(const char* name) {
  const std::string entry = name;
  if (entry == "ORVAenterMovies") return reinterpret_cast<void*>(&EnterTheToolbox);
  if (entry == "PluginNewInstance") return reinterpret_cast<void*>(&RefuseInstance);
  if (entry == "ORVApathFromFolderItem") return reinterpret_cast<void*>(&PathOf);
  if (entry == "StringGetCString") return reinterpret_cast<void*>(&TextOf);
  if (entry == "ORVASetMovieMovie") return reinterpret_cast<void*>(&AttachMovie);
  if (entry == "PluginRegisterClass") return reinterpret_cast<void*>(&RegisterClass);
  if (entry == "PluginRegisterClassExtension") return reinterpret_cast<void*>(&RegisterExtension);
  return nullptr;
}

using FolderItemMethod = HostObject (*)(HostObject);

// The whole declaration must match, return type included. Null means that no FolderItem extension
// was registered or that it has no such method; the cast is right only for methods that take just
// the object and return one.
FolderItemMethod MethodNamed(const char* declaration) {
  if (gFolderItemExtension == nullptr) return nullptr;
  for (uint32_t i = 0; i < gFolderItemExtension->methodCount; ++i)
    if (std::string(gFolderItemExtension->methods[i].declaration) == declaration)
      return reinterpret_cast<FolderItemMethod>(const_cast<void*>(gFolderItemExtension->methods[i].function));
  return nullptr;
}

TEST(RefusedInstanceTest, FactoriesLetTheMovieAndItsFileGo) {
  void* library = dlopen(MOVIEEDIT_PLUGIN_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << dlerror();
  auto pluginMain = reinterpret_cast<void (*)(EntryResolver)>(dlsym(library, "ORVAPluginMain"));
  ASSERT_NE(pluginMain, nullptr);
  pluginMain(&RefusingHost);

  ScratchFolder folder;
  std::string existing = folder.file("existing.mov");
  // OpenEditableMovie needs a real movie to read; created.mov is left absent for CreateMovie to
  // make.
  ASSERT_EQ(std::system(("ffmpeg -v error -y -f lavfi -i testsrc=size=64x48:rate=10 -frames:v 3 -c:v png " +
                         qt::container::test::shellQuoted(existing)).c_str()),
            0);
  std::string created = folder.file("created.mov");
  const struct {
    const char* declaration;
    std::string* path;
  } cases[] = {{"CreateMovie() As EditableMovie", &created}, {"OpenEditableMovie() As EditableMovie", &existing}};
  for (const auto& c : cases) {
    FolderItemMethod method = MethodNamed(c.declaration);
    ASSERT_NE(method, nullptr) << c.declaration;
    // Reset for each case, whereas gMoviesAttached adds up over both.
    gInstancesAsked = 0;
    // Counted after the plugin is loaded and the test file is made, so that a difference is the
    // factory's own doing.
    const int descriptors = openDescriptorCount();
    EXPECT_EQ(method(static_cast<HostObject>(static_cast<void*>(c.path))), nullptr) << c.declaration;
    // Exactly one request shows that the factory got as far as asking for the instance; a null
    // result alone could also come from failing earlier.
    EXPECT_EQ(gInstancesAsked, 1) << c.declaration;
    EXPECT_EQ(openDescriptorCount(), descriptors) << c.declaration << ": the file is closed again";
  }
  EXPECT_EQ(gMoviesAttached, 0) << "no movie is attached to a missing instance";
  // Closing comes last, since the methods and the extension table live in the library.
  dlclose(library);
}

}  // namespace
