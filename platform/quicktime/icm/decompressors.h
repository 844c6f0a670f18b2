// What draws a decompression sequence's frames. libavcodec's decoders answer for every codec
// a movie may hold; other kinds of decompressor (the effects, whose "compressed data" is an
// effect description and whose pixels come from the sequence's data sources) take their codec
// types first, from the same table.
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "imaging/PixelBuffer.h"
#include "icm/image_descriptions.h"
#include "api/ImageCompression.h"

struct ImageSequenceObject;

// A named input of a decompression sequence. Its pixels are read in place at every frame.
struct ImageSequenceDataSourceObject {
  ImageSequenceObject* owner = nullptr;
  OSType sourceType = 0;
  SInt16 inputNumber = 0;
  std::vector<uint8_t> description;  // a copy: the caller may dispose of its handle
  const uint8_t* data = nullptr;     // CDSequenceSetSourceData; nil until then
  size_t dataSize = 0;
};

namespace qt::icm {

struct DecompressionFrame {
  std::span<const uint8_t> data;
  const ICMFrameTimeRecord* frameTime = nullptr;  // nil: draw now
  // The pixels that may be drawn (the port, clipped to the area the sequence draws in) and
  // where the whole image lands relative to them; it may reach past them.
  imaging::PixelView destination;
  imaging::PixelRect imageRect;
  std::span<const std::unique_ptr<ImageSequenceDataSourceObject>> sources;
  TimeBase timeBase = nullptr;
};

class Decompressor {
 public:
  virtual ~Decompressor() = default;
  virtual OSErr DrawFrame(const DecompressionFrame& frame) = 0;
};

struct DecompressorKind {
  bool (*decompresses)(CodecType codecType);
  OSErr (*make)(const DescriptionFields& description, std::unique_ptr<Decompressor>& out);
};

// Tried in order: kinds added by folders above this one first, in the order they were added,
// and libavcodec's decoders last.
std::span<const DecompressorKind> DecompressorKinds();

// Adds a kind ahead of libavcodec's decoders. Folders that build on this one (the effects)
// call it while the library loads, from a static object's constructor, so a decompression
// sequence finds them without this folder naming them.
void AddDecompressorKind(const DecompressorKind& kind);

// A source's pixels as its image description lays them out, once its data is set and long
// enough for them.
std::optional<imaging::ConstPixelView> SourcePixels(const ImageSequenceDataSourceObject& source);

}  // namespace qt::icm
