// ORVAPluginMain under a host that lacks some entry points: everything it can register is
// still registered, in catalogue order, and nothing is assumed about the missing ones.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "expected_catalogue.h"
#include "frame/host_interface.h"

namespace {

// Counts requests per name, found or not, which lets the test see whether an entry point is asked
// for again.
std::map<std::string, int> gLookups;
std::vector<int32_t> gAnnouncedVersions;
// Names are copied into strings, so the lists do not depend on the plugin's memory.
std::vector<std::string> gRegisteredClasses;
std::vector<std::string> gRegisteredMethods;

void RegisterVersion(int32_t version) { gAnnouncedVersions.push_back(version); }
void RegisterClass(ClassDefinition* definition) {
  gRegisteredClasses.push_back(definition->name);
  definition->dataOffset = 64;
}
void RegisterMethod(MethodDefinition* definition) {
  gRegisteredMethods.push_back(definition->declaration);
}

// Offers the registration calls but neither ORVAenterMovies nor the class extensions.
void* ResolverLackingSomeEntries(const char* name) {
  ++gLookups[name];
  const std::string entry = name;
  if (entry == "RegisterPluginVersion") return reinterpret_cast<void*>(&RegisterVersion);
  if (entry == "PluginRegisterClass") return reinterpret_cast<void*>(&RegisterClass);
  if (entry == "PluginRegisterMethod") return reinterpret_cast<void*>(&RegisterMethod);
  return nullptr;
}

TEST(PartialHostTest, RegistersEverythingItCanInCatalogueOrder) {
  void* library = dlopen(MOVIEEDIT_PLUGIN_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << dlerror();
  auto pluginMain = reinterpret_cast<void (*)(EntryResolver)>(dlsym(library, "ORVAPluginMain"));
  ASSERT_NE(pluginMain, nullptr);

  pluginMain(&ResolverLackingSomeEntries);

  EXPECT_EQ(gAnnouncedVersions, std::vector<int32_t>{5});
  EXPECT_EQ(gLookups["RegisterPluginVersion"], 1);
  // Asked for once although the answer was null: a failed lookup is not repeated either.
  EXPECT_EQ(gLookups["ORVAenterMovies"], 1);
  EXPECT_EQ(gLookups["PluginRegisterClass"], 1) << "a found entry point is kept";

  // Without this an empty list would pass the loop below unnoticed.
  ASSERT_FALSE(gRegisteredClasses.empty());
  std::vector<std::string> catalogueOrder;
  for (const auto& record : catalogue::kClasses) catalogueOrder.push_back(record.name);
  // The search starts after the previous match and so only moves forward: with a catalogue A, B,
  // C, registering A then C passes, while C then A fails. Gaps are allowed, so a class left out is
  // not reported here.
  auto position = catalogueOrder.begin();
  for (const auto& name : gRegisteredClasses) {
    position = std::find(position, catalogueOrder.end(), name);
    ASSERT_NE(position, catalogueOrder.end()) << name << " is out of order or not in the catalogue";
    ++position;
  }
  // Methods are checked for membership alone; their order is not looked at.
  for (const auto& declaration : gRegisteredMethods) {
    EXPECT_NE(std::find(catalogue::kGlobalMethods.begin(), catalogue::kGlobalMethods.end(),
                        declaration),
              catalogue::kGlobalMethods.end())
        << declaration;
  }
  dlclose(library);
}

}  // namespace
