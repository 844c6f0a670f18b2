#include "output_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <csignal>
#include <cstring>
#include <string>
#include <vector>

#include "api/MacErrors.h"
#include "api/ReplacingFiles.h"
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

std::string FileErrorText(OSErr err) {
  switch (err) {
    case dskFulErr:
      return "no space left on device";
    case dirNFErr:
      return "the folder does not exist";
    case fnfErr:
      return "the file written there is gone";
    case paramErr:
      return "the path is too long";
    default:
      return "the file system refused it (error " + std::to_string(err) + ")";
  }
}

// The media runtime makes, flushes and renames the file, as it does for its own saves.
TemporaryFile::TemporaryFile(const std::filesystem::path& target) {
  std::filesystem::path folder = target.parent_path();
  if (folder.empty()) folder = ".";
  std::vector<char> made(kPathBytes);
  if (const OSErr err = QTFileCreateBeside(target.c_str(), made.data(), made.size()); err != noErr) {
    throw Failure("cannot write into " + folder.string() + ": " + FileErrorText(err));
  }
  path_ = made.data();
  Register(path_.string());
}

TemporaryFile::~TemporaryFile() {
  if (placed_) return;
  Unregister(path_.string());
  QTFileRemove(path_.c_str());
}

void TemporaryFile::renameInto(const std::filesystem::path& target, mode_t mode) {
  const OSErr err = QTFileReplace(path_.c_str(), target.c_str(), static_cast<uint32_t>(mode));
  if (err != noErr) throw Failure("cannot write " + target.string() + ": " + FileErrorText(err));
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
