// The file system calls of the container layer, in one place: random-access files with
// 64-bit offsets, and the few path operations data references need.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "container/Status.h"

namespace qt::container {

class RandomAccessFile {
 public:
  enum class Mode {
    Read,       // an existing file, read only
    ReadWrite,  // an existing file
    Create,     // a new, empty file, replacing any there
  };

  RandomAccessFile() = default;
  ~RandomAccessFile();
  RandomAccessFile(RandomAccessFile&& other) noexcept;
  RandomAccessFile& operator=(RandomAccessFile&& other) noexcept;
  RandomAccessFile(const RandomAccessFile&) = delete;
  RandomAccessFile& operator=(const RandomAccessFile&) = delete;

  static Outcome open(const std::string& path, Mode mode, RandomAccessFile& file);
  bool isOpen() const { return fd_ >= 0; }
  void close();

  Outcome size(uint64_t& size) const;
  // Reads exactly n bytes; fewer is eofErr.
  Outcome readAt(uint64_t offset, void* buffer, size_t n) const;
  Outcome writeAt(uint64_t offset, const void* buffer, size_t n);
  Outcome truncate(uint64_t size);
  // Copies n bytes from another file, inside the kernel where the system can (no user-space
  // buffer, and a file system may share the blocks); eofErr when the source ends first.
  Outcome copyFrom(const RandomAccessFile& source, uint64_t sourceOffset, uint64_t offset, uint64_t n);

 private:
  int fd_ = -1;
};

// Asked before every write and truncation, so the runtime can make a write fail on purpose
// (tests of what a failed write leaves behind); a non-ok status fails the write. Nil: none.
using WriteGate = Status (*)();
void setWriteGate(WriteGate gate);

bool fileExists(const std::string& path);
bool isDirectory(const std::string& path);
// The folder part of a path, without a trailing separator ("." for a bare name).
std::string folderOf(const std::string& path);
std::string fileNameOf(const std::string& path);
// `relative` taken from `folder`, unless it is absolute.
std::string joinPath(const std::string& folder, const std::string& relative);
// An absolute path with "." and ".." steps and repeated separators removed (relative paths
// are taken from the current folder).
std::string absolutePath(const std::string& path);

}  // namespace qt::container
