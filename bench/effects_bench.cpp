// Transition benchmark: the frames of a 1280x720 cross-fade and a left-to-right wipe rendered
// one after another through QTEffectSequence (Frame set, Image read: the effect drawing into
// the sequence's offscreen and the host Picture made from it), against ffmpeg's xfade filter
// (fade and wipeleft) on the same two pictures in its own planar RGB. Prints frames per
// second and their ratio; exits 1 when we render fewer frames per second than ffmpeg.
//
//   effects_bench [--frames N] [--folder DIR]
//
// Measure a Release build (-DCMAKE_BUILD_TYPE=Release).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_support.h"
#include "orva/host.h"

namespace {

constexpr int kWidth = 1280, kHeight = 720;

orva::PictureImage Pattern(int seed) {
  orva::PictureImage image{kWidth, kHeight, std::vector<std::uint32_t>(static_cast<size_t>(kWidth) * kHeight)};
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x)
      image.argb[static_cast<size_t>(y) * kWidth + x] = 0xFF000000u | static_cast<std::uint8_t>(x * seed) << 16 |
                                                        static_cast<std::uint8_t>(y + seed * 40) << 8 |
                                                        static_cast<std::uint8_t>((x ^ y) * seed);
  return image;
}

// The picture as ffmpeg's gbrp: the green plane, then blue, then red.
void WritePlanar(const orva::PictureImage& image, const std::string& path) {
  std::vector<char> bytes(image.argb.size() * 3);
  const size_t plane = image.argb.size();
  for (size_t i = 0; i < plane; ++i) {
    bytes[i] = static_cast<char>(image.argb[i] >> 8);
    bytes[plane + i] = static_cast<char>(image.argb[i]);
    bytes[2 * plane + i] = static_cast<char>(image.argb[i] >> 16);
  }
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

double OurFramesPerSecond(orva::Runtime& runtime, const orva::Ref& effect, const orva::Ref& a, const orva::Ref& b,
                          int frames) {
  orva::Ref sequence = runtime.newInstance("QTEffectSequence", {effect, a, b, frames});
  // The first frame builds what a sequence builds once (a wipe's field); the rest is the
  // cost of each frame.
  runtime.get(sequence, "Image");
  const double seconds = bench::secondsOf([&] {
    for (int f = 1; f <= frames; ++f) {
      runtime.set(sequence, "Frame", f);
      if (!runtime.get(sequence, "Image").asObject()) std::exit(2);
    }
  });
  return frames / seconds;
}

}  // namespace

int main(int argc, char** argv) {
  int frames = 100;
  std::string folder = std::filesystem::temp_directory_path() / "effects_bench";
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--frames") == 0) frames = std::max(2, std::atoi(argv[i + 1]));
    if (std::strcmp(argv[i], "--folder") == 0) folder = argv[i + 1];
  }
  std::filesystem::create_directories(folder);
  orva::Runtime runtime(MOVIEEDIT_PLUGIN_PATH);
  const orva::PictureImage first = Pattern(1), second = Pattern(3);
  orva::Ref a = runtime.pictureFromPixels(first), b = runtime.pictureFromPixels(second);
  const std::string rawA = folder + "/a.gbrp", rawB = folder + "/b.gbrp";
  WritePlanar(first, rawA);
  WritePlanar(second, rawB);

  struct Case {
    const char* name;
    orva::Ref effect;
    const char* xfade;
  };
  const Case cases[] = {{"cross-fade", runtime.call("GetQTCrossFadeEffect").asObject(), "fade"},
                        {"wipe 1", runtime.call("GetQTSMPTEEffect", {1}).asObject(), "wipeleft"}};
  bool met = true;
  for (const Case& c : cases) {
    double ours = 0, theirs = 0;
    for (int round = 0; round < 3; ++round) {  // the best of three, for both
      ours = std::max(ours, OurFramesPerSecond(runtime, c.effect, a, b, frames));
      const std::string input = " -f rawvideo -pix_fmt gbrp -s 1280x720 -r 25 -stream_loop -1 -i ";
      const std::string seconds = std::to_string(frames / 25.0);
      theirs =
          std::max(theirs, frames / bench::ffmpegSeconds(input + bench::quoted(rawA) + input + bench::quoted(rawB) +
                                                         " -filter_complex \"[0][1]xfade=transition=" + c.xfade +
                                                         ":duration=" + seconds + ":offset=0\" -frames:v " +
                                                         std::to_string(frames) + " -f null -"));
    }
    const double ratio = ours / theirs;
    std::printf("1280x720 %s: %.0f frames/s, ffmpeg xfade %s %.0f frames/s, ratio %.2f (target >= 1)\n", c.name, ours,
                c.xfade, theirs, ratio);
    met = met && ratio >= 1;
  }
  std::filesystem::remove_all(folder);
  return met ? 0 : 1;
}
