// Movie controllers as a host's player drives them, on movies built through the C API:
// raw 64x48 frames at ten a second (time scale 600) and a second of 8 kHz 'twos' sound.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "api/Components.h"
#include "api/MovieSound.h"
#include "api/Movies.h"
#include "api/QuickDraw.h"
#include "api/RuntimeHooks.h"
#include "support/MovieTestSupport.h"

namespace qt::movies::test {
namespace {

// Microseconds, moved by hand: adding 500'000 moves a 600-scale movie by 300. It carries over from
// test to test, so tests add to it and never set it.
int64_t gClock = 0;
int64_t FakeClock(void*) { return gClock; }
// Starts 90,000 seconds in, so a movie time worked out across the two clocks' raw readings would
// be far off.
int64_t gOtherClock = 90'000'000'000;
int64_t OtherClock(void*) { return gOtherClock; }

class Controllers : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(EnterMovies(), noErr);
    QTRuntimeSetClock(&FakeClock, nullptr);
    ASSERT_EQ(writeTestMovie(folder.file("built.mov"), 20, true), noErr);
    openMovie(folder.file("built.mov"), fsRdPerm, opened);
    ASSERT_EQ(opened.error, noErr);
    mc = NewMovieController(opened.movie, nullptr, 0);
    ASSERT_NE(mc, nullptr);
  }
  // The controller goes here, before the fixture's members are destroyed, and the null clock takes
  // the fake one out of the runtime.
  void TearDown() override {
    DisposeMovieController(mc);
    QTRuntimeSetClock(nullptr, nullptr);
  }
  // Carries a number in MCDoAction's pointer argument; the 0x10000 given to mcActionPlay is rate
  // 1.0 in 16.16 fixed point.
  static void* Parameter(intptr_t v) { return reinterpret_cast<void*>(v); }
  // Takes 1/600 s units, so 60 is 0.1 s. Only the low half of the 64-bit value is filled and the
  // high half stays zero, so t must not be negative.
  void GoTo(TimeValue t) {
    TimeRecord record{};
    record.value.lo = static_cast<UInt32>(t);
    record.scale = 600;
    MCDoAction(mc, mcActionGoToTime, &record);
  }
  // The offscreen's pixel (x, y) as R, G, B.
  std::vector<uint8_t> Drawn(int x, int y) {
    PixMapHandle pm = GetGWorldPixMap(MCGetControllerPort(mc));
    // Four bytes a pixel with color from the second on; rows are stepped by the pixmap's own row
    // bytes, which may exceed 64 * 4.
    const auto* p = reinterpret_cast<const uint8_t*>(GetPixBaseAddr(pm)) + y * QTGetPixMapHandleRowBytes(pm) + x * 4;
    return {p[1], p[2], p[3]};
  }
  // The source frame is packed at three bytes a pixel without row padding: (5, 7) starts at byte
  // (7 * 64 + 5) * 3 = 1359.
  static std::vector<uint8_t> Raw(int frame, int x, int y) {
    const std::vector<uint8_t> pixels = rawFrame(frame, 64, 48);
    const size_t at = (static_cast<size_t>(y) * 64 + x) * 3;
    return {pixels[at], pixels[at + 1], pixels[at + 2]};
  }

  // Members are destroyed in reverse order, so the opened movie goes before the folder holding its
  // file.
  ScratchFolder folder;
  OpenedMovie opened;
  MovieController mc = nullptr;
};

TEST_F(Controllers, DisposedOrMadeUpControllersAreRefused) {
  MovieController other = NewMovieController(opened.movie, nullptr, 0);
  DisposeMovieController(other);
  // One handle that was valid once and one address that no call returned.
  for (MovieController bad : {other, reinterpret_cast<MovieController>(uintptr_t{0x1230})}) {
    SInt32 info = 0;
    Boolean b = 0;
    int16_t samples[4] = {};
    EXPECT_EQ(MCDoAction(bad, mcActionGetPlaySelection, &b), invalidComponentID);
    EXPECT_EQ(MCGetControllerInfo(bad, &info), invalidComponentID);
    EXPECT_EQ(MCGetIndMovie(bad, 0), nullptr);
    EXPECT_EQ(MCGetControllerPort(bad), nullptr);
    EXPECT_EQ(MCIdle(bad), invalidComponentID);
    EXPECT_EQ(QTRuntimePullControllerSound(bad, samples, 2, 8000, 2), invalidComponentID);
    EXPECT_EQ(MCCut(bad), nullptr);
  }
  EXPECT_EQ(MCGetIndMovie(mc, 0), opened.movie) << "the live controller is untouched";
}

TEST_F(Controllers, AMovieDisposedBehindTheControllerReadsAsNone) {
  Movie movie = opened.movie;
  // Cleared so the fixture keeps no pointer to the movie disposed next.
  opened.movie = nullptr;
  DisposeMovie(movie);
  // An arbitrary marker: still finding 77 below proves the call left the scale unwritten.
  TimeScale scale = 77;
  EXPECT_EQ(MCGetIndMovie(mc, 0), nullptr);
  EXPECT_EQ(MCGetCurrentTime(mc, &scale), 0);
  EXPECT_EQ(scale, 77);
  EXPECT_EQ(MCIdle(mc), noErr);
  EXPECT_EQ(MCDoAction(mc, mcActionPlay, Parameter(0x10000)), badComponentSelector);
}

// Raw frames decode exactly: the offscreen holds the very frame of the current time.
TEST_F(Controllers, MoviesTaskDrawsThePictureOfTheCurrentTime) {
  MCDoAction(mc, mcActionPlay, Parameter(0x10000));
  // 1.25 s falls in the middle of frame 12 (1.2 to 1.3 s), away from either frame boundary.
  gClock += 1'250'000;  // frame 12
  MoviesTask(nullptr, 0);
  EXPECT_EQ(Drawn(5, 7), Raw(12, 5, 7));
  // The last pixel of the last row would show a wrong row stride or a partly drawn frame.
  EXPECT_EQ(Drawn(63, 47), Raw(12, 63, 47));
  // Three frames back from 12 is 9, which MCIdle rather than MoviesTask has to draw below.
  MCDoAction(mc, mcActionStep, Parameter(-3));
  SInt32 info = 0;
  MCGetControllerInfo(mc, &info);
  EXPECT_EQ(info & mcInfoIsPlaying, 0) << "stepping stops";
  MCIdle(mc);
  EXPECT_EQ(Drawn(5, 7), Raw(9, 5, 7));
}

TEST_F(Controllers, ReplacingTheClockKeepsAPlayingMoviesTime) {
  MCDoAction(mc, mcActionPlay, Parameter(0x10000));
  gClock += 500'000;
  TimeScale scale = 0;
  EXPECT_EQ(MCGetCurrentTime(mc, &scale), 300);
  QTRuntimeSetClock(&OtherClock, nullptr);  // reading far from the first's
  EXPECT_EQ(MCGetCurrentTime(mc, &scale), 300);
  // A tenth of a second on the new clock adds 60 units to the 300 carried over.
  gOtherClock += 100'000;
  EXPECT_EQ(MCGetCurrentTime(mc, &scale), 360);
}

// 'twos' is big-endian; the track's volume and the media's balance apply per side.
TEST_F(Controllers, MixOfABigEndianTrackFollowsVolumeAndBalance) {
  Track sound = GetMovieIndTrack(opened.movie, 2);
  ASSERT_NE(sound, nullptr);
  // Volume is 8.8 fixed point, so 0x80 is one half.
  SetTrackVolume(sound, 0x80);
  ASSERT_EQ(MediaSetSoundBalance(GetMediaHandler(GetTrackMedia(sound)), 64), noErr);  // halfway right
  const std::vector<uint8_t> tone = toneSamples(800);
  GoTo(60);  // 0.1 s: sample 800
  MCDoAction(mc, mcActionPlay, Parameter(0x10000));
  std::vector<int16_t> mixed(2 * 400);
  // Counts are in sample frames: 400 of them fill 800 interleaved left and right values.
  ASSERT_EQ(QTRuntimePullControllerSound(mc, mixed.data(), 400, 8000, 2), 400);
  for (size_t i = 0; i < 400; ++i) {
    // High byte first; the cast restores the sign, so bytes FF FE become -2.
    const auto s = static_cast<int16_t>(tone[2 * i] << 8 | tone[2 * i + 1]);
    // Gains are multiplied before a single rounding: a sample of 1000 gives 250 on the left and
    // 500 on the right.
    ASSERT_EQ(mixed[2 * i], static_cast<int16_t>(std::lround(s * 0.5 * 0.5))) << i;  // left: half volume, half pan
    ASSERT_EQ(mixed[2 * i + 1], static_cast<int16_t>(std::lround(s * 0.5))) << i;
  }
}

TEST_F(Controllers, PasteFromAMovieAndUndoUntilTheMovieAsGiven) {
  MCEnableEditing(mc, 1);
  const TimeValue duration = GetMovieDuration(opened.movie);
  SetMovieSelection(opened.movie, 120, 180);
  Movie copy = MCCopy(mc);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(GetMovieDuration(copy), 180);
  // An empty selection makes the paste a pure insert, replacing nothing.
  SetMovieSelection(opened.movie, 0, 0);
  EXPECT_EQ(MCPaste(mc, copy), noErr);
  // Without this the second paste would replace the first, and the movie would grow by 180 instead
  // of 360.
  SetMovieSelection(opened.movie, 0, 0);  // a paste selects what it put in
  EXPECT_EQ(MCPaste(mc, copy), noErr);
  EXPECT_EQ(GetMovieDuration(opened.movie), duration + 360);
  // Takes back the latest paste only, leaving 180 of the 360 added.
  EXPECT_EQ(MCUndo(mc), noErr);
  EXPECT_EQ(GetMovieDuration(opened.movie), duration + 180);
  // Another movie drops the history: undo there takes back nothing of this one.
  EXPECT_EQ(MCSetMovie(mc, copy, nullptr, Point{}), noErr);
  MCEnableEditing(mc, 1);
  EXPECT_EQ(MCUndo(mc), noErr);
  EXPECT_EQ(GetMovieDuration(copy), 180);
  EXPECT_EQ(MCSetMovie(mc, opened.movie, nullptr, Point{}), noErr);
  SInt32 info = 0;
  MCGetControllerInfo(mc, &info);
  EXPECT_EQ(info & mcInfoUndoAvailable, 0);
  EXPECT_EQ(GetMovieDuration(opened.movie), duration + 180);
  // The controller is back on the opened movie by now, so the copy is no longer in its use.
  DisposeMovie(copy);
}

}  // namespace
}  // namespace qt::movies::test
