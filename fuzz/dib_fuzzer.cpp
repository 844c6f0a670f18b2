// Any bytes as a DIB handle: the layout check and the decode must agree (a layout that reads
// must decode to its size) and neither may crash.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "imaging/Dib.h"

using namespace qt::imaging;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> dib(data, size);
  auto layout = readDibLayout(dib);
  auto decoded = decodeDib(dib);
  if (!layout.ok() || !decoded.ok()) return 0;
  if (decoded->width() != layout->width || decoded->height() != layout->height) std::abort();
  // What we read we can write back.
  if (!encodeDib(decoded->view()).ok()) std::abort();
  return 0;
}
