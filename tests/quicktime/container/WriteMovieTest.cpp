// Movies built in the model and written by the container layer, checked with ffprobe and
// ffmpeg: tracks, durations, edit lists, media in another file, 64-bit and open-ended atoms.
#include <gtest/gtest.h>

#include <filesystem>
#include <limits>

#include "support/TestSupport.h"
#include "bytes/Endian.h"
#include "bytes/Writer.h"
#include "container/DataReferences.h"
#include "container/FileIO.h"
#include "container/Flatten.h"
#include "container/MovieAtom.h"
#include "container/MovieFile.h"
#include "container/SampleDescriptions.h"

namespace qt::container::test {
namespace {

using model::fourcc;

// Builds movies from made-up pictures and sound, writes them to scratch folders and checks them
// with outside tools and with the container layer's own reader. Sample offsets are fixed while the
// model is built, before the file exists, so the base given to buildMovie must be where the
// payload will later lie. buildMovie describes the samples and mediaPayload makes their bytes;
// both must keep frames first and sound after. The last two tests work on atoms in memory, so
// their offsets past 4 GB need no media. ffmpeg, ffprobe and mediainfo must be installed.
constexpr uint16_t kWidth = 64, kHeight = 48;
// 64 * 48 * 3 = 9216 bytes: 24-bit pixels with no padding between rows.
constexpr size_t kFrameBytes = kWidth * kHeight * 3;
constexpr int kFrames = 5;
constexpr uint32_t kFrameDuration = 60;  // at 600 units per second: ten frames a second
// Also the number of samples that tone() makes, which is what makes the sound exactly one second
// long.
constexpr uint32_t kAudioRate = 8000;

// The step and the start both depend on n, modulo 256, so a lost, repeated or misplaced frame
// changes the decoded bytes: frame 0 begins 0, 1, 2 and frame 1 begins 40, 42, 44.
std::vector<uint8_t> frame(int n) {
  std::vector<uint8_t> pixels(kFrameBytes);
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>(i * (n + 1) + n * 40);
  return pixels;
}

std::vector<uint8_t> tone() {
  std::vector<uint8_t> samples;
  for (uint32_t i = 0; i < kAudioRate; ++i) {
    // A sawtooth of 40 samples from -16000 to 15200, 200 times a second. The cast to int comes
    // before the subtraction because i is unsigned and would wrap below 20.
    auto v = static_cast<int16_t>((static_cast<int>(i % 40) - 20) * 800);
    // Going through uint16_t makes the shift work on the plain bit pattern: -16000 is 0xC180,
    // stored as C1 80.
    samples.push_back(static_cast<uint8_t>(static_cast<uint16_t>(v) >> 8));  // 'twos' is big-endian
    samples.push_back(static_cast<uint8_t>(v));
  }
  return samples;
}

// A movie of five raw RGB frames and, optionally, a second of 16-bit sound, whose media lie
// at `base` onward (frames first) in the data reference `reference`.
model::Movie buildMovie(uint64_t base, bool withSound, const model::DataReference& reference = makeSelfReference()) {
  model::Movie movie;
  movie.timeScale = 600;
  model::Track& video = movie.addTrack(model::kVideoMediaType, 600);
  // Track dimensions are 16.16 fixed point, unlike the whole pixels in the description below.
  video.width = kWidth << 16;
  video.height = kHeight << 16;
  // Leaves exactly one data reference in the track, whatever it held before.
  video.media.dataReferences.assign(1, reference);
  VideoDescriptionFields fields;
  fields.codecType = fourcc("raw ");
  fields.width = kWidth;
  fields.height = kHeight;
  fields.depth = 24;
  fields.compressorName = "None";
  const uint32_t description = video.media.addDescription(makeVideoDescription(fields));
  // Each call adds one frame as a sample of its own, directly after the one before: frame 2 starts
  // at base + 18432. The shared duration of 60 makes the track 300 units, or half a second.
  for (int n = 0; n < kFrames; ++n)
    EXPECT_TRUE(video.media.appendSamples({base + n * kFrameBytes, kFrameBytes, 1, kFrameDuration, description, true, 0}));
  if (withSound) {
    model::Track& sound = movie.addTrack(model::kSoundMediaType, kAudioRate);
    SoundDescriptionFields s;
    s.format = fourcc("twos");
    s.channels = 1;
    s.sampleSize = 16;
    s.sampleRate = kAudioRate;
    const uint32_t d = sound.media.addDescription(makeSoundDescription(s));
    // The sound starts where the fifth frame ends, at base + 46080, matching the order in
    // mediaPayload.
    const uint64_t audioBase = base + kFrames * kFrameBytes;
    // A chunk has 800 samples of 2 bytes, which gives the step of 1600; ten of them make the 8000
    // samples of tone().
    for (uint32_t chunk = 0; chunk < 10; ++chunk)  // ten chunks of a tenth of a second
      EXPECT_TRUE(sound.media.appendSamples({audioBase + chunk * 1600, 2, 800, 1, d, true, 0}));
  }
  return movie;
}

// The order and sizes here must match the offsets in buildMovie: 46080 bytes of frames, then 16000
// of sound if asked for.
std::vector<uint8_t> mediaPayload(bool withSound) {
  std::vector<uint8_t> payload;
  for (int n = 0; n < kFrames; ++n) {
    std::vector<uint8_t> f = frame(n);
    payload.insert(payload.end(), f.begin(), f.end());
  }
  if (withSound) {
    std::vector<uint8_t> t = tone();
    payload.insert(payload.end(), t.begin(), t.end());
  }
  return payload;
}

// ftyp, mdat, moov: the layout a movie saved after recording has.
void writeMovieFile(const std::string& path, model::Movie& movie, bool withSound) {
  std::vector<uint8_t> file = fileTypeAtom();
  const std::vector<uint8_t> payload = mediaPayload(withSound);
  // For a payload this small the header is 8 bytes, which is the 8 that callers add to the base
  // they give buildMovie. A different header length would shift the media away from the offsets.
  const std::vector<uint8_t> header = mediaDataHeader(payload.size());
  file.insert(file.end(), header.begin(), header.end());
  file.insert(file.end(), payload.begin(), payload.end());
  const std::vector<uint8_t> moov = serializeMovieAtom(movie);
  file.insert(file.end(), moov.begin(), moov.end());
  writeFile(path, file);
}

// Returns the chosen stream as raw bytes from ffmpeg's standard output. The extra options go
// before -i because they apply to the input, and passthrough stops ffmpeg from repeating or
// dropping frames to even out the timing, which would spoil the byte comparison.
std::vector<uint8_t> decoded(const std::string& path, const std::string& stream, const std::string& format,
                             const std::string& extra = "") {
  CommandResult r = run("ffmpeg -v error " + extra + " -i " + shellQuoted(path) + " -map 0:" + stream +
                        " -fps_mode passthrough -f " + format + " -");
  EXPECT_TRUE(r.ok) << "ffmpeg could not decode " << path;
  return std::vector<uint8_t>(r.output.begin(), r.output.end());
}

// Both ends are included: frames(2, 4) is three frames, 27648 bytes.
std::vector<uint8_t> frames(int first, int last) {
  std::vector<uint8_t> out;
  for (int n = first; n <= last; ++n) {
    std::vector<uint8_t> f = frame(n);
    out.insert(out.end(), f.begin(), f.end());
  }
  return out;
}

// Times are in seconds as ffprobe reports them; the frame numbers are the first and last that
// ffmpeg should output.
struct EditCase {
  const char* name;
  std::vector<model::EditSegment> edits;  // empty: no edit list
  double startTime;
  double duration;
  int firstFrame;
  int lastFrame;
};

class WrittenMovie : public ::testing::TestWithParam<EditCase> {};

TEST_P(WrittenMovie, FfmpegReadsTheTracksDurationsAndEditsWeWrote) {
  const EditCase& c = GetParam();
  ScratchFolder folder;
  const std::string path = folder.file("built.mov");
  // The first frame lies after the file type atom and the 8-byte media data header.
  model::Movie movie = buildMovie(fileTypeAtom().size() + 8, true);
  // Edits go to track 0, the video, since buildMovie adds it first; the sound stays whole in each
  // case.
  if (!c.edits.empty()) {
    movie.tracks[0]->hasEditList = true;
    movie.tracks[0]->edits = c.edits;
  }
  writeMovieFile(path, movie, true);

  Json json = probe(path);
  ASSERT_EQ(json["streams"].items.size(), 2u);
  const Json& video = json["streams"][0];
  const Json& audio = json["streams"][1];
  EXPECT_EQ(video["codec_name"].text, "rawvideo");
  EXPECT_EQ(video["width"].asInteger(), kWidth);
  EXPECT_EQ(video["height"].asInteger(), kHeight);
  EXPECT_NEAR(video["start_time"].asNumber(), c.startTime, 1e-6);
  EXPECT_NEAR(video["duration"].asNumber(), c.duration, 1e-6);
  EXPECT_EQ(audio["codec_name"].text, "pcm_s16be");
  EXPECT_EQ(audio["sample_rate"].asInteger(), kAudioRate);
  EXPECT_EQ(audio["channels"].asInteger(), 1);
  EXPECT_NEAR(audio["duration"].asNumber(), 1.0, 1e-6);
  // Model durations are in movie units, 600 to the second.
  EXPECT_NEAR(json["format"]["duration"].asNumber(), movie.duration() / 600.0, 1e-6);

  EXPECT_EQ(decoded(path, "v", "rawvideo"), frames(c.firstFrame, c.lastFrame));
  EXPECT_EQ(decoded(path, "a", "s16be"), tone());

  // mediainfo, a reader of its own, sees the same tracks.
  CommandResult info = run("mediainfo --Output=JSON " + shellQuoted(path));
  Json media;
  ASSERT_TRUE(info.ok && parseJson(info.output, media));
  const Json& tracks = media["media"]["track"];
  // mediainfo lists a general entry for the file before the two tracks, so the video is at 1 and
  // the sound at 2.
  ASSERT_EQ(tracks.items.size(), 3u);
  EXPECT_NEAR(tracks[0]["Duration"].asNumber(), movie.duration() / 600.0, 0.001);
  EXPECT_EQ(tracks[1]["@type"].text, "Video");
  EXPECT_EQ(tracks[1]["Width"].asInteger(), kWidth);
  EXPECT_EQ(tracks[1]["Height"].asInteger(), kHeight);
  EXPECT_EQ(tracks[2]["@type"].text, "Audio");
  EXPECT_EQ(tracks[2]["SamplingRate"].asInteger(), kAudioRate);
  EXPECT_EQ(tracks[2]["Channels"].asInteger(), 1);
}

// An edit is duration, media start and rate, in units of 600 a second. In "offset" a start of -1
// is an empty half second, which delays the picture to 0.5. In "inside" the start of 120 skips 120
// / 60 = 2 frames and the 180 units show the next three, so frames 2 to 4 over 0.3 seconds.
INSTANTIATE_TEST_SUITE_P(
    EditLists, WrittenMovie,
    ::testing::Values(EditCase{"none", {}, 0.0, 0.5, 0, 4},
                      EditCase{"offset", {{300, -1, model::kFixedOne}, {300, 0, model::kFixedOne}}, 0.5, 0.5, 0, 4},
                      EditCase{"inside", {{180, 120, model::kFixedOne}}, 0.0, 0.3, 2, 4}),
    [](const ::testing::TestParamInfo<EditCase>& info) { return std::string(info.param.name); });

// Media in another file: the movie names it by an alias that ffmpeg follows, and that we
// resolve against the movie's folder, also after both files move together.
TEST(WrittenMovieReferences, MediaInAnotherFileIsFoundAndFlattensIntoOne) {
  ScratchFolder folder;
  const std::string first = folder.file("first");
  std::filesystem::create_directory(first);
  writeFile(first + "/frames.raw", mediaPayload(false));
  // The base is 0 because frames.raw is bare media with no atom header in front.
  model::Movie movie = buildMovie(0, false, makeAliasReference(first + "/frames.raw", first));
  std::vector<uint8_t> file = fileTypeAtom();
  std::vector<uint8_t> moov = serializeMovieAtom(movie);
  file.insert(file.end(), moov.begin(), moov.end());
  writeFile(first + "/movie.mov", file);

  // After the rename the full path used to make the alias no longer exists, so the file can be
  // found only by its place relative to the movie.
  const std::string moved = folder.file("moved");
  std::filesystem::rename(first, moved);
  const std::string path = moved + "/movie.mov";
  // ffmpeg does not open media in other files unless this option is given.
  EXPECT_EQ(decoded(path, "v", "rawvideo", "-enable_drefs 1"), frames(0, kFrames - 1));

  model::Movie reread;
  ASSERT_TRUE(readMovieFile(path, reread).ok());
  const model::DataReference& ref = reread.tracks[0]->media.dataReferences.at(0);
  EXPECT_FALSE(ref.isSelf());
  ResolvedReference resolved;
  ASSERT_TRUE(resolveDataReference(ref, moved, resolved).ok());
  EXPECT_EQ(resolved.path, moved + "/frames.raw");

  FlattenPlan plan;
  ASSERT_TRUE(planFlatten(reread, MoviePlacement::BeforeMediaData, plan).ok());
  ASSERT_EQ(plan.sources.size(), 1u);
  EXPECT_FALSE(plan.sources[0].self);
  ASSERT_EQ(plan.blocks.size(), 1u) << "five adjacent frames copy as one block";
  const std::vector<uint8_t> payload = mediaPayload(false);
  EXPECT_EQ(plan.blocks[0].sourceOffset, 0u);
  EXPECT_EQ(plan.blocks[0].size, payload.size());
  // The media goes straight after the head, which here carries the movie atom because it was asked
  // to come first.
  EXPECT_EQ(plan.blocks[0].destinationOffset, plan.head.size());
  // Carries out the plan by hand: head, media, tail. The payload can be appended whole because the
  // single block covers it from offset 0.
  std::vector<uint8_t> flat = plan.head;
  flat.insert(flat.end(), payload.begin(), payload.end());
  flat.insert(flat.end(), plan.tail.begin(), plan.tail.end());
  ASSERT_EQ(flat.size(), plan.fileSize);
  const std::string flatPath = folder.file("flat.mov");
  writeFile(flatPath, flat);
  EXPECT_EQ(decoded(flatPath, "v", "rawvideo"), frames(0, kFrames - 1));
}

// A 64-bit media data size, and a last atom whose size says "to the end of the file".
TEST(WrittenMovieAtoms, LargeSizeAndOpenEndedMediaDataAreRead) {
  ScratchFolder folder;
  const std::vector<uint8_t> payload = mediaPayload(true);

  // ftyp, mdat with size 1 and a 64-bit size, moov.
  {
    const std::string path = folder.file("large.mov");
    // The wide header takes 16 bytes: the 32-bit size of 1, the type and the 64-bit size.
    model::Movie movie = buildMovie(fileTypeAtom().size() + 16, true);
    bytes::Writer w;
    w.bytes(fileTypeAtom());
    w.u32(1);
    w.u32(fourcc("mdat"));
    // An atom's size includes its own header, and the layout read back below reports it the same
    // way.
    w.u64(16 + payload.size());
    w.bytes(payload);
    w.bytes(serializeMovieAtom(movie));
    writeFile(path, w.release());
    model::Movie reread;
    MovieFileLayout layout;
    ASSERT_TRUE(readMovieFile(path, reread, &layout).ok());
    ASSERT_EQ(layout.mediaData.size(), 1u);
    EXPECT_EQ(layout.mediaData[0].size, 16 + payload.size());
    EXPECT_EQ(decoded(path, "v", "rawvideo"), frames(0, kFrames - 1));
  }

  // ftyp, moov, then an mdat of size 0: when the movie atom must move to the end, the media
  // data atom gets its real size first, so that it does not swallow the movie.
  {
    const std::string path = folder.file("open.mov");
    model::Movie movie;
    // The movie comes before its media, so its length is needed to know the offsets inside it. A
    // trial movie with base 0 gives that length; the real one has the same size because offsets
    // this small take 4 bytes each whatever their value.
    size_t moovSize = serializeMovieAtom(buildMovie(0, true)).size();
    movie = buildMovie(fileTypeAtom().size() + moovSize + 8, true);
    bytes::Writer w;
    w.bytes(fileTypeAtom());
    w.bytes(serializeMovieAtom(movie));
    w.u32(0);
    w.u32(fourcc("mdat"));
    w.bytes(payload);
    writeFile(path, w.release());

    model::Movie reread;
    MovieFileLayout layout;
    ASSERT_TRUE(readMovieFile(path, reread, &layout).ok());
    EXPECT_TRUE(layout.openEndedAtom.present());
    EXPECT_EQ(decoded(path, "a", "s16be"), tone());
    // Two thousand more bytes make the movie atom too big for its old place in front of the media,
    // which forces the move to the end.
    reread.userData.add(fourcc("BigU"), std::vector<uint8_t>(2000, 1));
    ASSERT_TRUE(writeMovieIntoFile(path, reread, layout).ok());
    EXPECT_FALSE(layout.openEndedAtom.present());
    model::Movie moved;
    ASSERT_TRUE(readMovieFile(path, moved, &layout).ok());
    EXPECT_EQ(moved.userData.countOf(fourcc("BigU")), 1u);
    // The size that was 0 now counts the header and payload, so reading goes on past the media to
    // the moved movie atom.
    EXPECT_EQ(layout.mediaData.at(0).size, 8 + payload.size());
    // The offsets were not rebuilt here, so decoding both streams shows that the media stayed
    // where it was.
    EXPECT_EQ(decoded(path, "v", "rawvideo"), frames(0, kFrames - 1));
    EXPECT_EQ(decoded(path, "a", "s16be"), tone());
  }
}

// Offsets past 4 GB need 'co64', and times or durations past 32 bits version 1 headers;
// both read back as written.
TEST(WrittenMovieAtoms, WideOffsetsAndLongDurationsUseTheirWideForms) {
  // The first frame already lies at 2^32, one past the largest 32-bit offset. Nothing is written
  // to disk; only the atom is checked.
  model::Movie movie = buildMovie(0x1'0000'0000ull, false);
  model::Track& track = *movie.tracks[0];
  track.creationTime = 0x1'2345'6789ull;
  // Two samples of 0xF0000000 units each: a single duration still fits 32 bits, but together they
  // reach 0x1E0000000 and the media's total does not.
  ASSERT_TRUE(track.media.appendSamples({0x2'0000'0000ull, 10, 2, 0xF000'0000u, 1, false, 0}));
  track.media.timeScale = 600;
  const std::vector<uint8_t> atom = serializeMovieAtom(movie);
  // Looks for the type at each byte position rather than walking the atoms, so nesting does not
  // matter. The bound keeps the 4-byte read at i + 4 inside the buffer.
  auto has = [&](const char* type) {
    const uint32_t code = fourcc(type);
    for (size_t i = 0; i + 8 <= atom.size(); ++i)
      if (bytes::loadU32(atom.data() + i + 4) == code) return true;
    return false;
  };
  EXPECT_TRUE(has("co64"));
  EXPECT_FALSE(has("stco"));

  model::Movie reread;
  ASSERT_TRUE(parseMovieAtom(atom, reread).ok());
  const model::Track& back = *reread.tracks[0];
  EXPECT_EQ(back.creationTime, track.creationTime);
  EXPECT_EQ(back.media.duration(), track.media.duration());
  EXPECT_GT(back.media.duration(), std::numeric_limits<uint32_t>::max());
  EXPECT_EQ(reread.duration(), movie.duration());
  EXPECT_TRUE(back.media.samples.tables() == track.media.samples.tables());
  // Samples count from 0: the frames are 0 to 4 and the added pair 5 and 6, so this is the second
  // of the pair, 10 bytes after the first.
  EXPECT_EQ(back.media.samples.offset(kFrames + 1), 0x2'0000'0000ull + 10);
}

// The wide forms start exactly where 32 bits end: a chunk at 2^32 - 1 is still 'stco', one
// at 2^32 needs 'co64'; an 'mdat' of 2^32 - 1 bytes in all keeps its 8-byte header.
TEST(WrittenMovieAtoms, WideFormsStartWhereThirtyTwoBitsEnd) {
  struct Case {
    uint64_t offset;
    const char* table;
    const char* other;
  };
  for (const Case& c : {Case{0xFFFF'FFFFull, "stco", "co64"}, Case{0x1'0000'0000ull, "co64", "stco"}}) {
    SCOPED_TRACE(c.table);
    // The frames start at 0 and have small offsets, so the one sample added next decides between
    // the two tables.
    model::Movie movie = buildMovie(0, false);
    ASSERT_TRUE(movie.tracks[0]->media.appendSamples({c.offset, 10, 1, kFrameDuration, 1, true, 0}));
    const std::vector<uint8_t> atom = serializeMovieAtom(movie);
    auto has = [&](const char* type) {
      for (size_t i = 0; i + 8 <= atom.size(); ++i)
        if (bytes::loadU32(atom.data() + i + 4) == fourcc(type)) return true;
      return false;
    };
    EXPECT_TRUE(has(c.table));
    EXPECT_FALSE(has(c.other));
    model::Movie reread;
    ASSERT_TRUE(parseMovieAtom(atom, reread).ok());
    EXPECT_EQ(reread.tracks[0]->media.samples.offset(kFrames), c.offset);
  }
  // With its 8-byte header this payload makes 0xFFFFFFFF bytes, the most a 32-bit size can say.
  // One byte more switches to the 16-byte header, whose 64-bit size is 4294967288 + 16 =
  // 4294967304.
  const uint64_t largestNarrow = 0xFFFF'FFFFull - 8;
  const std::vector<uint8_t> narrow = mediaDataHeader(largestNarrow), wide = mediaDataHeader(largestNarrow + 1);
  ASSERT_EQ(narrow.size(), 8u);
  EXPECT_EQ(bytes::loadU32(narrow.data()), 0xFFFF'FFFFu);
  ASSERT_EQ(wide.size(), 16u);
  EXPECT_EQ(bytes::loadU32(wide.data()), 1u);
  EXPECT_EQ(bytes::loadU64(wide.data() + 8), largestNarrow + 1 + 16);
}

}  // namespace
}  // namespace qt::container::test
