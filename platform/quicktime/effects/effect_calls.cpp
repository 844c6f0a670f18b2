// The calls of api/Effects.h: what the runtime's wipe components draw, for host programs.
#include "api/Effects.h"
#include "api/MacErrors.h"
#include "effects/wipe_shapes.h"

using namespace qt::effects;

extern "C" {

SInt32 QTRuntimeCountWipeCodes(void) { return static_cast<SInt32>(WipeCodes().size()); }

// The index counts from 1 up to QTRuntimeCountWipeCodes; anything else, or a nil info, gives
// paramErr with nothing written.
OSErr QTRuntimeGetIndWipeCode(SInt32 index, QTWipeCodeInfo* info) {
  const auto codes = WipeCodes();
  if (info == nullptr || index < 1 || static_cast<size_t>(index) > codes.size()) return paramErr;
  const WipeCode& wipe = codes[static_cast<size_t>(index) - 1];
  info->code = wipe.code;
  // The code's range picks the component, upper bounds included: 100 is a wipe, 101 an iris, 300 a
  // radial and 301 a matrix.
  info->component = wipe.code <= 100   ? kSMPTEWipeTransitionType
                    : wipe.code <= 200 ? kSMPTEIrisTransitionType
                    : wipe.code <= 300 ? kSMPTERadialTransitionType
                                       : kSMPTEMatrixTransitionType;
  info->name = wipe.name;
  info->description = wipe.description;
  return noErr;
}

// Uses the same lookup as TransitionEffect::DrawFrame, so the answer is the code really drawn, or
// 0 where drawing would fail.
SInt32 QTRuntimeWipeCodeDrawn(OSType component, SInt32 code) {
  const WipeCode* wipe = WipeDrawn(component, code);
  return wipe != nullptr ? wipe->code : 0;
}

}  // extern "C"
