// Movies of more than 4 GiB from ffmpeg's files through the C API: a 64-bit 'mdat' and 'co64'
// chunk offsets read, and a flatten whose media passes 4 GiB writes them. The movies are
// sparse copies (support/SparseMovie.h): ffmpeg's media after a hole that costs no disk.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "support/MovieTestSupport.h"
#include "support/SparseMovie.h"

namespace qt::movies::test {
namespace {

using container::test::diskUsage;
using container::test::makeSparseMovie;
using container::test::readFile;
using container::test::run;
using container::test::shellQuoted;
using container::test::SparseMovieLayout;

constexpr uint64_t kFourGiB = uint64_t{1} << 32;

class LargeMovies : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(EnterMovies(), noErr);
    // H.264 with B-frames, sound interleaved with it, and the timecode track a camera writes.
    source_ = folder_.file("source.mov");
    const auto made =
        run("ffmpeg -v error -y -f lavfi -i testsrc=size=64x48:rate=10:duration=3 -f lavfi -i "
            "sine=frequency=440:sample_rate=22050:duration=3 -c:v libx264 -pix_fmt yuv420p -g 12 "
            "-c:a pcm_s16le -timecode 00:00:00:00 " +
            shellQuoted(source_) + " 2>&1");
    ASSERT_TRUE(made.ok) << made.output;
  }

  // framemd5 of the video and the sound, never of the timecode: its samples are the hole.
  static std::string mediaChecksums(const std::string& path) {
    const auto sums = run("ffmpeg -v error -i " + shellQuoted(path) + " -map 0:v -map 0:a -f framemd5 - 2>&1");
    EXPECT_TRUE(sums.ok) << sums.output;
    return sums.output;
  }

  // Where ffprobe finds the last video frame.
  static uint64_t lastVideoPosition(const std::string& path) {
    const auto positions =
        run("ffprobe -v error -select_streams v -show_entries packet=pos -of csv=p=0 " + shellQuoted(path));
    EXPECT_TRUE(positions.ok);
    const size_t last = positions.output.find_last_not_of("\n");
    if (!positions.ok || last == std::string::npos) return 0;
    return std::stoull(positions.output.substr(positions.output.find_last_of('\n', last) + 1));
  }

  // The atoms ffprobe's reader walks, from its trace ("type:'mdat' parent:'root' sz: 5368 ...").
  struct ReadAtom {
    std::string type, parent;
    uint64_t size = 0;
  };
  static std::vector<ReadAtom> atomsFfprobeReads(const std::string& path) {
    const auto trace = run("ffprobe -v trace -select_streams v -i " + shellQuoted(path) + " 2>&1");
    std::vector<ReadAtom> atoms;
    std::istringstream lines(trace.output);
    for (std::string line; std::getline(lines, line);) {
      const size_t type = line.find("] type:'"), parent = line.find(" parent:'"), size = line.find(" sz: ");
      if (type == std::string::npos || parent == std::string::npos || size == std::string::npos) continue;
      atoms.push_back({line.substr(type + 8, 4), line.substr(parent + 9, 4), std::stoull(line.substr(size + 5))});
    }
    EXPECT_FALSE(atoms.empty()) << trace.output.substr(0, 2000);
    return atoms;
  }

  ScratchFolder folder_;
  std::string source_;
};

std::vector<uint8_t> pictureBytes(Movie movie, TimeValue time) {
  PicHandle picture = GetMoviePict(movie, time);
  if (picture == nullptr) return {};
  OwnedHandle dib(GetDIBFromPICT(picture));
  KillPicture(picture);
  return dib.h ? bytesOf(dib.h) : std::vector<uint8_t>{};
}

TEST_F(LargeMovies, OpenWithEveryFramePastFourGigabytes) {
  const std::string large = folder_.file("large.mov");
  ASSERT_TRUE(makeSparseMovie(source_, large, {.hole = kFourGiB + (uint64_t{1} << 29)}));
  ASSERT_GT(lastVideoPosition(large), kFourGiB) << "ffprobe reads the fixture's frames past 4 GiB";

  OpenedMovie original, opened;
  openMovie(source_, fsRdPerm, original);
  openMovie(large, fsRdPerm, opened);
  ASSERT_EQ(original.error, noErr);
  ASSERT_EQ(opened.error, noErr);
  EXPECT_EQ(GetMovieTrackCount(opened.movie), GetMovieTrackCount(original.movie));
  EXPECT_EQ(GetMovieDuration(opened.movie), GetMovieDuration(original.movie));
  // Decoding reads the samples where the 64-bit offsets say: the first, a middle one and the last.
  const TimeScale scale = GetMovieTimeScale(opened.movie);
  for (int frame : {0, 14, 29}) {
    SCOPED_TRACE("frame " + std::to_string(frame));
    const TimeValue time = scale * (2 * frame + 1) / 20;
    const std::vector<uint8_t> shown = pictureBytes(opened.movie, time);
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown, pictureBytes(original.movie, time));
  }
}

// The hole is the timecode track's media, so the flattened copy holds 5 GiB (as a hole again:
// the copy skips what the source does not store) and the frames after it lie past 4 GiB.
TEST_F(LargeMovies, FlattenPastFourGigabytesWritesSixtyFourBitOffsets) {
  const std::string large = folder_.file("large.mov");
  const SparseMovieLayout layout{.hole = uint64_t{5} * 0x3FFF0000, .timecodeSamples = 5};
  ASSERT_TRUE(makeSparseMovie(source_, large, layout));
  const std::string expected = mediaChecksums(source_);
  ASSERT_EQ(mediaChecksums(large), expected);

  OpenedMovie opened;
  openMovie(large, fsRdPerm, opened);
  ASSERT_EQ(opened.error, noErr);
  for (const bool movieFirst : {false, true}) {
    SCOPED_TRACE(movieFirst ? "movie atom first" : "movie atom last");
    const std::string flat = folder_.file(movieFirst ? "fast-start.mov" : "flat.mov");
    FSSpec spec = specFor(flat);
    Movie copy = FlattenMovieData(
        opened.movie, flattenAddMovieToDataFork | (movieFirst ? flattenForceMovieResourceBeforeMovieData : 0), &spec, 0,
        0, static_cast<SInt32>(0x90000000));
    ASSERT_NE(copy, nullptr) << GetMoviesError();
    EXPECT_EQ(GetMovieDuration(copy), GetMovieDuration(opened.movie));
    DisposeMovie(copy);

    EXPECT_GT(std::filesystem::file_size(flat), layout.hole);
    EXPECT_LT(diskUsage(flat), uint64_t{64} << 20) << "the hole was written out";
    EXPECT_GT(lastVideoPosition(flat), kFourGiB);
    EXPECT_EQ(mediaChecksums(flat), expected);
    // 'mdat' with a 64-bit size, and 'co64' in the movie atom.
    const std::vector<ReadAtom> atoms = atomsFfprobeReads(flat);
    std::vector<std::string> topLevel;
    uint64_t mediaSize = 0;
    bool wideOffsets = false;
    for (const ReadAtom& atom : atoms) {
      if (atom.parent == "root") topLevel.push_back(atom.type);
      if (atom.type == "mdat") mediaSize = atom.size;
      wideOffsets = wideOffsets || atom.type == "co64";
    }
    EXPECT_EQ(topLevel, movieFirst ? (std::vector<std::string>{"ftyp", "moov", "mdat"})
                                   : (std::vector<std::string>{"ftyp", "mdat", "moov"}));
    EXPECT_GT(mediaSize, kFourGiB);
    EXPECT_TRUE(wideOffsets) << "no 'co64' atom";
  }
}

}  // namespace
}  // namespace qt::movies::test
