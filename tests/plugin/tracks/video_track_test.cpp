// QTVideoTrack as a host program sees it: Pictures compressed into a track's media and
// joined to the track when the object goes, the compression dialog and its codecs, key
// frames, and segments copied from other video tracks. Written files are read back with
// ffmpeg and ffprobe.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>

#include "track_test_support.h"

namespace tracktest {
namespace {

using orva::Ref;
using orva::Value;

// Helpers that drive the runtime through its named methods and properties, as a host program
// would. Appended frames reach the track only when its last Ref goes, so the tests close a scope
// or reset the Ref before they read a file back.
class VideoTrackTest : public movietest::MovieTest {
 protected:
  Ref newVideoTrack(const Ref& movie, int width, int height, int scale) {
    return invoke(movie, "NewVideoTrack", {width, height, scale}).asObject();
  }
  void append(const Ref& track, const orva::PictureImage& image) {
    Ref picture = runtime.pictureFromPixels(image);
    invoke(track, "AppendPicture", {picture});
  }
  // A movie file of `frames` pattern pictures, w x h at `scale` a second, in the codec the
  // dialog answer picks (none: the default path).
  void makePatternMovie(const std::string& path, int frames, int w, int h, int scale,
                        const DialogAnswer* answer = nullptr) {
    // Locals are destroyed in reverse order, so the track goes before the movie and its pending
    // frames join while the movie is still held. Keep the movie declared first.
    Ref movie = createMovie(path);
    // A failed ASSERT here returns from this helper only; the calling test runs on and fails at
    // its own checks.
    ASSERT_TRUE(movie);
    Ref track = newVideoTrack(movie, w, h, scale);
    ASSERT_TRUE(track);
    if (answer != nullptr) {
      answerDialogs(runtime, *answer);
      ASSERT_TRUE(invoke(track, "SelectCompressionSettings").asBoolean());
    }
    for (int n = 0; n < frames; ++n) append(track, patternImage(n, w, h));
  }
  // Dropping the alpha byte gives the same 0x00RRGGBB words that decodedFrames returns, so the two
  // can be compared directly.
  static std::vector<std::uint32_t> rgbOf(const orva::PictureImage& image) {
    std::vector<std::uint32_t> rgb;
    for (std::uint32_t pixel : image.argb) rgb.push_back(pixel & 0xFFFFFF);
    return rgb;
  }
};

// Checks both sides of the release: while the object lives, frames count in the media's
// TimeDuration but not in the track's Duration, and afterwards the track found again by index has
// them.
TEST_F(VideoTrackTest, ThirtyPicturesJoinTheTrackWhenTheObjectGoes) {
  const std::string path = file("thirty.mov");
  {
    Ref movie = createMovie(path);
    Ref track = newVideoTrack(movie, 160, 120, 15);
    ASSERT_TRUE(track);
    EXPECT_EQ(get(track, "TimeScale").asInteger(), 15);
    EXPECT_EQ(get(track, "TimeDuration").asInteger(), 0);
    // Taken after the track is made, so the difference below counts the thirty appends alone.
    const std::int32_t count = runtime.movieChangeCount(movie);
    for (int n = 0; n < 30; ++n) append(track, patternImage(n, 160, 120));
    EXPECT_EQ(get(track, "TimeDuration").asInteger(), 30);
    EXPECT_EQ(get(track, "Duration").asDouble(), 0.0) << "frames are not in the track yet";
    EXPECT_EQ(runtime.movieChangeCount(movie) - count, 30);
    track.reset();
    Ref again = invoke(movie, "Track", {1}).asObject();
    // Thirty frames of one unit each at 15 units a second make 2.0 seconds.
    EXPECT_DOUBLE_EQ(get(again, "Duration").asDouble(), 2.0);
    const orva::TrackDimensions size = runtime.trackDimensions(movie, 1);
    EXPECT_EQ(size.width, 160.0);
    EXPECT_EQ(size.height, 120.0);
  }
  EXPECT_EQ(videoCodecTag(path), "raw ");
  const std::vector<std::vector<std::uint32_t>> frames = decodedFrames(path, 160, 120);
  // An ASSERT, because the loop below indexes frames[n] up to 29.
  ASSERT_EQ(frames.size(), 30u);
  EXPECT_DOUBLE_EQ(movietest::probe(path)["format"]["duration"].asNumber(), 2.0);
  // The default path keeps 16 bits a pixel: five of each channel.
  for (int n = 0; n < 30; ++n) {
    const std::vector<std::uint32_t> expected = rgbOf(patternImage(n, 160, 120));
    size_t wrong = 0;
    // Counting the differing pixels gives one failure per frame instead of up to 19200. Only the
    // top five bits can match: 0x25 in the pattern compares as 0x20.
    for (size_t i = 0; i < expected.size(); ++i) wrong += fiveBits(frames[n][i]) != fiveBits(expected[i]);
    EXPECT_EQ(wrong, 0u) << "frame " << n;
  }
}

// Unlike the default path, these codecs and depths must return all eight bits of each channel, so
// whole frames are compared without fiveBits.
TEST_F(VideoTrackTest, LosslessCodecsKeepEveryPixel) {
  const struct {
    const char* codec;
    std::int16_t depth;
  } cases[] = {{"raw ", 24}, {"raw ", 32}, {"png ", 24}, {"rle ", 24}, {"rle ", 32}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.codec) + " at " + std::to_string(c.depth));
    const std::string path = file("lossless.mov");
    // A key frame rate of 3 over six frames lets a codec with difference frames use them, so those
    // must be exact too. Each case writes to the same path and relies on createMovie starting the
    // file afresh.
    const DialogAnswer answer{true, fourCC(c.codec), c.depth, 0x400, 3};
    makePatternMovie(path, 6, 64, 48, 10, &answer);
    EXPECT_EQ(videoCodecTag(path), c.codec);
    const auto frames = decodedFrames(path, 64, 48);
    ASSERT_EQ(frames.size(), 6u);
    for (int n = 0; n < 6; ++n) EXPECT_EQ(frames[n], rgbOf(patternImage(n, 64, 48))) << "frame " << n;
  }
}

// Walks the key frames through the movie's Picture property, notes which colour each one shows,
// and compares that list with the colours expected at the key times ffprobe finds in the written
// file.
TEST_F(VideoTrackTest, KeyFrameSearchWalksTheSyncSamplesFfprobeReports) {
  const struct {
    const char* codec;
    std::int16_t depth;
    std::int32_t keyFrameRate;
  } cases[] = {{"rle ", 32, 4}, {"avc1", 24, 5}};
  constexpr int kFrames = 12;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.codec);
    const std::string path = file("keys.mov");
    std::vector<int> walked;
    {
      Ref movie = createMovie(path);
      Ref track = newVideoTrack(movie, 64, 48, 10);
      answerDialogs(runtime, {true, fourCC(c.codec), c.depth, 0x300, c.keyFrameRate});
      ASSERT_TRUE(invoke(track, "SelectCompressionSettings").asBoolean());
      for (int n = 0; n < kFrames; ++n) {
        // Pairs of equal frames give the temporal codecs something to leave out.
        append(track, solidImage(n / 2, 64, 48));
      }
      // The frames must be in the track before the search, since the walk reads them through the
      // movie's position.
      track.reset();
      Ref found = invoke(movie, "Track", {1}).asObject();
      invoke(found, "FindFirstKeyFrame");
      // The step limit ends the loop even if the search never moves on or EOF never comes true; a
      // walk that stands still then fails the comparison below.
      for (int step = 0; step <= kFrames && !get(movie, "EOF").asBoolean(); ++step) {
        Ref picture = get(movie, "Picture").asObject();
        if (!picture) break;  // past the last key frame
        // A lossy codec need not return the exact colour, so the nearest of the six used is taken.
        walked.push_back(nearestSolid(runtime, picture, kFrames / 2));
        invoke(found, "FindNextKeyFrame");
      }
    }
    const std::vector<double> keyTimes = keyFrameTimes(path);
    ASSERT_GT(keyTimes.size(), 1u);
    // With a key frame for every picture the walk could not show that difference frames are
    // skipped, so the case would prove nothing.
    ASSERT_LT(keyTimes.size(), static_cast<size_t>(kFrames)) << "the codec made difference frames";
    std::vector<int> expected;
    // Rounds the time to a frame number, then halves it to get the colour: 0.4 s gives 4.5, cut to
    // frame 4, which is colour 2.
    for (double t : keyTimes) expected.push_back(static_cast<int>(t * 10 + 0.5) / 2);
    EXPECT_EQ(walked, expected);
  }
}

// The second round accepts jpeg before cancelling, so it also checks that a cancel drops settings
// accepted earlier: the file must still come out as "raw ".
TEST_F(VideoTrackTest, CancelledDialogReturnsFalseAndFramesStayRaw) {
  for (const bool acceptedFirst : {false, true}) {
    SCOPED_TRACE(acceptedFirst ? "accepted, then cancelled" : "cancelled");
    const std::string path = file("cancel.mov");
    {
      Ref movie = createMovie(path);
      Ref track = newVideoTrack(movie, 32, 24, 10);
      if (acceptedFirst) {
        answerDialogs(runtime, {true, fourCC("jpeg"), 24, 0x200, 0});
        ASSERT_TRUE(invoke(track, "SelectCompressionSettings").asBoolean());
      }
      // Only accept is given; the responder returns false before it writes any setting to the
      // request.
      answerDialogs(runtime, {false});
      EXPECT_FALSE(invoke(track, "SelectCompressionSettings").asBoolean());
      for (int n = 0; n < 3; ++n) append(track, patternImage(n, 32, 24));
    }
    EXPECT_EQ(videoCodecTag(path), "raw ");
    EXPECT_EQ(decodedFrames(path, 32, 24).size(), 3u);
  }
}

// Accepts the same settings twice with three equal frames after each. Nothing in the pictures or
// the key frame rate calls for a second key frame, so the one at frame 3 can come only from the
// sequence starting again.
TEST_F(VideoTrackTest, SettingsChosenBetweenFramesStartANewSequence) {
  const std::string path = file("restart.mov");
  {
    Ref movie = createMovie(path);
    Ref track = newVideoTrack(movie, 64, 48, 10);
    answerDialogs(runtime, {true, fourCC("rle "), 32, 0x400, 0});  // no forced key frames
    ASSERT_TRUE(invoke(track, "SelectCompressionSettings").asBoolean());
    for (int n = 0; n < 3; ++n) append(track, solidImage(0, 64, 48));
    ASSERT_TRUE(invoke(track, "SelectCompressionSettings").asBoolean());
    for (int n = 0; n < 3; ++n) append(track, solidImage(0, 64, 48));
  }
  const std::vector<double> keys = keyFrameTimes(path);
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_DOUBLE_EQ(keys[0], 0.0);
  // Frame 3 at ten frames a second.
  EXPECT_DOUBLE_EQ(keys[1], 0.3);
}

// Runs one append path over three ways a Picture can hold its pixels, and checks the kind first so
// that a case cannot quietly test another kind than it names.
TEST_F(VideoTrackTest, EveryPictureKindIsDrawnFromItsPixels) {
  const orva::PictureImage image = patternImage(3, 48, 32);
  const std::string pictFile = file("picture.pct");
  {
    // Saved to disk so that the second case can load it again as a picture handle.
    Ref fromPixels = runtime.pictureFromPixels(image);
    runtime.savePicture(fromPixels, pictFile);
  }
  const std::string dibSource = file("dib_source.mov");
  makePatternMovie(dibSource, 1, 48, 32, 10, nullptr);

  const struct {
    const char* name;
    orva::PictureKind kind;
    std::function<Ref()> make;
  } cases[] = {
      {"offscreen world", orva::PictureKind::Offscreen,
       [&] { return runtime.pictureFromPixels(image); }},
      {"picture handle", orva::PictureKind::PictureHandle,
       [&] { return runtime.pictureFromFile(pictFile); }},
      {"DIB", orva::PictureKind::Dib, [&] {
         // The source movie is released when the lambda returns, so the Picture handed back has to
         // outlive the movie it came from.
         Ref source = openEditable(dibSource);
         return get(source, "Picture").asObject();
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = file("kind.mov");
    Ref picture = c.make();
    ASSERT_TRUE(picture);
    ASSERT_EQ(runtime.pictureInfo(picture).kind, c.kind);
    // The expected pixels are read from the Picture itself, not from image: the DIB comes from a
    // movie made on the default path, which has already cut each channel to five bits.
    const std::vector<std::uint32_t> expected = rgbOf(runtime.picturePixels(picture));
    {
      Ref movie = createMovie(path);
      Ref track = newVideoTrack(movie, 48, 32, 10);
      answerDialogs(runtime, {true, fourCC("raw "), 24, 0x400, 0});
      ASSERT_TRUE(invoke(track, "SelectCompressionSettings").asBoolean());
      invoke(track, "AppendPicture", {picture});
      // A nil Picture still takes up one frame, so the file must hold two.
      invoke(track, "AppendPicture", {Value()});
    }
    const auto frames = decodedFrames(path, 48, 32);
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0], expected);
    EXPECT_EQ(frames[1], std::vector<std::uint32_t>(48 * 32, 0xFFFFFF)) << "nil appends a blank frame";
  }
}

// An offscreen Picture's colours reach the frame whatever its alpha, and a world whose alpha
// bytes are all zero is an opaque picture (as its DIB reads): a 32-bit frame of it is the
// frame of the same colours at full alpha.
TEST_F(VideoTrackTest, OffscreenPicturesDrawTheirColoursWhateverTheirAlpha) {
  const orva::PictureImage pattern = patternImage(5, 48, 32);
  const struct {
    const char* name;
    std::function<std::uint32_t(std::size_t)> alpha;
  } cases[] = {
      {"opaque", [](std::size_t) { return 0xFFu; }},
      {"all zero", [](std::size_t) { return 0u; }},
      {"mixed", [](std::size_t i) { return i % 3 == 0 ? 0u : i % 3 == 1 ? 0x80u : 0xFFu; }},
      {"one pixel set", [](std::size_t i) { return i == 48 * 32 - 1 ? 1u : 0u; }},
  };
  std::string opaqueFrame;  // A, R, G, B bytes of the opaque case's 32-bit frame
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    orva::PictureImage image = pattern;
    // The shift binds tighter than the |, so the case's alpha replaces the top byte and the colour
    // bits stay as they were.
    for (std::size_t i = 0; i < image.argb.size(); ++i) image.argb[i] = (image.argb[i] & 0xFFFFFF) | c.alpha(i) << 24;
    for (std::int16_t depth : {24, 32}) {
      SCOPED_TRACE(depth);
      const std::string path = file("alpha.mov");
      {
        Ref movie = createMovie(path);
        Ref track = newVideoTrack(movie, 48, 32, 10);
        answerDialogs(runtime, {true, fourCC("raw "), depth, 0x400, 0});
        ASSERT_TRUE(invoke(track, "SelectCompressionSettings").asBoolean());
        append(track, image);
      }
      const auto frames = decodedFrames(path, 48, 32);
      ASSERT_EQ(frames.size(), 1u);
      // The colours must match at both depths and for each alpha pattern, as rgbOf ignores alpha.
      EXPECT_EQ(frames[0], rgbOf(image));
      // Only the 32-bit file is decoded again with its alpha; at 24 bits there is none stored to
      // compare.
      if (depth != 32) continue;
      const movietest::CommandResult argb =
          movietest::run("ffmpeg -v error -i " + movietest::shellQuoted(path) + " -f rawvideo -pix_fmt argb -");
      ASSERT_TRUE(argb.ok);
      // The first case is the opaque one, so its bytes become the reference for the later cases.
      // Keep it first in the table. The mixed and single-pixel cases are held to their colours
      // only.
      if (opaqueFrame.empty()) {
        opaqueFrame = argb.output;
      } else if (std::string(c.name) == "all zero") {
        EXPECT_TRUE(argb.output == opaqueFrame) << "alpha bytes all zero must read as opaque";
      }
    }
  }
}

TEST_F(VideoTrackTest, LargerPictureIsScaledToFillTheTrack) {
  // Four quadrants of one colour each; after scaling, each quadrant's middle keeps it.
  orva::PictureImage big{640, 480, std::vector<std::uint32_t>(640 * 480)};
  // The row test adds 2 and the column test adds 1: the pixel at x = 400, y = 300 lies in quadrant
  // 3. solidColour's first four entries all differ, so a swapped or shifted quadrant shows up.
  for (int y = 0; y < 480; ++y)
    for (int x = 0; x < 640; ++x) big.argb[y * 640 + x] = 0xFF000000u | solidColour((y >= 240) * 2 + (x >= 320));
  const std::string path = file("scaled.mov");
  {
    Ref movie = createMovie(path);
    Ref track = newVideoTrack(movie, 160, 120, 10);
    answerDialogs(runtime, {true, fourCC("raw "), 32, 0x400, 0});
    ASSERT_TRUE(invoke(track, "SelectCompressionSettings").asBoolean());
    append(track, big);
  }
  const auto frames = decodedFrames(path, 160, 120);
  ASSERT_EQ(frames.size(), 1u);
  // The 160x120 frame has quadrants of 80x60, so the first middle is 40,30. Sampling there keeps
  // clear of the borders, where scaling may blend two colours.
  const int middles[4][2] = {{40, 30}, {120, 30}, {40, 90}, {120, 90}};
  for (int q = 0; q < 4; ++q)
    EXPECT_EQ(frames[0][middles[q][1] * 160 + middles[q][0]], solidColour(q)) << "quadrant " << q;
}

// Makes one named call fail during an append, then checks that the track's time and the movie's
// change count stand still, and that later appends work. The standardPath cases accept the dialog
// first, so that the calls with the SC prefix are the ones in use.
TEST_F(VideoTrackTest, FailedCompressionStepAddsNoFrame) {
  const struct {
    const char* call;
    bool standardPath;
    int failures;
  } cases[] = {
      {"CompressSequenceBegin", false, 1}, {"CompressSequenceFrame", false, 1}, {"GetMaxCompressionSize", false, 1},
      {"NewHandle", false, 1},             {"NewGWorld", false, 2},             {"AddMediaSample", false, 1},
      {"GetPICTFromDIB", false, 1},        {"SCCompressSequenceBegin", true, 1}, {"SCCompressSequenceFrame", true, 1},
      {"NewGWorld", true, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.call) + (c.standardPath ? " (dialog)" : " (default)"));
    const std::string path = file("failing.mov");
    int added = 0;
    {
      Ref movie = createMovie(path);
      Ref track = newVideoTrack(movie, 32, 24, 10);
      if (c.standardPath) {
        answerDialogs(runtime, {true, fourCC("raw "), 24, 0x400, 0});
        ASSERT_TRUE(invoke(track, "SelectCompressionSettings").asBoolean());
      }
      // Injected only after the movie, the track and the settings exist, so the failure meets the
      // append and not the setup.
      runtime.injectFailure(c.call, -108, 0, c.failures);
      const std::int32_t count = runtime.movieChangeCount(movie);
      append(track, patternImage(0, 32, 24));
      // Read before the failures are cleared, so it reflects the failed append alone.
      const bool failedFrameAdded = get(track, "TimeDuration").asInteger() != 0;
      runtime.clearInjectedFailures();
      // A picture that cannot be converted still gives a (blank) frame; all else gives none.
      if (std::string(c.call) == "GetPICTFromDIB") {
        EXPECT_TRUE(failedFrameAdded);
      } else {
        EXPECT_FALSE(failedFrameAdded);
        EXPECT_EQ(runtime.movieChangeCount(movie), count);
      }
      // Is 1 after the GetPICTFromDIB case, whose blank frame counts, and 0 after the others; two
      // more appends make it 3 or 2.
      added = get(track, "TimeDuration").asInteger();
      for (int n = 1; n <= 2; ++n) append(track, patternImage(n, 32, 24));
      EXPECT_EQ(get(track, "TimeDuration").asInteger(), added + 2) << "the next frames go in";
      added += 2;
    }
    // The file must agree with TimeDuration: a frame counted but not written, or written but not
    // counted, fails here.
    EXPECT_EQ(static_cast<int>(decodedFrames(path, 32, 24).size()), added);
  }
}

// Reopens a finished movie and appends to a track fetched by index, which must carry on after the
// five frames already there, not write over them or repeat them.
TEST_F(VideoTrackTest, TrackFoundByIndexTakesFramesAtItsEnd) {
  const std::string path = file("extend.mov");
  makePatternMovie(path, 5, 32, 24, 10);
  {
    Ref movie = openEditable(path);
    Ref track = invoke(movie, "VideoTrack", {1}).asObject();
    ASSERT_TRUE(track);
    EXPECT_EQ(get(track, "TimeDuration").asInteger(), 5);
    // The numbers run on from the first five, so the file should decode as patterns 0 to 9 in
    // order.
    for (int n = 5; n < 10; ++n) append(track, patternImage(n, 32, 24));
    EXPECT_EQ(get(track, "TimeDuration").asInteger(), 10);
    // The media already holds ten units, but the track still plays the old 0.5 s until the object
    // goes.
    EXPECT_DOUBLE_EQ(get(track, "Duration").asDouble(), 0.5);
    track.reset();
    Ref again = invoke(movie, "Track", {1}).asObject();
    EXPECT_DOUBLE_EQ(get(again, "Duration").asDouble(), 1.0);
  }
  const auto frames = decodedFrames(path, 32, 24);
  ASSERT_EQ(frames.size(), 10u);
  for (int n = 0; n < 10; ++n) {
    const auto expected = rgbOf(patternImage(n, 32, 24));
    size_t wrong = 0;
    for (size_t i = 0; i < expected.size(); ++i) wrong += fiveBits(frames[n][i]) != fiveBits(expected[i]);
    EXPECT_EQ(wrong, 0u) << "frame " << n;
  }
}

// Appends one second of another movie twice, once with its media copied and once by reference, and
// tells the two apart by the file's size and by whether it names the source file.
TEST_F(VideoTrackTest, AppendedSegmentCopiesOrRefersToTheSourceData) {
  const std::string source = file("source.mov");
  makeFfmpegMovie(source, "png", 10);
  const auto sourceFrames = movietest::videoFrameSums(source);
  ASSERT_EQ(sourceFrames.size(), 10u);
  std::int64_t sampleBytes = 0;
  const movietest::Json sourceInfo = movietest::probe(source);
  // The total of the compressed frames divides the two outcomes: a copy must be at least this
  // large, a reference must stay below it.
  for (const auto& packet : sourceInfo["packets"].items) sampleBytes += packet["size"].asInteger();

  for (const bool copyMedia : {true, false}) {
    SCOPED_TRACE(copyMedia ? "copied" : "referred to");
    const std::string path = file(copyMedia ? "copied.mov" : "referring.mov");
    {
      Ref sourceMovie = openEditable(source);
      Ref sourceTrack = invoke(sourceMovie, "VideoTrack", {1}).asObject();
      Ref movie = createMovie(path);
      Ref track = newVideoTrack(movie, 64, 48, 10);
      // Taken before the append, which must count as one change however many frames the segment
      // brings.
      const std::int32_t count = runtime.movieChangeCount(movie);
      invoke(track, "AppendVideoTrackSegment", {sourceTrack, 0.0, 1.0, copyMedia, false});
      EXPECT_EQ(runtime.movieChangeCount(movie) - count, 1);
      EXPECT_DOUBLE_EQ(get(track, "Duration").asDouble(), 1.0) << "the segment is in the track at once";
    }
    const auto size = static_cast<std::int64_t>(std::filesystem::file_size(path));
    const std::vector<std::uint8_t> bytes = movietest::readFile(path);
    // Searches the raw bytes for the file name alone, the part after the last slash, as the folder
    // may be stored apart from it.
    const bool namesSource = std::search(bytes.begin(), bytes.end(), source.begin() + source.rfind('/') + 1,
                                         source.end()) != bytes.end();
    if (copyMedia) {
      EXPECT_GE(size, sampleBytes);
      EXPECT_FALSE(namesSource);
      EXPECT_EQ(movietest::videoFrameSums(path), sourceFrames);
    } else {
      EXPECT_LT(size, sampleBytes);
      EXPECT_TRUE(namesSource) << "a data reference to the source file";
      // ffmpeg follows only a track's first data reference, and the track's own file comes
      // first; the movie read back shows the source's frames.
      Ref referring = openEditable(path);
      Ref sourceMovie = openEditable(source);
      // At ten frames a second, 0.45 and 0.95 fall in the middle of frames 4 and 9, away from the
      // boundaries where rounding could pick a neighbour.
      for (double position : {0.0, 0.45, 0.95}) {
        set(referring, "Position", position);
        set(sourceMovie, "Position", position);
        Ref shown = get(referring, "Picture").asObject();
        Ref expected = get(sourceMovie, "Picture").asObject();
        ASSERT_TRUE(shown && expected);
        EXPECT_EQ(runtime.picturePixels(shown).argb, runtime.picturePixels(expected).argb) << position;
      }
    }
  }
}

TEST_F(VideoTrackTest, SegmentInsertedIntoAnEmptyTrackLeavesTheTimeBeforeItEmpty) {
  const std::string source = file("source.mov");
  makeFfmpegMovie(source, "png", 10);
  const std::string path = file("inserted.mov");
  {
    Ref sourceMovie = openEditable(source);
    Ref sourceTrack = invoke(sourceMovie, "VideoTrack", {1}).asObject();
    Ref movie = createMovie(path);
    set(movie, "TimeScale", 600);
    Ref track = newVideoTrack(movie, 64, 48, 10);
    // The source range starts at 0.0 and lasts 1.0; the third number is the place in this track,
    // one second in.
    invoke(track, "InsertVideoTrackSegment", {sourceTrack, 0.0, 1.0, 1.0, true, false});
    // One empty second and one second of video.
    EXPECT_DOUBLE_EQ(get(track, "Duration").asDouble(), 2.0);
  }
  const std::vector<Edit> edits = firstTrackEdits(path);
  ASSERT_EQ(edits.size(), 2u);
  // A media time of -1 marks an empty edit in a QuickTime edit list. Durations there count in the
  // movie's time scale, so one second is 600.
  EXPECT_EQ(edits[0].mediaTime, -1);
  EXPECT_EQ(edits[0].duration, 600);
  EXPECT_EQ(edits[1].mediaTime, 0);
  EXPECT_EQ(edits[1].duration, 600);
  EXPECT_EQ(movietest::videoFrameSums(path).size(), 10u);
}

// Frames appended first wait in the media while the segment goes straight into the track. When the
// object goes, the release must not add media again over a track that already has content.
TEST_F(VideoTrackTest, FramesAppendedBeforeASegmentAreNotInsertedTwice) {
  const std::string source = file("source.mov");
  makePatternMovie(source, 5, 64, 48, 10);
  const std::string path = file("mixed.mov");
  {
    Ref sourceMovie = openEditable(source);
    Ref sourceTrack = invoke(sourceMovie, "VideoTrack", {1}).asObject();
    Ref movie = createMovie(path);
    Ref track = newVideoTrack(movie, 64, 48, 10);
    // Numbers 20 to 22 keep these apart from the source's 0 to 4, so a stray frame would be
    // recognised.
    for (int n = 0; n < 3; ++n) append(track, patternImage(20 + n, 64, 48));
    invoke(track, "AppendVideoTrackSegment", {sourceTrack, 0.0, 0.5, true, false});
  }
  const auto frames = decodedFrames(path, 64, 48);
  ASSERT_EQ(frames.size(), 5u) << "only the segment's frames play";
  // The first pixel is enough to tell the patterns apart: at five bits it is 0x000000 for n = 0,
  // 0x081828 for n = 1 and 0x004030 for n = 20.
  for (int n = 0; n < 5; ++n)
    EXPECT_EQ(fiveBits(frames[n][0]), fiveBits(patternImage(n, 64, 48).argb[0] & 0xFFFFFF)) << "frame " << n;
}

// ffmpeg's H.264 with B-frames shows its last pictures after its last decode time: pictures
// appended to it, or after a segment of it, must be shown after those, hiding none. A
// picture lasts one unit of the media's time scale, which is ten a second here.
TEST_F(VideoTrackTest, PicturesAppendedToReorderedVideoKeepEveryFrame) {
  const std::string source = file("reordered.mov");
  // Twenty frames at ten a second last 2.0 s; with the time scale set to 10, each frame is one
  // unit. The -bf 2 option allows up to two B-frames in a row, which puts decode order and display
  // order apart.
  ASSERT_TRUE(run("ffmpeg -v error -y -f lavfi -i testsrc=size=64x48:rate=10 -frames:v 20 -c:v libx264 "
                  "-pix_fmt yuv420p -bf 2 -g 10 -video_track_timescale 10 " + shellQuoted(source)).ok);
  const std::vector<std::string> sourceFrames = movietest::videoFrameSums(source);
  ASSERT_EQ(sourceFrames.size(), 20u);
  for (const bool segmentFirst : {false, true}) {
    SCOPED_TRACE(segmentFirst ? "after a segment" : "into the track");
    const std::string path = file(segmentFirst ? "segment_then_pictures.mov" : "appended.mov");
    // In this case the file under test is a copy of the source, so the source stays whole for the
    // comparisons below.
    if (!segmentFirst) std::filesystem::copy_file(source, path);
    {
      Ref sourceMovie = openEditable(source);
      Ref movie = segmentFirst ? createMovie(path) : openEditable(path);
      Ref track = segmentFirst ? newVideoTrack(movie, 64, 48, 10) : invoke(movie, "VideoTrack", {1}).asObject();
      ASSERT_TRUE(track);
      if (segmentFirst) {
        Ref sourceTrack = invoke(sourceMovie, "VideoTrack", {1}).asObject();
        invoke(track, "AppendVideoTrackSegment", {sourceTrack, 0.0, 2.0, true, false});
      }
      for (int n = 0; n < 3; ++n) append(track, patternImage(n, 64, 48));
      track.reset();
      // Two seconds of source and three pictures of 0.1 s. The tolerance is there because tenths
      // have no exact binary form.
      EXPECT_NEAR(get(movie, "Duration").asDouble(), 2.3, 1e-9);
      // The movie is committed explicitly, and a failed commit is reported here before the file is
      // read.
      ASSERT_TRUE(invoke(movie, "CommitChanges").asBoolean());
    }
    // The new pictures are in another format than ffmpeg's first description; the twenty
    // before them are ffmpeg's own, each once.
    const std::vector<std::string> played = movietest::videoFrameSums(path);
    // Guards the range of twenty taken on the next line; more than twenty is allowed.
    ASSERT_GE(played.size(), 20u);
    EXPECT_EQ(std::vector<std::string>(played.begin(), played.begin() + 20), sourceFrames);
    // ffmpeg leaves the new pictures out; the runtime shows the last old frames, then the new.
    Ref written = openEditable(path);
    Ref original = openEditable(source);
    auto pictureAt = [&](const Ref& movie, double seconds) {
      set(movie, "Position", seconds);
      Ref picture = get(movie, "Picture").asObject();
      // A nil Picture becomes an empty vector, so the size check below catches it before the loop
      // reads from shown.
      return picture ? rgbOf(runtime.picturePixels(picture)) : std::vector<std::uint32_t>{};
    };
    // The middles of frames 17, 18 and 19, the last old ones, which a new picture placed at the
    // last decode time would cover.
    for (double seconds : {1.75, 1.85, 1.95}) EXPECT_EQ(pictureAt(written, seconds), pictureAt(original, seconds)) << seconds;
    for (int n = 0; n < 3; ++n) {
      // The new pictures start at 2.0 s, so 2.05, 2.15 and 2.25 are their middles.
      const std::vector<std::uint32_t> shown = pictureAt(written, 2.05 + 0.1 * n), expected = rgbOf(patternImage(n, 64, 48));
      ASSERT_EQ(shown.size(), expected.size()) << "picture " << n;
      size_t wrong = 0;
      for (size_t i = 0; i < expected.size(); ++i) wrong += fiveBits(shown[i]) != fiveBits(expected[i]);
      EXPECT_EQ(wrong, 0u) << "picture " << n;
    }
  }
}

TEST_F(VideoTrackTest, ShowProgressReportsOnTheSourceMovie) {
  const std::string source = file("source.mov");
  makeFfmpegMovie(source, "png", 10);
  for (const bool showProgress : {false, true}) {
    SCOPED_TRACE(showProgress);
    int steps = 0;
    runtime.setProgressBarEnabled(false);
    // The observer holds a reference to steps, which lives for one round of the loop only, so it
    // must be removed before the round ends.
    runtime.setProgressObserver([&](std::string_view, orva::ProgressStep, double) { ++steps; });
    {
      Ref sourceMovie = openEditable(source);
      Ref sourceTrack = invoke(sourceMovie, "VideoTrack", {1}).asObject();
      Ref movie = createMovie(file("progress.mov"));
      Ref track = newVideoTrack(movie, 64, 48, 10);
      invoke(track, "AppendVideoTrackSegment", {sourceTrack, 0.0, 1.0, true, showProgress});
    }
    runtime.setProgressObserver({});
    // Must hold both ways: some steps with the flag set, none without it.
    EXPECT_EQ(steps > 0, showProgress);
  }
}

// A nil source must leave the track alone for both the append and the insert, with copying on and
// off.
TEST_F(VideoTrackTest, SegmentFromNoTrackDoesNothing) {
  const std::string path = file("nil.mov");
  Ref movie = createMovie(path);
  Ref track = newVideoTrack(movie, 64, 48, 10);
  // Taken after the track is made, so any later rise comes from the two calls below.
  const std::int32_t count = runtime.movieChangeCount(movie);
  invoke(track, "AppendVideoTrackSegment", {Value(), 0.0, 1.0, true, true});
  invoke(track, "InsertVideoTrackSegment", {Value(), 0.0, 1.0, 0.0, false, false});
  EXPECT_EQ(runtime.movieChangeCount(movie), count);
  EXPECT_EQ(get(track, "TimeDuration").asInteger(), 0);
}

TEST_F(VideoTrackTest, DeletedTrackAndRemovedSegmentStillDecode) {
  const std::string path = file("two_tracks.mov");
  makeFfmpegMovie(path, "png", 10);
  {
    Ref movie = openEditable(path);
    Ref added = newVideoTrack(movie, 32, 24, 10);
    for (int n = 0; n < 10; ++n) append(added, patternImage(n, 32, 24));
    // Releasing the object puts its ten frames in the track before the other track is deleted.
    added.reset();
    ASSERT_EQ(get(movie, "TrackCount").asInteger(), 2);
    Ref first = invoke(movie, "VideoTrack", {1}).asObject();
    invoke(first, "Delete");
    ASSERT_EQ(get(movie, "TrackCount").asInteger(), 1);
    // With the first track gone, index 1 now means the track added above.
    Ref remaining = invoke(movie, "VideoTrack", {1}).asObject();
    // The arguments are a start and a length: 0.2 to 0.5 s goes, which is frames 2, 3 and 4,
    // leaving 0.7 s.
    invoke(remaining, "DeleteTrackSegment", {0.2, 0.3});
    EXPECT_DOUBLE_EQ(get(remaining, "Duration").asDouble(), 0.7);
  }
  const auto frames = decodedFrames(path, 32, 24);
  ASSERT_EQ(frames.size(), 7u);
  // The source numbers of the seven frames left. The ASSERT above keeps the loop within this
  // array.
  const int kept[] = {0, 1, 5, 6, 7, 8, 9};
  for (size_t i = 0; i < frames.size(); ++i)
    EXPECT_EQ(fiveBits(frames[i][0]), fiveBits(patternImage(kept[i], 32, 24).argb[0] & 0xFFFFFF)) << "frame " << i;
}

}  // namespace
}  // namespace tracktest
