// A 3 x 5 pixel font for the status line, so that the player needs no font files.
#pragma once

#include <cstdint>

namespace movieplayer {

// Five rows of three bits (the left pixel is bit 2) for the character c; a blank glyph for
// characters the status line never shows. Letters are drawn in capitals.
const std::uint8_t* GlyphRows(char c);

}  // namespace movieplayer
