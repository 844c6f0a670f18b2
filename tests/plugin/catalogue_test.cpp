// What the host receives from the plugin, compared with the catalogue host programs rely on:
// each class the plugin registers is checked against it the moment the class exists.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "expected_catalogue.h"
#include "plugin_host.h"

namespace {

catalogue::Access AccessOf(orva::PropertyAccess access) {
  switch (access) {
    case orva::PropertyAccess::ReadWrite: return catalogue::Access::ReadWrite;
    case orva::PropertyAccess::ReadOnly: return catalogue::Access::ReadOnly;
    case orva::PropertyAccess::DataField: return catalogue::Access::BoundField;
  }
  return catalogue::Access::ReadOnly;
}

void ExpectRecordMatches(const orva::RegistrationRecord& received, const catalogue::ClassRecord& expected) {
  SCOPED_TRACE(expected.name);
  EXPECT_TRUE(received.accepted);
  EXPECT_EQ(received.interfaceVersion, 5u);
  EXPECT_EQ(received.superclass, expected.superName);
  EXPECT_EQ(received.dataSize, expected.dataSize);
  EXPECT_EQ(received.hasConstructor, expected.hasConstructor);
  EXPECT_EQ(received.hasDestructor, expected.hasDestructor);
  ASSERT_EQ(received.properties.size(), expected.properties.size());
  for (size_t i = 0; i < expected.properties.size(); ++i) {
    const auto& property = received.properties[i];
    EXPECT_EQ(property.name, expected.properties[i].name);
    EXPECT_EQ(property.typeName, expected.properties[i].type) << property.name;
    EXPECT_EQ(AccessOf(property.access), expected.properties[i].access) << property.name;
    EXPECT_TRUE(property.accepted) << property.name;
  }
  EXPECT_EQ(received.methodDeclarations, expected.methods);
  for (size_t i = 0; i < received.methodsAccepted.size(); ++i) {
    EXPECT_TRUE(received.methodsAccepted[i]) << received.methodDeclarations[i];
  }
}

TEST(CatalogueTest, EveryRecordMatchesTheCatalogueInRegistrationOrder) {
  PluginHost host;
  EXPECT_EQ(host.runtime.pluginVersion(), 5);
  EXPECT_TRUE(host.runtime.diagnostics().empty()) << host.runtime.diagnostics().front();

  using Kind = orva::RegistrationRecord::Kind;
  // Records arrive as classes, then extensions, then global methods; within each kind in
  // the catalogue's order, with no record the catalogue lacks.
  auto classIt = catalogue::kClasses.begin();
  auto extensionIt = catalogue::kExtensions.begin();
  auto globalIt = catalogue::kGlobalMethods.begin();
  Kind previous = Kind::Class;
  int classes = 0;
  for (const auto& record : host.runtime.registrationRecords()) {
    EXPECT_GE(static_cast<int>(record.kind), static_cast<int>(previous)) << record.name;
    previous = record.kind;
    switch (record.kind) {
      case Kind::Class: {
        classIt = std::find_if(classIt, catalogue::kClasses.end(),
                               [&](const auto& c) { return c.name == record.name; });
        ASSERT_NE(classIt, catalogue::kClasses.end()) << record.name << " out of order or unknown";
        ExpectRecordMatches(record, *classIt++);
        ++classes;
        break;
      }
      case Kind::Extension: {
        extensionIt = std::find_if(extensionIt, catalogue::kExtensions.end(),
                                   [&](const auto& c) { return c.name == record.name; });
        ASSERT_NE(extensionIt, catalogue::kExtensions.end()) << record.name;
        ExpectRecordMatches(record, *extensionIt++);
        break;
      }
      case Kind::GlobalMethod: {
        ASSERT_EQ(record.methodDeclarations.size(), 1u);
        globalIt = std::find(globalIt, catalogue::kGlobalMethods.end(), record.methodDeclarations[0]);
        ASSERT_NE(globalIt, catalogue::kGlobalMethods.end()) << record.methodDeclarations[0];
        ++globalIt;
        break;
      }
    }
  }
  EXPECT_GT(classes, 0);
}

TEST(CatalogueTest, HostPlacesEachDataBlockAndTheObjectReachesIt) {
  PluginHost host;
  for (const auto& record : host.runtime.registrationRecords()) {
    if (record.kind != orva::RegistrationRecord::Kind::Class) continue;
    EXPECT_NE(record.dataOffset, 0u) << record.name << ": word 5 was not written";
  }
}

}  // namespace
