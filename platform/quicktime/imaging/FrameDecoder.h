// One decompression sequence for whatever codec a movie's video holds: samples go in in
// decode order, pictures come out in presentation order, drawn into a caller's pixels.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "imaging/CodecTypes.h"
#include "imaging/FFmpegHandles.h"
#include "imaging/PixelBuffer.h"
#include "imaging/PixelScaler.h"

namespace qt::imaging {

struct DecoderSettings {
  OSType codecType = 0;
  int32_t width = 0;   // from the image description; the stream may correct them
  int32_t height = 0;
  int depth = 0;
  std::vector<ExtensionAtom> extensions;  // 'avcC', 'hvcC', 'av1C', 'esds', 'glbl'
  std::vector<uint32_t> palette;          // 0xAARRGGBB entries, for indexed depths
};

struct CodedSample {
  std::span<const uint8_t> bytes;
  int64_t decodeTime = 0;
  int64_t presentationTime = 0;
  bool sync = true;
};

// The samples of a track from a sync sample on, in decode order; nullopt after the last.
using SampleSource = std::function<std::optional<CodedSample>()>;

bool canDecode(OSType codecType);

class FrameDecoder {
 public:
  static Result<std::unique_ptr<FrameDecoder>> create(const DecoderSettings& settings);
  ~FrameDecoder();
  FrameDecoder(const FrameDecoder&) = delete;
  FrameDecoder& operator=(const FrameDecoder&) = delete;

  // Forgets every sample sent so far and the pictures kept, before decoding from another
  // sync sample.
  void reset();

  // Sends one sample; when a picture is ready, draws it scaled into `dstRect` of `dst` and
  // gives its presentation time. A codec that reorders may need later samples first.
  Result<std::optional<int64_t>> decode(const CodedSample& sample, const PixelView& dst, PixelRect dstRect);
  // After the last sample: the next picture still inside the codec, if any.
  Result<std::optional<int64_t>> drain(const PixelView& dst, PixelRect dstRect);

  // The picture shown at `presentationTime`: decodes `samples` (from a sync sample on) until
  // the picture whose time is the latest not after it has come out, and draws that one.
  // Gives the picture's own presentation time.
  Result<int64_t> decodeFrameAt(const SampleSource& samples, int64_t presentationTime, const PixelView& dst,
                                PixelRect dstRect);

  // As decodeFrameAt, but goes on from where the previous call stopped instead of starting
  // afresh: `samples` continue the ones already sent (after reset(): from a sync sample on),
  // and `presentationTime` is not earlier than the previous call's. Stepping through a long
  // group of pictures so decodes each sample once.
  Result<int64_t> advanceTo(const SampleSource& samples, int64_t presentationTime, const PixelView& dst,
                            PixelRect dstRect);
  // False once the samples ran out and the codec gave up what it held: advanceTo goes on
  // only while no further sample comes; anything else needs reset() first.
  bool canAdvance() const { return !draining_; }

  // Decoding many pictures in a row (stepping, playing, grabbing a frame a second) pays for
  // frame threads; one picture alone does not, as the threads hold back a picture each
  // until the ones after it are sent. Frame threads give the same pictures and the same
  // errors in the same order, only later. Switching forgets what reset() forgets; a codec
  // without frame threads stays on one thread.
  Outcome setSequential(bool sequential);
  bool sequential() const { return sequential_; }

 private:
  FrameDecoder() = default;
  Outcome open(const DecoderSettings& settings);
  Outcome openContext();
  Outcome send(const CodedSample* sample);
  // The next picture out of the codec into `frame_`, or nullopt when it needs more input.
  Result<bool> receive();
  int64_t timeOf(const AVFrame& frame) const;

  DecoderSettings settings_;
  CodecContextPtr context_;
  PacketPtr packet_;
  FramePtr frame_;
  FramePtr held_;     // the latest picture not after the last time asked for
  FramePtr pending_;  // the first picture after it, already out of the codec
  bool holding_ = false;
  bool hasPending_ = false;
  int64_t heldTime_ = 0;
  PixelScaler scaler_;
  bool paletteSent_ = false;
  bool draining_ = false;
  bool sequential_ = false;
};

}  // namespace qt::imaging
