// Open movie files, by the reference numbers OpenMovieFile and CreateMovieFile hand out, and
// the appending of sample data to a movie's own file.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "container/FileIO.h"
#include "container/MovieFile.h"
#include "api/Movies.h"

namespace qt::files {

struct OpenMovieFileRecord {
  std::string path;
  bool writable = false;
  container::RandomAccessFile file;
  container::MovieFileLayout layout;  // as last read or written
  // The 'mdat' atom (64-bit size) that sample data is being appended to; 0: none yet.
  uint64_t appendingMediaData = 0;
};

// Keeps an open file under a new reference number (0 when none is left).
OSErr RegisterOpenFile(std::unique_ptr<OpenMovieFileRecord> record, SInt16& refNum);
// Closes the file; false when no file has that number.
bool CloseOpenFile(SInt16 refNum);
OpenMovieFileRecord* FindOpenFile(SInt16 refNum);
// An open, writable file at this path, or null.
OpenMovieFileRecord* FindWritableFile(const std::string& path);

// Appends sample bytes to the media data of an open file; offset receives where they start.
OSErr AppendMediaData(OpenMovieFileRecord& file, std::span<const uint8_t> bytes, uint64_t& offset);

// The container layer's outcomes as toolbox results.
inline OSErr ToOSErr(const container::Outcome& outcome) { return container::toOSErr(outcome.status); }

}  // namespace qt::files
