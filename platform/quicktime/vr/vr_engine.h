// The runtime's VR engine behind the VR entry table (vr_engine.cpp).
#pragma once

#include <cstdint>
#include <vector>

#include "api/QTVR.h"
#include "imaging/PixelBuffer.h"

namespace qt::vr {

// The entries the VR calls are bound to unless a host installs its own.
const QTVREntryTable& EngineEntries();

// A cylindrical panorama, upright: width x height pixels as 0x00RRGGBB words, rows top to
// bottom, spanning pan angles maxPan (its left edge) down to minPan (its right edge).
struct Panorama {
  int32_t width = 0;
  int32_t height = 0;
  std::vector<uint32_t> rgb;
  std::vector<uint8_t> hotSpots;  // width x height hot-spot IDs, or empty
  float minPan = 0;
  float maxPan = 360;
};

// Draws the view at pan, tilt and vertical field of view (degrees) over the whole target by
// the inverse cylindrical projection with bilinear sampling (docs/VR.md).
void RenderView(const Panorama& panorama, float panDegrees, float tiltDegrees, float fovDegrees,
                const imaging::PixelView& target);

}  // namespace qt::vr
