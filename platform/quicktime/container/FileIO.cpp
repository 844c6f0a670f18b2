// POSIX implementation; 64-bit offsets even in the 32-bit build.
#define _FILE_OFFSET_BITS 64

#include "container/FileIO.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <climits>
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
    default:
      return Status::ioErr;
  }
}

WriteGate gWriteGate = nullptr;

Outcome askWriteGate() {
  if (gWriteGate == nullptr) return {};
  const Status s = gWriteGate();
  if (s != Status::ok) return {s, "the write was refused"};
  return {};
}

}  // namespace

void setWriteGate(WriteGate gate) { gWriteGate = gate; }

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
  int flags = mode == Mode::Read ? O_RDONLY : mode == Mode::ReadWrite ? O_RDWR : (O_RDWR | O_CREAT | O_TRUNC);
  int fd = ::open(path.c_str(), flags | O_CLOEXEC, 0644);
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
  const auto* in = static_cast<const uint8_t*>(buffer);
  while (n > 0) {
    ssize_t put = ::pwrite(fd_, in, n, static_cast<off_t>(offset));
    if (put < 0) {
      if (errno == EINTR) continue;
      return {statusOfErrno(errno), "a write failed"};
    }
    in += put;
    offset += static_cast<uint64_t>(put);
    n -= static_cast<size_t>(put);
  }
  return {};
}

Outcome RandomAccessFile::copyFrom(const RandomAccessFile& source, uint64_t sourceOffset, uint64_t offset, uint64_t n) {
  if (Outcome o = askWriteGate(); !o) return o;
  while (n > 0) {
    loff_t from = static_cast<loff_t>(sourceOffset), to = static_cast<loff_t>(offset);
    const size_t step = static_cast<size_t>(std::min<uint64_t>(n, 1u << 30));
    const ssize_t copied = ::copy_file_range(source.fd_, &from, fd_, &to, step, 0);
    if (copied < 0 && errno == EINTR) continue;
    if (copied < 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)) break;
    if (copied < 0) return {statusOfErrno(errno), "a copy failed"};
    if (copied == 0) return {Status::eofErr, "a copy ran past the end of its source"};
    sourceOffset += static_cast<uint64_t>(copied);
    offset += static_cast<uint64_t>(copied);
    n -= static_cast<uint64_t>(copied);
  }
  // Where the kernel cannot copy between these files: through a buffer, in large blocks.
  std::vector<uint8_t> buffer(static_cast<size_t>(std::min<uint64_t>(n, 4u << 20)));
  while (n > 0) {
    const size_t step = static_cast<size_t>(std::min<uint64_t>(n, buffer.size()));
    if (Outcome o = source.readAt(sourceOffset, buffer.data(), step); !o) return o;
    if (Outcome o = writeAt(offset, buffer.data(), step); !o) return o;
    sourceOffset += step;
    offset += step;
    n -= step;
  }
  return {};
}

Outcome RandomAccessFile::truncate(uint64_t size) {
  if (Outcome o = askWriteGate(); !o) return o;
  if (::ftruncate(fd_, static_cast<off_t>(size)) != 0) return {statusOfErrno(errno), "cannot set the file's size"};
  return {};
}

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
