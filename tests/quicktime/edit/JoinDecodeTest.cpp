// Joins that must decode as the source did. Open groups of pictures (x265's CRA pictures with
// RASL pictures before them, x264's open-GOP I-frames with B-frames before them) refer to the
// group before, so a span shown after a join decodes from the closed random access point
// before it; compressed sound rebuilds each packet from the one before, so a copied span
// takes the packets before it too. ffmpeg decodes every flattened result.
#include <gtest/gtest.h>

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
      // x264's open-GOP I-frames are no IDR pictures: decoding one after other material makes
      // ffmpeg note reference marking it cannot apply, though every frame comes out right.
      if (std::string(codec.name) == "hevc") {
        EXPECT_EQ(decodeComplaints(flattened), "");
      }
    }
  }
}

}  // namespace
}  // namespace qt::edit::test
