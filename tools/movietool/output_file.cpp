#include "output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>
#include <vector>

#include "cli.h"

namespace movietool {
namespace {

// Paths the signal handler may have to remove: fixed storage, since a handler cannot
// allocate, and a flag per slot so that it never reads a slot being written.
constexpr std::size_t kSlots = 8;
constexpr std::size_t kPathBytes = 4096;
struct Slot {
  std::atomic<bool> used{false};
  char path[kPathBytes];
};
std::array<Slot, kSlots> gSlots;

int Register(const std::string& path) {
  if (path.size() >= kPathBytes) return -1;
  for (std::size_t i = 0; i < kSlots; ++i) {
    if (gSlots[i].used.load()) continue;
    std::memcpy(gSlots[i].path, path.c_str(), path.size() + 1);
    gSlots[i].used.store(true);
    return static_cast<int>(i);
  }
  return -1;
}

void Unregister(const std::string& path) {
  for (Slot& slot : gSlots)
    if (slot.used.load() && path == slot.path) slot.used.store(false);
}

extern "C" void RemoveOnSignal(int signalNumber) {
  for (Slot& slot : gSlots)
    if (slot.used.load()) unlink(slot.path);
  std::signal(signalNumber, SIG_DFL);
  std::raise(signalNumber);
}

}  // namespace

TemporaryFile::TemporaryFile(const std::filesystem::path& target) {
  std::filesystem::path folder = target.parent_path();
  if (folder.empty()) folder = ".";
  std::string pattern = (folder / ("." + target.filename().string() + ".movietool-XXXXXX")).string();
  const int fd = mkstemp(pattern.data());
  if (fd < 0) {
    throw Failure("cannot write into " + folder.string() + ": " + std::strerror(errno));
  }
  close(fd);
  path_ = pattern;
  Register(path_.string());
}

TemporaryFile::~TemporaryFile() {
  if (placed_) return;
  Unregister(path_.string());
  unlink(path_.c_str());
}

void TemporaryFile::renameInto(const std::filesystem::path& target, mode_t mode) {
  if (chmod(path_.c_str(), mode) != 0 || std::rename(path_.c_str(), target.c_str()) != 0) {
    throw Failure("cannot write " + target.string() + ": " + std::strerror(errno));
  }
  placed_ = true;
  Unregister(path_.string());
}

mode_t NewFileMode() {
  const mode_t mask = umask(0);
  umask(mask);
  return static_cast<mode_t>(0666 & ~mask);
}

void InstallCleanupOnSignals() {
  for (int signalNumber : {SIGINT, SIGTERM, SIGHUP}) std::signal(signalNumber, RemoveOnSignal);
}

}  // namespace movietool
