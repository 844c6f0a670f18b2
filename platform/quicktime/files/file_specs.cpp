/*
 * Turns native paths into FSSpecs and back through one process-wide table of folders. SpecOfPath
 * splits a path, finds or adds its folder and stores the folder's number in parID; PathOfSpec
 * looks that number up and joins folder and name again. A number therefore means something only
 * within the process that assigned it. NativePathNameToFSSpec is the C entry, which makes the path
 * absolute first.
 */
#include "files/file_specs.h"

#include <cstring>
#include <map>
#include <new>
#include <vector>

#include "container/FileIO.h"
#include "runtime/movies_error.h"

namespace qt::files {
namespace {

// Folder numbers are never reused, so an FSSpec stays valid for the life of the process.
struct FolderNumbers {
  std::map<std::string, SInt32> byPath;
  std::vector<std::string> paths;  // folder number n is paths[n - kFirstFolder]
};
constexpr SInt32 kFirstFolder = 2;

// Never deleted, so the table still works while other statics are destroyed at exit.
FolderNumbers& Folders() {
  static FolderNumbers* const folders = new FolderNumbers;
  return *folders;
}


}  // namespace

std::optional<std::string> PathOfSpec(const FSSpec* fileSpec) {
  if (fileSpec == nullptr) return std::nullopt;
  const FolderNumbers& folders = Folders();
  // The lower bound is tested first, so the subtraction cannot go negative before the cast to
  // size_t.
  if (fileSpec->parID < kFirstFolder || static_cast<size_t>(fileSpec->parID - kFirstFolder) >= folders.paths.size())
    return std::nullopt;
  const size_t length = fileSpec->name[0];
  if (length == 0) return std::nullopt;
  const std::string& folder = folders.paths[static_cast<size_t>(fileSpec->parID - kFirstFolder)];
  std::string name(reinterpret_cast<const char*>(fileSpec->name + 1), length);
  // The root already ends in a slash: "/" and "a" give "/a", not "//a".
  return folder == "/" ? "/" + name : folder + "/" + name;
}

OSErr SpecOfPath(const std::string& path, FSSpec& fileSpec) {
  const std::string name = container::fileNameOf(path);
  // The length has to fit the single byte name[0], hence 255.
  if (name.empty() || name.size() > 255 || name.find('\0') != std::string::npos) return bdNamErr;
  const std::string folder = container::folderOf(path);
  FolderNumbers& folders = Folders();
  try {
    auto found = folders.byPath.find(folder);
    SInt32 number = 0;
    if (found != folders.byPath.end()) {
      number = found->second;
    } else {
      // With three folders known, the next gets 2 + 3 = 5.
      number = kFirstFolder + static_cast<SInt32>(folders.paths.size());
      folders.paths.push_back(folder);
      folders.byPath.emplace(folder, number);
    }
    // Nothing from here on allocates, so memFullErr leaves the caller's fileSpec untouched.
    std::memset(&fileSpec, 0, sizeof fileSpec);
    fileSpec.vRefNum = 0;
    fileSpec.parID = number;
    fileSpec.name[0] = static_cast<unsigned char>(name.size());
    std::memcpy(fileSpec.name + 1, name.data(), name.size());
  } catch (const std::bad_alloc&) {
    return memFullErr;
  }
  return noErr;
}

}  // namespace qt::files

extern "C" {

OSErr NativePathNameToFSSpec(const char* inName, FSSpec* outFile, SInt32 flags) {
  qt::MovieToolboxCall call("NativePathNameToFSSpec");
  if (call.Failed()) return call.Result();
  if (inName == nullptr || outFile == nullptr || flags != 0) return call.Fail(paramErr);
  if (inName[0] == '\0') return call.Fail(bdNamErr);
  std::string path;
  try {
    path = qt::container::absolutePath(inName);
  } catch (const std::bad_alloc&) {
    return call.Fail(memFullErr);
  }
  if (path == "/") return call.Fail(bdNamErr);
  return call.Fail(qt::files::SpecOfPath(path, *outFile));
}

}  // extern "C"
