// What the Movie Toolbox tests share: file specifications, movies opened and made through
// the C API (closed and disposed at the end of a scope), machine-order descriptions, and
// the open file descriptors of the process.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "api/QuickTime.h"
#include "support/TestSupport.h"

namespace qt::movies::test {

using container::test::bigEndian32;
using container::test::frameChecksums;
using container::test::Json;
using container::test::openDescriptorCount;
using container::test::probe;
using container::test::ScratchFolder;
using container::test::topLevelAtoms;

FSSpec specFor(const std::string& path);

// A movie file opened with OpenMovieFile and NewMovieFromFile; error is the first failure.
struct OpenedMovie {
  SInt16 refNum = 0;
  Movie movie = nullptr;
  OSErr error = noErr;

  OpenedMovie() = default;
  OpenedMovie(const OpenedMovie&) = delete;
  OpenedMovie& operator=(const OpenedMovie&) = delete;
  ~OpenedMovie();
};
void openMovie(const std::string& path, SInt8 permission, OpenedMovie& out);

// A handle the test owns.
struct OwnedHandle {
  Handle h = nullptr;
  explicit OwnedHandle(Handle handle) : h(handle) {}
  OwnedHandle(const OwnedHandle&) = delete;
  OwnedHandle& operator=(const OwnedHandle&) = delete;
  ~OwnedHandle() { if (h) DisposeHandle(h); }
};
Handle handleWith(const std::vector<uint8_t>& bytes);
std::vector<uint8_t> bytesOf(Handle h);

// Machine-order descriptions, as callers build them.
Handle imageDescription(OSType codec, int16_t width, int16_t height, int16_t depth);
Handle soundDescription(OSType format, int16_t channels, int16_t bits, uint32_t rate);

// Raw RGB frames and big-endian 16-bit sound, different for every n.
std::vector<uint8_t> rawFrame(int n, int width, int height);
std::vector<uint8_t> toneSamples(uint32_t count);

// Builds a movie in a new file through the C API: `frames` raw 64x48 frames at ten a second
// in a movie of time scale 600, and, when asked, a second of 8 kHz sound; then adds the
// movie resource and closes everything. Returns the first error.
OSErr writeTestMovie(const std::string& path, int frames, bool withSound);

template <class T>
T nativeField(const std::vector<uint8_t>& bytes, size_t offset) {
  T value{};
  if (offset + sizeof value <= bytes.size()) std::memcpy(&value, bytes.data() + offset, sizeof value);
  return value;
}

}  // namespace qt::movies::test
