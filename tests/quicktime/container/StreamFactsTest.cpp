// What sample descriptions tell of their streams without a codec: AAC's profile, rate and
// channels from AudioSpecificConfig bytes (SBR and PS signalled by the object type or after
// an LC core), channel layouts from 'chan', H.264 and HEVC profiles and levels, pixel aspect.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "container/AudioConfig.h"
#include "container/SampleDescriptions.h"
#include "container/StreamFacts.h"
#include "model/Types.h"

namespace qt::container::test {
namespace {

using model::fourcc;
using Bytes = std::vector<uint8_t>;

DescriptionExtension Atom(const char* type, const Bytes& payload) {
  Bytes bytes = {0, 0, 0, static_cast<uint8_t>(payload.size() + 8)};
  bytes.insert(bytes.end(), type, type + 4);
  bytes.insert(bytes.end(), payload.begin(), payload.end());
  return {fourcc(type), bytes};
}

// An 'esds' around an AudioSpecificConfig, laid out as ffmpeg writes it.
DescriptionExtension Esds(const Bytes& config) {
  const auto n = static_cast<uint8_t>(config.size());
  Bytes payload = {0,
                   0,
                   0,
                   0,
                   0x03,
                   static_cast<uint8_t>(23 + n),
                   0,
                   1,
                   0,
                   0x04,
                   static_cast<uint8_t>(15 + n),
                   0x40,
                   0x15,
                   0,
                   0,
                   0,
                   0,
                   0,
                   0,
                   0,
                   0,
                   0,
                   0,
                   0,
                   0x05,
                   n};
  payload.insert(payload.end(), config.begin(), config.end());
  payload.insert(payload.end(), {0x06, 0x01, 0x02});
  return Atom("esds", payload);
}

StreamFacts SoundFacts(const char* format, uint32_t channels, std::vector<DescriptionExtension> extensions) {
  SoundDescriptionFields fields;
  fields.format = fourcc(format);
  fields.channels = channels;
  fields.sampleRate = 48000;
  fields.extensions = std::move(extensions);
  return describeStream(model::kSoundMediaType, makeSoundDescription(fields));
}

TEST(StreamFacts, AacConfigurationsNameTheirProfileRateAndChannels) {
  struct Case {
    const char* what;
    Bytes config;
    const char* profile;
    uint32_t sampleRate;
    uint32_t channels;
    const char* layout;
  };
  const Case cases[] = {
      // ffmpeg's own: LC, then the SBR extension with its flag off.
      {"LC stereo", {0x11, 0x90, 0x56, 0xE5, 0x00}, "LC", 48000, 2, "stereo"},
      {"LC 5.1", {0x11, 0xB0, 0x56, 0xE5, 0x00}, "LC", 48000, 6, "5.1"},
      {"LC without extension", {0x12, 0x08}, "LC", 44100, 1, "mono"},
      {"Main", {0x0A, 0x10}, "Main", 44100, 2, "stereo"},
      {"LTP", {0x22, 0x10}, "LTP", 44100, 2, "stereo"},
      // Object type 5 and 29: the decoder runs at the extension rate; PS makes two of one.
      {"explicit SBR", {0x2B, 0x11, 0x88, 0x00}, "HE-AAC", 48000, 2, "stereo"},
      {"explicit PS", {0xEB, 0x09, 0x88, 0x00}, "HE-AACv2", 48000, 2, "stereo"},
      // LC at 24 kHz with SBR at 48 kHz after it, then PS too.
      {"backward-compatible SBR", {0x13, 0x08, 0x56, 0xE5, 0x98}, "HE-AAC", 48000, 1, "mono"},
      {"backward-compatible PS", {0x13, 0x08, 0x56, 0xE5, 0x9D, 0x48, 0x80}, "HE-AACv2", 48000, 2, "stereo"},
      // An extension cut short keeps what the core says.
      {"cut extension", {0x13, 0x08, 0x56}, "LC", 24000, 1, "mono"},
      {"7.1", {0x11, 0xB8}, "LC", 48000, 8, "7.1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::optional<AudioSpecificConfig> config = parseAudioSpecificConfig(c.config);
    ASSERT_TRUE(config.has_value());
    EXPECT_EQ(config->sampleRate, c.sampleRate);
    EXPECT_EQ(config->channels, c.channels);
    const StreamFacts facts = SoundFacts("mp4a", 2, {Esds(c.config)});
    EXPECT_EQ(facts.profile, c.profile);
    EXPECT_EQ(facts.channels, c.channels);
    EXPECT_EQ(facts.channelLayout, c.layout);
  }
  EXPECT_EQ(parseAudioSpecificConfig(Bytes{0x2B, 0x11, 0x88, 0x00})->coreObjectType, 2u);
  EXPECT_FALSE(parseAudioSpecificConfig(Bytes{0x11}).has_value());
}

// 'chan' payloads: version and flags, tag, bitmap, descriptions (label, flags, 3 floats).
Bytes Chan(uint32_t tag, uint32_t bitmap, std::vector<uint32_t> labels, uint32_t claimed = UINT32_MAX) {
  Bytes bytes(4, 0);
  auto put = [&](uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(static_cast<uint8_t>(v >> shift));
  };
  put(tag);
  put(bitmap);
  put(claimed == UINT32_MAX ? static_cast<uint32_t>(labels.size()) : claimed);
  for (uint32_t label : labels) {
    put(label);
    bytes.insert(bytes.end(), 16, 0);
  }
  return bytes;
}

TEST(StreamFacts, ChannelLayoutsReadFromTheirTagBitmapOrDescriptions) {
  struct Case {
    const char* what;
    Bytes chan;
    const char* layout;
    uint32_t channels;
  };
  const Case cases[] = {
      {"bitmap L R C LFE Ls Rs", Chan(1 << 16, 0x3F, {}), "5.1", 6},
      {"bitmap L R", Chan(1 << 16, 0x3, {}), "stereo", 2},
      {"mono", Chan(100 << 16 | 1, 0, {}), "mono", 1},
      {"stereo", Chan(101 << 16 | 2, 0, {}), "stereo", 2},
      {"MPEG 5.1 A", Chan(121 << 16 | 6, 0, {}), "5.1", 6},
      {"MPEG 5.0 A", Chan(117 << 16 | 5, 0, {}), "5.0", 5},
      {"MPEG 7.1 A", Chan(126 << 16 | 8, 0, {}), "7.1", 8},
      {"AAC 6.0", Chan(141 << 16 | 6, 0, {}), "6.0", 6},
      {"discrete", Chan(147 << 16 | 4, 0, {}), "4 channels", 4},
      {"descriptions L R LFE", Chan(0, 0, {1, 2, 4}), "2.1", 3},
      {"descriptions claiming more than they hold", Chan(0, 0, {1, 2}, 1000), "", 0},
      {"cut short", Bytes(10, 0), "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    uint32_t channels = 0;
    EXPECT_EQ(channelLayoutName(c.chan, channels), c.layout);
    if (*c.layout) {
      EXPECT_EQ(channels, c.channels);
    }
  }
  // PCM: 'chan' names the layout of the description's channels; without one, the count does.
  EXPECT_EQ(SoundFacts("sowt", 6, {Atom("chan", Chan(1 << 16, 0x3F, {}))}).channelLayout, "5.1");
  EXPECT_EQ(SoundFacts("sowt", 6, {}).channelLayout, "6 channels");
  EXPECT_EQ(SoundFacts("sowt", 1, {}).channelLayout, "mono");
  // A 'chan' of another count than the stream's is not taken.
  EXPECT_EQ(SoundFacts("sowt", 2, {Atom("chan", Chan(1 << 16, 0x3F, {}))}).channelLayout, "stereo");
  // AAC whose channels are in a program config element: the layout comes from 'chan'.
  const StreamFacts pce = SoundFacts("mp4a", 6, {Esds({0x11, 0x80}), Atom("chan", Chan(121 << 16 | 6, 0, {}))});
  EXPECT_EQ(pce.profile, "LC");
  EXPECT_EQ(pce.channelLayout, "5.1");
}

TEST(StreamFacts, VideoProfilesLevelsAndPixelAspect) {
  struct Case {
    const char* what;
    const char* codec;
    DescriptionExtension configuration;
    const char* profile;
    const char* level;
  };
  const Bytes hvcC = {0x01, 0x02, 0x60, 0, 0, 0, 0x90, 0, 0, 0, 0, 0, 153, 0xF0, 0, 0xFC, 0xFD, 0xFA, 0xFA, 0, 0, 0x0F};
  const Case cases[] = {
      {"High 3.1", "avc1", Atom("avcC", {0x01, 100, 0x00, 31, 0xFF, 0xE0}), "High", "3.1"},
      {"Constrained Baseline 1.1", "avc1", Atom("avcC", {0x01, 66, 0xC0, 11, 0xFF, 0xE0}), "Constrained Baseline",
       "1.1"},
      {"Baseline 1b", "avc1", Atom("avcC", {0x01, 66, 0x90, 11, 0xFF, 0xE0}), "Baseline", "1b"},
      {"High 10 Intra", "avc1", Atom("avcC", {0x01, 110, 0x10, 40, 0xFF, 0xE0}), "High 10 Intra", "4.0"},
      {"HEVC Main 10 5.1", "hvc1", Atom("hvcC", hvcC), "Main 10", "5.1"},
      {"configuration too short", "avc1", Atom("avcC", {0x01, 100}), "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    VideoDescriptionFields fields;
    fields.codecType = fourcc(c.codec);
    fields.width = 64;
    fields.height = 48;
    fields.extensions = {c.configuration, Atom("pasp", {0, 0, 0, 40, 0, 0, 0, 33})};
    const StreamFacts facts = describeStream(model::kVideoMediaType, makeVideoDescription(fields));
    EXPECT_EQ(facts.profile, c.profile);
    EXPECT_EQ(facts.level, c.level);
    EXPECT_EQ(facts.pixelAspectHSpacing, 40u);
    EXPECT_EQ(facts.pixelAspectVSpacing, 33u);
    EXPECT_EQ(facts.channels, 0u);
  }
}

}  // namespace
}  // namespace qt::container::test
