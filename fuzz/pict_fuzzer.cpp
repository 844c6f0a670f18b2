// Any bytes as a picture handle: decoding and drawing must end in a result, never a crash,
// and a picture that decodes must also draw, into a port of another size and layout.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "imaging/Pict.h"

using namespace qt::imaging;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> pict(data, size);
  (void)readPictFrame(pict);
  auto decoded = decodePict(pict);
  // A picture drawn from its rows in place is one the general reader reads, at that size.
  if (auto rows = plainPictPixels(pict)) {
    if (!decoded.ok() || decoded->width() != rows->width || decoded->height() != rows->height) std::abort();
  }
  if (!decoded.ok()) return 0;
  // A port smaller than most frames, so drawing scales down and clips as well as copies.
  auto port = PixelBuffer::create(37, 23, PixelFormat::rgb24);
  if (!port.ok()) std::abort();
  PixelScaler scaler;
  (void)drawPict(pict, port->view(), PixelRect{-5, 3, 40, 30}, scaler);
  return 0;
}
