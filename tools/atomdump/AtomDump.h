// atomdump: a movie file's atoms as a tree, as the container layer reads them, for finding
// out why a file does not open or what a writer put where.
#pragma once

#include <cstdio>
#include <string>

namespace atomdump {

struct Options {
  // Atoms deeper than this (0: the top level) are neither read nor shown.
  int maxDepth = 1 << 20;
};

// Prints the tree of `path` to `out`, one atom per line; a fault is marked at the end of the
// line where it was found ("  ! ..."). Returns the number of faults, or -1 when the file
// cannot be opened (with the reason in `error`).
int DumpFile(const std::string& path, const Options& options, std::FILE* out, std::string& error);

}  // namespace atomdump
