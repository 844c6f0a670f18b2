#include "imaging/FrameEncoder.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <thread>
#include <utility>

#include "bytes/Writer.h"
#include "imaging/AvcConfig.h"
#include "imaging/CodecSupport.h"
#include "imaging/HvccConfig.h"

namespace qt::imaging {

namespace {

constexpr int kX264InfiniteKeyInterval = 1 << 30;

PixelFormat rawLayoutFor(int depth) {
  return depth == 16 ? PixelFormat::xrgb1555be : depth == 32 ? PixelFormat::argb32 : PixelFormat::rgb24;
}

AVPixelFormat animationLayoutFor(int depth) {
  return depth == 16 ? AV_PIX_FMT_RGB555BE : depth == 32 ? AV_PIX_FMT_ARGB : AV_PIX_FMT_RGB24;
}

const char* compressorNameOf(OSType codecType) {
  switch (codecType) {
    case codec::raw: return "Uncompressed RGB";
    case codec::jpeg: return "JPEG";
    case codec::png: return "PNG";
    case codec::animation: return "Animation RLE";
    case codec::h264: return "H.264";
    case codec::hevc: return "HEVC";
    default: return "";
  }
}

size_t macroblocks(int32_t width, int32_t height) {
  return static_cast<size_t>((width + 15) / 16) * static_cast<size_t>((height + 15) / 16);
}

// libavcodec's JPEG encoder cuts a frame into one slice per thread and waits for the
// slowest: past a few rows of macroblocks a slice the hand-over costs more than the extra
// core gives (a 640x480 frame compresses fastest in about six slices, and a third slower in
// the sixteen that one thread per core gives on a large machine).
int jpegSliceThreads(int32_t height) {
  constexpr int32_t kRowsPerSlice = 5;
  const int32_t cap = std::max<int32_t>(1, ((height + 15) / 16) / kRowsPerSlice);
  const auto cores = static_cast<int32_t>(std::thread::hardware_concurrency());
  return cores <= 0 ? 0 : std::min(cores, cap);  // 0: libavcodec counts the cores itself
}

// No B-frames, no look-ahead and one frame thread (x265's zero latency), so that each frame
// compressed comes out of the call that was handed it; key frames are IDR frames (no open
// GOP), where the key frame rate asks and nowhere else; no version message in the stream.
std::string x265ParamsFor(CodecQ quality, int keyInterval) {
  std::string p = "log-level=error:info=0:bframes=0:frame-threads=1:rc-lookahead=0:open-gop=0:"
                  "scenecut=0:repeat-headers=0:keyint=";
  p += keyInterval == INT_MAX ? "-1" : std::to_string(keyInterval);
  p += ":min-keyint=1";
  if (quality >= codecq::lossless) p += ":lossless=1";
  else p += ":crf=" + std::to_string(x265CrfFor(quality));
  return p;
}

// zlib's deflateBound for default settings, with the zlib wrapper.
size_t deflateBound(size_t n) { return n + (n >> 12) + (n >> 14) + (n >> 25) + 13 + 6; }

}  // namespace

Result<int> encodedDepth(OSType codecType, int depth) {
  auto refuse = [&]() -> Result<int> {
    return Error{ErrorCode::unsupported, "codec '" + fourccText(codecType) + "' cannot store depth " + std::to_string(depth)};
  };
  switch (codecType) {
    case codec::raw:
    case codec::animation:
      if (depth == 0) return 24;
      if (depth == 16 || depth == 24 || depth == 32) return depth;
      return refuse();
    case codec::png:
      if (depth == 0 || depth == 16 || depth == 24) return 24;
      if (depth == 32) return 32;
      return refuse();
    case codec::jpeg:
    case codec::h264:
    case codec::hevc:
      if (depth == 0 || depth == 16 || depth == 24 || depth == 32) return 24;
      return refuse();
    default:
      return Error{ErrorCode::unsupported, "no compressor for codec type '" + fourccText(codecType) + "'"};
  }
}

Result<size_t> maxCompressionSize(OSType codecType, int32_t width, int32_t height, int depth, CodecQ) {
  if (Outcome s = validateDimensions(width, height); !s) return s;
  auto stored = encodedDepth(codecType, depth);
  if (!stored) return stored.error();
  size_t w = static_cast<size_t>(width), h = static_cast<size_t>(height);
  size_t pixelBytes = static_cast<size_t>(stored.value() / 8);
  switch (codecType) {
    case codec::raw: return w * h * pixelBytes;
    // The bound libavcodec's JPEG encoder itself reserves: 3000 bytes and some per macroblock.
    case codec::jpeg: return macroblocks(width, height) * 3100 + 10000;
    case codec::png: {
      size_t row = deflateBound(w * pixelBytes + 1);
      return 16384 + h * (row + 12 * ((row + 4095) / 4096));
    }
    // Every pixel a literal, plus the opcodes of each line and the header.
    case codec::animation: return w * h * pixelBytes * 2 + h * (4 + w / 127) + 64;
    // Twice the raw 4:2:0 macroblock, plus room for the encoder's parameter messages.
    case codec::h264: return macroblocks(width, height) * (2 * 384 + 128) + 65536;
    // As H.264's, plus the parameter sets a key frame may carry in-band.
    case codec::hevc: return macroblocks(width, height) * (2 * 384 + 128) + 2 * 65536;
  }
  return Error{ErrorCode::unsupported, "no compressor for codec type '" + fourccText(codecType) + "'"};
}

FrameEncoder::~FrameEncoder() = default;

Result<std::unique_ptr<FrameEncoder>> FrameEncoder::create(const EncoderSettings& settings) {
  if (Outcome s = validateDimensions(settings.width, settings.height); !s) return s;
  auto depth = encodedDepth(settings.codecType, settings.depth);
  if (!depth) return depth.error();
  if (settings.keyFrameRate < 0) return Error{ErrorCode::invalidArgument, "key frame rate is negative"};
  if (settings.parameterSetId < 0 || settings.parameterSetId > 31)
    return Error{ErrorCode::invalidArgument,
                 "parameter set id " + std::to_string(settings.parameterSetId) + " is outside 0 to 31"};
  if (settings.codecType == codec::hevc && settings.parameterSetId != 0 &&
      settings.parameterSetId != kHevcRewrittenParameterSetId)
    return Error{ErrorCode::invalidArgument, "HEVC parameter set id " + std::to_string(settings.parameterSetId) +
                                                 " is neither 0 nor " + std::to_string(kHevcRewrittenParameterSetId)};
  if (settings.codecType == codec::hevc && ((settings.width | settings.height) & 1))
    return Error{ErrorCode::invalidArgument, "HEVC 4:2:0 frames need an even width and height, not " +
                                                 std::to_string(settings.width) + "x" + std::to_string(settings.height)};
  if (settings.codecType == codec::h264 && ((settings.width | settings.height) & 1))
    return Error{ErrorCode::invalidArgument, "H.264 4:2:0 frames need an even width and height, not " +
                                                 std::to_string(settings.width) + "x" + std::to_string(settings.height)};
  auto maxBytes = maxCompressionSize(settings.codecType, settings.width, settings.height, settings.depth, settings.spatialQuality);
  if (!maxBytes) return maxBytes.error();

  std::unique_ptr<FrameEncoder> encoder(new FrameEncoder);
  encoder->settings_ = settings;
  encoder->maxFrameBytes_ = maxBytes.value();
  ImageDescriptionInfo& d = encoder->description_;
  d.codecType = settings.codecType;
  d.width = settings.width;
  d.height = settings.height;
  d.depth = depth.value();
  d.compressorName = compressorNameOf(settings.codecType);
  d.spatialQuality = settings.spatialQuality;
  d.temporalQuality = settings.temporalQuality;
  quietCodecLogging();
  if (settings.codecType != codec::raw)
    if (Outcome s = encoder->openCodec(); !s) return s;
  return encoder;
}

Outcome FrameEncoder::openCodec() {
  const EncoderSettings& s = settings_;
  const AVCodec* codec = nullptr;
  AVPixelFormat pixelFormat = AV_PIX_FMT_NONE;
  AVColorRange range = AVCOL_RANGE_UNSPECIFIED;
  switch (s.codecType) {
    case codec::jpeg:
      codec = ffmpeg::avcodec_find_encoder(AV_CODEC_ID_MJPEG);
      pixelFormat = wantsFullChroma(s.spatialQuality) ? AV_PIX_FMT_YUVJ422P : AV_PIX_FMT_YUVJ420P;
      range = AVCOL_RANGE_JPEG;
      break;
    case codec::png:
      codec = ffmpeg::avcodec_find_encoder(AV_CODEC_ID_PNG);
      pixelFormat = description_.depth == 32 ? AV_PIX_FMT_RGBA : AV_PIX_FMT_RGB24;
      break;
    case codec::animation:
      codec = ffmpeg::avcodec_find_encoder(AV_CODEC_ID_QTRLE);
      pixelFormat = animationLayoutFor(description_.depth);
      break;
    case codec::h264:
      codec = ffmpeg::avcodec_find_encoder_by_name("libx264");
      pixelFormat = AV_PIX_FMT_YUV420P;
      range = AVCOL_RANGE_MPEG;
      break;
    case codec::hevc:
      codec = ffmpeg::avcodec_find_encoder_by_name("libx265");
      pixelFormat = AV_PIX_FMT_YUV420P;
      range = AVCOL_RANGE_MPEG;
      break;
  }
  if (!codec) return {ErrorCode::codecUnavailable, "no encoder for codec type '" + fourccText(s.codecType) + "'"};

  context_.reset(ffmpeg::avcodec_alloc_context3(codec));
  if (!context_) return {ErrorCode::outOfMemory, "no memory for an encoder"};
  AVCodecContext& c = *context_;
  c.width = s.width;
  c.height = s.height;
  c.pix_fmt = pixelFormat;
  c.color_range = range;
  // Frames are numbered one by one; the movie's own time scale says how long each lasts.
  c.time_base = AVRational{1, 30};
  c.framerate = AVRational{30, 1};
  // Slices of one frame go to every core; frame threading would hold frames back, and each
  // call must give the frame it was handed.
  c.thread_count = s.codecType == codec::jpeg ? jpegSliceThreads(s.height) : 0;
  c.thread_type = FF_THREAD_SLICE;
  bool temporal = s.temporalQuality > 0;
  int keyInterval = !temporal ? 1 : s.keyFrameRate > 0 ? s.keyFrameRate : INT_MAX;
  DictionaryPtr options;
  switch (s.codecType) {
    case codec::jpeg:
      c.flags |= AV_CODEC_FLAG_QSCALE;
      c.global_quality = FF_QP2LAMBDA * jpegQScaleFor(s.spatialQuality);
      c.qmin = 1;
      c.qmax = 31;
      break;
    case codec::png: setOption(options, "pred", "paeth"); break;
    case codec::animation: c.gop_size = keyInterval; break;
    case codec::h264:
      c.colorspace = AVCOL_SPC_SMPTE170M;
      c.gop_size = keyInterval == INT_MAX ? kX264InfiniteKeyInterval : keyInterval;
      c.max_b_frames = 0;
      c.flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
      setOption(options, "preset", "veryfast");
      setOption(options, "tune", "zerolatency");
      if (s.spatialQuality >= codecq::lossless) setOption(options, "qp", "0");
      else setOption(options, "crf", std::to_string(x264CrfFor(s.spatialQuality)));
      // Key frames where the rate asks for them, not where the encoder sees a cut; a
      // requested one is an IDR frame, which a reader may start from.
      setOption(options, "x264-params",
                s.parameterSetId > 0 ? "scenecut=0:sps-id=" + std::to_string(s.parameterSetId) : "scenecut=0");
      setOption(options, "forced-idr", "1");
      break;
    case codec::hevc:
      c.colorspace = AVCOL_SPC_SMPTE170M;
      c.max_b_frames = 0;
      c.flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
      setOption(options, "preset", "veryfast");
      setOption(options, "tune", "zerolatency");
      setOption(options, "forced-idr", "1");
      setOption(options, "x265-params", x265ParamsFor(s.spatialQuality, keyInterval));
      break;
  }
  if (Outcome st = imaging::openCodec(c, *codec, std::move(options)); !st) return st;

  if (s.codecType == codec::h264) {
    if (!c.extradata || c.extradata_size <= 0) return {ErrorCode::codecFailed, "H.264 encoder gave no parameter sets"};
    auto avcC = avcConfigurationFromAnnexB(std::span(c.extradata, static_cast<size_t>(c.extradata_size)));
    if (!avcC) return avcC.outcome();
    description_.extensions.push_back({fourCharCode("avcC"), std::move(avcC.value())});
    inBandParameterSets_.clear();
    if (s.parameterSetId > 0)
      annexBToLengthPrefixed(std::span(c.extradata, static_cast<size_t>(c.extradata_size)), inBandParameterSets_);
  }
  if (s.codecType == codec::hevc)
    if (Outcome st = takeHevcHeaders(); !st) return st;
  for (FramePtr& frame : frames_) {
    auto made = makeFrame(s.width, s.height, pixelFormat);
    if (!made) return made.outcome();
    frame = std::move(made.value());
    frame->color_range = range;
    frame->colorspace = c.colorspace;
  }
  auto packet = makePacket();
  if (!packet) return packet.outcome();
  packet_ = std::move(packet.value());
  // Room for the largest frame once, so that no frame grows the buffer later.
  output_.reserve(maxFrameBytes_);
  return {};
}

Result<EncodedFrame> FrameEncoder::encodeRaw(const ConstPixelView& frame) {
  PixelFormat layout = rawLayoutFor(description_.depth);
  int32_t rowBytes = minimumRowBytes(settings_.width, layout);
  output_.resize(static_cast<size_t>(rowBytes) * settings_.height);
  PixelView out{output_.data(), settings_.width, settings_.height, rowBytes, layout};
  if (Outcome s = scaler_.draw(frame, frame.bounds(), out, out.bounds()); !s) return s;
  ++frameIndex_;
  return EncodedFrame{output_, true};
}

// Names the frame and codec for an error message; built only once something has failed,
// so that the frames that succeed allocate nothing.
std::string FrameEncoder::frameWhat(int64_t index) const {
  return "compressing frame " + std::to_string(index) + " as '" + fourccText(settings_.codecType) + "'";
}

Result<EncodedFrame> FrameEncoder::encode(const ConstPixelView& frame) {
  if (Outcome s = validateView(frame); !s) return s;
  const bool forceKey = std::exchange(keyFramePending_, false);
  if (settings_.codecType == codec::raw) return encodeRaw(frame);

  if (forceKey && settings_.codecType == codec::animation && frameIndex_ > 0) {
    // libavcodec's Animation encoder picks its key frames by count alone and takes no
    // request; a fresh codec starts with a key frame, and the count from there.
    const int64_t frameIndex = frameIndex_;
    if (Outcome s = openCodec(); !s) return s;
    frameIndex_ = frameIndex;
  }
  AVFrame& input = *frames_[frameIndex_ & 1];
  if (int r = av_frame_make_writable(&input); r < 0) return codecError(r, "encoder frame");
  if (Outcome s = scaler_.fillFrame(frame, input); !s) return s;
  input.pts = frameIndex_;
  input.quality = context_->global_quality;
  input.pict_type = forceKey ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
  if (int r = ffmpeg::avcodec_send_frame(context_.get(), &input); r < 0) return codecError(r, frameWhat(frameIndex_));
  int r = ffmpeg::avcodec_receive_packet(context_.get(), packet_.get());
  if (r == AVERROR(EAGAIN))
    return Error{ErrorCode::codecFailed, frameWhat(frameIndex_) + ": the encoder held the frame back"};
  if (r < 0) return codecError(r, frameWhat(frameIndex_));
  ++frameIndex_;
  std::span<const uint8_t> bytes(packet_->data, static_cast<size_t>(packet_->size));
  bool key = (packet_->flags & AV_PKT_FLAG_KEY) != 0;
  if (settings_.codecType == codec::h264) {
    annexBToLengthPrefixed(bytes, output_);
    if (key && !inBandParameterSets_.empty())
      output_.insert(output_.begin(), inBandParameterSets_.begin(), inBandParameterSets_.end());
  } else if (settings_.codecType == codec::hevc) {
    if (Outcome s = hevcSample(bytes, key); !s) {
      ffmpeg::av_packet_unref(packet_.get());
      return Error{s.code(), frameWhat(frameIndex_ - 1) + ": " + s.message()};
    }
  } else {
    output_.assign(bytes.begin(), bytes.end());
  }
  ffmpeg::av_packet_unref(packet_.get());
  if (output_.size() > maxFrameBytes_)
    return Error{ErrorCode::bufferTooSmall,
                 frameWhat(frameIndex_ - 1) + ": " + std::to_string(output_.size()) + " bytes exceed the frame bound"};
  return EncodedFrame{output_, key};
}

// The description's 'hvcC' from the encoder's parameter sets, which stay as the encoder made
// them (id 0); with another id, the rewritten sets every key frame carries.
Outcome FrameEncoder::takeHevcHeaders() {
  const AVCodecContext& c = *context_;
  if (!c.extradata || c.extradata_size <= 0) return {ErrorCode::codecFailed, "HEVC encoder gave no parameter sets"};
  const std::span<const uint8_t> headers(c.extradata, static_cast<size_t>(c.extradata_size));
  auto hvcC = hevcConfigurationFromAnnexB(headers);
  if (!hvcC) return hvcC.outcome();
  description_.extensions.push_back({fourCharCode("hvcC"), std::move(hvcC.value())});
  inBandParameterSets_.clear();
  if (settings_.parameterSetId == 0) return {};
  // Room for the largest frame, so that no later frame grows them.
  unitsAside_.reserve(maxFrameBytes_);
  rewriteScratch_.reserve(maxFrameBytes_);
  std::vector<uint8_t> rewritten;
  for (auto unit : splitAnnexB(headers)) {
    if (unit.size() < 2 || ((unit[0] >> 1) & 0x3F) < 32 || ((unit[0] >> 1) & 0x3F) > 34) continue;
    rewritten.clear();
    if (Outcome s = rewriteHevcParameterSetIds(unit, rewritten); !s) return s;
    bytes::Writer(inBandParameterSets_).u32(static_cast<uint32_t>(rewritten.size()));
    inBandParameterSets_.insert(inBandParameterSets_.end(), rewritten.begin(), rewritten.end());
  }
  return {};
}

// One packet of start-code NAL units as a sample of 4-byte length-prefixed ones. With ids
// rewritten, each unit is rewritten as it goes and SEI messages are left out: a decoder
// needs none of them, and one could name the old ids.
Outcome FrameEncoder::hevcSample(std::span<const uint8_t> packet, bool key) {
  if (settings_.parameterSetId == 0) {
    annexBToLengthPrefixed(packet, output_);
    return {};
  }
  annexBToLengthPrefixed(packet, unitsAside_);
  output_.clear();
  if (key) output_.assign(inBandParameterSets_.begin(), inBandParameterSets_.end());
  const std::span<const uint8_t> units(unitsAside_);
  for (size_t at = 0; at + 4 <= units.size();) {
    const size_t length =
        size_t{units[at]} << 24 | size_t{units[at + 1]} << 16 | size_t{units[at + 2]} << 8 | units[at + 3];
    const std::span<const uint8_t> unit = units.subspan(at + 4, length);
    at += 4 + length;
    if (unit.size() < 2) continue;
    const int type = (unit[0] >> 1) & 0x3F;
    if (type == 39 || type == 40) continue;
    const size_t lengthAt = output_.size();
    bytes::Writer(output_).u32(0);
    if (Outcome s = rewriteHevcParameterSetIds(unit, output_, rewriteScratch_); !s) return s;
    bytes::Writer(output_).patchU32(lengthAt, static_cast<uint32_t>(output_.size() - lengthAt - 4));
  }
  return {};
}

}  // namespace qt::imaging
