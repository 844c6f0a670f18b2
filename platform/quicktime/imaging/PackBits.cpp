/*
 * Codes rows of fixed-size units as PackBits runs, in both directions, keeping no state between
 * calls. A code byte n from 0 to 127 precedes n + 1 literal units; a negative one precedes a
 * single unit to be written 1 - n times.
 */
#include "imaging/PackBits.h"

#include <algorithm>
#include <cstring>

namespace qt::imaging {

void packBits(std::span<const uint8_t> data, int unitBytes, std::vector<uint8_t>& out) {
  const size_t units = data.size() / unitBytes;
  auto unit = [&](size_t i) { return data.data() + i * unitBytes; };
  auto same = [&](size_t a, size_t b) { return std::memcmp(unit(a), unit(b), unitBytes) == 0; };
  size_t i = 0;
  while (i < units) {
    size_t run = 1;
    while (i + run < units && run < 128 && same(i, i + run)) ++run;
    // Runs of two cost as much as literals; only longer ones are worth a repeat code.
    if (run >= 3) {
      // A run of 3 gives 1 - 3 = -2, stored as 0xFE; the cap of 128 gives -127, so -128 is not
      // produced.
      out.push_back(static_cast<uint8_t>(1 - static_cast<int>(run)));
      out.insert(out.end(), unit(i), unit(i) + unitBytes);
      i += run;
      continue;
    }
    size_t start = i, count = 0;
    while (i < units && count < 128) {
      // Literals stop where three equal units begin, leaving them to the repeat branch above. That
      // branch has just declined position i, so count reaches at least 1 and count - 1 cannot
      // wrap.
      if (i + 2 < units && same(i, i + 1) && same(i, i + 2)) break;
      ++i;
      ++count;
    }
    out.push_back(static_cast<uint8_t>(count - 1));
    out.insert(out.end(), unit(start), unit(start) + count * unitBytes);
  }
}

Result<size_t> unpackBits(std::span<const uint8_t> packed, int unitBytes, std::span<uint8_t> out) {
  size_t in = 0, pos = 0;
  while (in < packed.size()) {
    int code = static_cast<int8_t>(packed[in++]);
    // -128 carries no data and produces nothing.
    if (code == -128) continue;
    size_t count = code >= 0 ? size_t(code) + 1 : size_t(1 - code);
    size_t bytes = count * unitBytes;
    if (bytes > out.size() - pos) return Error{ErrorCode::badData, "packed row overruns its pixels"};
    if (code >= 0) {
      if (bytes > packed.size() - in) return Error{ErrorCode::truncated, "packed row ends inside a literal run"};
      std::memcpy(out.data() + pos, packed.data() + in, bytes);
      in += bytes;
    } else {
      if (size_t(unitBytes) > packed.size() - in) return Error{ErrorCode::truncated, "packed row ends inside a repeat"};
      for (size_t k = 0; k < count; ++k) std::memcpy(out.data() + pos + k * unitBytes, packed.data() + in, unitBytes);
      in += unitBytes;
    }
    pos += bytes;
  }
  return pos;
}

}  // namespace qt::imaging
