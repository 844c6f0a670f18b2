// The media runtime as a shared library: what it exports, and its API used from C.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "c_api_use.h"
#include "api/MacErrors.h"
#include "api/RuntimeHooks.h"

namespace {

// Every name the pattern's first group catches in the public headers.
std::set<std::string> ScanHeaders(const std::regex& pattern) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(QT_PUBLIC_HEADER_DIR)) {
    if (entry.path().extension() != ".h") continue;
    std::ifstream file(entry.path());
    std::stringstream text;
    text << file.rdbuf();
    const std::string source = text.str();
    for (std::sregex_iterator it(source.begin(), source.end(), pattern), end; it != end; ++it) {
      names.insert((*it)[1]);
    }
  }
  return names;
}

// Every function the public headers declare with QT_API (declarations start a line).
std::set<std::string> DeclaredFunctions() {
  return ScanHeaders(std::regex(R"((?:^|\n)QT_API\s+[^;(]*?\b([A-Za-z_][A-Za-z0-9_]*)\s*\()"));
}

// The declared functions marked as not implemented yet.
std::set<std::string> MarkedNotImplemented() {
  return ScanHeaders(
      std::regex(R"((?:^|\n)QT_API\s+QT_NOT_IMPLEMENTED\s+[^;(]*?\b([A-Za-z_][A-Za-z0-9_]*)\s*\()"));
}

struct Symbol {
  std::string type;
  std::string name;
};

std::vector<Symbol> ExportedSymbols() {
  std::vector<Symbol> symbols;
  const std::string command = std::string("nm -D --defined-only '") + MEDIATOOLBOX_FILE + "'";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return symbols;
  char line[1024];
  while (std::fgets(line, sizeof line, pipe) != nullptr) {
    std::istringstream fields(line);
    std::string address, type, name;
    if (fields >> address >> type >> name) {
      symbols.push_back({type, name});
    } else {
      std::istringstream noAddress(line);  // absolute symbols may come without an address
      if (noAddress >> type >> name) symbols.push_back({type, name});
    }
  }
  EXPECT_EQ(pclose(pipe), 0) << command;
  return symbols;
}

TEST(MediaToolboxLibrary, ExportsOnlyToolboxCallsAndRuntimeHooks) {
  const auto declared = DeclaredFunctions();
  ASSERT_GT(declared.size(), 200u) << "the header scan found the declarations";
  ASSERT_TRUE(declared.count("Gestalt") && declared.count("QTRuntimeSetVREntryTable"));

  // Symbols the linker itself defines in every shared object.
  const std::set<std::string> linkerSymbols = {"_init", "_fini", "_edata", "_end",
                                               "__bss_start"};
  const auto exported = ExportedSymbols();
  std::set<std::string> exportedNames;
  for (const Symbol& symbol : exported) {
    if (linkerSymbols.count(symbol.name)) continue;
    exportedNames.insert(symbol.name);
    EXPECT_TRUE(declared.count(symbol.name))
        << symbol.name << " (" << symbol.type << ") leaves the library but is no toolbox call";
    EXPECT_EQ(symbol.type, "T") << symbol.name << " is exported as something other than code";
  }
  for (const char* ground : {"Gestalt", "NewHandle", "DisposeHandle", "MemError", "EnterMovies",
                             "GetMoviesError", "OutputDebugStringA", "QTVRGetPanAngle",
                             "QTRuntimeInjectFailure", "QTRuntimeSetVREntryTable"}) {
    EXPECT_TRUE(exportedNames.count(ground)) << ground << " is missing from the library";
  }
}

// The library defines a declared call, or its header says it is not implemented yet: never
// both, never neither. The link does not catch a missing call nobody inside refers to.
TEST(MediaToolboxLibrary, DeclaredCallsAreDefinedOrMarkedNotImplemented) {
  const auto declared = DeclaredFunctions();
  const auto marked = MarkedNotImplemented();
  std::set<std::string> exported;
  for (const Symbol& symbol : ExportedSymbols()) exported.insert(symbol.name);
  ASSERT_TRUE(exported.count("EnterMovies")) << "nm read the library's symbols";
  for (const std::string& name : declared) {
    if (marked.count(name)) {
      EXPECT_FALSE(exported.count(name)) << name << " is implemented now: drop its QT_NOT_IMPLEMENTED mark";
    } else {
      EXPECT_TRUE(exported.count(name))
          << name << " is declared but the library does not define it: implement it or mark it QT_NOT_IMPLEMENTED";
    }
  }
}

TEST(MediaToolboxLibrary, TheCApiWorksFromC) {
  EXPECT_EQ(CHandleRoundTrip(), 0);
  EXPECT_GE(CReportedVersion(), 0x03000000);
  QTRuntimeSetReportedVersion(0x02100000);
  EXPECT_EQ(CReportedVersion(), 0x02100000);
  QTRuntimeSetReportedVersion(0);
  EXPECT_EQ(CUnknownGestalt(), gestaltUndefSelectorErr);
  EXPECT_EQ(CNeutralVRInstance(), qtvrUninitialized);
  EXPECT_EQ(CEnterMovies(), noErr);

  std::string captured;
  QTRuntimeSetDebugSink([](const char* text, void* sink) { *static_cast<std::string*>(sink) += text; },
                        &captured);
  CDebugLine("from C\r\n");
  QTRuntimeSetDebugSink(nullptr, nullptr);
  EXPECT_EQ(captured, "from C\r\n");
}

}  // namespace
