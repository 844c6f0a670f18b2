// Segments copied out of reordered video: H.264 with B-frames, whose samples decode in
// another order than they are shown. A span names the frames it shows; the copy must show
// exactly those, decoded from the sync sample they depend on, after the frames the
// destination already had. ffmpeg decodes the flattened result.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "EditTestSupport.h"

namespace qt::edit::test {
namespace {

using container::test::CommandResult;
using container::test::Json;
using container::test::parseJson;
using container::test::run;
using container::test::shellQuoted;
using movies::test::openMovie;

// One pixel format for all, so that ffmpeg's checksums of their frames compare.
constexpr const char* kVideo = "-frames:v 30 -c:v libx264 -pix_fmt yuv420p -g 12";

// Every movie is made twice: in ffmpeg's movie time scale of 1000, where most frames start
// between two movie units, and in the media's, where every frame start is a movie time.
struct TimeScaleChoice {
  const char* suffix;
  const char* option;
};
const TimeScaleChoice kTimeScales[] = {{"", ""}, {"-exact", "-movie_timescale 15360"}};

struct SourceMovie {
  const char* name;
  const char* arguments;
};
const SourceMovie kDestination = {"a", "-f lavfi -i testsrc=size=160x120:rate=15 -bf 2"};
const SourceMovie kSources[] = {
    {"b", "-f lavfi -i testsrc2=size=160x120:rate=15 -bf 2"},
    {"b_three", "-f lavfi -i testsrc2=size=160x120:rate=15 -bf 3 -x264-params b-adapt=0:b-pyramid=none"},
    // Without B-frames: its pictures are due at their decode times, before the destination's
    // last reordered pictures are done.
    {"b_plain", "-f lavfi -i testsrc2=size=160x120:rate=15 -bf 0"},
};

// A packet as ffprobe lists it, in decode order.
struct Packet {
  int64_t pts = 0;
  bool key = false;
};
struct Probed {
  std::vector<Packet> packets;
  std::vector<char> frameTypes;  // in the order shown
  std::vector<int64_t> framePts;
};

// With the edit list applied ffprobe lists a sample once for every edit that reaches it:
// `options` "-ignore_editlist 1" lists each sample once.
Probed probeVideo(const std::string& path, const std::string& options = "") {
  Probed out;
  const CommandResult r = run("ffprobe -v error " + options + " -select_streams v:0 -show_packets -show_frames "
                              "-show_entries packet=pts,flags:frame=pts,pict_type -of json " + shellQuoted(path));
  Json json;
  if (!r.ok || !parseJson(r.output, json)) {
    ADD_FAILURE() << "ffprobe could not read " << path;
    return out;
  }
  for (const Json& item : json["packets_and_frames"].items) {
    if (item["type"].text == "packet") {
      out.packets.push_back({item["pts"].asInteger(), item["flags"].text.find('K') != std::string::npos});
    } else if (item["type"].text == "frame") {
      out.frameTypes.push_back(item["pict_type"].text.empty() ? '?' : item["pict_type"].text[0]);
      out.framePts.push_back(item["pts"].asInteger());
    }
  }
  return out;
}

// The samples a copy of the shown frames [first, first + count) needs, in decode order: from
// the key frame before the first of them to decode through the last of them to decode.
size_t samplesNeeded(const Probed& source, size_t first, size_t count) {
  const int64_t from = source.framePts[first], to = source.framePts[first + count - 1];
  size_t firstShown = source.packets.size(), lastShown = 0;
  for (size_t i = 0; i < source.packets.size(); ++i) {
    if (source.packets[i].pts < from || source.packets[i].pts > to) continue;
    firstShown = std::min(firstShown, i);
    lastShown = i;
  }
  size_t key = firstShown;
  while (key > 0 && !source.packets[key].key) --key;
  return lastShown - key + 1;
}

class ReorderedSegments : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ = new ScratchFolder;
    auto make = [](const SourceMovie& m) {
      for (const TimeScaleChoice& scale : kTimeScales) {
        const CommandResult r = run("ffmpeg -v error -y " + std::string(m.arguments) + " " + kVideo + " " + scale.option + " " +
                                    shellQuoted(folder_->file(std::string(m.name) + scale.suffix + ".mov")) + " 2>&1");
        if (!r.ok) ADD_FAILURE() << "ffmpeg could not make " << m.name << ": " << r.output;
      }
    };
    make(kDestination);
    for (const SourceMovie& m : kSources) make(m);
  }
  static void TearDownTestSuite() {
    delete folder_;
    folder_ = nullptr;
  }
  void SetUp() override { ASSERT_EQ(EnterMovies(), noErr); }
  static std::string file(const std::string& name) { return folder_->file(name); }

  static ScratchFolder* folder_;
};
ScratchFolder* ReorderedSegments::folder_ = nullptr;

// Movie segments and track segments share the way samples are taken; a track segment with
// media edits open copies the bytes through AddMediaSample instead of referring to them.
enum class Copy { MovieSegment, TrackSegmentCopied };

struct SpanCase {
  const char* name;
  // The picture type of the span's first frame, or '<' for the frame `occurrence` frames
  // before the second key frame.
  char opensOn;
  size_t occurrence;  // which such frame, counted from 0 after the movie's first frame
  size_t frames;      // how many frames the span shows
};

const SpanCase kSpans[] = {
    {"opens on a key frame", 'I', 0, 3},
    {"opens on a P-frame", 'P', 0, 3},
    {"opens on a later P-frame", 'P', 1, 6},
    {"opens on a B-frame", 'B', 0, 3},
    {"opens on a later B-frame", 'B', 2, 6},
    {"a single B-frame", 'B', 1, 1},
    // The last frames of a group decode after the next group's key frame.
    {"ends a group", '<', 2, 2},
    {"crosses into the next group", '<', 3, 6},
};

// A source movie as ffprobe sees it, with the movie times of its frames: a frame is first on
// at the movie unit its start rounds up to.
struct Source {
  Probed probed;
  int64_t movieScale = 0;
  int64_t mediaScale = 0;
  TimeValue duration = 0;

  TimeValue movieTime(size_t frame) const {
    if (frame >= probed.framePts.size()) return duration;
    return static_cast<TimeValue>((probed.framePts[frame] * movieScale + mediaScale - 1) / mediaScale);
  }
  // Where a frame does not start on a movie unit, the unit before it shows a sliver of it,
  // which ffmpeg counts as a frame at an edit's end and drops at an edit's start; spans are
  // chosen so that both their ends are frame starts.
  bool startsOnAMovieUnit(size_t frame) const {
    return frame >= probed.framePts.size() || (probed.framePts[frame] * movieScale) % mediaScale == 0;
  }
  // The occurrence-th frame of a type that opens a span of `frames` such frames; none: past the end.
  size_t spanStart(const SpanCase& span) const {
    const size_t none = probed.frameTypes.size();
    if (span.opensOn == '<') {
      size_t key = 1;
      while (key < none && probed.frameTypes[key] != 'I') ++key;
      const size_t k = key - span.occurrence;
      const bool fits = key < none && span.occurrence < key && k + span.frames <= none;
      return fits && startsOnAMovieUnit(k) && startsOnAMovieUnit(k + span.frames) ? k : none;
    }
    size_t occurrence = span.occurrence;
    for (size_t k = 1; k + span.frames <= probed.frameTypes.size(); ++k)
      if (probed.frameTypes[k] == span.opensOn && startsOnAMovieUnit(k) && startsOnAMovieUnit(k + span.frames) &&
          occurrence-- == 0)
        return k;
    return none;
  }
};

TEST_F(ReorderedSegments, CopiedSpansShowExactlyTheFramesTheyName) {
  int made = 0;
  for (const TimeScaleChoice& scale : kTimeScales) {
    const std::string destinationPath = file(std::string("a") + scale.suffix + ".mov");
    const std::vector<std::string> destinationFrames = decodedFrameSums(destinationPath);
    ASSERT_EQ(destinationFrames.size(), 30u);
    const size_t destinationSamples = probeVideo(destinationPath, "-ignore_editlist 1").packets.size();
    for (const SourceMovie& movie : kSources) {
      const std::string sourcePath = file(std::string(movie.name) + scale.suffix + ".mov");
      Source source;
      source.probed = probeVideo(sourcePath);
      {
        OpenedMovie b;
        openMovie(sourcePath, fsRdPerm, b);
        ASSERT_EQ(b.error, noErr);
        source.movieScale = GetMovieTimeScale(b.movie);
        source.mediaScale = GetMediaTimeScale(GetTrackMedia(GetMovieIndTrack(b.movie, 1)));
        source.duration = GetMovieDuration(b.movie);
      }
      const std::vector<std::string> sourceFrames = decodedFrameSums(sourcePath);
      ASSERT_EQ(sourceFrames.size(), source.probed.frameTypes.size());
      // Frames are told apart by their checksums: a source frame's index in `known` is 30 plus its own.
      std::vector<std::string> known = destinationFrames;
      known.insert(known.end(), sourceFrames.begin(), sourceFrames.end());

      for (const SpanCase& span : kSpans) {
        const size_t first = source.spanStart(span);
        if (first >= source.probed.frameTypes.size()) {
          // A source without B-frames has no span that opens on one, and at ffmpeg's time scale
          // only every third frame starts on a movie unit; at the media's, every other span exists.
          EXPECT_TRUE(std::string(movie.name) == "b_plain" || std::string(scale.suffix).empty())
              << movie.name << scale.suffix << " has no span that " << span.name;
          continue;
        }
        for (const Copy copy : {Copy::MovieSegment, Copy::TrackSegmentCopied}) {
          const char* how = copy == Copy::MovieSegment ? "InsertMovieSegment" : "InsertTrackSegment, media edits open";
          SCOPED_TRACE(std::string(movie.name) + scale.suffix + ", " + span.name + " (frame " + std::to_string(first) +
                       "), " + how);
          const std::string destination = file("dest-" + std::to_string(made) + ".mov");
          const std::string flattened = file("flat-" + std::to_string(made++) + ".mov");
          std::filesystem::copy_file(destinationPath, destination);
          {
            OpenedMovie a, b;
            openMovie(destination, fsRdWrPerm, a);
            openMovie(sourcePath, fsRdPerm, b);
            ASSERT_EQ(a.error, noErr);
            ASSERT_EQ(b.error, noErr);
            const TimeValue in = source.movieTime(first), out = source.movieTime(first + span.frames);
            const TimeValue end = GetMovieDuration(a.movie);
            if (copy == Copy::MovieSegment) {
              ASSERT_EQ(InsertMovieSegment(b.movie, a.movie, in, out - in, end), noErr);
            } else {
              Track into = GetMovieIndTrack(a.movie, 1);
              ASSERT_EQ(BeginMediaEdits(GetTrackMedia(into)), noErr);
              ASSERT_EQ(InsertTrackSegment(GetMovieIndTrack(b.movie, 1), into, in, out - in, end), noErr);
              ASSERT_EQ(EndMediaEdits(GetTrackMedia(into)), noErr);
            }
            EXPECT_EQ(GetMovieDuration(a.movie), end + (out - in));
            ASSERT_EQ(flattenTo(a.movie, flattened), noErr);
          }
          std::vector<int> expected = frameRange(0, 30);
          for (size_t k = 0; k < span.frames; ++k) expected.push_back(static_cast<int>(30 + first + k));
          EXPECT_EQ(playedFrames(flattened, known), expected);
          EXPECT_EQ(probeVideo(flattened, "-ignore_editlist 1").packets.size(),
                    destinationSamples + samplesNeeded(source.probed, first, span.frames))
              << "the copy takes the samples its frames decode from, and no others";
        }
      }
    }
  }
}

}  // namespace
}  // namespace qt::edit::test
