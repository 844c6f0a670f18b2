// PackBits run-length coding as pictures use it, over 8-bit or 16-bit units.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "imaging/ImagingError.h"

namespace qt::imaging {

// Appends the packed form of `data` (a whole number of `unitBytes`-byte units) to `out`.
void packBits(std::span<const uint8_t> data, int unitBytes, std::vector<uint8_t>& out);

// Unpacks all of `packed` into `out` and says how many bytes it produced; a run that would
// write past `out`, or packed data that ends inside a run, is an error.
Result<size_t> unpackBits(std::span<const uint8_t> packed, int unitBytes, std::span<uint8_t> out);

}  // namespace qt::imaging
