// Movie files: finding and reading the movie atom without loading media data, and writing
// the movie atom back into a file.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "container/Status.h"
#include "model/Movie.h"

namespace qt::container {

struct AtomLocation {
  uint64_t offset = 0;
  uint64_t size = 0;  // whole atom, header included
  bool present() const { return size != 0; }
};

// What reading learned about a file's top level, for writing back into it.
struct MovieFileLayout {
  uint64_t fileSize = 0;
  AtomLocation movieAtom;              // the movie atom read
  std::vector<AtomLocation> mediaData;  // every 'mdat'
  AtomLocation openEndedAtom;          // a last atom whose size field said "to the end of the file"
  bool hasFileType = false;            // an 'ftyp' atom
};

// Reads the movie of a movie file: walks the top-level atoms by their headers (the movie
// atom may come before or after the media data; 'free', 'skip', 'wide' and anything else
// are stepped over), reads the first movie atom and parses it, and checks that every chunk
// in the file itself lies inside the file. On failure `movie` is left as it was.
Outcome readMovieFile(const std::string& path, model::Movie& movie, MovieFileLayout* layout = nullptr);
Outcome readMovieFileBytes(std::span<const uint8_t> file, model::Movie& movie, MovieFileLayout* layout = nullptr);

// UpdateMovieResource: replaces the movie atom that `layout` names. A new atom that fits
// goes in its place, the rest of the old space becoming a 'free' atom; one that does not
// fit is appended and the old one becomes 'free'; a movie atom at the end of the file is
// simply rewritten there. Without a movie atom in `layout` the new one is appended.
// `layout` is updated to the file as written.
Outcome writeMovieIntoFile(const std::string& path, const model::Movie& movie, MovieFileLayout& layout);

// AddMovieResource: appends a movie atom to a file (after closing an open-ended last atom).
Outcome appendMovieToFile(const std::string& path, const model::Movie& movie, MovieFileLayout& layout);

// The 'ftyp' atom our movie files start with.
std::vector<uint8_t> fileTypeAtom();
// An 'mdat' header for `payload` bytes of media: 8 bytes, or 16 with a 64-bit size.
std::vector<uint8_t> mediaDataHeader(uint64_t payload);

}  // namespace qt::container
