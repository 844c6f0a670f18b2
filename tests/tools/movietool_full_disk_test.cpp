// movietool on a disk that fills up: a small file system of its own (tmpfs in a mount
// namespace of the test's, where the system lets an unprivileged user make one) with one page
// left free. An in-place change that needs more says so and leaves the file byte for byte; an
// output that does not fit says so and leaves nothing. And the files a full disk or a kill
// left before: a movie atom cut off at the end, a junk movie atom beside the real one.
#include <algorithm>
#include <fstream>
#include <string>

#include "movietool_test_support.h"

namespace {

// Runs in the new namespace: $1 the small disk's folder, $2 movietool, $3 the movie.
// Prints what it found on its last lines, since the disk is gone once the namespace ends.
constexpr const char* kScript = R"sh(
dir=$1; tool=$2; movie=$3
mount -t tmpfs -o size=512k tmpfs "$dir" 2>/dev/null || { echo "no tmpfs"; exit 77; }
cp "$movie" "$dir/m.mov" || exit 3
dd if=/dev/zero of="$dir/fill" bs=4096 2>/dev/null
truncate -s -4096 "$dir/fill"
"$tool" meta "$dir/m.mov" --set "abcd=$(head -c 20000 /dev/zero | tr '\0' x)" --in-place
echo "meta exit $?"
cmp -s "$dir/m.mov" "$movie" && echo "meta left the file as it was"
"$tool" flatten "$dir/m.mov" "$dir/flat.mov"
echo "flatten exit $?"
ls -A "$dir"
)sh";

class MovietoolFullDiskTest : public MovietoolTest {};

TEST_F(MovietoolFullDiskTest, ChangesThatDoNotFitSaySoAndLoseNothing) {
  // Larger than the page left free, smaller than the disk.
  const auto movie = makeMovie("m.mov", {"-c:v", "mjpeg"}, 3);
  std::filesystem::create_directories(at("disk"));
  const RunResult run = RunProgram("unshare", {"-rm", "sh", "-c", kScript, "sh", at("disk").string(), MOVIETOOL_PATH,
                                               movie.string()});
  if (run.exitCode == 77 || run.exitCode == -1 || run.out.find("no tmpfs") != std::string::npos)
    GTEST_SKIP() << "cannot mount a small tmpfs here (user namespaces not allowed): " << run.err;
  ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
  EXPECT_NE(run.out.find("meta exit 1"), std::string::npos) << run.out << run.err;
  EXPECT_NE(run.err.find("cannot write the change into " + at("disk").string() + "/m.mov: no space left on device"),
            std::string::npos)
      << run.err;
  EXPECT_NE(run.out.find("meta left the file as it was"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("flatten exit 1"), std::string::npos) << run.out << run.err;
  EXPECT_NE(run.err.find("flat.mov: no space left on device"), std::string::npos) << run.err;
  // Only the movie and the filler: no output, no temporary.
  EXPECT_NE(run.out.find("fill\nm.mov\n"), std::string::npos) << run.out;
}

// The first movie atom's bytes, as a file's top-level atoms hold it.
std::string MovieAtomOf(const std::string& file) {
  for (std::size_t at = 0; at + 8 <= file.size();) {
    const auto byte = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(file[at + i])); };
    const std::size_t size = byte(0) << 24 | byte(1) << 16 | byte(2) << 8 | byte(3);
    if (size < 8) break;
    if (file.compare(at + 4, 4, "moov") == 0) return file.substr(at, size);
    at += size;
  }
  return {};
}

void AppendTo(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::app) << bytes;
}

TEST_F(MovietoolFullDiskTest, AMovieAtomCutOffAtTheEndIsLeftOutWithAWarning) {
  const auto movie = makeMovie("torn.mov", {"-c:v", "mjpeg"}, 2);
  const std::string moov = MovieAtomOf(FileBytes(movie));
  ASSERT_GT(moov.size(), 200u);
  AppendTo(movie, moov.substr(0, 150));
  const RunResult info = RunTool({"info", movie.string()});
  EXPECT_EQ(info.exitCode, 0) << info.err;
  EXPECT_EQ(info.err, "movietool: warning: " + movie.string() + ": the file is cut short (its last 'moov' atom lacks " +
                          std::to_string(moov.size() - 150) + " bytes): it is left out\n");
  // A change in place makes it whole again, for ffmpeg too.
  const RunResult meta = RunTool({"meta", movie.string(), "--set", "abcd=whole", "--in-place"});
  EXPECT_EQ(meta.exitCode, 0) << meta.err;
  EXPECT_RAN(RunTool({"info", movie.string()}));
  EXPECT_NEAR(ProbeDuration(movie), 2, 0.05);
  EXPECT_EQ(FrameHashes(movie).size(), 20u);
}

// A junk movie atom after the real one: the file opens, a change in place retires the real one
// and leaves the junk, and the file still opens, as the changed movie.
TEST_F(MovietoolFullDiskTest, AJunkMovieAtomDoesNotHideTheMovieAfterAChange) {
  const auto movie = makeMovie("junk.mov", {"-c:v", "mjpeg", "-movflags", "faststart"}, 3);
  AppendTo(movie, std::string("\0\0\0\x40moov", 8) + std::string(56, '\xEE'));
  EXPECT_RAN(RunTool({"cut", movie.string(), "--from", "1", "--to", "2", "--in-place"}));
  // (ffprobe takes the first movie atom it meets, which is now the junk one.)
  const RunResult info = RunTool({"info", movie.string()});
  EXPECT_RAN(info);
  EXPECT_NE(info.out.find("duration 2.000 s"), std::string::npos) << info.out;
  const std::string bytes = FileBytes(movie);
  EXPECT_NE(bytes.find(std::string("\0\0\0\x40moov", 8) + std::string(56, '\xEE')), std::string::npos)
      << "the junk atom stays as it was";
}

}  // namespace
