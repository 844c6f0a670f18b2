// Packed RGB to the planar YCbCr layouts the JPEG and H.264 encoders take, at the frame's
// own size. libswscale's generic RGB input path costs more than the codec itself on a
// 32-bit build; this one does the same arithmetic (BT.601 weights, chroma at the centre of
// each 2x2 or 2x1 block, the bicubic chroma filter libswscale uses by default) with SSE2.
#pragma once

#include <cstdint>
#include <vector>

#include "imaging/PixelBuffer.h"

namespace qt::imaging {

class BandWorkers;
struct YuvWeights;

enum class ChromaLayout : uint8_t {
  halfWidthHalfHeight,  // 4:2:0
  halfWidth,            // 4:2:2
};

// Three planes of 8-bit samples: luma at full size, chroma at the layout's size (odd sizes
// round up: the last chroma sample covers the last column or row alone).
struct YuvPlanes {
  uint8_t* data[3] = {nullptr, nullptr, nullptr};
  int32_t rowBytes[3] = {0, 0, 0};
  int32_t width = 0;
  int32_t height = 0;
  ChromaLayout chroma = ChromaLayout::halfWidthHalfHeight;
  bool fullRange = false;  // 0-255 luma and chroma (JPEG); else 16-235 and 16-240 (video)
};

int32_t chromaWidth(const YuvPlanes& planes);
int32_t chromaHeight(const YuvPlanes& planes);

class RgbToYuvConverter {
 public:
  static bool handlesSource(PixelFormat format);

  // `src` and `dst` must be the same size. With `workers`, bands of rows convert at once.
  // Keeps its rows of intermediate chroma between calls, so frames of one geometry after
  // the first allocate nothing.
  Outcome convert(const ConstPixelView& src, const YuvPlanes& dst, BandWorkers* workers = nullptr);

 private:
  // What one band of rows works in, per chroma plane: the full-width chroma of the row in
  // hand and the last 8 rows filtered across; and a luma row for rows another band owns.
  struct Band {
    std::vector<int16_t> fullRows;
    std::vector<int16_t> ring;
    std::vector<uint8_t> spareLuma;
  };
  struct Job;
  static void convertBandJob(void* job, int32_t band);
  void convertBand(const Job& job, Band& band, int32_t firstChromaRow, int32_t endChromaRow);
  void lumaAndChromaRow(const ConstPixelView& src, int32_t y, uint8_t* luma, Band& band, const YuvWeights& w);
  int16_t* ringRow(Band& band, int32_t plane, int32_t y) const;

  int32_t rowStride_ = 0;  // int16s per full-width chroma row, padding included
  int32_t halfWidth_ = 0;  // samples in each of the even and odd halves of a row
  int32_t lumaWidth_ = 0;
  std::vector<Band> bands_;
};

}  // namespace qt::imaging
