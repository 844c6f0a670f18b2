#include "files/movie_files.h"

#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <new>

#include "container/ByteIO.h"
#include "files/file_specs.h"
#include "model/Types.h"
#include "movies/movie_registry.h"
#include "runtime/failpoints.h"
#include "runtime/movies_error.h"

namespace qt::files {
namespace {

std::map<SInt16, std::unique_ptr<OpenMovieFileRecord>>& OpenFiles() {
  static auto* const files = new std::map<SInt16, std::unique_ptr<OpenMovieFileRecord>>;
  return *files;
}

// Every write of the container layer can be made to fail, as "file.write".
container::Status GateWrites() {
  const OSErr injected = InjectedFailure("file.write");
  return injected == noErr ? container::Status::ok : static_cast<container::Status>(injected);
}
const bool kWritesGated = (container::setWriteGate(&GateWrites), true);

SInt16 NextRefNum() {
  static SInt16 last = 0;
  auto& files = OpenFiles();
  for (int tries = 0; tries < 0x7FFF; ++tries) {
    last = last == 0x7FFF ? 1 : static_cast<SInt16>(last + 1);
    if (!files.count(last)) return last;
  }
  return 0;
}

OSErr Register(std::unique_ptr<OpenMovieFileRecord> record, SInt16& refNum) {
  refNum = NextRefNum();
  if (refNum == 0) return tmfoErr;
  try {
    OpenFiles().emplace(refNum, std::move(record));
  } catch (const std::bad_alloc&) {
    refNum = 0;
    return memFullErr;
  }
  return noErr;
}

}  // namespace

OpenMovieFileRecord* FindOpenFile(SInt16 refNum) {
  auto& files = OpenFiles();
  auto found = files.find(refNum);
  return found == files.end() ? nullptr : found->second.get();
}

OpenMovieFileRecord* FindWritableFile(const std::string& path) {
  for (auto& [refNum, file] : OpenFiles())
    if (file->writable && file->path == path) return file.get();
  return nullptr;
}

OSErr AppendMediaData(OpenMovieFileRecord& file, std::span<const uint8_t> bytes, uint64_t& offset) {
  uint64_t end = 0;
  if (!file.file.size(end)) return ioErr;
  container::AtomLocation& openEnded = file.layout.openEndedAtom;
  if (openEnded.present()) {
    // A last atom that runs "to the end of the file" would take in what comes after it.
    const uint64_t size = end - openEnded.offset;
    if (size > UINT32_MAX) return ioErr;
    uint8_t field[4];
    container::storeU32(field, static_cast<uint32_t>(size));
    if (container::Outcome o = file.file.writeAt(openEnded.offset, field, 4); !o) return ToOSErr(o);
    openEnded = {};
  }
  uint64_t atomSize = 0;
  if (file.appendingMediaData != 0) {
    uint8_t header[16];
    if (!file.file.readAt(file.appendingMediaData, header, 16)) return ioErr;
    atomSize = static_cast<uint64_t>(container::loadU32(header + 8)) << 32 | container::loadU32(header + 12);
    // Only an atom that still ends the file can grow.
    if (file.appendingMediaData + atomSize != end) file.appendingMediaData = 0;
  }
  if (file.appendingMediaData == 0) {
    container::ByteWriter w;
    w.u32(1);
    w.u32(model::fourcc("mdat"));
    w.u64(16);
    if (container::Outcome o = file.file.writeAt(end, w.buffer().data(), 16); !o) return ToOSErr(o);
    file.appendingMediaData = end;
    atomSize = 16;
    end += 16;
  }
  if (container::Outcome o = file.file.writeAt(end, bytes.data(), bytes.size()); !o) return ToOSErr(o);
  container::ByteWriter size;
  size.u64(atomSize + bytes.size());
  if (container::Outcome o = file.file.writeAt(file.appendingMediaData + 8, size.buffer().data(), 8); !o)
    return ToOSErr(o);
  offset = end;
  file.layout.fileSize = end + bytes.size();
  return noErr;
}

}  // namespace qt::files

using qt::MovieToolboxCall;
using qt::files::FindOpenFile;
using qt::files::OpenMovieFileRecord;
using qt::files::ToOSErr;
namespace container = qt::container;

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
    if (container::Outcome o = container::RandomAccessFile::open(*path, container::RandomAccessFile::Mode::Create,
                                                                 record->file);
        !o)
      return call.Fail(o.status == container::Status::fnfErr ? dirNFErr : ToOSErr(o));
    const std::vector<uint8_t> fileType = container::fileTypeAtom();
    if (container::Outcome o = record->file.writeAt(0, fileType.data(), fileType.size()); !o) {
      record->file.close();
      std::remove(path->c_str());
      return call.Fail(ToOSErr(o));
    }
    record->layout.fileSize = fileType.size();
    record->layout.hasFileType = true;

    SInt16 refNum = 0;
    const bool keepOpen = !(createMovieFileFlags & createMovieFileDontOpenFile) && resRefNum != nullptr;
    if (keepOpen)
      if (OSErr err = qt::files::Register(std::move(record), refNum); err != noErr) return call.Fail(err);
    if (!(createMovieFileFlags & createMovieFileDontCreateMovie) && newMovie != nullptr) {
      qt::movies::MovieRecord* movie = qt::movies::RegisterMovie(qt::model::Movie{}, *path, refNum);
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
    if (OSErr err = qt::files::Register(std::move(record), refNum); err != noErr) return call.Fail(err);
    *resRefNum = refNum;
  } catch (const std::bad_alloc&) {
    return call.Fail(memFullErr);
  }
  return call.Result();
}

OSErr CloseMovieFile(SInt16 resRefNum) {
  MovieToolboxCall call("CloseMovieFile");
  if (call.Failed()) return call.Result();
  auto& files = qt::files::OpenFiles();
  auto found = files.find(resRefNum);
  if (found == files.end()) return call.Fail(rfNumErr);
  files.erase(found);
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
    container::MovieFileLayout layout = file->layout;
    if (container::Outcome o = container::writeMovieIntoFile(file->file, movie->model, layout); !o)
      return call.Fail(ToOSErr(o));
    file->layout = layout;
  } catch (const std::bad_alloc&) {
    return call.Fail(memFullErr);
  }
  return call.Result();
}

}  // extern "C"
