#include "icm/decompressors.h"

#include <new>
#include <vector>

#include "imaging/FrameDecoder.h"
#include "quickdraw/toolbox_errors.h"

namespace qt::icm {

namespace {

// One libavcodec decoder. Samples arrive one per call in decode order; a codec that reorders
// may give its picture a call or more later, and draws nothing until then.
class CodecDecompressor final : public Decompressor {
 public:
  explicit CodecDecompressor(std::unique_ptr<imaging::FrameDecoder> decoder) : decoder_(std::move(decoder)) {}

  OSErr DrawFrame(const DecompressionFrame& frame) override {
    imaging::CodedSample sample;
    sample.bytes = frame.data;
    sample.decodeTime = next_;
    sample.presentationTime = next_;
    ++next_;
    auto drawn = decoder_->decode(sample, frame.destination, frame.imageRect);
    return drawn ? noErr : quickdraw::ToolboxError(drawn.outcome());
  }

 private:
  std::unique_ptr<imaging::FrameDecoder> decoder_;
  int64_t next_ = 0;
};

bool LibavcodecDecompresses(CodecType codecType) { return imaging::canDecode(codecType); }

OSErr MakeCodecDecompressor(const DescriptionFields& description, std::unique_ptr<Decompressor>& out) {
  imaging::DecoderSettings settings;
  settings.codecType = description.fixed.cType;
  settings.width = description.fixed.width;
  settings.height = description.fixed.height;
  settings.depth = description.fixed.depth;
  settings.extensions = description.extensions;
  auto decoder = imaging::FrameDecoder::create(settings);
  if (!decoder) return quickdraw::ToolboxError(decoder.outcome());
  out = std::make_unique<CodecDecompressor>(std::move(decoder.value()));
  return noErr;
}

// Built on first use, so a kind added while the library loads finds the table whatever the
// order in which static objects are constructed.
std::vector<DecompressorKind>& KindTable() {
  static std::vector<DecompressorKind>* const table =
      new std::vector<DecompressorKind>{{&LibavcodecDecompresses, &MakeCodecDecompressor}};
  return *table;
}

}  // namespace

std::span<const DecompressorKind> DecompressorKinds() { return KindTable(); }

void AddDecompressorKind(const DecompressorKind& kind) {
  std::vector<DecompressorKind>& table = KindTable();
  table.insert(table.end() - 1, kind);
}

std::optional<imaging::ConstPixelView> SourcePixels(const ImageSequenceDataSourceObject& source) {
  DescriptionFields fields;
  if (source.data == nullptr || ReadDescription(source.description, fields) != noErr) return std::nullopt;
  auto layout = SourcePixelLayout(fields.fixed);
  if (!layout) return std::nullopt;
  const int32_t rowBytes = SourceRowBytes(fields.fixed, *layout);
  const int32_t height = fields.fixed.height;
  // The last row needs only its pixels, not its padding.
  const size_t needed = static_cast<size_t>(rowBytes) * static_cast<size_t>(height - 1) +
                        static_cast<size_t>(imaging::minimumRowBytes(fields.fixed.width, *layout));
  if (source.dataSize < needed) return std::nullopt;
  return imaging::ConstPixelView{source.data, fields.fixed.width, height, rowBytes, *layout};
}

}  // namespace qt::icm
