// Host Movies that a host program opens from movie files: read-only, owning their movie, and
// holding nothing of the file open.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "host_fixture.h"
#include "api/Movies.h"

using orva::Ref;

namespace {

class OpenMovieTest : public HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    folder_ = std::filesystem::temp_directory_path() / ("host-movie-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder_);
  }
  void TearDown() override {
    HostTest::TearDown();
    std::filesystem::remove_all(folder_);
  }

  // Makes one second of video and sound. The quotes let the path hold spaces, and -y replaces a
  // file left from before.
  std::filesystem::path makeMovie() {
    const std::filesystem::path path = folder_ / "clip.mov";
    const std::string command = "ffmpeg -v error -y -f lavfi -i testsrc=size=32x24:rate=10 -f lavfi -i sine "
                                "-t 1 -c:v mjpeg -c:a pcm_s16le '" + path.string() + "' 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0);
    return path;
  }

  static std::string contents(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  // Looks through this process's descriptors on Linux, where each entry is a link to the open
  // file. The path must be written as the system reports it, or an open file would be missed.
  static bool fileIsOpen(const std::filesystem::path& path) {
    for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd")) {
      // An entry can vanish during the walk. With the error code, read_symlink then returns an
      // empty path instead of throwing.
      std::error_code error;
      if (std::filesystem::read_symlink(fd.path(), error) == path) return true;
    }
    return false;
  }

  std::filesystem::path folder_;
};

TEST_F(OpenMovieTest, AMovieFileOpensAsAPlainMovieThatOwnsItsMovie) {
  const std::filesystem::path path = makeMovie();
  const std::string before = contents(path);
  auto movieOf = entry<void* (*)(void*)>("getMovieMovie");
  ::Movie movie = nullptr;
  {
    Ref clip = rt().openMovie(path);
    EXPECT_EQ(clip.className(), "Movie");
    // Kept outside the block on purpose, so that the handle can be tried again after the Ref is
    // gone.
    movie = static_cast<::Movie>(movieOf(clip.get()));
    ASSERT_NE(movie, nullptr);
    EXPECT_EQ(GetMovieTrackCount(movie), 2);
    // Duration over time scale is the length in seconds; the tolerance allows for the two tracks
    // not ending exactly together.
    EXPECT_NEAR(static_cast<double>(GetMovieDuration(movie)) / GetMovieTimeScale(movie), 1.0, 0.05);
    EXPECT_FALSE(fileIsOpen(path)) << "nothing of the file stays open";
    // Read-only: nothing the movie does writes to the file.
    SetMovieTimeScale(movie, 1000);
  }
  EXPECT_EQ(contents(path), before);
  // The old handle must now be refused: a count of 0, with invalidMovie as the error.
  EXPECT_EQ(GetMovieTrackCount(movie), 0) << "the Movie disposed of its movie";
  EXPECT_EQ(GetMoviesError(), invalidMovie);
}

TEST_F(OpenMovieTest, FilesThatAreNoMoviesThrowWithTheToolboxError) {
  // -43 is the Toolbox's file-not-found error, fnfErr.
  EXPECT_NE(errorOf([&] { rt().openMovie(folder_ / "missing.mov"); }).find("-43"), std::string::npos);
  const std::filesystem::path text = folder_ / "notes.mov";
  std::ofstream(text) << "no movie here";
  const std::string message = errorOf([&] { rt().openMovie(text); });
  // This file exists, so the failure comes from the later step that reads a movie out of it, and
  // the message names that step.
  EXPECT_NE(message.find("NewMovieFromFile"), std::string::npos) << message;
  EXPECT_FALSE(fileIsOpen(text));
  EXPECT_NE(errorOf([&] { rt().openMovie(""); }), "");
  // None of the failed opens left a half-made Movie behind.
  EXPECT_EQ(rt().liveObjects(), 0);
}

}  // namespace
