// QTFileCreateBeside / QTFileReplace / QTFileRemove and QTFileWriteWhole: what a host
// program that writes a file by its path and then puts it in place gets, failures included.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <set>
#include <string>

#include "support/TestSupport.h"
#include "api/MacErrors.h"
#include "api/ReplacingFiles.h"
#include "api/RuntimeHooks.h"

namespace {

using qt::container::test::readFile;
using qt::container::test::ScratchFolder;
using qt::container::test::writeFile;

// Exercises the calls that write a new file next to a target and then put it in the target's
// place, checking the target's bytes, its mode and the folder's whole listing after successes and
// failures. Each test has a scratch folder of its own, with target as the file to replace; written
// makes a filled temporary, and comparing entries with just "out.mov" shows that no temporary was
// left behind. Failures are injected into the runtime by step name, and TearDown clears them even
// when an assertion ends a test early.
class HostReplacing : public ::testing::Test {
 protected:
  void TearDown() override { QTRuntimeClearInjectedFailures(); }

  // The directory iterator lists dot files as well, so a hidden temporary cannot go unnoticed.
  std::set<std::string> entries() const {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder.path())) names.insert(entry.path().filename());
    return names;
  }
  // A temporary file beside target, written with bytes.
  std::string written(const std::string& target, const std::vector<uint8_t>& bytes) {
    char path[4096];
    EXPECT_EQ(QTFileCreateBeside(target.c_str(), path, sizeof path), noErr);
    writeFile(path, bytes);
    return path;
  }

  ScratchFolder folder;
  const std::string target = folder.file("out.mov");
};

TEST_F(HostReplacing, TheWrittenFileTakesTheNameWithTheModeAsked) {
  writeFile(target, {1, 2, 3});
  const std::string temporary = written(target, {4, 5});
  EXPECT_EQ(std::filesystem::path(temporary).parent_path(), std::filesystem::path(folder.path()));
  struct stat info {};
  ASSERT_EQ(stat(temporary.c_str(), &info), 0);
  // The mask drops the file type bits and leaves the permission bits to compare.
  EXPECT_EQ(info.st_mode & 07777, 0600u) << "private until it is in place";
  // The third argument becomes the target's mode: 0600 on the temporary turns into 0640.
  ASSERT_EQ(QTFileReplace(temporary.c_str(), target.c_str(), 0640), noErr);
  EXPECT_TRUE(readFile(target) == (std::vector<uint8_t>{4, 5}));
  ASSERT_EQ(stat(target.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0640u);
  EXPECT_EQ(entries(), std::set<std::string>{"out.mov"});
}

TEST_F(HostReplacing, AFailedReplaceRemovesTheTemporaryAndKeepsTheTarget) {
  for (const char* step : {"file.sync", "file.rename"}) {
    SCOPED_TRACE(step);
    writeFile(target, {1, 2, 3});
    const std::string temporary = written(target, {4, 5});
    QTRuntimeInjectFailure(step, ioErr, 0, 1);
    EXPECT_EQ(QTFileReplace(temporary.c_str(), target.c_str(), 0644), ioErr);
    EXPECT_TRUE(readFile(target) == (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_EQ(entries(), std::set<std::string>{"out.mov"});
  }
  // A temporary file that is gone, one that will not be used, and paths that cannot be.
  EXPECT_EQ(QTFileReplace(folder.file(".gone").c_str(), target.c_str(), 0644), fnfErr);
  // Making and removing a temporary without a replace has to leave the folder as it was.
  QTFileRemove(written(target, {9}).c_str());
  EXPECT_EQ(entries(), std::set<std::string>{"out.mov"});
  char tooSmall[8];
  EXPECT_EQ(QTFileCreateBeside(target.c_str(), tooSmall, sizeof tooSmall), paramErr);
  EXPECT_EQ(entries(), std::set<std::string>{"out.mov"}) << "no file is left for a name that did not fit";
  char path[4096];
  EXPECT_EQ(QTFileCreateBeside(folder.file("no/such/out.mov").c_str(), path, sizeof path), dirNFErr);
  EXPECT_TRUE(readFile(target) == (std::vector<uint8_t>{1, 2, 3}));
}

TEST_F(HostReplacing, AFileWrittenWholeReplacesTheOldOneOrLeavesIt) {
  writeFile(target, {1, 2, 3});
  // No mode is passed to QTFileWriteWhole; the 0640 set here is what the new file must take over
  // from the old.
  ASSERT_EQ(chmod(target.c_str(), 0640), 0);
  const uint8_t bytes[] = {7, 8};
  for (const char* step : {"file.write", "file.sync", "file.rename"}) {
    SCOPED_TRACE(step);
    QTRuntimeInjectFailure(step, ioErr, 0, 1);
    EXPECT_EQ(QTFileWriteWhole(target.c_str(), bytes, sizeof bytes), ioErr);
    // Cleared in every round so that the next step's failure, and at last the successful write,
    // runs with nothing else injected.
    QTRuntimeClearInjectedFailures();
    EXPECT_TRUE(readFile(target) == (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_EQ(entries(), std::set<std::string>{"out.mov"});
  }
  ASSERT_EQ(QTFileWriteWhole(target.c_str(), bytes, sizeof bytes), noErr);
  EXPECT_TRUE(readFile(target) == (std::vector<uint8_t>{7, 8}));
  struct stat info {};
  ASSERT_EQ(stat(target.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0640u);
  EXPECT_EQ(QTFileWriteWhole(folder.file("no/such/out.mov").c_str(), bytes, sizeof bytes), dirNFErr);
  EXPECT_EQ(entries(), std::set<std::string>{"out.mov"});
}

}  // namespace
