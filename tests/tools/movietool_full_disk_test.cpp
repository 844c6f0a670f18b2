// movietool on a disk that fills up: a small file system of its own (tmpfs in a mount
// namespace of the test's, where the system lets an unprivileged user make one) with one page
// left free. An in-place change that needs more says so and leaves the file byte for byte; an
// output that does not fit says so and leaves nothing.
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

}  // namespace
