// Sample descriptions: their fields for video and sound, built and parsed from the big-endian
// entries the model keeps, and the conversions to and from the machine-order in-memory form
// in which the C API hands ImageDescription and SoundDescription records to callers.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "container/Status.h"
#include "model/Media.h"

namespace qt::container {

// An atom that follows a description's fixed fields ('avcC', 'pasp', 'wave', 'esds', ...),
// kept whole. Bytes after the last whole atom are kept as one extension of type 0.
struct DescriptionExtension {
  uint32_t type = 0;
  std::vector<uint8_t> bytes;

  bool operator==(const DescriptionExtension&) const = default;
};

constexpr size_t kImageDescriptionSize = 86;
constexpr size_t kSoundDescriptionV0Size = 36;
constexpr size_t kSoundDescriptionV1Size = 52;
constexpr size_t kSoundDescriptionV2Size = 72;

struct VideoDescriptionFields {
  uint32_t codecType = 0;
  uint16_t dataRefIndex = 1;
  uint16_t version = 0;
  uint16_t revisionLevel = 0;
  uint32_t vendor = 0;
  uint32_t temporalQuality = 0;
  uint32_t spatialQuality = 0;
  uint16_t width = 0;
  uint16_t height = 0;
  int32_t horizontalResolution = 72 << 16;  // 16.16 dots per inch
  int32_t verticalResolution = 72 << 16;
  uint32_t dataSize = 0;
  uint16_t frameCount = 1;
  std::string compressorName;  // at most 31 characters
  int16_t depth = 24;
  int16_t colorTableID = -1;
  std::vector<DescriptionExtension> extensions;

  const DescriptionExtension* extension(uint32_t type) const;
};

struct SoundDescriptionFields {
  uint32_t format = 0;
  uint16_t dataRefIndex = 1;
  uint16_t version = 0;  // 0, 1 or 2
  uint16_t revisionLevel = 0;
  uint32_t vendor = 0;
  uint32_t channels = 1;
  uint16_t sampleSize = 16;  // bits
  int16_t compressionID = 0;
  uint16_t packetSize = 0;
  double sampleRate = 0;  // the real rate; versions 0 and 1 store it as 16.16
  // Version 1.
  uint32_t samplesPerPacket = 0;
  uint32_t bytesPerPacket = 0;
  uint32_t bytesPerFrame = 0;
  uint32_t bytesPerSample = 0;
  // Version 2.
  uint32_t bitsPerChannel = 0;
  uint32_t formatFlags = 0;
  uint32_t bytesPerAudioPacket = 0;
  uint32_t framesPerAudioPacket = 0;
  std::vector<DescriptionExtension> extensions;

  const DescriptionExtension* extension(uint32_t type) const;
};

Outcome parseVideoDescription(const model::SampleDescription& description, VideoDescriptionFields& fields);
model::SampleDescription makeVideoDescription(const VideoDescriptionFields& fields);

Outcome parseSoundDescription(const model::SampleDescription& description, SoundDescriptionFields& fields);
// The codec's configuration bytes (AAC's AudioSpecificConfig): from the 'esds' after the
// fixed fields, or inside the 'wave' atom where QuickTime files keep it; none without one
// that reads.
std::optional<std::vector<uint8_t>> soundDecoderConfiguration(const SoundDescriptionFields& fields);
// Whether the samples of 'in24', 'in32', 'fl32' and 'fl64' lie little-endian: an 'enda' atom
// whose flag is set, inside 'wave' (where QuickTime files keep it, as ffmpeg writes its
// little-endian PCM) or after the fixed fields. Those formats are big-endian without one.
bool soundSamplesLittleEndian(const SoundDescriptionFields& fields);
// Versions 0 and 1 cannot hold a rate of 65536 Hz or more (nor a fraction finer than 1/65536):
// such rates need version 2, which this picks by itself.
model::SampleDescription makeSoundDescription(const SoundDescriptionFields& fields);

// File form (big-endian) <-> machine order, for ImageDescription records: the 86 bytes of
// fixed fields are converted field by field; extensions stay as they are (atoms are
// big-endian in memory too). Fails with badImageDescription below 86 bytes.
Outcome imageDescriptionToNative(std::span<const uint8_t> file, std::vector<uint8_t>& native);
Outcome imageDescriptionFromNative(std::span<const uint8_t> native, std::vector<uint8_t>& file);
// The same for SoundDescription records of version 0, 1 and 2 (36, 52 or 72 fixed bytes;
// the version is read from the form given). Fails with invalidSampleDescription when the
// record is shorter than its version needs. Version 2 records carry, in machine order, the
// real channel count, sample size and rate (16.16, at most 65535 Hz) in the fields at 24, 26
// and 32 that version 0 has, where the file form keeps fixed placeholders.
Outcome soundDescriptionToNative(std::span<const uint8_t> file, std::vector<uint8_t>& native);
Outcome soundDescriptionFromNative(std::span<const uint8_t> native, std::vector<uint8_t>& file);

// Any media's description between its file form and the machine-order form the C API hands
// callers: the header every description starts with (size, format, 6 reserved bytes, data
// reference index) and, for video and sound, their fixed fields above; other kinds keep the
// rest as it is. From a caller, the size the record declares must lie between the header and
// both the bytes given and 1 MB (invalidSampleDescription); fewer bytes than a header is
// paramErr. To a caller, the model's format and data reference index win over whatever the
// stored header says.
constexpr size_t kDescriptionHeaderSize = 16;
Outcome descriptionFromNative(uint32_t mediaType, std::span<const uint8_t> native, model::SampleDescription& out);
Outcome descriptionToNative(uint32_t mediaType, const model::SampleDescription& description, std::vector<uint8_t>& native);

}  // namespace qt::container
