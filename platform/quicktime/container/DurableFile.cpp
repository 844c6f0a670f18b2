// The order of the steps is what makes the replacement durable; every system call is in
// FileIO.cpp.
#include "container/DurableFile.h"

#include <utility>

namespace qt::container {

namespace {

// Flush before rename: otherwise the rename can reach the disk before the data, and a power
// cut then leaves the final name on an empty file.
// An unnamed file (no temporary name) is linked into place instead.
Outcome place(RandomAccessFile& file, const std::string& temporary, const std::string& target, uint32_t mode) {
  if (Outcome o = file.sync(); !o) return o;
  if (Outcome o = file.setPermissions(mode); !o) return o;
  if (temporary.empty()) return file.linkInto(target);
  return renameFile(temporary, target);
}

}  // namespace

DurableFile::~DurableFile() { abandon(); }

DurableFile::DurableFile(DurableFile&& other) noexcept
    : file_(std::move(other.file_)),
      temporary_(std::move(other.temporary_)),
      target_(std::move(other.target_)),
      pending_(other.pending_),
      unnamed_(other.unnamed_) {
  other.temporary_.clear();
  other.pending_ = false;
}

DurableFile& DurableFile::operator=(DurableFile&& other) noexcept {
  if (this != &other) {
    abandon();
    file_ = std::move(other.file_);
    temporary_ = std::move(other.temporary_);
    target_ = std::move(other.target_);
    pending_ = other.pending_;
    unnamed_ = other.unnamed_;
    other.temporary_.clear();
    other.pending_ = false;
  }
  return *this;
}

Outcome DurableFile::begin(const std::string& target, DurableFile& out) {
  // What the saves did when they wrote into the file: a link is followed, and a file the
  // process may not write is refused even though its folder would let it be replaced.
  const std::string replaced = fileBehind(target);
  if (Outcome o = checkReplaceable(replaced); !o) return o;
  DurableFile made;
  if (Outcome o = RandomAccessFile::createUnnamedBeside(replaced, made.file_); o) {
    made.unnamed_ = true;
  } else if (o.status != Status::unimpErr) {
    return o;
  } else if (Outcome named = RandomAccessFile::createBeside(replaced, made.file_, made.temporary_); !named) {
    return named;
  }
  made.target_ = replaced;
  made.pending_ = true;
  out = std::move(made);
  return {};
}

Outcome DurableFile::commit(std::optional<uint32_t> mode) {
  if (!pending_) return {Status::paramErr, "no file to commit"};
  if (Outcome o = place(file_, temporary_, target_, mode ? *mode : permissionsForReplacing(target_)); !o) {
    abandon();
    return o;
  }
  temporary_.clear();
  pending_ = false;
  return syncFolder(folderOf(target_));
}

void DurableFile::abandon() {
  if (!pending_) return;
  file_.close();
  if (!temporary_.empty()) removeFile(temporary_);
  temporary_.clear();
  pending_ = false;
}

Outcome replaceWithFile(const std::string& temporaryPath, const std::string& target, uint32_t mode) {
  RandomAccessFile file;
  Outcome o = RandomAccessFile::open(temporaryPath, RandomAccessFile::Mode::Read, file);
  if (o) o = place(file, temporaryPath, target, mode);
  if (!o) {
    file.close();
    removeFile(temporaryPath);
    return o;
  }
  return syncFolder(folderOf(target));
}

}  // namespace qt::container
