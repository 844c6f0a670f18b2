// A compression sequence: one codec opened for frames of one size, fed the pixels of an
// offscreen frame after frame. Every frame it is given comes back compressed at once, so a
// caller can store it as a sample before the next one.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "imaging/FrameEncoder.h"
#include "icm/image_sequences.h"
#include "api/ImageCompression.h"

namespace qt::icm {

struct CompressionSettings {
  CodecType codecType = kRawCodecType;
  CompressorComponent codec = anyCodec;
  SInt16 depth = 0;  // 0: the codec's usual depth
  CodecQ spatialQuality = codecNormalQuality;
  CodecQ temporalQuality = 0;  // used only when the sequence compresses against earlier frames
  SInt32 keyFrameRate = 0;
  bool temporal = false;
};

// Whether the runtime compresses codecType, and whether codec is a choice it can honour:
// every codec type has one codec here, so only "any" and the three "best" choices are.
OSErr CheckCompressor(CodecType codecType, CompressorComponent codec);

class CompressionSequence final : public ImageSequenceObject {
 public:
  static OSErr Begin(const CompressionSettings& settings, int32_t width, int32_t height,
                     std::unique_ptr<CompressionSequence>& out);

  // The frames' image description, in the machine's byte order.
  const std::vector<uint8_t>& description() const { return description_; }
  size_t maxFrameBytes() const { return encoder_->maxFrameBytes(); }
  const Rect& sourceRect() const { return sourceRect_; }
  void setSourceRect(const Rect& r) { sourceRect_ = r; }

  // The next frame compressed is a key frame (codecFlagForceKeyFrame).
  void forceKeyFrame() { encoder_->forceKeyFrame(); }
  // frame.data stays valid until the next call.
  OSErr Compress(const imaging::ConstPixelView& pixels, imaging::EncodedFrame& frame);

 private:
  CompressionSequence() = default;
  std::unique_ptr<imaging::FrameEncoder> encoder_;
  std::vector<uint8_t> description_;
  Rect sourceRect_{};
};

}  // namespace qt::icm
