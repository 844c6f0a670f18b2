// scale --bake: the new speed written into the samples, so that players that ignore edit
// rates and edit lists (ffmpeg's -ignore_editlist) play the scaled span at that speed, the
// frames as they were and the sound resampled in its own format.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <sstream>

#include "movietool_test_support.h"

namespace {

// Numbers, one a line, of an ffprobe csv listing (empty lines left out).
std::vector<double> Numbers(const std::string& text) {
  std::vector<double> values;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line))
    if (!line.empty() && line != "N/A") values.push_back(std::stod(line));
  return values;
}

// Presentation times of the video frames, in seconds from the first.
std::vector<double> FrameTimes(const std::filesystem::path& movie, bool ignoreEditList) {
  std::vector<std::string> args;
  if (ignoreEditList) args = {"-ignore_editlist", "1"};
  args.insert(args.end(),
              {"-select_streams", "v", "-show_entries", "packet=pts_time", "-of", "csv=p=0", movie.string()});
  std::vector<double> times = Numbers(Ffprobe(args));
  std::sort(times.begin(), times.end());
  const double first = times.empty() ? 0 : times.front();
  for (double& t : times) t -= first;
  return times;
}

double StreamDuration(const std::filesystem::path& movie, const std::string& stream, bool ignoreEditList) {
  std::vector<std::string> args;
  if (ignoreEditList) args = {"-ignore_editlist", "1"};
  args.insert(args.end(),
              {"-select_streams", stream, "-show_entries", "stream=duration", "-of", "csv=p=0", movie.string()});
  const std::vector<double> values = Numbers(Ffprobe(args));
  return values.empty() ? -1 : values.front();
}

// The composition offsets of the file's one 'ctts' atom, as signed numbers.
std::vector<std::int32_t> CompositionOffsets(const std::filesystem::path& movie) {
  const std::string bytes = FileBytes(movie);
  auto word = [&](size_t at) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at])) << 24 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 1])) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 2])) << 8 |
           static_cast<unsigned char>(bytes[at + 3]);
  };
  std::vector<std::int32_t> offsets;
  const size_t at = bytes.find("ctts");
  if (at == std::string::npos || at + 12 > bytes.size()) return offsets;
  const std::uint32_t count = word(at + 8);
  for (std::uint32_t k = 0; k < count && at + 20 + 8 * k <= bytes.size(); ++k)
    offsets.push_back(static_cast<std::int32_t>(word(at + 16 + 8 * k)));
  return offsets;
}

std::string Decimal(double seconds) {
  std::ostringstream text;
  text.precision(10);
  text << seconds;
  return text.str();
}

struct Source {
  const char* name;
  std::vector<std::string> codecs;
  const char* rate;  // frames per second, as ffmpeg takes it
  double fps;
  const char* soundCodec;
};

// Test output names the source rather than dumping its bytes.
void PrintTo(const Source& source, std::ostream* out) { *out << source.name; }

class MovietoolBakeTest : public MovietoolTest, public testing::WithParamInterface<Source> {};

// Each form of the span stretches the frames' times as the edit would have, and nothing else:
// the frames are the same pictures, the sound keeps its codec, one description per track.
TEST_P(MovietoolBakeTest, PlayersWithoutEditListsPlayTheSpanAtTheNewSpeed) {
  const Source& source = GetParam();
  const std::filesystem::path in = at(std::string(source.name) + ".mov");
  std::vector<std::string> args = {
      "-f", "lavfi", "-i", "testsrc2=size=160x120:rate=" + std::string(source.rate) + ":duration=2",
      "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=2"};
  args.insert(args.end(), source.codecs.begin(), source.codecs.end());
  args.push_back(in.string());
  Ffmpeg(args);
  const double length = ProbeDuration(in);
  const Hashes frames = FrameHashes(in);
  const std::vector<double> times = FrameTimes(in, false);
  const double videoWithoutEdits = StreamDuration(in, "v", true);
  ASSERT_EQ(frames.size(), static_cast<size_t>(std::lround(2 * source.fps)));

  struct Case {
    const char* name;
    std::vector<std::string> span;
    double from, to;  // seconds, frame starts
    double newLength;
  };
  const double from = 15 / source.fps, to = 45 / source.fps;
  const Case cases[] = {
      {"all twice as long", {"--all"}, 0, length, 2 * length},
      {"all twice as fast", {"--all"}, 0, length, length / 2},
      // B-frames shown one frame after they are decoded would be shown before it at this
      // speed, were every presentation time not moved later.
      {"all three times as long", {"--all"}, 0, length, 3 * length},
      {"the middle second twice as long", {"--from", "15f", "--to", "45f"}, from, to, 2 * (to - from)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::filesystem::path out = at("baked.mov");
    std::vector<std::string> command = {"scale", in.string()};
    command.insert(command.end(), c.span.begin(), c.span.end());
    command.insert(command.end(), {"--duration", Decimal(c.newLength), "--bake", "-o", out.string(), "-y"});
    EXPECT_RAN(RunTool(command));

    const double factor = c.newLength / (c.to - c.from);
    auto moved = [&](double t) {
      if (t <= c.from) return t;
      if (t >= c.to) return t + (c.to - c.from) * (factor - 1);
      return c.from + (t - c.from) * factor;
    };
    // The same pictures, none re-encoded, each shown when the scaled edit would show it,
    // with edit lists and without.
    EXPECT_EQ(DecoderComplaints(out, EditListUse::Ignored), "");
    EXPECT_EQ(FrameHashes(out), frames);
    for (bool ignoreEditList : {false, true}) {
      const std::vector<double> baked = FrameTimes(out, ignoreEditList);
      ASSERT_EQ(baked.size(), times.size());
      for (size_t i = 0; i < times.size(); ++i)
        ASSERT_NEAR(baked[i], moved(times[i]), 0.0015)
            << "frame " << i << (ignoreEditList ? " without edit lists" : "");
    }
    // No picture is shown before it is decoded, which readers of unsigned composition
    // offsets need (ffmpeg moves decode times earlier instead, so only the file tells).
    for (std::int32_t offset : CompositionOffsets(out)) EXPECT_GE(offset, 0);
    const double video = StreamDuration(out, "v", true);
    EXPECT_NEAR(video, moved(videoWithoutEdits), 0.0015);
    // Stretched durations stay whole: a stretched span of equal frames has equal frames.
    if (c.from == 0) {
      std::set<std::string> durations;
      std::istringstream lines(Ffprobe({"-ignore_editlist", "1", "-select_streams", "v", "-show_entries",
                                        "packet=duration", "-of", "csv=p=0", out.string()}));
      for (std::string line; std::getline(lines, line);)
        if (!line.empty()) durations.insert(line);
      EXPECT_EQ(durations.size(), 1u);
    }

    // The sound lasts as long as the video, for both kinds of player, and sounds as the span
    // played at that speed does: lower when slower.
    EXPECT_EQ(ProbeValue(out, "a", "codec_name"), source.soundCodec);
    EXPECT_NEAR(StreamDuration(out, "a", true), video, 1 / source.fps);
    EXPECT_NEAR(StreamDuration(out, "a", false), StreamDuration(out, "v", false), 1 / source.fps);
    const std::vector<float> sound = DecodedMonoSound(out);
    const int rate = std::stoi(ProbeValue(out, "a", "sample_rate"));
    const double start = moved(c.from), end = moved(c.to);
    EXPECT_NEAR(ToneFrequency(sound, rate, start + 0.1, end - 0.1), 440 / factor, 440 / factor * 0.03);
    if (c.from > 0) {
      EXPECT_NEAR(ToneFrequency(sound, rate, 0.05, start - 0.05), 440, 440 * 0.03);
    }

    // One format per track, as players that read only the first description need.
    const RunResult atoms = RunProgram(ATOMDUMP_PATH, {out.string()});
    std::istringstream lines(atoms.out);
    int descriptions = 0;
    for (std::string line; std::getline(lines, line);) {
      if (line.find("stsd at") == std::string::npos) continue;
      ++descriptions;
      EXPECT_NE(line.find(": 1 entry"), std::string::npos) << line;
    }
    EXPECT_EQ(descriptions, 2);
  }
}

INSTANTIATE_TEST_SUITE_P(
    CameraAndEditingFormats, MovietoolBakeTest,
    testing::Values(Source{"h264_aac",
                           {"-c:v", "libx264", "-bf", "2", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest"},
                           "30000/1001",
                           30000.0 / 1001,
                           "aac"},
                    Source{"mjpeg_pcm", {"-c:v", "mjpeg", "-c:a", "pcm_s16le"}, "25", 25, "pcm_s16le"}),
    [](const testing::TestParamInfo<Source>& info) { return std::string(info.param.name); });

using MovietoolBakeRefusalTest = MovietoolTest;

TEST_F(MovietoolBakeRefusalTest, WhatCannotBeBakedIsOneLineAndNoOutput) {
  const std::string pcm = makeMovie("pcm.mov", {"-c:v", "mjpeg"}, 2, "testsrc", true).string();
  const std::string mulaw =
      makeMovie("mulaw.mov", {"-c:v", "mjpeg"}, 2, "testsrc", true, {"-c:a", "pcm_mulaw"}).string();
  // A span scaled through an edit rate: its media is no longer played at its own speed.
  const std::string rated = at("rated.mov").string();
  EXPECT_RAN(RunTool({"scale", pcm, "--from", "0.5", "--to", "1", "--duration", "1", "-o", rated}));
  const std::string out = at("out.mov").string();
  struct Case {
    std::vector<std::string> args;
    int exitCode;
    const char* says;
  };
  const Case cases[] = {
      {{"scale", pcm, "--all", "--duration", "0", "--bake", "-o", out}, 2, "more than 0"},
      {{"scale", pcm, "--all", "--duration", "-1", "--bake", "-o", out}, 2, "--duration"},
      {{"scale", pcm, "--duration", "1", "--bake", "-o", out}, 2, "--all"},
      {{"scale", mulaw, "--all", "--duration", "1", "--bake", "-o", out}, 1, "'ulaw') cannot be resampled"},
      {{"scale", rated, "--all", "--duration", "1", "--bake", "-o", out}, 1, "at an edit rate"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[4] + " " + c.args[c.args.size() - 4]);
    const RunResult run = RunTool(c.args);
    EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
    EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_FALSE(std::filesystem::exists(out));
  }
  EXPECT_EQ(files(), (std::set<std::string>{"pcm.mov", "mulaw.mov", "rated.mov"}));
}

TEST_F(MovietoolBakeRefusalTest, InPlaceReplacesTheFileWithTheBakedMovie) {
  const std::filesystem::path movie = makeMovie("movie.mov", {"-c:v", "mjpeg"}, 2, "testsrc", true);
  const Hashes frames = FrameHashes(movie);
  EXPECT_RAN(RunTool({"scale", movie.string(), "--all", "--duration", "4", "--bake", "--in-place"}));
  EXPECT_NEAR(StreamDuration(movie, "v", true), 4, 0.001);
  EXPECT_NEAR(StreamDuration(movie, "a", true), 4, 0.001);
  EXPECT_EQ(FrameHashes(movie), frames);
  EXPECT_EQ(files(), std::set<std::string>{"movie.mov"});
}

}  // namespace
