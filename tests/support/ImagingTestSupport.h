// Fixtures for the imaging tests, made at run time: pictures with known pixels, a scratch
// directory, ffmpeg as the outside reader and writer, and movie files written through
// libavformat so that ffmpeg reads our frames the way it reads any movie.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "imaging/PixelBuffer.h"

extern "C" {
#include <libavcodec/codec_id.h>
#include <libavutil/pixfmt.h>
#include <libavutil/rational.h>
}

namespace qt::imaging::test {

// Smooth colour ramps that move with `phase`: what lossy codecs are made for. With `alpha`,
// alpha ramps across the rows.
PixelBuffer gradientImage(int32_t width, int32_t height, PixelFormat format, int phase = 0);
// Every channel random: the worst case for every codec, and a check that nothing is lost.
PixelBuffer noiseImage(int32_t width, int32_t height, PixelFormat format, uint32_t seed);
// A still background with a small square that moves with `frame`: most of each frame
// repeats the one before.
PixelBuffer movingSquareImage(int32_t width, int32_t height, PixelFormat format, int frame);

struct PixelDifference {
  int maxChannel = 0;       // largest difference of any channel of any pixel
  double meanChannel = 0;   // mean absolute difference over the compared channels
};
// Compares colours as 0xAARRGGBB; alpha only when `withAlpha`.
PixelDifference comparePixels(const ConstPixelView& a, const ConstPixelView& b, bool withAlpha = false);
// Whether every channel agrees in its top five bits.
bool sameAtFiveBits(const ConstPixelView& a, const ConstPixelView& b);

// A view over tightly packed rows, as ffmpeg's raw output gives them.
ConstPixelView packedView(const std::vector<uint8_t>& bytes, int32_t width, int32_t height, PixelFormat format,
                          size_t frameIndex = 0);

class ScratchDirectory {
 public:
  ScratchDirectory();
  ~ScratchDirectory();
  std::filesystem::path file(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

std::vector<uint8_t> readFileBytes(const std::filesystem::path& path);
void writeFileBytes(const std::filesystem::path& path, const std::vector<uint8_t>& bytes);

struct CommandResult {
  int exitCode = -1;
  std::vector<uint8_t> output;  // standard output
};
CommandResult runCommand(const std::string& command);
std::string quoted(const std::filesystem::path& path);

// Every frame of `path` as ffmpeg decodes it, converted to `pixelFormat` ("rgb24", "argb").
std::vector<uint8_t> ffmpegDecode(const std::filesystem::path& path, const std::string& pixelFormat);

struct MovieStream {
  AVCodecID codecId = AV_CODEC_ID_NONE;
  uint32_t codecTag = 0;          // libavcodec order (first character lowest)
  AVPixelFormat pixelFormat = AV_PIX_FMT_NONE;  // rawvideo: how the movie writer names the layout
  int32_t width = 0, height = 0;
  int bitsPerCodedSample = 0;
  std::vector<uint8_t> extradata;  // e.g. an 'avcC' payload
  AVRational timeBase{1, 600};
};
struct MovieSample {
  std::vector<uint8_t> bytes;
  int64_t pts = 0, dts = 0;
  bool key = true;
};
// Writes a one-track movie through libavformat's movie writer; false on any failure.
bool writeMovie(const std::filesystem::path& path, const MovieStream& stream, const std::vector<MovieSample>& samples);

struct DemuxedMovie {
  std::vector<MovieSample> samples;  // decode order
  std::vector<uint8_t> extradata;
  uint32_t codecTag = 0;
  int32_t width = 0, height = 0;
  int depth = 0;
  bool ok = false;
};
DemuxedMovie readMovie(const std::filesystem::path& path);

}  // namespace qt::imaging::test
