// The imaging core says what went wrong in its own words; toolbox callers compare result
// codes. One table turns the first into the second.
#pragma once

#include "imaging/ImagingError.h"
#include "api/MacErrors.h"

namespace qt::quickdraw {

inline OSErr ToolboxError(imaging::ErrorCode code) {
  switch (code) {
    case imaging::ErrorCode::invalidArgument: return paramErr;
    case imaging::ErrorCode::unsupported: return codecUnimpErr;
    case imaging::ErrorCode::badData:
    case imaging::ErrorCode::truncated: return codecBadDataErr;
    case imaging::ErrorCode::bufferTooSmall: return codecSizeErr;
    case imaging::ErrorCode::codecUnavailable: return noCodecErr;
    case imaging::ErrorCode::codecFailed: return codecErr;
    case imaging::ErrorCode::outOfMemory: return memFullErr;
  }
  return codecErr;
}

inline OSErr ToolboxError(const imaging::Outcome& status) {
  return status.ok() ? noErr : ToolboxError(status.code());
}

}  // namespace qt::quickdraw
