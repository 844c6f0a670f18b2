// atomdump FILE [--max-depth N]: a movie file's atoms as a tree. Exit codes: 0 the tree is
// whole and the runtime reads the movie, 1 faults were found (marked "!" on their lines),
// 2 a usage error or a file that cannot be opened.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "AtomDump.h"

namespace {

constexpr const char* kUsage = "usage: atomdump FILE [--max-depth N]";

int UsageError(const std::string& message) {
  std::fprintf(stderr, "atomdump: %s\n%s\n", message.c_str(), kUsage);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  atomdump::Options options;
  const char* path = nullptr;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "-h" || arg == "--help") {
      std::printf(
          "%s\n\nPrints the atoms of a movie file as the media runtime's container layer reads them,\n"
          "one a line, indented by depth: type, offset, size and the fields of the atoms the\n"
          "runtime knows; faults are marked \"!\" on their line. The last line says whether the\n"
          "runtime reads the movie. --max-depth N shows atoms down to depth N (0: the top level).\n"
          "Exit codes: 0 whole, 1 faults found, 2 usage error or a file that cannot be opened.\n",
          kUsage);
      return 0;
    }
    if (arg == "--max-depth") {
      if (i + 1 == argc) return UsageError("--max-depth needs a number");
      char* end = nullptr;
      const long depth = std::strtol(argv[++i], &end, 10);
      if (*argv[i] == '\0' || *end != '\0' || depth < 0 || depth > 1000)
        return UsageError("--max-depth takes a number from 0 to 1000, not '" + std::string(argv[i]) + "'");
      options.maxDepth = static_cast<int>(depth);
    } else if (arg.size() > 1 && arg[0] == '-') {
      return UsageError("unknown option '" + arg + "'");
    } else if (path) {
      return UsageError("one file at a time");
    } else {
      path = argv[i];
    }
  }
  if (!path) return UsageError("no file given");
  std::string error;
  const int faults = atomdump::DumpFile(path, options, stdout, error);
  if (faults < 0) {
    std::fprintf(stderr, "atomdump: %s\n", error.c_str());
    return 2;
  }
  if (faults > 0) std::fprintf(stderr, "atomdump: %s: %d %s\n", path, faults, faults == 1 ? "fault" : "faults");
  return faults == 0 ? 0 : 1;
}
