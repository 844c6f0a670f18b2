// The host's Picture: pixels in one of the three forms the plugin is shown (a picture handle,
// an offscreen world or a DIB handle), all of them made and disposed of through the media
// runtime's toolbox calls, and the image files host programs read and write. The pixels are
// the toolbox's business: the host only moves the bytes of a world's rows and of whole files.
#include <bit>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>

#include "names.h"
#include "api/ImageFiles.h"
#include "api/MacMemory.h"
#include "api/QTML.h"
#include "api/QuickDraw.h"
#include "api/ReplacingFiles.h"
#include "state.h"

namespace orva {
namespace {

constexpr std::int32_t kKindPictureHandle = 1;
constexpr std::int32_t kKindOffscreen = 4;
constexpr std::int32_t kKindDib = 5;

// What a toolbox result code means to a host program.
std::string toolboxReason(OSErr err) {
  switch (err) {
    case memFullErr: return "not enough memory";
    case codecBadDataErr: return "the bytes are not in a format the toolbox reads";
    case codecUnimpErr: return "a kind of image the toolbox does not read";
    case nilHandleErr:
    case memWZErr: return "the handle is gone";
    default: return "toolbox error " + std::to_string(err);
  }
}

// A live world's size and the bytes each of its rows holds, or nothing for anything else.
struct WorldRows {
  PixMapHandle pixMap;
  std::int32_t width;
  std::int32_t height;
  std::size_t rowBytes;   // between the starts of two rows
  std::size_t usedBytes;  // of pixels in one row
};

std::optional<WorldRows> rowsOf(GWorldPtr world) {
  PixMapHandle pixMap = GetGWorldPixMap(world);
  if (!pixMap) return std::nullopt;
  Rect bounds{};
  GetPortBounds(world, &bounds);
  const std::int32_t width = bounds.right - bounds.left;
  return WorldRows{pixMap, width, bounds.bottom - bounds.top, static_cast<std::size_t>(QTGetPixMapHandleRowBytes(pixMap)),
                   static_cast<std::size_t>(width) * static_cast<std::size_t>(GetPixDepth(pixMap) / 8)};
}

std::uint8_t* rowOf(const WorldRows& rows, std::int32_t y) {
  return reinterpret_cast<std::uint8_t*>(GetPixBaseAddr(rows.pixMap)) + static_cast<std::size_t>(y) * rows.rowBytes;
}

// A new world of the format at (0, 0, width, height), or nullptr.
GWorldPtr newWorld(OSType pixelFormat, std::int32_t width, std::int32_t height) {
  if (width <= 0 || height <= 0 || width > 32767 || height > 32767) return nullptr;
  Rect bounds{0, 0, static_cast<std::int16_t>(height), static_cast<std::int16_t>(width)};
  GWorldPtr world = nullptr;
  if (QTNewGWorld(&world, pixelFormat, &bounds, nullptr, nullptr, 0) != noErr) return nullptr;
  return world;
}

std::optional<std::span<const std::uint8_t>> handleBytes(Handle h) {
  if (!h) return std::nullopt;
  const Size size = GetHandleSize(h);
  if (MemError() != noErr || !*h) return std::nullopt;
  return std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(*h), static_cast<std::size_t>(size));
}

Handle handleWith(std::span<const std::uint8_t> bytes) {
  Handle h = NewHandle(static_cast<Size>(bytes.size()));
  if (h && !bytes.empty()) std::memcpy(*h, bytes.data(), bytes.size());
  return h;
}

std::vector<std::uint8_t> readWholeFile(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) throw Error("pictureFromFile: cannot open " + path.string());
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (file.bad()) throw Error("pictureFromFile: cannot read " + path.string());
  return bytes;
}

// The Picture's pixels as a picture handle, the form the toolbox reads pixels from: its own
// handle for a picture handle, else a picture of its world or DIB made for the occasion.
class PictureOf {
 public:
  PictureOf(const PictureBlock& block, const char* context) {
    auto fail = [&](const std::string& why) { throw Error(std::string(context) + ": " + why); };
    switch (block.kind) {
      case kKindOffscreen:
        if (!GetGWorldPixMap(static_cast<GWorldPtr>(block.data))) fail("the Picture's offscreen is gone");
        break;
      case kKindPictureHandle:
      case kKindDib:
        if (!handleBytes(static_cast<Handle>(block.data))) fail("the Picture's handle is gone");
        break;
      default: fail("the Picture holds no pixels");
    }
    if (block.kind == kKindPictureHandle) {
      picture_ = static_cast<PicHandle>(block.data);
      return;
    }
    // GetPICTFromDIB takes a world as well as a DIB: the two forms of a description's data word.
    picture_ = GetPICTFromDIB(static_cast<Handle>(block.data));
    owned_ = true;
    if (!picture_) fail(block.kind == kKindDib ? "the Picture's DIB does not decode" : "no memory for the pixels");
  }
  ~PictureOf() {
    if (owned_) KillPicture(picture_);
  }
  PictureOf(const PictureOf&) = delete;
  PictureOf& operator=(const PictureOf&) = delete;

  PicHandle get() const { return picture_; }

 private:
  PicHandle picture_ = nullptr;
  bool owned_ = false;
};

std::optional<OSType> fileTypeForExtension(std::string extension) {
  extension = foldedName(extension);
  if (extension == ".png") return kQTFileTypePNG;
  if (extension == ".jpg" || extension == ".jpeg") return kQTFileTypeJPEG;
  if (extension == ".bmp") return kQTFileTypeBMP;
  if (extension == ".tif" || extension == ".tiff") return kQTFileTypeTIFF;
  if (extension == ".gif") return kQTFileTypeGIF;
  if (extension == ".pct" || extension == ".pict") return kQTFileTypePicture;
  return std::nullopt;
}

}  // namespace

void* Runtime::State::newPicture(std::int32_t kind, void* data, std::int32_t width, std::int32_t height) {
  const Class& cls = registry.hostClass(HostKind::Picture);
  void* picture = construct(cls);
  auto* block = reinterpret_cast<PictureBlock*>(blockOf(picture, cls));
  block->kind = kind;
  block->data = data;
  block->width = width;
  block->height = height;
  return picture;
}

void* Runtime::State::pictureFromWorld(void* world, bool adopt) {
  auto rows = rowsOf(static_cast<GWorldPtr>(world));
  if (!rows) {
    report("ORVABuildPictureFromGWorld: no live offscreen world");
    return nullptr;
  }
  GWorldPtr own = static_cast<GWorldPtr>(world);
  if (!adopt) {
    // A world of the same format lays its rows out the same way: copied row by row.
    own = newWorld(QTGetPixMapHandlePixelFormat(rows->pixMap), rows->width, rows->height);
    auto copy = own ? rowsOf(own) : std::nullopt;
    if (!copy) {
      if (own) DisposeGWorld(own);
      report("ORVABuildPictureFromGWorld: no memory for a copy of the world");
      return nullptr;
    }
    for (std::int32_t y = 0; y < rows->height; ++y) std::memcpy(rowOf(*copy, y), rowOf(*rows, y), rows->usedBytes);
  }
  try {
    return newPicture(kKindOffscreen, own, rows->width, rows->height);
  } catch (...) {
    if (!adopt) DisposeGWorld(own);
    throw;
  }
}

void* Runtime::State::pictureFromDib(void* dib, bool adopt) {
  SInt32 width = 0;
  SInt32 height = 0;
  const OSErr err = QTGetDIBSize(static_cast<Handle>(dib), &width, &height);
  auto bytes = handleBytes(static_cast<Handle>(dib));
  if (err != noErr || !bytes) {
    report("ORVABuildPictureFromDIB: not a live handle holding a DIB" +
           (err == codecBadDataErr || err == codecUnimpErr ? ": " + toolboxReason(err) : std::string()));
    return nullptr;
  }
  Handle own = static_cast<Handle>(dib);
  if (!adopt) {
    own = handleWith(*bytes);
    if (!own) {
      report("ORVABuildPictureFromDIB: no memory for a copy of the DIB");
      return nullptr;
    }
  }
  try {
    return newPicture(kKindDib, own, width, height);
  } catch (...) {
    if (!adopt) DisposeHandle(own);
    throw;
  }
}

PictureBlock* Runtime::State::pictureBlock(void* object, const char* context) {
  const Class& cls = registry.hostClass(HostKind::Picture);
  void* live = checked(object, &cls, context);
  return live ? reinterpret_cast<PictureBlock*>(blockOf(live, cls)) : nullptr;
}

// A lent description keeps its pixels where they are: the world's pixels or the handle's
// block are locked until the last lock is undone.
void Runtime::State::lockPicture(void* picture, abi::PictureDescription& description) {
  PictureBlock* block = pictureBlock(picture, "lockPictureDescription");
  if (!block || block->kind == 0) return;
  if (block->locks++ == 0) {
    if (block->kind == kKindOffscreen) {
      LockPixels(GetGWorldPixMap(static_cast<GWorldPtr>(block->data)));
    } else {
      HLock(static_cast<Handle>(block->data));
    }
  }
  description.kind = block->kind;
  description.data = block->data;
  description.width = block->width;
  description.height = block->height;
}

void Runtime::State::unlockPicture(void* picture) {
  PictureBlock* block = pictureBlock(picture, "unlockPictureDescription");
  if (!block || block->kind == 0) return;
  if (block->locks == 0) {
    report("unlockPictureDescription: the Picture's description is not locked");
    return;
  }
  if (--block->locks == 0) {
    if (block->kind == kKindOffscreen) {
      UnlockPixels(GetGWorldPixMap(static_cast<GWorldPtr>(block->data)));
    } else {
      HUnlock(static_cast<Handle>(block->data));
    }
  }
}

void Runtime::State::releasePicture(void* object) {
  auto* block = reinterpret_cast<PictureBlock*>(blockOf(object, registry.hostClass(HostKind::Picture)));
  if (block->locks != 0) report("a Picture was destroyed while its description was still locked");
  if (block->kind == kKindOffscreen) {
    DisposeGWorld(static_cast<GWorldPtr>(block->data));
  } else if (block->kind == kKindPictureHandle || block->kind == kKindDib) {
    DisposeHandle(static_cast<Handle>(block->data));
  }
  *block = PictureBlock{};
}

// --- The host API ------------------------------------------------------------------------------

Ref Runtime::pictureFromFile(const std::filesystem::path& path) {
  const std::vector<std::uint8_t> bytes = readWholeFile(path);
  const auto size = static_cast<Size>(bytes.size());
  PicHandle picture = nullptr;
  const OSErr pictErr = QTNewPictureFromPictFileData(&picture, bytes.data(), size);
  if (pictErr == memFullErr) throw Error("pictureFromFile: no memory for " + path.string());
  if (pictErr == noErr) {
    Rect frame{};
    QDGetPictureBounds(picture, &frame);
    try {
      return Ref::adopt(
          state_->newPicture(kKindPictureHandle, picture, frame.right - frame.left, frame.bottom - frame.top));
    } catch (...) {
      KillPicture(picture);
      throw;
    }
  }
  GWorldPtr world = nullptr;
  if (bytes.empty()) throw Error("pictureFromFile: " + path.string() + ": the file is empty");
  if (OSErr err = QTNewGWorldFromImageFileData(&world, bytes.data(), size))
    throw Error("pictureFromFile: " + path.string() + ": " + toolboxReason(err));
  auto rows = rowsOf(world);
  try {
    return Ref::adopt(state_->newPicture(kKindOffscreen, world, rows->width, rows->height));
  } catch (...) {
    DisposeGWorld(world);
    throw;
  }
}

PictureImage Runtime::decodeImageFile(const std::filesystem::path& path) {
  const std::vector<std::uint8_t> bytes = readWholeFile(path);
  if (bytes.empty()) throw Error("decodeImageFile: " + path.string() + ": the file is empty");
  PictureImage image;
  auto pixelsFor = [](void* refCon, SInt32 width, SInt32 height, SInt32* rowBytes) -> void* {
    auto& target = *static_cast<PictureImage*>(refCon);
    target.width = width;
    target.height = height;
    target.argb.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    *rowBytes = 4 * width;
    return target.argb.data();
  };
  if (OSErr err = QTDecodeImageFileData(bytes.data(), static_cast<Size>(bytes.size()), pixelsFor, &image))
    throw Error("decodeImageFile: " + path.string() + ": " + toolboxReason(err));
  // The words hold the bytes A, R, G, B as they lie in memory; as numbers they are 0xAARRGGBB.
  for (std::uint32_t& word : image.argb) {
    std::uint8_t b[4];
    std::memcpy(b, &word, 4);
    word = std::uint32_t{b[0]} << 24 | std::uint32_t{b[1]} << 16 | std::uint32_t{b[2]} << 8 | b[3];
  }
  return image;
}

Ref Runtime::pictureFromPixels(const PictureImage& image) {
  if (image.width <= 0 || image.height <= 0 ||
      image.argb.size() != static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height)) {
    throw Error("pictureFromPixels: " + std::to_string(image.argb.size()) + " pixels do not make a " +
                std::to_string(image.width) + "x" + std::to_string(image.height) + " picture");
  }
  GWorldPtr world = newWorld(k32ARGBPixelFormat, image.width, image.height);
  if (!world) throw Error("pictureFromPixels: no memory for a world of " + std::to_string(image.width) + "x" +
                          std::to_string(image.height));
  // The words are 0xAARRGGBB; the world's pixels are the bytes A, R, G, B in that order,
  // whatever order the machine keeps a word's bytes in.
  // A word's bytes most significant first, stored whole (four byte stores cost as much
  // again on every picture a program hands over).
  const WorldRows rows = *rowsOf(world);
  const std::uint32_t* word = image.argb.data();
  for (std::int32_t y = 0; y < image.height; ++y) {
    std::uint8_t* p = rowOf(rows, y);
    for (std::int32_t x = 0; x < image.width; ++x, ++word, p += 4) {
      std::uint32_t bigEndian = *word;
      if constexpr (std::endian::native == std::endian::little) bigEndian = __builtin_bswap32(bigEndian);
      std::memcpy(p, &bigEndian, 4);
    }
  }
  try {
    return Ref::adopt(state_->newPicture(kKindOffscreen, world, image.width, image.height));
  } catch (...) {
    DisposeGWorld(world);
    throw;
  }
}

PictureInfo Runtime::pictureInfo(const Ref& picture) const {
  PictureBlock* block = picture ? state_->pictureBlock(picture.get(), "pictureInfo") : nullptr;
  if (!block) throw Error("pictureInfo: expects a live Picture");
  return {static_cast<PictureKind>(block->kind), block->width, block->height};
}

PictureImage Runtime::picturePixels(const Ref& picture) const {
  PictureBlock* block = picture ? state_->pictureBlock(picture.get(), "picturePixels") : nullptr;
  if (!block) throw Error("picturePixels: expects a live Picture");
  const PictureOf source(*block, "picturePixels");
  GWorldPtr world = nullptr;
  if (OSErr err = QTNewGWorldFromPicture(&world, source.get())) throw Error("picturePixels: " + toolboxReason(err));
  const WorldRows rows = *rowsOf(world);
  PictureImage image;
  image.width = rows.width;
  image.height = rows.height;
  try {
    image.argb.resize(static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height));
  } catch (...) {
    DisposeGWorld(world);
    throw;
  }
  std::uint32_t* word = image.argb.data();
  for (std::int32_t y = 0; y < image.height; ++y) {
    const std::uint8_t* p = rowOf(rows, y);
    for (std::int32_t x = 0; x < image.width; ++x, ++word, p += 4)
      *word = std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
  }
  DisposeGWorld(world);
  return image;
}

void Runtime::savePicture(const Ref& picture, const std::filesystem::path& path) const {
  PictureBlock* block = picture ? state_->pictureBlock(picture.get(), "savePicture") : nullptr;
  if (!block) throw Error("savePicture: expects a live Picture");
  const PictureOf source(*block, "savePicture");
  const std::string extension = foldedName(path.extension().string());
  const auto fileType = fileTypeForExtension(extension);
  if (!fileType)
    throw Error("savePicture: no image format for the extension '" + extension + "' of " + path.string());
  Handle encoded = nullptr;
  if (OSErr err = QTNewImageFileDataFromPicture(&encoded, source.get(), *fileType))
    throw Error("savePicture: " + path.string() + ": " + toolboxReason(err));
  // Replaced whole, never emptied and rewritten: a crash midway leaves the old picture.
  const OSErr written = QTFileWriteWhole(path.c_str(), *encoded, static_cast<std::size_t>(GetHandleSize(encoded)));
  DisposeHandle(encoded);
  if (written != noErr) throw Error("savePicture: cannot write " + path.string());
}

}  // namespace orva
