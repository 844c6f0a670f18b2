// Frame-exact edit times. A movie's time scale (600, 1000) often cannot hold the frame
// boundaries of its media (30000/1001 fps at 1000 units a second): the toolbox reports such a
// frame as starting at the movie unit its start rounds up to, and an edit at that unit would
// leave a sliver of the frame before. So an edit time names the latest frame boundary of a
// video track in the unit that ends at it, and before editing, the movie's time scale is
// raised to the smallest multiple that holds the boundaries the edit names; every time of
// the movie is a whole multiple of the old one, so nothing else moves.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "movies/movie_registry.h"
#include "api/MacTypes.h"

namespace qt::edit {

// A movie time in units of the movie's scale: whole + rem / den, 0 <= rem < den.
struct ExactTime {
  int64_t whole = 0;
  int64_t rem = 0;
  int64_t den = 1;
  // The time in a scale `factor` times finer; den must divide factor.
  int64_t in(int64_t factor) const { return whole * factor + rem * (factor / den); }
};

// The frame boundary an edit time names, or the time itself where no video frame starts in
// the unit (t - 1, t].
ExactTime NamedTime(const model::Movie& movie, int64_t time);

// Raises the movie's time scale `factor` times (1: nothing). Fails with invalidDuration,
// changing nothing, where the scale or the movie's duration plus `growth` (units of the new
// scale) would pass 2^31 - 1.
OSErr RaiseTimeScale(movies::MovieRecord& movie, int64_t factor, int64_t growth = 0);

// Makes the times (movie units) name their frame boundaries exactly, raising the movie's
// scale as far as they need; the times are restated in the new scale.
OSErr MakeTimesExact(movies::MovieRecord& movie, std::initializer_list<int64_t*> times);

// Before [srcIn, srcIn + srcDuration) of `source` goes into `destination` at dstIn: the range
// and the point made exact in their movies, and the destination's scale raised so that every
// edit boundary of the material (of `onlyTrack` alone, where given) lands on one of its
// units. All three are restated.
OSErr PrepareExactInsert(movies::MovieRecord& source, int64_t& srcIn, int64_t& srcDuration,
                         movies::MovieRecord& destination, int64_t& dstIn, const model::Track* onlyTrack = nullptr);

// Before [start, start + oldDuration) is shown in newDuration instead: the span made exact and
// the scale raised for it, all three restated; refused with invalidDuration, changing nothing,
// where the rescaled movie would pass 2^31 - 1 units.
OSErr PrepareExactRescale(movies::MovieRecord& movie, int64_t& start, int64_t& oldDuration, int64_t& newDuration);

}  // namespace qt::edit
