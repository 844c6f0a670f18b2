// The transition effects as decompressors: the cross-fade and the four SMPTE wipe components.
// Each reads its parameters from the effect description that arrives as a frame's compressed
// data, its two pictures from the sequence's data sources named there, and how far the
// transition has gone from the frame's time.
#pragma once

#include <cstdint>
#include <span>

#include "api/ImageCompression.h"

namespace qt::effects {

// What an effect description says; the defaults stand for atoms it lacks.
struct EffectParameters {
  OSType what = 0;
  OSType sourceA = QT_FOUR_CHAR('s', 'r', 'c', 'A');
  OSType sourceB = QT_FOUR_CHAR('s', 'r', 'c', 'B');
  bool hasWipeCode = false;
  int32_t wipeCode = 0;
};

// Reads the atoms at the root of an atom container in its published bytes, allocating
// nothing; false for bytes that are no container.
bool ReadEffectParameters(std::span<const uint8_t> bytes, EffectParameters& parameters);

// How far a frame is into the transition: 0 at its start, 1 at its end; below 0 or above 1
// for times outside it. From the frame time record (its virtual start and duration when it
// has them), else from the time base's current time, over one second.
double TransitionProgress(const ICMFrameTimeRecord* frameTime, TimeBase timeBase);

bool IsTransitionEffect(OSType codecType);

}  // namespace qt::effects
