#include "model/FlattenOrder.h"

#include <queue>

namespace qt::model {

namespace {

struct NextChunk {
  uint32_t trackIndex;
  uint32_t chunk;
  int64_t time;        // media time of the chunk's first sample
  uint32_t timeScale;  // of that media
};

// a starts after b, comparing time / timeScale exactly enough (long double keeps 64 bits).
bool startsAfter(const NextChunk& a, const NextChunk& b) {
  long double ta = static_cast<long double>(a.time) * b.timeScale;
  long double tb = static_cast<long double>(b.time) * a.timeScale;
  if (ta != tb) return ta > tb;
  return a.trackIndex > b.trackIndex;
}

}  // namespace

std::vector<ChunkPlacement> chunksInPlaybackOrder(const Movie& movie) {
  auto later = [](const NextChunk& a, const NextChunk& b) { return startsAfter(a, b); };
  std::priority_queue<NextChunk, std::vector<NextChunk>, decltype(later)> queue(later);
  size_t total = 0;
  for (uint32_t t = 0; t < movie.tracks.size(); ++t) {
    const Media& media = movie.tracks[t]->media;
    if (media.samples.chunkCount() == 0 || media.timeScale == 0) continue;
    total += media.samples.chunkCount();
    queue.push(NextChunk{t, 0, 0, media.timeScale});
  }

  std::vector<ChunkPlacement> order;
  order.reserve(total);
  while (!queue.empty()) {
    NextChunk next = queue.top();
    queue.pop();
    const Media& media = movie.tracks[next.trackIndex]->media;
    ChunkInfo info = media.samples.chunk(next.chunk);
    const SampleDescription* description = media.description(info.descriptionIndex);
    order.push_back(ChunkPlacement{next.trackIndex, next.chunk,
                                   static_cast<uint16_t>(description ? description->dataRefIndex : 0), info.offset,
                                   info.byteSize});
    if (next.chunk + 1 < media.samples.chunkCount()) {
      uint32_t chunk = next.chunk + 1;
      int64_t time = media.samples.decodeTime(media.samples.chunk(chunk).firstSample);
      queue.push(NextChunk{next.trackIndex, chunk, time, media.timeScale});
    }
  }
  return order;
}

}  // namespace qt::model
