// GetMaxCompressionSize, CompressSequenceBegin and CompressSequenceFrame over the imaging
// core's frame encoders.
#include "icm/compression_sequence.h"

#include <atomic>
#include <climits>
#include <cstring>
#include <new>

#include "memory/handle_bytes.h"
#include "icm/image_descriptions.h"
#include "quickdraw/offscreen_worlds.h"
#include "quickdraw/toolbox_errors.h"
#include "runtime/failpoints.h"

namespace qt::icm {

namespace {

bool Compresses(CodecType codecType) {
  switch (codecType) {
    case kRawCodecType:
    case kJPEGCodecType:
    case kPNGCodecType:
    case kAnimationCodecType:
    case kH264CodecType:
    case kHEVCCodecType: return true;
    default: return false;
  }
}

// What QTRuntimeSetH264ParameterSetID last set, for the sequences begun after it.
std::atomic<int> gH264ParameterSetId{0};
// What QTRuntimeSetHEVCParameterSetID last set.
std::atomic<int> gHevcParameterSetId{0};

// How alike a difference frame is to the one before is not measured; any value but 0 says
// "not a key frame".
constexpr UInt8 kDifferenceFrameSimilarity = 128;

// Completion flags a caller's completion procedure is told: the source pixels may be reused
// and the destination holds the frame.
constexpr SInt16 kCompletedSourceAndDestination = 0x0003;

void Complete(ICMCompletionProcRecordPtr completion, OSErr result) {
  if (completion != nullptr && completion->completionProc != nullptr)
    completion->completionProc(result, kCompletedSourceAndDestination, completion->completionRefCon);
}

}  // namespace

OSErr CheckCompressor(CodecType codecType, CompressorComponent codec) {
  if (!Compresses(codecType)) return noCodecErr;
  if (codec != anyCodec && codec != bestSpeedCodec && codec != bestFidelityCodec && codec != bestCompressionCodec)
    return noCodecErr;
  return noErr;
}

OSErr CompressionSequence::Begin(const CompressionSettings& settings, int32_t width, int32_t height,
                                 std::unique_ptr<CompressionSequence>& out) {
  if (OSErr error = CheckCompressor(settings.codecType, settings.codec)) return error;
  if (settings.spatialQuality > codecLosslessQuality || settings.temporalQuality > codecLosslessQuality ||
      settings.keyFrameRate < 0)
    return paramErr;
  imaging::EncoderSettings encoder;
  encoder.codecType = settings.codecType;
  encoder.width = width;
  encoder.height = height;
  encoder.depth = settings.depth;
  encoder.spatialQuality = settings.spatialQuality;
  encoder.temporalQuality = settings.temporal ? settings.temporalQuality : 0;
  encoder.keyFrameRate = settings.keyFrameRate;
  if (settings.codecType == kH264CodecType) encoder.parameterSetId = gH264ParameterSetId.load();
  if (settings.codecType == kHEVCCodecType) encoder.parameterSetId = gHevcParameterSetId.load();
  if (!imaging::encodedDepth(settings.codecType, settings.depth)) return cDepthErr;
  try {
    std::unique_ptr<CompressionSequence> sequence(new CompressionSequence);
    auto made = imaging::FrameEncoder::create(encoder);
    if (!made) return quickdraw::ToolboxError(made.outcome());
    sequence->encoder_ = std::move(made.value());
    // A temporal quality the sequence does not use is left out of the description, which
    // would otherwise tell readers to expect difference frames.
    sequence->description_ = DescriptionBytes(sequence->encoder_->description());
    out = std::move(sequence);
    return noErr;
  } catch (const std::bad_alloc&) {
    return memFullErr;
  }
}

OSErr CompressionSequence::Compress(const imaging::ConstPixelView& pixels, imaging::EncodedFrame& frame) {
  try {
    auto encoded = encoder_->encode(pixels);
    if (!encoded) return quickdraw::ToolboxError(encoded.outcome());
    frame = encoded.value();
    return noErr;
  } catch (const std::bad_alloc&) {
    return memFullErr;
  }
}

}  // namespace qt::icm

using namespace qt;
using namespace qt::icm;

extern "C" {

OSErr QTRuntimeSetH264ParameterSetID(SInt32 id) {
  if (id < 0 || id > 31) return paramErr;
  gH264ParameterSetId.store(id);
  return noErr;
}

OSErr QTRuntimeSetHEVCParameterSetID(SInt32 id) {
  if (id != 0 && id != kHEVCOtherParameterSetID) return paramErr;
  gHevcParameterSetId.store(id);
  return noErr;
}

OSErr GetMaxCompressionSize(PixMapHandle src, const Rect* srcRect, SInt16 colorDepth, CodecQ quality,
                            CodecType cType, CompressorComponent codec, SInt32* size) {
  if (size == nullptr) return paramErr;
  if (OSErr injected = InjectedFailure("GetMaxCompressionSize")) return injected;
  if (OSErr error = CheckCompressor(cType, codec)) return error;
  imaging::PixelRect area;
  if (srcRect != nullptr) {
    area = quickdraw::ToPixelRect(*srcRect);
  } else if (GrafPortObject* world = quickdraw::WorldOfPixMap(src)) {
    area = world->bounds;
  } else {
    return paramErr;
  }
  if (area.empty()) return paramErr;
  if (!imaging::encodedDepth(cType, colorDepth)) return cDepthErr;
  auto bound = imaging::maxCompressionSize(cType, area.width(), area.height(), colorDepth, quality);
  if (!bound) return quickdraw::ToolboxError(bound.outcome());
  if (bound.value() > static_cast<size_t>(INT32_MAX)) return codecSizeErr;
  *size = static_cast<SInt32>(bound.value());
  return noErr;
}

// A previous pixel map, like codecFlagUpdatePreviousComp, asks for frames compressed against
// the ones before; the sequence keeps those frames itself, so the map is not read. Colour
// tables have no say over direct pixels.
OSErr CompressSequenceBegin(ImageSequence* seqID, PixMapHandle src, PixMapHandle prev, const Rect* srcRect,
                            const Rect* /*prevRect*/, SInt16 colorDepth, CodecType cType,
                            CompressorComponent codec, CodecQ spatialQuality, CodecQ temporalQuality,
                            SInt32 keyFrameRate, CTabHandle /*ctable*/, CodecFlags flags,
                            ImageDescriptionHandle desc) {
  if (seqID == nullptr || desc == nullptr) return paramErr;
  if (OSErr injected = InjectedFailure("CompressSequenceBegin")) return injected;
  const std::optional<Rect> sourceArea = quickdraw::SourceArea(src, srcRect);
  if (!sourceArea) return paramErr;
  const Rect area = *sourceArea;
  auto pixels = quickdraw::SourceView(src, &area);
  if (!pixels) return paramErr;
  if (!memory::HandleBytes(reinterpret_cast<Handle>(desc))) return memWZErr;

  CompressionSettings settings;
  settings.codecType = cType;
  settings.codec = codec;
  settings.depth = colorDepth;
  settings.spatialQuality = spatialQuality;
  settings.temporalQuality = temporalQuality;
  settings.keyFrameRate = keyFrameRate;
  settings.temporal = temporalQuality > 0 && ((flags & codecFlagUpdatePreviousComp) != 0 || prev != nullptr);
  std::unique_ptr<CompressionSequence> sequence;
  if (OSErr error = CompressionSequence::Begin(settings, pixels->width, pixels->height, sequence)) return error;
  sequence->setSourceRect(area);
  if (OSErr error = memory::ReplaceHandleBytes(reinterpret_cast<Handle>(desc), sequence->description()))
    return error;
  ImageSequence reference = RegisterSequence(std::move(sequence));
  if (reference == nullptr) return memFullErr;
  *seqID = reference;
  return noErr;
}

// data must have room for what GetMaxCompressionSize answered for the sequence's settings;
// no frame is ever larger.
OSErr CompressSequenceFrame(ImageSequence seqID, PixMapHandle src, const Rect* srcRect, CodecFlags flags,
                            Ptr data, SInt32* dataSize, UInt8* similarity,
                            ICMCompletionProcRecordPtr asyncCompletionProc) {
  if (data == nullptr || dataSize == nullptr) return paramErr;
  if (OSErr injected = InjectedFailure("CompressSequenceFrame")) return injected;
  auto* sequence = LiveSequenceOf<CompressionSequence>(seqID);
  if (sequence == nullptr) return paramErr;
  auto pixels = quickdraw::SourceView(src, srcRect != nullptr ? srcRect : &sequence->sourceRect());
  if (!pixels) return paramErr;
  // A forced key frame is a frame a reader can start from; later key frames keep the key
  // frame rate counted from it.
  if ((flags & codecFlagForceKeyFrame) != 0) sequence->forceKeyFrame();
  imaging::EncodedFrame frame;
  const OSErr result = sequence->Compress(*pixels, frame);
  if (result == noErr) {
    std::memcpy(data, frame.data.data(), frame.data.size());
    *dataSize = static_cast<SInt32>(frame.data.size());
    if (similarity != nullptr) *similarity = frame.keyFrame ? 0 : kDifferenceFrameSimilarity;
  }
  Complete(asyncCompletionProc, result);
  return result;
}

}  // extern "C"
