// EditableMovie's editing through the host: the scrap between movies and between processes,
// edit states, segments of other movies, rescaling and data sizes, each result checked with
// ffmpeg and ffprobe; and which members mark the movie changed and count a change.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>

#include "plugin/movie_test_support.h"

namespace movietest {
namespace {

// The scrap is the user's clipboard; each test gets its own so that nothing else running
// on the machine can put a movie there between a copy and a paste.
class PrivateScrap {
 public:
  explicit PrivateScrap(const std::string& folder) {
    if (const char* old = std::getenv("XDG_RUNTIME_DIR")) saved_ = old;
    hadOne_ = std::getenv("XDG_RUNTIME_DIR") != nullptr;
    setenv("XDG_RUNTIME_DIR", folder.c_str(), 1);
  }
  ~PrivateScrap() {
    if (hadOne_) setenv("XDG_RUNTIME_DIR", saved_.c_str(), 1);
    else unsetenv("XDG_RUNTIME_DIR");
  }

 private:
  std::string saved_;
  bool hadOne_ = false;
};

std::vector<std::string> Pick(const std::vector<std::string>& frames, int first, int count) {
  return {frames.begin() + first, frames.begin() + first + count};
}

std::vector<std::string> Joined(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

bool FileHolds(const std::string& path, const std::string& text) {
  const std::vector<uint8_t> bytes = readFile(path);
  return std::search(bytes.begin(), bytes.end(), text.begin(), text.end()) != bytes.end();
}

class EditingTest : public MovieTest {
 protected:
  EditingTest() {
    makeFfmpegMovie(file("a-source.mov"), "png", 40, "testsrc");
    makeFfmpegMovie(file("b-source.mov"), "png", 20, "testsrc2");
    framesA = videoFrameSums(file("a-source.mov"));
    framesB = videoFrameSums(file("b-source.mov"));
  }

  // A fresh copy of movie A or B, opened for editing.
  orva::Ref openCopy(const char* source, const std::string& name) {
    std::filesystem::copy_file(file(source), file(name), std::filesystem::copy_options::overwrite_existing);
    return openEditable(file(name));
  }
  // User data changes leave the movie's change marks alone, so a mark put there reaches the
  // file only when the destructor finds the movie changed and writes it.
  void markBehindChangeTracking(const orva::Ref& movie) {
    orva::Ref userData = get(movie, "UserData").asObject();
    invoke(userData, "AddUserData", {"mark", kMark});
  }
  static constexpr const char* kMark = "written by the destructor";

  void select(const orva::Ref& movie, double start, double length) {
    set(movie, "SelStart", start);
    set(movie, "SelLength", length);
  }
  // The frames a movie plays once it is committed to its file. Pasted and inserted material
  // stays where it lies, in the file it came from, and ffmpeg follows no reference to another
  // file; so the committed file is opened anew and flattened into one that holds it all.
  std::vector<std::string> committedFrames(const orva::Ref& movie, const std::string& name) {
    EXPECT_TRUE(invoke(movie, "CommitChanges").asBoolean());
    return savedFrames(name);
  }
  std::vector<std::string> savedFrames(const std::string& name) {
    orva::Ref reopened = openEditable(file(name));
    EXPECT_TRUE(reopened) << name;
    if (!reopened) return {};
    set(reopened, "SaveOnClose", false);
    const std::string flat = file(name + ".flat.mov");
    invoke(reopened, "Flatten", {folderItem(flat), false, true, false});
    return videoFrameSums(flat);
  }

  PrivateScrap scrap{folder.path()};
  std::vector<std::string> framesA, framesB;
};

TEST_F(EditingTest, CopyAndPasteBetweenTwoMovies) {
  ASSERT_EQ(framesA.size(), 40u);
  ASSERT_EQ(framesB.size(), 20u);
  orva::Ref a = openCopy("a-source.mov", "a.mov");
  orva::Ref b = openCopy("b-source.mov", "b.mov");
  ASSERT_TRUE(a && b);
  select(a, 1.0, 0.5);
  invoke(a, "Copy");
  select(b, 0.5, 0.0);
  invoke(b, "Paste");
  EXPECT_DOUBLE_EQ(get(b, "Duration").asDouble(), 2.5);
  EXPECT_EQ(committedFrames(b, "b.mov"), Joined({Pick(framesB, 0, 5), Pick(framesA, 10, 5), Pick(framesB, 5, 15)}));
  EXPECT_EQ(committedFrames(a, "a.mov"), framesA) << "copying leaves the movie as it was";
}

TEST_F(EditingTest, CutAndPasteBetweenTwoMovies) {
  orva::Ref a = openCopy("a-source.mov", "a.mov");
  orva::Ref b = openCopy("b-source.mov", "b.mov");
  ASSERT_TRUE(a && b);
  select(a, 0.0, 1.0);
  invoke(a, "Cut");
  EXPECT_DOUBLE_EQ(get(a, "Duration").asDouble(), 3.0);
  select(b, 2.0, 0.0);
  invoke(b, "Paste");
  EXPECT_EQ(committedFrames(a, "a.mov"), Pick(framesA, 10, 30));
  EXPECT_EQ(committedFrames(b, "b.mov"), Joined({framesB, Pick(framesA, 0, 10)}));
  // The pasted frames stay readable once the movie they came from is gone.
  a.reset();
  b.reset();
  EXPECT_EQ(savedFrames("b.mov"), Joined({framesB, Pick(framesA, 0, 10)}));
}

TEST_F(EditingTest, PasteReplacesTheSelection) {
  orva::Ref a = openCopy("a-source.mov", "a.mov");
  orva::Ref b = openCopy("b-source.mov", "b.mov");
  ASSERT_TRUE(a && b);
  select(a, 0.0, 0.3);
  invoke(a, "Copy");
  select(b, 1.0, 0.5);
  invoke(b, "Paste");
  EXPECT_EQ(committedFrames(b, "b.mov"), Joined({Pick(framesB, 0, 10), Pick(framesA, 0, 3), Pick(framesB, 15, 5)}));
}

// The clipboard is shared between processes: a child copies, the parent pastes. The child
// has its own copy of everything in memory, so the movie can reach the parent only through
// the clipboard itself.
TEST_F(EditingTest, PasteTakesWhatAnotherProcessCopied) {
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Reports by exit code only and leaves without running anything of the parent's.
    int status = 1;
    try {
      orva::Ref movie = openEditable(file("a-source.mov"));
      if (movie) {
        select(movie, 0.5, 1.0);
        invoke(movie, "Copy");
        status = 0;
      }
    } catch (...) {
    }
    _exit(status);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  orva::Ref b = openCopy("b-source.mov", "b.mov");
  ASSERT_TRUE(b);
  select(b, 0.0, 0.0);
  invoke(b, "Paste");
  EXPECT_EQ(committedFrames(b, "b.mov"), Joined({Pick(framesA, 5, 10), framesB}));
}

TEST_F(EditingTest, PasteWithNothingOnTheScrapChangesNothing) {
  orva::Ref b = openCopy("b-source.mov", "b.mov");
  ASSERT_TRUE(b);
  invoke(b, "Paste");
  EXPECT_DOUBLE_EQ(get(b, "Duration").asDouble(), 2.0);
  EXPECT_EQ(runtime.movieChangeCount(b), 0);
}

TEST_F(EditingTest, UndoAndRedoStatesRestoreTheirMovieAnyNumberOfTimes) {
  orva::Ref a = openCopy("a-source.mov", "a.mov");
  ASSERT_TRUE(a);
  invoke(a, "SetUndoEditState");
  select(a, 1.0, 2.0);
  invoke(a, "Clear");
  invoke(a, "SetRedoEditState");
  for (int round = 0; round < 2; ++round) {
    invoke(a, "RestoreUndoEditState");
    EXPECT_DOUBLE_EQ(get(a, "Duration").asDouble(), 4.0) << "round " << round;
    invoke(a, "RestoreRedoEditState");
    EXPECT_DOUBLE_EQ(get(a, "Duration").asDouble(), 2.0) << "round " << round;
  }
  invoke(a, "RestoreUndoEditState");
  EXPECT_EQ(committedFrames(a, "a.mov"), framesA);
  invoke(a, "RestoreRedoEditState");
  EXPECT_EQ(committedFrames(a, "a.mov"), Joined({Pick(framesA, 0, 10), Pick(framesA, 30, 10)}));
}

TEST_F(EditingTest, CapturingAgainReplacesTheState) {
  orva::Ref a = openCopy("a-source.mov", "a.mov");
  ASSERT_TRUE(a);
  invoke(a, "SetUndoEditState");
  select(a, 0.0, 1.0);
  invoke(a, "Clear");
  invoke(a, "SetUndoEditState");  // the first state goes
  select(a, 0.0, 1.0);
  invoke(a, "Clear");
  invoke(a, "RestoreUndoEditState");
  EXPECT_DOUBLE_EQ(get(a, "Duration").asDouble(), 3.0);
}

TEST_F(EditingTest, InsertIntoAnEmptyMovieLeavesEmptyTimeBeforeTheSegment) {
  orva::Ref a = openCopy("a-source.mov", "a.mov");
  orva::Ref empty = createMovie(file("empty.mov"));
  ASSERT_TRUE(a && empty);
  invoke(empty, "InsertMovieSegment", {a, 1.0, 1.0, 2.0, false});
  EXPECT_DOUBLE_EQ(get(empty, "Duration").asDouble(), 3.0);
  ASSERT_TRUE(invoke(empty, "CommitChanges").asBoolean());
  const int32_t scale = get(empty, "TimeScale").asInteger();
  const std::vector<Edit> edits = firstTrackEdits(file("empty.mov"));
  ASSERT_GE(edits.size(), 2u);
  EXPECT_EQ(edits[0].mediaTime, -1) << "the movie starts with empty time";
  EXPECT_EQ(edits[0].duration, 2 * scale);
  EXPECT_EQ(savedFrames("empty.mov"), Pick(framesA, 10, 10));
  const Json stream = probe(file("empty.mov.flat.mov"))["streams"][0];
  EXPECT_NEAR(stream["start_time"].asNumber(), 2.0, 1e-3) << "ffprobe sees the empty time";
}

TEST_F(EditingTest, SegmentsTakeSourceTimesInTheSourcesScaleAndDestinationInOurs) {
  orva::Ref a = openCopy("a-source.mov", "a.mov");
  orva::Ref b = openCopy("b-source.mov", "b.mov");
  ASSERT_TRUE(a && b);
  set(a, "TimeScale", 30);
  set(b, "TimeScale", 600);
  invoke(b, "InsertMovieSegment", {a, 0.5, 0.5, 1.0, false});
  invoke(b, "AppendMovieSegment", {a, 3.0, 1.0, false});
  EXPECT_DOUBLE_EQ(get(b, "Duration").asDouble(), 3.5);
  EXPECT_EQ(committedFrames(b, "b.mov"),
            Joined({Pick(framesB, 0, 10), Pick(framesA, 5, 5), Pick(framesB, 10, 10), Pick(framesA, 30, 10)}));
}

TEST_F(EditingTest, SegmentSourceMayBeAPlainHostMovie) {
  orva::Ref plain = runtime.openMovie(file("a-source.mov"));
  orva::Ref b = openCopy("b-source.mov", "b.mov");
  ASSERT_TRUE(plain && b);
  invoke(b, "AppendMovieSegment", {plain, 0.0, 0.5, false});
  EXPECT_EQ(committedFrames(b, "b.mov"), Joined({framesB, Pick(framesA, 0, 5)}));
  // A nil source, or a Movie that holds no movie, does nothing at all.
  const int32_t count = runtime.movieChangeCount(b);
  invoke(b, "AppendMovieSegment", {orva::Value(), 0.0, 0.5, false});
  invoke(b, "InsertMovieSegment", {runtime.newInstance("Movie"), 0.0, 0.5, 0.0, false});
  EXPECT_EQ(runtime.movieChangeCount(b), count);
  EXPECT_DOUBLE_EQ(get(b, "Duration").asDouble(), 2.5);
}

TEST_F(EditingTest, ScaleMovieSegmentStretchesTime) {
  orva::Ref a = openCopy("a-source.mov", "a.mov");
  ASSERT_TRUE(a);
  invoke(a, "ScaleMovieSegment", {0.0, 1.0, 2.0, false});
  EXPECT_DOUBLE_EQ(get(a, "Duration").asDouble(), 5.0);
  ASSERT_TRUE(invoke(a, "CommitChanges").asBoolean());
  EXPECT_NEAR(probe(file("a.mov"))["format"]["duration"].asNumber(), 5.0, 1e-3);
}

TEST_F(EditingTest, ProgressOnceAskedForStaysWithTheSourceMovie) {
  orva::Ref a = openCopy("a-source.mov", "a.mov");
  orva::Ref b = openCopy("b-source.mov", "b.mov");
  orva::Ref other = openCopy("b-source.mov", "other.mov");
  ASSERT_TRUE(a && b && other);
  int steps = 0;
  runtime.setProgressBarEnabled(false);
  runtime.setProgressObserver([&](std::string_view, orva::ProgressStep, double) { ++steps; });
  invoke(b, "AppendMovieSegment", {other, 0.0, 1.0, false});
  EXPECT_EQ(steps, 0) << "no progress asked for";
  invoke(b, "InsertMovieSegment", {a, 0.0, 1.0, 0.0, true});
  EXPECT_GT(steps, 0);
  steps = 0;
  invoke(b, "AppendMovieSegment", {a, 0.0, 1.0, false});
  EXPECT_GT(steps, 0) << "the procedure stays installed on the source";
  runtime.setProgressObserver({});
}

TEST_F(EditingTest, DataSizeCountsTheSampleBytesOfARange) {
  orva::Ref a = openCopy("a-source.mov", "a.mov");
  ASSERT_TRUE(a);
  const Json packets = probe(file("a-source.mov"))["packets"];
  int64_t all = 0, firstSecond = 0;
  for (size_t i = 0; i < packets.items.size(); ++i) {
    all += packets[i]["size"].asInteger();
    if (i < 10) firstSecond += packets[i]["size"].asInteger();
  }
  const int32_t scale = get(a, "TimeScale").asInteger();
  EXPECT_EQ(invoke(a, "DataSize", {0, get(a, "TimeDuration").asInteger()}).asInteger(), all);
  EXPECT_EQ(invoke(a, "DataSize", {0, scale}).asInteger(), firstSecond);
}

// Cutting a movie that ffmpeg encoded and committing it keeps the frames around the cut
// exactly as they decoded before, for an inter-frame codec and a lossless one.
TEST_F(EditingTest, CutFfmpegMoviesDecodeToTheFramesLeft) {
  for (const char* codec : {"libx264", "qtrle"}) {
    const std::string name = std::string(codec) + ".mov";
    makeFfmpegMovie(file(name), codec, 40);
    const std::vector<std::string> original = videoFrameSums(file(name));
    ASSERT_EQ(original.size(), 40u) << codec;
    orva::Ref movie = openEditable(file(name));
    ASSERT_TRUE(movie) << codec;
    select(movie, 1.0, 1.0);  // frames 10 to 19; the H.264 movie has a key frame every 5
    invoke(movie, "Cut");
    ASSERT_TRUE(invoke(movie, "CommitChanges").asBoolean()) << codec;
    movie.reset();
    EXPECT_EQ(videoFrameSums(file(name)), Joined({Pick(original, 0, 10), Pick(original, 20, 20)})) << codec;
  }
}

// What each member does to the two change marks: the host's changeCount, and `changed`,
// seen as whether the destructor writes the file.
TEST_F(EditingTest, ChangeMarksOfEveryMember) {
  const struct {
    const char* name;
    std::function<void(const orva::Ref&)> act;
    int32_t countAdded;
    bool written;
  } cases[] = {
      {"Position set", [&](const orva::Ref& m) { set(m, "Position", 1.0); }, 1, false},
      {"TimeValue set", [&](const orva::Ref& m) { set(m, "TimeValue", 10); }, 1, true},
      {"TimeScale set", [&](const orva::Ref& m) { set(m, "TimeScale", 30); }, 1, true},
      {"SelStart set", [&](const orva::Ref& m) { set(m, "SelStart", 1.0); }, 0, true},
      {"SelLength set", [&](const orva::Ref& m) { set(m, "SelLength", 1.0); }, 0, true},
      {"getters", [&](const orva::Ref& m) {
         for (const char* p : {"TrackCount", "Position", "Duration", "EOF", "TimeScale", "TimeValue",
                               "TimeDuration", "Handle", "SelStart", "SelLength", "SaveOnClose"})
           get(m, p);
       }, 0, false},
      {"Copy", [&](const orva::Ref& m) {
         invoke(m, "Copy");  // the selection as the file had it: none
       }, 0, false},
      {"Cut", [&](const orva::Ref& m) { set(m, "SelLength", 1.0); invoke(m, "Cut"); }, 1, true},
      {"Clear", [&](const orva::Ref& m) { invoke(m, "Clear"); }, 1, true},
      {"SetUndoEditState", [&](const orva::Ref& m) { invoke(m, "SetUndoEditState"); }, 0, false},
      {"SetRedoEditState", [&](const orva::Ref& m) { invoke(m, "SetRedoEditState"); }, 0, false},
      {"RestoreUndoEditState with none", [&](const orva::Ref& m) { invoke(m, "RestoreUndoEditState"); }, 1, true},
      {"RestoreRedoEditState with none", [&](const orva::Ref& m) { invoke(m, "RestoreRedoEditState"); }, 1, true},
      {"ScaleMovieSegment", [&](const orva::Ref& m) { invoke(m, "ScaleMovieSegment", {0.0, 1.0, 0.5, false}); }, 1, true},
      {"ScaleMovieSegment refused", [&](const orva::Ref& m) {
         runtime.injectFailure("ScaleMovieSegment", -50, 0, 1);
         invoke(m, "ScaleMovieSegment", {0.0, 1.0, 0.5, false});
       }, 1, false},
      {"DataSize", [&](const orva::Ref& m) { invoke(m, "DataSize", {0, 100}); }, 0, false},
      {"UserData", [&](const orva::Ref& m) { get(m, "UserData"); }, 0, false},
  };
  for (const auto& c : cases) {
    orva::Ref movie = openCopy("a-source.mov", "marks.mov");
    ASSERT_TRUE(movie) << c.name;
    c.act(movie);
    runtime.clearInjectedFailures();
    EXPECT_EQ(runtime.movieChangeCount(movie), c.countAdded) << c.name;
    markBehindChangeTracking(movie);
    movie.reset();
    EXPECT_EQ(FileHolds(file("marks.mov"), kMark), c.written) << c.name;
  }
}

TEST_F(EditingTest, ChangeMarksOfSegmentsAndPaste) {
  orva::Ref a = openCopy("a-source.mov", "a.mov");
  ASSERT_TRUE(a);
  select(a, 0.0, 0.5);
  invoke(a, "Copy");
  for (const char* method : {"Paste", "InsertMovieSegment", "AppendMovieSegment"}) {
    orva::Ref b = openCopy("b-source.mov", "b.mov");
    ASSERT_TRUE(b) << method;
    if (std::string(method) == "Paste") invoke(b, method);
    else if (std::string(method) == "InsertMovieSegment") invoke(b, method, {a, 0.0, 0.5, 1.0, false});
    else invoke(b, method, {a, 0.0, 0.5, false});
    EXPECT_EQ(runtime.movieChangeCount(b), 1) << method;
    EXPECT_EQ(runtime.movieChangeCount(a), 0) << method << ": the source counts nothing";
    markBehindChangeTracking(b);
    b.reset();
    EXPECT_TRUE(FileHolds(file("b.mov"), kMark)) << method;
  }
}

}  // namespace
}  // namespace movietest
