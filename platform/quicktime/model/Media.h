// A track's media: its kind, time scale, sample descriptions, data references and samples.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "model/SampleTable.h"
#include "model/Types.h"

namespace qt::model {

constexpr uint32_t kVideoMediaType = fourcc("vide");
constexpr uint32_t kSoundMediaType = fourcc("soun");
constexpr uint32_t kMediaHandlerType = fourcc("mhlr");
constexpr uint32_t kDataHandlerType = fourcc("dhlr");
constexpr uint32_t kAliasDataRefType = fourcc("alis");
constexpr uint32_t kUrlDataRefType = fourcc("url ");

// The flag values of the toolbox's interesting-time searches.
enum InterestingTimeFlags : uint32_t {
  kNextTimeMediaSample = 1 << 0,
  kNextTimeMediaEdit = 1 << 1,
  kNextTimeTrackEdit = 1 << 2,
  kNextTimeSyncSample = 1 << 3,
  kNextTimeStep = 1 << 4,
  kNextTimeEdgeOK = 1 << 14,
  kNextTimeIgnoreActiveSegment = 1 << 15,
};

// Time -1 means nothing of the asked kind lies in that direction.
struct InterestingTime {
  int64_t time = -1;
  int64_t duration = 0;
  bool found() const { return time >= 0; }
};

// A handler reference: the media's ('mhlr', 'vide') or its data handler's ('dhlr', 'alis').
struct HandlerInfo {
  uint32_t versionFlags = 0;
  uint32_t componentType = 0;
  uint32_t subtype = 0;
  uint32_t manufacturer = 0;
  uint32_t flags = 0;
  uint32_t flagsMask = 0;
  std::string name;
  bool countedName = true;  // a length byte first, as the toolbox writes; else a C string

  bool operator==(const HandlerInfo&) const = default;
};

// A sample description: the complete entry as the file holds it (big-endian, its size and
// format header included). format and dataRefIndex are authoritative; the writer puts them
// into the header, so code that changes them need not touch the bytes.
struct SampleDescription {
  uint32_t format = 0;
  uint16_t dataRefIndex = 1;
  std::vector<uint8_t> bytes;

  bool operator==(const SampleDescription&) const = default;
};

// Whether two descriptions describe the same samples stored in the same place. The fields
// stand for the header's size, format and data reference index (writing puts them there), so
// header bytes that still hold another movie's index, as material taken from there or
// re-encoded under a track's description does, make no difference.
bool sameDescription(const SampleDescription& a, const SampleDescription& b);

// Where samples live. Flag 1 marks the movie's own file; otherwise data says where ('alis':
// an alias record, 'url ': a URL string). The container layer builds and resolves them.
struct DataReference {
  uint32_t type = kAliasDataRefType;
  uint8_t version = 0;
  uint32_t flags = 1;
  std::vector<uint8_t> data;

  bool isSelf() const { return (flags & 1) != 0; }
  bool operator==(const DataReference&) const = default;
};

// The media information header: video ('vmhd') and sound ('smhd') fields are kept parsed;
// any other kind ('gmhd', 'nmhd', ...) is kept whole in raw.
struct MediaInfoHeader {
  uint32_t type = 0;  // 0: none
  uint32_t versionFlags = 0;
  uint16_t graphicsMode = 0x40;  // ditherCopy
  std::array<uint16_t, 3> opColor = {0x8000, 0x8000, 0x8000};
  int16_t balance = 0;
  std::vector<uint8_t> raw;

  bool operator==(const MediaInfoHeader&) const = default;
};

class Media {
 public:
  Media() = default;
  // A new, empty media of a kind, with the handler and header a toolbox would give it and
  // one self data reference.
  static Media make(uint32_t mediaType, uint32_t timeScale);

  uint32_t type() const { return handler.subtype; }
  int64_t duration() const { return samples.totalDuration(); }

  // Index from 1, or 0 when out of range.
  const SampleDescription* description(uint32_t index) const;
  const DataReference* dataReference(uint32_t index) const;
  // Adds a description, or finds an identical one; returns its index from 1.
  uint32_t addDescription(SampleDescription description);
  uint32_t addDataReference(DataReference reference);

  // AddMediaSample: false when the description does not exist or the table would overflow.
  bool appendSamples(const SampleRun& run);

  // Media-time searches over the times samples are shown at, forward or backward.
  InterestingTime nextInterestingTime(uint32_t flags, int64_t time, bool forward) const;
  // Bytes of the samples shown in [start, start + duration).
  uint64_t dataSize(int64_t start, int64_t duration) const;

  // Copies of one media made by editing share a lineage (0: never copied), so that material
  // pasted back finds the media it came from instead of getting a track of its own.
  uint64_t lineage = 0;
  HandlerInfo handler;
  bool hasDataHandler = false;
  HandlerInfo dataHandler;
  uint32_t timeScale = 600;
  uint16_t language = 0;
  uint16_t quality = 0;
  uint64_t creationTime = 0;
  uint64_t modificationTime = 0;
  MediaInfoHeader infoHeader;
  std::vector<SampleDescription> descriptions;
  std::vector<DataReference> dataReferences;
  SampleTable samples;
  std::vector<KeptAtom> kept;  // inside mdia, minf, dinf and stbl
};

}  // namespace qt::model
