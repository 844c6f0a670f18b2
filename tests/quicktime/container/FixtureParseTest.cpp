// Movies that ffmpeg made, read by the container layer and compared with what ffprobe reads
// in the same files: tracks, time scales, every sample's time, size, place and sync flag,
// descriptions, and the edit lists' effect on start times and durations.
#include <gtest/gtest.h>

#include <cmath>

#include "support/TestSupport.h"
#include "container/MovieFile.h"
#include "container/SampleDescriptions.h"
#include "model/Movie.h"

namespace qt::container::test {
namespace {

// Each fixture is read twice, by readMovieFile and by ffprobe, and the two readings must agree.
// One probe ignores edit lists, so its packets compare directly with the sample tables; a second
// applies them, so its start times and durations check the track's offset and duration. Streams
// and tracks are paired by index, which is why their counts are asserted equal before either is
// indexed. A separate test looks at the edits and atom order of three fixtures directly.
std::string fourccString(uint32_t code) {
  std::string s;
  for (int shift = 24; shift >= 0; shift -= 8) s += static_cast<char>((code >> shift) & 0xFF);
  return s;
}

// Keeps the packets in the probe's order, which the caller relies on to match packet k with sample
// k. The pointers lead into the probe, so it must outlive the list.
std::vector<const Json*> packetsOf(const Json& probe, size_t stream) {
  std::vector<const Json*> list;
  for (const Json& p : probe["packets"].items)
    if (static_cast<size_t>(p["stream_index"].asInteger()) == stream) list.push_back(&p);
  return list;
}

class FixtureParse : public ::testing::TestWithParam<std::string> {};

TEST_P(FixtureParse, SampleTablesMatchWhatFfprobeReads) {
  const Fixture& f = fixture(GetParam());
  model::Movie movie;
  MovieFileLayout layout;
  Outcome o = readMovieFile(f.path, movie, &layout);
  ASSERT_TRUE(o.ok()) << o.detail;
  // The packets as the sample tables have them, without the edit lists applied.
  Json raw = probe(f.path, "-ignore_editlist 1");
  const Json& streams = raw["streams"];
  ASSERT_EQ(movie.trackCount(), streams.items.size());

  for (size_t s = 0; s < streams.items.size(); ++s) {
    SCOPED_TRACE("track " + std::to_string(s + 1));
    const model::Track& track = *movie.tracks[s];
    const model::Media& media = track.media;
    const model::SampleTable& table = media.samples;
    const Json& stream = streams[s];
    EXPECT_EQ(stream["time_base"].text, "1/" + std::to_string(media.timeScale));
    // The id is parsed as hexadecimal, so "0x2" gives 2. When ffprobe reports none, the track's
    // own id stands in and the check passes trivially.
    EXPECT_EQ(static_cast<uint32_t>(stream["id"].text.empty() ? track.id : std::stoul(stream["id"].text, nullptr, 16)), track.id);
    ASSERT_FALSE(media.descriptions.empty());
    EXPECT_EQ(stream["codec_tag_string"].text, fourccString(media.descriptions[0].format));

    std::vector<const Json*> packets = packetsOf(raw, s);
    ASSERT_FALSE(packets.empty());
    // Only sound may have a packet count that differs from the sample count; for video a
    // difference fails the assertion below.
    const bool grouped = stream["codec_type"].text == "audio" && packets.size() != table.sampleCount();
    if (!grouped) {
      ASSERT_EQ(packets.size(), table.sampleCount());
      EXPECT_EQ(stream["nb_frames"].asInteger(), table.sampleCount());
    }
    uint64_t packetBytes = 0;
    int syncCount = 0;
    for (size_t k = 0; k < packets.size(); ++k) {
      const Json& p = *packets[k];
      const int64_t dts = p["dts"].asInteger();
      packetBytes += static_cast<uint64_t>(p["size"].asInteger());
      if (grouped) {
        // ffmpeg hands out PCM in runs of samples: each run starts where its first sample is.
        auto first = table.sampleAtTime(dts);
        ASSERT_TRUE(first.has_value()) << "packet " << k;
        EXPECT_EQ(table.offset(*first), static_cast<uint64_t>(p["pos"].asInteger())) << "packet " << k;
        // The packet's duration is used as a number of samples, which holds when each sample lasts
        // one time unit: a packet at sample 1024 with duration 1024 covers samples 1024 up to but
        // not including 2048. The table's end caps the last run.
        uint32_t end = std::min<uint32_t>(table.sampleCount(), *first + static_cast<uint32_t>(p["duration"].asInteger()));
        EXPECT_EQ(table.byteCount(*first, end), static_cast<uint64_t>(p["size"].asInteger())) << "packet " << k;
        continue;
      }
      const uint32_t i = static_cast<uint32_t>(k);
      model::SampleInfo info = table.sample(i);
      ASSERT_EQ(info.decodeTime, dts) << "sample " << i;
      EXPECT_EQ(info.decodeTime + info.compositionOffset, p["pts"].asInteger()) << "sample " << i;
      EXPECT_EQ(info.duration, p["duration"].asInteger()) << "sample " << i;
      EXPECT_EQ(info.size, p["size"].asInteger()) << "sample " << i;
      EXPECT_EQ(info.offset, static_cast<uint64_t>(p["pos"].asInteger())) << "sample " << i;
      EXPECT_EQ(info.sync, p["flags"].text.find('K') != std::string::npos) << "sample " << i;
      syncCount += info.sync;
    }
    // For grouped sound this also catches samples that no packet covered, which the checks on each
    // run cannot see.
    EXPECT_EQ(packetBytes, table.byteCount(0, table.sampleCount()));
    if (GetParam() == "h264") {
      EXPECT_EQ(syncCount, 4) << "one key frame every five of twenty frames";
    }

    if (media.type() == model::kVideoMediaType) {
      VideoDescriptionFields video;
      ASSERT_TRUE(parseVideoDescription(media.descriptions[0], video).ok());
      EXPECT_EQ(video.width, stream["width"].asInteger());
      EXPECT_EQ(video.height, stream["height"].asInteger());
      // The track's width is 16.16 fixed point, so the shift leaves whole pixels: 0x00400000
      // becomes 64.
      EXPECT_EQ(track.width >> 16, stream["width"].asInteger());
    } else {
      ASSERT_EQ(media.type(), model::kSoundMediaType);
      SoundDescriptionFields sound;
      ASSERT_TRUE(parseSoundDescription(media.descriptions[0], sound).ok());
      EXPECT_EQ(std::lround(sound.sampleRate), stream["sample_rate"].asInteger());
      EXPECT_EQ(sound.channels, stream["channels"].asInteger());
    }
  }

  // The edit lists applied: where each track starts and how long it plays.
  Json edited = probe(f.path);
  // A double, so that the divisions below keep fractions of a second. The tolerance of 0.0015 s
  // allows for rounding to movie time units: at 1000 units a second, one unit is 0.001 s.
  const double scale = movie.timeScale;
  EXPECT_NEAR(edited["format"]["duration"].asNumber(), movie.duration() / scale, 0.0015);
  for (size_t s = 0; s < movie.tracks.size(); ++s) {
    const model::Track& track = *movie.tracks[s];
    const Json& stream = edited["streams"][s];
    const double offset = track.trackOffset(movie.timeScale) / scale;
    EXPECT_NEAR(stream["start_time"].asNumber(), offset, 0.0015) << "track " << s + 1;
    // The track's duration counts from the start of the movie, its leading offset included, while
    // ffprobe's counts from the stream's start. A track that ends at 2.5 s after an offset of 0.5
    // s must be reported as 2 s long.
    EXPECT_NEAR(stream["duration"].asNumber(), track.duration(movie.timeScale) / scale - offset, 0.0015) << "track " << s + 1;
  }
}

INSTANTIATE_TEST_SUITE_P(EveryFixture, FixtureParse,
                         ::testing::Values("raw", "png", "mjpeg", "qtrle", "h264", "mono", "stereo", "aac", "hirate",
                                           "av", "faststart", "shifted", "cut"));

// What the edit-list fixtures are made of: ffmpeg's -itsoffset gives a leading empty edit,
// -ss with stream copy an edit that starts inside the media.
TEST(FixtureEditLists, ShiftAndCutBecomeTheEditsFfmpegMeant) {
  model::Movie shifted, cut, faststart;
  ASSERT_TRUE(readMovieFile(fixture("shifted").path, shifted).ok());
  ASSERT_TRUE(readMovieFile(fixture("cut").path, cut).ok());
  MovieFileLayout layout;
  ASSERT_TRUE(readMovieFile(fixture("faststart").path, faststart, &layout).ok());

  const model::Track& s = *shifted.tracks[0];
  // The flag and the count are asserted, not just expected, because the lines below index the
  // edits.
  ASSERT_TRUE(s.hasEditList);
  ASSERT_EQ(s.edits.size(), 2u);
  EXPECT_TRUE(s.edits[0].isEmpty());
  EXPECT_EQ(s.trackOffset(shifted.timeScale), shifted.timeScale / 2);
  // Movie time 0 falls in the empty edit, which has no media to show. The empty edit's end is
  // exclusive, so at exactly half a second the second edit begins, at media time 0.
  EXPECT_FALSE(s.mediaTimeAt(0, shifted.timeScale).has_value());
  EXPECT_EQ(s.mediaTimeAt(shifted.timeScale / 2, shifted.timeScale), 0);

  const model::Track& c = *cut.tracks[0];
  ASSERT_TRUE(c.hasEditList);
  ASSERT_EQ(c.edits.size(), 1u);
  EXPECT_GT(c.edits[0].mediaTime, 0);
  // The cut edit has no offset before it, so the movie's first moment maps straight to the edit's
  // start inside the media.
  EXPECT_EQ(c.mediaTimeAt(0, cut.timeScale), c.edits[0].mediaTime);

  ASSERT_FALSE(layout.mediaData.empty());
  EXPECT_LT(layout.movieAtom.offset, layout.mediaData.front().offset) << "a fast-start file has its movie first";
}

}  // namespace
}  // namespace qt::container::test
