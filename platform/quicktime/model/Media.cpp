#include "model/Media.h"

#include <algorithm>

namespace qt::model {

Media Media::make(uint32_t mediaType, uint32_t timeScale) {
  Media m;
  m.timeScale = timeScale;
  m.handler.componentType = kMediaHandlerType;
  m.handler.subtype = mediaType;
  m.handler.name = mediaType == kVideoMediaType   ? "Video Media Handler"
                   : mediaType == kSoundMediaType ? "Sound Media Handler"
                                                  : "Media Handler";
  m.hasDataHandler = true;
  m.dataHandler.componentType = kDataHandlerType;
  m.dataHandler.subtype = kAliasDataRefType;
  m.dataHandler.name = "Alias Data Handler";
  if (mediaType == kVideoMediaType) {
    m.infoHeader.type = fourcc("vmhd");
    m.infoHeader.versionFlags = 1;  // "no lean ahead", which every writer sets
  } else if (mediaType == kSoundMediaType) {
    m.infoHeader.type = fourcc("smhd");
  }
  m.dataReferences.push_back(DataReference{});
  return m;
}

const SampleDescription* Media::description(uint32_t index) const {
  return index >= 1 && index <= descriptions.size() ? &descriptions[index - 1] : nullptr;
}

const DataReference* Media::dataReference(uint32_t index) const {
  return index >= 1 && index <= dataReferences.size() ? &dataReferences[index - 1] : nullptr;
}

bool sameDescription(const SampleDescription& a, const SampleDescription& b) {
  if (a.format != b.format || a.dataRefIndex != b.dataRefIndex || a.bytes.size() != b.bytes.size()) return false;
  // Bytes 0-7 are the size and format, 14-15 the data reference index.
  for (size_t i = 0; i < a.bytes.size(); ++i)
    if (a.bytes[i] != b.bytes[i] && i >= 8 && (i < 14 || i >= 16)) return false;
  return true;
}

uint32_t Media::addDescription(SampleDescription description) {
  auto it = std::find_if(descriptions.begin(), descriptions.end(),
                         [&](const SampleDescription& d) { return sameDescription(d, description); });
  if (it != descriptions.end()) return static_cast<uint32_t>(it - descriptions.begin()) + 1;
  descriptions.push_back(std::move(description));
  return static_cast<uint32_t>(descriptions.size());
}

uint32_t Media::addDataReference(DataReference reference) {
  auto it = std::find(dataReferences.begin(), dataReferences.end(), reference);
  if (it != dataReferences.end()) return static_cast<uint32_t>(it - dataReferences.begin()) + 1;
  dataReferences.push_back(std::move(reference));
  return static_cast<uint32_t>(dataReferences.size());
}

bool Media::appendSamples(const SampleRun& run) {
  if (!description(run.descriptionIndex)) return false;
  return samples.append(run);
}

InterestingTime Media::nextInterestingTime(uint32_t flags, int64_t time, bool forward) const {
  InterestingTime best;
  const uint32_t count = samples.sampleCount();
  if (count == 0) return best;
  const bool edgeOK = (flags & kNextTimeEdgeOK) != 0;
  const bool wantSample = (flags & (kNextTimeMediaSample | kNextTimeStep)) != 0;
  const bool wantSync = (flags & kNextTimeSyncSample) != 0;

  // Positions in presentation order: media time is the time samples are shown at.
  auto consider = [&](std::optional<uint32_t> position) {
    if (!position || *position >= count) return;
    int64_t t = samples.positionStart(*position);
    if (!best.found() || (forward ? t < best.time : t > best.time)) best = {t, samples.positionEnd(*position) - t};
  };

  if (forward) {
    // The first sample that starts after `time`, or at it when the edge counts.
    int64_t from = edgeOK ? time : time + 1;
    uint32_t first = samples.firstPositionAtOrAfter(from);
    if (wantSample) consider(first);
    if (wantSync) consider(samples.syncPositionAtOrAfter(first));
  } else {
    // The last sample that starts before `time`, or at it when the edge counts.
    int64_t target = edgeOK ? time : time - 1;
    if (target < samples.positionStart(0)) return best;
    uint32_t last = target >= samples.presentationEnd() ? count - 1 : samples.positionAtTime(target).value_or(count - 1);
    if (wantSample) consider(last);
    if (wantSync) consider(samples.syncPositionAtOrBefore(last));
  }
  return best;
}

uint64_t Media::dataSize(int64_t start, int64_t duration) const { return samples.bytesShownIn(start, duration); }

}  // namespace qt::model
