/*
 * Turns the big-endian sample descriptions the model keeps into field structs and back, and into
 * the machine-order records callers see. Parsing copies the fixed fields and splits what follows
 * into extensions; building writes a header, the fixed fields and the extensions, then sets the
 * size last. The machine-order path copies the whole record and reverses fields in place from
 * offset tables, so those tables, the parsers and the builders must agree on each layout. For
 * sound, a second step after the swap replaces placeholder fields with real values, and the way
 * back restores placeholders. Format and data reference index are held both in the model and in
 * the bytes, and the model's copy wins.
 */
#include "container/SampleDescriptions.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <optional>

#include "bytes/Endian.h"
#include "bytes/Reader.h"
#include "bytes/Writer.h"
#include "container/AudioConfig.h"
#include "container/ExtensionAtoms.h"

namespace qt::container {

namespace {

// A field's place from the start of the description and its width, both in bytes.
struct Field {
  uint8_t offset;
  uint8_t width;
};

// The fixed fields of each layout; the compressor name (bytes 50 to 81) is text and stays.
constexpr Field kImageFields[] = {{0, 4},  {4, 4},  {8, 4},  {12, 2}, {14, 2}, {16, 2}, {18, 2}, {20, 4}, {24, 4},
                                  {28, 4}, {32, 2}, {34, 2}, {36, 4}, {40, 4}, {44, 4}, {48, 2}, {82, 2}, {84, 2}};
// Bytes 8 to 15 are covered as two 4-byte and two 2-byte fields only so that the table has no
// gaps; the first 14 of any description are size, format and reserved bytes, and 14 is the data
// reference index.
constexpr Field kSoundV0Fields[] = {{0, 4},  {4, 4},  {8, 4},  {12, 2}, {14, 2}, {16, 2}, {18, 2},
                                    {20, 4}, {24, 2}, {26, 2}, {28, 2}, {30, 2}, {32, 4}};
// Only the four fields that version 1 adds, so a version 1 record needs the version 0 table as
// well.
constexpr Field kSoundV1Fields[] = {{36, 4}, {40, 4}, {44, 4}, {48, 4}};
// Complete in itself, unlike the version 1 table. The rate at 40 is a double and has to be
// reversed as one 8-byte unit.
constexpr Field kSoundV2Fields[] = {{0, 4},  {4, 4},  {8, 4},  {12, 2}, {14, 2}, {16, 2}, {18, 2}, {20, 4}, {24, 2}, {26, 2},
                                    {28, 2}, {30, 2}, {32, 4}, {36, 4}, {40, 8}, {48, 4}, {52, 4}, {56, 4}, {60, 4}, {64, 4},
                                    {68, 4}};

// Checks no bounds: the caller must have made sure that the bytes reach past the last field of the
// table. Applying the same table twice gives back the original bytes.
void swapFields(std::vector<uint8_t>& bytes, std::span<const Field> fields) {
  if constexpr (std::endian::native == std::endian::big) return;
  for (const Field& f : fields) std::reverse(bytes.begin() + f.offset, bytes.begin() + f.offset + f.width);
}

// Splits the bytes after the fixed fields into atoms, each kept with its own 8-byte header. With
// 20 bytes whose first atom declares 12, that atom is taken and pos becomes 12; if the next size
// reads 4, the loop stops and the last 8 bytes become one extension of type 0.
std::vector<DescriptionExtension> parseExtensions(std::span<const uint8_t> tail) {
  std::vector<DescriptionExtension> out;
  size_t pos = 0;
  // pos never passes the end, because a size larger than what is left stops the loop, so this
  // unsigned subtraction cannot wrap.
  while (tail.size() - pos >= 8) {
    uint32_t size = bytes::loadU32(tail.data() + pos);
    // A size below 8 cannot cover the atom's own header, and a size of 0 would keep the loop in
    // place forever.
    if (size < 8 || size > tail.size() - pos) break;
    out.push_back({bytes::loadU32(tail.data() + pos + 4), {tail.begin() + pos, tail.begin() + pos + size}});
    pos += size;
  }
  // The rest is kept rather than dropped, so that building the description again writes the same
  // bytes after the fixed fields.
  if (pos < tail.size()) out.push_back({0, {tail.begin() + pos, tail.end()}});
  return out;
}

// The first of several extensions of one type wins. The pointer is into the list and lasts only as
// long as the list is left unchanged.
const DescriptionExtension* findExtension(const std::vector<DescriptionExtension>& list, uint32_t type) {
  for (const DescriptionExtension& e : list)
    if (e.type == type) return &e;
  return nullptr;
}

// Completes a description that writeHeader began. Extensions go out as their stored bytes, header
// included, and their type member is not consulted, so the two must agree. The size can be stored
// only here, over the zero at offset 0, once the total length is known.
model::SampleDescription finish(bytes::Writer& w, uint32_t format, uint16_t dataRefIndex,
                                const std::vector<DescriptionExtension>& extensions) {
  for (const DescriptionExtension& e : extensions) w.bytes(e.bytes);
  std::vector<uint8_t> bytes = w.release();
  bytes::storeU32(bytes.data(), static_cast<uint32_t>(bytes.size()));
  return model::SampleDescription{format, dataRefIndex, std::move(bytes)};
}

// Writes 4 + 4 + 6 + 2 = 16 bytes, so the first field a builder adds lands at offset 16, the
// version.
void writeHeader(bytes::Writer& w, uint32_t format, uint16_t dataRefIndex) {
  w.u32(0);  // the size, set when the description is complete
  w.u32(format);
  w.zeros(6);
  w.u16(dataRefIndex);
}

// Copied with memcpy because the pointer into a caller's record need not be aligned for a 16-bit
// read.
uint16_t nativeU16(const uint8_t* p) {
  uint16_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

}  // namespace

const DescriptionExtension* VideoDescriptionFields::extension(uint32_t type) const { return findExtension(extensions, type); }
const DescriptionExtension* SoundDescriptionFields::extension(uint32_t type) const { return findExtension(extensions, type); }

// Format and data reference index come from the model's members, not from the bytes at 4 and 14.
// The result is built aside and moved into f at the end, so a failure leaves f as it was.
Outcome parseVideoDescription(const model::SampleDescription& description, VideoDescriptionFields& f) {
  const std::vector<uint8_t>& b = description.bytes;
  if (b.size() < kImageDescriptionSize) return {Status::badImageDescription, "an image description shorter than 86 bytes"};
  const uint8_t* p = b.data();
  VideoDescriptionFields out;
  out.codecType = description.format;
  out.dataRefIndex = description.dataRefIndex;
  out.version = bytes::loadU16(p + 16);
  out.revisionLevel = bytes::loadU16(p + 18);
  out.vendor = bytes::loadU32(p + 20);
  out.temporalQuality = bytes::loadU32(p + 24);
  out.spatialQuality = bytes::loadU32(p + 28);
  out.width = bytes::loadU16(p + 32);
  out.height = bytes::loadU16(p + 34);
  out.horizontalResolution = static_cast<int32_t>(bytes::loadU32(p + 36));
  out.verticalResolution = static_cast<int32_t>(bytes::loadU32(p + 40));
  out.dataSize = bytes::loadU32(p + 44);
  out.frameCount = bytes::loadU16(p + 48);
  // The name is a length byte at 50 and 31 bytes of text up to 81. A length byte of 200 is cut to
  // 31, which keeps the read out of the depth field at 82.
  size_t nameLength = std::min<size_t>(p[50], 31);
  out.compressorName.assign(reinterpret_cast<const char*>(p + 51), nameLength);
  out.depth = static_cast<int16_t>(bytes::loadU16(p + 82));
  out.colorTableID = static_cast<int16_t>(bytes::loadU16(p + 84));
  out.extensions = parseExtensions(std::span<const uint8_t>(b).subspan(kImageDescriptionSize));
  f = std::move(out);
  return {};
}

// The order of the writes is the layout: nothing here names an offset, so a field added, removed
// or resized shifts all that follow. Up to the name they fill 50 bytes, the name takes 32, and the
// last two fields bring the total to 86.
model::SampleDescription makeVideoDescription(const VideoDescriptionFields& f) {
  bytes::Writer w;
  writeHeader(w, f.codecType, f.dataRefIndex);
  w.u16(f.version);
  w.u16(f.revisionLevel);
  w.u32(f.vendor);
  w.u32(f.temporalQuality);
  w.u32(f.spatialQuality);
  w.u16(f.width);
  w.u16(f.height);
  w.u32(static_cast<uint32_t>(f.horizontalResolution));
  w.u32(static_cast<uint32_t>(f.verticalResolution));
  w.u32(f.dataSize);
  w.u16(f.frameCount);
  size_t nameLength = std::min<size_t>(f.compressorName.size(), 31);
  w.u8(static_cast<uint8_t>(nameLength));
  w.bytes({reinterpret_cast<const uint8_t*>(f.compressorName.data()), nameLength});
  // Pads the name field to its full 32 bytes: a 5-character name takes 1 + 5 + 26, so the depth
  // still starts at 82.
  w.zeros(31 - nameLength);
  w.u16(static_cast<uint16_t>(f.depth));
  w.u16(static_cast<uint16_t>(f.colorTableID));
  return finish(w, f.codecType, f.dataRefIndex, f.extensions);
}

// The version at 16 decides which fields are read and where the extensions begin. Each longer
// layout has its size checked before its extra fields are read, and f is set only on success.
Outcome parseSoundDescription(const model::SampleDescription& description, SoundDescriptionFields& f) {
  const std::vector<uint8_t>& b = description.bytes;
  if (b.size() < kSoundDescriptionV0Size) return {Status::invalidSampleDescription, "a sound description shorter than 36 bytes"};
  const uint8_t* p = b.data();
  SoundDescriptionFields out;
  out.format = description.format;
  out.dataRefIndex = description.dataRefIndex;
  out.version = bytes::loadU16(p + 16);
  out.revisionLevel = bytes::loadU16(p + 18);
  out.vendor = bytes::loadU32(p + 20);
  size_t fixedSize = kSoundDescriptionV0Size;
  if (out.version == 0 || out.version == 1) {
    out.channels = bytes::loadU16(p + 24);
    out.sampleSize = bytes::loadU16(p + 26);
    out.compressionID = static_cast<int16_t>(bytes::loadU16(p + 28));
    out.packetSize = bytes::loadU16(p + 30);
    // 16.16 fixed point: 0xAC440000 gives 44100.0.
    out.sampleRate = bytes::loadU32(p + 32) / 65536.0;
    if (out.version == 1) {
      if (b.size() < kSoundDescriptionV1Size) return {Status::invalidSampleDescription, "a version 1 sound description shorter than 52 bytes"};
      out.samplesPerPacket = bytes::loadU32(p + 36);
      out.bytesPerPacket = bytes::loadU32(p + 40);
      out.bytesPerFrame = bytes::loadU32(p + 44);
      out.bytesPerSample = bytes::loadU32(p + 48);
      fixedSize = kSoundDescriptionV1Size;
    }
  } else if (out.version == 2) {
    if (b.size() < kSoundDescriptionV2Size) return {Status::invalidSampleDescription, "a version 2 sound description shorter than 72 bytes"};
    // The reader covers bytes 40 to 71 and the calls below must stay in this order, as each takes
    // the next field.
    bytes::Reader r(std::span<const uint8_t>(b).subspan(40, 32));
    out.sampleRate = r.f64();
    out.channels = r.u32();
    // Steps over the constant at 52, so that the next read is the bit depth at 56.
    r.u32();
    out.bitsPerChannel = r.u32();
    out.formatFlags = r.u32();
    out.bytesPerAudioPacket = r.u32();
    out.framesPerAudioPacket = r.u32();
    out.compressionID = static_cast<int16_t>(bytes::loadU16(p + 28));
    // A bit depth of 0 leaves the sample size to the common field at 26, which in this layout
    // makeSoundDescription fills with 16.
    out.sampleSize = out.bitsPerChannel != 0 ? static_cast<uint16_t>(out.bitsPerChannel) : bytes::loadU16(p + 26);
    fixedSize = kSoundDescriptionV2Size;
  } else {
    return {Status::invalidSampleDescription, "a sound description of unknown version"};
  }
  out.extensions = parseExtensions(std::span<const uint8_t>(b).subspan(fixedSize));
  f = std::move(out);
  return {};
}

model::SampleDescription makeSoundDescription(const SoundDescriptionFields& f) {
  // The rate in 16.16 units. A rate of 8000.1 Hz gives 524294553.6, which is not whole, so version
  // 2 is chosen to hold it as a double; 44100.5 Hz gives a whole number and can stay in version 0
  // or 1.
  const double scaled = f.sampleRate * 65536.0;
  const bool needsVersion2 = f.version == 2 || f.sampleRate >= 65536.0 || f.sampleRate < 0 ||
                             std::fabs(scaled - std::round(scaled)) > 1e-6 || f.channels > 0xFFFF;
  bytes::Writer w;
  writeHeader(w, f.format, f.dataRefIndex);
  if (needsVersion2) {
    w.u16(2);
    w.u16(f.revisionLevel);
    w.u32(f.vendor);
    // From here to the 65536 are the fixed placeholders of version 2, the same that
    // restoreVersionTwoPlaceholders stores; change both together. The real channel count, bit
    // depth and rate follow in the later fields.
    w.u16(3);
    w.u16(16);
    w.u16(0xFFFE);
    w.u16(0);
    w.u32(65536);
    w.u32(kSoundDescriptionV2Size);
    w.f64(f.sampleRate);
    w.u32(f.channels);
    w.u32(0x7F000000);
    // Fields that give only a sample size still get a bit depth.
    w.u32(f.bitsPerChannel != 0 ? f.bitsPerChannel : f.sampleSize);
    w.u32(f.formatFlags);
    w.u32(f.bytesPerAudioPacket);
    w.u32(f.framesPerAudioPacket);
  } else {
    w.u16(f.version);
    w.u16(f.revisionLevel);
    w.u32(f.vendor);
    w.u16(static_cast<uint16_t>(f.channels));
    w.u16(f.sampleSize);
    w.u16(static_cast<uint16_t>(f.compressionID));
    w.u16(f.packetSize);
    // Rounded, not truncated: the product may lie a hair below the whole number, and truncation
    // would then store one unit too little.
    w.u32(static_cast<uint32_t>(std::llround(scaled)));
    if (f.version == 1) {
      w.u32(f.samplesPerPacket);
      w.u32(f.bytesPerPacket);
      w.u32(f.bytesPerFrame);
      w.u32(f.bytesPerSample);
    }
  }
  return finish(w, f.format, f.dataRefIndex, f.extensions);
}

// Extensions are copied with the rest and left unswapped. The input must not view the output
// vector's own storage, since assign does not allow that.
Outcome imageDescriptionToNative(std::span<const uint8_t> file, std::vector<uint8_t>& native) {
  if (file.size() < kImageDescriptionSize) return {Status::badImageDescription, "an image description shorter than 86 bytes"};
  native.assign(file.begin(), file.end());
  swapFields(native, kImageFields);
  return {};
}

Outcome imageDescriptionFromNative(std::span<const uint8_t> native, std::vector<uint8_t>& file) {
  // The conversion is its own inverse: each field's bytes are reversed (or, on a big-endian
  // machine, left alone).
  return imageDescriptionToNative(native, file);
}

namespace {

// The version is passed in because the input may be in either byte order, and only the caller
// knows how to read it. The size check has to come before the swaps, which check nothing.
Outcome convertSound(std::span<const uint8_t> in, uint16_t version, std::vector<uint8_t>& out) {
  if (version > 2) return {Status::invalidSampleDescription, "a sound description of unknown version"};
  const size_t need = version == 0 ? kSoundDescriptionV0Size : version == 1 ? kSoundDescriptionV1Size : kSoundDescriptionV2Size;
  if (in.size() < need) return {Status::invalidSampleDescription, "a sound description shorter than its version needs"};
  out.assign(in.begin(), in.end());
  // The version 2 table already includes the first 36 bytes; applying the version 0 table too
  // would swap those fields back.
  if (version == 2) {
    swapFields(out, kSoundV2Fields);
  } else {
    swapFields(out, kSoundV0Fields);
    if (version == 1) swapFields(out, kSoundV1Fields);
  }
  return {};
}

}  // namespace

namespace {

template <class T>
void putNative(std::vector<uint8_t>& bytes, size_t offset, T value) {
  // T decides how many bytes are written, so callers name it outright to match the field's width.
  // The caller guarantees that the offset and width fit.
  std::memcpy(bytes.data() + offset, &value, sizeof value);
}
template <class T>
T getNative(const std::vector<uint8_t>& bytes, size_t offset) {
  T value;
  std::memcpy(&value, bytes.data() + offset, sizeof value);
  return value;
}

// A version 2 description keeps fixed placeholders where versions 0 and 1 keep the channel
// count, sample size and rate. Callers read those fields whatever the version, so the
// machine-order form carries the real values there (a rate of 65536 Hz or more, which 16.16
// cannot hold, as the largest it can), and the file form gets its placeholders back.
void fillVersionTwoCommonFields(std::vector<uint8_t>& native) {
  // These reads need the record already swapped, so this runs after convertSound.
  const double rate = getNative<double>(native, 40);
  const uint32_t channels = getNative<uint32_t>(native, 48);
  const uint32_t bits = getNative<uint32_t>(native, 56);
  // The fields at 24 and 26 are written as signed 16-bit values, so larger counts stop at 32767
  // instead of turning negative.
  putNative<int16_t>(native, 24, static_cast<int16_t>(std::min<uint32_t>(channels, 0x7FFF)));
  putNative<int16_t>(native, 26, static_cast<int16_t>(std::min<uint32_t>(bits, 0x7FFF)));
  // 96000 Hz becomes 65535 × 65536 = 0xFFFF0000, which still fits 32 bits; a negative rate becomes
  // 0.
  const double fixedRate = std::clamp(rate, 0.0, 65535.0) * 65536.0;
  putNative<uint32_t>(native, 32, static_cast<uint32_t>(std::llround(fixedRate)));
}

// Works on the big-endian form, after the swap. What a caller changed at 24 to 35 of a version 2
// record is therefore dropped; the values at 40, 48 and 56 are the ones that count.
void restoreVersionTwoPlaceholders(std::vector<uint8_t>& file) {
  bytes::storeU16(file.data() + 24, 3);
  bytes::storeU16(file.data() + 26, 16);
  bytes::storeU16(file.data() + 28, 0xFFFE);
  bytes::storeU16(file.data() + 30, 0);
  bytes::storeU32(file.data() + 32, 0x00010000);
}

// AAC's descriptions carry placeholders where other formats carry their facts (ISO files
// write two channels and 16 bits whatever the stream is), so callers are given the facts of
// the codec configuration instead: its channel count and rate, and a sample size of 0, as a
// compressed format has no bits per sample (version 2 descriptions say the same with a
// constant bit depth of 0).
void fillFactsOfCodecConfiguration(std::span<const uint8_t> file, std::vector<uint8_t>& native) {
  // Looked up in the file form, while the results go into the machine-order copy. Without a
  // configuration the record stays as converted.
  const std::optional<AudioSpecificConfig> config = soundDescriptionAudioConfig(file);
  if (!config) return;
  // A channel count of 0 in the configuration replaces nothing, so the description's own count
  // stands.
  if (config->channels != 0) putNative<int16_t>(native, 24, static_cast<int16_t>(config->channels));
  putNative<int16_t>(native, 26, 0);
  // 48000 becomes 0xBB800000. The cap comes before the shift because a rate of 65536 or more would
  // lose its top bits.
  putNative<uint32_t>(native, 32, std::min<uint32_t>(config->sampleRate, 65535) << 16);
}

}  // namespace

// The order matters: the swap first, then the version 2 values, then the codec configuration,
// which overrides both where it is found.
Outcome soundDescriptionToNative(std::span<const uint8_t> file, std::vector<uint8_t>& native) {
  if (file.size() < kSoundDescriptionV0Size) return {Status::invalidSampleDescription, "a sound description shorter than 36 bytes"};
  const uint16_t version = bytes::loadU16(file.data() + 16);
  if (Outcome o = convertSound(file, version, native); !o) return o;
  if (version == 2) fillVersionTwoCommonFields(native);
  fillFactsOfCodecConfiguration(file, native);
  return {};
}

// Undoes the placeholder changes after the swap. In versions 0 and 1 the channel count and rate
// are kept as the caller's record has them.
Outcome soundDescriptionFromNative(std::span<const uint8_t> native, std::vector<uint8_t>& file) {
  if (native.size() < kSoundDescriptionV0Size) return {Status::invalidSampleDescription, "a sound description shorter than 36 bytes"};
  // The version must be known before anything is swapped, so it is read in the machine's own
  // order.
  uint16_t version = std::endian::native == std::endian::big ? bytes::loadU16(native.data() + 16) : nativeU16(native.data() + 16);
  if (Outcome o = convertSound(native, version, file); !o) return o;
  if (version == 2) restoreVersionTwoPlaceholders(file);
  // The sample size of 0 callers are given for AAC goes back to the placeholder files keep.
  if (bytes::loadU32(file.data() + 4) == model::fourcc("mp4a") && bytes::loadU16(file.data() + 26) == 0)
    bytes::storeU16(file.data() + 26, 16);
  return {};
}

namespace {

// 1048576 bytes; a description of exactly this size is still accepted.
constexpr int32_t kLargestDescription = 1 << 20;

// Machine order <-> file order for the header alone.
void swapHeader(std::vector<uint8_t>& bytes) {
  // The six reserved bytes from 8 to 13 are left alone. As each step is a reversal, the same
  // function serves both directions.
  auto swap32 = [&](size_t at) { std::reverse(bytes.begin() + at, bytes.begin() + at + 4); };
  auto swap16 = [&](size_t at) { std::reverse(bytes.begin() + at, bytes.begin() + at + 2); };
  swap32(0);
  swap32(4);
  swap16(14);
}

}  // namespace

Outcome descriptionFromNative(uint32_t mediaType, std::span<const uint8_t> native, model::SampleDescription& out) {
  if (native.size() < kDescriptionHeaderSize) return {Status::paramErr, "a description shorter than its header"};
  // Read as signed, so a size with its top bit set is negative and fails the lower bound:
  // 0xFFFFFFFF reads as -1.
  int32_t declared = 0;
  std::memcpy(&declared, native.data(), 4);
  if (declared < static_cast<int32_t>(kDescriptionHeaderSize) || declared > kLargestDescription ||
      static_cast<size_t>(declared) > native.size())
    return {Status::invalidSampleDescription, "a description whose size does not fit its bytes"};
  // Bytes beyond the declared size are dropped: of 100 bytes given with a declared size of 86,
  // only 86 are converted and stored, so the stored size and length agree.
  native = native.first(static_cast<size_t>(declared));
  std::vector<uint8_t> file;
  // Stays a success for other media, whose branch cannot fail.
  Outcome converted;
  if (mediaType == model::kVideoMediaType) {
    converted = imageDescriptionFromNative(native, file);
  } else if (mediaType == model::kSoundMediaType) {
    converted = soundDescriptionFromNative(native, file);
  } else {
    file.assign(native.begin(), native.end());
    swapHeader(file);
  }
  if (!converted) return converted;
  // Nothing in out changes before the conversion has succeeded. The two members below are then
  // read from the stored big-endian bytes, which keeps them in step with the record.
  out.bytes = std::move(file);
  out.format = bytes::loadU32(out.bytes.data() + 4);
  out.dataRefIndex = bytes::loadU16(out.bytes.data() + 14);
  return {};
}

Outcome descriptionToNative(uint32_t mediaType, const model::SampleDescription& d, std::vector<uint8_t>& native) {
  // A copy, so that the header can be brought up to date without touching the model. The size is
  // set from the actual byte count, whatever the stored one says.
  std::vector<uint8_t> file = d.bytes;
  if (file.size() < kDescriptionHeaderSize) return {Status::invalidSampleDescription, "a description shorter than its header"};
  bytes::storeU32(file.data(), static_cast<uint32_t>(file.size()));
  bytes::storeU32(file.data() + 4, d.format);
  bytes::storeU16(file.data() + 14, d.dataRefIndex);
  if (mediaType == model::kVideoMediaType) return imageDescriptionToNative(file, native);
  if (mediaType == model::kSoundMediaType) return soundDescriptionToNative(file, native);
  swapHeader(file);
  native = std::move(file);
  return {};
}

// An 'esds' after the fixed fields decides the result by itself: if it cannot be read, the result
// is none and 'wave' is not tried.
std::optional<std::vector<uint8_t>> soundDecoderConfiguration(const SoundDescriptionFields& fields) {
  auto fromEsds = [](std::span<const uint8_t> payload) -> std::optional<std::vector<uint8_t>> {
    auto info = esdsDecoderSpecificInfo(payload);
    if (!info) return std::nullopt;
    return std::vector<uint8_t>(info->begin(), info->end());
  };
  // Extension bytes begin with the atom's own size and type, so the payload starts at 8.
  if (const DescriptionExtension* esds = fields.extension(model::fourcc("esds")); esds && esds->bytes.size() >= 8)
    return fromEsds(std::span(esds->bytes).subspan(8));
  if (const DescriptionExtension* wave = fields.extension(model::fourcc("wave")); wave && wave->bytes.size() >= 8) {
    std::vector<ExtensionAtom> inside;
    if (parseExtensionAtoms(std::span(wave->bytes).subspan(8), inside))
      if (const ExtensionAtom* esds = findExtension(inside, model::fourcc("esds"))) return fromEsds(esds->payload);
  }
  return std::nullopt;
}

bool soundSamplesLittleEndian(const SoundDescriptionFields& fields) {
  // Either byte may carry the flag: 00 01 and 01 00 both count as set, while 00 00 or a payload of
  // fewer than two bytes does not.
  auto flag = [](std::span<const uint8_t> payload) { return payload.size() >= 2 && (payload[0] | payload[1]) != 0; };
  // An 'enda' found here settles the answer even when its flag is clear; 'wave' is searched only
  // without one.
  if (const DescriptionExtension* enda = fields.extension(model::fourcc("enda")); enda && enda->bytes.size() >= 8)
    return flag(std::span(enda->bytes).subspan(8));
  if (const DescriptionExtension* wave = fields.extension(model::fourcc("wave")); wave && wave->bytes.size() >= 8) {
    std::vector<ExtensionAtom> inside;
    if (parseExtensionAtoms(std::span(wave->bytes).subspan(8), inside))
      if (const ExtensionAtom* enda = findExtension(inside, model::fourcc("enda"))) return flag(enda->payload);
  }
  return false;
}

}  // namespace qt::container
