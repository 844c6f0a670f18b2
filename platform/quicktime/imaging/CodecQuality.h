// The toolbox grades quality on one scale from 0 to 0x400; each codec has its own knob.
#pragma once

#include <cstdint>

namespace qt::imaging {

using CodecQ = uint32_t;

namespace codecq {
constexpr CodecQ minimum = 0x000;
constexpr CodecQ low = 0x100;
constexpr CodecQ normal = 0x200;
constexpr CodecQ high = 0x300;
constexpr CodecQ maximum = 0x3FF;
constexpr CodecQ lossless = 0x400;
}  // namespace codecq

// JPEG quantiser scale, 1 (finest) to 31.
int jpegQScaleFor(CodecQ quality);
// x264 constant rate factor, 0 to 51; the lossless grade asks for constant quantiser 0.
int x264CrfFor(CodecQ quality);
// x265 constant rate factor, 1 to 51 (x265's 28 looks like x264's 23); the lossless grade
// asks for x265's lossless mode instead.
int x265CrfFor(CodecQ quality);
// Whether a grade asks for more chroma than 4:2:0 where the codec offers it.
bool wantsFullChroma(CodecQ quality);

}  // namespace qt::imaging
