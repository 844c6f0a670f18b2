// A movie: its header fields, its tracks and its user data. The container layer reads and
// writes it; it holds no bytes of the file except the atoms it keeps opaque.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "model/Track.h"
#include "model/Types.h"

namespace qt::model {

class Movie {
 public:
  Movie() = default;
  // Copies are deep: every track is copied (edit states and flattening work on copies).
  Movie(const Movie& other);
  Movie& operator=(const Movie& other);
  Movie(Movie&&) noexcept = default;
  Movie& operator=(Movie&&) noexcept = default;

  // The longest track, offsets included; 0 without tracks.
  int64_t duration() const;

  uint32_t trackCount() const { return static_cast<uint32_t>(tracks.size()); }
  // Index from 1, as the toolbox counts; null when out of range.
  Track* track(uint32_t index);
  const Track* track(uint32_t index) const;
  Track* trackByID(uint32_t id);
  const Track* trackByID(uint32_t id) const;
  // A new track at the end, with a fresh ID and a new, empty media of the kind given.
  // Tracks live at stable addresses until removed.
  Track& addTrack(uint32_t mediaType, uint32_t mediaTimeScale);
  bool removeTrack(uint32_t index);

  // GetMovieDataSize: bytes of sample data all tracks play in the range.
  uint64_t dataSize(int64_t start, int64_t duration) const;
  // GetMovieNextInterestingTime over every enabled track: the earliest (or, backward, the
  // latest) time any of them finds.
  InterestingTime nextInterestingTime(uint32_t flags, int64_t time, bool forward) const;

  uint64_t creationTime = 0;
  uint64_t modificationTime = 0;
  uint32_t timeScale = 600;
  int32_t preferredRate = kFixedOne;
  int16_t preferredVolume = kShortFixedOne;
  Matrix matrix = kIdentityMatrix;
  int32_t previewTime = 0;
  int32_t previewDuration = 0;
  int32_t posterTime = 0;
  int32_t selectionTime = 0;
  int32_t selectionDuration = 0;
  int32_t currentTime = 0;
  uint32_t nextTrackID = 1;
  std::vector<std::unique_ptr<Track>> tracks;
  UserData userData;
  std::vector<KeptAtom> kept;  // inside moov
  // The brands of the file the movie was read from, which saving and flattening keep where
  // the movie still suits them; none for a movie made from nothing.
  FileType fileType;
};

}  // namespace qt::model
