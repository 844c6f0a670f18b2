// The SMPTE wipe codes as fields: for every pixel of the picture, the point of the
// transition (0 to just below 1) at which it passes from the first source to the second.
// A frame at progress p shows the second source wherever the field is below p, with a
// one-pixel antialiased edge (wipe_field).
#pragma once

#include <cstdint>
#include <span>

#include "api/Effects.h"

namespace qt::effects {

struct WipeShape;

struct WipeCode {
  int32_t code;
  const char* name;
  const char* description;
  const WipeShape* shape;
  int32_t variant;  // which of the shape's orientations or parameters
};

// Every code the runtime draws, ascending.
std::span<const WipeCode> WipeCodes();

// The range of codes a wipe component draws; false for a type that is no wipe.
bool WipeComponentRange(OSType component, int32_t& first, int32_t& last);
// What the component draws for a code: that code when defined and in its range, else the
// component's first code. Nil for a type that is no wipe.
const WipeCode* WipeDrawn(OSType component, int32_t code);

// Fills field (width * height values, rows top to bottom) with the code's raw field, in
// whatever units the shape measures; wipe_field normalises it. Allocates nothing.
void FillRawField(const WipeCode& wipe, int32_t width, int32_t height, float* field);

}  // namespace qt::effects
