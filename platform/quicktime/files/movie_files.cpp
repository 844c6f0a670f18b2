#include "files/movie_files.h"

#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <new>

#include "bytes/Endian.h"
#include "bytes/Writer.h"
#include "files/file_specs.h"
#include "model/Types.h"
#include "runtime/failpoints.h"
#include "runtime/movies_error.h"

namespace qt::files {
namespace {

std::map<SInt16, std::unique_ptr<OpenMovieFileRecord>>& OpenFiles() {
  static auto* const files = new std::map<SInt16, std::unique_ptr<OpenMovieFileRecord>>;
  return *files;
}

// Every step by which the container layer changes a file can be made to fail, by its name:
// "file.write", "file.sync", "file.rename".
container::Status GateFileSteps(const char* step) {
  const OSErr injected = InjectedFailure(step);
  return injected == noErr ? container::Status::ok : static_cast<container::Status>(injected);
}
const bool kFileStepsGated = (container::setStepGate(&GateFileSteps), true);

SInt16 NextRefNum() {
  static SInt16 last = 0;
  auto& files = OpenFiles();
  for (int tries = 0; tries < 0x7FFF; ++tries) {
    last = last == 0x7FFF ? 1 : static_cast<SInt16>(last + 1);
    if (!files.count(last)) return last;
  }
  return 0;
}

}  // namespace

OSErr RegisterOpenFile(std::unique_ptr<OpenMovieFileRecord> record, SInt16& refNum) {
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

bool CloseOpenFile(SInt16 refNum) { return OpenFiles().erase(refNum) != 0; }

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
  // A last atom cut short would take in what is appended after it.
  if (container::Outcome o = container::closeCutShortEnd(file.file, file.layout); !o) return ToOSErr(o);
  uint64_t end = 0;
  if (!file.file.size(end)) return ioErr;
  container::AtomLocation& openEnded = file.layout.openEndedAtom;
  if (openEnded.present()) {
    // A last atom that runs "to the end of the file" would take in what comes after it.
    openEnded.size = end - openEnded.offset;
    if (container::Outcome o = container::closeOpenEndedAtom(file.file, file.layout); !o) return ToOSErr(o);
  }
  // A failure leaves the file as long as it was: bytes half written after its last atom would
  // read as a damaged atom.
  const uint64_t oldEnd = end;
  const uint64_t oldAppending = file.appendingMediaData;
  uint64_t atomSize = 0;
  auto fail = [&](const container::Outcome& o) {
    container::announceRollback();
    file.file.truncate(oldEnd);
    if (oldAppending != 0 && file.appendingMediaData == oldAppending) {
      bytes::Writer size;  // the size of the atom that was growing, in case its write was torn
      size.u64(atomSize);
      file.file.putBack(oldAppending + 8, size.buffer().data(), 8);
    }
    file.appendingMediaData = oldAppending;
    return ToOSErr(o);
  };
  if (file.appendingMediaData != 0) {
    uint8_t header[16];
    if (!file.file.readAt(file.appendingMediaData, header, 16)) return ioErr;
    atomSize = static_cast<uint64_t>(bytes::loadU32(header + 8)) << 32 | bytes::loadU32(header + 12);
    // Only an atom that still ends the file can grow.
    if (file.appendingMediaData + atomSize != end) file.appendingMediaData = 0;
  }
  if (file.appendingMediaData == 0) {
    bytes::Writer w;
    w.u32(1);
    w.u32(model::fourcc("mdat"));
    w.u64(16);
    if (container::Outcome o = file.file.writeAt(end, w.buffer().data(), 16); !o) return fail(o);
    file.appendingMediaData = end;
    atomSize = 16;
    end += 16;
  }
  if (container::Outcome o = file.file.writeAt(end, bytes.data(), bytes.size()); !o) return fail(o);
  bytes::Writer size;
  size.u64(atomSize + bytes.size());
  if (container::Outcome o = file.file.writeAt(file.appendingMediaData + 8, size.buffer().data(), 8); !o)
    return fail(o);
  offset = end;
  file.layout.fileSize = end + bytes.size();
  return noErr;
}

}  // namespace qt::files
