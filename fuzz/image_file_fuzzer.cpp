// Any bytes as an image file: PNG, JPEG, BMP, TIFF and GIF go to libavcodec's decoders, and
// what comes back must be a whole image of the size it claims, never a crash or a leak.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "imaging/ImageFile.h"

using namespace qt::imaging;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> bytes(data, size);
  (void)detectImageFileFormat(bytes);
  auto image = readImageFile(bytes);
  if (!image.ok()) return 0;
  if (image->empty() || !validateView(image->view()).ok()) std::abort();
  // Touch every row, so a buffer shorter than its claim shows up under the sanitizers.
  uint64_t sum = 0;
  for (int32_t y = 0; y < image->height(); ++y) {
    sum += readPixelArgb(image->view(), 0, y) + readPixelArgb(image->view(), image->width() - 1, y);
  }
  return sum == 1 ? 1 : 0;
}
