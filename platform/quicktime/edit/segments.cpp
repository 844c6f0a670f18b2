// Segment edits on movies and tracks. Movie segments move edit lists only; a track segment
// from another media adds that media's samples to the destination's sample table, referring
// to the bytes where they lie, or copying them while the destination's media edits are open.
#include <algorithm>
#include <new>
#include <vector>

#include "edit/chapters.h"
#include "edit/edit_support.h"
#include "edit/exact_times.h"
#include "runtime/movies_error.h"

using qt::MovieToolboxCall;
using qt::movies::FindMovie;
using qt::movies::FindTrack;
using qt::movies::MovieRecord;
using qt::movies::TrackRef;
namespace model = qt::model;

namespace {

// Piece rates are held as int32_t, so a rate worked out in 64 bits is capped here before it is
// narrowed.
constexpr int64_t kRateLimit = INT32_MAX;

// Times are in the movie's time scale, not the media's. A start equal to the track's duration
// passes, so a segment can be appended at the very end; callers that only need an insertion point
// checked pass a duration of 0. A bad start gives invalidTime and a bad length invalidDuration.
OSErr CheckTrackRange(const TrackRef& ref, int64_t start, int64_t duration) {
  const int64_t total = ref.track->duration(ref.movie->model.timeScale);
  if (start < 0 || start > total) return invalidTime;
  if (duration < 0 || model::addClamped(start, duration) > total) return invalidDuration;
  return noErr;
}

// The same span shown in `newDuration` instead of the pieces' total: each piece keeps its
// media and plays at the rate that fits it into its new length.
std::vector<model::EditSegment> ScaledSegments(const std::vector<model::EditSegment>& pieces, int64_t oldDuration,
                                               int64_t newDuration) {
  std::vector<model::EditSegment> out;
  int64_t end = 0, scaledEnd = 0;
  for (const model::EditSegment& s : pieces) {
    end += s.trackDuration;
    // Running ends are rounded, not single lengths, so errors don't add up. Three pieces of 10
    // scaled from 30 to 20 end at 7, 13 and 20, giving lengths 7, 6 and 7; rounding each length
    // alone would give 21.
    const int64_t next = model::rescale(end, newDuration, oldDuration, model::Rounding::Nearest);
    // A piece too short to reach a new tick is dropped, and its share goes to the next one because
    // scaledEnd stays put. Pieces of 1 and 9 scaled from 10 to 4 end at 0 and 4, so only the
    // second remains, with length 4.
    if (next <= scaledEnd) continue;
    model::EditSegment piece = s;
    piece.trackDuration = next - scaledEnd;
    // The rate changes inversely to the length: 10 units at rate 1.0 shown in 20 play at 0.5. The
    // lower bound of 1 keeps a very slow piece from rounding to rate 0. Empty pieces and those
    // with a rate of 0 or less keep the rate they had.
    if (!s.isEmpty() && s.rate > 0)
      piece.rate = static_cast<int32_t>(
          std::clamp<int64_t>(model::rescale(s.rate, s.trackDuration, piece.trackDuration, model::Rounding::Nearest), 1, kRateLimit));
    out.push_back(piece);
    scaledEnd = next;
  }
  return out;
}

}  // namespace

extern "C" {

OSErr InsertMovieSegment(Movie srcMovie, Movie dstMovie, TimeValue srcIn, TimeValue srcDuration, TimeValue dstIn) {
  MovieToolboxCall call("InsertMovieSegment");
  if (call.Failed()) return call.Result();
  MovieRecord* source = FindMovie(srcMovie);
  MovieRecord* destination = FindMovie(dstMovie);
  if (source == nullptr || destination == nullptr) return call.Fail(invalidMovie);
  if (OSErr err = qt::edit::CheckRange(source->model, srcIn, srcDuration); err != noErr) return call.Fail(err);
  // Past the destination's end the segment lands after empty time.
  if (dstIn < 0) return call.Fail(invalidTime);
  try {
    qt::movies::ReportMovieProgress(*destination, movieProgressOpen, progressOpInsertMovieSegment, 0);
    // From here on these 64-bit copies are used in place of the parameters, since the prepare step
    // may restate them when a time scale is raised.
    int64_t from = srcIn, length = srcDuration, at = dstIn, inserted = 0;
    OSErr err = qt::edit::PrepareExactInsert(*source, from, length, *destination, at);
    if (err == noErr) err = qt::edit::InsertMovieRange(*source, from, length, *destination, at, inserted);
    // Reported before err is looked at, so that an insert refused with an error code still closes
    // the progress it opened.
    qt::movies::ReportMovieProgress(*destination, movieProgressClose, progressOpInsertMovieSegment, 0x10000);
    if (err != noErr) return call.Fail(err);
  } catch (const std::bad_alloc&) {
    return call.Fail(memFullErr);
  }
  return call.Result();
}

OSErr InsertEmptyMovieSegment(Movie dstMovie, TimeValue dstIn, TimeValue dstDuration) {
  MovieToolboxCall call("InsertEmptyMovieSegment");
  if (call.Failed()) return call.Result();
  MovieRecord* movie = FindMovie(dstMovie);
  if (movie == nullptr) return call.Fail(invalidMovie);
  if (OSErr err = qt::edit::CheckRange(movie->model, dstIn, 0); err != noErr) return call.Fail(err);
  if (dstDuration < 0) return call.Fail(invalidDuration);
  if (dstDuration == 0) return call.Result();
  // At least 1, so that a movie with no time scale set can't bring a zero into the time
  // conversions.
  const uint32_t scale = std::max<uint32_t>(movie->model.timeScale, 1);
  try {
    // Tracks that end before the insertion point have nothing after it to move.
    for (auto& track : movie->model.tracks)
      if (track->duration(scale) >= dstIn && !track->insertSegment(dstIn, {dstDuration, -1, model::kFixedOne}, scale))
        return call.Fail(invalidTime);
    // The three values are start, old length and new length, as in ScaleMovieSegment; an insertion
    // is a span of length 0 growing to dstDuration.
    qt::edit::KeepChaptersTrue(*movie, {dstIn, 0, dstDuration});
  } catch (const std::bad_alloc&) {
    return call.Fail(memFullErr);
  }
  return call.Result();
}

OSErr ScaleMovieSegment(Movie theMovie, TimeValue startTime, TimeValue oldDuration, TimeValue newDuration) {
  MovieToolboxCall call("ScaleMovieSegment");
  if (call.Failed()) return call.Result();
  MovieRecord* movie = FindMovie(theMovie);
  if (movie == nullptr) return call.Fail(invalidMovie);
  if (OSErr err = qt::edit::CheckRange(movie->model, startTime, oldDuration); err != noErr) return call.Fail(err);
  // Neither length may be 0: the old one is the divisor in ScaledSegments, and a new one of 0
  // would drop every piece.
  if (oldDuration <= 0 || newDuration <= 0) return call.Fail(invalidDuration);
  try {
    int64_t start = startTime, from = oldDuration, to = newDuration;
    if (OSErr err = qt::edit::PrepareExactRescale(*movie, start, from, to); err != noErr) return call.Fail(err);
    // Read only after PrepareExactRescale, so that it is the scale in which start, from and to are
    // now counted.
    const uint32_t scale = std::max<uint32_t>(movie->model.timeScale, 1);
    for (auto& track : movie->model.tracks) {
      if (track->duration(scale) <= start) continue;
      // The pieces are taken out and scaled before the delete, which removes them from the track.
      // The scaled ones then go back in at the same start.
      std::vector<model::EditSegment> scaled = ScaledSegments(track->editsIn(start, from, scale), from, to);
      track->deleteSegment(start, from, scale);
      if (!track->insertSegments(start, scaled, scale)) return call.Fail(invalidTime);
    }
    qt::edit::KeepChaptersTrue(*movie, {start, from, to});
  } catch (const std::bad_alloc&) {
    return call.Fail(memFullErr);
  }
  return call.Result();
}

OSErr InsertEmptyTrackSegment(Track dstTrack, TimeValue dstIn, TimeValue dstDuration) {
  MovieToolboxCall call("InsertEmptyTrackSegment");
  if (call.Failed()) return call.Result();
  TrackRef ref = FindTrack(dstTrack);
  if (ref.track == nullptr) return call.Fail(invalidTrack);
  if (OSErr err = CheckTrackRange(ref, dstIn, 0); err != noErr) return call.Fail(err);
  if (dstDuration < 0) return call.Fail(invalidDuration);
  if (dstDuration == 0) return call.Result();
  try {
    // A media time of -1 marks an edit as empty, so the track shows nothing for that span.
    if (!ref.track->insertSegment(dstIn, {dstDuration, -1, model::kFixedOne}, std::max<uint32_t>(ref.movie->model.timeScale, 1)))
      return call.Fail(invalidTime);
    qt::edit::RestateChapterTrack(ref.movie->model, *ref.track);
  } catch (const std::bad_alloc&) {
    return call.Fail(memFullErr);
  }
  return call.Result();
}

OSErr InsertTrackSegment(Track srcTrack, Track dstTrack, TimeValue srcIn, TimeValue srcDuration, TimeValue dstIn) {
  MovieToolboxCall call("InsertTrackSegment");
  if (call.Failed()) return call.Result();
  TrackRef src = FindTrack(srcTrack);
  TrackRef dst = FindTrack(dstTrack);
  if (src.track == nullptr || dst.track == nullptr) return call.Fail(invalidTrack);
  // Checked before the media types are compared, as a track without media has no type to compare.
  if (!qt::movies::HasMedia(dst.movie, dst.track) || !qt::movies::HasMedia(src.movie, src.track))
    return call.Fail(invalidMedia);
  if (src.track->media.type() != dst.track->media.type()) return call.Fail(mediaTypesDontMatch);
  if (OSErr err = CheckTrackRange(src, srcIn, srcDuration); err != noErr) return call.Fail(err);
  if (OSErr err = CheckTrackRange(dst, dstIn, 0); err != noErr) return call.Fail(err);
  if (srcDuration == 0) return call.Result();
  try {
    int64_t from = srcIn, length = srcDuration, at = dstIn;
    if (OSErr err = qt::edit::PrepareExactInsert(*src.movie, from, length, *dst.movie, at, src.track); err != noErr)
      return call.Fail(err);
    // Both scales are read after PrepareExactInsert, which may have raised them; earlier values
    // would no longer match from, length and at.
    const uint32_t srcScale = std::max<uint32_t>(src.movie->model.timeScale, 1);
    const uint32_t dstScale = std::max<uint32_t>(dst.movie->model.timeScale, 1);
    // The pieces are a separate list, complete before the destination changes, so a track can be
    // inserted into itself. Their track durations are restated in the destination movie's scale,
    // as insertSegments expects.
    std::vector<model::EditSegment> pieces =
        qt::edit::RescaleSegments(src.track->editsIn(from, length, srcScale), srcScale, dstScale);
    const bool shared = src.track == dst.track ||
                        qt::edit::SameMedia(src.track->media, src.movie->homePath, dst.track->media, dst.movie->homePath);
    // Pieces from another media still point into the source's samples, so those samples must be
    // adopted before the pieces enter the destination track. With shared media the media times
    // already hold.
    if (!shared)
      if (OSErr err = qt::edit::AdoptSegments(src, dst, pieces); err != noErr) return call.Fail(err);
    if (!dst.track->insertSegments(at, pieces, dstScale)) return call.Fail(invalidTime);
    qt::edit::CloseRandomAccess(*dst.movie, *dst.track);
    qt::edit::RestateChapterTrack(dst.movie->model, *dst.track);
  } catch (const std::bad_alloc&) {
    return call.Fail(memFullErr);
  }
  return call.Result();
}

OSErr DeleteTrackSegment(Track theTrack, TimeValue startTime, TimeValue duration) {
  MovieToolboxCall call("DeleteTrackSegment");
  if (call.Failed()) return call.Result();
  TrackRef ref = FindTrack(theTrack);
  if (ref.track == nullptr) return call.Fail(invalidTrack);
  if (OSErr err = CheckTrackRange(ref, startTime, duration); err != noErr) return call.Fail(err);
  try {
    // The end is made exact as a point of its own and the length taken from the two results.
    // Widening before the addition keeps the sum from overflowing a 32-bit TimeValue.
    int64_t start = startTime, end = int64_t{startTime} + duration;
    if (OSErr err = qt::edit::MakeTimesExact(*ref.movie, {&start, &end}); err != noErr) return call.Fail(err);
    if (!ref.track->deleteSegment(start, end - start, std::max<uint32_t>(ref.movie->model.timeScale, 1)))
      return call.Fail(invalidTime);
    qt::edit::CloseRandomAccess(*ref.movie, *ref.track);
    qt::edit::RestateChapterTrack(ref.movie->model, *ref.track);
  } catch (const std::bad_alloc&) {
    return call.Fail(memFullErr);
  }
  return call.Result();
}

}  // extern "C"
