/*
 * Builds and opens QuickTime movies through the C API for the tests. writeTestMovie feeds frames
 * from rawFrame and sound from toneSamples, wrapped in handles by handleWith, to AddMediaSample
 * along with a description of their format. openMovie opens a movie file into an OpenedMovie,
 * whose destructor releases whatever was obtained. The functions that return a Handle leave its
 * disposal to the caller, for which OwnedHandle serves.
 */
#include "support/MovieTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>

namespace qt::movies::test {

FSSpec specFor(const std::string& path) {
  FSSpec fileSpec{};
  EXPECT_EQ(NativePathNameToFSSpec(path.c_str(), &fileSpec, 0), noErr) << path;
  return fileSpec;
}

// The movie goes before its file is closed, the reverse of the order in which openMovie got them.
// A null movie or zero refNum marks a step that gave nothing to release.
OpenedMovie::~OpenedMovie() {
  if (movie) DisposeMovie(movie);
  if (refNum) CloseMovieFile(refNum);
}

void openMovie(const std::string& path, SInt8 permission, OpenedMovie& out) {
  FSSpec fileSpec{};
  out.error = NativePathNameToFSSpec(path.c_str(), &fileSpec, 0);
  if (out.error == noErr) out.error = OpenMovieFile(&fileSpec, &out.refNum, permission);
  if (out.error != noErr) return;
  SInt16 resId = 0;
  // If this fails, refNum is still open and is left for the destructor of out to close.
  out.error = NewMovieFromFile(&out.movie, out.refNum, &resId, nullptr, newMovieActive, nullptr);
}

Handle handleWith(const std::vector<uint8_t>& bytes) {
  Handle h = NewHandle(static_cast<Size>(bytes.size()));
  if (h && !bytes.empty()) std::memcpy(*h, bytes.data(), bytes.size());
  return h;
}

std::vector<uint8_t> bytesOf(Handle h) {
  const Size size = GetHandleSize(h);
  if (size <= 0) return {};
  return std::vector<uint8_t>(reinterpret_cast<uint8_t*>(*h), reinterpret_cast<uint8_t*>(*h) + size);
}

Handle imageDescription(OSType codec, int16_t width, int16_t height, int16_t depth) {
  Handle h = NewHandleClear(sizeof(ImageDescription));
  auto* d = reinterpret_cast<ImageDescription*>(*h);
  d->idSize = sizeof(ImageDescription);
  d->cType = codec;
  d->dataRefIndex = 1;
  d->width = width;
  d->height = height;
  d->hRes = d->vRes = 72 << 16;
  d->frameCount = 1;
  d->depth = depth;
  d->clutID = -1;
  const char name[] = "None";
  // The name is a Pascal string: a length byte of 4, then the characters without the closing NUL
  // that sizeof counts.
  d->name[0] = sizeof name - 1;
  std::memcpy(d->name + 1, name, sizeof name - 1);
  return h;
}

Handle soundDescription(OSType format, int16_t channels, int16_t bits, uint32_t rate) {
  Handle h = NewHandleClear(sizeof(SoundDescription));
  auto* d = reinterpret_cast<SoundDescription*>(*h);
  d->descSize = sizeof(SoundDescription);
  d->dataFormat = format;
  d->dataRefIndex = 1;
  d->numChannels = channels;
  d->sampleSize = bits;
  // The rate is 16.16 fixed point: 8000 becomes 524288000. Only rates up to 65535 fit in the upper
  // half.
  d->sampleRate = rate << 16;
  return h;
}

std::vector<uint8_t> rawFrame(int n, int width, int height) {
  std::vector<uint8_t> pixels(static_cast<size_t>(width) * height * 3);
  // Frame n scales and shifts the byte index, modulo 256: frame 0 starts 0, 1, 2 and frame 1
  // starts 40, 42, 44.
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>(i * (n + 1) + n * 40);
  return pixels;
}

std::vector<uint8_t> toneSamples(uint32_t count) {
  std::vector<uint8_t> samples;
  for (uint32_t i = 0; i < count; ++i) {
    // A sawtooth of 40 samples rising from -16000 to 15200 in steps of 800; at 8 kHz it repeats
    // 200 times a second.
    const auto v = static_cast<uint16_t>(static_cast<int16_t>((static_cast<int>(i % 40) - 20) * 800));
    samples.push_back(static_cast<uint8_t>(v >> 8));
    samples.push_back(static_cast<uint8_t>(v));
  }
  return samples;
}

OSErr writeTestMovie(const std::string& path, int frames, bool withSound) {
  if (OSErr err = EnterMovies(); err != noErr) return err;
  FSSpec fileSpec = specFor(path);
  SInt16 refNum = 0;
  Movie movie = nullptr;
  OSErr err = CreateMovieFile(&fileSpec, QT_FOUR_CHAR('T', 'V', 'O', 'D'), smRoman,
                              createMovieFileDeleteCurFile | createMovieFileDontCreateResFile | newMovieActive, &refNum,
                              &movie);
  if (err != noErr) return err;
  // From here on each return goes through finish, so the movie and its file are released on
  // failure as well as success.
  auto finish = [&](OSErr result) {
    DisposeMovie(movie);
    CloseMovieFile(refNum);
    return result;
  };
  Track video = NewMovieTrack(movie, 64 << 16, 48 << 16, 0);
  Media videoMedia = NewTrackMedia(video, VideoMediaType, 600, nullptr, 0);
  if (videoMedia == nullptr) return finish(GetMoviesError());
  BeginMediaEdits(videoMedia);
  OwnedHandle description(imageDescription(QT_FOUR_CHAR('r', 'a', 'w', ' '), 64, 48, 24));
  for (int n = 0; n < frames; ++n) {
    OwnedHandle data(handleWith(rawFrame(n, 64, 48)));
    TimeValue at = -1;
    // A frame lasts 60 units of a media time scale of 600, so ten frames make one second.
    err = AddMediaSample(videoMedia, data.h, 0, static_cast<UInt32>(GetHandleSize(data.h)), 60,
                         reinterpret_cast<SampleDescriptionHandle>(description.h), 1, 0, &at);
    if (err != noErr) return finish(err);
  }
  EndMediaEdits(videoMedia);
  if ((err = InsertMediaIntoTrack(video, 0, 0, GetMediaDuration(videoMedia), 0x10000)) != noErr) return finish(err);
  if (withSound) {
    Track sound = NewMovieTrack(movie, 0, 0, 0x100);
    Media soundMedia = NewTrackMedia(sound, SoundMediaType, 8000, nullptr, 0);
    OwnedHandle soundFormat(soundDescription(QT_FOUR_CHAR('t', 'w', 'o', 's'), 1, 16, 8000));
    for (int chunk = 0; chunk < 10; ++chunk) {
      OwnedHandle data(handleWith(toneSamples(800)));
      // The 800 samples of two bytes make 1600 bytes, each sample lasting one unit of the 8000
      // scale; ten chunks add up to 8000 units, one second.
      err = AddMediaSample(soundMedia, data.h, 0, 1600, 1, reinterpret_cast<SampleDescriptionHandle>(soundFormat.h),
                           800, 0, nullptr);
      if (err != noErr) return finish(err);
    }
    if ((err = InsertMediaIntoTrack(sound, 0, 0, GetMediaDuration(soundMedia), 0x10000)) != noErr) return finish(err);
  }
  SInt16 resId = 0;
  err = AddMovieResource(movie, refNum, &resId, nullptr);
  return finish(err);
}

}  // namespace qt::movies::test
