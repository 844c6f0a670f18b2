// The movie file calls: creating, opening and closing movie files, and reading and writing
// the movies they hold.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <set>
#include <string>

#include "api/Movies.h"
#include "api/RuntimeHooks.h"
#include "container/DataReferences.h"
#include "container/DurableFile.h"
#include "container/FileTypes.h"
#include "files/file_specs.h"
#include "files/movie_files.h"
#include "model/Types.h"
#include "movies/movie_registry.h"
#include "runtime/failpoints.h"
#include "runtime/movies_error.h"

using qt::MovieToolboxCall;
using qt::files::FindOpenFile;
using qt::files::OpenMovieFileRecord;
using qt::files::ToOSErr;
namespace container = qt::container;

namespace {

// Media a movie keeps in files of their own reaches the disk before a movie atom that refers
// to it (the movie's own file is flushed by the container layer as it writes the atom). A
// file that cannot be found or opened holds nothing this process wrote: it is left to its
// readers.
OSErr FlushOtherMediaFiles(const qt::movies::MovieRecord& movie) {
  const std::string folder = movie.homePath.empty() ? std::string(".") : container::folderOf(movie.homePath);
  std::set<std::string> flushed;
  for (const auto& track : movie.model.tracks) {
    for (const qt::model::DataReference& reference : track->media.dataReferences) {
      if (reference.isSelf()) continue;
      container::ResolvedReference resolved;
      if (!container::resolveDataReference(reference, folder, resolved) || resolved.self) continue;
      if (!flushed.insert(resolved.path).second) continue;
      container::RandomAccessFile file;
      if (!container::RandomAccessFile::open(resolved.path, container::RandomAccessFile::Mode::Read, file)) continue;
      if (container::Outcome o = file.sync(); !o) return ToOSErr(o);
    }
  }
  return noErr;
}

std::string CutShortWarning(const container::MovieFileLayout::CutShort& cut) {
  return "the file is cut short (its media data lacks " + std::to_string(cut.missingBytes) +
         " bytes): " + std::to_string(cut.samplesLeftOut) + (cut.samplesLeftOut == 1 ? " sample" : " samples") +
         " past its end left out";
}

std::string TornEndWarning(const container::MovieFileLayout::TornEnd& torn) {
  const std::string what = torn.type == 0 ? "atom" : "'" + container::fourccText(torn.type) + "' atom";
  return "the file is cut short (its last " + what + " lacks " + std::to_string(torn.missingBytes) +
         " bytes): it is left out";
}

std::string EditsPastMediaWarning(uint32_t tracks) {
  return "edits past the end of the media in " + std::to_string(tracks) + (tracks == 1 ? " track" : " tracks") +
         " end where the media does";
}

}  // namespace

extern "C" {

OSErr CreateMovieFile(const FSSpec* fileSpec, OSType, ScriptCode, SInt32 createMovieFileFlags, SInt16* resRefNum,
                      Movie* newMovie) {
  MovieToolboxCall call("CreateMovieFile", qt::EnteredCheck::kRequireEnterMovies);
  if (resRefNum) *resRefNum = 0;
  if (newMovie) *newMovie = nullptr;
  if (call.Failed()) return call.Result();
  const auto path = qt::files::PathOfSpec(fileSpec);
  if (!path) return call.Fail(paramErr);
  if (container::isDirectory(*path)) return call.Fail(fBsyErr);
  if (container::fileExists(*path) && !(createMovieFileFlags & createMovieFileDeleteCurFile))
    return call.Fail(dupFNErr);
  try {
    auto record = std::make_unique<OpenMovieFileRecord>();
    record->path = *path;
    record->writable = true;
    // The new file replaces the old one whole, never by emptying it: a crash between an
    // emptying and the first write would leave nothing of either.
    container::DurableFile created;
    if (container::Outcome o = container::DurableFile::begin(*path, created); !o)
      return call.Fail(o.status == container::Status::fnfErr ? dirNFErr : ToOSErr(o));
    // A new movie holds nothing only QuickTime files carry: its name decides its brands.
    qt::model::Movie fresh;
    fresh.fileType = container::fileTypeForWriting(fresh, *path);
    const std::vector<uint8_t> fileType = container::fileTypeAtom(fresh.fileType);
    if (container::Outcome o = created.file().writeAt(0, fileType.data(), fileType.size()); !o)
      return call.Fail(ToOSErr(o));
    if (container::Outcome o = created.commit(); !o) return call.Fail(ToOSErr(o));
    record->file = std::move(created.file());
    record->layout.fileSize = fileType.size();
    record->layout.hasFileType = true;
    record->layout.fileType = {0, fileType.size()};

    SInt16 refNum = 0;
    const bool keepOpen = !(createMovieFileFlags & createMovieFileDontOpenFile) && resRefNum != nullptr;
    if (keepOpen)
      if (OSErr err = qt::files::RegisterOpenFile(std::move(record), refNum); err != noErr) return call.Fail(err);
    if (!(createMovieFileFlags & createMovieFileDontCreateMovie) && newMovie != nullptr) {
      qt::movies::MovieRecord* movie = qt::movies::RegisterMovie(std::move(fresh), *path, refNum);
      if (movie == nullptr) {
        if (refNum) CloseMovieFile(refNum);
        return call.Fail(memFullErr);
      }
      movie->active = (createMovieFileFlags & newMovieActive) != 0;
      *newMovie = qt::movies::MovieReference(movie);
    }
    if (resRefNum) *resRefNum = refNum;
  } catch (const std::bad_alloc&) {
    return call.Fail(memFullErr);
  }
  return call.Result();
}

OSErr OpenMovieFile(const FSSpec* fileSpec, SInt16* resRefNum, SInt8 permission) {
  MovieToolboxCall call("OpenMovieFile");
  if (resRefNum) *resRefNum = 0;
  if (call.Failed()) return call.Result();
  const auto path = qt::files::PathOfSpec(fileSpec);
  if (!path || resRefNum == nullptr) return call.Fail(paramErr);
  if (permission < fsCurPerm || permission > fsRdWrPerm) return call.Fail(paramErr);
  if (container::isDirectory(*path)) return call.Fail(fnfErr);
  if (!container::fileExists(*path)) return call.Fail(fnfErr);
  try {
    auto record = std::make_unique<OpenMovieFileRecord>();
    record->path = *path;
    record->writable = permission != fsRdPerm;
    container::Outcome o = container::RandomAccessFile::open(
        *path, record->writable ? container::RandomAccessFile::Mode::ReadWrite : container::RandomAccessFile::Mode::Read,
        record->file);
    if (!o && permission == fsCurPerm) {
      record->writable = false;
      o = container::RandomAccessFile::open(*path, container::RandomAccessFile::Mode::Read, record->file);
    }
    if (!o) return call.Fail(o.status == container::Status::ioErr ? permErr : ToOSErr(o));
    SInt16 refNum = 0;
    if (OSErr err = qt::files::RegisterOpenFile(std::move(record), refNum); err != noErr) return call.Fail(err);
    *resRefNum = refNum;
  } catch (const std::bad_alloc&) {
    return call.Fail(memFullErr);
  }
  return call.Result();
}

OSErr CloseMovieFile(SInt16 resRefNum) {
  MovieToolboxCall call("CloseMovieFile");
  if (call.Failed()) return call.Result();
  if (!qt::files::CloseOpenFile(resRefNum)) return call.Fail(rfNumErr);
  // Movies made in the file keep its path for their media but no longer write into it.
  qt::movies::ForEachMovie([&](qt::movies::MovieRecord& movie) {
    if (movie.homeRefNum == resRefNum) movie.homeRefNum = 0;
  });
  return call.Result();
}

OSErr NewMovieFromFile(Movie* theMovie, SInt16 resRefNum, SInt16* resId, StringPtr resName, SInt16 newMovieFlags,
                       Boolean* dataRefWasChanged) {
  MovieToolboxCall call("NewMovieFromFile", qt::EnteredCheck::kRequireEnterMovies);
  if (theMovie) *theMovie = nullptr;
  if (dataRefWasChanged) *dataRefWasChanged = false;
  if (call.Failed()) return call.Result();
  if (theMovie == nullptr) return call.Fail(paramErr);
  OpenMovieFileRecord* file = FindOpenFile(resRefNum);
  if (file == nullptr) return call.Fail(rfNumErr);
  if (resId && *resId != 0 && *resId != movieInDataForkResID) return call.Fail(paramErr);
  qt::model::Movie model;
  container::MovieFileLayout layout;
  try {
    if (container::Outcome o = container::readMovieFile(file->file, model, &layout); !o) return call.Fail(ToOSErr(o));
  } catch (const std::bad_alloc&) {
    return call.Fail(memFullErr);
  }
  qt::movies::MovieRecord* movie = qt::movies::RegisterMovie(std::move(model), file->path, resRefNum);
  if (movie == nullptr) return call.Fail(memFullErr);
  movie->active = (newMovieFlags & newMovieActive) != 0;
  if (layout.cutShort.present()) movie->loadWarning = CutShortWarning(layout.cutShort);
  if (layout.tornEnd.present()) movie->loadWarning = TornEndWarning(layout.tornEnd);
  if (layout.tracksWithEditsPastMedia > 0)
    movie->loadWarning += (movie->loadWarning.empty() ? "" : "; ") + EditsPastMediaWarning(layout.tracksWithEditsPastMedia);
  file->layout = layout;
  if (resId) *resId = movieInDataForkResID;
  if (resName) resName[0] = 0;
  *theMovie = qt::movies::MovieReference(movie);
  return call.Result();
}

OSErr AddMovieResource(Movie theMovie, SInt16 resRefNum, SInt16* resId, ConstStr255Param) {
  MovieToolboxCall call("AddMovieResource");
  if (call.Failed()) return call.Result();
  qt::movies::MovieRecord* movie = qt::movies::FindMovie(theMovie);
  if (movie == nullptr) return call.Fail(invalidMovie);
  OpenMovieFileRecord* file = FindOpenFile(resRefNum);
  if (file == nullptr) return call.Fail(rfNumErr);
  if (!file->writable) return call.Fail(permErr);
  qt::movies::SyncModelForWriting(*movie);
  try {
    if (OSErr err = FlushOtherMediaFiles(*movie); err != noErr) return call.Fail(err);
    if (container::Outcome o = container::appendMovieToFile(file->file, movie->model, file->layout); !o)
      return call.Fail(ToOSErr(o));
  } catch (const std::bad_alloc&) {
    return call.Fail(memFullErr);
  }
  if (resId) *resId = movieInDataForkResID;
  return call.Result();
}

OSErr UpdateMovieResource(Movie theMovie, SInt16 resRefNum, SInt16 resId, ConstStr255Param) {
  MovieToolboxCall call("UpdateMovieResource");
  if (call.Failed()) return call.Result();
  qt::movies::MovieRecord* movie = qt::movies::FindMovie(theMovie);
  if (movie == nullptr) return call.Fail(invalidMovie);
  OpenMovieFileRecord* file = FindOpenFile(resRefNum);
  if (file == nullptr) return call.Fail(rfNumErr);
  if (!file->writable) return call.Fail(permErr);
  if (resId != movieInDataForkResID && resId != 0) return call.Fail(paramErr);
  qt::movies::SyncModelForWriting(*movie);
  try {
    if (OSErr err = FlushOtherMediaFiles(*movie); err != noErr) return call.Fail(err);
    container::MovieFileLayout layout = file->layout;
    if (container::Outcome o = container::writeMovieIntoFile(file->file, movie->model, layout); !o)
      return call.Fail(ToOSErr(o));
    file->layout = layout;
  } catch (const std::bad_alloc&) {
    return call.Fail(memFullErr);
  }
  return call.Result();
}

SInt32 QTRuntimeGetMovieLoadWarning(Movie theMovie, char* text, SInt32 capacity) {
  if (text && capacity > 0) text[0] = 0;
  const qt::movies::MovieRecord* movie = qt::movies::FindMovie(theMovie);
  if (movie == nullptr) return 0;
  const std::string& warning = movie->loadWarning;
  if (text && capacity > 0) {
    const size_t n = std::min(warning.size(), static_cast<size_t>(capacity) - 1);
    std::memcpy(text, warning.data(), n);
    text[n] = 0;
  }
  return static_cast<SInt32>(warning.size());
}

}  // extern "C"
