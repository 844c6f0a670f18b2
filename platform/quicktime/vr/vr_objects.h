// Object nodes of the VR engine (vr_objects.cpp): the object information a node's sample in
// the object track carries, the grid of views its image track holds, and how one view is
// drawn. docs/VR.md gives the conventions.
#pragma once

#include <cstdint>
#include <vector>

#include "imaging/PixelBuffer.h"
#include "movies/movie_registry.h"

namespace qt::vr {

// The fields of an 'obji' atom that the engine uses, and the image track's reference index
// from its 'imtr' sibling (1 without one, as the format says).
struct ObjectInfo {
  uint32_t viewDuration = 0;  // movie time per view
  uint32_t columns = 1, rows = 1;
  float minPan = 0, maxPan = 360, defaultPan = 0;
  float minTilt = 0, maxTilt = 0, defaultTilt = 0;
  float minFov = 0, fov = 0, defaultFov = 0;  // fov: the field of view of a whole view picture
  uint16_t viewStateCount = 1, defaultViewState = 1;
  uint32_t controlSettings = 0;
  uint32_t imageRef = 1;
};

// Reads an object-track sample (an atom container); false without a usable 'obji'. Limits
// that cannot be used read as a whole turn of pan, no tilt and a field of view of 180.
bool ParseObjectSample(const std::vector<uint8_t>& sample, ObjectInfo& info);

// Whether pan goes round: a whole turn, or the format's wrap flag.
bool GridWraps(const ObjectInfo& info);
float ColumnPan(const ObjectInfo& info, uint32_t column);
float RowTilt(const ObjectInfo& info, uint32_t row);
// The column (row) whose angle lies nearest, among those within [low, high]; among all of
// them when none lies there. Pan distances go round a whole turn when `wraps`.
uint32_t NearestColumn(const ObjectInfo& info, float pan, float low, float high, bool wraps);
uint32_t NearestRow(const ObjectInfo& info, float tilt, float low, float high);

// Movie time of the middle of view (row, column) in the node's default view state.
int64_t ViewTime(const ObjectInfo& info, int64_t nodeStart, uint32_t row, uint32_t column);

// One view picture, upright, as 0x00RRGGBB words.
struct ObjectView {
  int32_t width = 0, height = 0;
  std::vector<uint32_t> rgb;
};

// The picture the track shows at a movie time: read as stored when it is uncompressed ('raw ',
// 24 or 32 bits), decoded by the track's codec otherwise.
bool ReadObjectView(movies::MovieRecord& movie, model::Track& track, int64_t movieTime, ObjectView& view);

// Draws the view over the whole target: the picture centred, fitted inside the target at
// magnification 1 and enlarged `magnification` times about its centre, sampled bilinearly;
// what the picture does not cover is black.
void DrawObjectView(const ObjectView& view, double magnification, const imaging::PixelView& target);

}  // namespace qt::vr
