// Picture handles and their conversions to and from Windows DIBs.
#include "imaging/picture_handles.h"

#include <new>

#include "imaging/Dib.h"
#include "imaging/Pict.h"
#include "imaging/handle_bytes.h"
#include "imaging/offscreen_worlds.h"
#include "qt/QTML.h"
#include "runtime/failpoints.h"

namespace qt::quickdraw {

using imaging::PixelFormat;

PicHandle NewPictureHandle(const imaging::ConstPixelView& pixels) {
  imaging::PictWriteOptions options;
  options.pixelSize = pixels.format == PixelFormat::xrgb1555be ? 16 : 32;
  try {
    auto bytes = imaging::encodePict(pixels, options);
    if (!bytes) return nullptr;
    return reinterpret_cast<PicHandle>(handles::NewHandleWithBytes(bytes.value()));
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

bool LooksLikePicture(std::span<const uint8_t> bytes) {
  // After the size word and the frame: the version opcode and version 2.
  return bytes.size() >= 14 && bytes[10] == 0x00 && bytes[11] == 0x11 && bytes[12] == 0x02 &&
         bytes[13] == 0xFF && imaging::readPictFrame(bytes).ok();
}

std::optional<imaging::PixelBuffer> PicturePixels(PicHandle picture) {
  auto bytes = handles::HandleBytes(reinterpret_cast<Handle>(picture));
  if (!bytes) return std::nullopt;
  try {
    auto pixels = imaging::decodePict(*bytes);
    if (!pixels) return std::nullopt;
    return std::move(pixels.value());
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
}

}  // namespace qt::quickdraw

using namespace qt;
using namespace qt::quickdraw;

extern "C" {

PicHandle GetPICTFromDIB(Handle dib) {
  if (InjectedFailure("GetPICTFromDIB") != noErr) return nullptr;
  if (GrafPortObject* world = LiveWorld(dib)) return NewPictureHandle(ViewOf(*world));
  auto bytes = handles::HandleBytes(dib);
  if (!bytes) return nullptr;
  try {
    if (LooksLikePicture(*bytes)) {
      // Copied only once it is known to draw: a caller cannot tell a copy from a conversion.
      if (!imaging::decodePict(*bytes)) return nullptr;
      return reinterpret_cast<PicHandle>(handles::NewHandleWithBytes(*bytes));
    }
    auto pixels = imaging::decodeDib(*bytes);
    if (!pixels) return nullptr;
    return NewPictureHandle(pixels->view());
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

Handle GetDIBFromPICT(PicHandle pict) {
  if (InjectedFailure("GetDIBFromPICT") != noErr) return nullptr;
  auto pixels = PicturePixels(pict);
  if (!pixels) return nullptr;
  imaging::DibWriteOptions options;
  options.bitCount = imaging::hasAlpha(pixels->format()) ? 32 : 24;
  try {
    auto dib = imaging::encodeDib(pixels->view(), options);
    if (!dib) return nullptr;
    return handles::NewHandleWithBytes(dib.value());
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

}  // extern "C"
