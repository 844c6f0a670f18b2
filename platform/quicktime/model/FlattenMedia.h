// What a flattened track's media keeps: the samples its edit list shows, each once, and the
// samples those need in order to decode. Material a user cut away does not travel into the
// new file, so cutting makes a flattened movie smaller.
#pragma once

#include <cstdint>
#include <vector>

#include "model/SampleTable.h"
#include "model/Track.h"

namespace qt::model {

// Samples [first, end) in decode order.
struct SampleRange {
  uint32_t first = 0;
  uint32_t end = 0;
  bool empty() const { return end <= first; }
  bool operator==(const SampleRange&) const = default;
};

// The samples that showing [start, start + length) of media time needs: from the first to
// the last sample shown there in decode order, and before them back to the closed sync sample
// at or before the first (SampleTable::closedSyncAtOrBefore), so that they decode; `preroll` media units more before that for decoders
// that rebuild a sample from the ones before it, as far as the samples share its description.
SampleRange samplesNeededFor(const SampleTable& table, int64_t start, int64_t length, int64_t preroll = 0);

// How much a decoder of the media's sound needs to hear before the first sample it is to
// play: nothing for sound whose samples stand alone (PCM, A-law, IMA blocks) or for media other
// than sound; 80 ms for compressed sound, whose frames overlap (AAC rebuilds each frame with
// the one before; an MP3 frame may start its data in earlier frames; Opus asks for 80 ms).
int64_t soundPreroll(const Media& media);

// A sample group that every sample of the media belongs to (writers give AAC one 'roll'
// group: each packet needs the one before), kept as raw 'sbgp' and 'sgpd' atoms: its 'sgpd'
// atom, or nullptr when the media has no such group.
const KeptAtom* wholeMediaRollGroup(const Media& media);
// After samples came or went, that group's one run counts every sample again.
void restateWholeMediaRollGroup(Media& media);
// The raw 'stbl' atoms that still describe a media's samples once they changed: that roll
// group while it counts every sample; other groups and dependency flags name old samples.
std::vector<KeptAtom> sampleTableAtomsAfterChanges(const Media& media);

// Rebuilds a track's media so that it holds only the samples its edit list needs, in their
// decode order, with the edits' media times moved to match; empty edits, edit durations and
// rates stay as they were; a 'roll' group every sample belongs to stays, other sample groups
// and dependency flags (which number the old samples) go. Chunk offsets keep naming the bytes where they lie now, in the
// data reference of each chunk's description, so that the bytes can be copied from there;
// chunks hold about half a second each. Descriptions no sample uses any more are dropped.
// Where a reordered run's pictures would be shown at the times of the next run's, the run's
// last sample lasts longer in decode time, so that no two pictures share a time.
// A track without an edit list, or whose edits need every sample, is left alone; so is one
// whose rebuilt table would not check out. True when the media changed.
bool keepOnlyShownSamples(Track& track, uint32_t movieTimeScale);

}  // namespace qt::model
