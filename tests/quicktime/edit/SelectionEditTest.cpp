// Selection and movie segment edits through the C API, each result saved into its own file
// and flattened, and both decoded by ffmpeg against the frames the edit should leave.
//
// Movie a has frames 0..9, movie b frames 0..19; every frame differs from the others and
// lasts 60 units of the movies' time scale 600.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>

#include "EditTestSupport.h"

namespace qt::edit::test {
namespace {

using movies::test::openMovie;
using movies::test::writeTestMovie;

struct Movies {
  Movie a = nullptr;
  Movie b = nullptr;
  std::string folder;
};

// A movie made by an edit: flattened on its own, it plays `frames`.
void expectMoviePlays(Movie made, const std::string& path, const std::vector<int>& frames,
                      const std::vector<std::string>& sums) {
  ASSERT_NE(made, nullptr);
  ASSERT_EQ(flattenTo(made, path), noErr);
  EXPECT_EQ(playedFrames(path, sums), frames);
}

class SelectionEdits : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_EQ(EnterMovies(), noErr);
    source = new ScratchFolder;
    ASSERT_EQ(writeTestMovie(source->file("a.mov"), 10, false), noErr);
    ASSERT_EQ(writeTestMovie(source->file("b.mov"), 20, false), noErr);
    sums = decodedFrameSums(source->file("b.mov"));
    ASSERT_EQ(sums.size(), 20u);
  }
  static void TearDownTestSuite() {
    delete source;
    source = nullptr;
  }
  static inline ScratchFolder* source = nullptr;
  static inline std::vector<std::string> sums;
};

struct EditCase {
  const char* name;
  std::function<void(const Movies&)> edit;
  std::vector<int> frames;
  TimeValue duration;                               // of movie a afterwards
  std::optional<std::pair<TimeValue, TimeValue>> selection;  // of movie a afterwards
  // Movie a then refers to b's file too, which ffmpeg does not follow in a track that also
  // uses a's own file: only the flattened copy is decoded.
  bool refersToB = false;
};

const std::vector<int> kAll = frameRange(0, 10);

TEST_F(SelectionEdits, SavedAndFlattenedMoviesPlayTheEditedTimeline) {
  const std::vector<EditCase> cases = {
      {"cut", [](const Movies& m) {
         SetMovieSelection(m.a, 120, 180);
         Movie clip = CutMovieSelection(m.a);
         expectMoviePlays(clip, m.folder + "/clip.mov", {2, 3, 4}, sums);
         EXPECT_EQ(GetMovieDuration(clip), 180);
         DisposeMovie(clip);
       }, joined({{0, 1}, frameRange(5, 5)}), 420, std::pair{120, 0}},
      {"copy", [](const Movies& m) {
         SetMovieSelection(m.a, 120, 180);
         Movie clip = CopyMovieSelection(m.a);
         expectMoviePlays(clip, m.folder + "/clip.mov", {2, 3, 4}, sums);
         DisposeMovie(clip);
       }, kAll, 600, std::pair{120, 180}},
      {"clear", [](const Movies& m) {
         SetMovieSelection(m.a, 540, 60);
         ClearMovieSelection(m.a);
       }, frameRange(0, 9), 540, std::pair{540, 0}},
      {"cut and paste at the start", [](const Movies& m) {
         SetMovieSelection(m.a, 120, 180);
         Movie clip = CutMovieSelection(m.a);
         SetMovieSelection(m.a, 0, 0);
         PasteMovieSelection(m.a, clip);
         EXPECT_EQ(GetMoviesError(), noErr);
         DisposeMovie(clip);
         // The material found the media it came from: no track of its own.
         EXPECT_EQ(GetMovieTrackCount(m.a), 1);
       }, joined({{2, 3, 4, 0, 1}, frameRange(5, 5)}), 600, std::pair{0, 180}},
      {"paste replaces the selection", [](const Movies& m) {
         SetMovieSelection(m.a, 0, 120);
         Movie clip = CopyMovieSelection(m.a);
         SetMovieSelection(m.a, 360, 180);
         PasteMovieSelection(m.a, clip);
         DisposeMovie(clip);
       }, joined({frameRange(0, 6), {0, 1, 9}}), 540, std::pair{360, 120}},
      {"paste from another movie", [](const Movies& m) {
         SetMovieSelection(m.b, 600, 300);
         Movie clip = CopyMovieSelection(m.b);
         SetMovieSelection(m.a, 120, 0);
         PasteMovieSelection(m.a, clip);
         DisposeMovie(clip);
         EXPECT_EQ(GetMovieTrackCount(m.a), 1);
       }, joined({{0, 1}, frameRange(10, 5), frameRange(2, 8)}), 900, std::pair{120, 300}, true},
      {"paste a movie into itself", [](const Movies& m) {
         SetMovieSelection(m.a, 0, 120);
         PasteMovieSelection(m.a, m.a);
       }, joined({kAll, frameRange(2, 8)}), 1080, std::pair{0, 600}},
      {"insert from a movie of another time scale", [](const Movies& m) {
         SetMovieTimeScale(m.b, 1000);
         EXPECT_EQ(InsertMovieSegment(m.b, m.a, 1000, 500, 120), noErr);
       }, joined({{0, 1}, frameRange(10, 5), frameRange(2, 8)}), 900, std::nullopt, true},
      {"insert into the movie itself", [](const Movies& m) {
         EXPECT_EQ(InsertMovieSegment(m.a, m.a, 480, 120, 0), noErr);
       }, joined({{8, 9}, kAll}), 720, std::nullopt},
      {"empty time at the start", [](const Movies& m) {
         EXPECT_EQ(InsertEmptyMovieSegment(m.a, 0, 120), noErr);
         EXPECT_EQ(GetTrackOffset(GetMovieIndTrack(m.a, 1)), 120);
       }, kAll, 720, std::nullopt},
      {"edit states restored in turn", [](const Movies& m) {
         Track video = GetMovieIndTrack(m.a, 1);
         MovieEditState original = NewMovieEditState(m.a);
         SetMovieSelection(m.a, 120, 180);
         Movie clip = CutMovieSelection(m.a);
         MovieEditState cut = NewMovieEditState(m.a);
         PasteMovieSelection(m.a, clip);
         DisposeMovie(clip);
         EXPECT_EQ(UseMovieEditState(m.a, original), noErr);
         EXPECT_EQ(GetMovieDuration(m.a), 600);
         EXPECT_EQ(UseMovieEditState(m.a, cut), noErr);
         EXPECT_EQ(UseMovieEditState(m.a, original), noErr);
         EXPECT_EQ(UseMovieEditState(m.a, cut), noErr);
         // The caller's track reference lives through every restore.
         EXPECT_EQ(GetTrackDuration(video), 420);
         EXPECT_EQ(GetMoviesError(), noErr);
         EXPECT_EQ(DisposeMovieEditState(original), noErr);
         EXPECT_EQ(DisposeMovieEditState(cut), noErr);
       }, joined({{0, 1}, frameRange(5, 5)}), 420, std::pair{120, 0}},
  };
  for (const EditCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchFolder folder;
    const std::string aPath = folder.file("a.mov"), bPath = folder.file("b.mov");
    std::filesystem::copy_file(source->file("a.mov"), aPath);
    std::filesystem::copy_file(source->file("b.mov"), bPath);
    {
      OpenedMovie a, b;
      openMovie(aPath, fsRdWrPerm, a);
      openMovie(bPath, fsRdPerm, b);
      ASSERT_EQ(a.error, noErr);
      ASSERT_EQ(b.error, noErr);
      c.edit({a.movie, b.movie, folder.path()});
      EXPECT_EQ(GetMovieDuration(a.movie), c.duration);
      if (c.selection) {
        TimeValue start = -1, duration = -1;
        GetMovieSelection(a.movie, &start, &duration);
        EXPECT_EQ(std::pair(start, duration), *c.selection);
      }
      ASSERT_EQ(saveInPlace(a), noErr);
      ASSERT_EQ(flattenTo(a.movie, folder.file("flat.mov")), noErr);
    }
    if (!c.refersToB) {
      EXPECT_EQ(playedFrames(aPath, sums), c.frames) << "saved";
    }
    EXPECT_EQ(playedFrames(folder.file("flat.mov"), sums), c.frames) << "flattened";
  }
}

// ffmpeg shows neither empty time after the start nor edits of another rate as they are
// written, so these timelines are read back through our own reader, from the saved and the
// flattened file: the movie times at which each frame starts.
std::vector<TimeValue> frameStarts(Movie movie) {
  std::vector<TimeValue> starts;
  TimeValue at = 0, next = -1;
  GetTrackNextInterestingTime(GetMovieIndTrack(movie, 1), nextTimeMediaSample | nextTimeEdgeOK, 0, 0x10000, &next, nullptr);
  while (next >= 0 && starts.size() < 100) {
    starts.push_back(next);
    at = next;
    GetTrackNextInterestingTime(GetMovieIndTrack(movie, 1), nextTimeMediaSample, at, 0x10000, &next, nullptr);
  }
  return starts;
}

TEST_F(SelectionEdits, EmptyAndScaledTimeSurviveSavingAndFlattening) {
  struct Case {
    const char* name;
    std::function<OSErr(Movie)> edit;
    std::vector<TimeValue> starts;
  };
  const std::vector<Case> cases = {
      {"empty time inside", [](Movie a) { return InsertEmptyMovieSegment(a, 300, 120); },
       {0, 60, 120, 180, 240, 420, 480, 540, 600, 660}},
      {"a segment twice as long", [](Movie a) { return ScaleMovieSegment(a, 0, 300, 600); },
       {0, 120, 240, 360, 480, 600, 660, 720, 780, 840}},
      {"a segment half as long", [](Movie a) { return ScaleMovieSegment(a, 300, 300, 150); },
       {0, 60, 120, 180, 240, 300, 330, 360, 390, 420}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchFolder folder;
    const std::string path = folder.file("a.mov");
    std::filesystem::copy_file(source->file("a.mov"), path);
    {
      OpenedMovie a;
      openMovie(path, fsRdWrPerm, a);
      ASSERT_EQ(a.error, noErr);
      ASSERT_EQ(c.edit(a.movie), noErr);
      EXPECT_EQ(frameStarts(a.movie), c.starts);
      ASSERT_EQ(saveInPlace(a), noErr);
      ASSERT_EQ(flattenTo(a.movie, folder.file("flat.mov")), noErr);
    }
    for (const std::string& written : {path, folder.file("flat.mov")}) {
      OpenedMovie reopened;
      openMovie(written, fsRdPerm, reopened);
      ASSERT_EQ(reopened.error, noErr);
      EXPECT_EQ(frameStarts(reopened.movie), c.starts) << written;
    }
  }
}

}  // namespace
}  // namespace qt::edit::test
