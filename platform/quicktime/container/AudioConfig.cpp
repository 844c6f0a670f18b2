#include "container/AudioConfig.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "bytes/Endian.h"
#include "bytes/Reader.h"
#include "container/ExtensionAtoms.h"
#include "container/SampleDescriptions.h"
#include "model/Types.h"

namespace qt::container {

using model::fourcc;

namespace {

// The bits of a config, most significant first; reads past the end give zeros and fail it.
class BitReader {
 public:
  explicit BitReader(std::span<const uint8_t> bytes) : bytes_(bytes) {}
  uint32_t bits(unsigned n) {
    uint32_t value = 0;
    for (unsigned i = 0; i < n; ++i) {
      if (pos_ >= bytes_.size() * 8) {
        failed_ = true;
        return 0;
      }
      value = value << 1 | ((bytes_[pos_ / 8] >> (7 - pos_ % 8)) & 1);
      ++pos_;
    }
    return value;
  }
  bool failed() const { return failed_; }
  size_t remaining() const { return pos_ < bytes_.size() * 8 ? bytes_.size() * 8 - pos_ : 0; }

 private:
  std::span<const uint8_t> bytes_;
  size_t pos_ = 0;
  bool failed_ = false;
};

constexpr uint32_t kSamplingFrequencies[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                             22050, 16000, 12000, 11025, 8000,  7350};

uint32_t objectType(BitReader& r) {
  const uint32_t type = r.bits(5);
  return type == 31 ? 32 + r.bits(6) : type;
}

uint32_t samplingFrequency(BitReader& r) {
  const uint32_t index = r.bits(4);
  if (index == 0xF) return r.bits(24);
  return index < std::size(kSamplingFrequencies) ? kSamplingFrequencies[index] : 0;
}

// Channel configurations 1 to 14 name fixed layouts; 8 to 10 are reserved.
uint32_t channelCount(uint32_t configuration) {
  constexpr uint32_t kCounts[] = {0, 1, 2, 3, 4, 5, 6, 8, 0, 0, 0, 7, 8, 24, 8};
  return configuration < std::size(kCounts) ? kCounts[configuration] : 0;
}

std::optional<AudioSpecificConfig> configFromEsds(const std::vector<ExtensionAtom>& atoms) {
  const ExtensionAtom* esds = findExtension(atoms, fourcc("esds"));
  if (!esds) return std::nullopt;
  auto info = esdsDecoderSpecificInfo(esds->payload);
  if (!info) return std::nullopt;
  return parseAudioSpecificConfig(*info);
}

}  // namespace

namespace {

// Where the decoder configuration descriptor's buffer size and bit rates (11 bytes) lie in
// an 'esds' atom's contents, and its decoder-specific info; the reader fails when the
// descriptors do not read.
struct EsdsLayout {
  size_t rateHints = 0;
  std::span<const uint8_t> info;
};

std::optional<EsdsLayout> readEsds(std::span<const uint8_t> esds) {
  bytes::Reader r(esds);
  r.skip(4);  // version and flags
  auto descriptor = [&](uint8_t& tag) -> size_t {
    tag = r.u8();
    size_t length = 0;
    for (int i = 0; i < 4; ++i) {
      uint8_t b = r.u8();
      length = length << 7 | (b & 0x7F);
      if (!(b & 0x80)) break;
    }
    return length;
  };
  uint8_t tag = 0;
  descriptor(tag);
  if (r.failed() || tag != 0x03) return std::nullopt;
  r.skip(2);
  uint8_t flags = r.u8();
  if (flags & 0x80) r.skip(2);
  if (flags & 0x40) r.skip(r.u8());
  if (flags & 0x20) r.skip(2);
  descriptor(tag);
  if (r.failed() || tag != 0x04) return std::nullopt;
  r.skip(2);  // object type indication, stream type
  EsdsLayout layout;
  layout.rateHints = r.position();
  r.skip(11);
  size_t length = descriptor(tag);
  if (r.failed() || tag != 0x05) return std::nullopt;
  layout.info = r.take(std::min(length, r.remaining()));
  if (r.failed() || layout.info.empty()) return std::nullopt;
  return layout;
}

}  // namespace

std::optional<std::span<const uint8_t>> esdsDecoderSpecificInfo(std::span<const uint8_t> esds) {
  const std::optional<EsdsLayout> layout = readEsds(esds);
  if (!layout) return std::nullopt;
  return layout->info;
}

bool sameForDecoding(std::span<const uint8_t> a, std::span<const uint8_t> b) {
  if (a.size() != b.size()) return false;
  std::vector<uint8_t> x(a.begin(), a.end()), y(b.begin(), b.end());
  // Each 'esds' atom header (size, type) within the bytes, whether among the extensions or
  // inside 'wave': its rate hints are left out of the comparison.
  for (size_t at = 0; at + 8 <= x.size(); ++at) {
    if (std::memcmp(x.data() + at + 4, "esds", 4) != 0) continue;
    const size_t size = bytes::loadU32(x.data() + at);
    if (size < 12 || at + size > x.size() || bytes::loadU32(y.data() + at) != size ||
        std::memcmp(y.data() + at + 4, "esds", 4) != 0)
      continue;
    const std::optional<EsdsLayout> one = readEsds(std::span(x).subspan(at + 8, size - 8));
    const std::optional<EsdsLayout> other = readEsds(std::span(y).subspan(at + 8, size - 8));
    if (!one || !other || one->rateHints != other->rateHints) continue;
    std::fill_n(x.begin() + static_cast<std::ptrdiff_t>(at + 8 + one->rateHints), 11, uint8_t{0});
    std::fill_n(y.begin() + static_cast<std::ptrdiff_t>(at + 8 + one->rateHints), 11, uint8_t{0});
  }
  return x == y;
}

namespace {

// The extensions an LC configuration may carry after its GASpecificConfig, which decoders
// that know no SBR skip: sync extension 0x2B7 naming SBR (its flag and rate), then 0x548
// naming PS. Read only where every bit before them is known, on a copy of the reader: a
// configuration that ends early keeps what its core says.
void readBackwardCompatibleExtensions(BitReader r, AudioSpecificConfig& out) {
  // GASpecificConfig of AAC Main and LC with a fixed channel configuration.
  if (out.channelConfiguration == 0 || (out.objectType != 1 && out.objectType != 2)) return;
  r.bits(1);                            // frameLengthFlag
  if (r.bits(1)) r.bits(14);            // dependsOnCoreCoder, coreCoderDelay
  if (r.bits(1) || r.failed()) return;  // extensionFlag: fields this does not read
  if (r.remaining() < 16 || r.bits(11) != 0x2B7 || r.bits(5) != 5 || !r.bits(1)) return;
  const uint32_t rate = samplingFrequency(r);
  if (r.failed()) return;
  out.sbr = true;
  if (rate != 0) out.sampleRate = rate;
  if (r.remaining() >= 12 && r.bits(11) == 0x548) out.ps = r.bits(1) != 0;
}

}  // namespace

std::optional<AudioSpecificConfig> parseAudioSpecificConfig(std::span<const uint8_t> config) {
  BitReader r(config);
  AudioSpecificConfig out;
  out.objectType = objectType(r);
  out.sampleRate = samplingFrequency(r);
  out.channelConfiguration = r.bits(4);
  out.channels = channelCount(out.channelConfiguration);
  out.coreObjectType = out.objectType;
  // Explicitly signalled SBR and PS: the decoder runs at the extension's rate.
  if (out.objectType == 5 || out.objectType == 29) {
    out.sbr = true;
    out.ps = out.objectType == 29;
    const uint32_t extensionRate = samplingFrequency(r);
    if (extensionRate != 0) out.sampleRate = extensionRate;
    if (r.remaining() >= 5) out.coreObjectType = objectType(r);
  } else if (!r.failed()) {
    readBackwardCompatibleExtensions(r, out);
  }
  // PS puts out two channels from one.
  if (out.ps && out.channels == 1) out.channels = 2;
  if (r.failed() || out.objectType == 0 || out.sampleRate == 0) return std::nullopt;
  return out;
}

std::optional<AudioSpecificConfig> soundDescriptionAudioConfig(std::span<const uint8_t> description) {
  if (description.size() < kSoundDescriptionV0Size || bytes::loadU32(description.data() + 4) != fourcc("mp4a"))
    return std::nullopt;
  const uint16_t version = bytes::loadU16(description.data() + 16);
  const size_t fixed = version == 0   ? kSoundDescriptionV0Size
                       : version == 1 ? kSoundDescriptionV1Size
                       : version == 2 ? kSoundDescriptionV2Size
                                      : description.size() + 1;
  if (fixed > description.size()) return std::nullopt;
  std::vector<ExtensionAtom> atoms;
  if (!parseExtensionAtoms(description.subspan(fixed), atoms)) return std::nullopt;
  if (auto config = configFromEsds(atoms)) return config;
  if (const ExtensionAtom* wave = findExtension(atoms, fourcc("wave"))) {
    std::vector<ExtensionAtom> inside;
    if (parseExtensionAtoms(wave->payload, inside)) return configFromEsds(inside);
  }
  return std::nullopt;
}

}  // namespace qt::container
