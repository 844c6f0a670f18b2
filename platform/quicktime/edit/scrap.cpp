// The scrap: one movie shared by every process of the user, kept as a movie file in the
// user's runtime folder. Its tracks refer to the media of the movie that was put there,
// where that media lies, so putting a long movie on the scrap writes only a movie atom.
// A new scrap replaces the old one in a single rename, so a reader sees one or the other.
#include <cstdlib>
#include <new>
#include <string>

#include <cstring>

#include "api/RuntimeHooks.h"
#include "container/DataReferences.h"
#include "container/DurableFile.h"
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
std::string ScrapFolder(bool create) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime != nullptr && runtime[0] == '/' && container::isPrivateFolder(runtime, false)) return runtime;
  const std::string own = "/tmp/mediatoolbox-" + std::to_string(container::currentUser());
  return container::isPrivateFolder(own, create) ? own : std::string();
}

// Writes the scrap movie beside the scrap and renames it into place, private to the user as
// the folder is.
OSErr WriteScrap(const qt::model::Movie& movie, const std::string& folder) {
  container::DurableFile scrap;
  if (container::Outcome o = container::DurableFile::begin(container::joinPath(folder, kScrapName), scrap); !o)
    return ioErr;
  const std::vector<uint8_t> fileType = container::fileTypeAtom();
  container::MovieFileLayout layout;
  if (container::Outcome o = scrap.file().writeAt(0, fileType.data(), fileType.size()); !o) return qt::files::ToOSErr(o);
  layout.fileSize = fileType.size();
  layout.hasFileType = true;
  if (container::Outcome o = container::appendMovieToFile(scrap.file(), movie, layout); !o) return qt::files::ToOSErr(o);
  if (container::Outcome o = scrap.commit(0600); !o) return qt::files::ToOSErr(o);
  return noErr;
}

}  // namespace

bool qt::edit::ScrapHoldsMovie() {
  const std::string folder = ScrapFolder(false);
  return !folder.empty() && container::fileExists(container::joinPath(folder, kScrapName));
}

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

SInt32 QTRuntimeGetScrapMissingFile(char* text, SInt32 capacity) {
  if (text != nullptr && capacity > 0) text[0] = 0;
  const std::string folder = ScrapFolder(false);
  if (folder.empty()) return 0;
  const std::string path = container::joinPath(folder, kScrapName);
  std::string missing;
  try {
    qt::model::Movie scrap;
    if (!container::fileExists(path) || !container::readMovieFile(path, scrap)) return 0;
    for (const auto& track : scrap.tracks) {
      for (const qt::model::DataReference& reference : track->media.dataReferences) {
        container::ResolvedReference resolved;
        const container::Outcome o = container::resolveDataReference(reference, container::folderOf(path), resolved);
        // Only a file that is gone counts: a reference that cannot be read at all is
        // another fault, which the paste itself reports.
        if (o.status == container::Status::couldNotResolveDataRef && !resolved.self) {
          // The guess is the path relative to the scrap's folder: said as the user knows it.
          missing = container::absolutePath(resolved.path);
          break;
        }
      }
      if (!missing.empty()) break;
    }
  } catch (const std::bad_alloc&) {
    return 0;
  }
  if (text != nullptr && capacity > 0) {
    const size_t n = std::min(missing.size(), static_cast<size_t>(capacity) - 1);
    std::memcpy(text, missing.data(), n);
    text[n] = 0;
  }
  return static_cast<SInt32>(missing.size());
}

}  // extern "C"
