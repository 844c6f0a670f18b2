#include "output_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cctype>
#include <chrono>
#include <csignal>
#include <cstring>
#include <string>
#include <string_view>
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

namespace {

// A hidden name the media runtime gives a temporary file beside a target: ".NAME.tmp-XXXXXX",
// then the target's extension if it had one.
bool IsTemporaryName(const std::string& name) {
  constexpr std::string_view kMark = ".tmp-";
  if (name.size() < 1 + kMark.size() + 6 || name[0] != '.') return false;
  for (std::size_t at = name.find(kMark, 1); at != std::string::npos; at = name.find(kMark, at + 1)) {
    const std::size_t random = at + kMark.size();
    if (random + 6 > name.size()) return false;
    bool letters = true;
    for (std::size_t i = random; i < random + 6; ++i)
      letters = letters && std::isalnum(static_cast<unsigned char>(name[i]));
    const std::string rest = name.substr(random + 6);
    if (letters && (rest.empty() || (rest[0] == '.' && rest.size() <= 16 && rest.find('.', 1) == std::string::npos)))
      return true;
  }
  return false;
}

// Temporary files a run that was killed (kill -9, a power cut) left in a folder: ours (this
// user's, by their hidden name) and untouched for an hour, so that a run still writing one
// now keeps it. Nothing here may stop the command: a file that will not go stays.
void RemoveStaleTemporaries(const std::filesystem::path& folder) {
  constexpr auto kStale = std::chrono::hours(1);
  std::error_code error;
  std::filesystem::directory_iterator entries(folder, error);
  if (error) return;
  const auto now = std::filesystem::file_time_type::clock::now();
  for (const auto& entry : entries) {
    const std::string name = entry.path().filename().string();
    if (!IsTemporaryName(name)) continue;
    struct stat info{};
    if (lstat(entry.path().c_str(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != getuid()) continue;
    const auto written = std::filesystem::last_write_time(entry.path(), error);
    if (error || now - written < kStale) continue;
    std::filesystem::remove(entry.path(), error);
  }
}

}  // namespace

// The media runtime makes, flushes and renames the file, as it does for its own saves.
TemporaryFile::TemporaryFile(const std::filesystem::path& target) {
  std::filesystem::path folder = target.parent_path();
  if (folder.empty()) folder = ".";
  RemoveStaleTemporaries(folder);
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
