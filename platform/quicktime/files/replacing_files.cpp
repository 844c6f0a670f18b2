// The public way into the container layer's durable replacement, for host programs that
// write a file by its path and put it in place themselves.
#include <cstring>
#include <new>
#include <string>

#include "api/MacErrors.h"
#include "api/ReplacingFiles.h"
#include "container/DurableFile.h"
#include "files/movie_files.h"

namespace container = qt::container;

extern "C" {

OSErr QTFileCreateBeside(const char* targetPath, char* temporaryPath, size_t capacity) {
  if (targetPath == nullptr || targetPath[0] == '\0' || temporaryPath == nullptr || capacity == 0) return paramErr;
  try {
    container::RandomAccessFile file;
    std::string path;
    // Beside the file a link names, so that the rename can reach it (links may cross folders).
    if (container::Outcome o = container::RandomAccessFile::createBeside(container::fileBehind(targetPath), file, path);
        !o)
      return o.status == container::Status::fnfErr ? dirNFErr : qt::files::ToOSErr(o);
    file.close();
    if (path.size() >= capacity) {
      container::removeFile(path);
      return paramErr;
    }
    std::memcpy(temporaryPath, path.c_str(), path.size() + 1);
    return noErr;
  } catch (const std::bad_alloc&) {
    return memFullErr;
  }
}

OSErr QTFileReplace(const char* temporaryPath, const char* targetPath, uint32_t mode) {
  if (temporaryPath == nullptr || targetPath == nullptr || targetPath[0] == '\0') return paramErr;
  try {
    // A link keeps naming the file, which takes the new content, as writing into it would.
    return qt::files::ToOSErr(container::replaceWithFile(temporaryPath, container::fileBehind(targetPath), mode));
  } catch (const std::bad_alloc&) {
    return memFullErr;
  }
}

void QTFileRemove(const char* temporaryPath) {
  if (temporaryPath == nullptr) return;
  try {
    container::removeFile(temporaryPath);
  } catch (const std::bad_alloc&) {
    // The path could not be copied: the file stays, as a hidden file beside its target.
  }
}

OSErr QTFileWriteWhole(const char* path, const void* bytes, size_t size) {
  if (path == nullptr || path[0] == '\0' || (bytes == nullptr && size > 0)) return paramErr;
  try {
    container::DurableFile file;
    if (container::Outcome o = container::DurableFile::begin(path, file); !o)
      return o.status == container::Status::fnfErr ? dirNFErr : qt::files::ToOSErr(o);
    if (container::Outcome o = file.file().writeAt(0, bytes, size); !o) return qt::files::ToOSErr(o);
    return qt::files::ToOSErr(file.commit());
  } catch (const std::bad_alloc&) {
    return memFullErr;
  }
}

}  // extern "C"
