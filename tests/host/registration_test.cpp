// Loading a plugin, what registration keeps of its records, the entry resolver, and the
// media runtime's state reached through the host.
#include <cstdlib>
#include <set>

#include "host_fixture.h"
#include "api/Gestalt.h"
#include "api/QTML.h"

using orva::RegistrationRecord;
using orva::Runtime;
using orva::Value;

namespace {

const RegistrationRecord& recordOf(Runtime& runtime, const std::string& name) {
  for (const RegistrationRecord& r : runtime.registrationRecords()) {
    if (r.name == name) return r;
  }
  throw std::runtime_error("no record " + name);
}

TEST_F(HostTest, RecordsAreKeptInArrivalOrderWithTheirVerdicts) {
  EXPECT_EQ(rt().pluginVersion(), std::optional<std::int32_t>(5));
  std::vector<std::string> seen;
  for (const RegistrationRecord& r : rt().registrationRecords()) {
    const char* kind = r.kind == RegistrationRecord::Kind::Class ? "class" : r.kind == RegistrationRecord::Kind::Extension ? "extension" : "global";
    seen.push_back(std::string(kind) + " " + (r.name.empty() ? r.methodDeclarations.at(0) : r.name) +
                   (r.accepted ? "" : " (refused)"));
  }
  const std::vector<std::string> expected = {
      "class Widget", "class Gadget", "class Sequence", "class Clip", "class Orphan (refused)",
      "class Elder (refused)", "extension MoviePlayer", "extension FolderItem",
      "extension NoSuchHostClass (refused)",
      "global Sum3(a As Integer, b As Double, c As Integer) As Double", "global EventLog() As String",
      "global ClearEventLog()", "global EnterMovies() As Boolean", "global NewGadget(level As Integer) As Gadget",
      "global NewByName(name As String) As Widget", "global Sum3(a As Integer) As Integer (refused)"};
  EXPECT_EQ(seen, expected);
  EXPECT_TRUE(diagnosed("class Orphan refused: unknown superclass 'NoSuchBase'"));
  EXPECT_TRUE(diagnosed("class Elder refused: interface version 4, expected 5"));
  EXPECT_TRUE(diagnosed("extension of NoSuchHostClass refused: no host class of that name"));
  EXPECT_TRUE(diagnosed("\"Sum3(a As Integer) As Integer\" refused: a global method of that name exists already"));
  EXPECT_FALSE(rt().hasClass("Orphan"));
}

TEST_F(HostTest, HostWritesEachClassBlockOffsetIntoWordFive) {
  for (const char* name : {"Widget", "Gadget", "Sequence", "Clip"}) {
    const RegistrationRecord& record = recordOf(rt(), name);
    const orva::ClassInfo info = rt().classInfo(name);
    EXPECT_GT(record.dataOffset, 0u) << name << ": word 5 left as the plugin handed it over";
    EXPECT_EQ(record.dataOffset, info.dataOffset) << name;
    EXPECT_EQ(record.dataSize, info.dataSize) << name;
    EXPECT_EQ(info.dataOffset % 8, 0u) << name;
    if (!info.superclass.empty()) {
      const orva::ClassInfo super = rt().classInfo(info.superclass);
      EXPECT_GE(info.dataOffset, super.dataOffset + super.dataSize) << name << " overlaps " << info.superclass;
    }
  }
}

TEST_F(HostTest, FaultyMembersAreRefusedAloneAndTheRestRegisters) {
  struct Refusal {
    const char* member;
    const char* why;
  };
  const Refusal refusals[] = {
      {"property Ghost", "unknown type 'NoSuchClass'"},
      {"property Overhang", "field offset 42 lies outside the 44-byte data block"},
      {"method \"Broken(x As) As Integer\"", "expected the type of parameter 1"},
      {"method \"Twice(a As Integer, A As Double)\"", "parameter 2 repeats the name 'A'"},
      {"method \"Lost(x As Nowhere)\"", "parameter 1 (x): unknown type 'Nowhere'"},
  };
  for (const Refusal& r : refusals) {
    EXPECT_TRUE(diagnosed(std::string("class Widget: ") + r.member + " refused: " + r.why)) << r.member;
  }
  const orva::ClassInfo widget = rt().classInfo("Widget");
  std::set<std::string> names;
  for (const auto& p : widget.properties) names.insert(p.name);
  for (const auto& m : widget.methods) names.insert(m.name);
  for (const char* refused : {"Ghost", "Overhang", "Broken", "Twice", "Lost"}) EXPECT_EQ(names.count(refused), 0u) << refused;
  // Members registered after the refused ones still work.
  for (const char* later : {"Stored", "StoredFlag", "Toggle", "Reset", "Mix", "Describe"}) EXPECT_EQ(names.count(later), 1u) << later;
  const RegistrationRecord& record = recordOf(rt(), "Widget");
  for (std::size_t i = 0; i < record.methodDeclarations.size(); ++i) {
    const bool refused = record.methodDeclarations[i].starts_with("Broken") ||
                         record.methodDeclarations[i].starts_with("Twice") ||
                         record.methodDeclarations[i].starts_with("Lost");
    EXPECT_EQ(record.methodsAccepted[i], !refused) << record.methodDeclarations[i];
  }
}

TEST_F(HostTest, ClassInfoDescribesMembersAsRegistered) {
  const orva::ClassInfo widget = rt().classInfo("Widget");
  EXPECT_FALSE(widget.hostClass);
  auto property = [&](const std::string& name) {
    for (const auto& p : widget.properties) {
      if (p.name == name) return p;
    }
    throw std::runtime_error("no property " + name);
  };
  EXPECT_EQ(property("Flag").typeName, "Boolean") << "type names are canonical";
  EXPECT_EQ(property("Partner").typeName, "Widget");
  EXPECT_EQ(property("Serial").access, orva::PropertyAccess::ReadOnly);
  EXPECT_EQ(property("Count").access, orva::PropertyAccess::ReadWrite);
  EXPECT_EQ(property("Stored").access, orva::PropertyAccess::DataField);
  const orva::MethodInfo* found = nullptr;
  for (const auto& m : widget.methods) {
    if (m.name == "Swap") found = &m;
  }
  ASSERT_NE(found, nullptr);
  const orva::MethodInfo& swap = *found;
  EXPECT_EQ(swap.declaration, "Swap(ByRef text As String, replacement As String) As Integer");
  ASSERT_EQ(swap.parameters.size(), 2u);
  EXPECT_TRUE(swap.parameters[0].byRef);
  EXPECT_FALSE(swap.parameters[1].byRef);
  EXPECT_EQ(swap.resultType, "Integer");
  ASSERT_TRUE(rt().classInfo("Sequence").constructorMethod);
  EXPECT_EQ(rt().classInfo("Sequence").constructorMethod->parameters.size(), 3u);
  EXPECT_TRUE(rt().classInfo("Movie").hostClass);
  const auto folderMethods = rt().classInfo("FolderItem").methods;
  ASSERT_EQ(folderMethods.size(), 3u);
  EXPECT_TRUE(folderMethods[0].fromExtension);
  EXPECT_EQ(rt().globalMethods().size(), 6u);
  const std::vector<std::string> classes = rt().classNames();
  EXPECT_EQ(std::vector<std::string>(classes.end() - 4, classes.end()),
            (std::vector<std::string>{"Widget", "Gadget", "Sequence", "Clip"}));
}

TEST_F(HostTest, ResolverAnswersEveryEntryPointByItsExactName) {
  const char* const names[] = {
      "RegisterPluginVersion", "PluginRegisterClass", "PluginRegisterClassExtension", "PluginRegisterMethod",
      "ORVAenterMovies", "PluginNewInstance", "ORVALockObject", "ORVAUnlockObject", "ORVABuildString",
      "ORVAUnlockString", "StringGetCString", "ORVApathFromFolderItem", "getMovieMovie", "ORVASetMovieMovie",
      "getMoviePlayerController", "ORVABuildPictureFromGWorld", "ORVABuildPictureFromDIB",
      "lockPictureDescription", "unlockPictureDescription"};
  std::set<void*> addresses;
  for (const char* name : names) {
    void* address = rt().entryResolver()(name);
    EXPECT_NE(address, nullptr) << name;
    addresses.insert(address);
  }
  EXPECT_EQ(addresses.size(), std::size(names)) << "two names share an entry point";
  for (const char* unknown : {"orvalockobject", "ORVALockObjectX", "ORVAPluginMain", ""}) {
    EXPECT_EQ(rt().entryResolver()(unknown), nullptr) << unknown;
  }
  EXPECT_EQ(rt().entryResolver()(nullptr), nullptr);
}

TEST_F(HostTest, EnterMoviesIsAskedUntilTheToolboxSaysYes) {
  rt().injectFailure("EnterMovies", -108, 0, 1);
  EXPECT_EQ(rt().call("EnterMovies"), Value(false));
  EXPECT_EQ(rt().call("EnterMovies"), Value(true));
  rt().injectFailure("EnterMovies", -108, 0, -1);
  EXPECT_EQ(rt().call("EnterMovies"), Value(true)) << "asked again once entered";
  rt().clearInjectedFailures();
}

// The hooks reach the media runtime: a host program sees their effect through toolbox calls.
TEST_F(HostTest, MediaRuntimeHooksReachTheToolbox) {
  rt().setReportedQuickTimeVersion(0x02100000);
  SInt32 version = 0;
  ASSERT_EQ(Gestalt(gestaltQuickTime, &version), 0);
  EXPECT_EQ(version, 0x02100000);
  rt().setReportedQuickTimeVersion(0);
  ASSERT_EQ(Gestalt(gestaltQuickTime, &version), 0);
  EXPECT_EQ(version, kQTRuntimeQuickTimeVersion);

  std::string captured;
  rt().setDebugSink([&](std::string_view text) { captured += text; });
  OutputDebugStringA("first\r\n");
  OutputDebugStringA("second");
  EXPECT_EQ(captured, "first\r\nsecond");
  rt().setDebugSink({});
  testing::internal::CaptureStderr();
  OutputDebugStringA("to stderr");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "to stderr");
  EXPECT_EQ(captured, "first\r\nsecond");

  rt().injectFailure("Gestalt", -5551, 1, 1);
  EXPECT_EQ(Gestalt(gestaltQuickTime, &version), 0);
  EXPECT_EQ(Gestalt(gestaltQuickTime, &version), -5551);
  EXPECT_EQ(Gestalt(gestaltQuickTime, &version), 0);
}

TEST(RuntimeEnd, UndoesWhatItSetInTheToolbox) {
  {
    Runtime runtime(TEST_PLUGIN_PATH);
    runtime.setReportedQuickTimeVersion(0x01000000);
    runtime.injectFailure("Gestalt", -1, 0, -1);
    runtime.setDebugSink([](std::string_view) { FAIL() << "the sink outlived its Runtime"; });
  }
  SInt32 version = 0;
  EXPECT_EQ(Gestalt(gestaltQuickTime, &version), 0);
  EXPECT_EQ(version, kQTRuntimeQuickTimeVersion);
  testing::internal::CaptureStderr();
  OutputDebugStringA("after");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "after");
}

TEST(RuntimeLoading, FailsClearlyForAFileThatIsNoPlugin) {
  EXPECT_NE(errorOf([] { Runtime runtime("/nonexistent/libnothing.so"); }).find("cannot load plugin /nonexistent/libnothing.so"),
            std::string::npos);
  EXPECT_NE(errorOf([] { Runtime runtime(MEDIA_TOOLBOX_PATH); }).find("exports no ORVAPluginMain"), std::string::npos);
}

TEST(RuntimeLoading, OneRuntimeAtATimeAndEachLoadRegistersAfresh) {
  {
    Runtime first(TEST_PLUGIN_PATH);
    EXPECT_NE(errorOf([] { Runtime second(TEST_PLUGIN_PATH); }).find("a Runtime exists already"), std::string::npos);
    EXPECT_TRUE(first.hasClass("Widget")) << "the refused Runtime disturbed the first";
  }
  Runtime again(TEST_PLUGIN_PATH);
  EXPECT_TRUE(again.hasClass("Gadget"));
  EXPECT_EQ(again.registrationRecords().size(), 16u);
}

class PluginLocation : public testing::Test {
 protected:
  void TearDown() override { unsetenv(Runtime::kPluginVariable); }
};

TEST_F(PluginLocation, EnvironmentVariableNamesThePlugin) {
  setenv(Runtime::kPluginVariable, TEST_PLUGIN_PATH, 1);
  EXPECT_EQ(Runtime::locatePlugin("whatever.so"), TEST_PLUGIN_PATH);
  Runtime runtime;  // the default finds it too
  EXPECT_TRUE(runtime.hasClass("Widget"));
  setenv(Runtime::kPluginVariable, "/nonexistent/plugin.so", 1);
  EXPECT_NE(errorOf([] { Runtime::locatePlugin(); }).find("ORVA_PLUGIN names /nonexistent/plugin.so"), std::string::npos);
}

TEST_F(PluginLocation, FoundInTheLibraryFolderBesideTheExecutable) {
  unsetenv(Runtime::kPluginVariable);
  const std::filesystem::path plugin = TEST_PLUGIN_PATH;
  EXPECT_TRUE(std::filesystem::equivalent(Runtime::locatePlugin(plugin.filename().string()), plugin));
  const std::string message = errorOf([] { Runtime::locatePlugin("libnosuchplugin.so"); });
  EXPECT_NE(message.find("no plugin libnosuchplugin.so found: ORVA_PLUGIN is not set"), std::string::npos) << message;
}

}  // namespace
