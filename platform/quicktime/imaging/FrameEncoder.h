// One compression sequence: the codec of a sequence opened once, fed frame after frame,
// each giving its compressed bytes at once. Temporal codecs compress against the previous
// frame between key frames.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "imaging/CodecQuality.h"
#include "imaging/CodecTypes.h"
#include "imaging/FFmpegHandles.h"
#include "imaging/HvccConfig.h"
#include "imaging/PixelBuffer.h"
#include "imaging/PixelScaler.h"

namespace qt::imaging {

struct EncoderSettings {
  OSType codecType = codec::raw;  // 'raw ', 'jpeg', 'png ', 'rle ', 'avc1' or 'hvc1'
  int32_t width = 0;
  int32_t height = 0;
  int depth = 0;  // 16, 24 or 32 where the codec offers them; 0 takes the codec's usual depth
  CodecQ spatialQuality = codecq::normal;
  CodecQ temporalQuality = 0;  // 0: no frame depends on another
  int32_t keyFrameRate = 0;    // with temporal quality, a key frame at least every this many frames; 0: only the first
  // H.264: the id (0-31) the sequence's parameter sets take. Past 0 every key frame also
  // carries them ahead of its slices, so that the frames can join a track whose description
  // holds parameter sets of id 0 that say something else. HEVC: 0 or
  // kHevcRewrittenParameterSetId (15), the one other id its encoder's output can be given.
  int parameterSetId = 0;
};

// What an image description of the sequence's frames says.
struct ImageDescriptionInfo {
  OSType codecType = 0;
  int32_t width = 0;
  int32_t height = 0;
  int depth = 0;
  std::string compressorName;
  CodecQ spatialQuality = 0;
  CodecQ temporalQuality = 0;
  std::vector<ExtensionAtom> extensions;  // 'avcC' for H.264, 'hvcC' for HEVC
};

struct EncodedFrame {
  std::span<const uint8_t> data;  // valid until the next encode
  bool keyFrame = true;
};

// The depth a codec stores for a requested depth, or an error for one it cannot store.
Result<int> encodedDepth(OSType codecType, int depth);

// The largest frame the codec can produce at these settings: the buffer a caller sets
// aside for one frame.
Result<size_t> maxCompressionSize(OSType codecType, int32_t width, int32_t height, int depth, CodecQ quality);

class FrameEncoder {
 public:
  static Result<std::unique_ptr<FrameEncoder>> create(const EncoderSettings& settings);
  ~FrameEncoder();
  FrameEncoder(const FrameEncoder&) = delete;
  FrameEncoder& operator=(const FrameEncoder&) = delete;

  const EncoderSettings& settings() const { return settings_; }
  const ImageDescriptionInfo& description() const { return description_; }
  size_t maxFrameBytes() const { return maxFrameBytes_; }

  // Compresses one frame; a frame of another size is scaled to the sequence's. Past the
  // first frame this allocates nothing of its own: only the codec does.
  Result<EncodedFrame> encode(const ConstPixelView& frame);

  // Makes the next frame encoded a key frame, whatever the key frame rate says; later key
  // frames keep the rate counted from it. Intra-only codecs make nothing else anyway.
  void forceKeyFrame() { keyFramePending_ = true; }

 private:
  FrameEncoder() = default;
  Outcome openCodec();
  Result<EncodedFrame> encodeRaw(const ConstPixelView& frame);
  Outcome takeHevcHeaders();
  Outcome hevcSample(std::span<const uint8_t> packet, bool key);
  std::string frameWhat(int64_t index) const;

  EncoderSettings settings_;
  ImageDescriptionInfo description_;
  std::vector<uint8_t> inBandParameterSets_;  // length-prefixed; empty unless parameterSetId > 0
  std::vector<uint8_t> unitsAside_;           // HEVC with ids rewritten: a packet's units before
  HevcRewriteScratch rewriteScratch_;
  size_t maxFrameBytes_ = 0;
  int64_t frameIndex_ = 0;
  bool keyFramePending_ = false;
  CodecContextPtr context_;
  FramePtr frames_[2];  // alternate, so the codec's hold on the last frame never forces a copy
  PacketPtr packet_;
  PixelScaler scaler_{PixelScaler::Path::fastest, BandWorkers::usefulThreads()};
  std::vector<uint8_t> output_;
};

}  // namespace qt::imaging
