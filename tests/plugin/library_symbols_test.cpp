// What the plugin library shows the loader: one dynamic symbol, and no start-up code of ours.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::vector<std::string> Lines(const std::string& command) {
  std::vector<std::string> lines;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return lines;
  char buffer[512];
  while (fgets(buffer, sizeof buffer, pipe) != nullptr) {
    std::string line = buffer;
    if (!line.empty() && line.back() == '\n') line.pop_back();
    lines.push_back(line);
  }
  EXPECT_EQ(pclose(pipe), 0) << command;
  return lines;
}

TEST(LibrarySymbolsTest, OnlyThePluginEntryIsExported) {
  // Each line: address, type, name.
  std::vector<std::string> names;
  for (const auto& line : Lines("nm -D --defined-only '" MOVIEEDIT_PLUGIN_PATH "'")) {
    std::istringstream fields(line);
    std::string address, type, name;
    fields >> address >> type >> name;
    names.push_back(name);
  }
  EXPECT_EQ(names, std::vector<std::string>{"ORVAPluginMain"});
}

TEST(LibrarySymbolsTest, LoadingRunsNoInitialiserOfOurs) {
  const auto symbols = Lines("nm '" MOVIEEDIT_PLUGIN_PATH "'");
  ASSERT_FALSE(symbols.empty()) << "the library keeps its symbol table for this check";
  for (const auto& line : symbols) {
    EXPECT_EQ(line.find("_GLOBAL__sub_I"), std::string::npos) << line;
  }
}

}  // namespace
