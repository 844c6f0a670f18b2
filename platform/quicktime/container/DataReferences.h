// Data references: the movie's own file, or another file named by an alias record ('alis')
// or a URL ('url '), resolved against the folder of the movie file.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "container/Status.h"
#include "model/Media.h"

namespace qt::container {

struct ResolvedReference {
  bool self = false;  // the media is in the movie's own file
  std::string path;   // otherwise the file that holds it, absolute (the best guess when unresolved)
};

// Resolves a reference for a movie whose file is in `movieFolder`. An alias tries, in turn,
// the path relative to the movie (its level counts, as alias records define them), its
// absolute path, and its file name beside the movie; a URL is file:// or relative to the
// movie. couldNotResolveDataRef when no such file exists, invalidDataRef when the reference
// cannot be read.
Outcome resolveDataReference(const model::DataReference& reference, const std::string& movieFolder, ResolvedReference& out);

model::DataReference makeSelfReference();
// An alias record for `target`, with the level counts that find it from `movieFolder` if
// both move together. Paths are made absolute first.
model::DataReference makeAliasReference(const std::string& target, const std::string& movieFolder);
// A 'url ' reference: relative to the movie when the target is inside its folder tree,
// file:// otherwise.
model::DataReference makeUrlReference(const std::string& target, const std::string& movieFolder);

// The parts of an alias record the resolution uses.
struct AliasRecord {
  std::string volumeName;
  std::string fileName;
  std::string posixPath;  // tag 18
  std::string macPath;    // tag 2, volume:folder:file
  int16_t levelsFrom = -1;
  int16_t levelsTo = -1;
};
Outcome parseAliasRecord(std::span<const uint8_t> record, AliasRecord& alias);

}  // namespace qt::container
