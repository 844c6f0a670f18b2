// FlattenMovieData: a new, self-contained movie file. Each track first keeps only the media
// its edits show (model/FlattenMedia); the container layer plans where every chunk goes
// (adjacent chunks merged into runs); this copies the runs in large blocks inside the kernel,
// reading each source forward, so that memory stays small whatever the movie's size, and
// reports progress after every block.
#include <algorithm>
#include <memory>
#include <new>
#include <vector>

#include "container/DataReferences.h"
#include "container/DurableFile.h"
#include "container/FileIO.h"
#include "container/Flatten.h"
#include "files/file_specs.h"
#include "files/movie_files.h"
#include "model/FlattenMedia.h"
#include "movies/movie_registry.h"
#include "runtime/movies_error.h"

namespace container = qt::container;

namespace {

constexpr size_t kCopyBlock = 8u << 20;

struct FlattenJob {
  qt::movies::MovieRecord& movie;
  const container::FlattenPlan& plan;
  container::RandomAccessFile& destination;
};

OSErr OpenSource(const qt::movies::MovieRecord& movie, const container::FlattenSource& source,
                 container::RandomAccessFile& file) {
  std::string path = movie.homePath;
  if (!source.self) {
    container::ResolvedReference resolved;
    const std::string folder = movie.homePath.empty() ? std::string(".") : container::folderOf(movie.homePath);
    if (container::Outcome o = container::resolveDataReference(source.reference, folder, resolved); !o)
      return qt::files::ToOSErr(o);
    path = resolved.path;
  }
  if (path.empty()) return couldNotResolveDataRef;
  if (container::Outcome o = container::RandomAccessFile::open(path, container::RandomAccessFile::Mode::Read, file); !o)
    return o.status == container::Status::fnfErr ? couldNotResolveDataRef : qt::files::ToOSErr(o);
  return noErr;
}

OSErr CopyMedia(FlattenJob& job) {
  uint64_t total = 0;
  for (const container::FlattenBlock& block : job.plan) total += block.size;
  std::vector<std::unique_ptr<container::RandomAccessFile>> sources(job.plan.sources.size());
  uint64_t copied = 0;
  for (const container::FlattenBlock& block : job.plan) {
    auto& source = sources[block.source];
    if (!source) {
      source = std::make_unique<container::RandomAccessFile>();
      if (OSErr err = OpenSource(job.movie, job.plan.sources[block.source], *source); err != noErr) return err;
    }
    for (uint64_t done = 0; done < block.size;) {
      const uint64_t n = std::min<uint64_t>(kCopyBlock, block.size - done);
      if (container::Outcome o = job.destination.copyFrom(*source, block.sourceOffset + done, block.destinationOffset + done, n); !o)
        return o.status == container::Status::eofErr ? endOfDataReached : qt::files::ToOSErr(o);
      done += n;
      copied += n;
      const Fixed percent = static_cast<Fixed>(qt::model::rescale(static_cast<int64_t>(copied), 0x10000,
                                                                   static_cast<int64_t>(std::max<uint64_t>(total, 1))));
      if (qt::movies::ReportMovieProgress(job.movie, movieProgressUpdatePercent, progressOpFlatten, percent) != noErr)
        return progressProcAborted;
    }
  }
  return noErr;
}

// The movie to flatten: all of it, or only its enabled tracks, each with only the media its
// edits show; what a user cut away stays behind.
qt::model::Movie MovieToFlatten(const qt::model::Movie& movie, bool activeTracksOnly) {
  qt::model::Movie copy = movie;
  if (activeTracksOnly)
    for (uint32_t i = copy.trackCount(); i >= 1; --i)
      if (!copy.track(i)->enabled()) copy.removeTrack(i);
  for (auto& track : copy.tracks) qt::model::keepOnlyShownSamples(*track, copy.timeScale);
  return copy;
}

}  // namespace

extern "C" {

Movie FlattenMovieData(Movie theMovie, SInt32 movieFlattenFlags, const FSSpec* theFile, OSType, ScriptCode,
                       SInt32 createMovieFileFlags) {
  qt::MovieToolboxCall call("FlattenMovieData", qt::EnteredCheck::kRequireEnterMovies);
  if (call.Failed()) return nullptr;
  qt::movies::MovieRecord* movie = qt::movies::FindMovie(theMovie);
  if (movie == nullptr) return call.Fail(invalidMovie), nullptr;
  const auto path = qt::files::PathOfSpec(theFile);
  if (!path) return call.Fail(paramErr), nullptr;
  if (container::isDirectory(*path)) return call.Fail(fBsyErr), nullptr;
  const bool existed = container::fileExists(*path);
  if (existed && !(createMovieFileFlags & createMovieFileDeleteCurFile)) return call.Fail(dupFNErr), nullptr;
  // Flattening a movie onto a file it reads from would overwrite media before copying it.
  if (existed && container::absolutePath(*path) == container::absolutePath(movie->homePath))
    return call.Fail(fBsyErr), nullptr;

  try {
    qt::movies::SyncModelForWriting(*movie);
    const auto placement = (movieFlattenFlags & flattenForceMovieResourceBeforeMovieData)
                               ? container::MoviePlacement::BeforeMediaData
                               : container::MoviePlacement::AfterMediaData;
    container::FlattenPlan plan;
    if (container::Outcome o = container::planFlatten(
            MovieToFlatten(movie->model, (movieFlattenFlags & flattenActiveTracksOnly) != 0), placement, plan, *path);
        !o)
      return call.Fail(qt::files::ToOSErr(o)), nullptr;

    // The copy takes the file's name only once it is whole and on the disk: a failure or a
    // crash before that leaves the file that was there, and no partial copy.
    container::DurableFile output;
    if (container::Outcome o = container::DurableFile::begin(*path, output); !o)
      return call.Fail(o.status == container::Status::fnfErr ? dirNFErr : qt::files::ToOSErr(o)), nullptr;
    container::RandomAccessFile& destination = output.file();

    qt::movies::ReportMovieProgress(*movie, movieProgressOpen, progressOpFlatten, 0);
    OSErr err = noErr;
    if (container::Outcome o = destination.writeAt(0, plan.head.data(), plan.head.size()); !o)
      err = qt::files::ToOSErr(o);
    FlattenJob job{*movie, plan, destination};
    if (err == noErr) err = CopyMedia(job);
    if (err == noErr && !plan.tail.empty())
      if (container::Outcome o = destination.writeAt(plan.fileSize - plan.tail.size(), plan.tail.data(), plan.tail.size()); !o)
        err = qt::files::ToOSErr(o);
    if (err == noErr)
      if (container::Outcome o = output.commit(); !o) err = qt::files::ToOSErr(o);
    qt::movies::ReportMovieProgress(*movie, movieProgressClose, progressOpFlatten, err == noErr ? 0x10000 : 0);
    if (err != noErr) return call.Fail(err), nullptr;
    destination.close();

    qt::movies::MovieRecord* flattened = qt::movies::RegisterMovie(std::move(plan.movie), *path, 0);
    if (flattened == nullptr) return call.Fail(memFullErr), nullptr;
    flattened->active = movie->active;
    return qt::movies::MovieReference(flattened);
  } catch (const std::bad_alloc&) {
    return call.Fail(memFullErr), nullptr;
  }
}

}  // extern "C"
