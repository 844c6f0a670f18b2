// Movies of several GiB that cost no disk: a copy of a small movie ffmpeg made, with a hole
// at the start of its 'mdat' (a sparse file: the hole reads as zeros and takes no blocks) and
// every chunk offset moved past it. The copy is written here, atom by atom, not by the
// runtime under test, so that reading it tests the runtime's reading of 64-bit offsets.
#pragma once

#include <cstdint>
#include <string>

namespace qt::container::test {

struct SparseMovieLayout {
  // Bytes of the hole at the start of the 'mdat' payload; the 'mdat' gets a 64-bit size.
  uint64_t hole = 0;
  // 0: no sample lies in the hole, so a flatten leaves it behind. n: the source's one-sample
  // 'tmcd' track is made to own the hole: n samples of hole / n bytes each (at most 1 GiB,
  // as ffmpeg takes a sample) in one chunk, so that the hole is media a flatten copies.
  uint32_t timecodeSamples = 0;
  // The movie atom first, then 'wide' and an 'mdat' whose size field says "to the end of the
  // file" (0), as a recorder that put its movie atom first leaves its media.
  bool openEndedMediaData = false;
};

// Writes the copy of source (a movie ffmpeg wrote: 'ftyp', one 'mdat', the movie atom) to
// target: 'ftyp', the 'mdat', the movie atom, unless openEndedMediaData says otherwise.
// Chunk offsets become 'co64' only where they pass 4 GiB, as a writer would choose. Fails
// the running test (and returns false) on a source it does not know how to lay out.
bool makeSparseMovie(const std::string& source, const std::string& target, const SparseMovieLayout& layout);

// Bytes of disk the file takes (its blocks, not its length).
uint64_t diskUsage(const std::string& path);

}  // namespace qt::container::test
