// The host runtime as a shared library: it reaches the media runtime through the runtime
// library's C API, so none of the runtime's own code is copied into it.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

std::vector<std::string> Lines(const std::string& command) {
  std::vector<std::string> lines;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return lines;
  char buffer[1024];
  while (fgets(buffer, sizeof buffer, pipe) != nullptr) lines.emplace_back(buffer);
  EXPECT_EQ(pclose(pipe), 0) << command;
  return lines;
}

// The symbol table, not only the dynamic one: code linked in whole and kept hidden shows
// there too.
TEST(HostLibrary, HoldsNoCodeOfTheMediaRuntime) {
  const auto symbols = Lines("nm -C --defined-only '" HOSTRUNTIME_PATH "'");
  ASSERT_GT(symbols.size(), 100u) << "the library keeps its symbol table for this check";
  for (const std::string& line : symbols) EXPECT_EQ(line.find("qt::"), std::string::npos) << line;
}

}  // namespace
