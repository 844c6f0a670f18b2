// What the editing calls share: moving material between movies without copying samples.
//
// A movie's "self" data references mean the file the movie came from, so material that
// leaves one movie for another has its references restated for its new home: the media
// stays where it lies and only the references that find it change.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "model/Movie.h"
#include "movies/movie_registry.h"
#include "api/MacTypes.h"

namespace qt::edit {

// A movie's time and a duration from it, checked against the movie: noErr, invalidTime or
// invalidDuration.
OSErr CheckRange(const model::Movie& movie, int64_t start, int64_t duration);

// Restates every data reference of `media` from a movie at `fromHome` ("" for none) for a
// movie at `toHome`: a file that is the new home becomes its self reference, any other an
// alias record. References that cannot be resolved are kept as they are.
void RebaseDataReferences(model::Media& media, const std::string& fromHome, const std::string& toHome);

// A new movie model that shows [start, start + duration) of `source`, its tracks sharing the
// source's media (the sample tables, never the samples), restated for `toHome`. Tracks that
// show nothing there are left out. Stamps a lineage on source media that had none.
model::Movie CopyMovieRange(movies::MovieRecord& source, int64_t start, int64_t duration, const std::string& toHome);

// Removes [start, start + duration) from every track.
void DeleteMovieRange(movies::MovieRecord& movie, int64_t start, int64_t duration);

// After an edit that joins segments in a track: its sync samples that continue the coded
// sequence before them (an HEVC CRA picture, an H.264 I picture that is no IDR, or one with
// leading pictures) stop being sync samples, so that a player starting a later segment there
// does not decode it against the other material before it.
void CloseRandomAccess(const movies::MovieRecord& movie, model::Track& track);

// InsertMovieSegment's work: [srcIn, srcIn + srcDuration) of `source` into `destination` at
// dstIn (destination time), time scales converted. Each source track goes into a
// destination track holding the same media, else into a new track; destination tracks that
// get nothing and reach past dstIn get empty time, so that all tracks stay in step. Returns
// the inserted duration in destination time through `inserted`.
OSErr InsertMovieRange(movies::MovieRecord& source, int64_t srcIn, int64_t srcDuration, movies::MovieRecord& destination,
                       int64_t dstIn, int64_t& inserted);

// Segments from a movie of `fromScale` restated in `toScale`, rounding the running ends so
// that the pieces add up to the rescaled whole.
std::vector<model::EditSegment> RescaleSegments(const std::vector<model::EditSegment>& segments, uint32_t fromScale,
                                                uint32_t toScale);

// Whether two media are copies of one another that still hold the same samples.
bool SameMedia(const model::Media& a, const std::string& aHome, const model::Media& b, const std::string& bHome);

// Adds the samples that the non-empty pieces (track segments of `src`, restated in the
// destination movie's time scale) show to the destination's media, and restates their media
// times for it. The samples are referred to where they lie, or copied into the destination's
// own file while its media edits are open.
OSErr AdoptSegments(const movies::TrackRef& src, const movies::TrackRef& dst, std::vector<model::EditSegment>& pieces);

uint64_t NewLineage();

// Whether the scrap holds something NewMovieFromScrap may read, without reading it.
bool ScrapHoldsMovie();

// The file a reference finds from a movie at `home` (absolute); "" when it finds none.
std::string ReferencedFile(const model::DataReference& reference, const std::string& home);

}  // namespace qt::edit
