/*
 * Opens movies through the runtime, reads their basic properties and writes them out as new files.
 * A file that cannot be written is opened through a writable copy, while messages go on naming the
 * file the user gave. Writing goes to a temporary file that is reopened, compared with the source
 * movie and only then renamed to the target, so a failure before the rename leaves an existing
 * target as it was. Problems are thrown as Failure.
 */
#include "movie_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "api/MacErrors.h"
#include "api/Movies.h"
#include "cli.h"
#include "output_file.h"
#include "progress_bar.h"
#include "times.h"

namespace movietool {

// stat follows links, so a link to a movie passes. Folders and other special files are refused by
// kind before permission is tested, which gives them a message of their own.
void CheckReadableFile(const std::filesystem::path& path) {
  struct stat info{};
  if (stat(path.c_str(), &info) != 0) throw Failure(path.string() + ": " + std::strerror(errno));
  if (S_ISDIR(info.st_mode)) throw Failure(path.string() + ": is a folder, not a movie file");
  if (!S_ISREG(info.st_mode)) throw Failure(path.string() + ": is not a regular file");
  if (access(path.c_str(), R_OK) != 0) throw Failure(path.string() + ": " + std::strerror(errno));
}

bool IsWritable(const std::filesystem::path& path) {
  // A file whose mode grants no write at all counts as read-only even to the superuser, who
  // could write it: the user marked it so, and the tool leaves it alone.
  struct stat info{};
  if (stat(path.c_str(), &info) != 0 || (info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) return false;
  // The mode bits alone do not settle it: access also refuses when this user lacks the right or
  // the file system is mounted read-only.
  return access(path.c_str(), W_OK) == 0;
}

mode_t ModeOf(const std::filesystem::path& path) {
  struct stat info{};
  if (stat(path.c_str(), &info) != 0) return NewFileMode();
  // Keeps the permission, set-ID and sticky bits and drops the file type.
  return info.st_mode & 07777;
}

// shownName is apart from path because path may be a copy whose name means nothing to the user.
orva::Ref OpenEditable(Context& context, const std::filesystem::path& path, const std::string& shownName) {
  orva::Ref movie = context.runtime.invoke(context.runtime.folderItem(path), "OpenEditableMovie").asObject();
  if (!movie) throw Failure(shownName + ": not a movie file (it cannot be read as a movie)");
  const std::string warning = context.runtime.movieLoadWarning(movie);
  if (!warning.empty()) std::fprintf(stderr, "movietool: warning: %s: %s\n", shownName.c_str(), warning.c_str());
  // Nothing the tool does to a movie it opened is saved by closing it.
  context.runtime.set(movie, "SaveOnClose", false);
  return movie;
}

std::filesystem::path ClipboardCopyPath() {
  const char* runtimeFolder = std::getenv("XDG_RUNTIME_DIR");
  std::filesystem::path folder = runtimeFolder && runtimeFolder[0] == '/'
                                     ? std::filesystem::path(runtimeFolder) / "movietool"
                                     : std::filesystem::path("/tmp") / ("movietool-" + std::to_string(getuid()));
  // The result is ignored because the folder may exist from an earlier run; the check below
  // decides. Anyone can create names in /tmp, so the folder must belong to this user and be closed
  // to others, and lstat makes a link in its place fail as not a directory.
  mkdir(folder.c_str(), 0700);
  struct stat info{};
  if (lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != getuid() ||
      (info.st_mode & 077) != 0) {
    throw Failure("cannot keep a copy of a read-only movie for the clipboard in " + folder.string());
  }
  return folder / "clipboard-source.mov";
}

OpenedMovie::OpenedMovie(Context& context, const std::filesystem::path& file, const std::filesystem::path& copyFolder,
                         bool forClipboard)
    : file_(file) {
  CheckReadableFile(file);
  std::filesystem::path opened = file;
  // A writable file is opened directly. For the clipboard, a read-only one is copied to a fixed
  // path that outlasts this object, as the clipboard may refer to it after the command ends;
  // otherwise the copy belongs to this object.
  if (!IsWritable(file) && forClipboard) {
    // The clipboard may refer to the copy a run before made: it is replaced whole, never
    // left half written.
    opened = ClipboardCopyPath();
    TemporaryFile copy(opened);
    std::error_code error;
    std::filesystem::copy_file(file, copy.path(), std::filesystem::copy_options::overwrite_existing, error);
    if (error) throw Failure("cannot copy " + file.string() + " for the clipboard: " + error.message());
    copy.renameInto(opened, S_IRUSR | S_IWUSR);
  } else if (!IsWritable(file)) {
    copy_ = std::make_unique<TemporaryFile>(copyFolder / file.filename());
    std::error_code error;
    std::filesystem::copy_file(file, copy_->path(), std::filesystem::copy_options::overwrite_existing, error);
    if (error) throw Failure("cannot copy " + file.string() + " to read it: " + error.message());
    // copy_file carries over the source's mode, which may grant no write, so the owner's write
    // permission is put back before the copy is opened for editing.
    chmod(copy_->path().c_str(), S_IRUSR | S_IWUSR);
    opened = copy_->path();
  }
  movie_ = OpenEditable(context, opened, file.string());
}

OpenedMovie::~OpenedMovie() { close(); }

void OpenedMovie::close() {
  // The movie goes before the copy it was opened from. Both resets do nothing when already empty,
  // so the destructor may follow an explicit close().
  movie_.reset();
  copy_.reset();
}

MovieShape ShapeOf(Context& context, const orva::Ref& movie) {
  MovieShape shape;
  shape.timeScale = context.runtime.get(movie, "TimeScale").asInteger();
  shape.duration = context.runtime.get(movie, "TimeDuration").asInteger();
  shape.trackCount = context.runtime.get(movie, "TrackCount").asInteger();
  shape.seconds = context.runtime.get(movie, "Duration").asDouble();
  return shape;
}

std::int32_t FirstTrackOfType(Context& context, const orva::Ref& movie, const std::string& mediaType) {
  const std::int32_t count = context.runtime.get(movie, "TrackCount").asInteger();
  // An enabled track wins over an earlier disabled one: with video tracks 2 (disabled) and 3
  // (enabled) the result is 3. If all are disabled it is the first of them, and 0 means there is
  // no such track.
  std::int32_t firstDisabled = 0;
  for (std::int32_t index = 1; index <= count; ++index) {
    orva::Ref track = context.runtime.invoke(movie, "Track", {index}).asObject();
    if (!track || context.runtime.get(track, "MediaType").asString() != mediaType) continue;
    if (context.runtime.get(track, "Enabled").asBoolean()) return index;
    if (firstDisabled == 0) firstDisabled = index;
  }
  return firstDisabled;
}

std::vector<std::int32_t> FrameStarts(Context& context, const orva::Ref& movie) {
  const std::int32_t video = FirstTrackOfType(context, movie, "vide");
  // Without a video track the list is empty, which is no error.
  if (video == 0) return {};
  return context.runtime.trackSampleTimes(movie, video, false);
}

void VerifyWritten(Context& context, const std::filesystem::path& path, const MovieShape& expected,
                   const std::filesystem::path& shownAs) {
  const std::string problem = "the movie written to " + shownAs.string() + " does not read back";
  orva::Ref reopened = context.runtime.invoke(context.runtime.folderItem(path), "OpenEditableMovie").asObject();
  if (!reopened) throw Failure(problem + " as a movie");
  // Closing the reopened movie must not change the file that is being checked.
  context.runtime.set(reopened, "SaveOnClose", false);
  const MovieShape written = ShapeOf(context, reopened);
  if (written.trackCount != expected.trackCount) {
    throw Failure(problem + ": it has " + std::to_string(written.trackCount) + " tracks instead of " +
                  std::to_string(expected.trackCount));
  }
  // Durations may differ by the rounding of one time unit when time scales differ.
  const double tolerance = 1.0 / std::max(1, std::min(written.timeScale, expected.timeScale)) + 1e-9;
  // The coarser scale sets the tolerance: for 600 and 30000 units a second it is 1/600, about
  // 0.00167 s. The lower bound of 1 avoids dividing by zero, and 1e-9 absorbs floating-point
  // error.
  if (std::fabs(written.seconds - expected.seconds) > tolerance) {
    throw Failure(problem + ": it lasts " + FormatSeconds(written.seconds) + " instead of " +
                  FormatSeconds(expected.seconds));
  }
}

void WriteFlattened(Context& context, const orva::Ref& movie, const std::filesystem::path& target, bool fastStart,
                    mode_t mode) {
  // Taken from the source before flattening, as the measure for the written file.
  const MovieShape expected = ShapeOf(context, movie);
  TemporaryFile output(target);
  // Flatten reports nothing of its own: the reopening below is what tells whether it worked.
  context.runtime.invoke(movie, "Flatten",
                         {context.runtime.folderItem(output.path()), false, fastStart, context.showProgress});
  context.progress.finish();
  // A flatten that failed writing (a full disk) says so rather than "does not read back".
  if (const OSErr err = GetMoviesError(); err == dskFulErr || err == ioErr)
    throw Failure("cannot write " + target.string() + ": " + FileErrorText(err));
  // Must come before the rename: with --in-place the target is the user's own movie, and a bad
  // result must not replace it.
  VerifyWritten(context, output.path(), expected, target);
  output.renameInto(target, mode);
}

}  // namespace movietool
