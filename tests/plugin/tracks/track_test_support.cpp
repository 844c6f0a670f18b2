/*
 * Builds numbered test pictures, makes and reads back movie files through ffmpeg and ffprobe, and
 * sets the compression dialog's answer ahead of time. The picture number n ties both ends
 * together: a test appends the picture for n, then compares the decoded words with the same
 * picture made again, or has nearestSolid turn a lossy picture back into its n. Decoding or making
 * a movie throws when ffmpeg fails, so a test stops there instead of comparing empty data.
 */
#include "track_test_support.h"

#include <cmath>
#include <stdexcept>

namespace tracktest {

orva::PictureImage patternImage(int n, int width, int height) {
  orva::PictureImage image{width, height, {}};
  image.argb.reserve(static_cast<size_t>(width) * static_cast<size_t>(height));
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // Each channel wraps at 256: for n = 1 and x = 40, red is 280 + 13 = 293, kept as 37.
      const uint32_t r = static_cast<uint32_t>(x * 7 + n * 13) & 0xFF;
      const uint32_t g = static_cast<uint32_t>(y * 5 + n * 29) & 0xFF;
      const uint32_t b = static_cast<uint32_t>(x * 3 + y * 2 + n * 41) & 0xFF;
      image.argb.push_back(0xFF000000u | r << 16 | g << 8 | b);
    }
  }
  return image;
}

std::uint32_t solidColour(int n) {
  // Corners and edges of the colour cube, so that every two lie far apart.
  static const uint32_t kColours[] = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFF00, 0x00FFFF, 0xFF00FF,
                                      0x000000, 0xFFFFFF, 0x808080, 0x800000, 0x008000, 0x000080};
  // The index wraps after twelve colours, so n = 12 gives the colour of n = 0 again; tests that
  // tell pictures apart by colour must stay below that.
  return kColours[static_cast<size_t>(n) % std::size(kColours)];
}

orva::PictureImage solidImage(int n, int width, int height) {
  const size_t pixels = static_cast<size_t>(width) * static_cast<size_t>(height);
  return {width, height, std::vector<uint32_t>(pixels, 0xFF000000u | solidColour(n))};
}

std::vector<std::vector<std::uint32_t>> decodedFrames(const std::string& path, int width, int height,
                                                      const std::string& extra) {
  const movietest::CommandResult r =
      run("ffmpeg -v error " + extra + " -i " + shellQuoted(path) + " -map 0:v:0 -f rawvideo -pix_fmt rgb24 -");
  if (!r.ok) throw std::runtime_error("ffmpeg could not decode " + path);
  const size_t frameBytes = static_cast<size_t>(width) * static_cast<size_t>(height) * 3;
  std::vector<std::vector<std::uint32_t>> frames;
  // The stream carries no frame headers, so width and height must be the stream's own or the cuts
  // fall in the wrong places. A 64x48 frame takes 9216 bytes; an incomplete frame at the end is
  // dropped.
  for (size_t at = 0; at + frameBytes <= r.output.size(); at += frameBytes) {
    std::vector<std::uint32_t> frame(frameBytes / 3);
    for (size_t i = 0; i < frame.size(); ++i) {
      const auto* p = reinterpret_cast<const unsigned char*>(r.output.data() + at + 3 * i);
      // Reading through unsigned char keeps a byte of 0x80 or more from being sign-extended over
      // the other channels.
      frame[i] = uint32_t{p[0]} << 16 | uint32_t{p[1]} << 8 | p[2];
    }
    frames.push_back(std::move(frame));
  }
  return frames;
}

std::vector<double> keyFrameTimes(const std::string& path) {
  const movietest::Json info = movietest::probe(path, "-select_streams v:0");
  std::vector<double> times;
  for (const movietest::Json& packet : info["packets"].items) {
    // ffprobe puts a K in the flags of a key packet. The times stay in packet order and are not
    // sorted.
    if (packet["flags"].text.find('K') != std::string::npos) times.push_back(packet["pts_time"].asNumber());
  }
  return times;
}

std::string videoCodecTag(const std::string& path) {
  const movietest::Json info = movietest::probe(path, "-select_streams v:0");
  return info["streams"].items.empty() ? "" : info["streams"][0]["codec_tag_string"].text;
}

int videoFrameCount(const std::string& path) {
  const movietest::Json info = movietest::probe(path, "-select_streams v:0");
  return static_cast<int>(info["packets"].items.size());
}

int nearestSolid(orva::Runtime& runtime, const orva::Ref& picture, int count) {
  if (!picture) return -1;
  const orva::PictureImage image = runtime.picturePixels(picture);
  double sum[3] = {0, 0, 0};
  for (uint32_t pixel : image.argb) {
    // Shifts of 16, 8 and 0 pick red, green and blue; alpha is left out of the mean.
    for (int c = 0; c < 3; ++c) sum[c] += (pixel >> (16 - 8 * c)) & 0xFF;
  }
  const double pixels = static_cast<double>(image.argb.size());
  int best = -1;
  double bestDistance = 0;
  for (int n = 0; n < count; ++n) {
    double distance = 0;
    for (int c = 0; c < 3; ++c) {
      const double d = sum[c] / pixels - ((solidColour(n) >> (16 - 8 * c)) & 0xFF);
      distance += d * d;
    }
    // The strict comparison lets the lowest index win a tie, and a count of zero leaves -1.
    if (best < 0 || distance < bestDistance) best = n, bestDistance = distance;
  }
  return best;
}

void makeSoundAndVideoMovie(const std::string& path) {
  const movietest::CommandResult r =
      run("ffmpeg -v error -y -f lavfi -i testsrc=size=64x48:rate=10 -f lavfi -i sine=frequency=440:sample_rate=8000 "
          "-t 1 -map 1:a -map 0:v -c:v png -c:a pcm_s16be -f mov " +
          shellQuoted(path) + " 2>&1");
  if (!r.ok) throw std::runtime_error("ffmpeg could not make " + path + ": " + r.output);
}

void answerDialogs(orva::Runtime& runtime, const DialogAnswer& answer) {
  // The answer is captured by value because the responder runs after this call has returned, often
  // when the caller's temporary is gone. The one spatial quality also sets the temporal quality.
  runtime.setDialogResponder([answer](orva::DialogRequest& request) {
    if (!answer.accept) return false;
    request.codecType = answer.codecType;
    request.depth = answer.depth;
    request.spatialQuality = answer.spatialQuality;
    request.temporalQuality = answer.spatialQuality;
    request.keyFrameRate = answer.keyFrameRate;
    return true;
  });
}

std::uint32_t fourCC(const char code[5]) {
  // The first character lands in the top byte, so "raw " becomes 0x72617720.
  return uint32_t{static_cast<unsigned char>(code[0])} << 24 | uint32_t{static_cast<unsigned char>(code[1])} << 16 |
         uint32_t{static_cast<unsigned char>(code[2])} << 8 | static_cast<unsigned char>(code[3]);
}

}  // namespace tracktest
