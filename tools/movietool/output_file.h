// Outputs are written under a temporary name in the output's own folder and take the real
// name in one rename, once they have been checked and flushed to the disk: a reader never
// sees half a file, a failed or interrupted run leaves nothing behind, and a power cut
// leaves the old output or the new one. The media runtime's file calls do the work.
#pragma once

#include <filesystem>
#include <string>
#include <sys/types.h>

#include "api/MacTypes.h"

namespace movietool {

class TemporaryFile {
 public:
  // A new, empty file beside target (same folder, hidden name). Throws Failure when the
  // folder does not exist or cannot be written.
  explicit TemporaryFile(const std::filesystem::path& target);
  ~TemporaryFile();  // removes the file unless it was renamed into place
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // Flushes the file, gives it mode's permissions and renames it to target, replacing what
  // is there. When this fails, the file is gone and target is as it was.
  void renameInto(const std::filesystem::path& target, mode_t mode);

 private:
  std::filesystem::path path_;
  bool placed_ = false;
};

// Why the media runtime could not write a file, in a few words ("no space left on device").
std::string FileErrorText(OSErr err);

// The mode a new file gets from the process's umask.
mode_t NewFileMode();

// Removes every temporary file still registered when SIGINT, SIGTERM or SIGHUP arrives,
// then dies of the signal as it would have without the handler.
void InstallCleanupOnSignals();

}  // namespace movietool
