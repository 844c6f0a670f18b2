// What the editing tests share: test movies whose frames all differ, and the order in which
// ffmpeg plays a file's frames, told as indices of the frames the test movie was made with.
#pragma once

#include <string>
#include <vector>

#include "support/MovieTestSupport.h"

namespace qt::edit::test {

using movies::test::OpenedMovie;
using movies::test::ScratchFolder;

// The md5 of every frame of the first stream, in the order ffmpeg decodes them.
std::vector<std::string> decodedFrameSums(const std::string& path);
// The frames a file plays, each as its index in `source`'s frames (-1: a frame not there).
std::vector<int> playedFrames(const std::string& path, const std::vector<std::string>& source);

// Saves the movie into its own file, and flattens it into `flattenedPath`; the first error.
OSErr saveInPlace(const OpenedMovie& opened);
OSErr flattenTo(Movie movie, const std::string& flattenedPath);

// 0, 1, ..., count - 1.
std::vector<int> frameRange(int first, int count);
std::vector<int> joined(std::initializer_list<std::vector<int>> parts);

}  // namespace qt::edit::test
