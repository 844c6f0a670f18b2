// What the host tells programs about a movie where no plugin member does: its user data
// types, a track's dimensions, the times its samples start, what reading its file left out.
// Checked against the file's own bytes and against ffprobe.
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "host_fixture.h"

using orva::Ref;

namespace {

// Runs the command through the shell and gathers its standard output until fread returns 0. A
// nonzero exit status fails the test without ending it, so the caller still gets the text. If
// popen fails, the result is an empty string.
std::string Output(const std::string& command) {
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[4096];
    // The byte count goes to append, so output holding zero bytes is kept whole.
    for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
    EXPECT_EQ(pclose(pipe), 0) << command;
  }
  return out;
}

// Reads four bytes as a big-endian number, the order QuickTime files use: 00 00 01 10 gives 272.
// The caller must make sure that at + 4 does not pass the end of bytes.
std::uint32_t Big32(const std::string& bytes, std::size_t at) {
  std::uint32_t value = 0;
  // The cast to unsigned char keeps a byte of 0x80 or more from being sign-extended and setting
  // the higher bits.
  for (int i = 0; i < 4; ++i) value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

// The child atoms of the atom path (e.g. {"moov", "udta"}) as (type, count) in first-seen order.
std::vector<orva::UserDataTypeCount> ChildTypes(const std::string& bytes, std::vector<std::string> path) {
  // begin and end bound the body of the atom being searched. They start as the whole file and
  // narrow with each path step, so udta is looked for only inside moov.
  std::size_t begin = 0;
  std::size_t end = bytes.size();
  for (const std::string& wanted : path) {
    bool found = false;
    // An atom starts with a 4-byte size and a 4-byte type, so fewer than 8 bytes left cannot be
    // one.
    for (std::size_t at = begin; at + 8 <= end;) {
      const std::uint32_t size = Big32(bytes, at);
      // The size counts its own 8-byte header. Stopping at a smaller one also keeps a size of 0
      // from looping forever, and the second test keeps a child from running past its parent.
      if (size < 8 || size > end - at) break;
      if (bytes.compare(at + 4, 4, wanted) == 0) {
        begin = at + 8;
        end = at + size;
        found = true;
        break;
      }
      at += size;
    }
    // A missing path step gives an empty list, so a caller comparing lists has to check that this
    // one is not empty.
    if (!found) return {};
  }
  std::vector<orva::UserDataTypeCount> types;
  for (std::size_t at = begin; at + 8 <= end;) {
    const std::uint32_t size = Big32(bytes, at);
    if (size < 8 || size > end - at) break;
    const std::uint32_t type = Big32(bytes, at + 4);
    bool counted = false;
    // The raised count is never zero, so it also serves as the found flag. Children of types A, B,
    // A become (A, 2), (B, 1).
    for (auto& entry : types)
      if (entry.type == type) counted = ++entry.count;
    if (!counted) types.push_back({type, 1});
    at += size;
  }
  return types;
}

class MovieFactsTest : public HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    // The process id keeps test programs running at the same time out of each other's folders.
    folder_ = std::filesystem::temp_directory_path() / ("host-facts-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder_);
    movie_ = folder_ / "clip.mov";
    // Key frames every 4 frames, no reordering: sample times are presentation times.
    Output("ffmpeg -v error -y -nostdin -f lavfi -i testsrc=size=96x54:rate=10:duration=2 -f lavfi -i "
        "sine=sample_rate=8000:duration=2 -c:v libx264 -pix_fmt yuv420p -bf 0 -g 4 -c:a pcm_s16le "
        "-metadata title=Facts -metadata comment=One -metadata artist=Someone '" + movie_.string() + "' 2>&1");
  }
  void TearDown() override {
    HostTest::TearDown();
    // The folder goes last, after the host has been torn down.
    std::filesystem::remove_all(folder_);
  }

  std::filesystem::path folder_;
  std::filesystem::path movie_;
};

TEST_F(MovieFactsTest, UserDataTypesAreTheFileItemsInOrderWithTheirCounts) {
  std::ifstream in(movie_, std::ios::binary);
  // The extra parentheses round the first iterator keep this from being parsed as a function
  // declaration.
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::vector<orva::UserDataTypeCount> expected = ChildTypes(bytes, {"moov", "udta"});
  // ChildTypes returns nothing when the path is missing, and two empty lists would compare equal.
  // This makes sure there is something to compare.
  ASSERT_GE(expected.size(), 3u) << "ffmpeg wrote the title, comment and artist items";
  Ref movie = rt().openMovie(movie_);
  const std::vector<orva::UserDataTypeCount> types = rt().userDataTypes(movie);
  // Fatal, because the loop below indexes expected by positions in types.
  ASSERT_EQ(types.size(), expected.size());
  for (std::size_t i = 0; i < types.size(); ++i) {
    EXPECT_EQ(types[i].type, expected[i].type) << i;
    EXPECT_EQ(types[i].count, expected[i].count) << i;
  }
}

TEST_F(MovieFactsTest, TrackDimensionsAreTheTrackHeaders) {
  Ref movie = rt().openMovie(movie_);
  // Tracks are numbered from 1.
  const orva::TrackDimensions video = rt().trackDimensions(movie, 1);
  EXPECT_EQ(video.width, 96.0);
  EXPECT_EQ(video.height, 54.0);
  const orva::TrackDimensions sound = rt().trackDimensions(movie, 2);
  // A sound track has no picture area, and asking for it is no error: both sides are zero.
  EXPECT_EQ(sound.width, 0.0);
  EXPECT_EQ(sound.height, 0.0);
}

TEST_F(MovieFactsTest, SampleTimesAreThePacketTimesFfprobeReports) {
  // pts_time in seconds and K for key frames, one packet a line.
  std::istringstream packets(Output("ffprobe -v error -select_streams v:0 -show_entries packet=pts_time,flags -of "
                                 "csv=p=0 '" + movie_.string() + "'"));
  std::vector<std::int32_t> all;
  std::vector<std::int32_t> sync;
  for (std::string line; std::getline(packets, line);) {
    const std::size_t comma = line.find(',');
    // A line starting 0.400000,K becomes 400. Rounding matters because a decimal fraction times
    // 1000 can land just below the whole number, and truncation would then lose one.
    const auto time = static_cast<std::int32_t>(std::llround(std::stod(line.substr(0, comma)) * 1000));
    all.push_back(time);
    if (line.find('K', comma) != std::string::npos) sync.push_back(time);
  }
  // The expected lists come from ffprobe, so they are checked against the encoding settings first:
  // 2 seconds at 10 frames a second is 20 packets.
  ASSERT_EQ(all.size(), 20u);
  // With a key frame every 4 frames, frames 0, 4, 8, 12 and 16 are the sync samples.
  ASSERT_EQ(sync.size(), 5u);
  Ref movie = rt().openMovie(movie_);
  // ffmpeg's movies count 1000 units a second, so milliseconds are movie times.
  EXPECT_EQ(rt().trackSampleTimes(movie, 1, false), all);
  // The last argument narrows the list to sync samples; false above asked for every sample.
  EXPECT_EQ(rt().trackSampleTimes(movie, 1, true), sync);
  // The counts come from a call of their own and must agree with the lengths of both lists.
  const orva::TrackSampleCounts counts = rt().trackSampleCounts(movie, 1);
  EXPECT_EQ(counts.samples, static_cast<std::int32_t>(all.size()));
  EXPECT_EQ(counts.syncSamples, static_cast<std::int32_t>(sync.size()));
}

TEST_F(MovieFactsTest, SampleFormatsSayWhatEachTracksDecoderIsSetUpWith) {
  Ref movie = rt().openMovie(movie_);
  // A video entry fills the dimensions and leaves the last two fields zero; a sound entry does the
  // reverse. 8000 is the rate given to the sine source.
  const std::vector<orva::TrackSampleFormat> video = {{0x61766331u /* avc1 */, 96, 54, 0, 0}};
  const std::vector<orva::TrackSampleFormat> sound = {{0x736f7774u /* sowt */, 0, 0, 8000, 1}};
  EXPECT_EQ(rt().trackSampleFormats(movie, 1), video);
  EXPECT_EQ(rt().trackSampleFormats(movie, 2), sound);
}

TEST_F(MovieFactsTest, ALoadWarningTellsWhatAFileCutShortLeftOut) {
  const std::filesystem::path faststart = folder_ / "faststart.mov";
  // The faststart flag puts the movie's index ahead of the media data. Cutting the end then costs
  // only samples, and the file can still be opened.
  Output("ffmpeg -v error -y -nostdin -i '" + movie_.string() + "' -c copy -movflags faststart '" + faststart.string() +
         "' 2>&1");
  EXPECT_EQ(rt().movieLoadWarning(rt().openMovie(faststart)), "");
  const std::filesystem::path cut = folder_ / "cut.mov";
  std::filesystem::copy_file(faststart, cut);
  const auto size = std::filesystem::file_size(faststart);
  // For a size of 30000 this keeps 20000 bytes and drops 10000. The message below is built from
  // the same integer division, so any remainder cancels out.
  std::filesystem::resize_file(cut, size - size / 3);
  const std::string warning = rt().movieLoadWarning(rt().openMovie(cut));
  // A search from the back limited to position 0 can match only at the very front, so a result of
  // 0 means the warning starts with this text.
  EXPECT_EQ(warning.rfind("the file is cut short (its media data lacks " + std::to_string(size / 3) + " bytes): ", 0),
            0u)
      << warning;
  EXPECT_NE(warning.find(" samples past its end left out"), std::string::npos) << warning;
  EXPECT_EQ(warning.find('\n'), std::string::npos) << "one line";
}

// A file whose edit lists claim far more than the media holds (each edit's duration made
// huge) opens with the edits ending where the media does, and says so in one line.
TEST_F(MovieFactsTest, ALoadWarningTellsOfEditsPastTheMedia) {
  std::ifstream in(movie_, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  int patched = 0;
  // Finds the atoms by their type letters rather than by walking the tree. Counted from those
  // letters, the version is at +4, the number of edits at +8 and the first edit's duration at +12.
  for (size_t at = bytes.find("elst"); at != std::string::npos; at = bytes.find("elst", at + 4)) {
    ASSERT_EQ(bytes[at + 4], 0) << "a version 0 edit list";
    // The explicit length is needed because the literal starts with zero bytes.
    ASSERT_EQ(bytes.substr(at + 8, 4), std::string("\0\0\0\1", 4)) << "one edit";
    // Writes 0x7fffff00, or 2147483392, which is over 24 days at 1000 units a second. Four bytes
    // replace four, so nothing else in the file moves and the sample offsets stay right.
    bytes.replace(at + 12, 4, "\x7f\xff\xff\x00", 4);
    ++patched;
  }
  // One patch for each of the two tracks; the letters turning up by chance in the media data would
  // show here.
  ASSERT_EQ(patched, 2) << "ffmpeg wrote an edit list for each track";
  const std::filesystem::path claimed = folder_ / "claimed.mov";
  // The temporary stream is closed at the end of this statement, so the whole file is written
  // before it is opened below.
  std::ofstream(claimed, std::ios::binary) << bytes;

  Ref movie = rt().openMovie(claimed);
  EXPECT_EQ(rt().movieLoadWarning(movie), "edits past the end of the media in 2 tracks end where the media does");
  // Trimming the edits must not cost samples: all 20 frames are still listed.
  EXPECT_EQ(rt().trackSampleTimes(movie, 1, false).size(), 20u);
}

// The rate a sound description holds, exact past 16.16's reach; none for a video track.
TEST_F(MovieFactsTest, SoundSampleRatesAreTheDescriptionsOwn) {
  EXPECT_EQ(rt().trackSoundSampleRate(rt().openMovie(movie_), 2), 8000.0);
  EXPECT_EQ(rt().trackSoundSampleRate(rt().openMovie(movie_), 1), 0.0);
  // 192000 is more than 65535, the largest whole number an unsigned 16.16 value can hold. This
  // file has sound only, so the sound is track 1.
  const std::filesystem::path high = folder_ / "192k.mov";
  Output("ffmpeg -v error -y -nostdin -f lavfi -i sine=sample_rate=192000:duration=1 -c:a pcm_s24le '" + high.string() +
         "' 2>&1");
  EXPECT_EQ(rt().trackSoundSampleRate(rt().openMovie(high), 1), 192000.0);
}

TEST_F(MovieFactsTest, ObjectsThatHoldNoMovieAndMissingTracksAreErrors) {
  Ref movie = rt().openMovie(movie_);
  Ref text = rt().string("clip");
  Ref item = rt().folderItem(movie_);
  // A Movie object with no movie in it. It passes the class check and must fail with a message of
  // its own.
  Ref empty = rt().newInstance("Movie");
  // The cases point at the Refs declared above instead of copying them, so those must outlive the
  // table.
  struct Case {
    const Ref* object;
    std::int32_t track;
    const char* fragment;
  };
  const Ref nil;
  // The first three objects are not Movies at all and the fourth is an empty one. The last two
  // rows use a good movie with the track numbers just outside 1 to 2.
  const Case cases[] = {{&nil, 1, "expects a live Movie"},      {&text, 1, "expects a live Movie"},
                        {&item, 1, "expects a live Movie"},     {&empty, 1, "holds no movie"},
                        {&movie, 0, "has no track 0 (it has 2)"}, {&movie, 3, "has no track 3 (it has 2)"}};
  for (const Case& c : cases) {
    EXPECT_NE(errorOf([&] { rt().trackDimensions(*c.object, c.track); }).find(c.fragment), std::string::npos)
        << c.fragment;
    EXPECT_NE(errorOf([&] { rt().trackSampleTimes(*c.object, c.track, true); }).find(c.fragment), std::string::npos)
        << c.fragment;
    EXPECT_NE(errorOf([&] { rt().trackSampleCounts(*c.object, c.track); }).find(c.fragment), std::string::npos)
        << c.fragment;
    EXPECT_NE(errorOf([&] { rt().trackSampleFormats(*c.object, c.track); }).find(c.fragment), std::string::npos)
        << c.fragment;
    EXPECT_NE(errorOf([&] { rt().trackSoundSampleRate(*c.object, c.track); }).find(c.fragment), std::string::npos)
        << c.fragment;
    // These two calls take no track number, so the rows with a good movie and a bad track would
    // give them nothing to refuse.
    if (c.track == 1) {
      EXPECT_NE(errorOf([&] { rt().userDataTypes(*c.object); }).find(c.fragment), std::string::npos) << c.fragment;
      EXPECT_NE(errorOf([&] { rt().movieLoadWarning(*c.object); }).find(c.fragment), std::string::npos) << c.fragment;
    }
  }
}

}  // namespace
