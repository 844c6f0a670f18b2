// A track: its header fields, its edit list and its media.
//
// Track times are in the movie's time scale, which the track does not know, so every call
// that maps between track and media time takes it. An edit segment shows `trackDuration`
// units of track time from media time `mediaTime` at `rate`; media time -1 is an empty edit.
// A track whose file had no edit list plays its whole media once from time 0, and keeps
// having no edit list until something edits it.
#pragma once

#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "model/Media.h"
#include "model/Types.h"

namespace qt::model {

struct EditSegment {
  int64_t trackDuration = 0;
  int64_t mediaTime = -1;
  int32_t rate = kFixedOne;

  bool isEmpty() const { return mediaTime < 0; }
  bool operator==(const EditSegment&) const = default;
};

// A track's stored edit list: a vector of segments whose every changing access (a non-const
// member, element or iterator) gives it a new generation, so that the segment starts a track
// keeps between lookups know when they are out of date. Generations come from one counter,
// so two lists never share one. A reference taken to change a segment must be used before
// the next lookup on the track.
class EditList {
 public:
  using Segments = std::vector<EditSegment>;
  using value_type = EditSegment;
  using size_type = Segments::size_type;
  using difference_type = Segments::difference_type;
  using reference = EditSegment&;
  using const_reference = const EditSegment&;
  using iterator = Segments::iterator;
  using const_iterator = Segments::const_iterator;

  EditList() = default;
  EditList(Segments segments) : list_(std::move(segments)) {}
  EditList(std::initializer_list<EditSegment> segments) : list_(segments) {}
  EditList(const EditList& other) : list_(other.list_) {}
  EditList(EditList&& other) noexcept : list_(std::move(other.list_)) { other.touch(); }
  EditList& operator=(const EditList& other) { return assign(other.list_); }
  EditList& operator=(EditList&& other) noexcept {
    list_ = std::move(other.list_);
    other.touch();
    touch();
    return *this;
  }
  EditList& operator=(Segments segments) {
    list_ = std::move(segments);
    touch();
    return *this;
  }
  EditList& operator=(std::initializer_list<EditSegment> segments) { return assign(Segments(segments)); }

  const Segments& segments() const { return list_; }
  operator const Segments&() const { return list_; }
  uint64_t generation() const { return generation_; }

  size_t size() const { return list_.size(); }
  bool empty() const { return list_.empty(); }
  const_iterator begin() const { return list_.begin(); }
  const_iterator end() const { return list_.end(); }
  const_iterator cbegin() const { return list_.cbegin(); }
  const_iterator cend() const { return list_.cend(); }
  const EditSegment& operator[](size_t i) const { return list_[i]; }
  const EditSegment& front() const { return list_.front(); }
  const EditSegment& back() const { return list_.back(); }

  iterator begin() { return touch(), list_.begin(); }
  iterator end() { return touch(), list_.end(); }
  EditSegment& operator[](size_t i) { return touch(), list_[i]; }
  EditSegment& front() { return touch(), list_.front(); }
  EditSegment& back() { return touch(), list_.back(); }
  void push_back(const EditSegment& s) { touch(), list_.push_back(s); }
  void pop_back() { touch(), list_.pop_back(); }
  void clear() { touch(), list_.clear(); }
  void reserve(size_t n) { list_.reserve(n); }
  iterator insert(const_iterator at, const EditSegment& s) { return touch(), list_.insert(at, s); }
  template <typename It>
  iterator insert(const_iterator at, It first, It last) {
    return touch(), list_.insert(at, first, last);
  }
  iterator erase(const_iterator at) { return touch(), list_.erase(at); }
  iterator erase(const_iterator first, const_iterator last) { return touch(), list_.erase(first, last); }

  friend bool operator==(const EditList& a, const EditList& b) { return a.list_ == b.list_; }
  friend bool operator==(const EditList& a, const Segments& b) { return a.list_ == b; }

 private:
  EditList& assign(Segments segments) {
    list_ = std::move(segments);
    touch();
    return *this;
  }
  void touch() { generation_ = nextGeneration().fetch_add(1, std::memory_order_relaxed); }
  static std::atomic<uint64_t>& nextGeneration() {
    static std::atomic<uint64_t> next{1};
    return next;
  }

  Segments list_;
  uint64_t generation_ = nextGeneration().fetch_add(1, std::memory_order_relaxed);
};

// A stretch of media time that a track time range shows: [start, start + duration).
struct MediaSpan {
  int64_t start = 0;
  int64_t duration = 0;
};

enum TrackHeaderFlags : uint32_t {
  kTrackEnabled = 1,
  kTrackInMovie = 2,
  kTrackInPreview = 4,
  kTrackInPoster = 8,
};

class Track {
 public:
  bool enabled() const { return (headerFlags & kTrackEnabled) != 0; }
  void setEnabled(bool on) { headerFlags = on ? headerFlags | kTrackEnabled : headerFlags & ~kTrackEnabled; }

  // The edit list that plays: the stored one, or the implied whole-media segment.
  std::vector<EditSegment> effectiveEdits(uint32_t movieTimeScale) const;
  int64_t duration(uint32_t movieTimeScale) const;
  // The track's start in the movie: the length of a leading empty edit.
  int64_t trackOffset(uint32_t movieTimeScale) const;
  void setTrackOffset(int64_t offset, uint32_t movieTimeScale);

  // The media time shown at a track time; none in an empty edit or outside the track.
  std::optional<int64_t> mediaTimeAt(int64_t trackTime, uint32_t movieTimeScale) const;
  // The first track time that shows a media time; none when no edit shows it.
  std::optional<int64_t> trackTimeOf(int64_t mediaTime, uint32_t movieTimeScale) const;

  // GetTrackNextInterestingTime: samples (where their presentation starts), sync samples and
  // edit boundaries, in track time.
  InterestingTime nextInterestingTime(uint32_t flags, int64_t trackTime, bool forward, uint32_t movieTimeScale) const;
  // The media spans that [start, start + duration) of track time shows, in track order.
  std::vector<MediaSpan> mediaSpans(int64_t start, int64_t duration, uint32_t movieTimeScale) const;
  // Samples [first, end) of each span, in decode order from the first to the last sample it
  // shows (see SampleTable::samplesShownIn).
  std::vector<std::pair<uint32_t, uint32_t>> samplesInRange(int64_t start, int64_t duration, uint32_t movieTimeScale) const;
  // GetTrackDataSize: bytes of the samples the range shows.
  uint64_t dataSize(int64_t start, int64_t duration, uint32_t movieTimeScale) const;

  // Edit list changes (the edit room builds segment editing on these). Each turns an implied
  // edit list into a stored one first. An edit list that joins segments leaves the media no
  // open random access points as sync samples (SampleTable::dropOpenSyncSamples).
  void makeEditListExplicit(uint32_t movieTimeScale);
  // InsertMediaIntoTrack: puts a segment in at a track time (-1: at the end); a time inside a
  // segment splits it; a time past the end first pads with an empty edit.
  bool insertSegment(int64_t trackStart, const EditSegment& segment, uint32_t movieTimeScale);
  // DeleteTrackSegment: removes [start, start + duration) of track time.
  bool deleteSegment(int64_t start, int64_t duration, uint32_t movieTimeScale);
  // The edit list of [start, start + duration) of track time, cut at both ends, empty edits
  // included; past the track's end it shows nothing. Costs the edits, not the samples.
  std::vector<EditSegment> editsIn(int64_t start, int64_t duration, uint32_t movieTimeScale) const;
  // Puts a run of segments in at a track time with one split, as insertSegment does for one.
  bool insertSegments(int64_t trackStart, const std::vector<EditSegment>& segments, uint32_t movieTimeScale);
  // The media time up to which the edits show the media, or the media's display end when
  // that is later: an edit may reach past the last sample (rounded up to its movie's units),
  // and samples that join the media must start after all that any edit shows.
  int64_t shownMediaEnd(uint32_t movieTimeScale) const;
  // After the media lost its last samples (a file cut short): segments that show media past
  // its new end end there, and those that start past it go. Empty edits stay.
  void clipEditsToMedia(uint32_t movieTimeScale);

  uint32_t id = 0;
  uint32_t headerFlags = kTrackEnabled | kTrackInMovie;
  uint64_t creationTime = 0;
  uint64_t modificationTime = 0;
  int16_t layer = 0;
  int16_t alternateGroup = 0;
  int16_t volume = 0;  // 8.8
  Matrix matrix = kIdentityMatrix;
  int32_t width = 0;   // 16.16
  int32_t height = 0;  // 16.16
  bool hasEditList = false;
  EditList edits;
  Media media;
  UserData userData;
  std::vector<KeptAtom> kept;  // inside trak and edts

 private:
  // The edit list that plays with each segment's start: the stored list and the starts kept
  // for its generation, or the implied segment. Lives on the caller's stack for one call.
  class Timeline;
  // The starts of the stored segments, then the track's end (edits.size() + 1 of them), made
  // again only when the edit list has a new generation. Copies of a track make their own.
  struct KeptStarts {
    KeptStarts() = default;
    KeptStarts(const KeptStarts&) {}
    KeptStarts& operator=(const KeptStarts&) { return *this; }
    std::mutex lock;
    uint64_t generation = 0;
    std::shared_ptr<const std::vector<int64_t>> starts;
  };
  std::shared_ptr<const std::vector<int64_t>> storedStarts() const;
  mutable KeptStarts startsCache_;

  // Splits the stored edit list so that a segment starts at `time`; returns that segment's
  // index (edits.size() when `time` is the end). Precondition: 0 <= time <= duration.
  size_t splitAt(int64_t time, uint32_t movieTimeScale);
  void mergeNeighbours();
};

}  // namespace qt::model
