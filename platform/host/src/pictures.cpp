// The host's Picture: pixels in one of the three forms the plugin is shown (a picture handle,
// an offscreen world or a DIB handle), all of them made and disposed of through the media
// runtime's toolbox calls, and the image files host programs read and write.
#include <cstring>
#include <fstream>
#include <iterator>
#include <new>
#include <optional>

#include "imaging/Dib.h"
#include "imaging/ImageFile.h"
#include "imaging/Pict.h"
#include "imaging/PixelBuffer.h"
#include "names.h"
#include "api/MacMemory.h"
#include "api/QuickDraw.h"
#include "state.h"

namespace orva {
namespace {

namespace img = qt::imaging;

constexpr std::int32_t kKindPictureHandle = 1;
constexpr std::int32_t kKindOffscreen = 4;
constexpr std::int32_t kKindDib = 5;

std::optional<img::PixelFormat> layoutOf(OSType pixelFormat) {
  switch (pixelFormat) {
    case k16BE555PixelFormat: return img::PixelFormat::xrgb1555be;
    case k24RGBPixelFormat: return img::PixelFormat::rgb24;
    case k32ARGBPixelFormat: return img::PixelFormat::argb32;
    case k24BGRPixelFormat: return img::PixelFormat::bgr24;
    default: return std::nullopt;
  }
}

// The pixels of a live world, read in place; nothing for anything else.
std::optional<img::PixelView> worldView(GWorldPtr world) {
  PixMapHandle pixMap = GetGWorldPixMap(world);
  if (!pixMap) return std::nullopt;
  auto layout = layoutOf(QTGetPixMapHandlePixelFormat(pixMap));
  Rect bounds{};
  GetPortBounds(world, &bounds);
  if (!layout) return std::nullopt;
  return img::PixelView{reinterpret_cast<std::uint8_t*>(GetPixBaseAddr(pixMap)), bounds.right - bounds.left,
                        bounds.bottom - bounds.top, QTGetPixMapHandleRowBytes(pixMap), *layout};
}

// A new world of the format at (0, 0, width, height), or nullptr.
GWorldPtr newWorld(OSType pixelFormat, std::int32_t width, std::int32_t height) {
  if (width <= 0 || height <= 0 || width > 32767 || height > 32767) return nullptr;
  Rect bounds{0, 0, static_cast<std::int16_t>(height), static_cast<std::int16_t>(width)};
  GWorldPtr world = nullptr;
  if (QTNewGWorld(&world, pixelFormat, &bounds, nullptr, nullptr, 0) != noErr) return nullptr;
  return world;
}

// A 32-bit world holding the pixels (converted to its layout), or nullptr.
GWorldPtr worldHolding(const img::ConstPixelView& pixels) {
  GWorldPtr world = newWorld(k32ARGBPixelFormat, pixels.width, pixels.height);
  if (!world) return nullptr;
  auto view = worldView(world);
  if (!view || !img::convertPixels(pixels, *view)) {
    DisposeGWorld(world);
    return nullptr;
  }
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

// A picture file: 512 bytes of its own, then a pixel picture this runtime can decode.
bool isPictureFile(std::span<const std::uint8_t> bytes) {
  if (bytes.size() <= img::kPictFileHeaderSize) return false;
  return img::decodePict(bytes.subspan(img::kPictFileHeaderSize)).ok();
}

img::PixelBuffer pixelsOf(const PictureBlock& block, const char* context) {
  auto fail = [&](const std::string& why) -> img::PixelBuffer { throw Error(std::string(context) + ": " + why); };
  switch (block.kind) {
    case kKindOffscreen: {
      auto view = worldView(static_cast<GWorldPtr>(block.data));
      if (!view) return fail("the Picture's offscreen is gone");
      auto copy = img::PixelBuffer::create(view->width, view->height, view->format);
      if (!copy || !img::convertPixels(*view, copy->view())) return fail("no memory for the pixels");
      return std::move(copy.value());
    }
    case kKindPictureHandle:
    case kKindDib: {
      auto bytes = handleBytes(static_cast<Handle>(block.data));
      if (!bytes) return fail("the Picture's handle is gone");
      auto decoded = block.kind == kKindDib ? img::decodeDib(*bytes) : img::decodePict(*bytes);
      if (!decoded) return fail(decoded.message());
      return std::move(decoded.value());
    }
    default: return fail("the Picture holds no pixels");
  }
}

std::optional<img::ImageFileFormat> formatForExtension(std::string extension) {
  extension = foldedName(extension);
  if (extension == ".png") return img::ImageFileFormat::png;
  if (extension == ".jpg" || extension == ".jpeg") return img::ImageFileFormat::jpeg;
  if (extension == ".bmp") return img::ImageFileFormat::bmp;
  if (extension == ".tif" || extension == ".tiff") return img::ImageFileFormat::tiff;
  if (extension == ".gif") return img::ImageFileFormat::gif;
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
  auto view = worldView(static_cast<GWorldPtr>(world));
  if (!view) {
    report("ORVABuildPictureFromGWorld: no live offscreen world");
    return nullptr;
  }
  GWorldPtr own = static_cast<GWorldPtr>(world);
  if (!adopt) {
    own = newWorld(QTGetPixMapHandlePixelFormat(GetGWorldPixMap(static_cast<GWorldPtr>(world))), view->width,
                   view->height);
    auto copy = own ? worldView(own) : std::nullopt;
    if (!copy || !img::copyPixels(*view, view->bounds(), *copy, 0, 0)) {
      if (own) DisposeGWorld(own);
      report("ORVABuildPictureFromGWorld: no memory for a copy of the world");
      return nullptr;
    }
  }
  try {
    return newPicture(kKindOffscreen, own, view->width, view->height);
  } catch (...) {
    if (!adopt) DisposeGWorld(own);
    throw;
  }
}

void* Runtime::State::pictureFromDib(void* dib, bool adopt) {
  auto bytes = handleBytes(static_cast<Handle>(dib));
  auto layout = bytes ? img::readDibLayout(*bytes) : img::Result<img::DibLayout>(img::ErrorCode::invalidArgument, "");
  if (!layout) {
    report("ORVABuildPictureFromDIB: not a live handle holding a DIB" +
           (bytes ? ": " + layout.message() : std::string()));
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
    return newPicture(kKindDib, own, layout->width, layout->height);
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
  if (isPictureFile(bytes)) {
    const auto picture = std::span<const std::uint8_t>(bytes).subspan(img::kPictFileHeaderSize);
    auto frame = img::readPictFrame(picture);
    Handle h = handleWith(picture);
    if (!h) throw Error("pictureFromFile: no memory for " + path.string());
    try {
      return Ref::adopt(state_->newPicture(kKindPictureHandle, h, frame->width(), frame->height()));
    } catch (...) {
      DisposeHandle(h);
      throw;
    }
  }
  auto pixels = img::readImageFile(bytes);
  if (!pixels) throw Error("pictureFromFile: " + path.string() + ": " + pixels.message());
  GWorldPtr world = worldHolding(pixels->view());
  if (!world) throw Error("pictureFromFile: no memory for the pixels of " + path.string());
  try {
    return Ref::adopt(state_->newPicture(kKindOffscreen, world, pixels->width(), pixels->height()));
  } catch (...) {
    DisposeGWorld(world);
    throw;
  }
}

Ref Runtime::pictureFromPixels(const PictureImage& image) {
  if (image.width <= 0 || image.height <= 0 ||
      image.argb.size() != static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height)) {
    throw Error("pictureFromPixels: " + std::to_string(image.argb.size()) + " pixels do not make a " +
                std::to_string(image.width) + "x" + std::to_string(image.height) + " picture");
  }
  // The words are 0xAARRGGBB; as bytes in memory they are the A, R, G, B of argb32 only on a
  // big-endian machine, so they go through the row converter.
  auto pixels = img::PixelBuffer::create(image.width, image.height, img::PixelFormat::argb32);
  if (!pixels) throw Error("pictureFromPixels: " + pixels.message());
  for (std::int32_t y = 0; y < image.height; ++y) {
    img::packRowFromArgb(image.argb.data() + static_cast<std::size_t>(y) * image.width, image.width,
                         img::PixelFormat::argb32, pixels->view().row(y));
  }
  GWorldPtr world = worldHolding(pixels->view());
  if (!world) throw Error("pictureFromPixels: no memory for a world of " + std::to_string(image.width) + "x" +
                          std::to_string(image.height));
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
  img::PixelBuffer pixels = pixelsOf(*block, "picturePixels");
  PictureImage image;
  image.width = pixels.width();
  image.height = pixels.height();
  image.argb.resize(static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height));
  for (std::int32_t y = 0; y < image.height; ++y) {
    img::unpackRowToArgb(pixels.view().row(y), pixels.format(), image.width,
                         image.argb.data() + static_cast<std::size_t>(y) * image.width);
  }
  return image;
}

void Runtime::savePicture(const Ref& picture, const std::filesystem::path& path) const {
  PictureBlock* block = picture ? state_->pictureBlock(picture.get(), "savePicture") : nullptr;
  if (!block) throw Error("savePicture: expects a live Picture");
  const std::string extension = foldedName(path.extension().string());
  img::PixelBuffer pixels = pixelsOf(*block, "savePicture");
  std::vector<std::uint8_t> bytes;
  if (extension == ".pct" || extension == ".pict") {
    auto picturePart = img::encodePict(pixels.view());
    if (!picturePart) throw Error("savePicture: " + picturePart.message());
    bytes.assign(img::kPictFileHeaderSize, 0);
    bytes.insert(bytes.end(), picturePart->begin(), picturePart->end());
  } else if (auto format = formatForExtension(extension)) {
    auto encoded = img::writeImageFile(*format, pixels.view());
    if (!encoded) throw Error("savePicture: " + path.string() + ": " + encoded.message());
    bytes = std::move(encoded.value());
  } else {
    throw Error("savePicture: no image format for the extension '" + extension + "' of " + path.string());
  }
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  file.close();
  if (!file) throw Error("savePicture: cannot write " + path.string());
}

}  // namespace orva
