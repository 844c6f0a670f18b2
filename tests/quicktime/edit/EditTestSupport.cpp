/*
 * Turns movie files into values that edit tests can compare, and writes edited movies out. A file
 * is decoded to one checksum per frame, and each checksum is looked up among those of the source,
 * so a result reads as a list of source frame numbers. Expected lists are built from runs of
 * consecutive numbers joined together.
 */
#include "EditTestSupport.h"

#include <gtest/gtest.h>

#include <sstream>

namespace qt::edit::test {

std::vector<std::string> decodedFrameSums(const std::string& path) {
  std::vector<std::string> sums;
  std::istringstream lines(movies::test::frameChecksums(path, "-enable_drefs 1"));
  for (std::string line; std::getline(lines, line);) {
    // Only rows of stream 0 count; header rows start with '#'.
    if (line.empty() || line[0] == '#' || line.rfind("0,", 0) != 0) continue;
    // The checksum is the last comma-separated field, and its leading padding is trimmed below so
    // that sums compare equal.
    sums.push_back(line.substr(line.rfind(',') + 1));
    const size_t start = sums.back().find_first_not_of(' ');
    sums.back() = sums.back().substr(start == std::string::npos ? 0 : start);
  }
  return sums;
}

std::vector<int> playedFrames(const std::string& path, const std::vector<std::string>& source) {
  std::vector<int> order;
  for (const std::string& sum : decodedFrameSums(path)) {
    // Stays -1 for a frame that matches no source frame; among identical source frames the first
    // wins.
    int index = -1;
    for (size_t i = 0; i < source.size() && index < 0; ++i)
      if (source[i] == sum) index = static_cast<int>(i);
    order.push_back(index);
  }
  return order;
}

OSErr saveInPlace(const OpenedMovie& opened) {
  return UpdateMovieResource(opened.movie, opened.refNum, movieInDataForkResID, nullptr);
}

OSErr flattenTo(Movie movie, const std::string& flattenedPath) {
  FSSpec fileSpec = movies::test::specFor(flattenedPath);
  Movie flattened = FlattenMovieData(movie, 0, &fileSpec, QT_FOUR_CHAR('T', 'V', 'O', 'D'), smRoman,
                                     createMovieFileDeleteCurFile | createMovieFileDontCreateResFile);
  if (flattened == nullptr) {
    // Asked once: reading the error is a call of its own, which leaves noErr behind.
    const OSErr err = GetMoviesError();
    // A null result must not pass as success, even when no error was recorded.
    return err != noErr ? err : paramErr;
  }
  DisposeMovie(flattened);
  return noErr;
}

std::vector<int> frameRange(int first, int count) {
  std::vector<int> frames;
  for (int i = 0; i < count; ++i) frames.push_back(first + i);
  return frames;
}

std::vector<int> joined(std::initializer_list<std::vector<int>> parts) {
  std::vector<int> all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

}  // namespace qt::edit::test
