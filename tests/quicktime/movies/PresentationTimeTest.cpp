// Sample searches on reordered video: an H.264 stream with B-frames decodes its samples in
// another order than it shows them, and every time a caller sees is a time they are shown
// at. The walks are checked against the frames ffprobe says each movie shows.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <sstream>

#include "support/MovieTestSupport.h"

namespace qt::movies::test {
namespace {

using container::test::CommandResult;
using container::test::parseJson;
using container::test::run;
using container::test::shellQuoted;

constexpr Fixed kForward = 0x10000;
constexpr Fixed kBackward = -0x10000;

struct MovieRecipe {
  const char* name;
  // ffmpeg arguments before the output; {bframes} is the movie made by the first recipe.
  const char* arguments;
  bool reordered;  // whether ffprobe must see B-frames in it
};

const MovieRecipe kRecipes[] = {
    {"bframes", "-f lavfi -i testsrc=size=160x120:rate=15 -frames:v 30 -c:v libx264 -g 12 -bf 2", true},
    {"three_bframes",
     "-f lavfi -i testsrc=size=160x120:rate=15 -frames:v 30 -c:v libx264 -g 12 -bf 3 -x264-params b-adapt=0:b-pyramid=none",
     true},
    // x264's own choice of B-frames.
    {"default_x264", "-f lavfi -i testsrc=size=160x120:rate=15 -frames:v 30 -c:v libx264 -g 12", true},
    // The movie's time scale is the media's, so no time rounds on its way to movie time.
    {"media_time_scale", "-f lavfi -i testsrc=size=160x120:rate=15 -frames:v 30 -c:v libx264 -g 12 -bf 2 -movie_timescale 15360",
     true},
    // An empty edit first: the track starts half a second into the movie.
    {"shifted", "-itsoffset 0.5 -i {bframes} -c copy", true},
    // An edit that starts inside a group of pictures, on a frame boundary (0.4 s), with the
    // samples from the key frame before it kept so that it decodes.
    {"cut", "-ss 0.4 -i {bframes} -c copy", true},
    {"no_bframes", "-f lavfi -i testsrc=size=160x120:rate=15 -frames:v 30 -c:v libx264 -g 12 -bf 0", false},
};

class ReorderedMovies : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ = new ScratchFolder;
    for (const MovieRecipe& recipe : kRecipes) {
      std::string arguments = recipe.arguments;
      const std::string base = folder_->file("bframes.mov");
      for (size_t at; (at = arguments.find("{bframes}")) != std::string::npos;) arguments.replace(at, 9, shellQuoted(base));
      const CommandResult made =
          run("ffmpeg -v error -y " + arguments + " " + shellQuoted(folder_->file(std::string(recipe.name) + ".mov")) + " 2>&1");
      if (!made.ok) ADD_FAILURE() << "ffmpeg could not make " << recipe.name << ": " << made.output;
    }
  }
  static void TearDownTestSuite() {
    delete folder_;
    folder_ = nullptr;
  }
  void SetUp() override { ASSERT_EQ(EnterMovies(), noErr); }
  static std::string path(const MovieRecipe& recipe) { return path(recipe.name); }
  static std::string path(const std::string& name) { return folder_->file(name + ".mov"); }

  static ScratchFolder* folder_;
};
ScratchFolder* ReorderedMovies::folder_ = nullptr;

// What ffprobe says the first video stream shows: each frame's time in the movie's time
// scale (the first movie time at which it is on), whether it is a key frame, and the size
// of the packet it came from.
struct ShownFrame {
  TimeValue time = 0;
  bool key = false;
  int64_t bytes = 0;
  char type = '?';
};

std::vector<ShownFrame> framesFfprobeShows(const std::string& file, TimeScale movieScale) {
  const CommandResult r = run("ffprobe -v error -select_streams v:0 -show_frames -show_packets "
                              "-show_entries frame=pts,key_frame,pict_type:packet=pts,size:stream=time_base -of json " +
                              shellQuoted(file));
  Json json;
  if (!r.ok || !parseJson(r.output, json)) {
    ADD_FAILURE() << "ffprobe could not read " << file;
    return {};
  }
  const std::string base = json["streams"][0]["time_base"].text;  // "1/15360"
  const int64_t streamScale = std::stoll(base.substr(base.find('/') + 1));
  // With both asked for, ffprobe lists packets and frames in one array.
  std::map<int64_t, int64_t> packetBytes;
  for (const Json& p : json["packets_and_frames"].items)
    if (p["type"].text == "packet") packetBytes[p["pts"].asInteger()] = p["size"].asInteger();
  std::vector<ShownFrame> frames;
  for (const Json& f : json["packets_and_frames"].items) {
    if (f["type"].text != "frame") continue;
    const int64_t pts = f["pts"].asInteger();
    ShownFrame frame;
    // Rounded up: a frame due between two movie units is first on at the later one.
    frame.time = static_cast<TimeValue>((pts * movieScale + streamScale - 1) / streamScale);
    frame.key = f["key_frame"].asInteger() != 0;
    frame.type = f["pict_type"].text.empty() ? '?' : f["pict_type"].text[0];
    // Without an edit list shift the packet and frame times agree; a shifted stream's packets
    // carry the same shift.
    auto found = packetBytes.find(pts);
    frame.bytes = found == packetBytes.end() ? -1 : found->second;
    frames.push_back(frame);
  }
  return frames;
}

struct Found {
  TimeValue time;
  TimeValue duration;
};

// Every answer of a walk with one kind of search, in the order found: forward from the
// track's start (the start itself counts), or backward from its end.
std::vector<Found> walk(Track track, SInt16 flags, Fixed rate) {
  std::vector<Found> found;
  const bool forward = rate > 0;
  TimeValue t = forward ? 0 : GetTrackDuration(track);
  SInt16 search = static_cast<SInt16>(forward ? flags | nextTimeEdgeOK : flags);
  for (int guard = 0; guard < 1000; ++guard) {
    TimeValue next = -2, duration = -2;
    GetTrackNextInterestingTime(track, search, t, rate, &next, &duration);
    EXPECT_EQ(GetMoviesError(), noErr);
    if (next < 0) break;
    if (!found.empty()) {
      EXPECT_TRUE(forward ? next > t : next < t) << "the search moved the wrong way from " << t;
    }
    found.push_back({next, duration});
    t = next;
    search = flags;
  }
  return found;
}

std::vector<TimeValue> timesOf(const std::vector<Found>& found) {
  std::vector<TimeValue> times;
  for (const Found& f : found) times.push_back(f.time);
  return times;
}

TEST_F(ReorderedMovies, SearchesFindEveryFrameWhereFfprobeShowsIt) {
  for (const MovieRecipe& recipe : kRecipes) {
    SCOPED_TRACE(recipe.name);
    OpenedMovie opened;
    openMovie(path(recipe), fsRdPerm, opened);
    ASSERT_EQ(opened.error, noErr);
    Track track = GetMovieIndTrack(opened.movie, 1);
    ASSERT_NE(track, nullptr);
    const TimeValue trackEnd = GetTrackDuration(track);

    const std::vector<ShownFrame> frames = framesFfprobeShows(path(recipe), GetMovieTimeScale(opened.movie));
    ASSERT_GE(frames.size(), 20u);
    EXPECT_EQ(std::any_of(frames.begin(), frames.end(), [](const ShownFrame& f) { return f.type == 'B'; }), recipe.reordered)
        << "the movie does not exercise what it is meant to";
    std::vector<TimeValue> frameTimes, keyTimes;
    for (const ShownFrame& f : frames) {
      frameTimes.push_back(f.time);
      if (f.key) keyTimes.push_back(f.time);
    }

    const std::vector<Found> samples = walk(track, nextTimeMediaSample, kForward);
    EXPECT_EQ(timesOf(samples), frameTimes);
    EXPECT_EQ(timesOf(walk(track, nextTimeStep, kForward)), frameTimes);
    EXPECT_EQ(timesOf(walk(track, nextTimeSyncSample, kForward)), keyTimes);

    std::vector<TimeValue> backward = timesOf(walk(track, nextTimeMediaSample, kBackward));
    std::reverse(backward.begin(), backward.end());
    EXPECT_EQ(backward, frameTimes);
    std::vector<TimeValue> backwardKeys = timesOf(walk(track, nextTimeSyncSample, kBackward));
    std::reverse(backwardKeys.begin(), backwardKeys.end());
    EXPECT_EQ(backwardKeys, keyTimes);

    // Each frame stays on until the next one starts; the last until the track ends.
    for (size_t k = 0; k < samples.size(); ++k) {
      const TimeValue until = k + 1 < samples.size() ? samples[k + 1].time : trackEnd;
      EXPECT_EQ(samples[k].duration, until - samples[k].time) << "frame " << k;
    }
  }
}

// Searches that start inside a frame, or on its first instant with and without the edge
// counting, and the bytes that frames' spans hold.
TEST_F(ReorderedMovies, SearchesFromInsideAFrameAndDataSizesOfFrames) {
  for (const MovieRecipe& recipe : kRecipes) {
    SCOPED_TRACE(recipe.name);
    OpenedMovie opened;
    openMovie(path(recipe), fsRdPerm, opened);
    ASSERT_EQ(opened.error, noErr);
    Track track = GetMovieIndTrack(opened.movie, 1);
    const TimeValue trackEnd = GetTrackDuration(track);
    const std::vector<ShownFrame> frames = framesFfprobeShows(path(recipe), GetMovieTimeScale(opened.movie));
    ASSERT_GE(frames.size(), 20u);
    // Where a frame's start falls between two movie units, the unit before its first shows a
    // sliver of it, so one frame's span holds its bytes alone only where times map exactly.
    const bool exactTimes = GetMovieTimeScale(opened.movie) == GetMediaTimeScale(GetTrackMedia(track));
    int64_t shownBytes = 0;

    auto search = [&](SInt16 flags, TimeValue from, Fixed rate) {
      TimeValue next = -2;
      GetTrackNextInterestingTime(track, flags, from, rate, &next, nullptr);
      return next;
    };
    for (size_t k = 0; k < frames.size(); ++k) {
      SCOPED_TRACE("frame " + std::to_string(k));
      const TimeValue at = frames[k].time;
      const TimeValue next = k + 1 < frames.size() ? frames[k + 1].time : -1;
      const TimeValue end = k + 1 < frames.size() ? frames[k + 1].time : trackEnd;
      EXPECT_EQ(search(nextTimeMediaSample | nextTimeEdgeOK, at, kForward), at);
      EXPECT_EQ(search(nextTimeMediaSample, at, kForward), next);
      if (end - at > 1) {
        EXPECT_EQ(search(nextTimeMediaSample, at + 1, kForward), next);
        EXPECT_EQ(search(nextTimeMediaSample, at + 1, kBackward), at);
      }
      EXPECT_EQ(search(nextTimeMediaSample | nextTimeEdgeOK, at, kBackward), at);
      ASSERT_GE(frames[k].bytes, 0) << "ffprobe lists no packet for the frame";
      shownBytes += frames[k].bytes;
      if (exactTimes) {
        EXPECT_EQ(GetTrackDataSize(track, at, end - at), frames[k].bytes);
      }
    }
    // Samples that only lead up to the first frame shown are not shown.
    EXPECT_EQ(GetTrackDataSize(track, 0, trackEnd), shownBytes);
  }
}

// An edit may show any presented media time, including the last pictures, which a reordered
// stream shows after its last decode time.
TEST_F(ReorderedMovies, EditsMayShowTheLastPicturesOfAReorderedStream) {
  for (const char* name : {"bframes", "no_bframes"}) {
    SCOPED_TRACE(name);
    OpenedMovie opened;
    openMovie(path(name), fsRdPerm, opened);
    ASSERT_EQ(opened.error, noErr);
    Track track = GetMovieIndTrack(opened.movie, 1);
    Media media = GetTrackMedia(track);
    const TimeScale mediaScale = GetMediaTimeScale(media);
    const std::vector<ShownFrame> frames = framesFfprobeShows(path(name), mediaScale);
    ASSERT_GE(frames.size(), 2u);
    // Media time of the first picture: ffmpeg's edit starts there, and ffprobe counts from it.
    TimeValue firstShown = -1;
    {
      const CommandResult r = run("ffprobe -v error -select_streams v:0 -show_packets -show_entries packet=pts -of csv=p=0 "
                                  "-ignore_editlist 1 " + shellQuoted(path(name)));
      ASSERT_TRUE(r.ok);
      std::istringstream lines(r.output);
      for (std::string line; std::getline(lines, line);)
        if (!line.empty()) firstShown = firstShown < 0 ? std::stoi(line) : std::min<TimeValue>(firstShown, std::stoi(line));
    }
    ASSERT_GE(firstShown, 0);
    const TimeValue frameLength = frames[1].time - frames[0].time;
    const TimeValue shown = frames.back().time + frameLength;  // to the end of the last picture
    const TimeValue before = GetTrackDuration(track);
    EXPECT_EQ(InsertMediaIntoTrack(track, before, firstShown, shown, kForward), noErr);
    EXPECT_GT(GetTrackDuration(track), before);
    EXPECT_EQ(InsertMediaIntoTrack(track, 0, firstShown, shown + 1, kForward), invalidTime);
  }
}

}  // namespace
}  // namespace qt::movies::test
