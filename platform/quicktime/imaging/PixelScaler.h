// Scaled drawing and conversion to and from codec frames through libswscale. One scaler
// keeps one cached context (and one scratch buffer), so a sequence of frames of the same
// geometry converts without allocating.
#pragma once

#include "FFmpegHandles.h"
#include "PixelBuffer.h"

namespace qt::imaging {

AVPixelFormat avPixelFormat(PixelFormat format);

class PixelScaler {
 public:
  PixelScaler();

  // Draws `srcRect` of `src` into `dstRect` of `dst`, scaled to fill it; the parts of
  // `dstRect` outside `dst` are clipped. Same-size draws are exact copies.
  Status draw(const ConstPixelView& src, PixelRect srcRect, const PixelView& dst,
              PixelRect dstRect);

  // A decoded frame in any libavcodec layout, scaled into `dstRect` of `dst`.
  Status drawFrame(const AVFrame& frame, const PixelView& dst, PixelRect dstRect);

  // `src` scaled into an allocated frame of the frame's size and format (encoder input).
  Status fillFrame(const ConstPixelView& src, AVFrame& frame);

 private:
  struct Geometry {
    int srcWidth = 0, srcHeight = 0, srcFormat = -1;
    int dstWidth = 0, dstHeight = 0, dstFormat = -1;
    int srcColorspace = -1, srcFullRange = -1, dstColorspace = -1, dstFullRange = -1;
    bool operator==(const Geometry&) const = default;
  };
  Status prepare(const Geometry& geometry);
  Status scale(const uint8_t* const srcData[4], const int srcLines[4], int srcHeight,
               uint8_t* const dstData[4], const int dstLines[4]);
  // Where a draw lands when the destination cannot take swscale's output directly.
  Result<PixelView> scratchView(int32_t width, int32_t height, PixelFormat format);
  Status scaleInto(const uint8_t* const srcData[4], const int srcLines[4], int srcWidth,
                   int srcHeight, AVPixelFormat srcFormat, int srcColorspace, bool srcFullRange,
                   const PixelView& dst);

  SwsContextPtr context_;
  Geometry geometry_;
  PixelBuffer scratch_;
  PixelBuffer clipScratch_;
  PixelBuffer sourceScratch_;
};

}  // namespace qt::imaging
