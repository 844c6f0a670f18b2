// Chapters after cuts, pastes and inserts, as ffmpeg reads them back: from the chapter text
// track the video track's 'tref' 'chap' names, and from the 'chpl' list alone (the text
// track deleted first), in the .mov and .mp4 files ffmpeg writes with -map_chapters.
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <functional>
#include <sstream>

#include "EditTestSupport.h"

namespace qt::edit::test {
namespace {

using container::test::CommandResult;
using container::test::run;
using container::test::shellQuoted;
using movies::test::openMovie;

struct Chapter {
  int startMs = 0;
  int endMs = 0;
  std::string title;
  bool operator==(const Chapter&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Chapter& c) {
  return out << c.title << " " << c.startMs << "-" << c.endMs;
}

// ffprobe's chapters, in milliseconds rounded to the nearest.
std::vector<Chapter> probedChapters(const std::string& path) {
  const CommandResult r = run("ffprobe -v error -show_chapters -of compact=p=0 " + shellQuoted(path) + " 2>&1");
  EXPECT_TRUE(r.ok) << r.output;
  std::vector<Chapter> chapters;
  std::istringstream lines(r.output);
  for (std::string line; std::getline(lines, line);) {
    Chapter c;
    std::istringstream fields(line);
    for (std::string field; std::getline(fields, field, '|');) {
      const size_t eq = field.find('=');
      if (eq == std::string::npos) continue;
      const std::string key = field.substr(0, eq), value = field.substr(eq + 1);
      if (key == "start_time") c.startMs = static_cast<int>(std::lround(std::stod(value) * 1000));
      if (key == "end_time") c.endMs = static_cast<int>(std::lround(std::stod(value) * 1000));
      if (key == "tag:title") c.title = value;
    }
    chapters.push_back(c);
  }
  return chapters;
}

// Each edit in the movie's own units (1000 a second, as ffmpeg writes it); `clip` is a
// second of other pictures without chapters.
struct ChapterCase {
  const char* name;
  std::function<void(Movie movie, Movie clip)> edit;
  std::vector<Chapter> expected;
};

void PrintTo(const ChapterCase& c, std::ostream* out) { *out << c.name; }

void cut(Movie movie, TimeValue start, TimeValue duration) {
  SetMovieSelection(movie, start, duration);
  Movie removed = CutMovieSelection(movie);
  ASSERT_EQ(GetMoviesError(), noErr);
  DisposeMovie(removed);
}

const ChapterCase kCases[] = {
    // One [0, 2), Two [2, 4), Three [4, 6) before every edit.
    {"cut across a chapter start",
     [](Movie m, Movie) { cut(m, 1000, 1500); },
     {{0, 1000, "One"}, {1000, 2500, "Two"}, {2500, 4500, "Three"}}},
    {"cut of a whole chapter", [](Movie m, Movie) { cut(m, 2000, 2000); }, {{0, 2000, "One"}, {2000, 4000, "Three"}}},
    {"cut inside one chapter",
     [](Movie m, Movie) { cut(m, 4500, 500); },
     {{0, 2000, "One"}, {2000, 4000, "Two"}, {4000, 5500, "Three"}}},
    {"cut over two chapter starts",
     [](Movie m, Movie) { cut(m, 1500, 3000); },
     {{0, 1500, "One"}, {1500, 3000, "Three"}}},
    // What was cut goes back in inside Three: its chapters stay behind, Three grows.
    {"cut, then paste it inside a later chapter",
     [](Movie m, Movie) {
       SetMovieSelection(m, 1000, 1500);
       Movie removed = CutMovieSelection(m);
       ASSERT_NE(removed, nullptr);
       SetMovieSelection(m, 3000, 0);
       PasteMovieSelection(m, removed);
       EXPECT_EQ(GetMoviesError(), noErr);
       DisposeMovie(removed);
     },
     {{0, 1000, "One"}, {1000, 2500, "Two"}, {2500, 6000, "Three"}}},
    // Put in where a chapter starts, the material ends the chapter before.
    {"insert at a chapter start",
     [](Movie m, Movie clip) { EXPECT_EQ(InsertMovieSegment(clip, m, 0, 1000, 2000), noErr); },
     {{0, 3000, "One"}, {3000, 5000, "Two"}, {5000, 7000, "Three"}}},
    {"insert at the start",
     [](Movie m, Movie clip) { EXPECT_EQ(InsertMovieSegment(clip, m, 0, 1000, 0), noErr); },
     {{0, 3000, "One"}, {3000, 5000, "Two"}, {5000, 7000, "Three"}}},
    // Appended after the video's last frame (6.006 s): the last chapter runs on to the end.
    {"append",
     [](Movie m, Movie clip) { EXPECT_EQ(InsertMovieSegment(clip, m, 0, 1000, GetMovieDuration(m)), noErr); },
     {{0, 2000, "One"}, {2000, 4000, "Two"}, {4000, 7006, "Three"}}},
};

class ChapterEdits : public ::testing::TestWithParam<ChapterCase> {
 protected:
  static void SetUpTestSuite() {
    folder_ = new ScratchFolder;
    const std::string meta = folder_->file("chapters.txt");
    const std::string text =
        ";FFMETADATA1\n"
        "[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=2000\ntitle=One\n"
        "[CHAPTER]\nTIMEBASE=1/1000\nSTART=2000\nEND=4000\ntitle=Two\n"
        "[CHAPTER]\nTIMEBASE=1/1000\nSTART=4000\nEND=6000\ntitle=Three\n";
    container::test::writeFile(meta, std::vector<uint8_t>(text.begin(), text.end()));
    // As a phone films: NTSC rate with B-frames, AAC sound.
    for (const char* extension : {".mov", ".mp4"})
      made_ &= run("ffmpeg -v error -y -f lavfi -i testsrc=size=96x64:rate=30000/1001:duration=6 -f lavfi -i "
                   "sine=frequency=440:sample_rate=48000:duration=6 -i " +
                   shellQuoted(meta) +
                   " -map 0 -map 1 -map_metadata 2 -map_chapters 2 -c:v libx264 -pix_fmt yuv420p "
                   "-c:a aac " +
                   shellQuoted(folder_->file(std::string("chaptered") + extension)) + " 2>&1")
                   .ok;
    made_ &= run("ffmpeg -v error -y -f lavfi -i testsrc2=size=96x64:rate=30000/1001:duration=1 -f lavfi -i "
                 "sine=frequency=880:sample_rate=48000:duration=1 -c:v libx264 -pix_fmt yuv420p -c:a aac " +
                 shellQuoted(folder_->file("clip.mov")) + " 2>&1")
                 .ok;
  }
  static void TearDownTestSuite() {
    delete folder_;
    folder_ = nullptr;
  }
  void SetUp() override {
    ASSERT_EQ(EnterMovies(), noErr);
    ASSERT_TRUE(made_);
  }

  static ScratchFolder* folder_;
  static bool made_;
};
ScratchFolder* ChapterEdits::folder_ = nullptr;
bool ChapterEdits::made_ = true;

TEST_P(ChapterEdits, StartAndEndWhereTheirMaterialIs) {
  const ChapterCase& c = GetParam();
  for (const char* extension : {".mov", ".mp4"}) {
    for (bool listOnly : {false, true}) {
      SCOPED_TRACE(std::string(extension) + (listOnly ? ", 'chpl' alone" : ", chapter track"));
      const std::string source = folder_->file(std::string("chaptered") + extension);
      OpenedMovie movie, clip;
      openMovie(source, fsRdPerm, movie);
      openMovie(folder_->file("clip.mov"), fsRdPerm, clip);
      ASSERT_EQ(movie.error, noErr);
      ASSERT_EQ(clip.error, noErr);
      ASSERT_EQ(GetMovieTimeScale(movie.movie), 1000);
      ASSERT_EQ(GetMovieTrackCount(movie.movie), 3);
      if (listOnly) {
        DisposeMovieTrack(GetMovieIndTrack(movie.movie, 3));
        ASSERT_EQ(GetMoviesError(), noErr);
      }
      c.edit(movie.movie, clip.movie);
      const std::string out = folder_->file(std::string("edited") + extension);
      ASSERT_EQ(flattenTo(movie.movie, out), noErr);

      std::vector<Chapter> expected = c.expected, probed = probedChapters(out);
      // 'chpl' holds starts only: a reader ends the last chapter at the end of the file.
      if (listOnly && !probed.empty()) probed.back().endMs = expected.back().endMs;
      EXPECT_EQ(probed, expected);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Edits, ChapterEdits, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<ChapterCase>& info) {
                           std::string name;
                           for (const char* p = info.param.name; *p; ++p)
                             name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                           return name;
                         });

}  // namespace
}  // namespace qt::edit::test
