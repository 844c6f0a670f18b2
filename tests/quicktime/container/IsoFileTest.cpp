// Files as phones, cameras and ffmpeg's MP4 muxer write them: the facts of AAC sound that
// only its codec configuration holds, the brands a file declares and the brands we write,
// and files whose media data was cut short, each checked against what ffprobe reads.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "bytes/Endian.h"
#include "container/FileTypes.h"
#include "container/MovieFile.h"
#include "container/SampleDescriptions.h"
#include "support/TestSupport.h"

namespace qt::container::test {
namespace {

using model::fourcc;

template <class T>
T nativeAt(const std::vector<uint8_t>& bytes, size_t offset) {
  T v;
  std::memcpy(&v, bytes.data() + offset, sizeof v);
  return v;
}

const ScratchFolder& scratch() {
  static ScratchFolder folder;
  return folder;
}

std::string ffmpeg(const std::string& name, const std::string& arguments) {
  const std::string path = scratch().file(name);
  CommandResult r = run("ffmpeg -v error -y " + arguments + " " + shellQuoted(path) + " 2>&1");
  EXPECT_TRUE(r.ok) << r.output;
  return path;
}

// Mono, stereo and 5.1 AAC at three rates, in both kinds of file: ISO files keep two channels
// and 16 bits as placeholders, QuickTime files a version 1 description with the 'esds'
// inside a 'wave' atom.
TEST(AacFacts, ChannelsAndRateComeFromTheCodecConfiguration) {
  for (const char* extension : {"mp4", "mov"}) {
    for (const char* layout : {"mono", "stereo", "5.1"}) {
      for (int rate : {44100, 48000, 22050}) {
        const std::string name = std::string(layout) + "-" + std::to_string(rate) + "." + extension;
        SCOPED_TRACE(name);
        const std::string path = ffmpeg(name, "-f lavfi -i sine=sample_rate=" + std::to_string(rate) +
                                                  ":duration=0.3 -af aformat=channel_layouts=" + layout + " -c:a aac");
        const Json probed = probe(path)["streams"][0];
        model::Movie movie;
        ASSERT_TRUE(readMovieFile(path, movie).ok());
        std::vector<uint8_t> native;
        ASSERT_TRUE(
            descriptionToNative(model::kSoundMediaType, movie.tracks.at(0)->media.descriptions.at(0), native).ok());
        EXPECT_EQ(nativeAt<int16_t>(native, 24), probed["channels"].asInteger());
        EXPECT_EQ(nativeAt<uint32_t>(native, 32) >> 16, probed["sample_rate"].asInteger());
        EXPECT_EQ(nativeAt<int16_t>(native, 26), 0) << "a compressed format has no bits per sample";

        // Handed back, the description keeps what the file had.
        model::SampleDescription back;
        ASSERT_TRUE(descriptionFromNative(model::kSoundMediaType, native, back).ok());
        EXPECT_EQ(bytes::loadU16(back.bytes.data() + 26), 16);
      }
    }
  }
}

TEST(FileTypes, TheBrandsOfTheSourceStayUnlessTheMovieOrTheNameSaysOtherwise) {
  const model::FileType mp42{fourcc("mp42"), 1, {fourcc("mp42"), fourcc("isom")}};
  const model::FileType m4a{fourcc("M4A "), 0x200, {fourcc("M4A "), fourcc("isom")}};
  auto movieOf = [](model::FileType type, uint32_t mediaType) {
    model::Movie movie;
    movie.fileType = type;
    movie.addTrack(mediaType, 600).media.dataReferences.push_back(model::DataReference{});
    return movie;
  };
  struct Case {
    const char* what;
    model::Movie movie;
    const char* path;
    uint32_t majorBrand;
  };
  const Case cases[] = {
      {"an MP4 flattened under any name", movieOf(mp42, model::kVideoMediaType), "/a/out.bin", fourcc("mp42")},
      {"an MP4 to .mp4", movieOf(mp42, model::kVideoMediaType), "/a/out.MP4", fourcc("mp42")},
      {"an MP4 to .mov", movieOf(mp42, model::kVideoMediaType), "/a/out.mov", fourcc("qt  ")},
      {"an MP4 to .m4a", movieOf(mp42, model::kSoundMediaType), "/a/out.m4a", fourcc("M4A ")},
      {"an M4A to .m4a", movieOf(m4a, model::kSoundMediaType), "/a/out.m4a", fourcc("M4A ")},
      {"an MP4 with a text track", movieOf(mp42, fourcc("text")), "/a/out.mp4", fourcc("qt  ")},
      {"a QuickTime movie to .mp4", movieOf(quickTimeFileType(), model::kVideoMediaType), "/a/out.mp4", fourcc("isom")},
      {"a QuickTime movie under any name", movieOf(quickTimeFileType(), model::kVideoMediaType), "/a.mp4/out",
       fourcc("qt  ")},
      {"a movie from nothing", model::Movie{}, "/a/new", fourcc("qt  ")},
  };
  for (const Case& c : cases) {
    const model::FileType chosen = fileTypeForWriting(c.movie, c.path);
    EXPECT_EQ(fourccText(chosen.majorBrand), fourccText(c.majorBrand)) << c.what;
    model::FileType reread;
    ASSERT_TRUE(parseFileType(fileTypeAtom(chosen), reread)) << c.what;
    EXPECT_EQ(reread, chosen) << c.what;
  }
  model::Movie elsewhere = movieOf(mp42, model::kVideoMediaType);
  elsewhere.tracks[0]->media.dataReferences[0].flags = 0;
  EXPECT_TRUE(usesQuickTimeOnly(elsewhere)) << "media in another file";
}

TEST(FileTypes, AMovieReadFromAFileKeepsItsBrands) {
  const std::string path = ffmpeg("brands.mp4", "-f lavfi -i sine=duration=0.2 -c:a aac -brand mp42");
  model::Movie movie;
  ASSERT_TRUE(readMovieFile(path, movie).ok());
  const Json format = probe(path)["format"]["tags"];
  EXPECT_EQ(fourccText(movie.fileType.majorBrand), format["major_brand"].text);
  EXPECT_EQ(movie.fileType.minorVersion, static_cast<uint32_t>(std::stoul(format["minor_version"].text)));
  std::string compatible;
  for (uint32_t brand : movie.fileType.compatibleBrands) compatible += fourccText(brand);
  EXPECT_EQ(compatible, format["compatible_brands"].text);
}

// Saved in place, an ISO file stays one until the movie holds what only QuickTime files
// carry; then its major brand says so, and the atom keeps its size.
TEST(FileTypes, SavingIntoAnIsoFileKeepsItsBrandsUntilTheMovieNeedsQuickTime) {
  const std::string path = ffmpeg("saved.mp4", "-f lavfi -i sine=duration=0.2 -c:a aac -brand mp42");
  model::Movie movie;
  MovieFileLayout layout;
  ASSERT_TRUE(readMovieFile(path, movie, &layout).ok());
  movie.timeScale = 1200;  // a change, so that the movie atom is written anew
  ASSERT_TRUE(writeMovieIntoFile(path, movie, layout).ok());
  const Json before = probe(path)["format"]["tags"];
  EXPECT_EQ(before["major_brand"].text, "mp42");

  movie.tracks[0]->media.dataReferences.push_back(model::DataReference{fourcc("alis"), 0, 0, {}});
  ASSERT_TRUE(writeMovieIntoFile(path, movie, layout).ok());
  const Json tags = probe(path)["format"]["tags"];
  EXPECT_EQ(tags["major_brand"].text, "qt  ");
  EXPECT_EQ(tags["compatible_brands"].text, before["compatible_brands"].text) << "the compatible brands stay";
  model::Movie reread;
  ASSERT_TRUE(readMovieFile(path, reread).ok());
  EXPECT_TRUE(reread.fileType.isQuickTime());
}

// Per stream, the packets of the whole file before the first whose bytes do not all lie in
// its first `size` bytes (ffprobe on the cut file itself shows the packet the cut runs
// through too, shortened).
std::vector<int64_t> packetsWithin(const Json& whole, uint64_t size, size_t streams) {
  std::vector<int64_t> counts(streams, 0);
  std::vector<bool> ended(streams, false);
  for (const Json& p : whole["packets"].items) {
    const size_t stream = static_cast<size_t>(p["stream_index"].asInteger());
    if (stream >= streams || ended[stream]) continue;
    if (static_cast<uint64_t>(p["pos"].asInteger() + p["size"].asInteger()) > size)
      ended[stream] = true;
    else
      ++counts[stream];
  }
  return counts;
}

TEST(CutShortFiles, OpenWithTheSamplesTheyHold) {
  const std::string whole = ffmpeg("whole.mp4",
                                   "-f lavfi -i testsrc=size=64x48:rate=25:duration=2 -f lavfi -i sine=duration=2 "
                                   "-c:v libx264 -bf 2 -c:a aac -movflags faststart");
  const uint64_t wholeSize = std::filesystem::file_size(whole);
  const Json probed = probe(whole);
  model::Movie complete;
  ASSERT_TRUE(readMovieFile(whole, complete).ok());
  for (double kept : {0.9, 0.5}) {
    SCOPED_TRACE(kept);
    const std::string cut = scratch().file("cut.mp4");
    std::filesystem::copy_file(whole, cut, std::filesystem::copy_options::overwrite_existing);
    std::filesystem::resize_file(cut, static_cast<uint64_t>(wholeSize * kept));

    model::Movie movie;
    MovieFileLayout layout;
    Outcome o = readMovieFile(cut, movie, &layout);
    ASSERT_TRUE(o.ok()) << o.detail;
    ASSERT_TRUE(layout.cutShort.present());
    EXPECT_EQ(layout.cutShort.missingBytes, wholeSize - std::filesystem::file_size(cut));
    const std::vector<int64_t> expected = packetsWithin(probed, std::filesystem::file_size(cut), 2);
    uint32_t leftOut = 0;
    for (size_t t = 0; t < 2; ++t) {
      const model::Track& track = *movie.tracks[t];
      EXPECT_EQ(track.media.samples.sampleCount(), expected[t]) << "track " << t;
      leftOut += complete.tracks[t]->media.samples.sampleCount() - track.media.samples.sampleCount();
      // Edits end with the media that is left.
      EXPECT_LE(track.mediaTimeAt(track.duration(movie.timeScale) - 1, movie.timeScale).value_or(-1),
                track.media.samples.presentationEnd());
    }
    EXPECT_EQ(layout.cutShort.samplesLeftOut, leftOut);
    EXPECT_GT(leftOut, 0u);
    EXPECT_LT(movie.duration(), complete.duration());
  }

  // With the movie atom after the media, cutting the file cuts the movie atom: still an error.
  const std::string last = ffmpeg("last.mp4", "-f lavfi -i testsrc=size=64x48:rate=25:duration=1 -c:v libx264");
  std::filesystem::resize_file(last, std::filesystem::file_size(last) - 100);
  model::Movie movie;
  EXPECT_EQ(readMovieFile(last, movie).status, Status::badPublicMovieAtom);
}

TEST(CutShortFiles, WritingIntoOneMakesItWholeAgain) {
  const std::string path =
      ffmpeg("commit.mp4", "-f lavfi -i testsrc=size=64x48:rate=25:duration=2 -c:v libx264 -movflags faststart");
  std::filesystem::resize_file(path, std::filesystem::file_size(path) * 2 / 3);
  model::Movie movie;
  MovieFileLayout layout;
  ASSERT_TRUE(readMovieFile(path, movie, &layout).ok());
  const uint32_t samples = movie.tracks[0]->media.samples.sampleCount();
  movie.tracks[0]->edits.clear();  // a change, so that the movie atom is written anew
  movie.tracks[0]->hasEditList = false;
  ASSERT_TRUE(writeMovieIntoFile(path, movie, layout).ok());

  model::Movie reread;
  MovieFileLayout again;
  Outcome o = readMovieFile(path, reread, &again);
  ASSERT_TRUE(o.ok()) << o.detail;
  EXPECT_FALSE(again.cutShort.present());
  EXPECT_EQ(reread.tracks[0]->media.samples.sampleCount(), samples);
  const Json probed = probe(path);
  EXPECT_EQ(static_cast<int64_t>(probed["packets"].items.size()), samples);
}

}  // namespace
}  // namespace qt::container::test
