// EditableMovie's properties through the host: seconds and time values, the clamped
// position, the cursor behind EOF and Picture, the selection, and the frames Picture and
// Poster show compared with what ffmpeg decodes.
#include <gtest/gtest.h>

#include <climits>

#include "plugin/movie_test_support.h"
#include "api/Movies.h"

namespace movietest {
namespace {

// Keeps the path of the movie it opened, so that a test can have ffmpeg decode the same file and
// compare its frames with what the plugin shows.
class PropertiesTest : public MovieTest {
 protected:
  // Four seconds of ffmpeg's pattern, ten frames a second, losslessly.
  orva::Ref openPattern(int frames = 40) {
    path = file("pattern.mov");
    makeFfmpegMovie(path, "png", frames);
    return openEditable(path);
  }
  std::string path;
};

TEST_F(PropertiesTest, PositionIsClampedToTheMovieAndTruncatedToItsTimeScale) {
  orva::Ref movie = openPattern();
  ASSERT_TRUE(movie);
  set(movie, "TimeScale", 30);
  ASSERT_EQ(get(movie, "TimeDuration").asInteger(), 120);
  const struct {
    double seconds;
    int32_t timeValue;
  } cases[] = {
      {1.999, 59},   // 59.97 units truncated
      {2.0, 60},
      {-1.0, 0},     // before the start
      {100.0, 120},  // past the end: the duration
      {1e10, 0},     // beyond 32 bits: the conversion's INT32_MIN, then clamped
      {0.0, 0},
  };
  // The cases share one movie and run in order. 1e10 comes right after 100.0 has left the time at
  // 120, so the 0 read there comes from its own set and not from an earlier value.
  for (const auto& c : cases) {
    set(movie, "Position", c.seconds);
    EXPECT_EQ(get(movie, "TimeValue").asInteger(), c.timeValue) << "Position " << c.seconds;
    // Reading gives the truncated unit back, not the seconds that were set: 1.999 is kept as 59
    // units and reads as 59 / 30, about 1.967.
    EXPECT_DOUBLE_EQ(get(movie, "Position").asDouble(), c.timeValue / 30.0) << "Position " << c.seconds;
  }
}

TEST_F(PropertiesTest, TimeValueIsPassedWithoutClamping) {
  orva::Ref movie = openPattern();
  ASSERT_TRUE(movie);
  const int32_t duration = get(movie, "TimeDuration").asInteger();
  set(movie, "TimeValue", duration / 2);
  EXPECT_EQ(get(movie, "TimeValue").asInteger(), duration / 2);
  EXPECT_DOUBLE_EQ(get(movie, "Position").asDouble(), 2.0);
}

TEST_F(PropertiesTest, DurationAndTimeScaleAgree) {
  orva::Ref movie = openPattern(30);
  ASSERT_TRUE(movie);
  set(movie, "TimeScale", 30);
  EXPECT_EQ(get(movie, "TimeScale").asInteger(), 30);
  // The length in seconds stays 3.0 while the unit count follows the scale: 3 * 30 = 90 here, 3 *
  // 600 = 1800 below.
  EXPECT_EQ(get(movie, "TimeDuration").asInteger(), 90);
  EXPECT_EQ(get(movie, "Duration").asDouble(), 3.0);
  set(movie, "TimeScale", 600);
  EXPECT_EQ(get(movie, "TimeDuration").asInteger(), 1800);
  EXPECT_EQ(get(movie, "Duration").asDouble(), 3.0);
}

TEST_F(PropertiesTest, EOFFollowsTheCursorNotTheMoviesOwnTime) {
  orva::Ref movie = openPattern();
  ASSERT_TRUE(movie);
  EXPECT_FALSE(get(movie, "EOF").asBoolean());
  set(movie, "Position", 1000.0);
  EXPECT_TRUE(get(movie, "EOF").asBoolean());
  set(movie, "Position", 3.9);
  EXPECT_FALSE(get(movie, "EOF").asBoolean());

  // A time change made outside the class shows only once the cursor is read again.
  Movie toolboxMovie = reinterpret_cast<Movie>(static_cast<intptr_t>(get(movie, "Handle").asInteger()));
  // Zeroing leaves the high half of the 64-bit value and the time base empty, so the low half and
  // the scale alone name the end of the movie.
  TimeRecord end{};
  end.value.lo = static_cast<UInt32>(GetMovieDuration(toolboxMovie));
  end.scale = GetMovieTimeScale(toolboxMovie);
  SetMovieTime(toolboxMovie, &end);
  EXPECT_FALSE(get(movie, "EOF").asBoolean());
  get(movie, "Position");
  // The read of Position just above refreshed the cursor from the movie's own time; until then it
  // still stood at 3.9 s.
  EXPECT_TRUE(get(movie, "EOF").asBoolean());
}

TEST_F(PropertiesTest, CursorKeepsItsUnitsWhenTheTimeScaleChanges) {
  orva::Ref movie = openPattern();
  ASSERT_TRUE(movie);
  set(movie, "TimeScale", 600);
  set(movie, "Position", 1.0);  // cursor 600 units
  set(movie, "TimeScale", 30);  // duration now 120 units; the cursor still says 600
  EXPECT_TRUE(get(movie, "EOF").asBoolean());
  // This read takes the movie's own time, still 1 s, and renews the cursor as 30 units of 120, so
  // EOF turns false on the next line.
  EXPECT_DOUBLE_EQ(get(movie, "Position").asDouble(), 1.0);
  EXPECT_FALSE(get(movie, "EOF").asBoolean());
}

TEST_F(PropertiesTest, HandleIsTheMovieTheHostMoviePartHolds) {
  orva::Ref movie = openPattern();
  ASSERT_TRUE(movie);
  Movie toolboxMovie = reinterpret_cast<Movie>(static_cast<intptr_t>(get(movie, "Handle").asInteger()));
  ASSERT_NE(toolboxMovie, nullptr);
  EXPECT_EQ(GetMovieDuration(toolboxMovie), get(movie, "TimeDuration").asInteger());
  EXPECT_EQ(GetMovieTrackCount(toolboxMovie), get(movie, "TrackCount").asInteger());
}

TEST_F(PropertiesTest, SelectionSettersSendTheOtherHalfAsLastSeen) {
  orva::Ref movie = openPattern();
  ASSERT_TRUE(movie);
  set(movie, "SelStart", 1.5);
  EXPECT_DOUBLE_EQ(get(movie, "SelStart").asDouble(), 1.5);
  EXPECT_DOUBLE_EQ(get(movie, "SelLength").asDouble(), 0.0) << "no earlier selection: duration 0";
  set(movie, "SelLength", 0.25);
  EXPECT_DOUBLE_EQ(get(movie, "SelStart").asDouble(), 1.5);
  EXPECT_DOUBLE_EQ(get(movie, "SelLength").asDouble(), 0.25);

  // The setter sends the start it last saw, not what the toolbox now holds.
  Movie toolboxMovie = reinterpret_cast<Movie>(static_cast<intptr_t>(get(movie, "Handle").asInteger()));
  // One second is `scale` units, so this selects 3 s to 4 s behind the class's back, unlike the
  // 1.5 s and 0.25 s it last read. A setter that asked the toolbox first would give a SelStart of
  // 3.0 below.
  const TimeScale scale = GetMovieTimeScale(toolboxMovie);
  SetMovieSelection(toolboxMovie, scale * 3, scale);
  set(movie, "SelLength", 0.5);
  EXPECT_DOUBLE_EQ(get(movie, "SelStart").asDouble(), 1.5);
  EXPECT_DOUBLE_EQ(get(movie, "SelLength").asDouble(), 0.5);
}

// The frame ffmpeg decodes as frame `index` of a file, as 0xAARRGGBB words.
std::vector<uint32_t> FfmpegFrame(const std::string& path, int index) {
  // The comma inside eq() needs a backslash, because ffmpeg would otherwise take it as the end of
  // the filter. Error text is not merged into the output, which carries raw pixels.
  const CommandResult r = run("ffmpeg -v error -i " + shellQuoted(path) + " -vf " +
                              shellQuoted("select=eq(n\\," + std::to_string(index) + ")") +
                              " -frames:v 1 -f rawvideo -pix_fmt rgb24 -");
  std::vector<uint32_t> pixels;
  // An empty result differs from the pixels of a real picture, so a failed ffmpeg run fails the
  // comparison rather than passing it.
  if (!r.ok) return pixels;
  for (size_t at = 0; at + 3 <= r.output.size(); at += 3) {
    // Going through uint8_t keeps a signed char from extending its sign: 0xFF would become
    // 0xFFFFFFFF and spill into the other channels.
    const auto byte = [&](size_t i) { return static_cast<uint32_t>(static_cast<uint8_t>(r.output[at + i])); };
    pixels.push_back(0xFF000000u | byte(0) << 16 | byte(1) << 8 | byte(2));
  }
  return pixels;
}

TEST_F(PropertiesTest, PictureShowsTheFrameAtTheCursorAsFfmpegDecodesIt) {
  orva::Ref movie = openPattern();
  ASSERT_TRUE(movie);
  // At 10 frames a second 0.35 s lies halfway through frame 3 and 2.05 s halfway through frame 20,
  // so apart from 0.0 no case sits on a frame boundary.
  const struct {
    double position;
    int frame;
  } cases[] = {{0.0, 0}, {0.35, 3}, {2.05, 20}, {3.95, 39}};
  for (const auto& c : cases) {
    set(movie, "Position", c.position);
    orva::Ref picture = get(movie, "Picture").asObject();
    ASSERT_TRUE(picture) << c.position;
    EXPECT_EQ(picture.referenceCount(), 1) << "the caller holds the Picture's only reference";
    const orva::PictureImage image = runtime.picturePixels(picture);
    ASSERT_EQ(image.width, 64);
    ASSERT_EQ(image.height, 48);
    EXPECT_EQ(image.argb, FfmpegFrame(path, c.frame)) << "Position " << c.position;
  }
  // The cursor is still at 3.95 s from the last case, so getting frame 0 shows that Poster does
  // not follow it.
  orva::Ref poster = get(movie, "Poster").asObject();
  ASSERT_TRUE(poster);
  EXPECT_EQ(runtime.picturePixels(poster).argb, FfmpegFrame(path, 0)) << "the poster is at time 0";
}

TEST_F(PropertiesTest, PictureOfAMovieWithoutFramesIsNil) {
  orva::Ref movie = createMovie(file("empty.mov"));
  ASSERT_TRUE(movie);
  set(movie, "SaveOnClose", false);
  EXPECT_TRUE(get(movie, "Picture").isNil());
  EXPECT_TRUE(get(movie, "Poster").isNil());
}

}  // namespace
}  // namespace movietest
