// Track calls: finding and making tracks, their header fields, interesting times, data
// sizes and placing media time in their edit lists.
#include <algorithm>
#include <optional>

#include "api/ImageCompression.h"
#include "bytes/Endian.h"
#include "model/Types.h"
#include "movies/movie_registry.h"
#include "movies/toolbox_values.h"
#include "runtime/movies_error.h"

using qt::MovieToolboxCall;
using qt::movies::ClampToInt32;
using qt::movies::FindMovie;
using qt::movies::FindTrack;
using qt::movies::MovieRecord;
using qt::movies::TrackRef;

namespace {

// The track's 'tref' atom without references to trackID: its kinds ('chap', 'sync', 'hint',
// ...) each list track IDs; a kind left with none goes, and so does an empty 'tref'. False
// when the atom should go altogether. Atoms whose sizes do not add up are kept as they are.
bool DropReferencesTo(std::vector<uint8_t>& atom, uint32_t trackID) {
  // True means the atom stays, so an atom that cannot be trusted to parse is left alone, byte for
  // byte.
  if (atom.size() < 8 || qt::bytes::loadU32(atom.data()) != atom.size()) return true;
  std::vector<uint8_t> kept(atom.begin(), atom.begin() + 8);
  for (size_t at = 8; at < atom.size();) {
    // Fewer than 8 bytes left cannot hold a child header; size 0 sends that case into the test
    // below.
    const uint32_t size = atom.size() - at >= 8 ? qt::bytes::loadU32(atom.data() + at) : 0;
    // Returning here discards the partly built copy, so atom is still unchanged. The multiple of 4
    // makes the ID loop end exactly at the end of the child.
    if (size < 8 || size > atom.size() - at || size % 4 != 0) return true;
    std::vector<uint8_t> kind(atom.begin() + at, atom.begin() + at + 8);
    for (size_t id = at + 8; id < at + size; id += 4) {
      if (qt::bytes::loadU32(atom.data() + id) == trackID) continue;
      kind.insert(kind.end(), atom.begin() + id, atom.begin() + id + 4);
    }
    // More than a header means that at least one ID survived. Dropping track 3 from a child
    // listing 3 and 5 shrinks it from 16 bytes to 12, and an atom holding just that child from 24
    // to 20.
    if (kind.size() > 8) {
      qt::bytes::storeU32(kind.data(), static_cast<uint32_t>(kind.size()));
      kept.insert(kept.end(), kind.begin(), kind.end());
    }
    at += size;
  }
  if (kept.size() == 8) return false;
  qt::bytes::storeU32(kept.data(), static_cast<uint32_t>(kept.size()));
  // The caller's atom changes only here, once the whole of it has been walked.
  atom = std::move(kept);
  return true;
}

// A deleted track leaves no reference to it behind: a chapter or timecode reference to a
// track that is not there makes readers look for it.
void ForgetReferencesTo(qt::model::Movie& movie, uint32_t trackID) {
  constexpr uint32_t kTrak = qt::model::fourcc("trak"), kTref = qt::model::fourcc("tref");
  for (auto& track : movie.tracks)
    std::erase_if(track->kept, [&](qt::model::KeptAtom& atom) {
      // The tests run in this order so that the type is read only from atoms long enough to have
      // one, and only 'tref' atoms are rewritten. An atom that still names other tracks is
      // shortened and stays; one left with nothing is erased.
      return atom.parent == kTrak && atom.bytes.size() >= 8 && qt::bytes::loadU32(atom.bytes.data() + 4) == kTref &&
             !DropReferencesTo(atom.bytes, trackID);
    });
}

}  // namespace

extern "C" {

Track GetMovieIndTrack(Movie theMovie, SInt32 index) {
  MovieToolboxCall call("GetMovieIndTrack");
  if (call.Failed()) return nullptr;
  MovieRecord* movie = FindMovie(theMovie);
  if (movie == nullptr) return call.Fail(invalidMovie), nullptr;
  // Indexes count from 1; the test for values below 1 comes first so that the cast sees only
  // positive numbers.
  if (index < 1 || static_cast<uint32_t>(index) > movie->model.trackCount()) return call.Fail(badTrackIndex), nullptr;
  try {
    // The reference is made on first use, which can run out of memory.
    return qt::movies::TrackReference(movie, movie->model.track(static_cast<uint32_t>(index)));
  } catch (...) {
    return call.Fail(memFullErr), nullptr;
  }
}

Track NewMovieTrack(Movie theMovie, Fixed width, Fixed height, SInt16 trackVolume) {
  MovieToolboxCall call("NewMovieTrack");
  if (call.Failed()) return nullptr;
  MovieRecord* movie = FindMovie(theMovie);
  if (movie == nullptr) return call.Fail(invalidMovie), nullptr;
  try {
    // The media comes with NewTrackMedia; until then the track has none of a known kind.
    qt::model::Track& track = movie->model.addTrack(0, movie->model.timeScale);
    // Width and height are 16.16 fixed point, so 320 pixels is 0x01400000.
    track.width = width;
    track.height = height;
    track.volume = trackVolume;
    // A new track shows nothing until media time is inserted into it; only tracks read
    // from files without edit lists play their whole media.
    track.hasEditList = true;
    return qt::movies::TrackReference(movie, &track);
  } catch (...) {
    return call.Fail(memFullErr), nullptr;
  }
}

void DisposeMovieTrack(Track theTrack) {
  MovieToolboxCall call("DisposeMovieTrack");
  if (call.Failed()) return;
  TrackRef ref = FindTrack(theTrack);
  if (ref.track == nullptr) {
    call.Fail(invalidTrack);
    return;
  }
  auto& tracks = ref.movie->model.tracks;
  for (uint32_t i = 0; i < tracks.size(); ++i) {
    if (tracks[i].get() != ref.track) continue;
    // The registry keys its tokens by the track's address, so they have to go while the track
    // still exists.
    qt::movies::ForgetTrack(ref.movie, ref.track);
    // The ID is copied out because ref.track is not to be used once the track has been removed.
    const uint32_t id = ref.track->id;
    // removeTrack counts from 1, the loop from 0.
    ref.movie->model.removeTrack(i + 1);
    // This runs after the removal, so only the remaining tracks are searched.
    ForgetReferencesTo(ref.movie->model, id);
    return;
  }
}

Movie GetTrackMovie(Track theTrack) {
  MovieToolboxCall call("GetTrackMovie");
  if (call.Failed()) return nullptr;
  TrackRef ref = FindTrack(theTrack);
  if (ref.track == nullptr) return call.Fail(invalidTrack), nullptr;
  return qt::movies::MovieReference(ref.movie);
}

Media GetTrackMedia(Track theTrack) {
  MovieToolboxCall call("GetTrackMedia");
  if (call.Failed()) return nullptr;
  TrackRef ref = FindTrack(theTrack);
  if (ref.track == nullptr) return call.Fail(invalidTrack), nullptr;
  // A track made by NewMovieTrack exists before its media does, so this error is separate from
  // that of a bad track reference.
  if (!qt::movies::HasMedia(ref.movie, ref.track)) return call.Fail(invalidMedia), nullptr;
  return qt::movies::MediaReference(ref.movie, ref.track);
}

SInt32 GetTrackID(Track theTrack) {
  MovieToolboxCall call("GetTrackID");
  if (call.Failed()) return 0;
  TrackRef ref = FindTrack(theTrack);
  if (ref.track == nullptr) return call.Fail(invalidTrack), 0;
  return static_cast<SInt32>(ref.track->id);
}

TimeValue GetTrackDuration(Track theTrack) {
  MovieToolboxCall call("GetTrackDuration");
  if (call.Failed()) return 0;
  TrackRef ref = FindTrack(theTrack);
  if (ref.track == nullptr) return call.Fail(invalidTrack), 0;
  // The model works the duration out in the movie's time scale, which is why the scale is passed
  // in; the media's own scale may differ.
  return ClampToInt32(ref.track->duration(ref.movie->model.timeScale));
}

Boolean GetTrackEnabled(Track theTrack) {
  MovieToolboxCall call("GetTrackEnabled");
  if (call.Failed()) return false;
  TrackRef ref = FindTrack(theTrack);
  if (ref.track == nullptr) return call.Fail(invalidTrack), false;
  return ref.track->enabled();
}

void SetTrackEnabled(Track theTrack, Boolean isEnabled) {
  MovieToolboxCall call("SetTrackEnabled");
  if (call.Failed()) return;
  TrackRef ref = FindTrack(theTrack);
  if (ref.track == nullptr) {
    call.Fail(invalidTrack);
    return;
  }
  ref.track->setEnabled(isEnabled != 0);
}

TimeValue GetTrackOffset(Track theTrack) {
  MovieToolboxCall call("GetTrackOffset");
  if (call.Failed()) return 0;
  TrackRef ref = FindTrack(theTrack);
  if (ref.track == nullptr) return call.Fail(invalidTrack), 0;
  return ClampToInt32(ref.track->trackOffset(ref.movie->model.timeScale));
}

void SetTrackOffset(Track theTrack, TimeValue movieOffsetTime) {
  MovieToolboxCall call("SetTrackOffset");
  if (call.Failed()) return;
  TrackRef ref = FindTrack(theTrack);
  if (ref.track == nullptr) {
    call.Fail(invalidTrack);
    return;
  }
  // The offset is the track's start in movie time, which cannot lie before the movie's own start.
  if (movieOffsetTime < 0) {
    call.Fail(invalidTime);
    return;
  }
  ref.track->setTrackOffset(movieOffsetTime, ref.movie->model.timeScale);
}

void GetTrackDimensions(Track theTrack, Fixed* width, Fixed* height) {
  MovieToolboxCall call("GetTrackDimensions");
  // Both results are cleared before the checks, so they read 0 after a failure.
  if (width) *width = 0;
  if (height) *height = 0;
  if (call.Failed()) return;
  TrackRef ref = FindTrack(theTrack);
  if (ref.track == nullptr) {
    call.Fail(invalidTrack);
    return;
  }
  if (width) *width = ref.track->width;
  if (height) *height = ref.track->height;
}

void GetTrackMatrix(Track theTrack, MatrixRecord* matrix) {
  MovieToolboxCall call("GetTrackMatrix");
  if (call.Failed()) return;
  if (matrix == nullptr) {
    call.Fail(paramErr);
    return;
  }
  TrackRef ref = FindTrack(theTrack);
  // An invalid track still fills the caller's matrix, with the identity, and the error is recorded
  // after the copy.
  const qt::model::Matrix& m = ref.track ? ref.track->matrix : qt::model::kIdentityMatrix;
  // The nine values are stored row by row: entry 6, the horizontal translation, lands in [2][0]
  // and entry 7 in [2][1].
  for (int i = 0; i < 9; ++i) matrix->matrix[i / 3][i % 3] = m[static_cast<size_t>(i)];
  if (ref.track == nullptr) call.Fail(invalidTrack);
}

TimeValue TrackTimeToMediaTime(TimeValue value, Track theTrack) {
  MovieToolboxCall call("TrackTimeToMediaTime");
  if (call.Failed()) return -1;
  TrackRef ref = FindTrack(theTrack);
  if (ref.track == nullptr) return call.Fail(invalidTrack), -1;
  const std::optional<int64_t> media = ref.track->mediaTimeAt(value, ref.movie->model.timeScale);
  // The answer is -1 when no media plays at that time. A time too large for 32 bits gets -1 too,
  // since clamping it would name a different moment of the media.
  return media && *media <= INT32_MAX ? static_cast<TimeValue>(*media) : -1;
}

SInt16 GetTrackVolume(Track theTrack) {
  MovieToolboxCall call("GetTrackVolume");
  if (call.Failed()) return 0;
  TrackRef ref = FindTrack(theTrack);
  if (ref.track == nullptr) return call.Fail(invalidTrack), 0;
  return ref.track->volume;
}

void SetTrackVolume(Track theTrack, SInt16 volume) {
  MovieToolboxCall call("SetTrackVolume");
  if (call.Failed()) return;
  TrackRef ref = FindTrack(theTrack);
  if (ref.track == nullptr) {
    call.Fail(invalidTrack);
    return;
  }
  ref.track->volume = volume;
}

SInt32 GetTrackDataSize(Track theTrack, TimeValue startTime, TimeValue duration) {
  MovieToolboxCall call("GetTrackDataSize");
  if (call.Failed()) return 0;
  TrackRef ref = FindTrack(theTrack);
  if (ref.track == nullptr) return call.Fail(invalidTrack), 0;
  if (duration < 0) return call.Fail(invalidDuration), 0;
  const uint64_t bytes = ref.track->dataSize(startTime, duration, ref.movie->model.timeScale);
  return static_cast<SInt32>(std::min<uint64_t>(bytes, INT32_MAX));
}

void GetTrackNextInterestingTime(Track theTrack, SInt16 interestingTimeFlags, TimeValue time, Fixed rate,
                                 TimeValue* interestingTime, TimeValue* interestingDuration) {
  MovieToolboxCall call("GetTrackNextInterestingTime");
  // The results start out as "nothing found", so every early return below leaves -1 and 0 behind.
  if (interestingTime) *interestingTime = -1;
  if (interestingDuration) *interestingDuration = 0;
  if (call.Failed()) return;
  TrackRef ref = FindTrack(theTrack);
  if (ref.track == nullptr) {
    call.Fail(invalidTrack);
    return;
  }
  // The time is the answer itself and is required; the duration is optional.
  if (interestingTime == nullptr) {
    call.Fail(paramErr);
    return;
  }
  // The flags travel in 16 bits; nextTimeEdgeOK is bit 14, which fits.
  const uint32_t flags = static_cast<uint16_t>(interestingTimeFlags);
  // Only the sign of the rate matters: zero or more searches forward and a negative rate searches
  // backward, whatever the speed.
  const qt::model::InterestingTime found =
      ref.track->nextInterestingTime(flags, time, rate >= 0, ref.movie->model.timeScale);
  // A time past what a TimeValue holds cannot be named here: the largest one would be a time
  // where nothing starts, and a walk forward from it would stand still there.
  const bool named = found.found() && found.time <= INT32_MAX;
  *interestingTime = named ? static_cast<TimeValue>(found.time) : -1;
  // The duration is clamped where the time is not: a shortened duration still starts at the right
  // place.
  if (interestingDuration) *interestingDuration = named ? ClampToInt32(found.duration) : 0;
}

OSErr InsertMediaIntoTrack(Track theTrack, TimeValue trackStart, TimeValue mediaTime, TimeValue mediaDuration,
                           Fixed mediaRate) {
  MovieToolboxCall call("InsertMediaIntoTrack");
  if (call.Failed()) return call.Result();
  TrackRef ref = FindTrack(theTrack);
  if (ref.track == nullptr) return call.Fail(invalidTrack);
  if (!qt::movies::HasMedia(ref.movie, ref.track)) return call.Fail(invalidMedia);
  // -1 passes this test because, by Toolbox convention, it asks for the end of the track.
  if (trackStart < -1) return call.Fail(invalidTime);
  if (mediaDuration < 0) return call.Fail(invalidDuration);
  // The rate divides the duration below, so zero has no meaning there and a negative one would
  // give a negative length.
  if (mediaRate <= 0) return call.Fail(paramErr);
  const qt::model::Media& media = ref.track->media;
  // An empty edit (media time -1) is allowed; any other must lie in the media. Media time is
  // presentation time, whose last pictures in a reordered stream are shown after the last
  // decode time.
  const int64_t mediaEnd = std::max(media.duration(), media.samples.presentationEnd());
  // The sum is taken in 64 bits, as two large 32-bit values would overflow. A mediaTime of -1
  // skips the range test, since an empty edit uses no media.
  if (mediaTime < -1 || (mediaTime >= 0 && static_cast<int64_t>(mediaTime) + mediaDuration > mediaEnd))
    return call.Fail(invalidTime);
  const uint32_t movieScale = std::max<uint32_t>(ref.movie->model.timeScale, 1);
  const uint32_t mediaScale = std::max<uint32_t>(media.timeScale, 1);
  qt::model::EditSegment segment;
  segment.mediaTime = mediaTime;
  segment.rate = mediaRate;
  // Media units become movie units divided by the rate; the factor 0x10000 cancels the rate's
  // 16.16 scaling. With scales 30000 and 600, 3000 media units last 60 at normal rate and 30 at
  // rate 0x20000.
  segment.trackDuration = qt::model::rescale(mediaDuration, static_cast<int64_t>(movieScale) * 0x10000,
                                             static_cast<int64_t>(mediaScale) * mediaRate, qt::model::Rounding::Nearest);
  // A stretch too short to fill half a movie unit rounds to nothing and succeeds without an edit:
  // 10 units at 30000 are 0.2 of a unit at 600.
  if (segment.trackDuration == 0) return call.Result();
  try {
    // The segment can still be turned down for its trackStart, which is reported as a bad time;
    // running out of memory arrives as an exception instead.
    if (!ref.track->insertSegment(trackStart, segment, movieScale)) return call.Fail(invalidTime);
  } catch (...) {
    return call.Fail(memFullErr);
  }
  return call.Result();
}

}  // extern "C"
