// Results of the container layer, in the toolbox's own error codes so that the C API can
// hand them on unchanged.
#pragma once

#include <cstdint>
#include <string>

#include "api/MacTypes.h"

namespace qt::container {

enum class Status : int16_t {
  ok = 0,
  // File Manager and Memory Manager codes.
  unimpErr = -4,      // the system cannot do it here (a file system without unnamed files)
  dskFulErr = -34,    // no space left on the disk, or the user's quota is used up
  ioErr = -36,        // the file could not be read or written
  eofErr = -39,       // a read ran past the end of the file
  fnfErr = -43,       // no such file
  paramErr = -50,     // a caller passed something unusable
  memFullErr = -108,  // a movie atom too large to hold in memory
  // Movie Toolbox codes.
  couldNotResolveDataRef = -2000,  // a data reference names a file that is not there
  badImageDescription = -2001,
  badPublicMovieAtom = -2002,       // atom sizes that do not fit their parent or the file
  invalidMedia = -2008,             // a media header that cannot be used (time scale 0)
  invalidTrack = -2009,             // a track without its header or media, or a repeated ID
  invalidMovie = -2010,             // a movie header that cannot be used (time scale 0)
  invalidSampleTable = -2011,       // sample tables whose counts or entries disagree
  invalidDataRef = -2012,           // a data reference that cannot be read
  badEditList = -2017,              // an edit list whose entries do not fit or make no sense
  invalidSampleDescIndex = -2039,   // a chunk naming a description that does not exist
  invalidSampleDescription = -2041, // a sample description of impossible size
  noMovieFound = -2048,             // a file without a movie atom
  badDataRefIndex = -2050,          // a description naming a data reference that does not exist
};

constexpr OSErr toOSErr(Status s) { return static_cast<OSErr>(s); }

// A four-char code as text, for messages.
std::string fourccText(uint32_t type);

// A status with a line saying where it came from, for messages and tests.
struct Outcome {
  Status status = Status::ok;
  std::string detail;

  Outcome() = default;
  Outcome(Status s, std::string d = {}) : status(s), detail(std::move(d)) {}
  bool ok() const { return status == Status::ok; }
  explicit operator bool() const { return ok(); }
};

}  // namespace qt::container
