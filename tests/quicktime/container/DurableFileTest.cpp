// Files that replace others: a failure at any step, or the process killed there, leaves the
// file that was under the final name byte for byte (or still no file) and, for a failure,
// no temporary file beside it; a committed file is whole and keeps the mode it replaces.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <optional>
#include <set>
#include <string>

#include "support/TestSupport.h"
#include "container/DurableFile.h"

namespace qt::container::test {
namespace {

// The step gate, set for one test at a time: the named step fails (or kills the process)
// once `skip` of its kind have gone through.
struct PlannedFailure {
  std::string step;
  int skip = 0;
  bool kill = false;
  int seen = 0;
};
PlannedFailure gPlanned;

Status failPlannedStep(const char* step) {
  if (gPlanned.step != step || gPlanned.seen++ < gPlanned.skip) return Status::ok;
  if (gPlanned.kill) std::raise(SIGKILL);
  return Status::ioErr;
}

class Replacing : public ::testing::Test {
 protected:
  void SetUp() override { setStepGate(&failPlannedStep); }
  void TearDown() override {
    setStepGate(nullptr);
    gPlanned = {};
  }
  void plan(const std::string& step, int skip, bool kill = false) { gPlanned = {step, skip, kill, 0}; }

  std::set<std::string> entries() const {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder.path())) names.insert(entry.path().filename());
    return names;
  }

  bool unnamedFilesHere() const {
    RandomAccessFile probe;
    return RandomAccessFile::createUnnamedBeside(target, probe).ok();
  }

  ScratchFolder folder;
  const std::string target = folder.file("movie.mov");
};

// Big enough to take many writes, so that a failure can come in the middle.
std::vector<uint8_t> content(size_t size, uint8_t seed) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 31 + seed + (i >> 12));
  return bytes;
}

// Writes bytes under target's name the way the runtime's saves do, in blocks of 64 KB.
Outcome save(const std::string& target, const std::vector<uint8_t>& bytes, std::optional<uint32_t> mode = {}) {
  DurableFile out;
  if (Outcome o = DurableFile::begin(target, out); !o) return o;
  constexpr size_t kBlock = 64 << 10;
  for (size_t at = 0; at < bytes.size(); at += kBlock)
    if (Outcome o = out.file().writeAt(at, bytes.data() + at, std::min(kBlock, bytes.size() - at)); !o) return o;
  return out.commit(mode);
}

struct Step {
  const char* name;
  int skip;
};
const Step kSteps[] = {{"file.write", 0}, {"file.write", 7}, {"file.sync", 0}, {"file.rename", 0}};

TEST_F(Replacing, AFailureAtAnyStepLeavesTheTargetAsItWasAndNoTemporary) {
  const std::vector<uint8_t> old = content(100'000, 1), replacement = content(1'000'000, 2);
  for (const bool existed : {true, false}) {
    for (const Step& step : kSteps) {
      SCOPED_TRACE(std::string(step.name) + " " + std::to_string(step.skip + 1) + (existed ? ", over a file" : ", no file"));
      std::filesystem::remove(target);
      if (existed) writeFile(target, old);
      plan(step.name, step.skip);
      const Outcome result = save(target, replacement);
      EXPECT_EQ(result.status, Status::ioErr) << result.detail;
      EXPECT_EQ(gPlanned.seen, step.skip + 1) << "the step was reached";
      if (existed) {
        EXPECT_TRUE(readFile(target) == old);
        EXPECT_EQ(entries(), std::set<std::string>{"movie.mov"});
      } else {
        EXPECT_TRUE(entries().empty());
      }
    }
  }
}

TEST_F(Replacing, ACommittedFileIsWholeWithTheModeCreatingItWouldHaveGiven) {
  const std::vector<uint8_t> replacement = content(300'000, 3);
  const mode_t mask = umask(027);
  struct Case {
    const char* what;
    std::optional<mode_t> existing;
    std::optional<uint32_t> asked;
    mode_t expected;
  };
  const Case cases[] = {
      {"a new file: 0644 under the umask", std::nullopt, std::nullopt, 0640},
      {"a replaced file keeps its mode", 0604, std::nullopt, 0604},
      {"a mode asked for", 0644, 0600, 0600},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(target);
    if (c.existing) {
      writeFile(target, {1, 2, 3});
      ASSERT_EQ(chmod(target.c_str(), *c.existing), 0);
    }
    ASSERT_TRUE(save(target, replacement, c.asked).ok());
    EXPECT_TRUE(readFile(target) == replacement);
    struct stat info {};
    ASSERT_EQ(stat(target.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, c.expected);
    EXPECT_EQ(entries(), std::set<std::string>{"movie.mov"}) << "the temporary file took the name";
  }
  umask(mask);
}

// What writing into the file did, replacing it does too: a link keeps pointing at the file,
// which takes the new content, and a file the process may not write is refused.
TEST_F(Replacing, ALinkIsFollowed) {
  const std::string real = folder.file("real.mov");
  writeFile(real, {1, 2});
  std::filesystem::create_symlink("real.mov", target);
  ASSERT_TRUE(save(target, {3, 4, 5}).ok());
  EXPECT_TRUE(std::filesystem::is_symlink(target));
  EXPECT_TRUE(readFile(real) == (std::vector<uint8_t>{3, 4, 5}));
  EXPECT_EQ(entries(), (std::set<std::string>{"movie.mov", "real.mov"}));
}

TEST_F(Replacing, AFileThatCannotBeWrittenStaysThoughItsFolderCouldTakeAnother) {
  writeFile(target, {1, 2});
  ASSERT_EQ(chmod(target.c_str(), 0444), 0);
  ASSERT_EQ(chmod(folder.path().c_str(), 0777), 0);
  // The superuser may write any file: the save is made as a user who may not.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(2);
    _exit(save(target, {6}).status == Status::ioErr ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "refused with ioErr";
  EXPECT_TRUE(readFile(target) == (std::vector<uint8_t>{1, 2}));
  EXPECT_EQ(entries(), std::set<std::string>{"movie.mov"});
}

// Names as long as a name can be still leave room for the hidden name beside them.
TEST_F(Replacing, TheLongestNameCanBeReplaced) {
  const std::string longest = folder.file(std::string(251, 'n') + ".mov");
  writeFile(longest, {1});
  ASSERT_TRUE(save(longest, {2, 3}).ok());
  EXPECT_TRUE(readFile(longest) == (std::vector<uint8_t>{2, 3}));
  EXPECT_EQ(entries().size(), 1u);
}

// The process killed at each step, as a crash would stop it: a child saves, the step gate
// kills it there. The final name holds the old file whole; killed once the save returned,
// the new one whole.
TEST_F(Replacing, AKillAtAnyStepLeavesTheOldFileOrTheNewOneWhole) {
  const std::vector<uint8_t> old = content(200'000, 4), replacement = content(4'000'000, 5);
  struct Kill {
    const char* step;
    int skip;
    bool afterSave;
  };
  const Kill kills[] = {{"file.write", 0, false}, {"file.write", 30, false}, {"file.sync", 0, false},
                        {"file.rename", 0, false}, {"", 0, true}};
  for (const Kill& kill : kills) {
    SCOPED_TRACE(kill.afterSave ? std::string("after the save") : std::string(kill.step) + " " + std::to_string(kill.skip + 1));
    writeFile(target, old);
    plan(kill.step, kill.skip, true);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      const bool saved = save(target, replacement).ok();
      if (saved && kill.afterSave) std::raise(SIGKILL);
      _exit(saved ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the child was killed, status " << status;
    EXPECT_TRUE(readFile(target) == (kill.afterSave ? replacement : old));
    // A file being written has no name until it takes the target's, where the file system allows.
    if (unnamedFilesHere()) {
      EXPECT_EQ(entries(), std::set<std::string>{"movie.mov"}) << "nothing left beside it";
    }
  }
}

// Where the file system has unnamed files, the file being written is one, and it takes the
// target's name whether or not a file was there.
TEST_F(Replacing, AnUnnamedFileTakesTheNameWithNothingBesideIt) {
  if (!unnamedFilesHere()) GTEST_SKIP() << "no unnamed files on this file system";
  for (const bool existed : {false, true}) {
    SCOPED_TRACE(existed ? "over a file" : "no file there");
    std::filesystem::remove(target);
    if (existed) writeFile(target, {1});
    DurableFile out;
    ASSERT_TRUE(DurableFile::begin(target, out).ok());
    EXPECT_TRUE(out.unnamed());
    EXPECT_TRUE(out.temporaryPath().empty());
    ASSERT_TRUE(out.file().writeAt(0, "new", 3).ok());
    EXPECT_EQ(entries(), existed ? std::set<std::string>{"movie.mov"} : std::set<std::string>{});
    ASSERT_TRUE(out.commit().ok());
    EXPECT_TRUE(readFile(target) == (std::vector<uint8_t>{'n', 'e', 'w'}));
    EXPECT_EQ(entries(), std::set<std::string>{"movie.mov"});
  }
}

}  // namespace
}  // namespace qt::container::test
