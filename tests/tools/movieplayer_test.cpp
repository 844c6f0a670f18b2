// movieplayer, the built program, run without a display or sound card (SDL's dummy video
// and disk audio drivers) and driven with --keys as a person drives it, on movies that
// ffmpeg made; what it shows, plays and saves is checked with ffmpeg.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <regex>

#include "movietool_test_support.h"

namespace {

constexpr int kWidth = 320, kHeight = 240;

class MovieplayerTest : public MovietoolTest {
 protected:
  RunResult play(const std::filesystem::path& movie, const std::vector<std::string>& args,
                 const std::string& audioDriver = "dummy") {
    std::vector<std::string> all = {movie.string()};
    all.insert(all.end(), args.begin(), args.end());
    RunResult run = RunProgram(MOVIEPLAYER_PATH, all,
                               {"SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=" + audioDriver,
                                "SDL_DISKAUDIOFILE=" + at("sound.raw").string()});
    if (run.exitCode == 3) skipped_ = "SDL cannot open a window here: " + run.err;
    return run;
  }

  // A camera's kind of movie: H.264 with B-frames at 30000/1001 frames per second, and
  // sound (AAC, or 16-bit PCM when the samples are to be compared).
  std::filesystem::path cameraMovie(const std::string& name, bool pcm, const std::vector<std::string>& extra = {}) {
    std::vector<std::string> args = {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=30000/1001",
                                     "-f", "lavfi", "-i",
                                     "anoisesrc=color=white:seed=7:amplitude=0.5:sample_rate=48000",
                                     "-t", "3", "-c:v", "libx264", "-bf", "2", "-g", "30", "-pix_fmt", "yuv420p",
                                     "-ac", "2"};
    if (pcm) {
      args.insert(args.end(), {"-c:a", "pcm_s16le"});
    } else {
      args.insert(args.end(), {"-c:a", "aac"});
    }
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back(at(name).string());
    Ffmpeg(args);
    return at(name);
  }

  std::string skipped_;
};

#define SKIP_WITHOUT_SDL()                                 \
  do {                                                     \
    if (!skipped_.empty()) GTEST_SKIP() << skipped_;       \
  } while (0)

std::vector<std::uint8_t> Rgb(const std::vector<std::string>& input) {
  std::vector<std::string> args = {"-v", "error", "-nostdin"};
  args.insert(args.end(), input.begin(), input.end());
  args.insert(args.end(), {"-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "rgb24", "-"});
  const RunResult run = RunProgram("ffmpeg", args);
  EXPECT_EQ(run.exitCode, 0) << run.err;
  return std::vector<std::uint8_t>(run.out.begin(), run.out.end());
}

// The time the player says its screenshot shows.
double ShotTime(const std::string& err) {
  std::smatch found;
  if (!std::regex_search(err, found, std::regex("screenshot at ([0-9.]+) s"))) return -1;
  return std::stod(found[1]);
}

double MeanDifference(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
  if (a.size() != b.size() || a.empty()) return 255;
  double sum = 0;
  for (std::size_t i = 0; i < a.size(); ++i) sum += std::abs(int(a[i]) - int(b[i]));
  return sum / static_cast<double>(a.size());
}

std::vector<std::int16_t> Samples(const std::string& bytes) {
  std::vector<std::int16_t> samples(bytes.size() / 2);
  std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
  return samples;
}

TEST_F(MovieplayerTest, ShowsTheFrameFfmpegDecodesWhereTheTimeBarWasClicked) {
  const auto movie = cameraMovie("camera.mov", false);
  // Within the codec's tolerance: the two decoders convert YUV to RGB each their own way.
  constexpr double kTolerance = 4;
  for (const double seconds : {0.0, 1.5, 2.9}) {
    SCOPED_TRACE(seconds);
    const auto shot = at("shot.png");
    const RunResult run = play(movie, {"--keys", "seek:" + std::to_string(seconds) + " wait:0.2 shot:" +
                                                     shot.string() + " q"});
    SKIP_WITHOUT_SDL();
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const double shown = ShotTime(run.err);
    ASSERT_GE(shown, 0) << run.err;
    EXPECT_NEAR(shown, seconds, 3.0 / kWidth + 0.001) << "the click landed elsewhere on the time bar";
    const int frame = static_cast<int>(std::floor(shown * 30000 / 1001 + 1e-6));
    const auto picture = Rgb({"-i", shot.string(), "-vf", "crop=320:240:0:0"});
    const auto expected = Rgb({"-i", movie.string(), "-vf", "select=eq(n\\," + std::to_string(frame) + ")"});
    ASSERT_EQ(expected.size(), std::size_t{kWidth * kHeight * 3});
    const double difference = MeanDifference(picture, expected);
    EXPECT_LT(difference, kTolerance) << "frame " << frame;
    // The frames beside it differ little (the pattern moves a few pixels a frame): the one
    // shown must still be nearer the one ffmpeg gives than they are.
    for (const int other : {frame - 1, frame + 1}) {
      if (other < 0 || other >= 90) continue;
      const auto neighbour = Rgb({"-i", movie.string(), "-vf", "select=eq(n\\," + std::to_string(other) + ")"});
      EXPECT_LT(difference, MeanDifference(picture, neighbour)) << "frame " << frame << " looks like " << other;
    }
  }
}

TEST_F(MovieplayerTest, KeepsThePicturesShapeInAResizedWindow) {
  const auto movie = cameraMovie("camera.mov", false);
  const auto shot = at("wide.png");
  // 640 x 300 leaves 640 x 276 for the picture: 368 x 276, centred between black bars.
  const RunResult run = play(movie, {"--keys", "size:640x300 wait:0.2 shot:" + shot.string() + " q"});
  SKIP_WITHOUT_SDL();
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(ProbeValue(shot, "v", "width"), "640");
  EXPECT_EQ(ProbeValue(shot, "v", "height"), "300");
  const auto picture = Rgb({"-i", shot.string(), "-vf", "crop=368:276:136:0"});
  const auto expected = Rgb({"-i", movie.string(), "-vf", "scale=368:276"});
  EXPECT_LT(MeanDifference(picture, expected), 10);
  const auto leftBar = Rgb({"-i", shot.string(), "-vf", "crop=136:276:0:0"});
  EXPECT_EQ(*std::max_element(leftBar.begin(), leftBar.end()), 0) << "the picture is stretched into the bars";
}

TEST_F(MovieplayerTest, PlaysTheMoviesSoundScaledByTheVolumeSet) {
  const auto movie = cameraMovie("sound.mov", true);
  const RunResult decoded = RunProgram("ffmpeg", {"-v", "error", "-nostdin", "-i", movie.string(), "-f", "s16le",
                                                  "-ac", "2", "-ar", "48000", "-"});
  ASSERT_EQ(decoded.exitCode, 0) << decoded.err;
  const std::vector<std::int16_t> sound = Samples(decoded.out);
  struct VolumeCase {
    const char* keys;
    double gain;
  };
  for (const VolumeCase& volume : {VolumeCase{"down*4", 0.5}, VolumeCase{"up", 1.0}, VolumeCase{"down*6", 0.25}}) {
    SCOPED_TRACE(volume.keys);
    std::filesystem::remove(at("sound.raw"));
    const RunResult run = play(movie, {"--keys", std::string(volume.keys) + " space end q"}, "disk");
    SKIP_WITHOUT_SDL();
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const std::vector<std::int16_t> heard = Samples(FileBytes(at("sound.raw")));
    // The device plays silence until the movie starts: the sound begins at the first sample
    // that is not, a few milliseconds into the movie at most.
    const auto first = static_cast<std::size_t>(
        std::find_if(heard.begin(), heard.end(), [](std::int16_t s) { return s != 0; }) - heard.begin());
    ASSERT_LT(first, heard.size()) << "nothing was heard";
    auto matchesAt = [&](std::size_t offset, std::size_t count) {
      for (std::size_t i = 0; i < count; ++i)
        if (std::abs(heard[first + i] - sound[offset + i] * volume.gain) > 1.0) return false;
      return true;
    };
    std::size_t offset = 0;
    while (offset < 4800 * 2 && !matchesAt(offset, 256)) offset += 2;
    ASSERT_LT(offset, 4800u * 2) << "the start of what was heard is nowhere in the movie's first 100 ms";
    const std::size_t overlap = std::min(sound.size() - offset, heard.size() - first);
    EXPECT_GT(overlap, sound.size() * 95 / 100) << "the sound was cut short";
    EXPECT_TRUE(matchesAt(offset, overlap)) << "what was heard is not the movie's sound at that volume";
  }
}

TEST_F(MovieplayerTest, PlaysAJoinsCrossFadedAacWithoutAClick) {
  // Two AAC movies joined through a half-second dissolve: the player, which decodes each edit
  // from the packets before it, plays A, the fade and B with no burst where one meets the next.
  const std::string seconds = "2.002";
  for (const auto& [name, tone] : {std::pair{"a.mov", 300}, std::pair{"b.mov", 900}}) {
    const std::string chirp = "0.25*sin(2*PI*(" + std::to_string(tone) + "*t+100*t*t))";
    Ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=30000/1001:duration=" + seconds, "-f", "lavfi", "-i",
            "aevalsrc=exprs=" + chirp + "|" + chirp + ":s=48000:d=" + seconds, "-c:v", "mjpeg", "-c:a", "aac", "-b:a",
            "128k", at(name).string()});
  }
  ASSERT_EQ(
      RunProgram(MOVIETOOL_PATH, {"join", at("a.mov").string(), at("b.mov").string(), "-o", at("out.mov").string(),
                                  "--transition", "dissolve", "--transition-time", "0.5", "-q"})
          .exitCode,
      0);
  const auto decoded = [&](const std::string& name) {
    const RunResult run = RunProgram("ffmpeg", {"-v", "error", "-nostdin", "-i", at(name).string(), "-map", "0:a", "-f",
                                                "s16le", "-ac", "2", "-ar", "48000", "-"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    return Samples(run.out);
  };
  const std::vector<std::int16_t> a = decoded("a.mov"), b = decoded("b.mov");
  // What the joined movie shows: A to the transition (45 frames at 30000/1001), the linear
  // mix over its half second, then B from its 15th frame on.
  const long start = std::lround(45 * 1001.0 / 30000 * 48000), span = 24024,
             endB = std::lround(15 * 1001.0 / 30000 * 48000);
  std::vector<double> expected(a.begin(), a.begin() + 2 * start);
  for (long k = 0; k < span; ++k)
    for (int c = 0; c < 2; ++c) {
      const double w = (k + 0.5) / span;
      expected.push_back(a[static_cast<std::size_t>(2 * (start + k) + c)] * (1 - w) +
                         b[static_cast<std::size_t>(2 * k + c)] * w);
    }
  expected.insert(expected.end(), b.begin() + 2 * endB, b.begin() + 2 * (endB + 36000));

  const RunResult run = play(at("out.mov"), {"--keys", "seek:0 space end q"}, "disk");
  SKIP_WITHOUT_SDL();
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const std::vector<std::int16_t> heard = Samples(FileBytes(at("sound.raw")));
  const auto first = static_cast<std::size_t>(
      std::find_if(heard.begin(), heard.end(), [](std::int16_t s) { return s != 0; }) - heard.begin());
  ASSERT_GT(heard.size(), first + expected.size()) << "the movie was not heard to its end";
  // The device starts a few milliseconds into the movie: where A's own sound lines up.
  auto errorAt = [&](std::size_t offset, std::size_t from, std::size_t count) {
    double total = 0;
    for (std::size_t i = from; i < from + count; ++i) {
      const double e = heard[first + i - offset] - expected[i];
      total += e * e;
    }
    return std::sqrt(total / static_cast<double>(count));
  };
  std::size_t offset = 0;
  while (offset < 4800 * 2 && errorAt(offset, offset, 512) > 1.0) offset += 2;
  ASSERT_LT(offset, 4800u * 2) << "the start of what was heard is nowhere in the movie's first 100 ms";
  // Every 5 ms within what AAC coding twice allows; a click at a join is thousands of levels.
  for (std::size_t at = offset; at + 480 <= expected.size(); at += 480)
    ASSERT_LT(errorAt(offset, at, 480), 200) << "at " << (at / 2) << " frames of " << expected.size() / 2
                                             << " (the fade from " << start << " to " << start + span << ")";
}

TEST_F(MovieplayerTest, ACutAnUndoAndASaveGiveAnEditedCopy) {
  // A movie time scale that holds the frames' times exactly, so that frame steps cut whole frames.
  const auto movie = cameraMovie("edit.mov", false, {"-movie_timescale", "30000"});
  const Hashes frames = FrameHashes(movie);
  ASSERT_EQ(frames.size(), 90u);
  const std::string bytes = FileBytes(movie);
  // Cuts frames 15 to 44, then 0 to 14 and undoes that second cut, then saves.
  const RunResult run = play(movie, {"-o", at("out.mov").string(), "--keys",
                                     "right*15 i right*30 o ctrl+x seek:0 i shift+right*15 ctrl+x ctrl+z ctrl+s q"});
  SKIP_WITHOUT_SDL();
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.err.find("unsaved"), std::string::npos) << run.err;
  EXPECT_EQ(FileBytes(movie), bytes) << "with -o the movie itself stays as it was";
  EXPECT_EQ(FrameHashes(at("out.mov")), Slice(frames, 0, 15) + Slice(frames, 45, 90));
  EXPECT_NEAR(ProbeDuration(at("out.mov")), 60 * 1001 / 30000.0, 0.02);
  EXPECT_NEAR(std::stod(ProbeValue(at("out.mov"), "a", "duration")), 2.0, 0.03) << "the sound was cut with it";
}

TEST_F(MovieplayerTest, PlayingTheSelectionStopsAtItsEnd) {
  const auto movie = cameraMovie("camera.mov", false);
  struct SelectionCase {
    const char* keys;
    double stopsAt;
  };
  // l twice is play-selection off again: the movie plays on to its end.
  for (const SelectionCase& selection : {SelectionCase{"l", 2.0}, SelectionCase{"l l", 90 * 1001 / 30000.0}}) {
    SCOPED_TRACE(selection.keys);
    const RunResult run = play(movie, {"--keys", "seek:1 i seek:2 o " + std::string(selection.keys) +
                                                     " space end shot:" + at("end.png").string() + " q"});
    SKIP_WITHOUT_SDL();
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NEAR(ShotTime(run.err), selection.stopsAt, 3.0 / kWidth + 0.001) << run.err;
  }
}

TEST_F(MovieplayerTest, QuittingLeavesEditsUnsavedAndSaysSo) {
  const auto movie = cameraMovie("edit.mov", false);
  const std::string bytes = FileBytes(movie);
  const RunResult run = play(movie, {"--keys", "right*15 shift+right*15 ctrl+x q"});
  SKIP_WITHOUT_SDL();
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_NE(run.err.find("unsaved edits"), std::string::npos) << run.err;
  EXPECT_EQ(FileBytes(movie), bytes);
}

TEST_F(MovieplayerTest, WhatItCopiesMovietoolPastes) {
  const auto movie = cameraMovie("source.mov", false, {"-movie_timescale", "30000"});
  const Hashes frames = FrameHashes(movie);
  for (const bool readOnly : {false, true}) {
    SCOPED_TRACE(readOnly ? "read-only" : "writable");
    chmod(movie.c_str(), readOnly ? 0444 : 0644);
    const std::string bytes = FileBytes(movie);
    // A read-only movie is shown from a copy: saving it fails, and the copy stays for the
    // clipboard, which refers to its media.
    const RunResult run = play(movie, {"--keys", readOnly ? "right*30 shift+right*10 ctrl+c ctrl+s q"
                                                          : "right*30 shift+right*10 ctrl+c q"});
    SKIP_WITHOUT_SDL();
    ASSERT_EQ(run.exitCode, readOnly ? 1 : 0) << run.err;
    if (readOnly) {
      EXPECT_NE(run.err.find("read-only; not saved"), std::string::npos) << run.err;
      EXPECT_NE(run.err.find("the clipboard refers to it"), std::string::npos) << run.err;
    }
    EXPECT_EQ(FileBytes(movie), bytes);
    const auto pasted = at(readOnly ? "pasted-ro.mov" : "pasted.mov");
    const RunResult paste = RunTool({"paste", movie.string(), "--at", "0", "-o", pasted.string()});
    ASSERT_EQ(paste.exitCode, 0) << paste.err;
    EXPECT_EQ(FrameHashes(pasted), Slice(frames, 30, 40) + frames);
    std::smatch kept;
    if (std::regex_search(run.err, kept, std::regex("kept (.*): the clipboard"))) std::filesystem::remove(kept[1].str());
  }
}

TEST_F(MovieplayerTest, BadInputGivesOneLineAndAFailure) {
  Ffmpeg({"-f", "lavfi", "-i", "testsrc=size=64x48:rate=10:duration=1", at("ok.mov").string()});
  std::filesystem::path text = at("notes.txt");
  { std::ofstream(text) << "not a movie"; }
  struct BadCase {
    std::vector<std::string> args;
    int exitCode;
    const char* says;
  };
  const BadCase cases[] = {
      {{at("missing.mov").string()}, 1, "No such file"},
      {{text.string()}, 1, "not a movie file"},
      {{at("ok.mov").string(), "--keys", "wait:soon"}, 2, "bad time"},
      {{at("ok.mov").string(), "--keys", "nosuchkey q"}, 1, "unknown key"},
      {{at("ok.mov").string(), "--frobnicate"}, 2, "unknown option"},
  };
  for (const BadCase& bad : cases) {
    SCOPED_TRACE(bad.args.back());
    const RunResult run = RunProgram(MOVIEPLAYER_PATH, bad.args, {"SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=dummy"});
    if (run.exitCode == 3) GTEST_SKIP() << run.err;
    EXPECT_EQ(run.exitCode, bad.exitCode) << run.err;
    EXPECT_NE(run.err.find(bad.says), std::string::npos) << run.err;
  }
}

}  // namespace
