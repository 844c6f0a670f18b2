// A file that replaces another whole, so that a crash, a kill or a power cut at any moment
// leaves under the final name either the file that was there before (or none) or the new
// one complete, never an empty or a partial one. It is written as a file without a name in
// the target's folder where the file system can make one (so that a killed process leaves
// nothing behind), else under a hidden temporary name there; committing flushes it to the
// disk, gives it its mode, gives it the target's name in one step (a link, or a rename over
// the target) and flushes the folder, so that the new name itself survives a power cut.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "container/FileIO.h"
#include "container/Status.h"

namespace qt::container {

class DurableFile {
 public:
  DurableFile() = default;
  ~DurableFile();  // abandons the file unless it was committed
  DurableFile(DurableFile&& other) noexcept;
  DurableFile& operator=(DurableFile&& other) noexcept;
  DurableFile(const DurableFile&) = delete;
  DurableFile& operator=(const DurableFile&) = delete;

  // A new, empty file that will replace target; target itself is not touched until commit.
  // A target that links to a file stands for that file; a file there that this process
  // could not write is refused (ioErr), as opening it for writing would be.
  static Outcome begin(const std::string& target, DurableFile& out);

  RandomAccessFile& file() { return file_; }
  // The hidden name it is written under; empty for a file without a name.
  const std::string& temporaryPath() const { return temporary_; }
  bool unnamed() const { return unnamed_; }
  const std::string& target() const { return target_; }  // the file it replaces, links followed

  // Flushes, sets the mode (without one: permissionsForReplacing(target), what creating
  // the file in place would have given), renames over the target and flushes the folder.
  // The file stays open, now under the target's name. When a step before the rename fails
  // the file is abandoned and the target is as it was; after the rename only the folder's
  // flush can fail, and the new file is then in place.
  Outcome commit(std::optional<uint32_t> mode = std::nullopt);
  // Closes and removes the temporary file; the target is as it was.
  void abandon();

 private:
  RandomAccessFile file_;
  std::string temporary_;  // the hidden name, empty when unnamed
  std::string target_;
  bool pending_ = false;  // begun, and neither committed nor abandoned
  bool unnamed_ = false;
};

// The same commit for a temporary file that others wrote by its path (from createBeside):
// it is opened to be flushed, then takes the target's place. On a failure before the rename
// the temporary file is removed.
Outcome replaceWithFile(const std::string& temporaryPath, const std::string& target, uint32_t mode);

}  // namespace qt::container
