#include "model/Movie.h"

#include <algorithm>

namespace qt::model {

Movie::Movie(const Movie& other) { *this = other; }

Movie& Movie::operator=(const Movie& other) {
  if (this == &other) return *this;
  creationTime = other.creationTime;
  modificationTime = other.modificationTime;
  timeScale = other.timeScale;
  preferredRate = other.preferredRate;
  preferredVolume = other.preferredVolume;
  matrix = other.matrix;
  previewTime = other.previewTime;
  previewDuration = other.previewDuration;
  posterTime = other.posterTime;
  selectionTime = other.selectionTime;
  selectionDuration = other.selectionDuration;
  currentTime = other.currentTime;
  nextTrackID = other.nextTrackID;
  tracks.clear();
  tracks.reserve(other.tracks.size());
  for (const auto& t : other.tracks) tracks.push_back(std::make_unique<Track>(*t));
  userData = other.userData;
  kept = other.kept;
  fileType = other.fileType;
  return *this;
}

int64_t Movie::duration() const {
  int64_t longest = 0;
  for (const auto& t : tracks) longest = std::max(longest, t->duration(timeScale));
  return longest;
}

Track* Movie::track(uint32_t index) {
  return index >= 1 && index <= tracks.size() ? tracks[index - 1].get() : nullptr;
}

const Track* Movie::track(uint32_t index) const {
  return index >= 1 && index <= tracks.size() ? tracks[index - 1].get() : nullptr;
}

Track* Movie::trackByID(uint32_t id) {
  for (auto& t : tracks)
    if (t->id == id) return t.get();
  return nullptr;
}

const Track* Movie::trackByID(uint32_t id) const {
  for (const auto& t : tracks)
    if (t->id == id) return t.get();
  return nullptr;
}

Track& Movie::addTrack(uint32_t mediaType, uint32_t mediaTimeScale) {
  uint32_t id = std::max<uint32_t>(nextTrackID, 1);
  while (trackByID(id)) ++id;
  auto track = std::make_unique<Track>();
  track->id = id;
  track->media = Media::make(mediaType, mediaTimeScale);
  if (mediaType == kSoundMediaType) track->volume = kShortFixedOne;
  nextTrackID = id + 1;
  tracks.push_back(std::move(track));
  return *tracks.back();
}

bool Movie::removeTrack(uint32_t index) {
  if (index < 1 || index > tracks.size()) return false;
  tracks.erase(tracks.begin() + static_cast<std::ptrdiff_t>(index - 1));
  return true;
}

uint64_t Movie::dataSize(int64_t start, int64_t duration) const {
  uint64_t total = 0;
  for (const auto& t : tracks) total += t->dataSize(start, duration, timeScale);
  return total;
}

InterestingTime Movie::nextInterestingTime(uint32_t flags, int64_t time, bool forward) const {
  InterestingTime best;
  for (const auto& t : tracks) {
    if (!t->enabled()) continue;
    InterestingTime found = t->nextInterestingTime(flags, time, forward, timeScale);
    if (found.found() && (!best.found() || (forward ? found.time < best.time : found.time > best.time))) best = found;
  }
  return best;
}

}  // namespace qt::model
