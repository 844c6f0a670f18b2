// movietool on fragmented MP4, as screen recorders and streaming write it: every command
// sees every fragment's samples, what it writes is an ordinary movie that ffmpeg decodes to
// the same frames, and fragments it cannot place are an error, never an empty movie.
#include <algorithm>
#include <fstream>

#include "movietool_test_support.h"

namespace {

// Every stream's frames with their times, as ffmpeg decodes them.
std::string AllFrames(const std::filesystem::path& movie) {
  const RunResult run =
      RunProgram("ffmpeg", {"-v", "error", "-nostdin", "-i", movie.string(), "-map", "0", "-f", "framemd5", "-"});
  EXPECT_EQ(run.exitCode, 0) << "ffmpeg cannot decode " << movie << ": " << run.err;
  return run.out;
}

bool HasFragments(const std::filesystem::path& movie) {
  const std::vector<std::string> atoms = TopLevelAtoms(movie);
  return std::find(atoms.begin(), atoms.end(), "moof") != atoms.end();
}

class MovietoolFragmentTest : public MovietoolTest {
 protected:
  // Five seconds at 25 frames per second (125 frames) of H.264, fragments starting at key
  // frames every second, optionally with AAC sound.
  std::filesystem::path makeFragmented(const std::string& name, const std::string& movflags, bool sound,
                                       const std::string& bFrames = "2") {
    std::vector<std::string> args = {"-f", "lavfi", "-i", "testsrc=size=64x48:rate=25:duration=5"};
    if (sound) args.insert(args.end(), {"-f", "lavfi", "-i", "sine=sample_rate=44100:duration=5", "-c:a", "aac"});
    args.insert(args.end(), {"-c:v", "libx264", "-bf", bFrames, "-g", "25", "-movflags", movflags, at(name).string()});
    Ffmpeg(args);
    EXPECT_TRUE(HasFragments(at(name)));
    return at(name);
  }
};

TEST_F(MovietoolFragmentTest, FlattenWritesEveryFrameIntoAnOrdinaryMovie) {
  struct Layout {
    const char* name;
    const char* movflags;
    bool sound;
  };
  const Layout layouts[] = {
      {"empty movie atom", "frag_keyframe+empty_moov", false},
      {"with sound, offsets from each fragment", "frag_keyframe+empty_moov+default_base_moof", true},
      {"first samples in the movie atom", "frag_keyframe", true},
  };
  int n = 0;
  for (const Layout& layout : layouts) {
    SCOPED_TRACE(layout.name);
    const std::string stem = "f" + std::to_string(++n);
    const std::filesystem::path source = makeFragmented(stem + ".mp4", layout.movflags, layout.sound);
    const std::filesystem::path flat = at(stem + "-flat.mov");
    EXPECT_RAN(RunTool({"flatten", "-q", source.string(), flat.string()}));
    EXPECT_EQ(FrameHashes(flat).size(), 125u);
    EXPECT_EQ(AllFrames(flat), AllFrames(source));
    EXPECT_FALSE(HasFragments(flat));
    const RunResult info = RunTool({"info", "--json", source.string()});
    EXPECT_NE(info.out.find("\"duration\":5,"), std::string::npos) << info.out;
  }
}

TEST_F(MovietoolFragmentTest, InPlaceEditsLeaveAFileFfmpegReadsWithTheExpectedFrames) {
  const std::filesystem::path recording = makeFragmented("recording.mp4", "frag_keyframe+empty_moov", true);
  const std::string frames = AllFrames(recording);
  EXPECT_RAN(RunTool({"meta", recording.string(), "--set", "\xC2\xA9nam=Take 2", "--in-place"}));
  EXPECT_EQ(AllFrames(recording), frames);
  EXPECT_FALSE(HasFragments(recording)) << "no fragment is left to be read twice";
  EXPECT_NE(RunTool({"meta", recording.string()}).out.find("Take 2"), std::string::npos);

  // Without B-frames every frame starts where its second says: the cut takes frames 25 to 49.
  const std::filesystem::path stream = makeFragmented("stream.mp4", "frag_keyframe+empty_moov", false, "0");
  const Hashes before = FrameHashes(stream);
  ASSERT_EQ(before.size(), 125u);
  EXPECT_RAN(RunTool({"cut", stream.string(), "--from", "1", "--to", "2", "--in-place"}));
  EXPECT_EQ(FrameHashes(stream), Slice(before, 0, 25) + Slice(before, 50, 125));
  EXPECT_FALSE(HasFragments(stream));
}

TEST_F(MovietoolFragmentTest, FragmentsThatCannotBePlacedAreAnErrorNotAnEmptyMovie) {
  const std::filesystem::path source = makeFragmented("source.mp4", "frag_keyframe+empty_moov", false);
  // The first track fragment names track 7, which the movie does not have.
  std::string bytes = FileBytes(source);
  const size_t header = bytes.find("tfhd");
  ASSERT_NE(header, std::string::npos);
  bytes[header + 11] = 7;
  const std::filesystem::path broken = at("broken.mp4");
  std::ofstream(broken, std::ios::binary) << bytes;

  const RunResult info = RunTool({"info", broken.string()});
  EXPECT_EQ(info.exitCode, 1);
  EXPECT_NE(info.err.find("broken.mp4"), std::string::npos) << info.err;
  const RunResult flatten = RunTool({"flatten", "-q", broken.string(), at("out.mov").string()});
  EXPECT_EQ(flatten.exitCode, 1);
  EXPECT_EQ(files(), (std::set<std::string>{"source.mp4", "broken.mp4"}));
}

}  // namespace
