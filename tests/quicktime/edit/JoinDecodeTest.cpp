// Joins that must decode as the source did. Open groups of pictures (x265's CRA pictures with
// RASL pictures before them, x264's open-GOP I-frames with B-frames before them) refer to the
// group before, so a span shown after a join decodes from the closed random access point
// before it; compressed sound rebuilds each packet from the one before, so a copied span
// takes the packets before it too. ffmpeg decodes every flattened result.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "EditTestSupport.h"

namespace qt::edit::test {
namespace {

using container::test::CommandResult;
using container::test::run;
using container::test::shellQuoted;
using movies::test::openMovie;

struct Codec {
  const char* name;
  const char* options;  // 25 fps, a group every 25 frames, open
};
const Codec kCodecs[] = {
    {"hevc", "-c:v libx265 -x265-params keyint=25:open-gop=1:log-level=error"},
    {"h264", "-c:v libx264 -x264-params keyint=25:open-gop=1:scenecut=0"},
};

class JoinDecode : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ = new ScratchFolder;
    for (const Codec& codec : kCodecs) {
      const CommandResult r = run("ffmpeg -v error -y -f lavfi -i testsrc2=size=160x120:rate=25 -frames:v 100 "
                                  "-pix_fmt yuv420p " + std::string(codec.options) + " " +
                                  shellQuoted(file(std::string(codec.name) + ".mp4")) + " 2>&1");
      if (!r.ok) ADD_FAILURE() << "ffmpeg could not make " << codec.name << ": " << r.output;
    }
    // AAC at 48 kHz, 1024 samples a packet, 1024 of them the encoder's delay: the source's
    // packets start at multiples of 64 ms, and the destination's media ends on a packet, so
    // ffmpeg shows every join where the edit list puts it.
    for (const auto& [name, signal] : {std::pair{"sound-src", "0.5*sin(2*PI*440*t)+0.3*sin(2*PI*1234*t*(1+t)):d=4"},
                                       std::pair{"sound-dst", "0.4*sin(2*PI*300*t):d=2.048"}}) {
      const CommandResult r = run("ffmpeg -v error -y -f lavfi -i \"aevalsrc=" + std::string(signal) +
                                  ":s=48000\" -c:a aac -b:a 128k " + shellQuoted(file(std::string(name) + ".m4a")) +
                                  " 2>&1");
      if (!r.ok) ADD_FAILURE() << "ffmpeg could not make " << name << ": " << r.output;
    }
  }
  static void TearDownTestSuite() {
    delete folder_;
    folder_ = nullptr;
  }
  void SetUp() override { ASSERT_EQ(EnterMovies(), noErr); }
  static std::string file(const std::string& name) { return folder_->file(name); }

  static ScratchFolder* folder_;
};
ScratchFolder* JoinDecode::folder_ = nullptr;

// What ffmpeg says while decoding a file: nothing when every picture found its references.
std::string decodeComplaints(const std::string& path) {
  return run("ffmpeg -v error -i " + shellQuoted(path) + " -f null - 2>&1").output;
}

TEST_F(JoinDecode, CutsJoiningOpenGroupsDecodeWithEveryFrameTheyKeep) {
  // Movie time 1000 (ffmpeg's), 40 units a frame. Frames 22-24 of the source lead the random
  // access point at 25 (HEVC), 47-49 lead the one at 50 (both); x265's at 25, 50 and 75 are
  // CRA pictures, x264's I-frames there no IDR pictures.
  struct Case {
    const char* name;
    int from, to;  // frames [from, to) go
  };
  const Case kCases[] = {
      {"cut 1.2-2.2 s", 30, 55},
      {"cut ending on a leading picture", 40, 48},
      {"cut across two groups", 20, 76},
      {"cut ending on an open random access point", 10, 50},
  };
  int made = 0;
  for (const Codec& codec : kCodecs) {
    const std::string sourcePath = file(std::string(codec.name) + ".mp4");
    const std::vector<std::string> sourceFrames = decodedFrameSums(sourcePath);
    ASSERT_EQ(sourceFrames.size(), 100u);
    for (const Case& c : kCases) {
      SCOPED_TRACE(std::string(codec.name) + ": " + c.name);
      const std::string edited = file("edited-" + std::to_string(made) + ".mp4");
      const std::string flattened = file("flat-" + std::to_string(made++) + ".mov");
      std::filesystem::copy_file(sourcePath, edited);
      {
        OpenedMovie a;
        openMovie(edited, fsRdWrPerm, a);
        ASSERT_EQ(a.error, noErr);
        ASSERT_EQ(GetMovieTimeScale(a.movie), 1000);
        SetMovieSelection(a.movie, c.from * 40, (c.to - c.from) * 40);
        ClearMovieSelection(a.movie);
        ASSERT_EQ(GetMoviesError(), noErr);
        ASSERT_EQ(flattenTo(a.movie, flattened), noErr);
      }
      EXPECT_EQ(playedFrames(flattened, sourceFrames), joined({frameRange(0, c.from), frameRange(c.to, 100 - c.to)}));
      // Decoding a CRA picture or an I-frame that is no IDR after other material makes ffmpeg
      // complain of duplicate picture order counts and reference marking it cannot apply.
      EXPECT_EQ(decodeComplaints(flattened), "");
    }
  }
}

// A file's sound as ffmpeg decodes it: 16-bit mono samples.
std::vector<int16_t> decodedSound(const std::string& path) {
  const std::string pcm = path + ".pcm";
  const CommandResult r =
      run("ffmpeg -v error -y -i " + shellQuoted(path) + " -f s16le -ac 1 " + shellQuoted(pcm) + " 2>&1");
  if (!r.ok) ADD_FAILURE() << "ffmpeg could not decode " << path << ": " << r.output;
  const std::vector<uint8_t> bytes = container::test::readFile(pcm);
  std::vector<int16_t> samples(bytes.size() / 2);
  for (size_t i = 0; i < samples.size(); ++i)
    samples[i] = static_cast<int16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8);
  return samples;
}

TEST_F(JoinDecode, CopiedSoundDecodesAsTheSourceFromItsFirstSample) {
  const std::string sourcePath = file("sound-src.m4a");
  const std::vector<int16_t> source = decodedSound(sourcePath);
  ASSERT_GT(source.size(), 4u * 48000);
  int peak = 1;
  for (int16_t v : source) peak = std::max(peak, std::abs(int{v}));
  struct Case {
    const char* name;
    TimeValue from;  // ms, the span lasts 1024 ms
    bool copyBytes;
  };
  const Case kCases[] = {
      {"a span from 1.024 s", 1024, false},
      {"a span from 1.536 s", 1536, false},
      {"a span from 1.024 s, media edits open", 1024, true},
  };
  int made = 0;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string edited = file("sound-edited-" + std::to_string(made) + ".m4a");
    const std::string flattened = file("sound-flat-" + std::to_string(made++) + ".m4a");
    std::filesystem::copy_file(file("sound-dst.m4a"), edited);
    TimeValue end = 0;
    {
      OpenedMovie a, b;
      openMovie(edited, fsRdWrPerm, a);
      openMovie(sourcePath, fsRdPerm, b);
      ASSERT_EQ(a.error, noErr);
      ASSERT_EQ(b.error, noErr);
      ASSERT_EQ(GetMovieTimeScale(a.movie), 1000);
      end = GetMovieDuration(a.movie);
      ASSERT_EQ(end, 2048);
      if (c.copyBytes) {
        Track into = GetMovieIndTrack(a.movie, 1);
        ASSERT_EQ(BeginMediaEdits(GetTrackMedia(into)), noErr);
        ASSERT_EQ(InsertTrackSegment(GetMovieIndTrack(b.movie, 1), into, c.from, 1024, end), noErr);
        ASSERT_EQ(EndMediaEdits(GetTrackMedia(into)), noErr);
      } else {
        ASSERT_EQ(InsertMovieSegment(b.movie, a.movie, c.from, 1024, end), noErr);
      }
      ASSERT_EQ(flattenTo(a.movie, flattened), noErr);
    }
    const std::vector<int16_t> joined = decodedSound(flattened);
    const size_t at = static_cast<size_t>(end) * 48, from = static_cast<size_t>(c.from) * 48, count = 1024 * 48;
    ASSERT_GE(joined.size(), at + count);
    // Without the packets before the span the decoder rebuilds its first packet from the
    // destination's last one: a click as loud as the peak.
    int worst = 0;
    size_t worstAt = 0;
    for (size_t k = 0; k < count; ++k) {
      const int difference = std::abs(joined[at + k] - source[from + k]);
      if (difference > worst) worst = difference, worstAt = k;
    }
    EXPECT_LE(worst, peak / 100) << "sample " << worstAt << " after the join";
    // ffmpeg's AAC says in a 'roll' group of every packet that each needs the one before;
    // the joined media keeps saying so of all of its packets.
    const std::vector<uint8_t> bytes = container::test::readFile(flattened);
    const std::string text(bytes.begin(), bytes.end());
    const size_t group = text.find("sbgp\0\0\0\0roll", 0, 12);
    ASSERT_NE(group, std::string::npos) << "the roll group is gone";
    ASSERT_GE(bytes.size(), group + 24);
    OpenedMovie result;
    openMovie(flattened, fsRdPerm, result);
    ASSERT_EQ(result.error, noErr);
    EXPECT_EQ(container::test::bigEndian32(bytes, group + 12), 1u);  // one run
    EXPECT_EQ(container::test::bigEndian32(bytes, group + 16),
              static_cast<uint32_t>(GetMediaSampleCount(GetTrackMedia(GetMovieIndTrack(result.movie, 1)))));
  }
}

}  // namespace
}  // namespace qt::edit::test
