// What the track tests share beyond the movie tests' support: pictures made at run time,
// frames as ffmpeg decodes them, the compression dialog answered in advance, and the
// sync samples ffprobe reports.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "plugin/movie_test_support.h"

namespace tracktest {

using movietest::Edit;
using movietest::firstTrackEdits;
using movietest::makeFfmpegMovie;
using movietest::run;
using movietest::shellQuoted;

// A width x height picture, different for every n: each channel is a ramp over x or y
// shifted by n, so neighbouring pixels and neighbouring frames all differ.
orva::PictureImage patternImage(int n, int width, int height);
// One colour over the whole picture, far from the colours of other n (for lossy codecs).
orva::PictureImage solidImage(int n, int width, int height);
std::uint32_t solidColour(int n);

// Frames of the first video stream as ffmpeg decodes them, as 0x00RRGGBB words. extra goes
// before -i (for example "-enable_drefs 1").
std::vector<std::vector<std::uint32_t>> decodedFrames(const std::string& path, int width, int height,
                                                      const std::string& extra = "");

// The presentation times (in seconds) of the first video stream's key frames, from
// ffprobe's packet flags.
std::vector<double> keyFrameTimes(const std::string& path);
// The first video stream's codec tag ("raw ", "rle ", "avc1", ...) and frame count.
std::string videoCodecTag(const std::string& path);
int videoFrameCount(const std::string& path);

// Each channel of a 0xRRGGBB word reduced to its top five bits.
inline std::uint32_t fiveBits(std::uint32_t rgb) { return rgb & 0xF8F8F8; }

// The index of the colour among solidColour(0..count-1) nearest to the picture's mean
// colour; -1 for a nil Picture.
int nearestSolid(orva::Runtime& runtime, const orva::Ref& picture, int count);

// A movie ffmpeg makes with a second of 8 kHz sound as track 1 and ten 64x48 PNG frames as
// track 2.
void makeSoundAndVideoMovie(const std::string& path);

// Answers every compression dialog with these settings (accept) or with a cancel.
struct DialogAnswer {
  bool accept = true;
  std::uint32_t codecType = 0;
  std::int16_t depth = 0;
  std::uint32_t spatialQuality = 0x400;
  std::int32_t keyFrameRate = 0;
};
void answerDialogs(orva::Runtime& runtime, const DialogAnswer& answer);

std::uint32_t fourCC(const char code[5]);

}  // namespace tracktest
