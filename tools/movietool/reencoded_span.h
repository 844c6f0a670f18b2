// --reencode: the material an edit inserts, made again in the formats of the tracks it joins,
// so that players reading one sample description per track play the whole track.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>

#include "api/Movies.h"
#include "movie_files.h"

namespace movietool {

// A movie file beside `beside` holding the span [start, start + duration) (in the source
// movie's time scale) of source, with every track that would join a destination track of
// another format re-encoded to that track's first sample description: video decoded frame by
// frame, scaled to the track's size and compressed with the toolbox's compression sequence
// (H.264 with parameter sets of their own, carried in the samples), and added under the
// destination's very description. Tracks already in the destination's format, and those
// that join no track, are taken over as they are. The file is removed with the object.
class ReencodedSpan {
 public:
  ReencodedSpan(Context& context, Movie source, std::int64_t start, std::int64_t duration,
                const std::filesystem::path& destinationFile, const std::filesystem::path& beside);
  ~ReencodedSpan();
  ReencodedSpan(const ReencodedSpan&) = delete;
  ReencodedSpan& operator=(const ReencodedSpan&) = delete;

  // A host Movie of the file, for the plugin's segment members, its length in seconds and
  // the file itself.
  const orva::Ref& movie() const { return movie_; }
  const std::filesystem::path& file() const { return file_->path(); }
  double seconds() const { return seconds_; }

 private:
  std::unique_ptr<TemporaryFile> file_;  // declared first: removed after the movie is gone
  orva::Ref movie_;
  double seconds_ = 0;
};

// The toolbox movie of a movie file, read-only, disposed of with the object.
class ToolboxMovie {
 public:
  explicit ToolboxMovie(const std::filesystem::path& file);
  explicit ToolboxMovie(Movie movie) : movie_(movie) {}
  ~ToolboxMovie();
  ToolboxMovie(const ToolboxMovie&) = delete;
  ToolboxMovie& operator=(const ToolboxMovie&) = delete;
  Movie get() const { return movie_; }

 private:
  Movie movie_ = nullptr;
};

}  // namespace movietool
