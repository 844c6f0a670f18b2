/*
 * Makes movies by running ffmpeg and examines movie files without going through the plugin, so
 * that tests can check its output independently. Frame sums come from the text of frameChecksums,
 * cut down to the last field of each line for stream 0. The edit list is read straight from the
 * bytes: the file is loaded whole, FindAtom walks the atoms down to the elst body, and the entries
 * are decoded by their version. Failure to make a movie throws, while edit data that does not fit
 * its atom gives an empty list.
 */
#include "plugin/movie_test_support.h"

#include <cstring>
#include <stdexcept>

namespace movietest {

namespace {

using qt::container::test::bigEndian32;
using qt::container::test::bigEndian64;

// Finds the first atom of `type` inside [begin, end), descending into the containers a
// movie's first track lies in.
bool FindAtom(const std::vector<uint8_t>& bytes, size_t begin, size_t end, const char* type,
              size_t& bodyBegin, size_t& bodyEnd) {
  static const char* const kContainers[] = {"moov", "trak", "edts"};
  for (size_t at = begin; at + 8 <= end;) {
    uint64_t size = bigEndian32(bytes, at);
    size_t header = 8;
    if (size == 1 && at + 16 <= end) {
      size = bigEndian64(bytes, at + 8);
      header = 16;
    } else if (size == 0) {
      size = end - at;
    }
    // A size below its header could keep the loop from moving on, and one beyond the range would
    // lead reads past the buffer.
    if (size < header || size > end - at) return false;
    const std::string name(reinterpret_cast<const char*>(&bytes[at + 4]), 4);
    if (name == type) {
      bodyBegin = at + header;
      bodyEnd = at + size;
      return true;
    }
    // Descends into the first container met and returns its answer, so later siblings are not
    // tried: if the first trak holds no edit list, the search ends there.
    for (const char* container : kContainers)
      if (name == container) return FindAtom(bytes, at + header, at + size, type, bodyBegin, bodyEnd);
    at += size;
  }
  return false;
}

}  // namespace

void makeFfmpegMovie(const std::string& path, const std::string& codec, int frames, const std::string& pattern) {
  std::string options = "-c:v " + codec;
  if (codec == "libx264") options += " -pix_fmt yuv420p -g 5 -bf 0";
  if (codec == "qtrle") options += " -pix_fmt rgb24";
  const CommandResult r = run("ffmpeg -v error -y -f lavfi -i " + pattern + "=size=64x48:rate=10 -frames:v " +
                              std::to_string(frames) + " " + options + " -f mov " + shellQuoted(path) + " 2>&1");
  if (!r.ok) throw std::runtime_error("ffmpeg could not make " + path + ": " + r.output);
}

bool hasMovieAtom(const std::string& path) {
  for (const std::string& type : topLevelAtoms(path))
    if (type == "moov") return true;
  return false;
}

std::vector<std::string> videoFrameSums(const std::string& path) {
  const std::string text = frameChecksums(path, "");
  std::vector<std::string> sums;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(at, end - at);
    at = end + 1;
    if (line.empty() || line[0] == '#' || line.rfind("0,", 0) != 0) continue;
    sums.push_back(line.substr(line.rfind(',') + 1));
  }
  return sums;
}

std::vector<Edit> firstTrackEdits(const std::string& path) {
  std::vector<Edit> edits;
  const std::vector<uint8_t> bytes = readFile(path);
  size_t begin = 0, end = 0;
  if (!FindAtom(bytes, 0, bytes.size(), "elst", begin, end) || end - begin < 8) return edits;
  const uint8_t version = bytes[begin];
  const uint32_t count = bigEndian32(bytes, begin + 4);
  // Version 1 stores duration and media time in 64 bits each, 8 + 8 + 4 bytes an entry; otherwise
  // an entry is 4 + 4 + 4.
  const size_t entrySize = version == 1 ? 20 : 12;
  // The product is taken in 64 bits so that a huge count cannot wrap round and slip past this
  // check.
  if (uint64_t{count} * entrySize > end - begin - 8) return edits;
  for (uint32_t i = 0; i < count; ++i) {
    const size_t at = begin + 8 + i * entrySize;
    if (version == 1) {
      edits.push_back({static_cast<int64_t>(bigEndian64(bytes, at)), static_cast<int64_t>(bigEndian64(bytes, at + 8))});
    } else {
      // The duration is unsigned but the media time signed: 0xFFFFFFFF must become -1, the mark of
      // empty time, and not 4294967295.
      edits.push_back({int64_t{bigEndian32(bytes, at)}, int64_t{static_cast<int32_t>(bigEndian32(bytes, at + 4))}});
    }
  }
  return edits;
}

orva::Ref MovieTest::createMovie(const std::string& path) {
  return runtime.invoke(folderItem(path), "CreateMovie").asObject();
}

orva::Ref MovieTest::openEditable(const std::string& path) {
  return runtime.invoke(folderItem(path), "OpenEditableMovie").asObject();
}

}  // namespace movietest
