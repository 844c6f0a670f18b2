#include "container/StreamFacts.h"

#include <bit>
#include <optional>

#include "bytes/Reader.h"
#include "container/AudioConfig.h"
#include "container/SampleDescriptions.h"
#include "model/Types.h"

namespace qt::container {

using model::fourcc;

namespace {

// The contents of an extension after its 8-byte header.
std::span<const uint8_t> payloadOf(const DescriptionExtension* extension) {
  if (extension == nullptr || extension->bytes.size() < 8) return {};
  return std::span(extension->bytes).subspan(8);
}

// profile_idc and the constraint flags of 'avcC' (ISO/IEC 14496-10 Annex A).
std::string avcProfile(uint32_t profile, uint32_t constraints) {
  const bool set1 = constraints & 0x40, set3 = constraints & 0x10;
  switch (profile) {
    case 66: return set1 ? "Constrained Baseline" : "Baseline";
    case 77: return "Main";
    case 88: return "Extended";
    case 100: return "High";
    case 110: return set3 ? "High 10 Intra" : "High 10";
    case 122: return set3 ? "High 4:2:2 Intra" : "High 4:2:2";
    case 244: return set3 ? "High 4:4:4 Intra" : "High 4:4:4 Predictive";
    case 44: return "CAVLC 4:4:4 Intra";
    case 118: return "Multiview High";
    case 128: return "Stereo High";
    default: return {};
  }
}

// level_idc is ten times the level; 1b is 11 with constraint_set3 below High, or 9.
std::string avcLevel(uint32_t profile, uint32_t constraints, uint32_t level) {
  if (level == 9 || (level == 11 && (constraints & 0x10) && (profile == 66 || profile == 77 || profile == 88)))
    return "1b";
  if (level == 0) return {};
  return std::to_string(level / 10) + "." + std::to_string(level % 10);
}

void readAvcC(std::span<const uint8_t> avcC, StreamFacts& facts) {
  if (avcC.size() < 4 || avcC[0] != 1) return;
  facts.profile = avcProfile(avcC[1], avcC[2]);
  facts.level = avcLevel(avcC[1], avcC[2], avcC[3]);
}

// general_profile_idc and general_level_idc of 'hvcC' (ITU-T H.265 Annex A); the level is
// thirty times the level number.
void readHvcC(std::span<const uint8_t> hvcC, StreamFacts& facts) {
  if (hvcC.size() < 13 || hvcC[0] != 1) return;
  switch (hvcC[1] & 0x1F) {
    case 1: facts.profile = "Main"; break;
    case 2: facts.profile = "Main 10"; break;
    case 3: facts.profile = "Main Still Picture"; break;
    case 4: facts.profile = "Range Extensions"; break;
    case 5: facts.profile = "High Throughput"; break;
    case 9: facts.profile = "Screen Content"; break;
    default: break;
  }
  if (const uint32_t level = hvcC[12]; level != 0)
    facts.level = std::to_string(level / 30) + "." + std::to_string(level % 30 / 3);
}

// What the AAC family calls its object types, as ffprobe and encoders name them.
std::string aacProfile(const AudioSpecificConfig& config) {
  if (config.ps) return "HE-AACv2";
  if (config.sbr) return "HE-AAC";
  switch (config.objectType) {
    case 1: return "Main";
    case 2: return "LC";
    case 3: return "SSR";
    case 4: return "LTP";
    case 23: return "LD";
    case 39: return "ELD";
    case 42: return "USAC";
    default: return {};
  }
}

// "mono", "stereo", or front-and-surround with the LFE channels after the point ("5.1").
std::string speakerName(uint32_t channels, uint32_t lfe) {
  if (channels == 0 || lfe > channels) return {};
  if (lfe == 0 && channels == 1) return "mono";
  if (lfe == 0 && channels == 2) return "stereo";
  return std::to_string(channels - lfe) + "." + std::to_string(lfe);
}

// AAC's channel configurations 1 to 14 (ISO/IEC 14496-3, 1.6.3.5): 7 and 12 are both 7.1
// (front or side pairs), 13 is 22.2 and 14 7.1 with two heights.
std::string aacLayout(uint32_t configuration) {
  switch (configuration) {
    case 1: return "mono";
    case 2: return "stereo";
    case 3: return "3.0";
    case 4: return "4.0";
    case 5: return "5.0";
    case 6: return "5.1";
    case 7:
    case 12:
    case 14: return "7.1";
    case 11: return "6.1";
    case 13: return "22.2";
    default: return {};
  }
}

}  // namespace

std::string channelLayoutName(std::span<const uint8_t> chan, uint32_t& channels) {
  // Version and flags, the layout tag, a channel bitmap and the channel descriptions (a
  // label, flags and three coordinates each), as the sound description's 'chan' has them.
  bytes::Reader r(chan);
  r.skip(4);
  const uint32_t tag = r.u32();
  const uint32_t bitmap = r.u32();
  const uint32_t described = r.u32();
  if (r.failed()) return {};
  constexpr uint32_t kUseDescriptions = 0, kUseBitmap = 1 << 16, kLfeScreenBit = 1 << 3;
  constexpr uint32_t kLfeScreen = 4, kLfe2 = 37;
  uint32_t lfe = 0;
  if (tag == kUseDescriptions) {
    if (!r.holds(described, 20)) return {};
    channels = described;
    for (uint32_t i = 0; i < described; ++i) {
      const uint32_t label = r.u32();
      r.skip(16);
      lfe += label == kLfeScreen || label == kLfe2;
    }
    return speakerName(channels, lfe);
  }
  if (tag == kUseBitmap) {
    channels = static_cast<uint32_t>(std::popcount(bitmap));
    return speakerName(channels, (bitmap & kLfeScreenBit) ? 1 : 0);
  }
  // A named layout carries its channel count in its low 16 bits.
  channels = tag & 0xFFFF;
  switch (tag >> 16) {
    case 102: return "stereo (headphones)";
    case 103: return "matrix stereo";
    case 104: return "mid/side";
    case 105: return "XY";
    case 106: return "binaural";
    case 107: return "ambisonic B-format";
    case 147:
    case 0xFFFF: return channels ? std::to_string(channels) + " channels" : std::string();
    default: break;
  }
  // The named layouts with one LFE channel: MPEG 5.1 (A to D), 6.1 and 7.1 (A to C), the
  // 7.1 and DTV layouts, DVD 4 to 18, AAC 6.1, the AC-3 layouts with LFE and E-AC-3 6.1 and 7.1.
  const uint32_t named = tag >> 16;
  if ((named >= 121 && named <= 130) || (named >= 133 && named <= 138) || named == 142 || named == 149 ||
      (named >= 152 && named <= 154) || (named >= 157 && named <= 165))
    lfe = 1;
  if (named == 145 || named == 146) lfe = 2;  // 10.2
  return speakerName(channels, lfe);
}

StreamFacts describeStream(uint32_t mediaType, const model::SampleDescription& description) {
  StreamFacts facts;
  if (mediaType == model::kVideoMediaType) {
    VideoDescriptionFields fields;
    if (!parseVideoDescription(description, fields)) return facts;
    if (std::span<const uint8_t> avcC = payloadOf(fields.extension(fourcc("avcC"))); !avcC.empty())
      readAvcC(avcC, facts);
    if (std::span<const uint8_t> hvcC = payloadOf(fields.extension(fourcc("hvcC"))); !hvcC.empty())
      readHvcC(hvcC, facts);
    if (std::span<const uint8_t> pasp = payloadOf(fields.extension(fourcc("pasp"))); pasp.size() >= 8) {
      bytes::Reader r(pasp);
      facts.pixelAspectHSpacing = r.u32();
      facts.pixelAspectVSpacing = r.u32();
    }
    return facts;
  }
  if (mediaType != model::kSoundMediaType) return facts;
  SoundDescriptionFields fields;
  if (!parseSoundDescription(description, fields)) return facts;
  facts.channels = fields.channels;
  uint32_t chanChannels = 0;
  std::string chanLayout;
  if (std::span<const uint8_t> chan = payloadOf(fields.extension(fourcc("chan"))); !chan.empty())
    chanLayout = channelLayoutName(chan, chanChannels);
  // AAC's own configuration says what the decoder puts out; the description's count is a
  // placeholder in ISO files. A configuration that names its channels in a program config
  // element leaves the layout to 'chan'.
  if (const std::optional<AudioSpecificConfig> config = soundDescriptionAudioConfig(description.bytes)) {
    facts.profile = aacProfile(*config);
    if (config->channels != 0) facts.channels = config->channels;
    facts.channelLayout = config->ps ? "stereo" : aacLayout(config->channelConfiguration);
  }
  if (facts.channelLayout.empty() && !chanLayout.empty() && (chanChannels == 0 || chanChannels == facts.channels))
    facts.channelLayout = chanLayout;
  if (facts.channelLayout.empty() && facts.channels != 0)
    facts.channelLayout =
        facts.channels <= 2 ? speakerName(facts.channels, 0) : std::to_string(facts.channels) + " channels";
  return facts;
}

}  // namespace qt::container
