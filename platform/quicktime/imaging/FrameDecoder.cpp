/*
 * Turns a movie's coded samples into pictures through one libavcodec decoder. A sample goes in by
 * send(), finished pictures come back by receive() into frame_, and the scaler draws them into the
 * caller's pixels. decode() and drain() draw what comes out next, while decodeFrameAt() and
 * advanceTo() choose the picture for a given time, keeping the chosen one and the one after it in
 * frames of their own. A null sample starts draining, after which the codec takes no more input
 * until reset().
 */
#include "imaging/FrameDecoder.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <thread>

#include "bytes/Endian.h"
#include "container/AudioConfig.h"
#include "imaging/CodecSupport.h"

namespace qt::imaging {

namespace {

// Finds the configuration bytes the decoder needs before its first packet. The result points into
// `atoms`, so it must be copied before they change. An empty atom counts as absent and leads to
// 'glbl', but an 'esds' with a payload is final, whatever it yields.
std::optional<std::span<const uint8_t>> extradataFor(AVCodecID id, const std::vector<ExtensionAtom>& atoms) {
  auto payload = [&](const char (&type)[5]) -> std::optional<std::span<const uint8_t>> {
    if (const ExtensionAtom* a = findExtension(atoms, fourCharCode(type)); a && !a->payload.empty())
      return std::span<const uint8_t>(a->payload);
    return std::nullopt;
  };
  switch (id) {
    case AV_CODEC_ID_H264:
      if (auto p = payload("avcC")) return p;
      break;
    case AV_CODEC_ID_HEVC:
      if (auto p = payload("hvcC")) return p;
      break;
    case AV_CODEC_ID_AV1:
      if (auto p = payload("av1C")) return p;
      break;
    case AV_CODEC_ID_MPEG4:
      if (auto p = payload("esds")) return container::esdsDecoderSpecificInfo(*p);
      break;
    default: break;
  }
  return payload("glbl");
}

}  // namespace

bool canDecode(OSType codecType) {
  AVCodecID id = codecIdForCodecType(codecType);
  return id != AV_CODEC_ID_NONE && ffmpeg::avcodec_find_decoder(id) != nullptr;
}

FrameDecoder::~FrameDecoder() = default;

Result<std::unique_ptr<FrameDecoder>> FrameDecoder::create(const DecoderSettings& settings) {
  std::unique_ptr<FrameDecoder> decoder(new FrameDecoder);
  if (Outcome s = decoder->open(settings); !s) return s;
  return decoder;
}

Outcome FrameDecoder::open(const DecoderSettings& settings) {
  settings_ = settings;
  if (settings.width < 0 || settings.height < 0 || settings.width > kMaxDimension || settings.height > kMaxDimension)
    return {ErrorCode::invalidArgument, "image description size " + std::to_string(settings.width) + "x" +
                                            std::to_string(settings.height) + " is out of range"};
  if (settings.palette.size() > 256) return {ErrorCode::invalidArgument, "palette has more than 256 entries"};
  if (Outcome s = openContext(); !s) return s;
  auto packet = makePacket();
  if (!packet) return packet.outcome();
  packet_ = std::move(packet.value());
  frame_.reset(av_frame_alloc());
  held_.reset(av_frame_alloc());
  pending_.reset(av_frame_alloc());
  if (!frame_ || !held_ || !pending_) return {ErrorCode::outOfMemory, "no memory for decoded frames"};
  return {};
}

// Works from settings_ and sequential_ alone, so that setSequential() can call it again. What is
// set on the context here has to be in place before openCodec().
Outcome FrameDecoder::openContext() {
  AVCodecID id = codecIdForCodecType(settings_.codecType);
  const AVCodec* codec = id == AV_CODEC_ID_NONE ? nullptr : ffmpeg::avcodec_find_decoder(id);
  if (!codec) return {ErrorCode::codecUnavailable, "no decoder for codec type '" + fourccText(settings_.codecType) + "'"};
  quietCodecLogging();
  context_.reset(ffmpeg::avcodec_alloc_context3(codec));
  if (!context_) return {ErrorCode::outOfMemory, "no memory for a decoder"};
  AVCodecContext& c = *context_;
  prepareDecoder(c, codec->id);
  if (sequential_ && (codec->capabilities & AV_CODEC_CAP_FRAME_THREADS) != 0) {
    // Past a handful of threads a picture waits longer for its references than it gains.
    c.thread_count = std::clamp(static_cast<int>(std::thread::hardware_concurrency()), 1, 8);
    c.thread_type = FF_THREAD_FRAME;
  }
  c.codec_tag = codecTagOf(settings_.codecType);
  c.width = settings_.width;
  c.height = settings_.height;
  // Depths 33 to 40 are the grey versions of 1 to 8 bits.
  c.bits_per_coded_sample = settings_.depth > 32 && settings_.depth <= 40 ? settings_.depth - 32 : settings_.depth;
  if (auto extra = extradataFor(id, settings_.extensions)) {
    // The context frees this buffer itself, so it must come from libavutil's allocator. The zeroed
    // padding is needed because bitstream readers may read past the end.
    c.extradata = static_cast<uint8_t*>(av_mallocz(extra->size() + AV_INPUT_BUFFER_PADDING_SIZE));
    if (!c.extradata) return {ErrorCode::outOfMemory, "no memory for codec configuration"};
    std::memcpy(c.extradata, extra->data(), extra->size());
    c.extradata_size = static_cast<int>(extra->size());
  }
  if (Outcome s = imaging::openCodec(c, *codec, nullptr); !s) return s;
  return {};
}

Outcome FrameDecoder::setSequential(bool sequential) {
  if (sequential == sequential_) return {};
  sequential_ = sequential;
  // Threading is fixed when a codec is opened, hence a new context. It has seen neither the
  // palette nor any sample, so the flags and kept pictures must go too.
  reset();
  context_.reset();
  return openContext();
}

void FrameDecoder::reset() {
  if (context_) ffmpeg::avcodec_flush_buffers(context_.get());
  draining_ = false;
  paletteSent_ = false;
  av_frame_unref(held_.get());
  av_frame_unref(pending_.get());
  holding_ = false;
  hasPending_ = false;
}

Outcome FrameDecoder::send(const CodedSample* sample) {
  std::string what = "decompressing '" + fourccText(settings_.codecType) + "'";
  if (!context_) return {ErrorCode::codecFailed, what + ": the decoder could not be opened again"};
  if (!sample) {
    int r = ffmpeg::avcodec_send_packet(context_.get(), nullptr);
    // End of file here means the codec was already draining, which is the state asked for.
    if (r < 0 && r != AVERROR_EOF) return codecError(r, what);
    draining_ = true;
    return {};
  }
  // A draining codec refuses packets until it is flushed. This also drops the pictures kept for
  // advanceTo().
  if (draining_) reset();
  // The animation decoder draws whatever lines a cut frame still holds; its own size
  // field tells what is missing.
  if (settings_.codecType == codec::animation && sample->bytes.size() >= 8 &&
      bytes::loadU32(sample->bytes.data()) > sample->bytes.size())
    return {ErrorCode::badData, what + ": frame shorter than its header says"};
  if (Outcome s = fillPacket(*packet_, sample->bytes); !s) return s;
  packet_->pts = sample->presentationTime;
  packet_->dts = sample->decodeTime;
  if (sample->sync) packet_->flags |= AV_PKT_FLAG_KEY;
  if (!settings_.palette.empty() && !paletteSent_) {
    uint8_t* side = ffmpeg::av_packet_new_side_data(packet_.get(), AV_PKT_DATA_PALETTE, AVPALETTE_SIZE);
    if (!side) return {ErrorCode::outOfMemory, "no memory for the palette"};
    // Entries past the palette's end stay zero: 16 colours fill 64 of the 1024 bytes. The limit of
    // 256 entries in open() keeps the copy inside.
    std::memset(side, 0, AVPALETTE_SIZE);
    std::memcpy(side, settings_.palette.data(), settings_.palette.size() * sizeof(uint32_t));
    paletteSent_ = true;
  }
  int r = ffmpeg::avcodec_send_packet(context_.get(), packet_.get());
  ffmpeg::av_packet_unref(packet_.get());
  if (r < 0) return codecError(r, what);
  return {};
}

// False covers both a codec that wants more input and one that is fully drained. After true, the
// picture is in frame_ for the caller to release or move out.
Result<bool> FrameDecoder::receive() {
  if (!context_) return false;
  int r = ffmpeg::avcodec_receive_frame(context_.get(), frame_.get());
  if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return false;
  if (r < 0) return codecError(r, "decompressing '" + fourccText(settings_.codecType) + "'");
  if (Outcome s = checkDecodedFrame(*frame_); !s) {
    av_frame_unref(frame_.get());
    return s;
  }
  return true;
}

int64_t FrameDecoder::timeOf(const AVFrame& frame) const {
  return frame.pts != AV_NOPTS_VALUE ? frame.pts : frame.best_effort_timestamp;
}

Result<std::optional<int64_t>> FrameDecoder::decode(const CodedSample& sample, const PixelView& dst, PixelRect dstRect) {
  if (Outcome s = send(&sample); !s) return s;
  std::optional<int64_t> shown;
  // One sample may release several pictures. Each is drawn over the one before, so the pixels and
  // the time returned belong to the last. Emptying the codec also makes room for the next packet.
  while (true) {
    auto got = receive();
    if (!got) return got.error();
    if (!got.value()) break;
    Outcome drawn = scaler_.drawFrame(*frame_, dst, dstRect);
    shown = timeOf(*frame_);
    av_frame_unref(frame_.get());
    if (!drawn) return drawn;
  }
  return shown;
}

Result<std::optional<int64_t>> FrameDecoder::drain(const PixelView& dst, PixelRect dstRect) {
  if (!draining_)
    if (Outcome s = send(nullptr); !s) return s;
  auto got = receive();
  if (!got) return got.error();
  if (!got.value()) return std::optional<int64_t>();
  Outcome drawn = scaler_.drawFrame(*frame_, dst, dstRect);
  int64_t time = timeOf(*frame_);
  av_frame_unref(frame_.get());
  if (!drawn) return drawn;
  return std::optional<int64_t>(time);
}

Result<int64_t> FrameDecoder::decodeFrameAt(const SampleSource& samples, int64_t target, const PixelView& dst,
                                            PixelRect dstRect) {
  reset();
  Result<int64_t> shown = advanceTo(samples, target, dst, dstRect);
  // Leaves no draining state or kept picture behind for the next call.
  reset();
  return shown;
}

Result<int64_t> FrameDecoder::advanceTo(const SampleSource& samples, int64_t target, const PixelView& dst,
                                        PixelRect dstRect) {
  bool done = false;
  // Pictures come out in presentation order: keep the latest one not after the target, and
  // stop at the first one after it, which waits for a later call. A target before every
  // picture takes the first.
  auto keep = [&](AVFrame& frame, int64_t t) {
    av_frame_unref(held_.get());
    av_frame_move_ref(held_.get(), &frame);
    holding_ = true;
    heldTime_ = t;
    done = t >= target;
  };
  if (hasPending_) {
    const int64_t t = timeOf(*pending_);
    // The picture set aside earlier comes before those still in the codec. If it is still too
    // late, held_ is simply drawn again.
    if (t <= target) {
      hasPending_ = false;
      keep(*pending_, t);
    } else {
      done = true;
    }
  }
  auto pull = [&]() -> Outcome {
    while (!done) {
      auto got = receive();
      if (!got) return got.outcome();
      if (!got.value()) break;
      const int64_t t = timeOf(*frame_);
      // With pictures at 0, 10 and 20 and a target of 15, 0 and then 10 are held, 20 goes to
      // pending_ and 10 is drawn. A next call for 20 takes it from pending_ and sends nothing.
      if (!holding_ || t <= target) {
        keep(*frame_, t);
      } else {
        av_frame_move_ref(pending_.get(), frame_.get());
        hasPending_ = true;
        done = true;
      }
    }
    return {};
  };
  // An earlier call may have stopped with pictures still in the codec; they come before those of
  // new samples, and a full codec could refuse another packet.
  if (Outcome s = pull(); !s) return s;
  while (!done) {
    std::optional<CodedSample> sample = samples ? samples() : std::nullopt;
    if (!sample) break;
    if (Outcome s = send(&*sample); !s) return s;
    if (Outcome s = pull(); !s) return s;
  }
  // The samples ran out before the target was reached, so the codec is told to give up the
  // pictures it holds back for reordering or frame threads.
  if (!done && !draining_) {
    if (Outcome s = send(nullptr); !s) return s;
    if (Outcome s = pull(); !s) return s;
  }
  if (!holding_) return Error{ErrorCode::badData, "the samples gave no picture"};
  if (Outcome drawn = scaler_.drawFrame(*held_, dst, dstRect); !drawn) return drawn;
  return heldTime_;
}

}  // namespace qt::imaging
