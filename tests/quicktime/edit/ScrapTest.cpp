// The scrap: a movie shared between processes through a file in the user's runtime folder,
// that refers to the media it came from and outlives the movies it was made of.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "EditTestSupport.h"

namespace qt::edit::test {
namespace {

using container::test::readFile;
using container::test::writeFile;
using movies::test::openMovie;
using movies::test::writeTestMovie;

// Each test gets a fresh fixture, so a fresh runtime folder and a fresh a.mov of ten frames.
// XDG_RUNTIME_DIR points at that folder for the length of the test, which keeps the user's own
// scrap out of reach and makes a scrap left by one test invisible to the next.
class Scrap : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(EnterMovies(), noErr);
    // The XDG base directory specification requires the runtime folder to be open to its owner
    // alone.
    ASSERT_EQ(chmod(runtimeFolder.path().c_str(), 0700), 0);
    const char* old = std::getenv("XDG_RUNTIME_DIR");
    // The value is copied because setenv may invalidate the pointer that getenv returned.
    if (old) savedRuntime = old;
    setenv("XDG_RUNTIME_DIR", runtimeFolder.path().c_str(), 1);
    ASSERT_EQ(writeTestMovie(folder.file("a.mov"), 10, false), noErr);
    sums = decodedFrameSums(folder.file("a.mov"));
  }
  void TearDown() override {
    if (savedRuntime.empty())
      unsetenv("XDG_RUNTIME_DIR");
    else
      setenv("XDG_RUNTIME_DIR", savedRuntime.c_str(), 1);
  }
  std::string scrapFile() const { return runtimeFolder.file("mediatoolbox-scrap.mov"); }

  ScratchFolder runtimeFolder, folder;
  std::string savedRuntime;
  std::vector<std::string> sums;
};

TEST_F(Scrap, PastedMaterialOutlivesTheMoviesItCameFrom) {
  {
    OpenedMovie a;
    openMovie(folder.file("a.mov"), fsRdPerm, a);
    ASSERT_EQ(a.error, noErr);
    // Frames last 60 units, so 120 to 300 is frames 2, 3 and 4. The cut stays in memory: the file
    // is open read-only and is not saved, so a.mov still has ten frames when it becomes the target
    // below.
    SetMovieSelection(a.movie, 120, 180);
    Movie clip = CutMovieSelection(a.movie);
    ASSERT_NE(clip, nullptr);
    ASSERT_EQ(PutMovieOnScrap(clip, 0), noErr);
    DisposeMovie(clip);
  }
  struct stat info{};
  ASSERT_EQ(stat(scrapFile().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  // The scrap holds a movie atom, never the samples.
  EXPECT_LT(info.st_size, 64 * 48 * 3);
  size_t entries = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(runtimeFolder.path())) ++entries;
  EXPECT_EQ(entries, 1u) << "a temporary file was left behind";

  // Another process finds the same movie there.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    Movie found = NewMovieFromScrap(0);
    // The verdict travels as the exit code, since a failed expectation in the child would not
    // reach the parent's results. _exit skips the exit handlers and destructors that the child
    // inherited with the parent's memory.
    _exit(found != nullptr && GetMovieDuration(found) == 180 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  const std::string target = folder.file("target.mov");
  std::filesystem::copy_file(folder.file("a.mov"), target);
  {
    OpenedMovie t;
    openMovie(target, fsRdWrPerm, t);
    ASSERT_EQ(t.error, noErr);
    Movie pasted = NewMovieFromScrap(0);
    ASSERT_NE(pasted, nullptr);
    // An empty selection at 0 makes the paste replace nothing: frames 2, 3, 4 go in front of the
    // ten that were there.
    SetMovieSelection(t.movie, 0, 0);
    PasteMovieSelection(t.movie, pasted);
    EXPECT_EQ(GetMoviesError(), noErr);
    DisposeMovie(pasted);
    ASSERT_EQ(saveInPlace(t), noErr);
    ASSERT_EQ(flattenTo(t.movie, folder.file("flat.mov")), noErr);
  }
  const std::vector<int> expected = joined({{2, 3, 4}, frameRange(0, 10)});
  EXPECT_EQ(playedFrames(target, sums), expected);
  EXPECT_EQ(playedFrames(folder.file("flat.mov"), sums), expected);
}

TEST_F(Scrap, AScrapWithoutAMovieGivesNone) {
  struct Case {
    const char* name;
    std::vector<uint8_t> contents;  // empty: no scrap file at all
  };
  // The last case is a well-formed atom, 16 bytes with its header, so only the lack of a movie in
  // it can be the reason for the nil result.
  const std::vector<Case> cases = {
      {"no scrap", {}},
      {"text", {'h', 'e', 'l', 'l', 'o'}},
      {"an atom without a movie", {0, 0, 0, 16, 'f', 'r', 'e', 'e', 0, 0, 0, 0, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(scrapFile());
    if (!c.contents.empty()) writeFile(scrapFile(), c.contents);
    EXPECT_EQ(NewMovieFromScrap(0), nullptr);
    // A scrap without a movie is not an error: the caller gets nil and noErr.
    EXPECT_EQ(GetMoviesError(), noErr);
  }
  EXPECT_EQ(PutMovieOnScrap(nullptr, 0), invalidMovie);
}

// A new scrap that fails at any step of its writing leaves the old one, byte for byte, and
// nothing beside it.
TEST_F(Scrap, AFailedPutLeavesTheScrapThatWasThere) {
  OpenedMovie a;
  openMovie(folder.file("a.mov"), fsRdPerm, a);
  ASSERT_EQ(a.error, noErr);
  // The old scrap holds two frames, while the puts below offer the whole movie, so a put that got
  // through would change the bytes.
  SetMovieSelection(a.movie, 0, 120);
  Movie clip = CopyMovieSelection(a.movie);
  ASSERT_NE(clip, nullptr);
  ASSERT_EQ(PutMovieOnScrap(clip, 0), noErr);
  const std::vector<uint8_t> before = readFile(scrapFile());
  struct Step {
    const char* name;
    int skip;
  };
  // `skip` is how many calls of that kind succeed first: {"file.write", 1} lets one write pass and
  // fails the second.
  for (const Step step : {Step{"file.write", 0}, Step{"file.write", 1}, Step{"file.sync", 0}, Step{"file.sync", 2},
                          Step{"file.rename", 0}}) {
    SCOPED_TRACE(std::string(step.name) + " " + std::to_string(step.skip + 1));
    QTRuntimeInjectFailure(step.name, ioErr, step.skip, 1);
    EXPECT_EQ(PutMovieOnScrap(a.movie, 0), ioErr);
    // Cleared before the checks, so that no failure is left armed for the next step.
    QTRuntimeClearInjectedFailures();
    EXPECT_TRUE(readFile(scrapFile()) == before);
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(runtimeFolder.path()))
      names.push_back(entry.path().filename());
    EXPECT_EQ(names, std::vector<std::string>{"mediatoolbox-scrap.mov"});
  }
  DisposeMovie(clip);
}

TEST_F(Scrap, ACutAndSaveWritesOnlyTheMovieAtom) {
  const std::string path = folder.file("a.mov");
  const std::vector<uint8_t> before = readFile(path);
  {
    OpenedMovie a;
    openMovie(path, fsRdWrPerm, a);
    ASSERT_EQ(a.error, noErr);
    SetMovieSelection(a.movie, 0, 300);
    DisposeMovie(CutMovieSelection(a.movie));
    ASSERT_EQ(saveInPlace(a), noErr);
  }
  const std::vector<uint8_t> after = readFile(path);
  const size_t media = before.size() - 4096;  // the movie atom is the file's last few hundred bytes
  // The three-iterator std::equal does not check the length of its second range, so `after` must
  // hold at least `media` bytes.
  ASSERT_GE(after.size(), media);
  EXPECT_TRUE(std::equal(before.begin(), before.begin() + static_cast<std::ptrdiff_t>(media), after.begin()));
  EXPECT_LT(after.size(), before.size() + 4096);
  // The cut took 300 units, frames 0 to 4, which leaves the five frames from 5 on.
  EXPECT_EQ(playedFrames(path, sums), frameRange(5, 5));
}

}  // namespace
}  // namespace qt::edit::test
