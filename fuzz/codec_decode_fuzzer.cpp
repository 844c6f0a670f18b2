// Any bytes as sample data of any codec the runtime decodes: the first four bytes name the
// codec (a type canDecode refuses ends the run), the next five give the picture's width,
// height (each 1 to 256) and depth, and the rest is up to four samples, each led by a
// 16-bit length. Decoding each sample and draining the codec into a port of another size
// ends in a result, never a crash.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "imaging/FrameDecoder.h"

using namespace qt::imaging;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 9) return 0;
  DecoderSettings settings;
  settings.codecType = static_cast<OSType>(data[0]) << 24 | static_cast<OSType>(data[1]) << 16 |
                       static_cast<OSType>(data[2]) << 8 | data[3];
  if (!canDecode(settings.codecType)) return 0;
  settings.width = 1 + (data[4] << 8 | data[5]) % 256;
  settings.height = 1 + (data[6] << 8 | data[7]) % 256;
  static constexpr int kDepths[] = {1, 2, 4, 8, 16, 24, 32, 34, 36, 40};
  settings.depth = kDepths[data[8] % 10];
  auto decoder = FrameDecoder::create(settings);
  if (!decoder.ok()) return 0;
  auto port = PixelBuffer::create(37, 23, PixelFormat::xrgb32);
  if (!port.ok()) std::abort();
  size_t at = 9;
  for (int n = 0; n < 4 && at + 2 <= size; ++n) {
    const size_t length = std::min<size_t>(static_cast<size_t>(data[at] << 8 | data[at + 1]), size - at - 2);
    at += 2;
    CodedSample sample{std::span<const uint8_t>(data + at, length), n, n, n == 0};
    at += length;
    (void)(*decoder)->decode(sample, port->view(), PixelRect{-3, 2, 40, 30});
  }
  for (int n = 0; n < 4; ++n) {
    auto drained = (*decoder)->drain(port->view(), port->view().bounds());
    if (!drained.ok() || !*drained) break;
  }
  return 0;
}
