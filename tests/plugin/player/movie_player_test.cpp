// The MoviePlayer extension as a host program uses it: a headless control showing movies
// ffmpeg made, driven through the plugin's members and the host's control calls.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "api/Components.h"
#include "api/Movies.h"
#include "plugin/movie_test_support.h"

namespace movietest {
namespace {

using orva::Ref;
using orva::Value;

// Each test gets a clipboard of its own (the scrap is shared between processes).
class PrivateScrap {
 public:
  explicit PrivateScrap(const std::string& folder) {
    // The old value is copied before setenv runs, because setenv may invalidate the pointer getenv
    // returned. The comma joins both assignments under the one condition.
    if (const char* old = std::getenv("XDG_RUNTIME_DIR")) saved_ = old, hadOne_ = true;
    setenv("XDG_RUNTIME_DIR", folder.c_str(), 1);
  }
  // A variable that was not set before is removed again rather than left empty, since programs can
  // tell the two apart; hadOne_ keeps that difference.
  ~PrivateScrap() {
    if (hadOne_)
      setenv("XDG_RUNTIME_DIR", saved_.c_str(), 1);
    else
      unsetenv("XDG_RUNTIME_DIR");
  }

 private:
  std::string saved_;
  bool hadOne_ = false;
};

// Sends ffmpeg's error text into the captured output, so the exception that ends the test says
// what went wrong.
void Ffmpeg(const std::string& arguments) {
  const CommandResult r = run("ffmpeg -v error -y " + arguments + " 2>&1");
  if (!r.ok) throw std::runtime_error("ffmpeg " + arguments + ": " + r.output);
}

// Runs a player against a clock the test moves by hand and collects the debug lines the plugin
// writes. Nothing depends on real time, which is why positions can be compared exactly.
class PlayerTest : public MovieTest {
 protected:
  // The folder belongs to the base class and so exists before scrap is built; an empty name yields
  // the folder itself.
  PlayerTest() : scrap(folder.file("")) {
    runtime.setClock([this] { return clock; });
    runtime.setDebugSink([this](std::string_view text) { debugLines.emplace_back(text); });
  }
  // The host outlives this fixture's members: its last controllers go with it.
  ~PlayerTest() override {
    // Both callbacks capture this and use clock and debugLines, which are destroyed before the
    // base's host. Emptying them keeps controllers that close later from reaching dead members.
    runtime.setClock({});
    runtime.setDebugSink({});
  }

  // The control takes its own reference on the movie, so callers may pass a temporary and keep
  // just the player.
  Ref showing(const Ref& movie) {
    Ref player = runtime.newMoviePlayer();
    runtime.setMoviePlayerMovie(player, movie);
    return player;
  }
  MovieController controllerOf(const Ref& player) {
    return static_cast<MovieController>(runtime.moviePlayerController(player));
  }
  // Gives null while the controller has no movie. The movie is the controller's, so callers must
  // not dispose of it.
  Movie movieOf(const Ref& player) { return MCGetIndMovie(controllerOf(player), 0); }
  // The clock counts microseconds, so 1.5 s adds 1,500,000. Rounding matters for frame times:
  // 1001/30000 s is 33366.67 and becomes 33367.
  void advance(double seconds) { clock += std::llround(seconds * 1e6); }
  double seconds(const Ref& player, const char* property) { return get(player, property).asDouble(); }

  // 40 frames at 10 a second in a movie of time scale 600, every frame unlike the others.
  std::string pngMovie() {
    // The 40 frames last 4 s, or 2400 units at scale 600, and one frame is 60 units; the
    // selections and durations in the tests follow from this. A second call writes the same file
    // name again.
    const std::string path = file("pattern.mov");
    Ffmpeg("-f lavfi -i testsrc=size=64x48:rate=10 -frames:v 40 -c:v png -movie_timescale 600 -f mov " +
           shellQuoted(path));
    return path;
  }

  // In microseconds, and changed by advance() alone, so the time stands still between two calls of
  // it.
  int64_t clock = 5'000'000;
  std::vector<std::string> debugLines;
  PrivateScrap scrap;
};

// --- Guards and the members' edge cases ------------------------------------------------------

TEST_F(PlayerTest, ControlWithoutControllerAnswersZeroAndWritesOneLinePerPositionRead) {
  // Passing false makes a control with no controller behind it, the state in which the Position
  // getter writes its debug line.
  Ref player = runtime.newMoviePlayer(false);
  for (const char* property : {"Volume", "QTVRZoomSpeed", "QTVRNode", "QTVRNodeCount"})
    EXPECT_EQ(get(player, property), Value(0)) << property;
  for (const char* property : {"Rate", "SelStart", "SelLength", "QTVRPan", "QTVRZoomMax"})
    EXPECT_EQ(get(player, property), Value(0.0)) << property;
  EXPECT_EQ(get(player, "EditingEnabled"), Value(false));
  EXPECT_EQ(get(player, "PlaySelection"), Value(false));
  EXPECT_TRUE(debugLines.empty());
  EXPECT_EQ(get(player, "Position"), Value(0.0));
  EXPECT_EQ(get(player, "Position"), Value(0.0));
  EXPECT_EQ(debugLines,
            (std::vector<std::string>{"playerGetPosition: ctl == nil\r\n", "playerGetPosition: ctl == nil\r\n"}));
  // Setters and methods do nothing, and nothing breaks.
  set(player, "Position", 1.0);
  set(player, "Volume", 100);
  for (const char* method : {"Clear", "Copy", "Cut", "Paste", "Trim", "Undo", "QTVRToggleHotSpotNames"})
    invoke(player, method);
  // Still the two lines from the reads: setting Position and calling the methods without a
  // controller write nothing.
  EXPECT_EQ(debugLines.size(), 2u);
}

TEST_F(PlayerTest, ControllerWithoutMovieAnswersZeroWithoutDebugLine) {
  Ref player = runtime.newMoviePlayer();
  // Unlike the test above, a controller exists here and just the movie is absent, so the members
  // get past their first guard and no debug line is written.
  ASSERT_NE(controllerOf(player), nullptr);
  EXPECT_EQ(MCGetIndMovie(controllerOf(player), 0), nullptr);
  EXPECT_EQ(get(player, "Position"), Value(0.0));
  EXPECT_EQ(get(player, "SelStart"), Value(0.0));
  EXPECT_EQ(get(player, "Volume"), Value(0));
  set(player, "EditingEnabled", true);
  // The switch does not stick while there is no movie to edit.
  EXPECT_EQ(get(player, "EditingEnabled"), Value(false));
  EXPECT_TRUE(debugLines.empty());
  EXPECT_EQ(runtime.moviePlayerFrame(player).width, 0);
}

// The control holds a reference on the Movie it shows until another replaces it; what is no
// Movie, or a bad buffer, is refused with an Error.
TEST_F(PlayerTest, ControlHoldsItsMovieAndRefusesWhatIsNone) {
  Ref movie = runtime.openMovie(pngMovie());
  Ref player = showing(movie);
  // One reference is the test's own Ref, the other the control's.
  EXPECT_EQ(movie.referenceCount(), 2);
  EXPECT_EQ(runtime.moviePlayerMovie(player), movie);
  EXPECT_THROW(runtime.setMoviePlayerMovie(player, runtime.string("clip")), orva::Error);
  // Here the movie is acceptable but the object to receive it is no player.
  EXPECT_THROW(runtime.setMoviePlayerMovie(movie, movie), orva::Error);
  std::vector<int16_t> samples(8);
  // Three channels are what is refused: 2 frames of 3 samples need 6, so the buffer of 8 is large
  // enough and cannot be the cause.
  EXPECT_THROW(runtime.pullMoviePlayerSound(player, samples.data(), 2, 8000, 3), orva::Error);
  EXPECT_EQ(runtime.moviePlayerMovie(player), movie) << "a refused movie changes nothing";
  // An empty Ref detaches the movie; the count falling back to 1 shows that the control gave its
  // reference up.
  runtime.setMoviePlayerMovie(player, Ref());
  EXPECT_EQ(movie.referenceCount(), 1);
  EXPECT_EQ(MCGetIndMovie(controllerOf(player), 0), nullptr);
  EXPECT_EQ(runtime.moviePlayerFrame(player).width, 0);
}

TEST_F(PlayerTest, PositionClampsBelowZeroAndTruncatesToTheMovieScale) {
  Ref movie = runtime.openMovie(pngMovie());
  Ref player = showing(movie);
  TimeScale scale = 0;
  set(player, "Position", 2.5);
  // 2.5 s * 600 = 1500 units; the call also fills in the scale those units are counted in.
  EXPECT_EQ(MCGetCurrentTime(controllerOf(player), &scale), 1500);
  EXPECT_EQ(scale, 600);
  EXPECT_DOUBLE_EQ(seconds(player, "Position"), 2.5);
  set(player, "Position", -5.0);
  EXPECT_EQ(MCGetCurrentTime(controllerOf(player), &scale), 0);
  // 1/7 s is 85.71 units: truncated, not rounded.
  set(player, "SelStart", 1.0 / 7.0);
  set(player, "SelLength", 0.5);
  // Neither value can come out as -1 from the settings above, so a call that wrote nothing would
  // be noticed.
  TimeValue begin = -1, duration = -1;
  GetMovieSelection(movieOf(player), &begin, &duration);
  EXPECT_EQ(begin, 85);
  EXPECT_EQ(duration, 300);
  // What reads back is the truncated unit, 85 / 600 = 0.1417 s, and not the 0.1429 s that was set.
  EXPECT_DOUBLE_EQ(seconds(player, "SelStart"), 85 / 600.0);
  EXPECT_DOUBLE_EQ(seconds(player, "SelLength"), 0.5);
}

TEST_F(PlayerTest, VolumeClampsAndAMutedVolumeReadsAsItsUnsignedValue) {
  Ref player = showing(runtime.openMovie(pngMovie()));
  set(player, "Volume", 300);
  EXPECT_EQ(get(player, "Volume"), Value(256));
  set(player, "Volume", -10);
  EXPECT_EQ(get(player, "Volume"), Value(0));
  set(player, "Volume", 200);
  runtime.setMoviePlayerMuted(player, true);
  EXPECT_TRUE(runtime.moviePlayerMuted(player));
  // Muting keeps the level as a negative volume, -200, which read as an unsigned 16-bit number is
  // 65336. That is also how unmuting can bring 200 back.
  EXPECT_EQ(get(player, "Volume"), Value(65536 - 200));
  runtime.setMoviePlayerMuted(player, false);
  EXPECT_EQ(get(player, "Volume"), Value(200));
}

TEST_F(PlayerTest, RateActsOnlyWhilePlayingAndTruncates) {
  Ref player = showing(runtime.openMovie(pngMovie()));
  set(player, "Rate", 2.0);
  // The movie is stopped, so setting a rate neither starts it nor is remembered as its rate.
  EXPECT_EQ(GetMovieRate(movieOf(player)), 0);
  EXPECT_FALSE(runtime.moviePlayerPlaying(player));
  runtime.moviePlayerPlay(player);
  set(player, "Rate", 2.0);
  // Rates are 16.16 fixed point: the upper half holds the whole number, so 2.0 is 0x00020000.
  EXPECT_EQ(GetMovieRate(movieOf(player)), 0x00020000);
  set(player, "Rate", 1.00001);
  // 1.00001 * 65536 is 65536.66. Truncation gives 0x00010000, where rounding would give
  // 0x00010001.
  EXPECT_EQ(GetMovieRate(movieOf(player)), 0x00010000);
  EXPECT_EQ(get(player, "Rate"), Value(1.0));
}

TEST_F(PlayerTest, PlaySelectionAndEditingSwitchesReadBack) {
  Ref player = showing(runtime.openMovie(pngMovie()));
  EXPECT_EQ(get(player, "PlaySelection"), Value(false));
  set(player, "PlaySelection", true);
  EXPECT_EQ(get(player, "PlaySelection"), Value(true));
  set(player, "EditingEnabled", true);
  EXPECT_EQ(get(player, "EditingEnabled"), Value(true));
  set(player, "EditingEnabled", false);
  EXPECT_EQ(get(player, "EditingEnabled"), Value(false));
}

// The VR members over an ordinary movie: the runtime has no VR track to give.
TEST_F(PlayerTest, VrMembersTakeTheirNoInstancePathOnAnOrdinaryMovie) {
  Ref player = showing(runtime.openMovie(pngMovie()));
  set(player, "QTVRZoomSpeed", 0);
  set(player, "QTVRPan", 0.1);
  EXPECT_EQ(get(player, "QTVRZoomSpeed"), Value(0));
  EXPECT_EQ(get(player, "QTVRPan"), Value(0.0));
  EXPECT_EQ(get(player, "QTVRNodeCount"), Value(0));
  EXPECT_EQ(invoke(player, "QTVRNodeTypePanorama", {1}), Value(false));
  EXPECT_EQ(invoke(player, "QTVRHotSpotCount", {1}), Value(0));
  // The word goes in as well as out: 0 asks for the ordinary flags, while the explicit bit asks
  // for the explicitly set ones, as the next test shows.
  SInt32 flags = 0;
  invoke(player, "QTVRToggleHotSpotNames");
  MCDoAction(controllerOf(player), mcActionGetFlags, &flags);
  EXPECT_EQ(flags, 0);  // no instance: the controller's flags are left alone
}

// The toggle's flag word, driven straight on the controller as the VR members drive it.
TEST_F(PlayerTest, ControllerFlagsKeepWhatWasSetExplicitlyApart) {
  Ref player = showing(runtime.openMovie(pngMovie()));
  MovieController mc = controllerOf(player);
  // MCDoAction takes a void* for every action, so small integers travel as the pointer's own
  // value; intptr_t widens them first.
  auto asParameter = [](SInt32 v) { return reinterpret_cast<void*>(static_cast<intptr_t>(v)); };
  MCDoAction(mc, mcActionSetFlags, asParameter(0x11));
  MCDoAction(mc, mcActionSetFlags, asParameter(mcFlagQTVRSuppressHotSpotNames | mcFlagQTVRExplicitFlagSet));
  SInt32 flags = 0;
  MCDoAction(mc, mcActionGetFlags, &flags);
  // The second set carried the explicit bit and went to a separate word, so the ordinary flags
  // still hold what the first one stored.
  EXPECT_EQ(flags, 0x11);
  flags = mcFlagQTVRExplicitFlagSet;
  MCDoAction(mc, mcActionGetFlags, &flags);
  EXPECT_EQ(flags, mcFlagQTVRSuppressHotSpotNames | mcFlagQTVRExplicitFlagSet);
}

// --- Playback against the clock ----------------------------------------------------------------

TEST_F(PlayerTest, TimeAdvancesAtTheRateAgainstTheClock) {
  Ref player = showing(runtime.openMovie(pngMovie()));
  runtime.moviePlayerPlay(player);
  // Position is the rate times the clock's advance: 1.5 s at rate 1 gives 1.5, then 0.75 s at rate
  // 2 adds another 1.5 and gives 3.0.
  advance(1.5);
  EXPECT_DOUBLE_EQ(seconds(player, "Position"), 1.5);
  set(player, "Rate", 2.0);
  advance(0.75);
  EXPECT_DOUBLE_EQ(seconds(player, "Position"), 3.0);
  runtime.moviePlayerStop(player);
  advance(10.0);
  EXPECT_DOUBLE_EQ(seconds(player, "Position"), 3.0);
  // Backward from there.
  runtime.moviePlayerPlay(player, -1.0);
  advance(1.0);
  EXPECT_DOUBLE_EQ(seconds(player, "Position"), 2.0);
}

TEST_F(PlayerTest, PlayingStopsAtTheEndOrWrapsWhenLooping) {
  Ref player = showing(runtime.openMovie(pngMovie()));
  set(player, "Position", 3.5);
  runtime.moviePlayerPlay(player);
  // 3.5 + 2.0 would be 5.5 s, beyond the 4 s movie, so the time is held at 4.0 and the player
  // stops.
  advance(2.0);
  runtime.moviePlayerIdle(player);
  EXPECT_DOUBLE_EQ(seconds(player, "Position"), 4.0);
  EXPECT_FALSE(runtime.moviePlayerPlaying(player));
  // Play at the end starts again from the start; with looping, the end leads round to 0.
  MCDoAction(controllerOf(player), mcActionSetLooping, reinterpret_cast<void*>(1));
  runtime.moviePlayerPlay(player);
  // Play has gone back to 0 from the end, so 4.25 s of playing passes the end once and leaves 4.25
  // - 4.0 = 0.25.
  advance(4.25);
  runtime.moviePlayerIdle(player);
  EXPECT_DOUBLE_EQ(seconds(player, "Position"), 0.25);
  EXPECT_TRUE(runtime.moviePlayerPlaying(player));
}

TEST_F(PlayerTest, PlaySelectionPlaysOverTheSelectionOnly) {
  Ref player = showing(runtime.openMovie(pngMovie()));
  set(player, "SelStart", 1.0);
  set(player, "SelLength", 1.0);
  set(player, "PlaySelection", true);
  runtime.moviePlayerPlay(player);  // from outside the selection: from its start
  EXPECT_DOUBLE_EQ(seconds(player, "Position"), 1.0);
  advance(0.5);
  EXPECT_DOUBLE_EQ(seconds(player, "Position"), 1.5);
  // From 1.5 this would reach 2.5, but the selection covers 1.0 to 2.0, so playing ends at 2.0
  // although the movie goes on to 4.0.
  advance(1.0);
  runtime.moviePlayerIdle(player);
  EXPECT_DOUBLE_EQ(seconds(player, "Position"), 2.0);
  EXPECT_FALSE(runtime.moviePlayerPlaying(player));
  MCDoAction(controllerOf(player), mcActionSetLooping, reinterpret_cast<void*>(1));
  runtime.moviePlayerPlay(player);
  EXPECT_DOUBLE_EQ(seconds(player, "Position"), 1.0);
  // With looping the wrap leads to the selection's start and not to 0: 1.0 + 1.25 = 2.25 is 0.25
  // past the end, hence 1.25.
  advance(1.25);
  EXPECT_DOUBLE_EQ(seconds(player, "Position"), 1.25);
}

// --- Pictures ------------------------------------------------------------------------------------

// Mean absolute difference per channel between our ARGB picture and an RGB24 frame.
double MeanDifference(const orva::PictureImage& ours, const std::vector<uint8_t>& rgb, size_t frame) {
  // The bytes in `rgb` are whole frames packed one after another, so the caller has to pass a
  // frame that exists. At 96x64 a frame has 6144 pixels, and frame 2 begins at byte 2 * 6144 * 3 =
  // 36864.
  const size_t pixels = static_cast<size_t>(ours.width) * ours.height;
  double total = 0;
  for (size_t i = 0; i < pixels; ++i) {
    const uint32_t p = ours.argb[i];
    const uint8_t* q = rgb.data() + (frame * pixels + i) * 3;
    // Alpha is left out, as the RGB24 data has none to compare with.
    total +=
        std::abs(int((p >> 16) & 0xFF) - q[0]) + std::abs(int((p >> 8) & 0xFF) - q[1]) + std::abs(int(p & 0xFF) - q[2]);
  }
  return total / (pixels * 3.0);
}

// H.264 with B-frames at the NTSC rate, as cameras write it; the picture drawn while
// playing, and after jumps back and forth, matches the frame ffmpeg decodes at that time.
TEST_F(PlayerTest, DrawnPictureMatchesFfmpegsFrameAtThatTime) {
  const std::string path = file("camera.mov");
  Ffmpeg(
      "-f lavfi -i testsrc2=size=96x64:rate=30000/1001 -frames:v 45 -c:v libx264 -pix_fmt yuv420p -g 15 -bf 2 "
      "-f mov " +
      shellQuoted(path));
  const std::string raw = file("camera.rgb");
  // The flags ask ffmpeg for accurate rounding and full chroma, which keeps its conversion from
  // YUV from adding avoidable differences to the comparison.
  Ffmpeg("-i " + shellQuoted(path) +
         " -sws_flags bicubic+accurate_rnd+full_chroma_int+full_chroma_inp -f rawvideo -pix_fmt rgb24 " +
         shellQuoted(raw));
  const std::vector<uint8_t> frames = readFile(raw);
  const size_t frameBytes = 96 * 64 * 3, count = frames.size() / frameBytes;
  ASSERT_EQ(count, 45u);

  Ref player = showing(runtime.openMovie(path));
  // Two conversions from YUV may round differently, so the picture need not be equal: it must lie
  // within 2 levels on average and be closer to its own frame than to either neighbour, which
  // catches being off by one. A failed ASSERT leaves the lambda and not the whole test.
  auto check = [&](size_t frame) {
    runtime.moviePlayerIdle(player);
    const orva::PictureImage picture = runtime.moviePlayerFrame(player);
    ASSERT_EQ(picture.width, 96);
    ASSERT_EQ(picture.height, 64);
    const double here = MeanDifference(picture, frames, frame);
    EXPECT_LE(here, 2.0) << "frame " << frame;
    // The first frame has no neighbour before it, and frame - 1 would wrap round in size_t.
    if (frame > 0) {
      EXPECT_LT(here, MeanDifference(picture, frames, frame - 1)) << "frame " << frame;
    }
    if (frame + 1 < count) {
      EXPECT_LT(here, MeanDifference(picture, frames, frame + 1)) << "frame " << frame;
    }
  };
  // Playing: each idle shows the frame whose time the clock has reached (mid-frame times).
  runtime.moviePlayerPlay(player);
  const double frameTime = 1001.0 / 30000.0;
  // Half a frame ahead, the clock sits mid-frame at each check, so rounding to whole microseconds
  // cannot tip it into a neighbouring frame.
  advance(frameTime / 2);
  for (size_t frame = 0; frame < 20; ++frame, advance(frameTime)) check(frame);
  runtime.moviePlayerStop(player);
  // The order mixes a long jump back, a step to the next frame, a jump ahead and another back. Key
  // frames are at most 15 frames apart, so a target like 40 can only be decoded after earlier
  // frames.
  for (size_t frame : {40u, 7u, 8u, 30u, 2u}) {
    set(player, "Position", (frame + 0.5) * frameTime);
    check(frame);
  }
  // Stepping goes frame by frame.
  set(player, "Position", (10 + 0.5) * frameTime);
  runtime.moviePlayerIdle(player);
  // Steps count frames from the one shown: 10 + 1 = 11, then 11 - 2 = 9.
  MCDoAction(controllerOf(player), mcActionStep, reinterpret_cast<void*>(1));
  check(11);
  MCDoAction(controllerOf(player), mcActionStep, reinterpret_cast<void*>(-2));
  check(9);
}

// --- Sound ----------------------------------------------------------------------------------------

TEST_F(PlayerTest, MixedSoundIsThePcmTrackScaledByTheVolumes) {
  const std::string path = file("tone.mov");
  Ffmpeg("-f lavfi -i sine=frequency=440:sample_rate=8000:duration=2 -c:a pcm_s16le -f mov " + shellQuoted(path));
  const std::string raw = file("tone.raw");
  Ffmpeg("-i " + shellQuoted(path) + " -f s16le -acodec pcm_s16le " + shellQuoted(raw));
  const std::vector<uint8_t> bytes = readFile(raw);
  std::vector<int16_t> source(bytes.size() / 2);
  // Copying avoids reading bytes through an int16_t pointer; it gives the right samples where the
  // machine is little-endian, like the s16le data.
  std::memcpy(source.data(), bytes.data(), source.size() * 2);
  ASSERT_EQ(source.size(), 16000u);

  Ref player = showing(runtime.openMovie(path));
  std::vector<int16_t> pulled(800);
  // Stopped: silence.
  EXPECT_EQ(runtime.pullMoviePlayerSound(player, pulled.data(), 800, 8000, 1), 800);
  EXPECT_EQ(pulled, std::vector<int16_t>(800, 0));

  set(player, "Position", 0.5);
  runtime.moviePlayerPlay(player);
  runtime.pullMoviePlayerSound(player, pulled.data(), 800, 8000, 1);
  // 0.5 s at 8000 samples a second is sample 4000, and 800 samples lead up to 4800. Volume is
  // untouched, so the samples must match exactly.
  EXPECT_EQ(pulled, std::vector<int16_t>(source.begin() + 4000, source.begin() + 4800));
  // The next pull follows on, at half volume; stereo carries it on both sides.
  set(player, "Volume", 128);
  std::vector<int16_t> stereo(1600);
  // The clock does not move in this test, so sound starting at sample 4800 shows that a pull goes
  // on from the end of the one before.
  runtime.pullMoviePlayerSound(player, stereo.data(), 800, 8000, 2);
  for (size_t i = 0; i < 800; ++i) {
    // 128 of 256 is half volume. lround takes halves away from zero, so a sample of 3 becomes 2
    // and -3 becomes -2.
    const auto expected = static_cast<int16_t>(std::lround(source[4800 + i] * 0.5));
    ASSERT_EQ(stereo[2 * i], expected) << i;
    ASSERT_EQ(stereo[2 * i + 1], expected) << i;
  }
  runtime.setMoviePlayerMuted(player, true);
  runtime.pullMoviePlayerSound(player, pulled.data(), 800, 8000, 1);
  EXPECT_EQ(pulled, std::vector<int16_t>(800, 0));
}

// AAC as phones write it, decoded through the codec library: what the mixer gives after a
// jump into the middle, pull after pull, is what ffmpeg decodes there.
TEST_F(PlayerTest, MixedSoundOfAnAacTrackIsWhatFfmpegDecodes) {
  const std::string path = file("voice.mov");
  Ffmpeg("-f lavfi -i sine=frequency=300:sample_rate=44100:duration=2 -c:a aac -b:a 128k -f mov " + shellQuoted(path));
  const std::string raw = file("voice.raw");
  Ffmpeg("-i " + shellQuoted(path) + " -f s16le -acodec pcm_s16le " + shellQuoted(raw));
  const std::vector<uint8_t> bytes = readFile(raw);
  std::vector<int16_t> source(bytes.size() / 2);
  std::memcpy(source.data(), bytes.data(), source.size() * 2);
  // Allows the decoded file to fall up to 1024 samples, one AAC frame, short of the full two
  // seconds. The pulls below end at sample 22050 + 3 * 4410 = 35280, well inside it.
  ASSERT_GE(source.size(), 44100u * 2 - 1024);

  Ref player = showing(runtime.openMovie(path));
  set(player, "Position", 0.5);
  runtime.moviePlayerPlay(player);
  std::vector<int16_t> pulled(4410);
  for (int pull = 0; pull < 3; ++pull) {
    runtime.pullMoviePlayerSound(player, pulled.data(), 4410, 44100, 1);
    int worst = 0;
    for (size_t i = 0; i < pulled.size(); ++i)
      worst = std::max(worst, std::abs(pulled[i] - source[22050 + pull * 4410 + i]));
    // One level of difference is allowed for rounding; a start that was off by a sample would show
    // far larger errors on a sine.
    EXPECT_LE(worst, 1) << "pull " << pull;
  }
}

// --- Editing -----------------------------------------------------------------------------------

class PlayerEditingTest : public PlayerTest {
 protected:
  // The initializers run in the order the members are declared, so `path` must stay ahead of
  // `frames`: the sums are read from the file that pngMovie writes.
  PlayerEditingTest() : path(pngMovie()), frames(videoFrameSums(path)) {}

  // Each pair is a first frame and a count, not an end: {{0, 10}, {15, 25}} gives frames 0 to 9
  // and 15 to 39, the movie without 10 to 14.
  std::vector<std::string> pick(std::initializer_list<std::pair<int, int>> ranges) {
    std::vector<std::string> out;
    for (auto [first, count] : ranges) out.insert(out.end(), frames.begin() + first, frames.begin() + first + count);
    return out;
  }
  // What the movie holds now, as ffmpeg plays it from its file.
  std::vector<std::string> committed(const Ref& editable) {
    // The sums are read from the fixture's own file, so this works just for an EditableMovie
    // opened from `path`, and without the commit the file would still hold the earlier state.
    EXPECT_EQ(invoke(editable, "CommitChanges"), Value(true));
    return videoFrameSums(path);
  }
  void select(const Ref& player, double start, double length) {
    set(player, "SelStart", start);
    set(player, "SelLength", length);
  }
  // Returns -1 when the scrap holds no movie, which sets that apart from an empty one.
  // NewMovieFromScrap hands over a new movie that has to be disposed of here.
  TimeValue scrapDuration() {
    Movie scrapMovie = NewMovieFromScrap(0);
    if (scrapMovie == nullptr) return -1;
    const TimeValue d = GetMovieDuration(scrapMovie);
    DisposeMovie(scrapMovie);
    return d;
  }

  std::string path;
  std::vector<std::string> frames;
};

TEST_F(PlayerEditingTest, EditsDoNothingWhileEditingIsDisabled) {
  Ref editable = openEditable(path);
  Ref player = showing(editable);
  select(player, 1.0, 0.5);
  invoke(player, "Cut");
  invoke(player, "Clear");
  invoke(player, "Trim");
  EXPECT_EQ(GetMovieDuration(movieOf(player)), 2400);
  // The fixture's private scrap starts out empty, so -1 shows that the refused Cut copied nothing
  // either.
  EXPECT_EQ(scrapDuration(), -1);
  // Starting with every bit set makes the check below fail if the call writes nothing.
  SInt32 info = -1;
  MCGetControllerInfo(controllerOf(player), &info);
  EXPECT_EQ(info & (mcInfoEditingEnabled | mcInfoCutAvailable | mcInfoUndoAvailable), 0);
}

TEST_F(PlayerEditingTest, EditsAndUndosGiveTheMoviesAndScrapTheyShould) {
  Ref editable = openEditable(path);
  // Taken before any edit, as the reference for the comparison at the end.
  const int32_t changes = runtime.movieChangeCount(editable);
  Ref player = showing(editable);
  set(player, "EditingEnabled", true);
  MovieController mc = controllerOf(player);
  SInt32 info = 0;
  MCGetControllerInfo(mc, &info);
  EXPECT_EQ(info & (mcInfoUndoAvailable | mcInfoCutAvailable | mcInfoPasteAvailable), 0);

  select(player, 1.0, 0.5);  // frames 10 to 14
  MCGetControllerInfo(mc, &info);
  EXPECT_EQ(info & (mcInfoCutAvailable | mcInfoCopyAvailable | mcInfoClearAvailable),
            mcInfoCutAvailable | mcInfoCopyAvailable | mcInfoClearAvailable);
  invoke(player, "Cut");
  // The half second cut out is 0.5 * 600 = 300 units.
  EXPECT_EQ(scrapDuration(), 300);
  MCGetControllerInfo(mc, &info);
  EXPECT_EQ(info & (mcInfoUndoAvailable | mcInfoPasteAvailable), mcInfoUndoAvailable | mcInfoPasteAvailable);
  EXPECT_EQ(committed(editable), pick({{0, 10}, {15, 25}}));

  // A copy with nothing selected leaves the scrap as it was.
  select(player, 0.0, 0.0);
  invoke(player, "Copy");
  EXPECT_EQ(scrapDuration(), 300);
  invoke(player, "Paste");  // at 0
  // The five cut frames are back but now lead the movie, so it has 40 frames again in a new order.
  EXPECT_EQ(committed(editable), pick({{10, 5}, {0, 10}, {15, 25}}));

  select(player, 0.5, 0.5);
  invoke(player, "Clear");  // frames 5 to 9 of that: 0 to 4 of the original
  EXPECT_EQ(committed(editable), pick({{10, 5}, {5, 5}, {15, 25}}));

  select(player, 0.5, 2.0);
  invoke(player, "Copy");
  EXPECT_EQ(scrapDuration(), 1200);
  invoke(player, "Trim");
  // The 2 s that were kept are now the whole movie, so the selection that began at 0.5 begins at
  // 0.
  EXPECT_DOUBLE_EQ(seconds(player, "SelStart"), 0.0);
  EXPECT_DOUBLE_EQ(seconds(player, "SelLength"), 2.0);
  // Before the trim the movie was 10 to 14, 5 to 9, 15 to 39. 0.5 s to 2.5 s are its places 5 to
  // 24, which hold 5 to 9 and then 15 to 29.
  EXPECT_EQ(committed(editable), pick({{5, 5}, {15, 15}}));

  // Undo goes back one edit at a time, and the Copy before the trim does not count as one. Four
  // edits were made, cut, paste, clear and trim, so four undos restore the original.
  invoke(player, "Undo");  // the trim
  invoke(player, "Undo");  // the clear
  EXPECT_EQ(committed(editable), pick({{10, 5}, {0, 10}, {15, 25}}));
  invoke(player, "Undo");
  invoke(player, "Undo");
  MCGetControllerInfo(mc, &info);
  EXPECT_EQ(info & mcInfoUndoAvailable, 0);
  invoke(player, "Undo");  // nothing more to take back
  EXPECT_EQ(committed(editable), frames);
  // The control's edits never mark the EditableMovie changed.
  EXPECT_EQ(runtime.movieChangeCount(editable), changes);
}

TEST_F(PlayerEditingTest, PastedMovieSavedThroughEditableMoviePlaysInFfmpeg) {
  Ref other = runtime.openMovie(pngMovie());
  Ref source = showing(other);
  set(source, "EditingEnabled", true);
  select(source, 3.0, 1.0);
  invoke(source, "Copy");

  const std::string target = file("target.mov");
  // The other pattern gives frames unlike the source's, so the sums tell which movie a frame came
  // from.
  Ffmpeg("-f lavfi -i testsrc2=size=64x48:rate=10 -frames:v 20 -c:v png -movie_timescale 600 -f mov " +
         shellQuoted(target));
  const std::vector<std::string> targetFrames = videoFrameSums(target);
  Ref editable = openEditable(target);
  Ref player = showing(editable);
  set(player, "EditingEnabled", true);
  // Length 0 makes this an insertion point, and nothing of the target is replaced by the paste.
  select(player, 1.0, 0.0);
  invoke(player, "Paste");
  EXPECT_EQ(invoke(editable, "CommitChanges"), Value(true));
  // 1.0 s is 10 frames in, so the result is 10 target frames, the source's last 10 (3.0 s to 4.0
  // s), then the target's other 10.
  std::vector<std::string> expected(targetFrames.begin(), targetFrames.begin() + 10);
  expected.insert(expected.end(), frames.begin() + 30, frames.end());
  expected.insert(expected.end(), targetFrames.begin() + 10, targetFrames.end());
  // The pasted frames stay in the source's file, which ffmpeg does not follow into: the
  // saved movie is opened anew and flattened into a file that holds them all.
  Ref reopened = openEditable(target);
  set(reopened, "SaveOnClose", false);
  const std::string flat = file("target-flat.mov");
  invoke(reopened, "Flatten", {folderItem(flat), false, true, false});
  EXPECT_EQ(videoFrameSums(flat), expected);
}

}  // namespace
}  // namespace movietest
