// Movies built through the C API as the track members build them: new tracks and media,
// samples added and placed, track and movie properties, interesting times, data sizes, time
// bases, and references that no longer name a live object.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "support/MovieTestSupport.h"

namespace qt::movies::test {
namespace {

using container::test::readFile;
using container::test::shellQuoted;

// Each test gets a fresh movie file that is open for writing, along with the movie that will be
// stored in it.
class BuiltMovie : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(EnterMovies(), noErr);
    path = folder.file("built.mov");
    FSSpec fileSpec = specFor(path);
    // The call yields both the file's reference number, which save() writes through, and the new
    // movie.
    ASSERT_EQ(CreateMovieFile(&fileSpec, QT_FOUR_CHAR('T', 'V', 'O', 'D'), smRoman, static_cast<SInt32>(0x90000001), &refNum,
                              &movie),
              noErr);
  }
  // This also runs when SetUp fails, hence the checks. A test that disposes the movie or closes
  // the file itself must reset the member, or it would be released twice.
  void TearDown() override {
    if (movie) DisposeMovie(movie);
    if (refNum) CloseMovieFile(refNum);
  }

  // A video track of raw frames at 600 units a second, `frames` frames of 60 units each,
  // every third one a sync sample.
  Track addVideo(int frames, TimeScale mediaScale = 600) {
    // Dimensions are 16.16 fixed-point numbers. The track returned here plays nothing until a test
    // calls InsertMediaIntoTrack; the samples exist only in its media.
    Track track = NewMovieTrack(movie, 64 << 16, 48 << 16, 0);
    Media media = NewTrackMedia(track, VideoMediaType, mediaScale, nullptr, 0);
    EXPECT_NE(media, nullptr);
    OwnedHandle description(imageDescription(QT_FOUR_CHAR('r', 'a', 'w', ' '), 64, 48, 24));
    for (int n = 0; n < frames; ++n) {
      OwnedHandle data(handleWith(rawFrame(n, 64, 48)));
      // Starts at a value that no sample can have, so the check below proves that the call wrote
      // the time.
      TimeValue at = -1;
      EXPECT_EQ(AddMediaSample(media, data.h, 0, static_cast<UInt32>(GetHandleSize(data.h)), mediaScale / 10,
                               reinterpret_cast<SampleDescriptionHandle>(description.h), 1,
                               n % 3 == 0 ? 0 : mediaSampleNotSync, &at),
                noErr);
      EXPECT_EQ(at, n * (mediaScale / 10)) << "each sample starts where the media ended";
    }
    return track;
  }

  // Writes the movie into its file; tests call it before another program or a second open reads
  // the file. A failure returns from this helper only.
  void save() {
    SInt16 resId = 0;
    ASSERT_EQ(AddMovieResource(movie, refNum, &resId, nullptr), noErr);
  }

  // As a member, the folder outlives TearDown, so the file is closed before the folder object is
  // destroyed.
  ScratchFolder folder;
  std::string path;
  SInt16 refNum = 0;
  Movie movie = nullptr;
};

TEST_F(BuiltMovie, VideoAndSoundOpenInFfprobeAsBuilt) {
  Track video = addVideo(5);
  Media videoMedia = GetTrackMedia(video);
  // Repeated and unpaired edit sessions do no harm.
  EXPECT_EQ(BeginMediaEdits(videoMedia), noErr);
  EXPECT_EQ(BeginMediaEdits(videoMedia), noErr);
  EXPECT_EQ(EndMediaEdits(videoMedia), noErr);
  EXPECT_EQ(EndMediaEdits(videoMedia), noErr);
  EXPECT_EQ(GetTrackDuration(video), 0) << "samples play only once inserted";
  // The media's duration of 5 * 60 units is inserted at track time 0 and at normal rate, 0x10000
  // being 1.0 in fixed point.
  ASSERT_EQ(InsertMediaIntoTrack(video, 0, 0, GetMediaDuration(videoMedia), 0x10000), noErr);
  EXPECT_EQ(GetTrackDuration(video), 300);

  Track sound = NewMovieTrack(movie, 0, 0, 0x100);
  Media soundMedia = NewTrackMedia(sound, SoundMediaType, 8000, nullptr, 0);
  // Mono, 16 bits, 8000 samples a second.
  OwnedHandle format(soundDescription(QT_FOUR_CHAR('t', 'w', 'o', 's'), 1, 16, 8000));
  for (int chunk = 0; chunk < 10; ++chunk) {
    OwnedHandle data(handleWith(toneSamples(800)));
    // 800 samples of one time unit and two bytes each make the 1600 bytes; ten such calls fill one
    // second.
    ASSERT_EQ(AddMediaSample(soundMedia, data.h, 0, 1600, 1, reinterpret_cast<SampleDescriptionHandle>(format.h), 800, 0,
                             nullptr),
              noErr);
  }
  // A start of -1 means the end of the track, which is 0 for this empty one.
  ASSERT_EQ(InsertMediaIntoTrack(sound, -1, 0, GetMediaDuration(soundMedia), 0x10000), noErr);
  EXPECT_EQ(GetMediaDuration(soundMedia), 8000);
  EXPECT_EQ(GetTrackVolume(sound), 0x100);
  // The sound's 8000 units at scale 8000 become 600 in the movie's scale, longer than the video's
  // 300.
  EXPECT_EQ(GetMovieDuration(movie), 600);
  save();

  const Json probed = probe(path);
  ASSERT_EQ(probed["streams"].items.size(), 2u);
  const Json& v = probed["streams"][0];
  EXPECT_EQ(v["codec_type"].text, "video");
  EXPECT_EQ(v["codec_name"].text, "rawvideo");
  EXPECT_EQ(v["width"].asInteger(), 64);
  EXPECT_EQ(v["nb_frames"].asInteger(), 5);
  EXPECT_EQ(v["time_base"].text, "1/600");
  // 300 units at 600 a second.
  EXPECT_NEAR(v["duration"].asNumber(), 0.5, 1e-9);
  const Json& a = probed["streams"][1];
  EXPECT_EQ(a["codec_type"].text, "audio");
  EXPECT_EQ(a["sample_rate"].text, "8000");
  EXPECT_EQ(a["channels"].asInteger(), 1);
  EXPECT_NEAR(a["duration"].asNumber(), 1.0, 1e-9);
  EXPECT_NEAR(probed["format"]["duration"].asNumber(), 1.0, 1e-6);
  // ffmpeg decodes every frame: the frames we stored, in order.
  const std::string sums = frameChecksums(path);
  size_t videoFrames = 0;
  // Counts the lines that begin with stream number 0, the video. Stepping by one after each match
  // keeps find from returning the same line again.
  for (size_t at = 0; (at = sums.find("\n0,", at)) != std::string::npos; ++at) ++videoFrames;
  EXPECT_EQ(videoFrames, 5u);
  const auto mediainfo = container::test::run("mediainfo --Inform='Video;%FrameCount%' " + shellQuoted(path));
  // Cuts the output at its first line break before comparing.
  EXPECT_EQ(mediainfo.output.substr(0, mediainfo.output.find_first_of("\r\n")), "5");

  // And we read back what we wrote.
  OpenedMovie again;
  openMovie(path, fsRdPerm, again);
  ASSERT_EQ(again.error, noErr);
  ASSERT_EQ(GetMovieTrackCount(again.movie), 2);
  // Track indices count from 1, so 2 is the sound track.
  Media reread = GetTrackMedia(GetMovieIndTrack(again.movie, 2));
  // The handle starts empty, and the call gives it the size of the description.
  OwnedHandle d(NewHandle(0));
  GetMediaSampleDescription(reread, 1, reinterpret_cast<SampleDescriptionHandle>(d.h));
  const std::vector<uint8_t> bytes = bytesOf(d.h);
  // The offsets are those of the SoundDescription fields: format at 4, channels at 24, sample size
  // at 26 and the rate, a 16.16 number, at 32.
  EXPECT_EQ(nativeField<uint32_t>(bytes, 4), QT_FOUR_CHAR('t', 'w', 'o', 's'));
  EXPECT_EQ(nativeField<int16_t>(bytes, 24), 1);
  EXPECT_EQ(nativeField<int16_t>(bytes, 26), 16);
  EXPECT_EQ(nativeField<uint32_t>(bytes, 32), 8000u << 16);
}

TEST_F(BuiltMovie, InsertingMediaBuildsTheEditList) {
  Track video = addVideo(10);
  // Appends with -1; a rate of 2 plays a span in half the time; a start past the end pads
  // with empty time.
  ASSERT_EQ(InsertMediaIntoTrack(video, -1, 0, 300, 0x10000), noErr);
  // 300 media units at rate 2 take 150 units of track time, so the track ends at 450.
  ASSERT_EQ(InsertMediaIntoTrack(video, -1, 300, 300, 0x20000), noErr);
  EXPECT_EQ(GetTrackDuration(video), 450);
  // The track ends at 450, so 150 units of empty time come before the new segment, which ends at
  // 660.
  ASSERT_EQ(InsertMediaIntoTrack(video, 600, 0, 60, 0x10000), noErr);
  EXPECT_EQ(GetTrackDuration(video), 660);
  TimeValue after = 0;
  // In the second segment samples start at 300, 330, 360, 390 and 420; the first one after 400 is
  // 420.
  GetTrackNextInterestingTime(video, nextTimeMediaSample, 400, 0x10000, &after, nullptr);
  EXPECT_EQ(after, 420) << "at rate 2 the 60-unit samples are 30 units of track time apart";
  GetTrackNextInterestingTime(video, nextTimeMediaSample, 420, 0x10000, &after, nullptr);
  EXPECT_EQ(after, 600) << "nothing plays in the empty time";
  // The span 550 to 650 leaves a media that ends at 600.
  EXPECT_EQ(InsertMediaIntoTrack(video, -1, 550, 100, 0x10000), invalidTime) << "past the media's end";
  EXPECT_EQ(InsertMediaIntoTrack(video, -1, 0, 60, 0), paramErr);
  // Both refused insertions left the edit list as it was.
  EXPECT_EQ(GetTrackDuration(video), 660);
  save();
  OpenedMovie again;
  openMovie(path, fsRdPerm, again);
  ASSERT_EQ(again.error, noErr);
  // The empty time and the double rate must survive saving for the length to come back unchanged.
  EXPECT_EQ(GetTrackDuration(GetMovieIndTrack(again.movie, 1)), 660);
}

TEST_F(BuiltMovie, FfmpegPlaysTheSegmentsInTrackOrder) {
  // Second half first: ffmpeg decodes frames 5 to 9, then 0 to 4.
  Track video = addVideo(10);
  ASSERT_EQ(InsertMediaIntoTrack(video, -1, 300, 300, 0x10000), noErr);
  ASSERT_EQ(InsertMediaIntoTrack(video, -1, 0, 300, 0x10000), noErr);
  save();
  const std::string inOrder = folder.file("in-order.mov");
  // A second movie with the same ten frames in plain order supplies the checksums to compare with.
  ASSERT_EQ(writeTestMovie(inOrder, 10, false), noErr);
  // Collects one checksum per decoded video frame, taken from behind the last comma of each line
  // of stream 0. The search for the line's end starts at at + 1 because at itself is a line break.
  auto frameSums = [](const std::string& file) {
    std::vector<std::string> sums;
    const std::string text = frameChecksums(file);
    for (size_t at = 0; (at = text.find("\n0,", at)) != std::string::npos; ++at)
      sums.push_back(text.substr(text.rfind(',', text.find('\n', at + 1)) + 1, 33));
    return sums;
  };
  const std::vector<std::string> reordered = frameSums(path), plain = frameSums(inOrder);
  // The sizes are asserted first because the loop below indexes both lists up to 9.
  ASSERT_EQ(plain.size(), 10u);
  ASSERT_EQ(reordered.size(), 10u);
  // Frame 0 of the reordered movie is frame 5 of the plain one, and frame 5 wraps round to 0.
  for (size_t i = 0; i < 10; ++i) EXPECT_EQ(reordered[i], plain[(i + 5) % 10]) << "frame " << i;
}

TEST_F(BuiltMovie, TrackAndMoviePropertiesReadBackAndSave) {
  Track video = addVideo(4);
  ASSERT_EQ(InsertMediaIntoTrack(video, 0, 0, 240, 0x10000), noErr);
  EXPECT_TRUE(GetTrackEnabled(video));
  SetTrackEnabled(video, false);
  EXPECT_EQ(GetMoviesError(), noErr);
  EXPECT_FALSE(GetTrackEnabled(video));
  SetTrackEnabled(video, true);
  // The offset adds 120 units of empty time ahead of the 240 units of video, hence the duration of
  // 360.
  SetTrackOffset(video, 120);
  EXPECT_EQ(GetTrackOffset(video), 120);
  EXPECT_EQ(GetTrackDuration(video), 360);
  SetTrackVolume(video, 0x80);
  EXPECT_EQ(GetTrackVolume(video), 0x80);
  Fixed w = 0, h = 0;
  GetTrackDimensions(video, &w, &h);
  EXPECT_EQ(w, 64 << 16);
  EXPECT_EQ(h, 48 << 16);
  Media media = GetTrackMedia(video);
  SetMediaTimeScale(media, 1200);
  EXPECT_EQ(GetMediaTimeScale(media), 1200);
  // The old scale is restored so that the media times again match the edits for the saved file.
  SetMediaTimeScale(media, 600);
  // A scale of zero is refused. The setter returns nothing, so the error can be seen only through
  // GetMoviesError.
  SetMediaTimeScale(media, 0);
  EXPECT_EQ(GetMoviesError(), paramErr);

  Rect natural{};
  GetMovieNaturalBoundsRect(movie, &natural);
  EXPECT_EQ(natural.right - natural.left, 64);
  EXPECT_EQ(natural.bottom - natural.top, 48);
  // A Rect is ordered top, left, bottom, right, so the right edge is the fourth value, 220.
  Rect box{10, 20, 110, 220};
  SetMovieBox(movie, &box);
  Rect got{};
  GetMovieBox(movie, &got);
  EXPECT_EQ(got.right, 220);
  // The second argument is the selection's start and the third its duration, not its end.
  SetMovieSelection(movie, 60, 120);
  TimeValue selStart = 0, selDuration = 0;
  GetMovieSelection(movie, &selStart, &selDuration);
  EXPECT_EQ(selStart, 60);
  EXPECT_EQ(selDuration, 120);

  // A new time scale keeps every time in seconds.
  SetMovieTimeScale(movie, 1200);
  EXPECT_EQ(GetMovieTimeScale(movie), 1200);
  EXPECT_EQ(GetTrackOffset(video), 240);
  EXPECT_EQ(GetMovieDuration(movie), 720);
  SetMovieTimeScale(movie, 0);
  EXPECT_EQ(GetMoviesError(), paramErr);
  save();
  DisposeMovie(movie);
  // Keeps TearDown from disposing the movie a second time. The file stays open and is closed
  // there.
  movie = nullptr;

  OpenedMovie again;
  openMovie(path, fsRdPerm, again);
  ASSERT_EQ(again.error, noErr);
  Track reread = GetMovieIndTrack(again.movie, 1);
  EXPECT_EQ(GetMovieTimeScale(again.movie), 1200);
  EXPECT_EQ(GetTrackOffset(reread), 240);
  EXPECT_EQ(GetTrackVolume(reread), 0x80);
  EXPECT_EQ(GetTrackID(reread), 1);
  const Json probed = probe(path);
  // 720 units at 1200 a second.
  EXPECT_NEAR(probed["format"]["duration"].asNumber(), 0.6, 1e-6);
  EXPECT_NEAR(probed["streams"][0]["start_time"].asNumber(), 0.2, 1e-6) << "ffprobe sees the offset";
}

// The sample search of the track members: flags and starting points as they pass them.
TEST_F(BuiltMovie, InterestingTimesWalkSamplesAndSyncSamples) {
  Track video = addVideo(7);
  ASSERT_EQ(InsertMediaIntoTrack(video, 0, 0, 420, 0x10000), noErr);
  // Samples now start at 30, 90, 150 and so on up to 390, with sync samples at 30, 210 and 390.
  SetTrackOffset(video, 30);
  struct Case {
    SInt16 flags;
    TimeValue from;
    TimeValue expected;
  };
  const Case cases[] = {
      {static_cast<SInt16>(nextTimeMediaSample | nextTimeEdgeOK), 0, 30},   // the first sample, after the offset
      {static_cast<SInt16>(nextTimeMediaSample | nextTimeEdgeOK), 90, 90},  // edge OK: a sample starting here counts
      {nextTimeMediaSample, 90, 150},
      {nextTimeStep, 90, 150},
      {static_cast<SInt16>(nextTimeSyncSample | nextTimeEdgeOK), 0, 30},
      {nextTimeSyncSample, 30, 210},   // every third sample is a sync sample
      {nextTimeSyncSample, 210, 390},
      {nextTimeSyncSample, 390, -1},   // none left
      {nextTimeMediaSample, 390, -1},
  };
  for (const Case& c : cases) {
    // -7 is not a possible answer, so a -1 found afterwards must have been written by the call.
    TimeValue found = -7, duration = -7;
    GetTrackNextInterestingTime(video, c.flags, c.from, 0x10000, &found, &duration);
    // Finding nothing is a normal result: the time is -1 and no error is set.
    EXPECT_EQ(GetMoviesError(), noErr);
    EXPECT_EQ(found, c.expected) << "flags " << c.flags << " from " << c.from;
    // The length is checked only where a media sample was asked for and found.
    if (c.expected >= 0 && (c.flags & nextTimeMediaSample)) {
      EXPECT_EQ(duration, 60);
    }
  }
  // Backward, with a negative rate.
  TimeValue back = 0;
  // The sign of the rate gives the direction: the nearest sync sample before 300 is the one at
  // 210.
  GetTrackNextInterestingTime(video, nextTimeSyncSample, 300, -0x10000, &back, nullptr);
  EXPECT_EQ(back, 210);
}

TEST_F(BuiltMovie, DataSizesCountTheBytesARangePlays) {
  Track video = addVideo(6);
  ASSERT_EQ(InsertMediaIntoTrack(video, 0, 0, 360, 0x10000), noErr);
  // Three bytes a pixel: 9216 bytes a frame.
  const SInt32 frame = 64 * 48 * 3;
  EXPECT_EQ(GetTrackDataSize(video, 0, 360), 6 * frame);
  // The third argument is a duration, so this is 60 to 180, exactly frames 1 and 2.
  EXPECT_EQ(GetTrackDataSize(video, 60, 120), 2 * frame);
  // 30 to 90 touches the second half of frame 0 and the first half of frame 1.
  EXPECT_EQ(GetTrackDataSize(video, 30, 60), 2 * frame) << "samples partly in the range count whole";
  // A start beyond the track's end is not an error; there is simply nothing to count.
  EXPECT_EQ(GetTrackDataSize(video, 400, 60), 0);
  EXPECT_EQ(GetMovieDataSize(movie, 0, 360), 6 * frame);
  // A negative duration also gives 0, so only the error tells it apart from an empty range.
  EXPECT_EQ(GetMovieDataSize(movie, 0, -1), 0);
  EXPECT_EQ(GetMoviesError(), invalidDuration);
}

TEST_F(BuiltMovie, TimeBasesCarryTheMovieTime) {
  Track video = addVideo(10);
  ASSERT_EQ(InsertMediaIntoTrack(video, 0, 0, 600, 0x10000), noErr);
  TimeBase base = GetMovieTimeBase(movie);
  ASSERT_NE(base, nullptr);
  EXPECT_EQ(GetMovieTimeBase(movie), base) << "one time base for the movie's life";
  // The braces clear the whole record, which matters because only the low half of its 64-bit value
  // is set.
  TimeRecord record{};
  record.value.lo = 300;
  record.scale = GetMovieTimeScale(movie);
  record.base = base;
  SetMovieTime(movie, &record);
  TimeRecord now{};
  EXPECT_EQ(GetMovieTime(movie, &now), 300);
  EXPECT_EQ(now.scale, 600);
  EXPECT_EQ(now.base, base);
  // A time in another scale is converted; times outside the movie are held at its ends.
  record.value.lo = 5;
  record.scale = 10;
  SetMovieTime(movie, &record);
  // The record is optional; with null the time comes back only as the result.
  EXPECT_EQ(GetMovieTime(movie, nullptr), 300);
  // A value set directly on the time base must show up as the movie's time, as the two share one
  // clock.
  SetTimeBaseValue(base, 120, 600);
  EXPECT_EQ(GetMovieTime(movie, nullptr), 120);
  record.value.lo = 100000;
  record.scale = 600;
  SetMovieTime(movie, &record);
  // The movie is 600 units long, so 100000 is held at its end.
  EXPECT_EQ(GetMovieTime(movie, nullptr), 600);

  // A playing movie advances in real time, and stops at its end.
  record.value.lo = 0;
  SetMovieTime(movie, &record);
  SetMovieRate(movie, 0x10000);
  EXPECT_EQ(GetMovieRate(movie), 0x10000);
  std::this_thread::sleep_for(std::chrono::milliseconds(60));
  // 60 milliseconds are about 36 units, but sleeping times vary, so the test asks only for some
  // progress.
  EXPECT_GT(GetMovieTime(movie, nullptr), 0);
  // Stops the movie through its time base instead of through SetMovieRate; two readings 20
  // milliseconds apart must then agree.
  SetTimeBaseRate(base, 0);
  const TimeValue stopped = GetMovieTime(movie, nullptr);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(GetMovieTime(movie, nullptr), stopped);
  SetMovieRate(movie, 0x10000);
  // One unit before the end is less than 2 milliseconds of playing, so the sleep below surely
  // passes it.
  record.value.lo = 599;
  SetMovieTime(movie, &record);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // Gives the movie its turn to act on having reached the end before time and rate are read.
  MoviesTask(movie, 0);
  EXPECT_EQ(GetMovieTime(movie, nullptr), 600);
  EXPECT_EQ(GetMovieRate(movie), 0) << "it stopped at the end";

  // Free time bases; the movie's own cannot be disposed apart from its movie.
  TimeBase free = NewTimeBase();
  ASSERT_NE(free, nullptr);
  SetTimeBaseValue(free, 10, 600);
  SetTimeBaseRate(free, 0x10000);
  EXPECT_EQ(GetMoviesError(), noErr);
  DisposeTimeBase(free);
  EXPECT_EQ(GetMoviesError(), noErr);
  // The reference is stale by now, and the call has to recognise that and report it.
  SetTimeBaseRate(free, 0);
  EXPECT_EQ(GetMoviesError(), paramErr) << "a disposed time base";
  // The refusal leaves the base to its movie, which TearDown still disposes.
  DisposeTimeBase(base);
  EXPECT_EQ(GetMoviesError(), paramErr);
}

// The frame at a time as a picture: the pixels of the sample the track shows then.
TEST_F(BuiltMovie, MoviePicturesShowTheFrameAtTheirTime) {
  Track video = addVideo(5);
  ASSERT_EQ(InsertMediaIntoTrack(video, 0, 0, 300, 0x10000), noErr);
  // Reads one pixel of a picture as R, G, B. It takes over the picture: once the bitmap is made
  // the picture is killed, so callers must not use it again.
  auto pixelsAt = [&](PicHandle picture, int x, int y) {
    OwnedHandle dib(GetDIBFromPICT(picture));
    KillPicture(picture);
    EXPECT_NE(dib.h, nullptr);
    // EXPECT does not stop the lambda, so it must return before reading through a null handle.
    if (dib.h == nullptr) return std::vector<uint8_t>{};
    const std::vector<uint8_t> bytes = bytesOf(dib.h);
    // Offsets in the bitmap's header: width at 4, height at 8, bits per pixel at 14.
    const int32_t width = nativeField<int32_t>(bytes, 4), height = nativeField<int32_t>(bytes, 8);
    const int bits = nativeField<int16_t>(bytes, 14);
    EXPECT_EQ(width, 64);
    EXPECT_EQ(height, 48);
    // Bitmap rows are padded to a multiple of four bytes; 64 pixels of 24 bits take 192 and need
    // no padding.
    const size_t stride = (static_cast<size_t>(width) * bits / 8 + 3) & ~size_t{3};
    // Pixels follow the 40-byte header. The top row, y = 0, is the last one stored, 47 rows in.
    const size_t at = 40 + (height - 1 - y) * stride + static_cast<size_t>(x) * bits / 8;  // bottom row first
    return std::vector<uint8_t>{bytes[at + 2], bytes[at + 1], bytes[at]};               // B, G, R to R, G, B
  };
  struct Case {
    TimeValue time;
    int frame;
  };
  // Frames last 60 units, so 130 falls in frame 2, and 299 is the last unit of frame 4.
  for (const Case& c : {Case{0, 0}, Case{130, 2}, Case{299, 4}}) {
    PicHandle picture = GetMoviePict(movie, c.time);
    ASSERT_NE(picture, nullptr) << c.time;
    EXPECT_EQ(GetMoviesError(), noErr);
    const std::vector<uint8_t> frame = rawFrame(c.frame, 64, 48);
    // The pixel at (32, 24) in a top-down frame of three bytes a pixel: byte 4704.
    const size_t middle = (24 * 64 + 32) * 3;
    EXPECT_EQ(pixelsAt(picture, 32, 24), std::vector<uint8_t>(frame.begin() + middle, frame.begin() + middle + 3))
        << "time " << c.time;
  }
  PicHandle poster = GetMoviePosterPict(movie);
  ASSERT_NE(poster, nullptr);
  const std::vector<uint8_t> first = rawFrame(0, 64, 48);
  // The poster is expected to be frame 0. Its top left pixel also tests the row order, which the
  // middle pixel shows less plainly.
  EXPECT_EQ(pixelsAt(poster, 0, 0), std::vector<uint8_t>(first.begin(), first.begin() + 3));
  // The movie ends at 300.
  EXPECT_EQ(GetMoviePict(movie, 301), nullptr);
  EXPECT_EQ(GetMoviesError(), invalidTime);
}

// Samples that start past the largest TimeValue cannot be named by a 32-bit call: a walk
// ends before them instead of standing still at the largest time.
TEST_F(BuiltMovie, InterestingTimesEndWhereTimeValuesDo) {
  Track video = addVideo(3);
  ASSERT_EQ(InsertMediaIntoTrack(video, 0, 0, 180, 0x10000), noErr);
  constexpr TimeValue kOffset = 2147483600;  // the second sample starts 13 units past the limit
  // The first sample starts at 2147483600, still a valid TimeValue; the next would start at
  // 2147483660, past 2147483647.
  SetTrackOffset(video, kOffset);
  TimeValue found = -7;
  GetTrackNextInterestingTime(video, static_cast<SInt16>(nextTimeMediaSample | nextTimeEdgeOK), 0, 0x10000, &found,
                              nullptr);
  EXPECT_EQ(found, kOffset);
  GetTrackNextInterestingTime(video, nextTimeMediaSample, kOffset, 0x10000, &found, nullptr);
  // The end of the walk is reported like any other, as -1 without an error, so loops that step
  // until -1 terminate.
  EXPECT_EQ(found, -1);
  EXPECT_EQ(GetMoviesError(), noErr);
}

TEST_F(BuiltMovie, SampleCountsAreTheMediasWhateverTheEditsShow) {
  Track video = addVideo(7);
  Media media = GetTrackMedia(video);
  // Counts by walking the track as a caller would. The first step lets a sample at time 0 count;
  // later steps must not, or they would find the same sample again. The limit of 100 ends a walk
  // that does not advance.
  auto walked = [&](SInt16 kind) {
    int count = 0;
    TimeValue at = -1;
    GetTrackNextInterestingTime(video, static_cast<SInt16>(kind | nextTimeEdgeOK), 0, 0x10000, &at, nullptr);
    for (; at >= 0 && count < 100; ++count) GetTrackNextInterestingTime(video, kind, at, 0x10000, &at, nullptr);
    return count;
  };
  // Not yet inserted: the track shows nothing, the media still holds every sample.
  EXPECT_EQ(walked(nextTimeMediaSample), 0);
  EXPECT_EQ(GetMediaSampleCount(media), 7);
  EXPECT_EQ(GetMediaSyncSampleCount(media), 3) << "samples 0, 3 and 6";
  // Shown twice over: a walk meets each sample twice, the tables still count it once.
  ASSERT_EQ(InsertMediaIntoTrack(video, 0, 0, 420, 0x10000), noErr);
  // The second copy starts where the first ends, so the track is 840 units long.
  ASSERT_EQ(InsertMediaIntoTrack(video, 420, 0, 420, 0x10000), noErr);
  EXPECT_EQ(walked(nextTimeMediaSample), 14);
  // Sync samples 0, 3 and 6, each met twice.
  EXPECT_EQ(walked(nextTimeSyncSample), 6);
  EXPECT_EQ(GetMediaSampleCount(media), 7);
  EXPECT_EQ(GetMediaSyncSampleCount(media), 3);
  EXPECT_EQ(GetMoviesError(), noErr);

  // A media without a sync table: every sample is a sync sample.
  Track sound = NewMovieTrack(movie, 0, 0, 0x100);
  Media soundMedia = NewTrackMedia(sound, SoundMediaType, 8000, nullptr, 0);
  OwnedHandle format(soundDescription(QT_FOUR_CHAR('t', 'w', 'o', 's'), 1, 16, 8000));
  OwnedHandle data(handleWith(toneSamples(800)));
  // One call adds 800 samples of two bytes, and the media counts each of them, not the call.
  ASSERT_EQ(AddMediaSample(soundMedia, data.h, 0, 1600, 1, reinterpret_cast<SampleDescriptionHandle>(format.h), 800, 0,
                           nullptr),
            noErr);
  EXPECT_EQ(GetMediaSampleCount(soundMedia), 800);
  EXPECT_EQ(GetMediaSyncSampleCount(soundMedia), 800);

  // Read back from the file the same.
  save();
  OpenedMovie again;
  openMovie(path, fsRdPerm, again);
  ASSERT_EQ(again.error, noErr);
  Media back = GetTrackMedia(GetMovieIndTrack(again.movie, 1));
  EXPECT_EQ(GetMediaSampleCount(back), 7);
  EXPECT_EQ(GetMediaSyncSampleCount(back), 3);
}

TEST_F(BuiltMovie, StaleAndForeignReferencesGiveErrors) {
  Track video = addVideo(2);
  Media media = GetTrackMedia(video);
  Track second = NewMovieTrack(movie, 0, 0, 0);
  // Tracks and media are made separately, so a new track has none to return.
  EXPECT_EQ(GetTrackMedia(second), nullptr) << "no media before NewTrackMedia";
  EXPECT_EQ(GetMoviesError(), invalidMedia);
  // The media goes with its track, so both references become stale, as the checks below show.
  DisposeMovieTrack(video);
  EXPECT_EQ(GetMoviesError(), noErr);
  EXPECT_EQ(GetMovieTrackCount(movie), 1);
  EXPECT_EQ(GetTrackID(video), 0);
  EXPECT_EQ(GetMoviesError(), invalidTrack);
  EXPECT_EQ(GetMediaDuration(media), 0);
  EXPECT_EQ(GetMoviesError(), invalidMedia);
  // Disposing a second time must be reported as an error, not release anything again.
  DisposeMovieTrack(video);
  EXPECT_EQ(GetMoviesError(), invalidTrack);

  // Taken now and used at the end of the test, when the movie it belongs to is gone.
  UserData data = GetMovieUserData(movie);
  ASSERT_NE(data, nullptr);
  Movie other = nullptr;
  SInt16 otherRef = 0;
  FSSpec fileSpec = specFor(folder.file("other.mov"));
  ASSERT_EQ(CreateMovieFile(&fileSpec, 0, 0, static_cast<SInt32>(0x90000000), &otherRef, &other), noErr);
  Track otherTrack = NewMovieTrack(other, 0, 0, 0);
  DisposeMovie(other);
  CloseMovieFile(otherRef);
  EXPECT_EQ(GetMovieDuration(other), 0);
  EXPECT_EQ(GetMoviesError(), invalidMovie);
  EXPECT_EQ(GetTrackMovie(otherTrack), nullptr) << "tracks go with their movie";
  EXPECT_EQ(GetMoviesError(), invalidTrack);
  DisposeMovie(other);
  EXPECT_EQ(GetMoviesError(), invalidMovie);

  // Values that were never references at all.
  const uintptr_t forged[] = {0, 1, 0x10, 0xDEADBEE0, reinterpret_cast<uintptr_t>(&fileSpec)};
  for (uintptr_t value : forged) {
    EXPECT_EQ(GetMovieTrackCount(reinterpret_cast<Movie>(value)), 0);
    EXPECT_EQ(GetMoviesError(), invalidMovie);
    EXPECT_EQ(GetTrackDuration(reinterpret_cast<Track>(value)), 0);
    EXPECT_EQ(GetMoviesError(), invalidTrack);
    EXPECT_EQ(GetMediaTimeScale(reinterpret_cast<Media>(value)), 0);
    EXPECT_EQ(GetMoviesError(), invalidMedia);
    EXPECT_EQ(GetMediaSampleCount(reinterpret_cast<Media>(value)), 0);
    EXPECT_EQ(GetMoviesError(), invalidMedia);
    EXPECT_EQ(GetMediaSyncSampleCount(reinterpret_cast<Media>(value)), 0);
    EXPECT_EQ(GetMoviesError(), invalidMedia);
    EXPECT_EQ(CountUserDataType(reinterpret_cast<UserData>(value), 0), 0);
    // User data references have no error code of their own here; a bad one gives paramErr.
    EXPECT_EQ(GetMoviesError(), paramErr);
  }
  DisposeMovie(movie);
  // The movie is disposed above, so TearDown must not do it again.
  movie = nullptr;
  EXPECT_EQ(CountUserDataType(data, 0), 0) << "user data goes with its movie";
  EXPECT_EQ(GetMoviesError(), paramErr);
}

TEST_F(BuiltMovie, EveryCallLeavesItsOwnOutcome) {
  Track video = addVideo(1);
  GetTrackID(reinterpret_cast<Track>(0x44));
  ASSERT_EQ(GetMoviesError(), invalidTrack);
  // The error is set once more because the check above has already cleared it by reading.
  GetTrackID(reinterpret_cast<Track>(0x44));
  GetTrackID(video);  // succeeds: the error before it does not outlive it
  EXPECT_EQ(GetMoviesError(), noErr);
  EXPECT_EQ(GetMoviesError(), noErr) << "reading it resets it";
  // Injected failures reach the call and leave its work undone.
  QTRuntimeInjectFailure("NewMovieTrack", memFullErr, 0, 1);
  EXPECT_EQ(NewMovieTrack(movie, 0, 0, 0), nullptr);
  EXPECT_EQ(GetMoviesError(), memFullErr);
  // Only the track from addVideo is there, so the failed call left no half-made track behind.
  EXPECT_EQ(GetMovieTrackCount(movie), 1);
  EXPECT_NE(NewMovieTrack(movie, 0, 0, 0), nullptr);
}

// A description taken from another movie names that movie's data reference; one this media
// does not have means its own file, and then it is the description the media already holds.
TEST_F(BuiltMovie, AddMediaSampleReusesADescriptionThatDiffersOnlyInADataReferenceItLacks) {
  Track track = NewMovieTrack(movie, 64 << 16, 48 << 16, 0);
  Media media = NewTrackMedia(track, VideoMediaType, 600, nullptr, 0);
  OwnedHandle own(imageDescription(QT_FOUR_CHAR('r', 'a', 'w', ' '), 64, 48, 24));
  OwnedHandle foreign(imageDescription(QT_FOUR_CHAR('r', 'a', 'w', ' '), 64, 48, 24));
  // This is the only difference between the two descriptions. Everything else, the format and
  // dimensions included, stays equal.
  reinterpret_cast<ImageDescription*>(*foreign.h)->dataRefIndex = 2;
  OwnedHandle data(handleWith(rawFrame(0, 64, 48)));
  // The repeated third pass checks that the description is still found after the foreign one was
  // accepted.
  for (Handle description : {own.h, foreign.h, own.h})
    ASSERT_EQ(AddMediaSample(media, data.h, 0, static_cast<UInt32>(GetHandleSize(data.h)), 60,
                             reinterpret_cast<SampleDescriptionHandle>(description), 1, 0, nullptr),
              noErr);
  OwnedHandle second(NewHandle(0));
  // Asks for a second description, which should not exist; the handle then keeps its size of 0.
  GetMediaSampleDescription(media, 2, reinterpret_cast<SampleDescriptionHandle>(second.h));
  EXPECT_EQ(GetHandleSize(second.h), 0) << "a second description was added";
  OwnedHandle first(NewHandle(0));
  GetMediaSampleDescription(media, 1, reinterpret_cast<SampleDescriptionHandle>(first.h));
  // Shows that the empty result above means a missing description, not a failing call.
  EXPECT_GT(GetHandleSize(first.h), 0);
}

TEST_F(BuiltMovie, AddMediaSampleRefusesWhatItCannotStore) {
  Track track = NewMovieTrack(movie, 64 << 16, 48 << 16, 0);
  Media media = NewTrackMedia(track, VideoMediaType, 600, nullptr, 0);
  OwnedHandle description(imageDescription(QT_FOUR_CHAR('r', 'a', 'w', ' '), 64, 48, 24));
  OwnedHandle data(handleWith(std::vector<uint8_t>(100, 7)));
  // Keeps the duration at 60 and the flags at 0, so each call below varies only what it tests.
  auto add = [&](Handle d, SInt32 offset, UInt32 size, SInt32 count, Handle desc) {
    return AddMediaSample(media, d, offset, size, 60, reinterpret_cast<SampleDescriptionHandle>(desc), count, 0, nullptr);
  };
  EXPECT_EQ(add(nullptr, 0, 10, 1, description.h), nilHandleErr);
  // 90 + 20 is 110, while the handle holds 100 bytes.
  EXPECT_EQ(add(data.h, 90, 20, 1, description.h), paramErr) << "past the handle's end";
  EXPECT_EQ(add(data.h, -1, 10, 1, description.h), paramErr);
  EXPECT_EQ(add(data.h, 0, 0, 1, description.h), paramErr);
  EXPECT_EQ(add(data.h, 0, 10, 3, description.h), paramErr) << "10 bytes do not split into 3 samples";
  // A null description means the last one used, and this media has none yet.
  EXPECT_EQ(add(data.h, 0, 10, 1, nullptr), paramErr) << "no description yet";
  // Eight bytes are too few for a sample description.
  OwnedHandle shortDescription(handleWith(std::vector<uint8_t>(8, 0)));
  EXPECT_EQ(add(data.h, 0, 10, 1, shortDescription.h), paramErr);
  OwnedHandle lying(imageDescription(QT_FOUR_CHAR('r', 'a', 'w', ' '), 64, 48, 24));
  // The description claims to be much longer than its handle, so the claimed size must be checked
  // before anything is copied.
  reinterpret_cast<ImageDescription*>(*lying.h)->idSize = 100000;
  EXPECT_EQ(add(data.h, 0, 10, 1, lying.h), invalidSampleDescription);
  // None of the refused calls above may leave a sample or any duration in the media.
  EXPECT_EQ(GetMediaDuration(media), 0) << "nothing was added";
  // 100 bytes split evenly into two samples of 50, each lasting 60 units.
  EXPECT_EQ(add(data.h, 0, 100, 2, description.h), noErr);
  EXPECT_EQ(add(data.h, 0, 50, 1, nullptr), noErr) << "continues with the last description";
  // Two samples and then one, each of 60 units.
  EXPECT_EQ(GetMediaDuration(media), 180);
  // A movie whose file is closed has nowhere to put samples.
  CloseMovieFile(refNum);
  // Tells TearDown that the file is already closed.
  refNum = 0;
  EXPECT_EQ(add(data.h, 0, 10, 1, description.h), dataNotOpenForWrite);
}

TEST_F(BuiltMovie, UserDataItemsAndTextsAreKept) {
  UserData data = GetMovieUserData(movie);
  const OSType custom = QT_FOUR_CHAR('X', 't', 's', 'T');
  // The first byte, 0xA9, marks the type as one that holds text.
  const OSType title = QT_FOUR_CHAR(0xA9, 'n', 'a', 'm');
  OwnedHandle first(handleWith({1, 2, 3})), second(handleWith({4, 5}));
  ASSERT_EQ(AddUserData(data, first.h, custom), noErr);
  ASSERT_EQ(AddUserData(data, second.h, custom), noErr);
  EXPECT_EQ(CountUserDataType(data, custom), 2);
  OwnedHandle out(NewHandle(0));
  // Items of a type are numbered from 1 in the order they were added, so 2 is the pair {4, 5}.
  ASSERT_EQ(GetUserData(data, out.h, custom, 2), noErr);
  EXPECT_EQ(bytesOf(out.h), (std::vector<uint8_t>{4, 5}));
  EXPECT_EQ(GetUserData(data, out.h, custom, 3), userDataItemNotFound);
  OwnedHandle text(handleWith({'B', 'u', 'i', 'l', 't'}));
  ASSERT_EQ(AddUserDataText(data, text.h, title, 1, 0), noErr);
  ASSERT_EQ(GetUserDataText(data, out.h, title, 1, 0), noErr);
  EXPECT_EQ(bytesOf(out.h), (std::vector<uint8_t>{'B', 'u', 'i', 'l', 't'}));
  // The text was stored for region 0; asking for region 5 must not fall back to it.
  EXPECT_EQ(GetUserDataText(data, out.h, title, 1, 5), userDataItemNotFound);
  // After the first item is removed the second takes number 1, which the reopened file confirms
  // below.
  ASSERT_EQ(RemoveUserData(data, custom, 1), noErr);
  EXPECT_EQ(CountUserDataType(data, custom), 1);
  // Every byte value, zero included, in an item of a type no reader knows.
  std::vector<uint8_t> everyByte(256);
  for (int b = 0; b < 256; ++b) everyByte[b] = static_cast<uint8_t>(b);
  OwnedHandle binary(handleWith(everyByte));
  // The type itself also contains a zero byte and bytes above 0x7F, so neither type nor data can
  // be treated as text.
  ASSERT_EQ(AddUserData(data, binary.h, QT_FOUR_CHAR(0, 1, 0xFE, 0xFF)), noErr);
  save();
  // ffprobe reads the text item as the movie's title, which shows that it was stored in the
  // standard form.
  EXPECT_EQ(probe(path)["format"]["tags"]["title"].text, "Built");
  const auto mediainfo = container::test::run("mediainfo --Inform='General;%Title%|%Movie%' " + shellQuoted(path));
  EXPECT_NE(mediainfo.output.find("Built"), std::string::npos) << mediainfo.output;

  OpenedMovie reopened;
  openMovie(path, fsRdPerm, reopened);
  ASSERT_EQ(reopened.error, noErr);
  UserData read = GetMovieUserData(reopened.movie);
  // Read from a second movie opened on the saved file, so the items must have come from the file
  // and not from memory.
  ASSERT_EQ(GetUserData(read, out.h, QT_FOUR_CHAR(0, 1, 0xFE, 0xFF), 1), noErr);
  EXPECT_EQ(bytesOf(out.h), everyByte);
  EXPECT_EQ(CountUserDataType(read, custom), 1);
  ASSERT_EQ(GetUserData(read, out.h, custom, 1), noErr);
  EXPECT_EQ(bytesOf(out.h), (std::vector<uint8_t>{4, 5}));
  ASSERT_EQ(GetUserDataText(read, out.h, title, 1, 0), noErr);
  EXPECT_EQ(bytesOf(out.h), (std::vector<uint8_t>{'B', 'u', 'i', 'l', 't'}));
}

}  // namespace
}  // namespace qt::movies::test
