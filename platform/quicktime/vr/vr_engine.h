// The runtime's VR engine behind the VR entry table (vr_engine.cpp).
#pragma once

#include <cstdint>
#include <vector>

#include "api/QTVR.h"
#include "imaging/PixelBuffer.h"

namespace qt::vr {

// The entries the VR calls are bound to unless a host installs its own.
const QTVREntryTable& EngineEntries();

// A cylindrical panorama, upright, spanning pan angles maxPan (its left edge) down to minPan
// (its right edge).
struct Panorama {
  int32_t width = 0;
  int32_t height = 0;
  // Read as width x height 0x00RRGGBB words, rows top to bottom; PrepareForDrawing turns it
  // into the layout RenderView samples.
  std::vector<uint32_t> rgb;
  // After PrepareForDrawing: (width + 1) x (height + 1) words, `stride` apart, each pixel the
  // bytes 0xFF, R, G, B in memory order (as 32-bit offscreens hold them).
  int32_t stride = 0;
  std::vector<uint8_t> hotSpots;  // width x height hot-spot IDs, or empty
  float minPan = 0;
  float maxPan = 360;
};

// Once per node, after its panorama is read (vr_render.cpp): pixels into the offscreens' byte
// order, and an extra column (column 0 again on a whole turn, where the view wraps; the last
// column on a partial one) and an extra row (the last again), so that every bilinear sample
// reads its four pixels without testing an edge. Throws std::bad_alloc.
void PrepareForDrawing(Panorama& panorama);

// Draws the view at pan, tilt and vertical field of view (degrees) over the whole target by
// the inverse cylindrical projection with bilinear sampling (docs/VR.md). The panorama is
// prepared for drawing.
void RenderView(const Panorama& panorama, float panDegrees, float tiltDegrees, float fovDegrees,
                const imaging::PixelView& target);

// The panorama pixel (column x, row y) that a w x h view at pan, tilt and field of view shows
// at view pixel (i, j), by the projection RenderView draws with (nearest pixel, wrapped across
// the seam of a whole turn); false outside the view or off the panorama's top or bottom.
bool PanoramaPixelAt(const Panorama& panorama, float panDegrees, float tiltDegrees, float fovDegrees, int32_t w,
                     int32_t h, int32_t i, int32_t j, int32_t& x, int32_t& y);

// QTRuntimeVRPtToHotSpotID (vr_engine.cpp).
OSErr HotSpotAtPoint(QTVRInstance qtvr, SInt32 x, SInt32 y, UInt32* hotSpotID);

}  // namespace qt::vr
