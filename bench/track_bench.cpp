// Video track benchmark: QTVideoTrack.AppendPicture of 640x480 Pictures through the host
// runtime (the whole path a host program takes: drawing each Picture into the track's world,
// compressing it, adding the sample to the movie file) against ffmpeg encoding the same
// frames with the same codec into a movie file. Prints ratios; exits 1 when a target is
// missed.
//
//   track_bench [--frames N] [--folder DIR] [--codec raw|jpeg|avc1] [--ours-only 1]
//
// --ours-only leaves ffmpeg out and prints our best frame rate alone: for profiling, and
// for comparing two builds of ours on a machine whose load moves ffmpeg's figures.
//
// Measure a Release build (-DCMAKE_BUILD_TYPE=Release).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "orva/host.h"
#include "bench_support.h"

namespace {

using bench::Clock;
using bench::ffmpegSeconds;
using bench::quoted;
constexpr int kWidth = 640, kHeight = 480;



// Moving colour bands, different in every frame.
orva::PictureImage frameImage(int f) {
  orva::PictureImage image{kWidth, kHeight, std::vector<std::uint32_t>(kWidth * kHeight)};
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x)
      image.argb[y * kWidth + x] = 0xFF000000u | static_cast<std::uint8_t>(x + 3 * f) << 16 |
                                   static_cast<std::uint8_t>(y + 2 * f) << 8 | static_cast<std::uint8_t>((x ^ y) + f);
  return image;
}

struct CodecCase {
  const char* name;
  std::uint32_t type;
  std::int16_t depth;
  const char* ffmpegCodec;  // the same codec and settings for ffmpeg
  double target;            // lowest acceptable ratio of our frame rate to ffmpeg's
};

double ourFramesPerSecond(orva::Runtime& runtime, const CodecCase& c, const std::vector<orva::Ref>& pictures,
                          const std::string& path) {
  runtime.setDialogResponder([&](orva::DialogRequest& request) {
    request.codecType = c.type;
    request.depth = c.depth;
    request.spatialQuality = request.temporalQuality = 0x200;  // normal quality
    request.keyFrameRate = 30;
    return true;
  });
  orva::Ref movie = runtime.invoke(runtime.folderItem(path), "CreateMovie").asObject();
  orva::Ref track = runtime.invoke(movie, "NewVideoTrack", {kWidth, kHeight, 30}).asObject();
  if (!track || !runtime.invoke(track, "SelectCompressionSettings").asBoolean()) std::exit(2);
  const auto start = Clock::now();
  for (const orva::Ref& picture : pictures) runtime.invoke(track, "AppendPicture", {picture});
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (runtime.get(track, "TimeDuration").asInteger() != static_cast<std::int32_t>(pictures.size())) std::exit(2);
  return static_cast<double>(pictures.size()) / seconds;
}

}  // namespace

int main(int argc, char** argv) {
  int frames = 150;
  std::string folder = (std::filesystem::temp_directory_path() / "track-bench").string();
  std::string only;
  bool oursOnly = false;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--frames") == 0) frames = std::atoi(argv[i + 1]);
    if (std::strcmp(argv[i], "--folder") == 0) folder = argv[i + 1];
    if (std::strcmp(argv[i], "--codec") == 0) only = argv[i + 1];
    if (std::strcmp(argv[i], "--ours-only") == 0) oursOnly = std::atoi(argv[i + 1]) != 0;
  }
  std::filesystem::create_directories(folder);
  orva::Runtime runtime{MOVIEEDIT_PLUGIN_PATH};
  runtime.setProgressBarEnabled(false);

  // The Pictures are made before the clock starts, as a host program holds them already;
  // ffmpeg reads the same pixels from a file.
  std::vector<orva::Ref> pictures;
  const std::string raw = folder + "/frames.argb";
  {
    std::ofstream out;
    if (!oursOnly) out.open(raw, std::ios::binary);
    for (int f = 0; f < frames; ++f) {
      const orva::PictureImage image = frameImage(f);
      pictures.push_back(runtime.pictureFromPixels(image));
      if (oursOnly) continue;
      for (std::uint32_t pixel : image.argb) {
        const char argb[4] = {static_cast<char>(pixel >> 24), static_cast<char>(pixel >> 16),
                              static_cast<char>(pixel >> 8), static_cast<char>(pixel)};
        out.write(argb, 4);
      }
    }
  }
  // Normal quality maps to JPEG qscale 5 at 4:2:0 and to x264 veryfast, zero latency, crf
  // 23, no B-frames and a key frame every 30 frames and at no scene cut; 'raw ' stores the
  // 24-bit world's R, G, B bytes. Each side keeps its default threads: our encoders split
  // every frame into slices (each call hands back its own frame), as ffmpeg's do by default.
  // Both write a movie file.
  const CodecCase cases[] = {
      {"raw ", 0x72617720, 24, "-c:v rawvideo -pix_fmt rgb24", 1.0},
      {"jpeg", 0x6A706567, 24, "-c:v mjpeg -q:v 5 -pix_fmt yuvj420p", 1.0},
      {"avc1", 0x61766331, 24,
       "-c:v libx264 -preset veryfast -tune zerolatency -bf 0 -crf 23 -g 30 -sc_threshold 0 -pix_fmt yuv420p", 1.0},
  };
  // Rounds alternate between the two sides and each keeps its best, so that a burst of
  // other work on the machine costs one round, not one side.
  constexpr int kRounds = 3;
  bool met = true;
  for (const CodecCase& c : cases) {
    if (!only.empty() && only.compare(0, only.size(), c.name, only.size()) != 0) continue;
    double ours = 0, theirs = 0;
    for (int round = 0; round < kRounds; ++round) {
      const std::string movie = folder + "/ours-" + std::to_string(round) + ".mov";
      std::filesystem::remove(movie);
      ours = std::max(ours, ourFramesPerSecond(runtime, c, pictures, movie));
      if (oursOnly) continue;
      theirs = std::max(theirs, frames / ffmpegSeconds("-f rawvideo -pix_fmt argb -s 640x480 -r 30 -i " + quoted(raw) +
                                                       " " + c.ffmpegCodec + " -f mov " + quoted(folder + "/ffmpeg.mov")));
    }
    if (oursOnly) {
      std::printf("AppendPicture 640x480 '%s': %.0f frames/s\n", c.name, ours);
      continue;
    }
    const double ratio = ours / theirs;
    std::printf("AppendPicture 640x480 '%s': %.0f frames/s, ffmpeg %.0f frames/s, ratio %.2f (target >= %.1f)\n",
                c.name, ours, theirs, ratio, c.target);
    met &= ratio >= c.target;
  }
  pictures.clear();
  runtime.setDialogResponder({});
  std::filesystem::remove_all(folder);
  return met ? 0 : 1;
}
