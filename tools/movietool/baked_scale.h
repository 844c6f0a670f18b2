// scale --bake (baked_scale.cpp).
#pragma once

#include "commands.h"

namespace movietool {

// scale's span of FILE played in newDuration by its samples' own times (video and other
// timed media stretched without re-encoding, sound resampled and encoded in its own format),
// written to -o OUT or in place of FILE as a self-contained movie.
int RunBakedScale(Context& context, const ParsedArguments& arguments, const Seconds& newDuration);

}  // namespace movietool
