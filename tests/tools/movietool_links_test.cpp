// --in-place on a file reached through links, and the temporaries a killed run leaves: a
// symbolic link keeps naming the file, which takes the change, whichever way the command
// writes it; a file with other hard links either changes under every name or is refused;
// movietool clears its own stale hidden temporaries from the folders it writes.
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>

#include "movietool_test_support.h"

namespace {

class MovietoolLinksTest : public MovietoolTest {
 protected:
  void SetUp() override {
    MovietoolTest::SetUp();
    std::filesystem::create_directories(at("real"));
    real_ = makeMovie("real/movie.mov", {"-c:v", "mjpeg"}, 3);
    source_ = makeMovie("source.mov", {"-c:v", "mjpeg"}, 1);
  }

  std::filesystem::path real_, source_;
};

struct InPlaceCase {
  const char* name;
  std::vector<std::string> args;  // after FILE
  double seconds;                 // FILE's duration afterwards
};

// The commands that commit into FILE and those that put a new file in its place.
const InPlaceCase kInPlace[] = {
    {"cut", {"cut", "--from", "1", "--to", "2"}, 2},
    {"cut --fast-start", {"cut", "--from", "1", "--to", "2", "--fast-start"}, 2},
    {"scale", {"scale", "--from", "0", "--to", "1", "--duration", "2"}, 4},
    {"append", {"append", "SOURCE"}, 4},
};

std::vector<std::string> Command(const InPlaceCase& c, const std::filesystem::path& file,
                                 const std::filesystem::path& source) {
  std::vector<std::string> args = {c.args[0], file.string()};
  for (std::size_t i = 1; i < c.args.size(); ++i) args.push_back(c.args[i] == "SOURCE" ? source.string() : c.args[i]);
  args.push_back("--in-place");
  return args;
}

TEST_F(MovietoolLinksTest, ASymbolicLinkKeepsNamingTheChangedFile) {
  for (const InPlaceCase& c : kInPlace) {
    SCOPED_TRACE(c.name);
    makeMovie("real/movie.mov", {"-c:v", "mjpeg"}, 3);
    const std::filesystem::path link = at("link.mov");
    std::filesystem::remove(link);
    std::filesystem::create_symlink(real_, link);
    EXPECT_RAN(RunTool(Command(c, link, source_)));
    EXPECT_TRUE(std::filesystem::is_symlink(link)) << "the link is still a link";
    EXPECT_NEAR(ProbeDuration(real_), c.seconds, 0.05) << "the file it names took the change";
    EXPECT_EQ(files(), (std::set<std::string>{"link.mov", "real", "source.mov"}));
    std::set<std::string> inReal;
    for (const auto& entry : std::filesystem::directory_iterator(at("real"))) inReal.insert(entry.path().filename());
    EXPECT_EQ(inReal, std::set<std::string>{"movie.mov"}) << "nothing left beside the file";
  }
}

TEST_F(MovietoolLinksTest, AFileWithHardLinksChangesUnderEveryNameOrIsRefused) {
  for (const InPlaceCase& c : kInPlace) {
    SCOPED_TRACE(c.name);
    makeMovie("real/movie.mov", {"-c:v", "mjpeg"}, 3);
    const std::filesystem::path other = at("other.mov");
    std::filesystem::remove(other);
    std::filesystem::create_hard_link(real_, other);
    const std::string before = FileBytes(real_);
    const RunResult run = RunTool(Command(c, real_, source_));
    if (run.exitCode == 0) {
      EXPECT_EQ(run.err, "");
      EXPECT_EQ(std::filesystem::hard_link_count(real_), 2u);
      EXPECT_NEAR(ProbeDuration(other), c.seconds, 0.05) << "the other name shows the change";
      EXPECT_EQ(FileBytes(other), FileBytes(real_));
    } else {
      EXPECT_EQ(run.exitCode, 1);
      EXPECT_NE(run.err.find(real_.string() + " has 1 other name (hard links)"), std::string::npos) << run.err;
      EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << "one line: " << run.err;
      EXPECT_EQ(FileBytes(real_), before);
      EXPECT_EQ(std::filesystem::hard_link_count(real_), 2u);
    }
  }
  // Committing into the file keeps every name; putting a new file in its place would not.
  makeMovie("real/movie.mov", {"-c:v", "mjpeg"}, 3);
  EXPECT_RAN(RunTool(Command(kInPlace[0], real_, source_)));
  EXPECT_EQ(RunTool(Command(kInPlace[3], real_, source_)).exitCode, 1);
}

// Hidden temporaries of the runtime's naming, this user's and older than an hour, go when
// movietool next writes into their folder; fresh ones (a run at work now) and other files stay.
TEST_F(MovietoolLinksTest, StaleTemporariesOfItsOwnAreRemovedFromTheFoldersItWrites) {
  const auto hoursAgo = [](int hours) { return std::filesystem::file_time_type::clock::now() - std::chrono::hours(hours); };
  struct Left {
    const char* name;
    int hoursOld;
    bool removed;
  };
  const Left left[] = {
      {".movie.tmp-a1B2c3.mov", 2, true},  {".clip.tmp-ZZ9xy0", 30, true},     {".movie.tmp-d4E5f6.mov", 0, false},
      {"movie.tmp-a1B2c3.mov", 2, false},  {".notes.tmp-a1B2.mov", 2, false}, {".movie.tmp-a1B2c3.mov.bak", 2, false},
  };
  for (const Left& l : left) {
    const std::filesystem::path path = at("real") / l.name;
    { std::ofstream(path) << "left behind"; }
    std::filesystem::last_write_time(path, hoursAgo(l.hoursOld));
  }
  EXPECT_RAN(RunTool({"flatten", source_.string(), (at("real") / "flat.mov").string()}));
  for (const Left& l : left)
    EXPECT_EQ(std::filesystem::exists(at("real") / l.name), !l.removed) << l.name;
  EXPECT_TRUE(std::filesystem::exists(at("real") / "flat.mov"));
}

}  // namespace
