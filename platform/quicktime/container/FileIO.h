// The file system calls of the container layer, in one place (the runtime's only file that
// makes them): random-access files with 64-bit offsets, the steps a file that replaces
// another takes (DurableFile puts them in order), and the few path operations data
// references need.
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
  };

  RandomAccessFile() = default;
  ~RandomAccessFile();
  RandomAccessFile(RandomAccessFile&& other) noexcept;
  RandomAccessFile& operator=(RandomAccessFile&& other) noexcept;
  RandomAccessFile(const RandomAccessFile&) = delete;
  RandomAccessFile& operator=(const RandomAccessFile&) = delete;

  static Outcome open(const std::string& path, Mode mode, RandomAccessFile& file);
  // A new, empty file beside target (same folder, so that a rename can replace target),
  // under a hidden name no other file has, readable and writable by its owner only.
  static Outcome createBeside(const std::string& target, RandomAccessFile& file, std::string& path);
  // A new, empty file in target's folder with no name at all (a killed process leaves
  // nothing behind), readable and writable by its owner only; fails (unimpErr) where the
  // file system or the system cannot make one, or could not give it a name later.
  static Outcome createUnnamedBeside(const std::string& target, RandomAccessFile& file);
  // Gives a file from createUnnamedBeside the name target, replacing any file there, in one
  // step as renameFile does ("file.rename"): linked straight to target where no file is
  // there, else to a hidden name beside it that is then renamed over it.
  Outcome linkInto(const std::string& target);
  void close();

  Outcome size(uint64_t& size) const;
  // Reads exactly n bytes; fewer is eofErr.
  Outcome readAt(uint64_t offset, void* buffer, size_t n) const;
  Outcome writeAt(uint64_t offset, const void* buffer, size_t n);
  // A failed commit's undoing: bytes it changed written back, and the file given its old
  // size again. Neither asks the step gate, since putting a file back cannot be refused on
  // purpose without leaving what the refusal was meant to test.
  Outcome putBack(uint64_t offset, const void* buffer, size_t n);
  Outcome truncate(uint64_t size);
  Outcome syncUngated();
  // Waits until what was written is on the disk ("file.sync").
  Outcome sync();
  Outcome setPermissions(uint32_t mode);
  // Copies n bytes from another file, inside the kernel where the system can (no user-space
  // buffer, and a file system may share the blocks); eofErr when the source ends first. A
  // hole in a sparse source that lands past this file's end stays a hole (it reads as zeros
  // all the same), so copying from a sparse file costs only the data in it.
  Outcome copyFrom(const RandomAccessFile& source, uint64_t sourceOffset, uint64_t offset, uint64_t n);

 private:
  Outcome copyBytes(const RandomAccessFile& source, uint64_t sourceOffset, uint64_t offset, uint64_t n);
  Outcome writeBytes(uint64_t offset, const void* buffer, size_t n);  // writeAt without the gate

  int fd_ = -1;
};

// Asked before every step that changes what a file or folder holds, by the step's name:
// "file.write" (every write and copy), then "file.tornwrite" (refused: the step writes the
// first half of its bytes and fails), "file.sync", "file.rename"; and "file.rollback" as a
// failed commit starts putting the file back, its answer ignored (the moment a kill would
// leave the file as the failure did). The runtime
// makes a step fail on purpose through it (tests of what a failure leaves behind); a non-ok
// status fails the step before it starts. Nil: none.
using StepGate = Status (*)(const char* step);
void setStepGate(StepGate gate);
// Tells the gate "file.rollback": a failed commit is about to put its file back.
void announceRollback();

// The file a save to path writes: path itself, or the file it links to, so that replacing
// it keeps the link as writing into it did.
std::string fileBehind(const std::string& path);
// Whether a file at path may be replaced by this process's saves: none is there, or it is one
// the process could open for writing. A file it could not write stays, whatever its folder
// allows (ioErr).
Outcome checkReplaceable(const std::string& path);
// What a file made for a path gets when nothing else is asked: the mode of the file there
// now, or else a new file's (0644 less the process's umask).
uint32_t permissionsForReplacing(const std::string& path);
// Gives `from` the name `to` in one step, replacing any file there ("file.rename").
Outcome renameFile(const std::string& from, const std::string& to);
void removeFile(const std::string& path);
// Waits until the folder's entries (a rename into it) are on the disk. A file system that
// cannot flush a folder counts as done.
Outcome syncFolder(const std::string& folder);

// A folder of the user's that no one else can enter or list (a real folder, not a link to
// one), made first (mode 0700) when create is set and it is not there.
bool isPrivateFolder(const std::string& path, bool create);
// The user the process runs as, for names of private folders.
uint32_t currentUser();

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
