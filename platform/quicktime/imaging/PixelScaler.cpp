#include "imaging/PixelScaler.h"

#include <optional>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/pixdesc.h>
}

namespace qt::imaging {

namespace {

constexpr int kScaleFlags = SWS_BICUBIC | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT | SWS_FULL_CHR_H_INP;

std::optional<PixelFormat> packedFormatOf(int avFormat) {
  switch (avFormat) {
    case AV_PIX_FMT_RGB555BE: return PixelFormat::xrgb1555be;
    case AV_PIX_FMT_RGB24: return PixelFormat::rgb24;
    case AV_PIX_FMT_ARGB: return PixelFormat::argb32;
    case AV_PIX_FMT_0RGB: return PixelFormat::xrgb32;
    case AV_PIX_FMT_BGR24: return PixelFormat::bgr24;
    default: return std::nullopt;
  }
}

// swscale wants the full-range flag, not the deprecated full-range formats.
AVPixelFormat withoutFullRangeAlias(AVPixelFormat f, bool& fullRange) {
  switch (f) {
    case AV_PIX_FMT_YUVJ420P: fullRange = true; return AV_PIX_FMT_YUV420P;
    case AV_PIX_FMT_YUVJ422P: fullRange = true; return AV_PIX_FMT_YUV422P;
    case AV_PIX_FMT_YUVJ444P: fullRange = true; return AV_PIX_FMT_YUV444P;
    case AV_PIX_FMT_YUVJ440P: fullRange = true; return AV_PIX_FMT_YUV440P;
    case AV_PIX_FMT_YUVJ411P: fullRange = true; return AV_PIX_FMT_YUV411P;
    default: return f;
  }
}

int swsColorspace(int avColorspace) {
  switch (avColorspace) {
    case AVCOL_SPC_BT709: return SWS_CS_ITU709;
    case AVCOL_SPC_FCC: return SWS_CS_FCC;
    case AVCOL_SPC_SMPTE240M: return SWS_CS_SMPTE240M;
    case AVCOL_SPC_BT2020_NCL:
    case AVCOL_SPC_BT2020_CL: return SWS_CS_BT2020;
    default: return SWS_CS_DEFAULT;
  }
}

bool isRgbLayout(AVPixelFormat f) {
  const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(f);
  return d && (d->flags & AV_PIX_FMT_FLAG_RGB);
}

// Byte positions of the channels in the 32-bit layouts that codecs use besides ours;
// alpha < 0 means the fourth byte is padding.
struct QuadOrder {
  int a, r, g, b;
};

std::optional<QuadOrder> quadOrderOf(int avFormat) {
  switch (avFormat) {
    case AV_PIX_FMT_RGBA: return QuadOrder{3, 0, 1, 2};
    case AV_PIX_FMT_BGRA: return QuadOrder{3, 2, 1, 0};
    case AV_PIX_FMT_ABGR: return QuadOrder{0, 3, 2, 1};
    case AV_PIX_FMT_RGB0: return QuadOrder{-1, 0, 1, 2};
    case AV_PIX_FMT_BGR0: return QuadOrder{-1, 2, 1, 0};
    case AV_PIX_FMT_0BGR: return QuadOrder{-1, 3, 2, 1};
    default: return std::nullopt;
  }
}

void quadRowToArgb(const uint8_t* s, QuadOrder o, int32_t count, uint32_t* argb) {
  for (int32_t i = 0; i < count; ++i, s += 4)
    argb[i] = (o.a < 0 ? 0xFFu : uint32_t{s[o.a]}) << 24 | uint32_t{s[o.r]} << 16 |
              uint32_t{s[o.g]} << 8 | s[o.b];
}

void argbRowToQuad(const uint32_t* argb, int32_t count, QuadOrder o, uint8_t* d) {
  for (int32_t i = 0; i < count; ++i, d += 4) {
    d[o.a < 0 ? 6 - o.r - o.g - o.b : o.a] =
        o.a < 0 ? 0xFF : static_cast<uint8_t>(argb[i] >> 24);
    d[o.r] = static_cast<uint8_t>(argb[i] >> 16);
    d[o.g] = static_cast<uint8_t>(argb[i] >> 8);
    d[o.b] = static_cast<uint8_t>(argb[i]);
  }
}

constexpr int32_t kRowChunk = 256;

}  // namespace

AVPixelFormat avPixelFormat(PixelFormat format) {
  switch (format) {
    case PixelFormat::xrgb1555be: return AV_PIX_FMT_RGB555BE;
    case PixelFormat::rgb24: return AV_PIX_FMT_RGB24;
    case PixelFormat::argb32: return AV_PIX_FMT_ARGB;
    case PixelFormat::xrgb32: return AV_PIX_FMT_0RGB;
    case PixelFormat::bgr24: return AV_PIX_FMT_BGR24;
  }
  return AV_PIX_FMT_NONE;
}

PixelScaler::PixelScaler(Path path, int32_t threads) : path_(path), threads_(threads) { quietCodecLogging(); }

std::optional<Outcome> PixelScaler::convertOurselves(const ConstPixelView& src, AVFrame& frame, AVPixelFormat format,
                                                    bool fullRange) {
  // Our converter follows libswscale's filter wherever that filter is whole: odd sizes
  // (where libswscale stretches the chroma over the last half block) and sizes too small for
  // its eight taps keep libswscale, so that their pictures come out as they always did.
  constexpr int32_t kSmallestConverted = 16;
  const bool convertible = path_ == Path::fastest && RgbToYuvConverter::handlesSource(src.format) &&
                           (format == AV_PIX_FMT_YUV420P || format == AV_PIX_FMT_YUV422P) &&
                           swsColorspace(frame.colorspace) == SWS_CS_DEFAULT && frame.width % 2 == 0 &&
                           frame.height % 2 == 0 && frame.width >= kSmallestConverted &&
                           frame.height >= kSmallestConverted;
  if (!convertible) return std::nullopt;
  YuvPlanes planes;
  for (int i = 0; i < 3; ++i) {
    planes.data[i] = frame.data[i];
    planes.rowBytes[i] = frame.linesize[i];
  }
  planes.width = frame.width;
  planes.height = frame.height;
  planes.chroma = format == AV_PIX_FMT_YUV420P ? ChromaLayout::halfWidthHalfHeight : ChromaLayout::halfWidth;
  planes.fullRange = fullRange;
  // Frames too small for two bands keep to the calling thread and start none.
  constexpr int32_t kSmallestShared = 64;
  if (threads_ > 1 && !workers_ && frame.height >= kSmallestShared) {
    try {
      workers_ = std::make_unique<BandWorkers>(threads_);
    } catch (const std::exception&) {
      threads_ = 1;  // no threads to be had: the caller converts alone, as it always could
    }
  }
  return yuvConverter_.convert(src, planes, workers_.get());
}

Outcome PixelScaler::prepare(const Geometry& g) {
  if (context_ && g == geometry_) return {};
  context_.reset(ffmpeg::sws_getContext(g.srcWidth, g.srcHeight, static_cast<AVPixelFormat>(g.srcFormat), g.dstWidth,
                                        g.dstHeight, static_cast<AVPixelFormat>(g.dstFormat), kScaleFlags, nullptr,
                                        nullptr, nullptr));
  if (!context_) {
    geometry_ = {};
    return {ErrorCode::codecFailed,
            std::string("no scaler from ") +
                av_get_pix_fmt_name(static_cast<AVPixelFormat>(g.srcFormat)) + " " +
                std::to_string(g.srcWidth) + "x" + std::to_string(g.srcHeight) + " to " +
                av_get_pix_fmt_name(static_cast<AVPixelFormat>(g.dstFormat)) + " " +
                std::to_string(g.dstWidth) + "x" + std::to_string(g.dstHeight)};
  }
  if (g.srcColorspace >= 0 || g.dstColorspace >= 0) {
    const int* srcTable = ffmpeg::sws_getCoefficients(g.srcColorspace >= 0 ? g.srcColorspace : SWS_CS_DEFAULT);
    const int* dstTable = ffmpeg::sws_getCoefficients(g.dstColorspace >= 0 ? g.dstColorspace : SWS_CS_DEFAULT);
    ffmpeg::sws_setColorspaceDetails(context_.get(), srcTable, g.srcFullRange > 0, dstTable, g.dstFullRange > 0, 0,
                                     1 << 16, 1 << 16);
  }
  geometry_ = g;
  return {};
}

Outcome PixelScaler::scale(const uint8_t* const srcData[4], const int srcLines[4], int srcHeight,
                          uint8_t* const dstData[4], const int dstLines[4]) {
  int rows = ffmpeg::sws_scale(context_.get(), srcData, srcLines, 0, srcHeight, dstData, dstLines);
  if (rows <= 0) return {ErrorCode::codecFailed, "scaler produced no rows"};
  return {};
}

namespace {

// libswscale's vector code reads whole blocks past a row's last pixel, and some of its
// conversions write whole blocks: every buffer it is handed has this many bytes behind the
// last pixel it is given (as FFmpeg's own frames do).
constexpr int64_t kScalerPadding = 64;

// Whether the view's memory runs far enough past the last pixel of `rect`.
bool paddedForScaler(const ConstPixelView& view, PixelRect rect) {
  const int64_t after = int64_t{view.height - rect.bottom} * view.rowBytes + view.rowBytes -
                        int64_t{rect.right} * bytesPerPixel(view.format);
  return after >= kScalerPadding;
}

}  // namespace

Outcome PixelScaler::paddedScratch(PixelBuffer& slot, int32_t width, int32_t height, PixelFormat format) {
  if (!slot.empty() && slot.width() == width && slot.height() == height && slot.format() == format) return {};
  auto made = PixelBuffer::create(width, height, format, 16, kScalerPadding);
  if (!made) return made.error();
  slot = std::move(made.value());
  return {};
}

Result<PixelView> PixelScaler::scratchView(int32_t width, int32_t height, PixelFormat format) {
  if (Outcome s = paddedScratch(scratch_, width, height, format); !s) return s;
  return scratch_.view();
}

Outcome PixelScaler::scaleInto(const uint8_t* const srcData[4], const int srcLines[4],
                              int srcWidth, int srcHeight, AVPixelFormat srcFormat,
                              int srcColorspace, bool srcFullRange, const PixelView& dst) {
  // swscale dithers when it reduces to 5 bits; the 16-bit layouts keep the top five bits
  // of each channel instead, as every same-size conversion does.
  PixelView target = dst;
  if (dst.format == PixelFormat::xrgb1555be || !paddedForScaler(dst, dst.bounds())) {
    auto scratch =
        scratchView(dst.width, dst.height, dst.format == PixelFormat::xrgb1555be ? PixelFormat::xrgb32 : dst.format);
    if (!scratch) return scratch.error();
    target = scratch.value();
  }
  bool yuvSource = !isRgbLayout(srcFormat);
  Geometry g{srcWidth, srcHeight, srcFormat, target.width, target.height,
             avPixelFormat(target.format),
             yuvSource ? swsColorspace(srcColorspace) : -1, yuvSource ? int{srcFullRange} : -1,
             -1, -1};
  if (Outcome s = prepare(g); !s) return s;
  uint8_t* dstData[4] = {target.data, nullptr, nullptr, nullptr};
  int dstLines[4] = {target.rowBytes, 0, 0, 0};
  if (Outcome s = scale(srcData, srcLines, srcHeight, dstData, dstLines); !s) return s;
  if (target.format == PixelFormat::xrgb32 && !yuvSource) {
    // The unused byte carries whatever swscale left there; offscreens keep it at 0xFF.
    for (int32_t y = 0; y < target.height; ++y) {
      uint8_t* p = target.row(y);
      for (int32_t x = 0; x < target.width; ++x) p[4 * x] = 0xFF;
    }
  }
  if (target.data != dst.data) return convertPixels(target, dst);
  return {};
}

namespace {

constexpr int64_t kMaxHiddenDrawPixels = int64_t{1} << 20;

// Draws the part `visible` of srcRect scaled to dstRect, one source pixel per destination
// pixel, in time and memory proportional to what shows.
void drawVisibleNearest(const ConstPixelView& src, PixelRect srcRect, const PixelView& dst, PixelRect dstRect,
                        PixelRect visible) {
  std::vector<uint32_t> sourceRow(static_cast<size_t>(srcRect.width()));
  std::vector<uint32_t> row(static_cast<size_t>(visible.width()));
  std::vector<int32_t> column(static_cast<size_t>(visible.width()));
  for (int32_t x = visible.left; x < visible.right; ++x)
    column[static_cast<size_t>(x - visible.left)] =
        static_cast<int32_t>(int64_t{x - dstRect.left} * srcRect.width() / dstRect.width());
  int32_t unpacked = -1;
  for (int32_t y = visible.top; y < visible.bottom; ++y) {
    const auto sy = static_cast<int32_t>(srcRect.top + int64_t{y - dstRect.top} * srcRect.height() / dstRect.height());
    if (sy != unpacked) {
      unpackRowToArgb(src.row(sy) + static_cast<ptrdiff_t>(srcRect.left) * bytesPerPixel(src.format), src.format,
                      srcRect.width(), sourceRow.data());
      unpacked = sy;
    }
    for (size_t i = 0; i < row.size(); ++i) row[i] = sourceRow[static_cast<size_t>(column[i])];
    packRowFromArgb(row.data(), visible.width(), dst.format,
                    dst.row(y) + static_cast<ptrdiff_t>(visible.left) * bytesPerPixel(dst.format));
  }
}

}  // namespace

Outcome PixelScaler::draw(const ConstPixelView& src, PixelRect srcRect, const PixelView& dst,
                         PixelRect dstRect) {
  if (Outcome s = validateView(src); !s) return s;
  if (Outcome s = validateView(dst); !s) return s;
  if (srcRect.empty() || !src.bounds().contains(srcRect))
    return {ErrorCode::invalidArgument, "source rectangle is empty or outside the source"};
  if (dstRect.empty()) return {};
  if (Outcome s = validateDimensions(dstRect.width(), dstRect.height()); !s) return s;
  PixelRect visible = dstRect.intersect(dst.bounds());
  if (visible.empty()) return {};
  if (srcRect.width() == dstRect.width() && srcRect.height() == dstRect.height())
    return copyPixels(src, srcRect, dst, dstRect.left, dstRect.top);

  // A destination mostly outside the view (a picture drawn far larger than the port, or
  // one whose bytes say so) would cost its whole area in scratch memory and scaling; past
  // a bound only the pixels that show are drawn, each from its nearest source pixel.
  const int64_t dstArea = int64_t{dstRect.width()} * dstRect.height();
  const int64_t visibleArea = int64_t{visible.width()} * visible.height();
  if (dstArea > kMaxHiddenDrawPixels && dstArea > 4 * visibleArea) {
    drawVisibleNearest(src, srcRect, dst, dstRect, visible);
    return {};
  }

  ConstPixelView from = src;
  // swscale widens 5-bit channels by shifting alone, so white would come out grey: those
  // are copied aside as 32-bit pixels, and so is a source without room behind its pixels.
  if (src.format == PixelFormat::xrgb1555be || !paddedForScaler(src, srcRect)) {
    const PixelFormat aside = src.format == PixelFormat::xrgb1555be ? PixelFormat::xrgb32 : src.format;
    if (Outcome s = paddedScratch(sourceScratch_, srcRect.width(), srcRect.height(), aside); !s) return s;
    if (Outcome s = copyPixels(src, srcRect, sourceScratch_.view(), 0, 0); !s) return s;
    from = sourceScratch_.view();
    srcRect = from.bounds();
  }
  int bpp = bytesPerPixel(from.format);
  const uint8_t* srcData[4] = {from.row(srcRect.top) + static_cast<ptrdiff_t>(srcRect.left) * bpp,
                               nullptr, nullptr, nullptr};
  int srcLines[4] = {from.rowBytes, 0, 0, 0};
  AVPixelFormat srcFormat = avPixelFormat(from.format);

  if (visible == dstRect) {
    int dbpp = bytesPerPixel(dst.format);
    PixelView target{dst.row(dstRect.top) + static_cast<ptrdiff_t>(dstRect.left) * dbpp,
                     dstRect.width(), dstRect.height(), dst.rowBytes, dst.format};
    return scaleInto(srcData, srcLines, srcRect.width(), srcRect.height(), srcFormat, -1, false,
                     target);
  }
  // A partly visible destination: scale the whole rectangle aside, then copy what shows.
  if (Outcome s = paddedScratch(clipScratch_, dstRect.width(), dstRect.height(), dst.format); !s) return s;
  if (Outcome s = scaleInto(srcData, srcLines, srcRect.width(), srcRect.height(), srcFormat, -1,
                           false, clipScratch_.view());
      !s)
    return s;
  return copyPixels(clipScratch_.view(), clipScratch_.view().bounds(), dst, dstRect.left,
                    dstRect.top);
}

Outcome PixelScaler::drawFrame(const AVFrame& frame, const PixelView& dst, PixelRect dstRect) {
  if (Outcome s = validateView(dst); !s) return s;
  if (frame.width <= 0 || frame.height <= 0 || !frame.data[0])
    return {ErrorCode::codecFailed, "decoded frame has no pixels"};
  if (dstRect.empty()) return {};
  AVPixelFormat format = static_cast<AVPixelFormat>(frame.format);
  bool sameSize = frame.width == dstRect.width() && frame.height == dstRect.height();
  bool inside = dst.bounds().contains(dstRect);
  if (auto packed = packedFormatOf(format); packed && frame.linesize[0] > 0) {
    // Our own layouts (raw, animation) take the exact path a pixel buffer takes.
    ConstPixelView src{frame.data[0], frame.width, frame.height, frame.linesize[0], *packed};
    return draw(src, src.bounds(), dst, dstRect);
  }
  if (sameSize && frame.linesize[0] > 0) {
    if (auto order = quadOrderOf(format); order && inside) {
      uint32_t argb[kRowChunk];
      int dbpp = bytesPerPixel(dst.format);
      for (int32_t y = 0; y < frame.height; ++y) {
        const uint8_t* s = frame.data[0] + static_cast<ptrdiff_t>(y) * frame.linesize[0];
        uint8_t* d = dst.row(dstRect.top + y) + static_cast<ptrdiff_t>(dstRect.left) * dbpp;
        for (int32_t x = 0; x < frame.width; x += kRowChunk) {
          int32_t n = std::min(kRowChunk, frame.width - x);
          quadRowToArgb(s + 4 * x, *order, n, argb);
          packRowFromArgb(argb, n, dst.format, d + static_cast<ptrdiff_t>(x) * dbpp);
        }
      }
      return {};
    }
  }
  bool fullRange = frame.color_range == AVCOL_RANGE_JPEG;
  format = withoutFullRangeAlias(format, fullRange);
  if (inside) {
    int dbpp = bytesPerPixel(dst.format);
    PixelView target{dst.row(dstRect.top) + static_cast<ptrdiff_t>(dstRect.left) * dbpp,
                     dstRect.width(), dstRect.height(), dst.rowBytes, dst.format};
    return scaleInto(frame.data, frame.linesize, frame.width, frame.height, format,
                     frame.colorspace, fullRange, target);
  }
  if (Outcome s = validateDimensions(dstRect.width(), dstRect.height()); !s) return s;
  auto made = PixelBuffer::create(dstRect.width(), dstRect.height(), dst.format, 16, kScalerPadding);
  if (!made) return made.error();
  if (Outcome s = scaleInto(frame.data, frame.linesize, frame.width, frame.height, format,
                           frame.colorspace, fullRange, made->view());
      !s)
    return s;
  return copyPixels(made->view(), made->view().bounds(), dst, dstRect.left, dstRect.top);
}

Outcome PixelScaler::fillFrame(const ConstPixelView& src, AVFrame& frame) {
  if (Outcome s = validateView(src); !s) return s;
  if (frame.width <= 0 || frame.height <= 0 || !frame.data[0])
    return {ErrorCode::invalidArgument, "codec frame has no pixels"};
  AVPixelFormat format = static_cast<AVPixelFormat>(frame.format);
  bool sameSize = src.width == frame.width && src.height == frame.height;
  if (sameSize) {
    if (auto packed = packedFormatOf(format)) {
      PixelView dst{frame.data[0], frame.width, frame.height, frame.linesize[0], *packed};
      return convertPixels(src, dst);
    }
    if (auto order = quadOrderOf(format)) {
      uint32_t argb[kRowChunk];
      int sbpp = bytesPerPixel(src.format);
      for (int32_t y = 0; y < src.height; ++y) {
        uint8_t* d = frame.data[0] + static_cast<ptrdiff_t>(y) * frame.linesize[0];
        for (int32_t x = 0; x < src.width; x += kRowChunk) {
          int32_t n = std::min(kRowChunk, src.width - x);
          unpackRowToArgb(src.row(y) + static_cast<ptrdiff_t>(x) * sbpp, src.format, n, argb);
          argbRowToQuad(argb, n, *order, d + 4 * x);
        }
      }
      return {};
    }
  }
  ConstPixelView from = src;
  // swscale widens 5-bit channels by shifting alone; widen them our way first. A source
  // without room behind its pixels for swscale's reads is copied aside too.
  if (src.format == PixelFormat::xrgb1555be || !paddedForScaler(src, src.bounds())) {
    const PixelFormat aside = src.format == PixelFormat::xrgb1555be ? PixelFormat::xrgb32 : src.format;
    if (Outcome s = paddedScratch(sourceScratch_, src.width, src.height, aside); !s) return s;
    if (Outcome s = convertPixels(src, sourceScratch_.view()); !s) return s;
    from = sourceScratch_.view();
  }
  bool dstFullRange = frame.color_range == AVCOL_RANGE_JPEG;
  AVPixelFormat dstFormat = withoutFullRangeAlias(format, dstFullRange);
  bool yuvTarget = !isRgbLayout(dstFormat);
  if (sameSize) {
    if (std::optional<Outcome> converted = convertOurselves(from, frame, dstFormat, dstFullRange)) return *converted;
  }
  Geometry g{from.width, from.height, avPixelFormat(from.format), frame.width, frame.height,
             dstFormat, -1, -1, yuvTarget ? swsColorspace(frame.colorspace) : -1,
             yuvTarget ? int{dstFullRange} : -1};
  if (Outcome s = prepare(g); !s) return s;
  const uint8_t* srcData[4] = {from.data, nullptr, nullptr, nullptr};
  int srcLines[4] = {from.rowBytes, 0, 0, 0};
  return scale(srcData, srcLines, from.height, frame.data, frame.linesize);
}

}  // namespace qt::imaging
