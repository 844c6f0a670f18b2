#include "components/standard_compression.h"

#include <cstring>
#include <new>

#include "icm/compression_sequence.h"
#include "memory/handle_bytes.h"
#include "quickdraw/offscreen_worlds.h"
#include "runtime/dialogs.h"
#include "runtime/failpoints.h"

namespace qt::components {

namespace {

class StandardImageCompression final : public ComponentInstanceObject {
 public:
  // Until a dialog says otherwise: photographic JPEG at normal quality, every frame a key frame.
  SCSpatialSettings spatial{kJPEGCodecType, anyCodec, 0, codecNormalQuality};
  SCTemporalSettings temporal{0, 0, 0};
  SCDataRateSettings dataRate{0, 0, 0, 0};

  // The running sequence, its image description and the handle each frame is handed out in;
  // the component owns all three.
  std::unique_ptr<icm::CompressionSequence> sequence;
  Handle description = nullptr;
  Handle frameData = nullptr;

  void EndSequence() {
    sequence.reset();
    for (Handle* owned : {&description, &frameData}) {
      if (*owned != nullptr) DisposeHandle(*owned);
      *owned = nullptr;
    }
  }
  ~StandardImageCompression() override { EndSequence(); }
};

StandardImageCompression* Instance(ComponentInstance ci) { return LiveInstanceOf<StandardImageCompression>(ci); }

// What a responder chose must be something this runtime can compress with.
OSErr CheckChosenSettings(const QTDialogRequest& r) {
  if (OSErr error = icm::CheckCompressor(r.codecType, anyCodec)) return error;
  if (!imaging::encodedDepth(r.codecType, r.depth)) return cDepthErr;
  if (r.spatialQuality > codecLosslessQuality || r.temporalQuality > codecLosslessQuality) return paramErr;
  if (r.keyFrameRate < 0 || r.frameRate < 0 || r.dataRate < 0) return paramErr;
  return noErr;
}

// The handle a frame goes out in, with room for at least `size` bytes. It is made once per
// sequence; a caller that disposed of or shrank it gets a working one again.
OSErr FrameHandleFor(StandardImageCompression& sc, size_t size) {
  if (auto bytes = memory::HandleBytes(sc.frameData); bytes && bytes->size() >= size) return noErr;
  if (memory::HandleBytes(sc.frameData)) {
    SetHandleSize(sc.frameData, static_cast<Size>(size));
    return MemError();
  }
  sc.frameData = NewHandle(static_cast<Size>(size));
  return sc.frameData != nullptr ? noErr : MemError();
}

}  // namespace

std::unique_ptr<ComponentInstanceObject> OpenStandardImageCompression() {
  return std::unique_ptr<ComponentInstanceObject>(new (std::nothrow) StandardImageCompression);
}

}  // namespace qt::components

using namespace qt;
using namespace qt::components;

extern "C" {

ComponentResult SCRequestSequenceSettings(ComponentInstance ci) {
  StandardImageCompression* sc = Instance(ci);
  if (sc == nullptr) return badComponentInstance;
  if (OSErr injected = InjectedFailure("SCRequestSequenceSettings")) return injected;
  QTDialogRequest request{};
  request.kind = kQTDialogCompressionSettings;
  request.codecType = sc->spatial.codecType;
  request.depth = sc->spatial.depth;
  request.spatialQuality = sc->spatial.spatialQuality;
  request.temporalQuality = sc->temporal.temporalQuality;
  request.keyFrameRate = sc->temporal.keyFrameRate;
  request.frameRate = sc->temporal.frameRate;
  request.dataRate = sc->dataRate.dataRate;
  if (AskDialog(request) == DialogAnswer::kCancelled) return scUserCancelled;
  if (OSErr error = CheckChosenSettings(request)) return error;
  sc->spatial.codecType = request.codecType;
  sc->spatial.codec = anyCodec;
  sc->spatial.depth = request.depth;
  sc->spatial.spatialQuality = request.spatialQuality;
  sc->temporal.temporalQuality = request.temporalQuality;
  sc->temporal.keyFrameRate = request.keyFrameRate;
  sc->temporal.frameRate = request.frameRate;
  sc->dataRate.dataRate = request.dataRate;
  return noErr;
}

ComponentResult SCGetInfo(ComponentInstance ci, OSType infoType, void* info) {
  StandardImageCompression* sc = Instance(ci);
  if (sc == nullptr) return badComponentInstance;
  if (info == nullptr) return paramErr;
  switch (infoType) {
    case scSpatialSettingsType: std::memcpy(info, &sc->spatial, sizeof sc->spatial); return noErr;
    case scTemporalSettingsType: std::memcpy(info, &sc->temporal, sizeof sc->temporal); return noErr;
    case scDataRateSettingsType: std::memcpy(info, &sc->dataRate, sizeof sc->dataRate); return noErr;
    default: return paramErr;
  }
}

// A temporal quality above zero compresses each frame against the one before, with a key
// frame at least every keyFrameRate frames. The data rate is a wish the codecs here are not
// asked to meet: each frame's size follows from its quality alone.
ComponentResult SCCompressSequenceBegin(ComponentInstance ci, PixMapHandle src, const Rect* srcRect,
                                        ImageDescriptionHandle* desc) {
  StandardImageCompression* sc = Instance(ci);
  if (sc == nullptr) return badComponentInstance;
  if (OSErr injected = InjectedFailure("SCCompressSequenceBegin")) return injected;
  const std::optional<Rect> sourceArea = quickdraw::SourceArea(src, srcRect);
  if (!sourceArea) return paramErr;
  const Rect area = *sourceArea;
  auto pixels = quickdraw::SourceView(src, &area);
  if (!pixels) return paramErr;
  sc->EndSequence();

  icm::CompressionSettings settings;
  settings.codecType = sc->spatial.codecType;
  settings.codec = sc->spatial.codec;
  settings.depth = sc->spatial.depth;
  settings.spatialQuality = sc->spatial.spatialQuality;
  settings.temporalQuality = sc->temporal.temporalQuality;
  settings.keyFrameRate = sc->temporal.keyFrameRate;
  settings.temporal = sc->temporal.temporalQuality > 0;
  std::unique_ptr<icm::CompressionSequence> sequence;
  if (OSErr error = icm::CompressionSequence::Begin(settings, pixels->width, pixels->height, sequence)) return error;
  sequence->setSourceRect(area);
  sc->description = memory::NewHandleWithBytes(sequence->description());
  if (sc->description == nullptr) return memFullErr;
  sc->sequence = std::move(sequence);
  if (OSErr error = FrameHandleFor(*sc, sc->sequence->maxFrameBytes())) {
    sc->EndSequence();
    return error;
  }
  if (desc != nullptr) *desc = reinterpret_cast<ImageDescriptionHandle>(sc->description);
  return noErr;
}

ComponentResult SCCompressSequenceFrame(ComponentInstance ci, PixMapHandle src, const Rect* srcRect, Handle* data,
                                        SInt32* dataSize, SInt16* notSyncFlag) {
  StandardImageCompression* sc = Instance(ci);
  if (sc == nullptr) return badComponentInstance;
  if (data == nullptr || dataSize == nullptr) return paramErr;
  if (OSErr injected = InjectedFailure("SCCompressSequenceFrame")) return injected;
  if (!sc->sequence) return paramErr;  // no SCCompressSequenceBegin since the last end
  auto pixels = quickdraw::SourceView(src, srcRect != nullptr ? srcRect : &sc->sequence->sourceRect());
  if (!pixels) return paramErr;
  imaging::EncodedFrame frame;
  if (OSErr error = sc->sequence->Compress(*pixels, frame)) return error;
  if (OSErr error = FrameHandleFor(*sc, frame.data.size())) return error;
  std::memcpy(*sc->frameData, frame.data.data(), frame.data.size());
  *data = sc->frameData;
  *dataSize = static_cast<SInt32>(frame.data.size());
  if (notSyncFlag != nullptr) *notSyncFlag = frame.keyFrame ? 0 : mediaSampleNotSync;
  return noErr;
}

ComponentResult SCCompressSequenceEnd(ComponentInstance ci) {
  StandardImageCompression* sc = Instance(ci);
  if (sc == nullptr) return badComponentInstance;
  if (OSErr injected = InjectedFailure("SCCompressSequenceEnd")) return injected;
  sc->EndSequence();
  return noErr;
}

}  // extern "C"
