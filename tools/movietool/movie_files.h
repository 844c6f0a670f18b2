// Movies as movietool reads and writes them: every step goes through the plugin's members,
// called by name through the host runtime, and the user's files are never written unless
// the command was asked to change them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "orva/host.h"
#include "output_file.h"

namespace movietool {

class ProgressBar;

struct Context {
  orva::Runtime& runtime;
  ProgressBar& progress;
  bool showProgress = false;  // passed as the members' showProgress argument
};

// Fails with a clear message when path is not a readable regular file.
void CheckReadableFile(const std::filesystem::path& path);
// Whether the tool may write path: the process can, and its mode grants some write.
bool IsWritable(const std::filesystem::path& path);

// An EditableMovie opened from a user's file with SaveOnClose false, so that closing it
// writes nothing. A file the tool may not write is opened through a copy (the plugin opens
// movie files for reading and writing), made in copyFolder and removed with the movie.
class OpenedMovie {
 public:
  // With forClipboard the copy of a read-only file goes to ClipboardCopyPath() instead and
  // stays: what a cut or copy puts on the clipboard refers to the media of the movie it came
  // from, so that movie must outlive the run.
  OpenedMovie(Context& context, const std::filesystem::path& file, const std::filesystem::path& copyFolder,
              bool forClipboard = false);
  ~OpenedMovie();
  OpenedMovie(const OpenedMovie&) = delete;
  OpenedMovie& operator=(const OpenedMovie&) = delete;

  const orva::Ref& movie() const { return movie_; }
  const std::filesystem::path& file() const { return file_; }
  // Drops the movie (and its copy) now; the object then holds nothing.
  void close();

 private:
  std::filesystem::path file_;
  std::unique_ptr<TemporaryFile> copy_;  // declared first: removed after the movie is gone
  orva::Ref movie_;
};

// Where a read-only movie is kept while the clipboard refers to it: a private folder of the
// user's (beside the clipboard itself), one file that each such cut or copy replaces.
std::filesystem::path ClipboardCopyPath();

// OpenEditableMovie on path; Failure when the plugin gives no movie.
orva::Ref OpenEditable(Context& context, const std::filesystem::path& path, const std::string& shownName);

struct MovieShape {
  std::int32_t timeScale = 0;
  std::int32_t duration = 0;  // movie time units
  std::int32_t trackCount = 0;
  double seconds = 0;
};
MovieShape ShapeOf(Context& context, const orva::Ref& movie);

// The number (from 1) of the first track whose media type is mediaType ("vide", "soun"),
// 0 when there is none; enabled tracks are preferred.
std::int32_t FirstTrackOfType(Context& context, const orva::Ref& movie, const std::string& mediaType);

// Movie times at which the frames of the movie's first video track start; empty without one.
std::vector<std::int32_t> FrameStarts(Context& context, const orva::Ref& movie);

// Flattens movie into a temporary file beside target, checks it by opening it again, and
// renames it to target with the given mode. Throws Failure when any step fails.
void WriteFlattened(Context& context, const orva::Ref& movie, const std::filesystem::path& target,
                    bool fastStart, mode_t mode);

// Opens a written movie again and checks that it holds what was meant to be written.
void VerifyWritten(Context& context, const std::filesystem::path& path, const MovieShape& expected,
                   const std::filesystem::path& shownAs);

mode_t ModeOf(const std::filesystem::path& path);

}  // namespace movietool
