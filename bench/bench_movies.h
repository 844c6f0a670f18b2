// Movies the benchmarks make for themselves through the toolbox: raw frames adding up to a
// size, and a movie of many small samples.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "api/QuickTime.h"

namespace bench {

inline FSSpec specOf(const std::string& path) {
  FSSpec fileSpec{};
  NativePathNameToFSSpec(path.c_str(), &fileSpec, 0);
  return fileSpec;
}

inline Handle handleOf(const std::vector<uint8_t>& bytes) {
  Handle h = NewHandle(static_cast<Size>(bytes.size()));
  std::memcpy(*h, bytes.data(), bytes.size());
  return h;
}

inline Handle rawDescription(int16_t width, int16_t height) {
  Handle h = NewHandleClear(sizeof(ImageDescription));
  auto* d = reinterpret_cast<ImageDescription*>(*h);
  d->idSize = sizeof(ImageDescription);
  d->cType = QT_FOUR_CHAR('r', 'a', 'w', ' ');
  d->dataRefIndex = 1;
  d->width = width;
  d->height = height;
  d->hRes = d->vRes = 72 << 16;
  d->frameCount = 1;
  d->depth = 24;
  d->clutID = -1;
  return h;
}

struct Created {
  SInt16 refNum = 0;
  Movie movie = nullptr;
  Track track = nullptr;
  Media media = nullptr;
};

inline Created createVideoMovie(const std::string& path, int16_t width, int16_t height) {
  Created c;
  FSSpec fileSpec = specOf(path);
  if (CreateMovieFile(&fileSpec, 0, 0, static_cast<SInt32>(0x90000001), &c.refNum, &c.movie) != noErr) std::exit(2);
  c.track = NewMovieTrack(c.movie, width << 16, height << 16, 0);
  c.media = NewTrackMedia(c.track, VideoMediaType, 600, nullptr, 0);
  return c;
}

inline void finish(Created& c) {
  InsertMediaIntoTrack(c.track, 0, 0, GetMediaDuration(c.media), 0x10000);
  SInt16 resId = 0;
  if (AddMovieResource(c.movie, c.refNum, &resId, nullptr) != noErr) std::exit(2);
  DisposeMovie(c.movie);
  CloseMovieFile(c.refNum);
}

// A movie of raw 1024x341 frames (about 1 MiB each) adding up to `mib` MiB of media, 30
// frames a second.
inline void makeLargeMovie(const std::string& path, int mib) {
  Created c = createVideoMovie(path, 1024, 341);
  Handle description = rawDescription(1024, 341);
  std::vector<uint8_t> frame(1024 * 341 * 3);
  std::mt19937 random(7);
  for (auto& b : frame) b = static_cast<uint8_t>(random());
  Handle data = handleOf(frame);
  const int64_t frames = static_cast<int64_t>(mib) * (1 << 20) / static_cast<int64_t>(frame.size());
  for (int64_t n = 0; n < frames; ++n) {
    (*data)[0] = static_cast<char>(n);
    if (AddMediaSample(c.media, data, 0, static_cast<UInt32>(frame.size()), 20,
                       reinterpret_cast<SampleDescriptionHandle>(description), 1, 0, nullptr) != noErr)
      std::exit(2);
  }
  DisposeHandle(data);
  DisposeHandle(description);
  finish(c);
}

// A movie of `samples` raw 16x16 samples of 1 to 61 bytes, a sync sample every twelfth: the
// sample tables are the file's bulk.
inline void makeManySampleMovie(const std::string& path, int samples) {
  Created c = createVideoMovie(path, 16, 16);
  Handle description = rawDescription(16, 16);
  std::vector<uint8_t> bytes(64, 0x33);
  Handle data = handleOf(bytes);
  for (int n = 0; n < samples; ++n) {
    const UInt32 size = 1 + static_cast<UInt32>(n % 61);
    AddMediaSample(c.media, data, 0, size, 1 + n % 3, reinterpret_cast<SampleDescriptionHandle>(description), 1,
                   n % 12 == 0 ? 0 : mediaSampleNotSync, nullptr);
  }
  DisposeHandle(data);
  DisposeHandle(description);
  finish(c);
}

}  // namespace bench
