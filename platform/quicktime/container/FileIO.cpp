// POSIX implementation; 64-bit offsets even in the 32-bit build (cmake/LargeFiles.cmake).
#include "container/FileIO.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

static_assert(sizeof(off_t) == 8, "movies of 2 GiB and more need a 64-bit off_t: build with cmake/LargeFiles.cmake");

#include <cerrno>
#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

namespace qt::container {

namespace {

Status statusOfErrno(int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR:
      return Status::fnfErr;
    case ENOMEM:
      return Status::memFullErr;
    case ENOSPC:
    case EDQUOT:
      return Status::dskFulErr;
    default:
      return Status::ioErr;
  }
}

StepGate gStepGate = nullptr;

Outcome askGate(const char* step) {
  if (gStepGate == nullptr) return {};
  const Status s = gStepGate(step);
  if (s != Status::ok) return {s, std::string(step) + " was refused"};
  return {};
}

Outcome askWriteGate() { return askGate("file.write"); }

// A torn write ("file.tornwrite"): the gate lets the first half of the bytes through and the
// rest fails, as a disk that fills up or a process killed part way leaves them.
Outcome askTornGate() { return askGate("file.tornwrite"); }

}  // namespace

void setStepGate(StepGate gate) { gStepGate = gate; }

void announceRollback() {
  if (gStepGate != nullptr) gStepGate("file.rollback");
}

RandomAccessFile::~RandomAccessFile() { close(); }

RandomAccessFile::RandomAccessFile(RandomAccessFile&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

RandomAccessFile& RandomAccessFile::operator=(RandomAccessFile&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

Outcome RandomAccessFile::open(const std::string& path, Mode mode, RandomAccessFile& file) {
  const int flags = mode == Mode::Read ? O_RDONLY : O_RDWR;
  int fd = ::open(path.c_str(), flags | O_CLOEXEC);
  if (fd < 0) return {statusOfErrno(errno), "cannot open " + path};
  struct stat info {};
  if (::fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
    ::close(fd);
    return {Status::fnfErr, path + " is not a file"};
  }
  file = RandomAccessFile();
  file.fd_ = fd;
  return {};
}

Outcome RandomAccessFile::createBeside(const std::string& target, RandomAccessFile& file, std::string& path) {
  // The hidden name says whose it is, shortened (never inside a character) to leave room for
  // what is added to it when the target's name is as long as a name can be.
  // It ends as the target's name does (".mp4"), since a new movie file's name tells which
  // kind of file it is to be (container/FileTypes.h).
  constexpr std::string_view kSuffix = ".tmp-XXXXXX";
  constexpr size_t kLongestExtension = 16;
  std::string name = fileNameOf(target);
  const size_t dot = name.find_last_of('.');
  const std::string extension =
      dot != std::string::npos && dot > 0 && name.size() - dot <= kLongestExtension ? name.substr(dot) : "";
  name.resize(name.size() - extension.size());
  size_t keep = std::min<size_t>(name.size(), NAME_MAX - 1 - kSuffix.size() - extension.size());
  while (keep > 0 && keep < name.size() && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80) --keep;
  name.resize(keep);
  std::string pattern = joinPath(folderOf(target), "." + name + std::string(kSuffix) + extension);
  // 0600, and no name another file has.
  const int fd = ::mkostemps(pattern.data(), static_cast<int>(extension.size()), O_CLOEXEC);
  if (fd < 0) return {statusOfErrno(errno), "cannot make a file beside " + target};
  file = RandomAccessFile();
  file.fd_ = fd;
  path = std::move(pattern);
  return {};
}

Outcome RandomAccessFile::createUnnamedBeside(const std::string& target, RandomAccessFile& file) {
#ifdef O_TMPFILE
  const int fd = ::open(folderOf(target).c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0) {
    // A folder that is not there is the caller's fault; a file system without unnamed files
    // is not, and a named one does instead.
    if (errno == ENOENT || errno == ENOTDIR || errno == EACCES)
      return {statusOfErrno(errno), "cannot make a file beside " + target};
    return {Status::unimpErr, "no unnamed files in the folder of " + target};
  }
  // Naming it later goes through /proc (linking a descriptor by itself needs a privilege).
  struct stat info {};
  if (::stat(("/proc/self/fd/" + std::to_string(fd)).c_str(), &info) != 0) {
    ::close(fd);
    return {Status::unimpErr, "no /proc to name an unnamed file through"};
  }
  file = RandomAccessFile();
  file.fd_ = fd;
  return {};
#else
  (void)file;
  return {Status::unimpErr, "no unnamed files in the folder of " + target};
#endif
}

Outcome RandomAccessFile::linkInto(const std::string& target) {
  if (Outcome o = askGate("file.rename"); !o) return o;
  const std::string self = "/proc/self/fd/" + std::to_string(fd_);
  if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, target.c_str(), AT_SYMLINK_FOLLOW) == 0) return {};
  if (errno != EEXIST) return {statusOfErrno(errno), "cannot give the new file the name " + target};
  // A file is there: the new one takes a hidden name first, which one rename then moves over
  // it. Only a kill between the two leaves that name behind.
  for (int tries = 0; tries < 100; ++tries) {
    RandomAccessFile probe;
    std::string hidden;
    if (Outcome o = createBeside(target, probe, hidden); !o) return o;
    probe.close();
    ::unlink(hidden.c_str());
    if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, hidden.c_str(), AT_SYMLINK_FOLLOW) != 0) {
      if (errno == EEXIST) continue;
      return {statusOfErrno(errno), "cannot give the new file a name beside " + target};
    }
    if (::rename(hidden.c_str(), target.c_str()) != 0) {
      const int error = errno;
      ::unlink(hidden.c_str());
      return {statusOfErrno(error), "cannot rename the new file to " + target};
    }
    return {};
  }
  return {Status::ioErr, "cannot find a free name beside " + target};
}

void RandomAccessFile::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

Outcome RandomAccessFile::size(uint64_t& size) const {
  struct stat info {};
  if (::fstat(fd_, &info) != 0) return {statusOfErrno(errno), "cannot read the file's size"};
  size = static_cast<uint64_t>(info.st_size);
  return {};
}

Outcome RandomAccessFile::readAt(uint64_t offset, void* buffer, size_t n) const {
  auto* out = static_cast<uint8_t*>(buffer);
  while (n > 0) {
    ssize_t got = ::pread(fd_, out, n, static_cast<off_t>(offset));
    if (got < 0) {
      if (errno == EINTR) continue;
      return {statusOfErrno(errno), "a read failed"};
    }
    if (got == 0) return {Status::eofErr, "a read ran past the end of the file"};
    out += got;
    offset += static_cast<uint64_t>(got);
    n -= static_cast<size_t>(got);
  }
  return {};
}

Outcome RandomAccessFile::writeAt(uint64_t offset, const void* buffer, size_t n) {
  if (Outcome o = askWriteGate(); !o) return o;
  if (Outcome torn = askTornGate(); !torn) {
    if (Outcome o = writeBytes(offset, buffer, n / 2); !o) return o;
    return torn;
  }
  return writeBytes(offset, buffer, n);
}

Outcome RandomAccessFile::putBack(uint64_t offset, const void* buffer, size_t n) {
  return writeBytes(offset, buffer, n);
}

Outcome RandomAccessFile::truncate(uint64_t size) {
  while (::ftruncate(fd_, static_cast<off_t>(size)) != 0) {
    if (errno != EINTR) return {statusOfErrno(errno), "cannot set the file's size"};
  }
  return {};
}

Outcome RandomAccessFile::writeBytes(uint64_t offset, const void* buffer, size_t n) {
  const auto* in = static_cast<const uint8_t*>(buffer);
  while (n > 0) {
    ssize_t put = ::pwrite(fd_, in, n, static_cast<off_t>(offset));
    if (put < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      return {statusOfErrno(error), std::string("a write failed: ") + std::strerror(error)};
    }
    in += put;
    offset += static_cast<uint64_t>(put);
    n -= static_cast<size_t>(put);
  }
  return {};
}

namespace {

// Where the data after `from` in the next n bytes of a file begins (at, from `from`) and how
// far it runs before a hole (length); all of it counts as data where the file system cannot
// tell.
void findData(int fd, uint64_t from, uint64_t n, uint64_t& at, uint64_t& length) {
  at = 0;
  length = n;
  const off_t data = ::lseek(fd, static_cast<off_t>(from), SEEK_DATA);
  if (data < 0) {
    if (errno == ENXIO) at = n, length = 0;  // nothing but a hole up to the end of the file
    return;
  }
  at = std::min<uint64_t>(static_cast<uint64_t>(data) - from, n);
  const off_t hole = ::lseek(fd, data, SEEK_HOLE);
  length = hole < data ? n - at : std::min<uint64_t>(static_cast<uint64_t>(hole - data), n - at);
}

}  // namespace

Outcome RandomAccessFile::copyFrom(const RandomAccessFile& source, uint64_t sourceOffset, uint64_t offset, uint64_t n) {
  if (Outcome o = askWriteGate(); !o) return o;
  if (Outcome torn = askTornGate(); !torn) {
    if (Outcome o = copyBytes(source, sourceOffset, offset, n / 2); !o) return o;
    return torn;
  }
  uint64_t sourceSize = 0, end = 0;
  if (Outcome o = source.size(sourceSize); !o) return o;
  if (Outcome o = size(end); !o) return o;
  if (sourceOffset > sourceSize || n > sourceSize - sourceOffset)
    return {Status::eofErr, "a copy ran past the end of its source"};
  const uint64_t copyEnd = offset + n;
  while (n > 0) {
    // Bytes this file already has must be overwritten, holes or not.
    uint64_t at = 0, length = std::min(n, end > offset ? end - offset : 0);
    if (offset >= end) findData(source.fd_, sourceOffset, n, at, length);
    if (length > 0)
      if (Outcome o = copyBytes(source, sourceOffset + at, offset + at, length); !o) return o;
    sourceOffset += at + length;
    offset += at + length;
    n -= at + length;
    if (length > 0) end = std::max(end, offset);
  }
  // A hole at the end of the copy still makes the file that long.
  if (copyEnd > end && ::ftruncate(fd_, static_cast<off_t>(copyEnd)) != 0)
    return {statusOfErrno(errno), "cannot set the file's size"};
  return {};
}

Outcome RandomAccessFile::copyBytes(const RandomAccessFile& source, uint64_t sourceOffset, uint64_t offset,
                                    uint64_t n) {
  // The kernel copies page by page from the source's page cache into this file's: where
  // the two offsets lie at different places within the cache's large pages, every page is
  // written in two pieces, and such a copy (any flattened movie, whose media move by the
  // length of the new header) is measured at about 1.6 times the time of a copy through a
  // buffer that stays in the processor's cache. Where the offsets line up, the kernel copy
  // is as fast, and a file system that can share blocks (which needs them lined up) does.
  constexpr uint64_t kKernelCopyAlignment = 64u << 10;
  const bool linedUp = (sourceOffset - offset) % kKernelCopyAlignment == 0;
  while (linedUp && n > 0) {
    loff_t from = static_cast<loff_t>(sourceOffset), to = static_cast<loff_t>(offset);
    const size_t step = static_cast<size_t>(std::min<uint64_t>(n, 1u << 30));
    const ssize_t copied = ::copy_file_range(source.fd_, &from, fd_, &to, step, 0);
    if (copied < 0 && errno == EINTR) continue;
    if (copied < 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)) break;
    if (copied < 0) return {statusOfErrno(errno), std::string("a copy failed: ") + std::strerror(errno)};
    if (copied == 0) return {Status::eofErr, "a copy ran past the end of its source"};
    sourceOffset += static_cast<uint64_t>(copied);
    offset += static_cast<uint64_t>(copied);
    n -= static_cast<uint64_t>(copied);
  }
  // Through a buffer small enough to stay in the processor's cache between the read and the
  // write (larger ones measured slower); the copy was let through the write gate as one step.
  // One per thread, kept: a flatten copies its runs in many calls, and a new buffer each
  // time costs its page faults again.
  constexpr size_t kBufferBytes = 1u << 20;
  thread_local std::vector<uint8_t> buffer;
  if (n > 0 && buffer.empty()) buffer.resize(kBufferBytes);
  while (n > 0) {
    const size_t step = static_cast<size_t>(std::min<uint64_t>(n, buffer.size()));
    if (Outcome o = source.readAt(sourceOffset, buffer.data(), step); !o) return o;
    if (Outcome o = writeBytes(offset, buffer.data(), step); !o) return o;
    sourceOffset += step;
    offset += step;
    n -= step;
  }
  return {};
}

Outcome RandomAccessFile::sync() {
  if (Outcome o = askGate("file.sync"); !o) return o;
  return syncUngated();
}

Outcome RandomAccessFile::syncUngated() {
  while (::fsync(fd_) != 0) {
    if (errno != EINTR)
      return {statusOfErrno(errno), std::string("cannot flush the file to the disk: ") + std::strerror(errno)};
  }
  return {};
}

Outcome RandomAccessFile::setPermissions(uint32_t mode) {
  if (::fchmod(fd_, static_cast<mode_t>(mode & 07777)) != 0) return {statusOfErrno(errno), "cannot set the file's mode"};
  return {};
}

std::string fileBehind(const std::string& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return path;
  std::vector<char> resolved(PATH_MAX);
  if (::realpath(path.c_str(), resolved.data()) == nullptr) return path;
  return resolved.data();
}

Outcome checkReplaceable(const std::string& path) {
  if (::access(path.c_str(), F_OK) != 0) return {};
  if (::access(path.c_str(), W_OK) != 0) return {statusOfErrno(errno), "cannot write " + path};
  return {};
}

uint32_t permissionsForReplacing(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode)) return info.st_mode & 07777;
  // The umask can only be read by setting it: put straight back.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0644 & ~static_cast<uint32_t>(mask);
}

Outcome renameFile(const std::string& from, const std::string& to) {
  if (Outcome o = askGate("file.rename"); !o) return o;
  if (::rename(from.c_str(), to.c_str()) != 0) return {statusOfErrno(errno), "cannot rename " + from + " to " + to};
  return {};
}

void removeFile(const std::string& path) { ::unlink(path.c_str()); }

Outcome syncFolder(const std::string& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return {statusOfErrno(errno), "cannot open the folder " + folder};
  int result = 0;
  while ((result = ::fsync(fd)) != 0 && errno == EINTR) {
  }
  const int error = errno;
  ::close(fd);
  if (result != 0 && error != EINVAL && error != EROFS && error != ENOTSUP)
    return {statusOfErrno(error), "cannot flush the folder " + folder + " to the disk"};
  return {};
}

bool isPrivateFolder(const std::string& path, bool create) {
  if (create && ::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return false;
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return false;
  return S_ISDIR(info.st_mode) && info.st_uid == ::getuid() && (info.st_mode & 077) == 0;
}

uint32_t currentUser() { return static_cast<uint32_t>(::getuid()); }

bool fileExists(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool isDirectory(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::string folderOf(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string fileNameOf(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string joinPath(const std::string& folder, const std::string& relative) {
  if (relative.empty()) return folder;
  if (relative.front() == '/' || folder.empty()) return relative;
  if (folder.back() == '/') return folder + relative;
  return folder + "/" + relative;
}

std::string absolutePath(const std::string& path) {
  std::string full = path;
  if (full.empty() || full.front() != '/') {
    std::vector<char> cwd(PATH_MAX);
    if (::getcwd(cwd.data(), cwd.size())) full = joinPath(cwd.data(), path);
  }
  std::vector<std::string> parts;
  size_t i = 0;
  while (i <= full.size()) {
    size_t next = full.find('/', i);
    if (next == std::string::npos) next = full.size();
    std::string part = full.substr(i, next - i);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    i = next + 1;
  }
  std::string out;
  for (const std::string& part : parts) out += "/" + part;
  return out.empty() ? "/" : out;
}

}  // namespace qt::container
