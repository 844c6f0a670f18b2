// Open movie files, by the reference numbers OpenMovieFile and CreateMovieFile hand out, and
// the appending of sample data to a movie's own file.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "container/FileIO.h"
#include "container/MovieFile.h"
#include "qt/Movies.h"

namespace qt::files {

struct OpenMovieFileRecord {
  std::string path;
  bool writable = false;
  container::RandomAccessFile file;
  container::MovieFileLayout layout;  // as last read or written
  // The 'mdat' atom (64-bit size) that sample data is being appended to; 0: none yet.
  uint64_t appendingMediaData = 0;
};

OpenMovieFileRecord* FindOpenFile(SInt16 refNum);
// An open, writable file at this path, or null.
OpenMovieFileRecord* FindWritableFile(const std::string& path);

// Appends sample bytes to the media data of an open file; offset receives where they start.
OSErr AppendMediaData(OpenMovieFileRecord& file, std::span<const uint8_t> bytes, uint64_t& offset);

// The container layer's outcomes as toolbox results.
inline OSErr ToOSErr(const container::Outcome& outcome) { return container::toOSErr(outcome.status); }

}  // namespace qt::files
