// The tool on movies of 2 GiB and more: sparse copies of ffmpeg's movies whose media lies
// after a hole in 'mdat' (support/SparseMovie.h), so they cost no disk. Past 2 GiB a 32-bit
// signed offset or file size fails; past 4 GiB the chunk offsets are 'co64', and an 'mdat'
// that runs to the end of the file needs a 64-bit size once something is written after it.
#include "movietool_test_support.h"
#include "support/SparseMovie.h"

namespace {

using qt::container::test::diskUsage;
using qt::container::test::makeSparseMovie;

struct LargeCase {
  const char* name;
  std::uint64_t hole;
  bool openEnded = false;  // movie atom first, media in an 'mdat' of size 0 after 'wide'
};
void PrintTo(const LargeCase& c, std::ostream* out) { *out << c.name; }

class MovietoolLargeFileTest : public MovietoolTest, public testing::WithParamInterface<LargeCase> {};

// What info says after its first line, the file's name, but for the bit rate, which the
// gigabytes of padding change.
std::string Described(const RunResult& info) {
  std::string text = info.out.substr(info.out.find('\n') + 1);
  const std::size_t bitRate = text.find("  bit rate ");
  if (bitRate != std::string::npos) text.erase(bitRate, text.find('\n', bitRate) + 1 - bitRate);
  return text;
}

TEST_P(MovietoolLargeFileTest, InfoAndCutInPlaceWork) {
  const auto source = makeMovie("source.mov", EditCodecs()[0].args, 3, "testsrc", true);
  const Hashes frames = FrameHashes(source);
  ASSERT_EQ(frames.size(), 30u);
  const auto large = at("large.mov");
  ASSERT_TRUE(makeSparseMovie(source.string(), large.string(),
                              {.hole = GetParam().hole, .openEndedMediaData = GetParam().openEnded}));
  ASSERT_GT(std::filesystem::file_size(large), GetParam().hole);

  const RunResult info = RunTool({"info", large.string()});
  EXPECT_RAN(info);
  EXPECT_EQ(Described(info), Described(RunTool({"info", source.string()})));

  EXPECT_RAN(RunTool({"cut", large.string(), "--from", "1", "--to", "2", "--in-place"}));
  EXPECT_EQ(FrameHashes(large), Slice(frames, 0, 10) + Slice(frames, 20, 30));
  EXPECT_NEAR(ProbeDuration(large), 2.0, 0.0011);
  EXPECT_LT(diskUsage(large.string()), std::uint64_t{1} << 20) << "a cut in place writes only a movie atom";
  EXPECT_EQ(files(), (std::set<std::string>{"source.mov", "large.mov"})) << "no temporary file is left";
}

INSTANTIATE_TEST_SUITE_P(Sizes, MovietoolLargeFileTest,
                         testing::Values(LargeCase{"past_2_GiB", (std::uint64_t{9} << 28) + 4321},
                                         LargeCase{"past_4_GiB", (std::uint64_t{9} << 29) + 4321},
                                         LargeCase{"open_ended_past_4_GiB", (std::uint64_t{9} << 29) + 4321, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
