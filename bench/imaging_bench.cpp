// Imaging benchmarks: compressing 640x480 frames from an offscreen against ffmpeg encoding
// the same frames with the same codec and settings, and GetMoviePict stepping through a
// long group of pictures against decoding every picture from its sync sample. Prints
// ratios; exits 1 when a target is missed.
//
//   imaging_bench [--frames N] [--folder DIR]
//
// Measure a Release build (-DCMAKE_BUILD_TYPE=Release).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "api/QuickTime.h"
#include "bench_support.h"

namespace {

using bench::Clock;
using bench::ffmpegSeconds;
using bench::quoted;
using bench::secondsOf;
constexpr int kWidth = 640, kHeight = 480;




// Frames of moving colour bands, as 32-bit A, R, G, B bytes: what the world holds and what
// ffmpeg reads as argb.
std::vector<uint8_t> makeFrames(int count) {
  std::vector<uint8_t> frames(static_cast<size_t>(count) * kWidth * kHeight * 4);
  uint8_t* p = frames.data();
  for (int f = 0; f < count; ++f)
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x) {
        *p++ = 0xFF;
        *p++ = static_cast<uint8_t>(x + 3 * f);
        *p++ = static_cast<uint8_t>(y + 2 * f);
        *p++ = static_cast<uint8_t>((x ^ y) + f);
      }
  return frames;
}

struct CodecCase {
  const char* name;
  OSType type;
  const char* ffmpegCodec;  // the same codec and settings for ffmpeg
};

// Frames per second through CompressSequenceFrame, copying each frame into the world first
// as a caller drawing into it would (the copy is timed too).
double ourFramesPerSecond(const CodecCase& c, const std::vector<uint8_t>& frames, int count) {
  const Rect bounds{0, 0, kHeight, kWidth};
  GWorldPtr world = nullptr;
  if (NewGWorld(&world, 32, &bounds, nullptr, nullptr, 0) != noErr) std::exit(2);
  PixMapHandle pixels = GetGWorldPixMap(world);
  LockPixels(pixels);
  auto* base = reinterpret_cast<uint8_t*>(GetPixBaseAddr(pixels));
  const SInt32 rowBytes = QTGetPixMapHandleRowBytes(pixels);
  SInt32 maxSize = 0;
  if (GetMaxCompressionSize(pixels, &bounds, 24, codecNormalQuality, c.type, anyCodec, &maxSize) != noErr) std::exit(2);
  std::vector<char> buffer(static_cast<size_t>(maxSize));
  Handle description = NewHandle(sizeof(ImageDescription));
  ImageSequence sequence = nullptr;
  if (CompressSequenceBegin(&sequence, pixels, nullptr, &bounds, nullptr, 24, c.type, anyCodec, codecNormalQuality,
                            codecNormalQuality, 30, nullptr, codecFlagUpdatePreviousComp,
                            reinterpret_cast<ImageDescriptionHandle>(description)) != noErr)
    std::exit(2);
  const double seconds = secondsOf([&] {
    for (int f = 0; f < count; ++f) {
      const uint8_t* frame = frames.data() + static_cast<size_t>(f) * kWidth * kHeight * 4;
      for (int y = 0; y < kHeight; ++y) std::memcpy(base + y * rowBytes, frame + y * kWidth * 4, kWidth * 4);
      SInt32 size = 0;
      UInt8 similarity = 0;
      if (CompressSequenceFrame(sequence, pixels, &bounds, codecFlagUpdatePreviousComp, buffer.data(), &size,
                                &similarity, nullptr) != noErr)
        std::exit(2);
    }
  });
  CDSequenceEnd(sequence);
  DisposeHandle(description);
  DisposeGWorld(world);
  return count / seconds;
}

bool benchCompression(const std::string& folder, int count) {
  const std::vector<uint8_t> frames = makeFrames(count);
  const std::string raw = folder + "/frames.argb";
  std::ofstream(raw, std::ios::binary).write(reinterpret_cast<const char*>(frames.data()), frames.size());
  // Normal quality maps to JPEG qscale 5 at 4:2:0 (the encoder's defaults otherwise) and to
  // x264 veryfast, zero latency, crf 23, no B-frames and a key frame every 30 frames and at
  // no scene cut; x264 writes the same option string into both streams. Each side keeps
  // its default threads: ours split every frame into slices, since each call hands back
  // its own frame, and share out the colour conversion as well.
  const CodecCase cases[] = {
      {"jpeg", QT_FOUR_CHAR('j', 'p', 'e', 'g'), "-c:v mjpeg -q:v 5 -pix_fmt yuvj420p"},
      {"avc1", QT_FOUR_CHAR('a', 'v', 'c', '1'),
       "-c:v libx264 -preset veryfast -tune zerolatency -bf 0 -crf 23 -g 30 -sc_threshold 0 "
       "-pix_fmt yuv420p"},
  };
  // Rounds alternate between the two sides and each keeps its best, so that a burst of
  // other work on the machine costs one round, not one side.
  constexpr int kRounds = 3;
  bool met = true;
  for (const CodecCase& c : cases) {
    double ours = 0, theirs = 0;
    for (int round = 0; round < kRounds; ++round) {
      ours = std::max(ours, ourFramesPerSecond(c, frames, count));
      theirs = std::max(theirs, count / ffmpegSeconds("-f rawvideo -pix_fmt argb -s 640x480 -r 30 -i " + quoted(raw) +
                                                      " " + c.ffmpegCodec + " -f null -"));
    }
    const double ratio = ours / theirs;
    std::printf("compress 640x480 '%s': %.0f frames/s, ffmpeg %.0f frames/s, ratio %.2f (target >= 1)\n", c.name, ours,
                theirs, ratio);
    met &= ratio >= 1.0;
  }
  std::filesystem::remove(raw);
  return met;
}

// GetMoviePict at every frame time forward (each picture continues from the last) against
// the same times backward (each picture decodes again from its group's sync sample).
bool benchMoviePictures(const std::string& folder) {
  const std::string path = folder + "/long-gop.mov";
  if (std::system(("ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=640x480:rate=25 -t 8 -c:v libx264 -g 200 "
                   "-bf 2 -pix_fmt yuv420p -y " + quoted(path)).c_str()) != 0)
    std::exit(2);
  FSSpec fileSpec{};
  NativePathNameToFSSpec(path.c_str(), &fileSpec, 0);
  SInt16 refNum = 0;
  if (OpenMovieFile(&fileSpec, &refNum, fsRdPerm) != noErr) std::exit(2);
  Movie movie = nullptr;
  SInt16 resID = 0;
  if (NewMovieFromFile(&movie, refNum, &resID, nullptr, newMovieActive, nullptr) != noErr) std::exit(2);
  const TimeScale scale = GetMovieTimeScale(movie);
  const int frames = 200;
  auto timeOf = [&](int frame) { return static_cast<TimeValue>((2LL * frame + 1) * scale / 50); };
  auto picture = [&](int frame) {
    PicHandle p = GetMoviePict(movie, timeOf(frame));
    if (p == nullptr) std::exit(2);
    KillPicture(p);
  };
  // Forward, the cost of a picture stays flat across the group: the last quarter costs what
  // the first did. Backward, every picture decodes its group from the start again.
  const double firstQuarter = secondsOf([&] {
    for (int f = 0; f < frames / 4; ++f) picture(f);
  });
  const double middle = secondsOf([&] {
    for (int f = frames / 4; f < 3 * frames / 4; ++f) picture(f);
  });
  const double lastQuarter = secondsOf([&] {
    for (int f = 3 * frames / 4; f < frames; ++f) picture(f);
  });
  const double backward = secondsOf([&] {
    for (int f = frames - 1; f >= 0; --f) picture(f);
  });
  const double decodeAll = ffmpegSeconds("-i " + quoted(path) + " -frames:v 200 -f null -");
  DisposeMovie(movie);
  CloseMovieFile(refNum);
  std::filesystem::remove(path);
  const double forward = firstQuarter + middle + lastQuarter;
  const double growth = lastQuarter / firstQuarter;
  std::printf("GetMoviePict over a %d-frame group: forward %.2f ms a picture (last quarter / first %.2f, target <= 1.5), "
              "backward from the sync sample each time %.2f ms (%.1fx); ffmpeg decodes %.2f ms a frame\n",
              frames, 1000 * forward / frames, growth, 1000 * backward / frames, backward / forward,
              1000 * decodeAll / frames);
  return growth <= 1.5;
}

}  // namespace

int main(int argc, char** argv) {
  int frames = 300;
  std::string folder = (std::filesystem::temp_directory_path() / "imaging-bench").string();
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--frames") == 0) frames = std::atoi(argv[i + 1]);
    if (std::strcmp(argv[i], "--folder") == 0) folder = argv[i + 1];
  }
  std::filesystem::create_directories(folder);
  if (EnterMovies() != noErr) return 2;
  bool met = benchCompression(folder, frames);
  met &= benchMoviePictures(folder);
  std::filesystem::remove_all(folder);
  return met ? 0 : 1;
}
