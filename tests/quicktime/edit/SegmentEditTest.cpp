// Track segment edits, and the failure results of every editing call: a call that fails
// says why and leaves the movie as it was.
//
// Movie a has ten frames of 60 units (time scale 600) and, in the failure cases, a second
// of sound as its second track.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "EditTestSupport.h"

namespace qt::edit::test {
namespace {

using container::test::probe;
using movies::test::openMovie;
using movies::test::specFor;
using movies::test::writeTestMovie;

// Every test works on its own a.mov, with video as track 1 and sound as track 2. A frame is known
// by the index of its checksum in `sums`, so the frame lists the tests expect rest on there being
// exactly ten.
class SegmentEdits : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(EnterMovies(), noErr);
    ASSERT_EQ(writeTestMovie(folder.file("a.mov"), 10, true), noErr);
    sums = decodedFrameSums(folder.file("a.mov"));
    ASSERT_EQ(sums.size(), 10u);
  }
  ScratchFolder folder;
  std::vector<std::string> sums;
};

// A new movie file with one empty video track of media scale 600; the movie stays open.
struct NewMovieFile {
  SInt16 refNum = 0;
  Movie movie = nullptr;
  Track track = nullptr;
  Media media = nullptr;
  // Failures are reported with EXPECT because GoogleTest's fatal assertions cannot be used in a
  // constructor. The delete flag replaces a file already at `path`, which the second pass of the
  // first test needs, as both passes write target.mov.
  explicit NewMovieFile(const std::string& path) {
    FSSpec fileSpec = specFor(path);
    EXPECT_EQ(CreateMovieFile(&fileSpec, QT_FOUR_CHAR('T', 'V', 'O', 'D'), smRoman,
                              createMovieFileDeleteCurFile | createMovieFileDontCreateResFile, &refNum, &movie),
              noErr);
    // Track sizes are 16.16 fixed point, hence the shifts: 64 by 48 pixels. The volume is 0 for a
    // picture track.
    track = NewMovieTrack(movie, 64 << 16, 48 << 16, 0);
    media = NewTrackMedia(track, VideoMediaType, 600, nullptr, 0);
  }
  // Writes the movie as it stands at the call. Edits made after the last save are lost when the
  // object goes, since the destructor does not save.
  OSErr save() {
    SInt16 resId = 0;
    return AddMovieResource(movie, refNum, &resId, nullptr);
  }
  // The movie goes first, while its file is still open.
  ~NewMovieFile() {
    DisposeMovie(movie);
    CloseMovieFile(refNum);
  }
};

TEST_F(SegmentEdits, TrackSegmentsReferToTheirSourceUnlessMediaEditsAreOpen) {
  for (const bool copy : {false, true}) {
    SCOPED_TRACE(copy ? "copied" : "referred to");
    // Each pass has a source of its own, because the copying pass deletes its source to prove that
    // the target can do without it.
    const std::string source = folder.file(copy ? "copied-source.mov" : "referred-source.mov");
    const std::string target = folder.file("target.mov");
    std::filesystem::copy_file(folder.file("a.mov"), source);
    {
      OpenedMovie a;
      openMovie(source, fsRdPerm, a);
      ASSERT_EQ(a.error, noErr);
      NewMovieFile made(target);
      // This is the only difference between the passes: with media edits open the samples are
      // copied into the new file, without them the track refers to the source file.
      if (copy) {
        ASSERT_EQ(BeginMediaEdits(made.media), noErr);
      }
      // 120 to 300 in the source is frames 2, 3 and 4, placed at 0. The next call puts frame 0 at
      // 180, where they end, so the track lasts 180 + 60 = 240.
      ASSERT_EQ(InsertTrackSegment(GetMovieIndTrack(a.movie, 1), made.track, 120, 180, 0), noErr);
      ASSERT_EQ(InsertTrackSegment(GetMovieIndTrack(a.movie, 1), made.track, 0, 60, 180), noErr);
      if (copy) EndMediaEdits(made.media);
      EXPECT_EQ(GetTrackDuration(made.track), 240);
      ASSERT_EQ(made.save(), noErr);
      ASSERT_EQ(flattenTo(made.movie, folder.file("flat.mov")), noErr);
    }
    // One uncompressed frame at three bytes a pixel is 9216 bytes. A copying target must hold at
    // least four of them, 36864 bytes, and a referring one must stay below the size of a single
    // frame.
    const uintmax_t frameBytes = 64 * 48 * 3;
    if (copy) {
      EXPECT_GE(std::filesystem::file_size(target), 4 * frameBytes);
      std::filesystem::remove(source);  // the copy stands on its own

    } else {
      EXPECT_LT(std::filesystem::file_size(target), frameBytes);
    }
    // ffmpeg does not follow an alias in a track that also has the movie's own file as a
    // data reference, so a saved file that refers elsewhere is read back by our reader.
    if (copy) {
      EXPECT_EQ(playedFrames(target, sums), (std::vector<int>{2, 3, 4, 0}));
    } else {
      OpenedMovie reopened;
      openMovie(target, fsRdPerm, reopened);
      ASSERT_EQ(reopened.error, noErr);
      EXPECT_EQ(GetMovieDuration(reopened.movie), 240);
      EXPECT_EQ(GetTrackDataSize(GetMovieIndTrack(reopened.movie, 1), 0, 240), static_cast<SInt32>(4 * frameBytes));
    }
    // The flattened file plays the same either way. It was written while the source still existed,
    // so removing the source afterwards does not matter.
    EXPECT_EQ(playedFrames(folder.file("flat.mov"), sums), (std::vector<int>{2, 3, 4, 0}));
  }
}

// Copied samples of a stream with B-frames keep their composition offsets, so the copy plays
// its pictures in the order the source shows them, not in decode order.
TEST_F(SegmentEdits, CopiedTrackSegmentsOfAReorderedStreamPlayInOrder) {
  const std::string source = container::test::fixture("h264").path;
  // Checksums are listed in the order shown, so a copy that lost its composition offsets would
  // give the indices out of sequence.
  const std::vector<std::string> shown = decodedFrameSums(source);
  ASSERT_EQ(shown.size(), 20u);
  const std::string target = folder.file("copied-h264.mov");
  {
    OpenedMovie a;
    openMovie(source, fsRdPerm, a);
    ASSERT_EQ(a.error, noErr);
    Track video = GetMovieIndTrack(a.movie, 1);
    NewMovieFile made(target);
    ASSERT_EQ(BeginMediaEdits(made.media), noErr);
    // The whole track is taken, so every sample of the stream has to be copied together with its
    // offset.
    ASSERT_EQ(InsertTrackSegment(video, made.track, 0, GetTrackDuration(video), 0), noErr);
    EndMediaEdits(made.media);
    ASSERT_EQ(made.save(), noErr);
  }
  EXPECT_EQ(playedFrames(target, shown), frameRange(0, 20));
}

TEST_F(SegmentEdits, TrackEditsShowInTheSavedFile) {
  const std::string path = folder.file("a.mov");
  {
    OpenedMovie a;
    openMovie(path, fsRdWrPerm, a);
    ASSERT_EQ(a.error, noErr);
    Track video = GetMovieIndTrack(a.movie, 1);
    // Removes frames 2, 3 and 4, leaving 600 - 180 = 420 units. The empty time added next moves
    // the first frame to 60, and as the track's duration counts it, the result is 480.
    ASSERT_EQ(DeleteTrackSegment(video, 120, 180), noErr);
    ASSERT_EQ(InsertEmptyTrackSegment(video, 0, 60), noErr);
    EXPECT_EQ(GetTrackOffset(video), 60);
    EXPECT_EQ(GetTrackDuration(video), 480);
    DisposeMovieTrack(GetMovieIndTrack(a.movie, 2));
    // DisposeMovieTrack returns nothing, so its result is read from GetMoviesError.
    EXPECT_EQ(GetMoviesError(), noErr);
    EXPECT_EQ(GetMovieTrackCount(a.movie), 1);
    ASSERT_EQ(saveInPlace(a), noErr);
  }
  EXPECT_EQ(probe(path)["streams"].items.size(), 1u);
  // The empty time at the start adds no frame to what ffmpeg plays, so only the deleted frames are
  // absent.
  EXPECT_EQ(playedFrames(path, sums), (std::vector<int>{0, 1, 5, 6, 7, 8, 9}));
}

TEST_F(SegmentEdits, AnEmptyTrackTakesTheSourceMediaTimeScale) {
  OpenedMovie a;
  openMovie(folder.file("a.mov"), fsRdPerm, a);
  ASSERT_EQ(a.error, noErr);
  NewMovieFile made(folder.file("scaled.mov"));
  Track sound = GetMovieIndTrack(a.movie, 2);
  // A sound track has no size, and its volume is 8.8 fixed point: 0x100 is full volume, 1.0.
  Track into = NewMovieTrack(made.movie, 0, 0, 0x100);
  Media media = NewTrackMedia(into, SoundMediaType, 600, nullptr, 0);
  // The media is made at 600 and takes the sound's scale while it has no samples yet.
  SetMediaTimeScale(media, GetMediaTimeScale(GetTrackMedia(sound)));
  EXPECT_EQ(GetMediaTimeScale(media), 8000);
  // A scale of zero is refused and must leave 8000 in place, since the duration checked below is
  // counted in it.
  SetMediaTimeScale(media, 0);
  EXPECT_EQ(GetMoviesError(), paramErr);
  // The second half of the source: 300 units at 600 to the second is half a second, or 4000 units
  // at 8000. The media's duration is in its own scale, the track's in the movie's, which is why
  // one reads 4000 and the other 300.
  ASSERT_EQ(InsertTrackSegment(sound, into, 300, 300, 0), noErr);
  EXPECT_EQ(GetMediaDuration(media), 4000);
  EXPECT_EQ(GetTrackDuration(into), 300);
}

TEST_F(SegmentEdits, AMovieSegmentLandsInAnEmptyMovieAfterEmptyTime) {
  OpenedMovie a;
  openMovie(folder.file("a.mov"), fsRdPerm, a);
  ASSERT_EQ(a.error, noErr);
  const std::string path = folder.file("empty.mov");
  {
    // NewMovieFile is not used here because it adds a video track, and this movie has to start
    // without tracks.
    SInt16 refNum = 0;
    Movie movie = nullptr;
    FSSpec fileSpec = specFor(path);
    ASSERT_EQ(CreateMovieFile(&fileSpec, QT_FOUR_CHAR('T', 'V', 'O', 'D'), smRoman,
                              createMovieFileDeleteCurFile | createMovieFileDontCreateResFile, &refNum, &movie),
              noErr);
    // The movie has no track that could hold the empty time, yet it has to count: the segment goes
    // in at 1200 and the movie then lasts 1200 + 600 = 1800.
    EXPECT_EQ(InsertEmptyMovieSegment(movie, 0, 1200), noErr);
    EXPECT_EQ(InsertMovieSegment(a.movie, movie, 0, 600, 1200), noErr);
    EXPECT_EQ(GetMovieDuration(movie), 1800);
    // Both tracks, picture and sound, were made by the insertion.
    EXPECT_EQ(GetMovieTrackCount(movie), 2);
    EXPECT_EQ(GetTrackOffset(GetMovieIndTrack(movie, 1)), 1200);
    ASSERT_EQ(flattenTo(movie, folder.file("flat.mov")), noErr);
    DisposeMovie(movie);
    CloseMovieFile(refNum);
  }
  EXPECT_EQ(playedFrames(folder.file("flat.mov"), sums), frameRange(0, 10));
  // 1200 units at 600 to the second put the first picture at 2 seconds.
  EXPECT_NEAR(probe(folder.file("flat.mov"))["streams"][0]["start_time"].asNumber(), 2.0, 1e-6);
}

TEST_F(SegmentEdits, FailedEditsSayWhyAndChangeNothing) {
  OpenedMovie a, other;
  openMovie(folder.file("a.mov"), fsRdWrPerm, a);
  ASSERT_EQ(a.error, noErr);
  std::filesystem::copy_file(folder.file("a.mov"), folder.file("other.mov"));
  openMovie(folder.file("other.mov"), fsRdPerm, other);
  ASSERT_EQ(other.error, noErr);
  Track video = GetMovieIndTrack(a.movie, 1);
  Track sound = GetMovieIndTrack(a.movie, 2);
  // One state belongs to another movie and one is already disposed. The variable `disposed` keeps
  // its old value on purpose: the call that receives it must answer invalidEditState.
  MovieEditState foreign = NewMovieEditState(other.movie);
  MovieEditState disposed = NewMovieEditState(a.movie);
  ASSERT_EQ(DisposeMovieEditState(disposed), noErr);
  const Movie m = a.movie;
  struct Case {
    const char* name;
    // Gives every call the same shape. Where the API function returns no error code, the lambda
    // makes the call and returns GetMoviesError instead.
    std::function<OSErr()> call;
    OSErr expected;
  };
  // A start outside the movie or track is invalidTime, and a good start whose span runs over the
  // end is invalidDuration: 601 is past 600, while 580 + 60 = 640 starts inside and ends outside.
  // The lambdas capture by reference, so they must run while the locals above are alive.
  const std::vector<Case> cases = {
      {"insert from nil", [&] { return InsertMovieSegment(nullptr, m, 0, 60, 0); }, invalidMovie},
      {"insert before the source", [&] { return InsertMovieSegment(other.movie, m, -1, 60, 0); }, invalidTime},
      {"insert past the source", [&] { return InsertMovieSegment(other.movie, m, 580, 60, 0); }, invalidDuration},
      {"insert before the destination", [&] { return InsertMovieSegment(other.movie, m, 0, 60, -2); }, invalidTime},
      {"empty time past the end", [&] { return InsertEmptyMovieSegment(m, 601, 60); }, invalidTime},
      {"empty time of negative length", [&] { return InsertEmptyMovieSegment(m, 0, -1); }, invalidDuration},
      {"scale to nothing", [&] { return ScaleMovieSegment(m, 0, 60, 0); }, invalidDuration},
      {"scale past the end", [&] { return ScaleMovieSegment(m, 300, 400, 60); }, invalidDuration},
      {"track segment into nil", [&] { return InsertTrackSegment(video, nullptr, 0, 60, 0); }, invalidTrack},
      {"track segment from sound into video", [&] { return InsertTrackSegment(sound, video, 0, 60, 0); },
       mediaTypesDontMatch},
      {"track segment past the destination", [&] { return InsertTrackSegment(video, video, 0, 60, 601); }, invalidTime},
      {"track segment past the source", [&] { return InsertTrackSegment(video, video, 590, 60, 0); }, invalidDuration},
      {"empty track time into nil", [&] { return InsertEmptyTrackSegment(nullptr, 0, 60); }, invalidTrack},
      {"empty track time past the end", [&] { return InsertEmptyTrackSegment(video, 700, 60); }, invalidTime},
      {"delete from nil", [&] { return DeleteTrackSegment(nullptr, 0, 60); }, invalidTrack},
      {"delete past the end", [&] { return DeleteTrackSegment(video, 601, 10); }, invalidTime},
      {"delete beyond the end", [&] { return DeleteTrackSegment(video, 590, 20); }, invalidDuration},
      {"delete a negative length", [&] { return DeleteTrackSegment(video, 0, -1); }, invalidDuration},
      {"another movie's edit state", [&] { return UseMovieEditState(m, foreign); }, nonMatchingEditState},
      {"a disposed edit state", [&] { return UseMovieEditState(m, disposed); }, invalidEditState},
      {"dispose a nil edit state", [&] { return DisposeMovieEditState(nullptr); }, invalidEditState},
      {"cut from nil", [&] { return CutMovieSelection(nullptr) ? noErr : GetMoviesError(); }, invalidMovie},
      {"paste nil", [&] { PasteMovieSelection(m, nullptr); return GetMoviesError(); }, invalidMovie},
      {"dispose a nil track", [&] { DisposeMovieTrack(nullptr); return GetMoviesError(); }, invalidTrack},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // All cases run on the same open movie, so the checks after each call also confirm the
    // starting state of the next: 600 units and two tracks.
    EXPECT_EQ(c.call(), c.expected);
    EXPECT_EQ(GetMovieDuration(m), 600);
    EXPECT_EQ(GetTrackDuration(video), 600);
    EXPECT_EQ(GetMovieTrackCount(m), 2);
  }
  // The refused call did not take `foreign` over, so it is still the test's to dispose.
  DisposeMovieEditState(foreign);
}

}  // namespace
}  // namespace qt::edit::test
