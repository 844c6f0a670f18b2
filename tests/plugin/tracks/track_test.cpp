// QTTrack and the track factories as a host program sees them, on movies ffmpeg makes and
// on movies the plugin builds: which tracks the factories find, what the properties read,
// what each member does to the movie's changed flag and change count, the sample search,
// the reference every track object holds on its movie, and objects whose track is gone.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "track_test_support.h"

namespace tracktest {
namespace {

using orva::Ref;
using orva::Value;

// Tests make a movie file with ffmpeg or makeSolidMovie, open it for editing, fetch track objects
// through the movie's factories, and drive them by member name. Effects are read in three places:
// the properties, the runtime's change count, and the file itself. A changed movie is written when
// its last reference goes, and track objects hold references too, so tests that inspect a file
// first close an inner scope around all of them. Failures injected into the runtime are cleared
// before the next case.
class TrackTest : public movietest::MovieTest {
 protected:
  // The index is 1-based and counts tracks of every type. A nil result comes back as an empty Ref,
  // so callers can test it directly.
  Ref factory(const Ref& movie, const char* name, int index) {
    return invoke(movie, name, {Value(static_cast<std::int32_t>(index))}).asObject();
  }

  // A movie file holding one video track of `frames` solid frames (solidImage) at
  // `perSecond` frames a second, built and saved through the plugin.
  void makeSolidMovie(const std::string& path, int frames, int perSecond, std::int32_t movieScale = 600) {
    // Nothing commits explicitly: the file is complete only once movie and track are released at
    // the end of this function, which is why callers open it afterwards.
    Ref movie = createMovie(path);
    // A failed ASSERT returns from this helper only, so the calling test carries on and has to
    // check the movie it opens.
    ASSERT_TRUE(movie);
    set(movie, "TimeScale", movieScale);
    // perSecond becomes the track's time scale, so each frame lasts one unit: 12 frames at 4 give
    // a TimeDuration of 12, or 3 seconds.
    Ref track = invoke(movie, "NewVideoTrack", {32, 24, perSecond}).asObject();
    ASSERT_TRUE(track);
    for (int n = 0; n < frames; ++n) {
      // Each frame is made from its own number, which lets the sample search tests tell which
      // frame the cursor is on.
      Ref picture = runtime.pictureFromPixels(solidImage(n, 32, 24));
      invoke(track, "AppendPicture", {picture});
    }
  }
};

TEST_F(TrackTest, FactoriesCountEveryTrackAndCheckTheMediaType) {
  const std::string path = file("sound_video.mov");
  makeSoundAndVideoMovie(path);
  Ref movie = openEditable(path);
  ASSERT_TRUE(movie);
  ASSERT_EQ(get(movie, "TrackCount").asInteger(), 2);
  // Taken before any track object exists, as the baseline for the reference checks below.
  const std::int32_t references = movie.referenceCount();

  // The sound track is number 1 and the video track number 2. VideoTrack(1) is therefore nil,
  // since the index is not a count of video tracks alone, while VideoTrack(2) finds the video.
  const struct {
    const char* factory;
    int index;
    const char* className;  // nullptr: nil
    const char* mediaType;
  } cases[] = {
      {"Track", 0, nullptr, ""},           {"Track", 1, "QTTrack", "soun"},
      {"Track", 2, "QTTrack", "vide"},     {"Track", 3, nullptr, ""},
      {"Track", -1, nullptr, ""},          {"VideoTrack", 1, nullptr, ""},
      {"VideoTrack", 2, "QTVideoTrack", "vide"}, {"VideoTrack", 0, nullptr, ""},
      {"VideoTrack", 3, nullptr, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.factory) + "(" + std::to_string(c.index) + ")");
    // Declared inside the loop so that its reference on the movie is dropped before the next row
    // compares counts.
    Ref track = factory(movie, c.factory, c.index);
    if (c.className == nullptr) {
      EXPECT_FALSE(track);
      EXPECT_EQ(movie.referenceCount(), references) << "a nil result takes no reference";
      continue;
    }
    ASSERT_TRUE(track);
    EXPECT_EQ(track.className(), c.className);
    EXPECT_EQ(get(track, "MediaType").asString(), c.mediaType);
    EXPECT_EQ(movie.referenceCount(), references + 1);
  }
  // Equal to the baseline again, so every track object gave back the one reference it took.
  EXPECT_EQ(movie.referenceCount(), references);
}

TEST_F(TrackTest, NewVideoTrackThatCannotBeMadeGivesNil) {
  // The first two rows fail through an injected error, the third through its time scale of 0
  // alone. Only a failure to make the track itself leaves the movie without one; the later
  // failures leave a track behind although the caller gets nil.
  const struct {
    const char* name;
    const char* failingCall;  // nullptr: none
    std::int32_t timeScale;
    int tracksLeft;  // a track whose media could not be made stays in the movie
  } cases[] = {
      {"no track", "NewMovieTrack", 10, 0},
      {"no media", "NewTrackMedia", 10, 1},
      {"time scale 0", nullptr, 0, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Ref movie = createMovie(file("new.mov"));
    ASSERT_TRUE(movie);
    const std::int32_t references = movie.referenceCount();
    if (c.failingCall != nullptr) runtime.injectFailure(c.failingCall, -108);
    EXPECT_FALSE(invoke(movie, "NewVideoTrack", {32, 24, c.timeScale}).asObject());
    // Cleared before the checks, so that neither they nor the next row run into the injected
    // error.
    runtime.clearInjectedFailures();
    EXPECT_EQ(get(movie, "TrackCount").asInteger(), c.tracksLeft);
    // A factory that fails halfway must not keep a reference, or the movie would never be
    // released.
    EXPECT_EQ(movie.referenceCount(), references);
  }
}

TEST_F(TrackTest, PropertiesReadWhatFfprobeReports) {
  const std::string path = file("sound_video.mov");
  makeSoundAndVideoMovie(path);
  const movietest::Json info = movietest::probe(path);
  Ref movie = openEditable(path);
  ASSERT_TRUE(movie);
  for (int index : {1, 2}) {
    SCOPED_TRACE(index);
    // ffprobe numbers streams from 0 and the Track factory from 1.
    const movietest::Json& stream = info["streams"][static_cast<size_t>(index - 1)];
    const std::string timeBase = stream["time_base"].text;  // "1/<scale>"
    // Takes the digits after the slash, so "1/600" gives 600. This assumes a numerator of 1.
    const std::int32_t scale = std::stoi(timeBase.substr(timeBase.find('/') + 1));
    Ref track = factory(movie, "Track", index);
    ASSERT_TRUE(track);
    EXPECT_EQ(get(track, "TimeScale").asInteger(), scale);
    EXPECT_EQ(get(track, "TimeDuration").asInteger(), stream["duration_ts"].asInteger());
    EXPECT_DOUBLE_EQ(get(track, "Duration").asDouble(), stream["duration"].asNumber());
    // Where ffprobe's id reads as 0, the track's position in the movie is expected instead.
    EXPECT_EQ(get(track, "TrackID").asInteger(), stream["id"].asInteger() != 0 ? stream["id"].asInteger() : index);
    EXPECT_TRUE(get(track, "Enabled").asBoolean());
    EXPECT_EQ(get(track, "TrackOffset").asInteger(), 0);
    // Whole track in movie units: the sample bytes of the whole stream.
    const std::int32_t wholeMovie = get(movie, "TimeDuration").asInteger();
    // The span is given in the movie's time units, not the track's, so the movie's TimeDuration
    // covers both tracks whatever their own scales are.
    EXPECT_EQ(invoke(track, "DataSize", {0, wholeMovie}).asInteger(),
              [&] {
                // Summed in 64 bits and narrowed only at the end, to the 32-bit type that
                // asInteger returns.
                std::int64_t bytes = 0;
                for (const auto& packet : info["packets"].items)
                  if (packet["stream_index"].asInteger() == index - 1) bytes += packet["size"].asInteger();
                return static_cast<std::int32_t>(bytes);
              }());
  }
}

TEST_F(TrackTest, DurationIsInTheMovieTimeScaleWhateverTheMediaScale) {
  const std::string path = file("solid.mov");
  makeSolidMovie(path, 12, 4);  // 3 seconds of media at 4 units a second
  Ref movie = openEditable(path);
  ASSERT_TRUE(movie);
  // The test depends on the two scales being different. The track's 12 media units divided by 600
  // would give 0.02 seconds; the correct 3.0 is 1800 movie units divided by 600.
  ASSERT_EQ(get(movie, "TimeScale").asInteger(), 600);
  Ref track = factory(movie, "Track", 1);
  EXPECT_EQ(get(track, "TimeScale").asInteger(), 4);
  EXPECT_EQ(get(track, "TimeDuration").asInteger(), 12);
  EXPECT_DOUBLE_EQ(get(track, "Duration").asDouble(), 3.0);
}

TEST_F(TrackTest, SettersChangeTheTrack) {
  const std::string path = file("solid.mov");
  makeSolidMovie(path, 4, 4);
  Ref movie = openEditable(path);
  Ref track = factory(movie, "Track", 1);
  ASSERT_TRUE(track);
  set(track, "Enabled", false);
  EXPECT_FALSE(get(track, "Enabled").asBoolean());
  set(track, "Enabled", true);
  EXPECT_TRUE(get(track, "Enabled").asBoolean());
  set(track, "TrackOffset", 300);
  EXPECT_EQ(get(track, "TrackOffset").asInteger(), 300);
  // The offset adds to the length: 4 frames at 4 a second are 600 movie units, and the 300 units
  // of empty time come before them.
  EXPECT_EQ(get(movie, "TimeDuration").asInteger(), 300 + 600) << "the track starts half a second in";
  set(track, "TimeScale", 8);
  EXPECT_EQ(get(track, "TimeScale").asInteger(), 8);
}

// Which members mark the movie changed (so that releasing it rewrites its file) and how
// much each adds to the host's change count.
TEST_F(TrackTest, ChangedFlagAndChangeCountFollowEachMember) {
  const std::string original = file("original.mov");
  makeSolidMovie(original, 8, 4);
  // Every row's copy is compared with these bytes to tell whether releasing the movie rewrote it.
  const std::vector<std::uint8_t> originalBytes = movietest::readFile(original);

  using Action = std::function<void(orva::Runtime&, const Ref& movie, const Ref& track)>;
  // The changed flag and the change count are independent. Setting Enabled adds to the count but
  // leaves the file alone, NewVideoTrack has the file rewritten without counting, and a refused
  // DeleteTrackSegment still counts.
  const struct {
    const char* name;
    Action action;
    bool changed;
    int changeCount;
  } cases[] = {
      {"Enabled set", [](orva::Runtime& t, const Ref&, const Ref& k) { t.set(k, "Enabled", false); }, false, 1},
      {"TimeScale set", [](orva::Runtime& t, const Ref&, const Ref& k) { t.set(k, "TimeScale", 8); }, false, 1},
      {"TrackOffset set", [](orva::Runtime& t, const Ref&, const Ref& k) { t.set(k, "TrackOffset", 60); }, false, 0},
      {"getters", [](orva::Runtime& t, const Ref&, const Ref& k) {
         for (const char* p :
              {"Duration", "Enabled", "MediaType", "TrackOffset", "TimeScale", "TimeDuration", "TrackID"})
           t.get(k, p);
       }, false, 0},
      {"sample search", [](orva::Runtime& t, const Ref&, const Ref& k) {
         for (const char* m : {"FindFirstSample", "FindNextSample", "FindFirstKeyFrame", "FindNextKeyFrame"})
           t.invoke(k, m);
       }, false, 0},
      {"DataSize", [](orva::Runtime& t, const Ref&, const Ref& k) { t.invoke(k, "DataSize", {0, 600}); }, false, 0},
      {"DeleteTrackSegment", [](orva::Runtime& t, const Ref&, const Ref& k) {
         t.invoke(k, "DeleteTrackSegment", {0.5, 0.5});
       }, true, 1},
      {"DeleteTrackSegment refused", [](orva::Runtime& t, const Ref&, const Ref& k) {
         t.invoke(k, "DeleteTrackSegment", {10.0, 1.0});  // past the track's end
       }, false, 1},
      {"Delete", [](orva::Runtime& t, const Ref&, const Ref& k) { t.invoke(k, "Delete"); }, true, 1},
      {"NewVideoTrack", [](orva::Runtime& t, const Ref& m, const Ref&) {
         Ref added = t.invoke(m, "NewVideoTrack", {16, 16, 10}).asObject();
         EXPECT_TRUE(added);
       }, true, 0},
      {"VideoTrack", [](orva::Runtime& t, const Ref& m, const Ref&) {
         EXPECT_TRUE(t.invoke(m, "VideoTrack", {1}).asObject());
       }, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = file("case.mov");
    // Each row starts from a fresh copy, because an earlier row may have rewritten the file.
    std::filesystem::copy_file(original, path, std::filesystem::copy_options::overwrite_existing);
    {
      // The inner scope releases movie and track before the file is read below. With either still
      // alive, the movie would not yet have been written.
      Ref movie = openEditable(path);
      ASSERT_TRUE(movie);
      Ref track = factory(movie, "Track", 1);
      ASSERT_TRUE(track);
      // The count is compared as a difference, so only what the action itself adds matters.
      const std::int32_t before = runtime.movieChangeCount(movie);
      c.action(runtime, movie, track);
      EXPECT_EQ(runtime.movieChangeCount(movie) - before, c.changeCount);
    }
    EXPECT_EQ(movietest::readFile(path) != originalBytes, c.changed) << "the file is rewritten only when changed";
  }
}

TEST_F(TrackTest, EveryTrackObjectKeepsItsMovieAlive) {
  const std::string path = file("solid.mov");
  makeSolidMovie(path, 4, 4);
  Ref movie = openEditable(path);
  ASSERT_TRUE(movie);
  Ref first = factory(movie, "Track", 1);
  Ref second = factory(movie, "VideoTrack", 1);
  ASSERT_TRUE(first && second);
  // One reference is held by this variable and one by each of the two track objects.
  EXPECT_EQ(movie.referenceCount(), 3);
  movie.reset();
  EXPECT_EQ(runtime.liveInstances("EditableMovie"), 1) << "the tracks hold the movie";
  // Duration needs the movie's time scale, so a right answer here shows that the movie still works
  // and is not merely still counted.
  EXPECT_DOUBLE_EQ(get(first, "Duration").asDouble(), 1.0);
  first.reset();
  EXPECT_EQ(runtime.liveInstances("EditableMovie"), 1);
  EXPECT_EQ(get(second, "TimeDuration").asInteger(), 4);
  second.reset();
  EXPECT_EQ(runtime.liveInstances("EditableMovie"), 0) << "the last track object released it";
}

TEST_F(TrackTest, SampleSearchMovesTheMovieCursorFrameByFrame) {
  const std::string path = file("solid.mov");
  constexpr int kFrames = 6;
  makeSolidMovie(path, kFrames, 4);
  Ref movie = openEditable(path);
  Ref track = factory(movie, "Track", 1);
  ASSERT_TRUE(track);
  // The cursor is seen through the frame Picture shows and through EOF.
  auto frameAtCursor = [&] {
    // Reading Picture gives the frame at the movie's current position, so the test sees where the
    // search left the cursor without relying on Position.
    Ref picture = get(movie, "Picture").asObject();
    return nearestSolid(runtime, picture, kFrames);
  };
  // The cursor is moved to 1.0 before each search, so reaching frame 0 proves that the search went
  // back rather than that nothing moved.
  for (const char* first : {"FindFirstSample", "FindFirstKeyFrame"}) {
    SCOPED_TRACE(first);
    set(movie, "Position", 1.0);
    invoke(track, first);
    EXPECT_EQ(frameAtCursor(), 0);
    EXPECT_FALSE(get(movie, "EOF").asBoolean());
  }
  // Starts at 1 because the FindFirstKeyFrame above left the cursor on frame 0. The loop stops at
  // the last frame and never searches past it.
  for (int n = 1; n < kFrames; ++n) {
    invoke(track, "FindNextSample");
    EXPECT_EQ(frameAtCursor(), n);
  }
  // Raw frames are all key frames, so the key-frame walk visits every frame too.
  invoke(track, "FindFirstKeyFrame");
  for (int n = 1; n < kFrames; ++n) {
    invoke(track, "FindNextKeyFrame");
    EXPECT_EQ(frameAtCursor(), n);
  }
}

TEST_F(TrackTest, FailedSampleSearchEndsAtTheMovieEnd) {
  const std::string path = file("solid.mov");
  makeSolidMovie(path, 4, 4);
  Ref movie = openEditable(path);
  Ref track = factory(movie, "Track", 1);
  // The position is put back to 0 in each pass, since the previous failed search left the cursor
  // at the end.
  for (const char* method : {"FindFirstSample", "FindNextSample", "FindFirstKeyFrame", "FindNextKeyFrame"}) {
    SCOPED_TRACE(method);
    set(movie, "Position", 0.0);
    // Without this check, an EOF that was already true would let the test pass even if the failed
    // search moved nothing.
    ASSERT_FALSE(get(movie, "EOF").asBoolean());
    // All four searches are expected to go through this one call, so failing it makes each of them
    // fail.
    runtime.injectFailure("GetTrackNextInterestingTime", -50);
    invoke(track, method);
    EXPECT_TRUE(get(movie, "EOF").asBoolean());
    runtime.clearInjectedFailures();
  }
}

TEST_F(TrackTest, DeleteTrackSegmentConvertsSecondsInTheMovieTimeScale) {
  const std::string original = file("original.mov");
  makeSolidMovie(original, 12, 4);  // 3 seconds: 1800 units at 600 a second
  // Start and duration are each multiplied by 600 and truncated separately. In the first row 900
  // to 1050 goes, which leaves 900 units and then 750, and the second edit begins at media time
  // 1050 / 600 * 4 = 7. In the last row 1499 + 151 = 1650, which leaves 150 units from media time
  // 11.
  const struct {
    double start, duration;
    std::vector<Edit> edits;  // movie-scale durations, media times at 4 a second
  } cases[] = {
      {1.5, 0.25, {{900, 0}, {750, 7}}},  // 900 to 1050 removed
      {0.0016, 1.0, {{1200, 4}}},         // 0.96 units truncate to a start of 0
      {2.49999, 0.252, {{1499, 0}, {150, 11}}},  // 1499.994 and 151.2 truncate to 1499 and 151
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.start) + " + " + std::to_string(c.duration));
    const std::string path = file("case.mov");
    std::filesystem::copy_file(original, path, std::filesystem::copy_options::overwrite_existing);
    {
      // The edit list is read from the file, so movie and track must be released first for the
      // deletion to be saved.
      Ref movie = openEditable(path);
      Ref track = factory(movie, "Track", 1);
      invoke(track, "DeleteTrackSegment", {c.start, c.duration});
    }
    const std::vector<Edit> edits = firstTrackEdits(path);
    // Fatal on a mismatch, because the loop below indexes both lists by the same i.
    ASSERT_EQ(edits.size(), c.edits.size());
    for (size_t i = 0; i < edits.size(); ++i) {
      EXPECT_EQ(edits[i].duration, c.edits[i].duration) << "edit " << i;
      EXPECT_EQ(edits[i].mediaTime, c.edits[i].mediaTime) << "edit " << i;
    }
    EXPECT_GT(videoFrameCount(path), 0) << "ffmpeg still reads the track";
  }
}

TEST_F(TrackTest, DeletedTrackLeavesEveryObjectWrappingItInert) {
  const std::string path = file("sound_video.mov");
  makeSoundAndVideoMovie(path);
  {
    Ref movie = openEditable(path);
    // Three objects wrap the same video track, two plain and one of the video class. Deleting
    // through the first must also disable the other two, which were never told directly.
    Ref deleting = factory(movie, "Track", 2);
    Ref plain = factory(movie, "Track", 2);
    Ref video = factory(movie, "VideoTrack", 2);
    ASSERT_TRUE(deleting && plain && video);
    invoke(deleting, "Delete");
    EXPECT_EQ(get(movie, "TrackCount").asInteger(), 1);
    // Taken after the successful Delete, so that the check below counts only what the members do
    // once the track is gone.
    const std::int32_t count = runtime.movieChangeCount(movie);
    // Pointers let the loop work on these three objects themselves rather than on copies of the
    // references.
    for (const Ref* track : {&deleting, &plain, &video}) {
      SCOPED_TRACE(track->className());
      EXPECT_EQ(get(*track, "Duration").asDouble(), 0.0);
      EXPECT_FALSE(get(*track, "Enabled").asBoolean());
      EXPECT_EQ(get(*track, "MediaType").asString(), "");
      EXPECT_EQ(get(*track, "TimeScale").asInteger(), 0);
      EXPECT_EQ(get(*track, "TimeDuration").asInteger(), 0);
      EXPECT_EQ(get(*track, "TrackID").asInteger(), 0);
      EXPECT_EQ(invoke(*track, "DataSize", {0, 1000}).asInteger(), 0);
      set(*track, "Enabled", true);
      set(*track, "TimeScale", 30);
      invoke(*track, "DeleteTrackSegment", {0.0, 0.5});
      // For the first object this is a second Delete, which must neither count as a change nor
      // remove the remaining sound track.
      invoke(*track, "Delete");
      invoke(*track, "FindFirstSample");
    }
    Ref picture = runtime.pictureFromPixels(solidImage(1, 64, 48));
    invoke(video, "AppendPicture", {picture});
    EXPECT_FALSE(invoke(video, "SelectCompressionSettings").asBoolean());
    EXPECT_EQ(runtime.movieChangeCount(movie), count) << "no member acted on a deleted track";
    EXPECT_EQ(get(movie, "TrackCount").asInteger(), 1);
  }
  // Objects whose track is gone still hold the movie and must still release it, or it would stay
  // alive here and its file would not be written.
  EXPECT_EQ(runtime.liveInstances("EditableMovie"), 0);
  const movietest::Json info = movietest::probe(path);
  ASSERT_EQ(info["streams"].items.size(), 1u);
  // The stream that remains is the sound, so the right track was deleted and the deletion reached
  // the file.
  EXPECT_EQ(info["streams"][0]["codec_type"].text, "audio");
}

TEST_F(TrackTest, TrackObjectsAHostProgramMadeDoNothing) {
  // Made directly rather than by opening or creating a file, so this object has no movie behind it
  // and its factories must give nil.
  Ref movie = runtime.newInstance("EditableMovie");
  for (const char* name : {"Track", "VideoTrack"}) EXPECT_FALSE(factory(movie, name, 1)) << name;
  EXPECT_FALSE(invoke(movie, "NewVideoTrack", {16, 16, 10}).asObject());

  const std::string path = file("solid.mov");
  makeSolidMovie(path, 2, 4);
  Ref real = openEditable(path);
  // A real track of 2 frames at 4 a second, half a second long, to pair with the unfilled ones in
  // the segment copies below.
  Ref source = factory(real, "VideoTrack", 1);
  for (const char* className : {"QTTrack", "QTVideoTrack"}) {
    SCOPED_TRACE(className);
    Ref track = runtime.newInstance(className);
    EXPECT_EQ(get(track, "Duration").asDouble(), 0.0);
    EXPECT_FALSE(get(track, "Enabled").asBoolean());
    EXPECT_EQ(get(track, "MediaType").asString(), "");
    EXPECT_EQ(get(track, "TrackOffset").asInteger(), 0);
    EXPECT_EQ(get(track, "TimeScale").asInteger(), 0);
    EXPECT_EQ(get(track, "TimeDuration").asInteger(), 0);
    EXPECT_EQ(get(track, "TrackID").asInteger(), 0);
    set(track, "Enabled", true);
    set(track, "TrackOffset", 10);
    set(track, "TimeScale", 10);
    for (const char* method : {"FindFirstSample", "FindNextSample", "FindFirstKeyFrame", "FindNextKeyFrame", "Delete"})
      invoke(track, method);
    EXPECT_EQ(invoke(track, "DataSize", {0, 100}).asInteger(), 0);
    invoke(track, "DeleteTrackSegment", {0.0, 1.0});
    // These members are tried only on the video class; the ones above are tried on both classes.
    if (std::string(className) == "QTVideoTrack") {
      Ref picture = runtime.pictureFromPixels(solidImage(0, 8, 8));
      invoke(track, "AppendPicture", {picture});
      EXPECT_FALSE(invoke(track, "SelectCompressionSettings").asBoolean());
      // Either side of a segment copy may be the unfilled one.
      invoke(track, "AppendVideoTrackSegment", {source, 0.0, 0.5, true, false});
      // Here the real track is the destination and the unfilled one the source, so nothing may be
      // appended to it.
      invoke(source, "AppendVideoTrackSegment", {track, 0.0, 0.5, true, false});
    }
  }
  // The real track keeps its 2 units and 0.5 seconds. Had a copy of half a second gone through,
  // Duration would read 1.0.
  EXPECT_EQ(get(source, "TimeDuration").asInteger(), 2);
  EXPECT_DOUBLE_EQ(get(source, "Duration").asDouble(), 0.5);
}

}  // namespace
}  // namespace tracktest
