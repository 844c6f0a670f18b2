// The scrap: one movie shared by every process of the user, kept as a movie file in the
// user's runtime folder. Its tracks refer to the media of the movie that was put there,
// where that media lies, so putting a long movie on the scrap writes only a movie atom.
// A new scrap replaces the old one in a single rename, so a reader sees one or the other.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>

#include "container/FileIO.h"
#include "container/MovieFile.h"
#include "edit/edit_support.h"
#include "files/movie_files.h"
#include "runtime/movies_error.h"

using qt::MovieToolboxCall;
using qt::movies::FindMovie;
using qt::movies::MovieRecord;
namespace container = qt::container;

namespace {

constexpr const char* kScrapName = "mediatoolbox-scrap.mov";

// A folder only this user can use: $XDG_RUNTIME_DIR, else one of our own under /tmp.
bool PrivateFolder(const std::string& path, bool create) {
  if (create && mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return false;
  struct stat info{};
  if (lstat(path.c_str(), &info) != 0) return false;
  return S_ISDIR(info.st_mode) && info.st_uid == getuid() && (info.st_mode & 077) == 0;
}

std::string ScrapFolder(bool create) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime != nullptr && runtime[0] == '/' && PrivateFolder(runtime, false)) return runtime;
  const std::string own = "/tmp/mediatoolbox-" + std::to_string(getuid());
  return PrivateFolder(own, create) ? own : std::string();
}

// Writes the scrap movie beside the scrap and renames it into place.
OSErr WriteScrap(const qt::model::Movie& movie, const std::string& folder) {
  const std::string path = container::joinPath(folder, kScrapName);
  std::string temporary = container::joinPath(folder, std::string(kScrapName) + ".XXXXXX");
  const int fd = mkstemp(temporary.data());  // 0600, a name no one else has
  if (fd < 0) return ioErr;
  close(fd);
  OSErr err = noErr;
  {
    container::RandomAccessFile file;
    if (container::Outcome o = container::RandomAccessFile::open(temporary, container::RandomAccessFile::Mode::ReadWrite, file); !o) {
      err = qt::files::ToOSErr(o);
    } else {
      const std::vector<uint8_t> fileType = container::fileTypeAtom();
      container::MovieFileLayout layout;
      if (container::Outcome w = file.writeAt(0, fileType.data(), fileType.size()); !w) err = qt::files::ToOSErr(w);
      layout.fileSize = fileType.size();
      layout.hasFileType = true;
      if (err == noErr)
        if (container::Outcome a = container::appendMovieToFile(file, movie, layout); !a) err = qt::files::ToOSErr(a);
    }
  }
  if (err == noErr && std::rename(temporary.c_str(), path.c_str()) != 0) err = ioErr;
  if (err != noErr) std::remove(temporary.c_str());
  return err;
}

}  // namespace

extern "C" {

OSErr PutMovieOnScrap(Movie theMovie, SInt32) {
  MovieToolboxCall call("PutMovieOnScrap");
  if (call.Failed()) return call.Result();
  MovieRecord* movie = FindMovie(theMovie);
  if (movie == nullptr) return call.Fail(invalidMovie);
  const std::string folder = ScrapFolder(true);
  if (folder.empty()) return call.Fail(permErr);
  try {
    qt::movies::SyncModelForWriting(*movie);
    qt::model::Movie scrap = qt::edit::CopyMovieRange(*movie, 0, movie->model.duration(), container::joinPath(folder, kScrapName));
    scrap.userData = movie->model.userData;
    return call.Fail(WriteScrap(scrap, folder));
  } catch (const std::bad_alloc&) {
    return call.Fail(memFullErr);
  }
}

Movie NewMovieFromScrap(SInt32 newMovieFlags) {
  MovieToolboxCall call("NewMovieFromScrap", qt::EnteredCheck::kRequireEnterMovies);
  if (call.Failed()) return nullptr;
  const std::string folder = ScrapFolder(false);
  if (folder.empty()) return nullptr;
  const std::string path = container::joinPath(folder, kScrapName);
  try {
    qt::model::Movie scrap;
    // No scrap, or one that holds no movie, gives no movie and no error.
    if (!container::fileExists(path) || !container::readMovieFile(path, scrap)) return nullptr;
    // The movie leaves the scrap's folder: its references are restated for a movie of no file.
    for (auto& track : scrap.tracks) qt::edit::RebaseDataReferences(track->media, path, "");
    MovieRecord* movie = qt::movies::RegisterMovie(std::move(scrap), "", 0);
    if (movie == nullptr) return call.Fail(memFullErr), nullptr;
    movie->active = (newMovieFlags & newMovieActive) != 0;
    return qt::movies::MovieReference(movie);
  } catch (const std::bad_alloc&) {
    return call.Fail(memFullErr), nullptr;
  }
}

}  // extern "C"
