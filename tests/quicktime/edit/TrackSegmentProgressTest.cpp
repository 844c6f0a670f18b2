// Which movie hears of a track segment's progress: the one the samples are read from, where
// a caller copying out of a long movie installs its progress procedure.
#include <gtest/gtest.h>

#include "EditTestSupport.h"

namespace qt::edit::test {
namespace {

using movies::test::openMovie;
using movies::test::specFor;
using movies::test::writeTestMovie;

// Copies a segment of a small movie's first track into a freshly created movie while a progress
// procedure counts the calls made for track segment inserts. The procedure sits on the source in
// one round and on the destination in the other, with both movies opened anew, and reaches the
// round's counter through the refcon. Calls for other operations are accepted but not counted, so
// they cannot disturb the expected total.
OSErr CountProgress(Movie, SInt16, SInt16 operation, Fixed, SInt32 refcon) {
  if (operation == progressOpInsertTrackSegment) ++*reinterpret_cast<int*>(static_cast<intptr_t>(refcon));
  return noErr;
}

TEST(TrackSegmentProgress, ReportsToTheSourceMovieOnly) {
  ASSERT_EQ(EnterMovies(), noErr);
  ScratchFolder folder;
  ASSERT_EQ(writeTestMovie(folder.file("a.mov"), 10, false), noErr);
  for (const bool onSource : {true, false}) {
    SCOPED_TRACE(onSource ? "installed on the source" : "installed on the destination");
    OpenedMovie source;
    openMovie(folder.file("a.mov"), fsRdPerm, source);
    ASSERT_EQ(source.error, noErr);
    FSSpec fileSpec = specFor(folder.file("b.mov"));
    SInt16 refNum = 0;
    Movie destination = nullptr;
    ASSERT_EQ(CreateMovieFile(&fileSpec, QT_FOUR_CHAR('T', 'V', 'O', 'D'), smRoman,
                              createMovieFileDeleteCurFile | createMovieFileDontCreateResFile, &refNum, &destination),
              noErr);
    Track track = NewMovieTrack(destination, 64 << 16, 48 << 16, 0);
    Media media = NewTrackMedia(track, VideoMediaType, 600, nullptr, 0);
    int steps = 0;
    SetMovieProgressProc(onSource ? source.movie : destination, &CountProgress,
                         static_cast<SInt32>(reinterpret_cast<intptr_t>(&steps)));
    for (const bool copy : {true, false}) {
      // One insert runs inside a media editing session and one without, so both ways of adding a
      // segment have to report.
      if (copy) BeginMediaEdits(media);
      EXPECT_EQ(InsertTrackSegment(GetMovieIndTrack(source.movie, 1), track, 0, 120, 0), noErr);
      if (copy) EndMediaEdits(media);
    }
    // Two inserts with two calls each give 2 * 2 = 4.
    EXPECT_EQ(steps, onSource ? 4 : 0) << "an open and a close step for each segment";
    DisposeMovie(destination);
    CloseMovieFile(refNum);
  }
}

}  // namespace
}  // namespace qt::edit::test
