// Copying a span of one track into another, as the video and sound tracks both do it. The
// two classes differ only in what they keep beside the copy; SegmentCopyRules names that.
#pragma once

#include <cstdint>

#include "frame/host_interface.h"
#include "frame/toolbox.h"

// Opens or ends media edits on the media and records which in the object's flag.
void SetMediaEdits(uint8_t& editsOpen, Media media, bool open);

// What a track class keeps beside a segment copy.
struct SegmentCopyRules {
  // The object's flag that media edits are open for it. The copy switches edits to suit
  // copyMedia and afterwards back to what the flag said before.
  uint8_t& editsOpen;
  // The media time from which the object's destructor inserts the samples it appended
  // itself (video), or nil for a class that appends none (sound). The copy's edit already
  // plays the samples it adds, so the mark moves to the media's end when edits are switched
  // and again after the copy; the owner counts as changed from the switch on, as it does
  // when the first frame opens edits.
  int32_t* mediaMark;
  // An empty destination takes the source media's time scale first, so that copied sound
  // keeps its rate.
  bool emptyTrackTakesSourceTimeScale;
};

// Inserts the source track's span at destinationPosition (seconds), or appends it when
// destinationPosition is nil. Nothing happens without a source or a live track on either
// side; a refused insertion leaves the edit state as copyMedia set it.
// Where a media's samples stop being shown (media time), as a mark for the samples that
// come after it.
TimeValue DisplayEndOf(Media media);

void CopyTrackSegment(HostObject self, HostObject sourceTrack, double sourcePosition, double sourceDuration,
                      const double* destinationPosition, Boolean copyMedia, Boolean showProgress,
                      const SegmentCopyRules& rules);
