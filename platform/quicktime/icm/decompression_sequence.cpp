// Decompression sequences: DecompressSequenceBeginS, DecompressSequenceFrameWhen and the
// data sources that effects read their pixels from.
#include <cmath>
#include <new>
#include <unordered_map>
#include <vector>

#include "icm/decompressors.h"
#include "memory/handle_bytes.h"
#include "icm/image_descriptions.h"
#include "icm/image_sequences.h"
#include "quickdraw/offscreen_worlds.h"
#include "runtime/failpoints.h"

namespace qt::icm {

namespace {

// The matrix's scale and move terms are 16.16 numbers, where 1.0 is 0x00010000. Its last column is
// 2.30, where 1.0 is 0x40000000, so the two need separate constants.
constexpr Fixed kFixedOne = 0x00010000;
constexpr Fixed kFractOne = 0x40000000;

class DecompressionSequence final : public ImageSequenceObject {
 public:
  DescriptionFields description;
  std::unique_ptr<Decompressor> decompressor;
  const void* port = nullptr;           // looked up afresh at every frame: it may be gone
  imaging::PixelRect clipRect;          // the srcRect's image, in the port's coordinates
  imaging::PixelRect imageRect;         // the whole image, in the port's coordinates
  // The sequence owns its sources; the lookup table below holds bare pointers to them.
  std::vector<std::unique_ptr<ImageSequenceDataSourceObject>> sources;

  ~DecompressionSequence() override;
};

using SourceTable = std::unordered_map<const ImageSequenceDataSourceObject*, ImageSequenceDataSourceObject*>;

// Allocated once and not destroyed, so a sequence that ends during static destruction can still
// take its sources out of the table.
SourceTable& Sources() {
  static SourceTable* const table = new SourceTable;
  return *table;
}

// The body runs before the members are destroyed, so the entries go while the sources still exist.
// From then on LiveSource refuses references to them that a caller still holds.
DecompressionSequence::~DecompressionSequence() {
  for (const auto& source : sources) Sources().erase(source.get());
}

// The reference serves only as a key until it is found, so one that outlived its sequence is not
// read through.
ImageSequenceDataSourceObject* LiveSource(ImageSequenceDataSource source) {
  if (source == nullptr) return nullptr;
  auto found = Sources().find(source);
  return found != Sources().end() ? found->second : nullptr;
}

// Where the matrix puts a rectangle of the image. The runtime draws upright images only:
// scaling and moving, no rotation, skew, mirroring or perspective.
bool MapRect(const MatrixRecord* matrix, const imaging::PixelRect& r, imaging::PixelRect& out) {
  if (matrix == nullptr) {
    out = r;
    return true;
  }
  const auto& m = matrix->matrix;
  if (m[0][1] != 0 || m[1][0] != 0 || m[0][2] != 0 || m[1][2] != 0 || m[2][2] != kFractOne) return false;
  if (m[0][0] <= 0 || m[1][1] <= 0) return false;
  const double sx = double(m[0][0]) / kFixedOne, sy = double(m[1][1]) / kFixedOne;
  const double tx = double(m[2][0]) / kFixedOne, ty = double(m[2][1]) / kFixedOne;
  // Each edge is rounded by itself, so rectangles that share an edge in the image still share it
  // after scaling. At scale 1.5 and a move of 10, edges 0 and 5 become 10 and 17.5, which rounds
  // to 18.
  const double left = std::lround(r.left * sx + tx), right = std::lround(r.right * sx + tx);
  const double top = std::lround(r.top * sy + ty), bottom = std::lround(r.bottom * sy + ty);
  constexpr double kLimit = 1 << 20;
  // Checked while still doubles, before the narrowing casts. The bound also leaves plenty of room
  // for the offsets that DecompressSequenceFrameWhen subtracts from these edges.
  if (std::fabs(left) > kLimit || std::fabs(right) > kLimit || std::fabs(top) > kLimit || std::fabs(bottom) > kLimit)
    return false;
  out = {static_cast<int32_t>(left), static_cast<int32_t>(top), static_cast<int32_t>(right),
         static_cast<int32_t>(bottom)};
  // A rectangle can shrink to nothing: edges 0 and 1 at scale 0.25 both round to 0, and the matrix
  // is refused.
  return !out.empty();
}

// The first kind that claims the codec type decides. If its make fails, that error is returned and
// later kinds are not tried.
OSErr MakeDecompressor(const DescriptionFields& description, std::unique_ptr<Decompressor>& out) {
  for (const DecompressorKind& kind : DecompressorKinds()) {
    if (kind.decompresses(description.fixed.cType)) return kind.make(description, out);
  }
  return noCodecErr;
}

// Drawing is synchronous, so one call reports the data and the destination finished together.
void Complete(ICMCompletionProcRecordPtr completion, OSErr result) {
  constexpr SInt16 kCompletedSourceAndDestination = 0x0003;
  if (completion != nullptr && completion->completionProc != nullptr)
    completion->completionProc(result, kCompletedSourceAndDestination, completion->completionRefCon);
}

}  // namespace

}  // namespace qt::icm

using namespace qt;
using namespace qt::icm;

extern "C" {

// The image lands at its own size at the port's origin unless a matrix moves or scales it;
// srcRect keeps to a part of it. Transfer modes come to a copy for direct pixels, and a mask
// region cannot be made in this runtime, so none is accepted.
OSErr DecompressSequenceBeginS(ImageSequence* seqID, ImageDescriptionHandle desc, Ptr /*data*/,
                               SInt32 /*dataSize*/, CGrafPtr port, GDHandle /*gdh*/, const Rect* srcRect,
                               MatrixRecordPtr matrix, SInt16 mode, RgnHandle mask, CodecFlags /*flags*/,
                               CodecQ /*accuracy*/, DecompressorComponent codec) {
  if (seqID == nullptr) return paramErr;
  if (OSErr injected = InjectedFailure("DecompressSequenceBeginS")) return injected;
  if (mask != nullptr || (mode != srcCopy && mode != ditherCopy)) return paramErr;
  if (codec != anyCodec && codec != bestSpeedCodec && codec != bestFidelityCodec && codec != bestCompressionCodec)
    return noCodecErr;
  // A nil port stands for the current world, chosen now and kept for the sequence's later frames.
  GrafPortObject* world = port != nullptr ? quickdraw::LiveWorld(port) : quickdraw::CurrentWorld();
  if (world == nullptr) return paramErr;
  try {
    auto sequence = std::make_unique<DecompressionSequence>();
    if (OSErr error = ReadDescription(desc, sequence->description)) return error;
    const ImageDescription& fixed = sequence->description.fixed;
    const imaging::PixelRect image = imaging::PixelRect::ofSize(fixed.width, fixed.height);
    imaging::PixelRect part = image;
    if (srcRect != nullptr) {
      part = quickdraw::ToPixelRect(*srcRect);
      if (part.empty() || !image.contains(part)) return paramErr;
    }
    // Both rectangles go through the same matrix, so the part keeps its place within the image.
    // With a 320-wide image at scale 2 and a srcRect from 80 to 160, clipRect spans 160 to 320 and
    // imageRect 0 to 640.
    if (!MapRect(matrix, part, sequence->clipRect) || !MapRect(matrix, image, sequence->imageRect)) return paramErr;
    if (OSErr error = MakeDecompressor(sequence->description, sequence->decompressor)) return error;
    sequence->port = world;
    // The table takes ownership here. On the earlier error returns the local pointer destroys the
    // sequence, and seqID is written only on success.
    ImageSequence reference = RegisterSequence(std::move(sequence));
    if (reference == nullptr) return memFullErr;
    *seqID = reference;
    return noErr;
  } catch (const std::bad_alloc&) {
    return memFullErr;
  }
}

// Draws one frame before returning. Errors found ahead of the drawing step come back as the result
// alone, without a call to the completion procedure.
OSErr DecompressSequenceFrameWhen(ImageSequence seqID, Ptr data, SInt32 dataSize, CodecFlags /*inFlags*/,
                                  CodecFlags* outFlags, ICMCompletionProcRecordPtr asyncCompletionProc,
                                  const ICMFrameTimeRecord* frameTime) {
  if (outFlags != nullptr) *outFlags = 0;
  if (data == nullptr || dataSize <= 0) return paramErr;
  if (OSErr injected = InjectedFailure("DecompressSequenceFrameWhen")) return injected;
  auto* sequence = LiveSequenceOf<DecompressionSequence>(seqID);
  if (sequence == nullptr) return paramErr;
  // A record that declares itself shorter than the structure is refused, since a decompressor may
  // read any of its fields.
  if (frameTime != nullptr && frameTime->recordSize < static_cast<SInt32>(sizeof(ICMFrameTimeRecord))) return paramErr;
  GrafPortObject* world = quickdraw::LiveWorld(sequence->port);
  if (world == nullptr) return paramErr;  // the port was disposed of under the sequence

  const imaging::PixelView all = quickdraw::ViewOf(*world);
  const imaging::PixelRect origin = world->bounds;
  // Port coordinates become pixel positions by subtracting the bounds' corner: with bounds
  // starting at 10, a clip edge at 30 is pixel column 20. Intersecting with the view then keeps
  // the drawing inside the buffer.
  const imaging::PixelRect visible =
      imaging::PixelRect{sequence->clipRect.left - origin.left, sequence->clipRect.top - origin.top,
                         sequence->clipRect.right - origin.left, sequence->clipRect.bottom - origin.top}
          .intersect(all.bounds());
  OSErr result = noErr;
  if (!visible.empty()) {
    const int bpp = imaging::bytesPerPixel(all.format);
    DecompressionFrame frame;
    frame.data = std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(data), static_cast<size_t>(dataSize));
    frame.frameTime = frameTime;
    // The view starts at the first visible pixel but keeps the whole buffer's row distance, so
    // stepping down a row stays in the same column.
    frame.destination = imaging::PixelView{all.row(visible.top) + static_cast<ptrdiff_t>(visible.left) * bpp,
                                           visible.width(), visible.height(), all.rowBytes, all.format};
    // Made relative to the visible corner, so the edges may be negative. For an image from 0 to
    // 640 seen from 160 to 320 in a port at the origin, left is -160 and right is 480.
    frame.imageRect = {sequence->imageRect.left - origin.left - visible.left,
                       sequence->imageRect.top - origin.top - visible.top,
                       sequence->imageRect.right - origin.left - visible.left,
                       sequence->imageRect.bottom - origin.top - visible.top};
    frame.sources = sequence->sources;
    frame.timeBase = sequence->timeBase;
    // Caught here so that the exception does not leave a C entry point and the completion
    // procedure still hears of the failure.
    try {
      result = sequence->decompressor->DrawFrame(frame);
    } catch (const std::bad_alloc&) {
      result = memFullErr;
    }
  }
  Complete(asyncCompletionProc, result);
  return result;
}

// Sources are described by a copy of dataDescription; converting their data on the way in
// is not offered, so a transfer procedure is refused.
OSErr CDSequenceNewDataSource(ImageSequence seqID, ImageSequenceDataSource* sourceID, OSType sourceType,
                              SInt16 sourceInputNumber, Handle dataDescription,
                              ICMConvertDataFormatUPP transferProc, void* /*refCon*/) {
  if (sourceID == nullptr) return paramErr;
  if (OSErr injected = InjectedFailure("CDSequenceNewDataSource")) return injected;
  // The typed lookup also refuses a live compression sequence, which shares the reference type but
  // has no sources.
  auto* sequence = LiveSequenceOf<DecompressionSequence>(seqID);
  if (sequence == nullptr) return paramErr;
  if (transferProc != nullptr) return codecUnimpErr;
  // The bytes are copied without being parsed. A malformed description is accepted here and shows
  // up only when SourcePixels reads it and gives no pixels.
  auto description = memory::HandleBytes(dataDescription);
  if (!description) return dataDescription == nullptr ? nilHandleErr : memWZErr;
  try {
    auto source = std::make_unique<ImageSequenceDataSourceObject>();
    source->owner = sequence;
    source->sourceType = sourceType;
    source->inputNumber = sourceInputNumber;
    source->description.assign(description->begin(), description->end());
    // Room is made before the table learns of the source, so the push_back below cannot throw. If
    // it could, the source would be destroyed while its pointer stayed in the table.
    sequence->sources.reserve(sequence->sources.size() + 1);
    Sources().emplace(source.get(), source.get());
    *sourceID = source.get();
    sequence->sources.push_back(std::move(source));
    return noErr;
  } catch (const std::bad_alloc&) {
    return memFullErr;
  }
}

// Only the pointer and size are kept, so the caller must leave the bytes in place until it sets
// others or ends the sequence. Nil with size 0 is accepted and leaves the source without pixels.
OSErr CDSequenceSetSourceData(ImageSequenceDataSource sourceID, void* data, SInt32 dataSize) {
  if (OSErr injected = InjectedFailure("CDSequenceSetSourceData")) return injected;
  ImageSequenceDataSourceObject* source = LiveSource(sourceID);
  if (source == nullptr || dataSize < 0 || (data == nullptr && dataSize > 0)) return paramErr;
  source->data = static_cast<const uint8_t*>(data);
  source->dataSize = static_cast<size_t>(dataSize);
  return noErr;
}

}  // extern "C"
