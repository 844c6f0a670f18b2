// EditableMovie's life through the host: made by FolderItem.CreateMovie and
// OpenEditableMovie, saved by its destructor or CommitChanges, flattened into other files,
// and refused, with nothing left open, for files it cannot use.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "plugin/movie_test_support.h"
#include "api/Movies.h"

namespace movietest {
namespace {

using FileSaveTest = MovieTest;

TEST_F(FileSaveTest, CreatedMovieIsAnEmptyEditableMovieOfItsFile) {
  const std::string path = file("new.mov");
  orva::Ref movie = createMovie(path);
  ASSERT_TRUE(movie);
  EXPECT_TRUE(movie.isA("EditableMovie"));
  EXPECT_EQ(get(movie, "TrackCount").asInteger(), 0);
  EXPECT_EQ(get(movie, "Duration").asDouble(), 0.0);
  EXPECT_GT(get(movie, "TimeScale").asInteger(), 0);
  EXPECT_TRUE(get(movie, "SaveOnClose").asBoolean());
  EXPECT_TRUE(get(movie, "EOF").asBoolean()) << "a movie of no duration is at its end";
  EXPECT_TRUE(std::filesystem::exists(path));
}

TEST_F(FileSaveTest, CreateMovieReplacesAFileThatIsThere) {
  const std::string path = file("replaced.mov");
  makeFfmpegMovie(path, "png", 5);
  orva::Ref movie = createMovie(path);
  ASSERT_TRUE(movie);
  EXPECT_EQ(get(movie, "TrackCount").asInteger(), 0);
  movie.reset();
  orva::Ref reopened = openEditable(path);
  ASSERT_TRUE(reopened);
  EXPECT_EQ(get(reopened, "TrackCount").asInteger(), 0);
}

TEST_F(FileSaveTest, ReleasingACreatedMovieWritesItOnlyWhenSaveOnCloseIsSet) {
  for (const bool saveOnClose : {true, false}) {
    const std::string path = file(saveOnClose ? "saved.mov" : "unsaved.mov");
    orva::Ref movie = createMovie(path);
    ASSERT_TRUE(movie);
    set(movie, "SaveOnClose", saveOnClose);
    EXPECT_EQ(get(movie, "SaveOnClose").asBoolean(), saveOnClose);
    movie.reset();
    EXPECT_EQ(hasMovieAtom(path), saveOnClose) << "SaveOnClose " << saveOnClose;
  }
}

TEST_F(FileSaveTest, EditedMovieIsWrittenOnReleaseOnlyWhenSaveOnCloseIsSet) {
  const std::string source = file("source.mov");
  makeFfmpegMovie(source, "png", 10);
  for (const bool saveOnClose : {true, false}) {
    const std::string path = file(saveOnClose ? "kept.mov" : "dropped.mov");
    std::filesystem::copy_file(source, path);
    orva::Ref movie = openEditable(path);
    ASSERT_TRUE(movie);
    set(movie, "SelStart", 0.0);
    set(movie, "SelLength", 0.5);
    invoke(movie, "Clear");
    set(movie, "SaveOnClose", saveOnClose);
    movie.reset();
    const double expected = saveOnClose ? 0.5 : 1.0;
    EXPECT_NEAR(probe(path)["format"]["duration"].asNumber(), expected, 1e-3) << "SaveOnClose " << saveOnClose;
  }
}

// A file's modification time set far back shows whether anything wrote to it since.
constexpr time_t kAgedTime = 1000000000;
void AgeFile(const std::string& path) {
  const utimbuf times{kAgedTime, kAgedTime};
  ASSERT_EQ(utime(path.c_str(), &times), 0);
}
bool WrittenSinceAged(const std::string& path) {
  struct stat info{};
  return stat(path.c_str(), &info) == 0 && info.st_mtime != kAgedTime;
}

TEST_F(FileSaveTest, UnchangedOpenedMovieIsNotWritten) {
  const std::string path = file("untouched.mov");
  makeFfmpegMovie(path, "png", 10);
  const std::vector<uint8_t> before = readFile(path);
  orva::Ref movie = openEditable(path);
  ASSERT_TRUE(movie);
  // Reading properties and the selection changes nothing that needs saving.
  get(movie, "Duration");
  get(movie, "Position");
  get(movie, "SelStart");
  orva::Ref picture = get(movie, "Picture").asObject();
  picture.reset();
  invoke(movie, "SetUndoEditState");
  invoke(movie, "Copy");
  AgeFile(path);
  movie.reset();
  EXPECT_EQ(readFile(path), before);
  EXPECT_FALSE(WrittenSinceAged(path));
}

TEST_F(FileSaveTest, CommitOfAnUnchangedMovieRewritesItAndReleaseWritesNothingMore) {
  const std::string path = file("commit.mov");
  makeFfmpegMovie(path, "png", 10);
  const std::vector<std::string> frames = videoFrameSums(path);
  orva::Ref movie = openEditable(path);
  ASSERT_TRUE(movie);
  runtime.injectFailure("UpdateMovieResource", -36, 0, 1);
  EXPECT_FALSE(invoke(movie, "CommitChanges").asBoolean()) << "the commit writes although nothing changed";
  EXPECT_TRUE(invoke(movie, "CommitChanges").asBoolean());
  AgeFile(path);
  movie.reset();
  EXPECT_FALSE(WrittenSinceAged(path));
  EXPECT_EQ(videoFrameSums(path), frames);
}

TEST_F(FileSaveTest, CommitOfAChangedMovieLeavesNothingForTheDestructor) {
  const std::string path = file("commit-changed.mov");
  makeFfmpegMovie(path, "png", 10);
  orva::Ref movie = openEditable(path);
  ASSERT_TRUE(movie);
  set(movie, "SelLength", 0.4);
  invoke(movie, "Clear");
  AgeFile(path);
  EXPECT_TRUE(invoke(movie, "CommitChanges").asBoolean());
  EXPECT_TRUE(WrittenSinceAged(path));
  EXPECT_EQ(videoFrameSums(path).size(), 6u);
  AgeFile(path);
  movie.reset();
  EXPECT_FALSE(WrittenSinceAged(path)) << "the commit cleared changed";
}

TEST_F(FileSaveTest, CommitOfACreatedMovieAddsItsResourceOnce) {
  const std::string path = file("created.mov");
  orva::Ref movie = createMovie(path);
  ASSERT_TRUE(movie);
  EXPECT_TRUE(invoke(movie, "CommitChanges").asBoolean());
  const std::vector<std::string> atoms = topLevelAtoms(path);
  EXPECT_EQ(std::count(atoms.begin(), atoms.end(), "moov"), 1);
  const std::vector<uint8_t> committed = readFile(path);
  movie.reset();
  EXPECT_EQ(readFile(path), committed) << "a commit leaves nothing for the destructor to write";
}

TEST_F(FileSaveTest, CommitGivesBackSelectionTimeAndBox) {
  const std::string path = file("state.mov");
  makeFfmpegMovie(path, "png", 20);
  orva::Ref movie = openEditable(path);
  ASSERT_TRUE(movie);
  Movie toolboxMovie = reinterpret_cast<Movie>(static_cast<intptr_t>(get(movie, "Handle").asInteger()));
  Rect natural{};
  GetMovieNaturalBoundsRect(toolboxMovie, &natural);
  const Rect enlarged = {0, 0, static_cast<short>(natural.bottom * 2), static_cast<short>(natural.right * 2)};
  SetMovieBox(toolboxMovie, &enlarged);
  set(movie, "Position", 1.5);
  set(movie, "SelStart", 0.5);
  set(movie, "SelLength", 0.7);
  ASSERT_TRUE(invoke(movie, "CommitChanges").asBoolean());
  EXPECT_DOUBLE_EQ(get(movie, "Position").asDouble(), 1.5);
  EXPECT_DOUBLE_EQ(get(movie, "SelStart").asDouble(), 0.5);
  EXPECT_DOUBLE_EQ(get(movie, "SelLength").asDouble(), 0.7);
  Rect box{};
  GetMovieBox(toolboxMovie, &box);
  EXPECT_EQ(box.bottom, enlarged.bottom);
  EXPECT_EQ(box.right, enlarged.right);
  // What was saved has no selection and stands at its start.
  movie.reset();
  orva::Ref reopened = openEditable(path);
  ASSERT_TRUE(reopened);
  EXPECT_EQ(get(reopened, "TimeValue").asInteger(), 0);
  EXPECT_EQ(get(reopened, "SelStart").asDouble(), 0.0);
  EXPECT_EQ(get(reopened, "SelLength").asDouble(), 0.0);
}

TEST_F(FileSaveTest, FlattenWritesAPlayableCopyWithTheMovieAtomWhereAsked) {
  const std::string source = file("flatten-source.mov");
  makeFfmpegMovie(source, "png", 10);
  orva::Ref movie = openEditable(source);
  ASSERT_TRUE(movie);
  const std::vector<std::string> originalFrames = videoFrameSums(source);
  const struct {
    bool fastStart;
    bool resourceFork;
    const char* name;
  } cases[] = {{true, false, "fast.mov"}, {true, true, "fast-fork.mov"},
               {false, false, "slow.mov"}, {false, true, "slow-fork.mov"}};
  for (const auto& c : cases) {
    const std::string path = file(c.name);
    invoke(movie, "Flatten", {folderItem(path), c.resourceFork, c.fastStart, false});
    const std::vector<std::string> atoms = topLevelAtoms(path);
    const auto moov = std::find(atoms.begin(), atoms.end(), "moov");
    const auto mdat = std::find(atoms.begin(), atoms.end(), "mdat");
    ASSERT_NE(moov, atoms.end()) << c.name;
    ASSERT_NE(mdat, atoms.end()) << c.name;
    EXPECT_EQ(moov < mdat, c.fastStart) << c.name;
    EXPECT_EQ(videoFrameSums(path), originalFrames) << c.name;
  }
  EXPECT_EQ(readFile(file("fast.mov")), readFile(file("fast-fork.mov"))) << "ResourceFork changes nothing";
  EXPECT_EQ(readFile(file("slow.mov")), readFile(file("slow-fork.mov")));
  movie.reset();
  EXPECT_EQ(videoFrameSums(source), originalFrames) << "flattening leaves the movie's own file alone";
}

TEST_F(FileSaveTest, FlattenWithProgressReportsToTheObserver) {
  const std::string source = file("progress-source.mov");
  makeFfmpegMovie(source, "png", 10);
  int steps = 0;
  runtime.setProgressBarEnabled(false);
  runtime.setProgressObserver([&](std::string_view, orva::ProgressStep, double) { ++steps; });
  orva::Ref movie = openEditable(source);
  ASSERT_TRUE(movie);
  invoke(movie, "Flatten", {folderItem(file("quiet.mov")), false, true, false});
  EXPECT_EQ(steps, 0);
  invoke(movie, "Flatten", {folderItem(file("shown.mov")), false, true, true});
  EXPECT_GT(steps, 0);
  runtime.setProgressObserver({});
}

TEST_F(FileSaveTest, FlattenToAFolderThatIsNotThereWritesNothing) {
  const std::string source = file("f.mov");
  makeFfmpegMovie(source, "png", 3);
  orva::Ref movie = openEditable(source);
  ASSERT_TRUE(movie);
  const int descriptors = openDescriptorCount();
  invoke(movie, "Flatten", {folderItem(file("missing/out.mov")), false, true, false});
  invoke(movie, "Flatten", {orva::Value(), false, true, false});
  EXPECT_FALSE(std::filesystem::exists(file("missing")));
  EXPECT_EQ(openDescriptorCount(), descriptors);
}

// Each write the save makes fails in turn: the commit reports it, the flags stay so that
// the destructor saves again, and the file still holds the movie it had.
TEST_F(FileSaveTest, FailedCommitKeepsTheFlagsAndThePreviousMovie) {
  const std::string source = file("failing-source.mov");
  makeFfmpegMovie(source, "png", 10);
  const std::vector<std::string> originalFrames = videoFrameSums(source);
  int failedWrites = 0;
  for (int skip = 0; skip < 64; ++skip) {
    const std::string path = file("failing-" + std::to_string(skip) + ".mov");
    std::filesystem::copy_file(source, path);
    orva::Ref movie = openEditable(path);
    ASSERT_TRUE(movie);
    set(movie, "SelStart", 0.0);
    set(movie, "SelLength", 0.3);
    invoke(movie, "Clear");
    runtime.injectFailure("file.write", -36, skip, 1);
    const bool committed = invoke(movie, "CommitChanges").asBoolean();
    runtime.clearInjectedFailures();
    if (committed) break;
    ++failedWrites;
    EXPECT_EQ(videoFrameSums(path), originalFrames) << "write " << skip << " failed";
    movie.reset();  // still changed: the destructor saves
    EXPECT_EQ(videoFrameSums(path).size(), 7u) << "write " << skip << " failed";
  }
  EXPECT_GT(failedWrites, 0);
}

TEST_F(FileSaveTest, FailedCommitOfACreatedMovieLeavesItNew) {
  const std::string path = file("new-failing.mov");
  orva::Ref movie = createMovie(path);
  ASSERT_TRUE(movie);
  runtime.injectFailure("AddMovieResource", -36, 0, 1);
  EXPECT_FALSE(invoke(movie, "CommitChanges").asBoolean());
  EXPECT_FALSE(hasMovieAtom(path));
  movie.reset();
  EXPECT_TRUE(hasMovieAtom(path)) << "the destructor adds the resource the commit could not";
}

// --- Files that cannot be used --------------------------------------------------------------

TEST_F(FileSaveTest, OpenEditableMovieRefusesWhatIsNoWritableMovieAndLeavesNothingOpen) {
  std::filesystem::create_directory(file("folder"));
  std::ofstream(file("text.mov")) << "this is not a movie, only a few words of text";
  std::ofstream(file("empty.mov"));
  const int descriptors = openDescriptorCount();
  for (const char* name : {"missing.mov", "folder", "text.mov", "empty.mov"}) {
    EXPECT_FALSE(openEditable(file(name))) << name;
    EXPECT_EQ(openDescriptorCount(), descriptors) << name;
  }
  EXPECT_FALSE(runtime.invoke(runtime.newInstance("FolderItem"), "OpenEditableMovie").asObject())
      << "a FolderItem without a path";
  EXPECT_EQ(openDescriptorCount(), descriptors);
}

TEST_F(FileSaveTest, CreateMovieRefusesAPlaceNoFileCanBeMade) {
  std::filesystem::create_directory(file("folder"));
  const int descriptors = openDescriptorCount();
  for (const char* name : {"no-such-folder/new.mov", "folder"}) {
    EXPECT_FALSE(createMovie(file(name))) << name;
    EXPECT_EQ(openDescriptorCount(), descriptors) << name;
  }
  EXPECT_TRUE(std::filesystem::is_directory(file("folder")));
}

// Permissions bind only an ordinary user, so the check runs in a child that is one.
TEST_F(FileSaveTest, OpenEditableMovieRefusesAFileItCannotWrite) {
  const std::string path = file("read-only.mov");
  makeFfmpegMovie(path, "png", 3);
  ASSERT_EQ(chmod(path.c_str(), 0444), 0);
  ASSERT_EQ(chmod(folder.path().c_str(), 0755), 0);
  orva::Ref item = folderItem(path);
  GTEST_FLAG_SET(death_test_style, "fast");
  EXPECT_EXIT(
      {
        if (getuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(2);
        const int before = openDescriptorCount();
        const bool refused = !runtime.invoke(item, "OpenEditableMovie").asObject();
        _exit(refused && openDescriptorCount() == before ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(FileSaveTest, EditableMovieNoFactoryFilledDoesNothing) {
  orva::Ref movie = runtime.newInstance("EditableMovie");
  EXPECT_EQ(get(movie, "TrackCount").asInteger(), 0);
  EXPECT_EQ(get(movie, "Duration").asDouble(), 0.0);
  EXPECT_EQ(get(movie, "Handle").asInteger(), 0);
  EXPECT_FALSE(get(movie, "EOF").asBoolean());
  EXPECT_FALSE(get(movie, "SaveOnClose").asBoolean());
  EXPECT_TRUE(get(movie, "Picture").isNil());
  EXPECT_TRUE(get(movie, "UserData").isNil());
  set(movie, "Position", 1.0);
  set(movie, "SelStart", 1.0);
  set(movie, "TimeScale", 600);
  for (const char* method : {"Clear", "Copy", "Cut", "Paste", "SetUndoEditState", "RestoreUndoEditState"})
    invoke(movie, method);
  EXPECT_FALSE(invoke(movie, "CommitChanges").asBoolean());
  invoke(movie, "Flatten", {folderItem(file("never.mov")), false, true, false});
  EXPECT_FALSE(std::filesystem::exists(file("never.mov")));
  EXPECT_EQ(runtime.movieChangeCount(movie), 0);
  movie.reset();  // its destructor too does nothing
}

}  // namespace
}  // namespace movietest
