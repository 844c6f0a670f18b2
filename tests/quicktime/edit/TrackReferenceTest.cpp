// Track references stay true: a track that goes takes the references to it along, so that a
// chapter reference never names a track the file does not have.
#include <gtest/gtest.h>

#include <algorithm>

#include "EditTestSupport.h"

namespace qt::edit::test {
namespace {

using container::test::CommandResult;
using container::test::run;
using container::test::shellQuoted;
using movies::test::openMovie;

bool holds(const std::vector<uint8_t>& bytes, const std::string& text) {
  return std::search(bytes.begin(), bytes.end(), text.begin(), text.end()) != bytes.end();
}

// ffmpeg writes chapters as a text track that the video track's 'tref' 'chap' names.
TEST(TrackReferences, DeletingTheChapterTrackRemovesTheReferenceToIt) {
  ASSERT_EQ(EnterMovies(), noErr);
  ScratchFolder folder;
  const std::string chapters = folder.file("chapters.txt"), path = folder.file("chaptered.mov");
  const std::string text = ";FFMETADATA1\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=2000\ntitle=Opening\n"
                           "[CHAPTER]\nTIMEBASE=1/1000\nSTART=2000\nEND=4000\ntitle=Closing\n";
  container::test::writeFile(chapters, std::vector<uint8_t>(text.begin(), text.end()));
  const CommandResult made = run("ffmpeg -v error -y -f lavfi -i testsrc=size=96x64:rate=10:duration=4 -i " +
                                 shellQuoted(chapters) + " -map_chapters 1 -c:v libx264 -pix_fmt yuv420p " +
                                 shellQuoted(path) + " 2>&1");
  ASSERT_TRUE(made.ok) << made.output;
  ASSERT_TRUE(holds(container::test::readFile(path), "tref"));

  OpenedMovie movie;
  openMovie(path, fsRdPerm, movie);
  ASSERT_EQ(movie.error, noErr);
  ASSERT_EQ(GetMovieTrackCount(movie.movie), 2);
  DisposeMovieTrack(GetMovieIndTrack(movie.movie, 2));
  ASSERT_EQ(GetMoviesError(), noErr);
  const std::string out = folder.file("unchaptered.mov");
  ASSERT_EQ(flattenTo(movie.movie, out), noErr);

  const std::vector<uint8_t> bytes = container::test::readFile(out);
  EXPECT_FALSE(holds(bytes, "tref")) << "the video track still names the deleted chapter track";
  const container::test::Json info = container::test::probe(out);
  EXPECT_EQ(info["streams"].items.size(), 1u);
  EXPECT_EQ(decodedFrameSums(out), decodedFrameSums(path));
}

}  // namespace
}  // namespace qt::edit::test
