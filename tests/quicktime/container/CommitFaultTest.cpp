// In-place commits against a failing disk, without timing: the step gate fails, or tears in
// half, the n-th write (or flush) of a commit, for every n until the commit goes through. A
// failed commit leaves the file byte for byte as it was and says why; and the file as it
// stood before each step, or just after the torn write (what a kill there leaves), reads as
// the old movie or the new one.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "container/FileIO.h"
#include "container/MovieAtom.h"
#include "container/MovieFile.h"
#include "support/TestSupport.h"

namespace qt::container::test {
namespace {

using Bytes = std::vector<uint8_t>;
using model::fourcc;

struct FaultPlan {
  std::string step;  // the step that fails
  int failAt = -1;   // counted from 0 over the questions of that step
  int seen = 0;
  std::string path;           // the file whose states are kept
  std::vector<Bytes> states;  // the file before each step, and after a torn write
};
FaultPlan gPlan;

Status plannedFault(const char* step) {
  const std::string name = step;
  if (name == "file.rollback" || name == "file.write" || name == "file.sync")
    gPlan.states.push_back(readFile(gPlan.path));
  if (name == gPlan.step && gPlan.seen++ == gPlan.failAt) return Status::dskFulErr;
  return Status::ok;
}

// The movie atom a movie is written as: two movies are the same when these are.
Bytes atomOf(const model::Movie& movie) { return serializeMovieAtom(movie); }

struct CommitCase {
  const char* name;
  const char* fixture;
  // Damages or prepares the file, and changes the movie read from it to the one committed.
  std::function<void(const std::string& path, model::Movie& movie, MovieFileLayout& layout)> prepare;
};

void addBigItem(const std::string&, model::Movie& movie, MovieFileLayout&) {
  movie.userData.add(fourcc("BigU"), Bytes(3000, 'u'));
}

void appendBytes(const std::string& path, const Bytes& tail) {
  Bytes file = readFile(path);
  file.insert(file.end(), tail.begin(), tail.end());
  writeFile(path, file);
}

// The file re-read after a change made to it on disk before the commit.
void reread(const std::string& path, model::Movie& movie, MovieFileLayout& layout) {
  ASSERT_TRUE(readMovieFile(path, movie, &layout).ok());
}

const CommitCase kSetups[] = {
    // A larger movie atom goes after the media, at the end.
    {"AppendedAtTheEnd", "av", addBigItem},
    // A movie atom after the media: the new one goes in place of an older one retired to free space.
    {"IntoFreeSpace", "faststart",
     [](const std::string& path, model::Movie& movie, MovieFileLayout& layout) {
       const Bytes original = atomOf(movie);
       addBigItem(path, movie, layout);
       ASSERT_TRUE(writeMovieIntoFile(path, movie, layout).ok());
       movie.userData.remove(fourcc("BigU"), 1);
       ASSERT_EQ(atomOf(movie), original);
     }},
    // A file that ends in a movie atom cut off (an earlier append that died) and in stray bytes.
    {"AfterATornMovieAtom", "av",
     [](const std::string& path, model::Movie& movie, MovieFileLayout& layout) {
       Bytes torn = atomOf(movie);
       torn.resize(100);
       appendBytes(path, torn);
       reread(path, movie, layout);
       ASSERT_TRUE(layout.tornEnd.present());
       addBigItem(path, movie, layout);
     }},
    {"AfterStrayBytes", "av",
     [](const std::string& path, model::Movie& movie, MovieFileLayout& layout) {
       appendBytes(path, Bytes(5, 0x20));
       reread(path, movie, layout);
       ASSERT_TRUE(layout.tornEnd.present());
       addBigItem(path, movie, layout);
     }},
};

const char* const kFaultSteps[] = {"file.write", "file.tornwrite", "file.sync"};

class CommitFault : public ::testing::TestWithParam<CommitCase> {
 protected:
  void TearDown() override {
    setStepGate(nullptr);
    gPlan = {};
  }
  ScratchFolder folder;
};

TEST_P(CommitFault, EveryStepFailedLeavesTheOldFileAndEveryStateReadsAsOneMovie) {
  const CommitCase& setup = GetParam();
  const std::string path = folder.file("movie.mov");
  for (const char* step : kFaultSteps) {
    int failed = 0;
    for (int n = 0;; ++n) {
      SCOPED_TRACE(std::string(step) + " " + std::to_string(n + 1) + " fails");
      ASSERT_LT(n, 60) << "the commit never went through";
      std::filesystem::copy_file(fixture(setup.fixture).path, path, std::filesystem::copy_options::overwrite_existing);
      model::Movie movie;
      MovieFileLayout layout;
      ASSERT_TRUE(readMovieFile(path, movie, &layout).ok());
      setup.prepare(path, movie, layout);
      if (HasFatalFailure()) return;
      model::Movie old;
      ASSERT_TRUE(readMovieFile(path, old).ok());
      const Bytes before = readFile(path);
      const Bytes oldAtom = atomOf(old), newAtom = atomOf(movie);
      ASSERT_NE(oldAtom, newAtom);

      gPlan = {step, n, 0, path, {}};
      setStepGate(&plannedFault);
      const MovieFileLayout layoutBefore = layout;
      const Outcome o = writeMovieIntoFile(path, movie, layout);
      setStepGate(nullptr);

      for (size_t i = 0; i < gPlan.states.size(); ++i) {
        model::Movie seen;
        const Outcome read = readMovieFileBytes(gPlan.states[i], seen);
        ASSERT_TRUE(read.ok()) << "state " << i << ": " << read.detail;
        const Bytes atom = atomOf(seen);
        EXPECT_TRUE(atom == oldAtom || atom == newAtom) << "state " << i << " is neither movie";
      }
      model::Movie after;
      ASSERT_TRUE(readMovieFile(path, after).ok());
      if (o) {
        EXPECT_EQ(atomOf(after), newAtom);
        break;
      }
      ++failed;
      EXPECT_EQ(o.status, Status::dskFulErr) << o.detail;
      EXPECT_TRUE(readFile(path) == before) << "a failed commit leaves the file byte for byte";
      EXPECT_EQ(layout.movieAtom.offset, layoutBefore.movieAtom.offset);
    }
    EXPECT_GE(failed, 2) << step;
  }
}

INSTANTIATE_TEST_SUITE_P(Table, CommitFault, ::testing::ValuesIn(kSetups),
                         [](const ::testing::TestParamInfo<CommitCase>& info) { return std::string(info.param.name); });

// Two movie atoms, the second junk: the commit retires the one it read and leaves the junk
// as it was, and the file still opens, as the new movie.
TEST(CommitSeveralMovies, RetiresOnlyTheAtomItRead) {
  ScratchFolder folder;
  const std::string path = folder.file("two.mov");
  std::filesystem::copy_file(fixture("faststart").path, path);
  Bytes junk(64, 0xEE);
  junk[0] = 0, junk[1] = 0, junk[2] = 0, junk[3] = 64;
  junk[4] = 'm', junk[5] = 'o', junk[6] = 'o', junk[7] = 'v';
  appendBytes(path, junk);
  model::Movie movie;
  MovieFileLayout layout;
  ASSERT_TRUE(readMovieFile(path, movie, &layout).ok());
  ASSERT_EQ(layout.movieAtoms.size(), 2u);
  const uint64_t junkAt = layout.movieAtoms[1].offset;
  movie.userData.add(fourcc("BigU"), Bytes(3000, 'u'));
  ASSERT_TRUE(writeMovieIntoFile(path, movie, layout).ok());
  const Bytes file = readFile(path);
  EXPECT_TRUE(Bytes(file.begin() + static_cast<long>(junkAt), file.begin() + static_cast<long>(junkAt + 64)) == junk);
  model::Movie reread;
  MovieFileLayout rereadLayout;
  ASSERT_TRUE(readMovieFile(path, reread, &rereadLayout).ok());
  EXPECT_EQ(atomOf(reread), atomOf(movie));
  EXPECT_EQ(rereadLayout.movieAtoms.size(), 2u);
  EXPECT_EQ(rereadLayout.movieAtom.offset, layout.movieAtom.offset);
}

// A second whole movie after the one read would be found before a new atom appended after
// it: the commit refuses, and changes nothing.
TEST(CommitSeveralMovies, RefusesWhereASecondMovieWouldHideTheNewOne) {
  ScratchFolder folder;
  const std::string path = folder.file("two.mov");
  std::filesystem::copy_file(fixture("faststart").path, path);
  model::Movie movie;
  MovieFileLayout layout;
  ASSERT_TRUE(readMovieFile(path, movie, &layout).ok());
  appendBytes(path, atomOf(movie));
  ASSERT_TRUE(readMovieFile(path, movie, &layout).ok());
  const Bytes before = readFile(path);
  movie.userData.add(fourcc("BigU"), Bytes(3000, 'u'));
  const Outcome o = writeMovieIntoFile(path, movie, layout);
  EXPECT_EQ(o.status, Status::paramErr);
  EXPECT_NE(o.detail.find("second movie"), std::string::npos) << o.detail;
  EXPECT_TRUE(readFile(path) == before);
}

}  // namespace
}  // namespace qt::container::test
