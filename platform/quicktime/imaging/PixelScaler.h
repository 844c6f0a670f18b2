// Scaled drawing and conversion to and from codec frames through libswscale. One scaler
// keeps one cached context (and one scratch buffer), so a sequence of frames of the same
// geometry converts without allocating.
#pragma once

#include <memory>
#include <optional>

#include "imaging/BandWorkers.h"
#include "imaging/ColorConvert.h"
#include "imaging/FFmpegHandles.h"
#include "imaging/PixelBuffer.h"

namespace qt::imaging {

AVPixelFormat avPixelFormat(PixelFormat format);

class PixelScaler {
 public:
  // Whether same-size conversions to the encoders' YUV layouts may take our own converter;
  // libswscale alone is the reference the converter is measured against.
  enum class Path : uint8_t { fastest, libswscaleOnly };

  // With `threads` above 1, large conversions share their rows out among that many
  // threads, started on the first such conversion.
  explicit PixelScaler(Path path = Path::fastest, int32_t threads = 1);

  // Draws `srcRect` of `src` into `dstRect` of `dst`, scaled to fill it; the parts of
  // `dstRect` outside `dst` are clipped. Same-size draws are exact copies.
  Outcome draw(const ConstPixelView& src, PixelRect srcRect, const PixelView& dst,
              PixelRect dstRect);

  // A decoded frame in any libavcodec layout, scaled into `dstRect` of `dst`.
  Outcome drawFrame(const AVFrame& frame, const PixelView& dst, PixelRect dstRect);

  // `src` scaled into an allocated frame of the frame's size and format (encoder input).
  Outcome fillFrame(const ConstPixelView& src, AVFrame& frame);

 private:
  struct Geometry {
    int srcWidth = 0, srcHeight = 0, srcFormat = -1;
    int dstWidth = 0, dstHeight = 0, dstFormat = -1;
    int srcColorspace = -1, srcFullRange = -1, dstColorspace = -1, dstFullRange = -1;
    bool operator==(const Geometry&) const = default;
  };
  Outcome prepare(const Geometry& geometry);
  Outcome scale(const uint8_t* const srcData[4], const int srcLines[4], int srcHeight,
               uint8_t* const dstData[4], const int dstLines[4]);
  // A same-size conversion through our own converter, or nothing where it leaves the frame
  // to libswscale.
  std::optional<Outcome> convertOurselves(const ConstPixelView& src, AVFrame& frame, AVPixelFormat format,
                                         bool fullRange);
  // Where a draw lands when the destination cannot take swscale's output directly.
  Result<PixelView> scratchView(int32_t width, int32_t height, PixelFormat format);
  // Makes `slot` a buffer of this size and format (kept when it is one already) with the
  // padding libswscale may read and write past its last pixel.
  static Outcome paddedScratch(PixelBuffer& slot, int32_t width, int32_t height, PixelFormat format);
  Outcome scaleInto(const uint8_t* const srcData[4], const int srcLines[4], int srcWidth,
                   int srcHeight, AVPixelFormat srcFormat, int srcColorspace, bool srcFullRange,
                   const PixelView& dst);

  Path path_;
  int32_t threads_;
  std::unique_ptr<BandWorkers> workers_;
  RgbToYuvConverter yuvConverter_;
  SwsContextPtr context_;
  Geometry geometry_;
  PixelBuffer scratch_;
  PixelBuffer clipScratch_;
  PixelBuffer sourceScratch_;
};

}  // namespace qt::imaging
