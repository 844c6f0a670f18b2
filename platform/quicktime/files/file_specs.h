// File specifications: an FSSpec names a file by a folder number the runtime assigns and the
// file's name, so the whole native path survives, whatever its length or characters.
#pragma once

#include <optional>
#include <string>

#include "api/Movies.h"

namespace qt::files {

// The native path an FSSpec names, or nothing for a nil fileSpec, an unknown folder number or
// an empty name.
std::optional<std::string> PathOfSpec(const FSSpec* fileSpec);

// Fills fileSpec for an absolute path; bdNamErr when the path names no file (empty, or a name
// too long for a file name).
OSErr SpecOfPath(const std::string& absolutePath, FSSpec& fileSpec);

}  // namespace qt::files
