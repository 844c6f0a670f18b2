// Picture handles and their conversions to and from Windows DIBs.
#include "quickdraw/picture_handles.h"

#include <cstring>
#include <emmintrin.h>
#include <new>

#include "imaging/Dib.h"
#include "imaging/Pict.h"
#include "memory/handle_bytes.h"
#include "quickdraw/offscreen_worlds.h"
#include "api/QTML.h"
#include "runtime/failpoints.h"

namespace qt::quickdraw {

using imaging::PixelFormat;

namespace {

// The row layout a picture of these pixels stores.
PixelFormat PictureRowFormat(PixelFormat format) {
  if (format == PixelFormat::xrgb1555be) return PixelFormat::xrgb1555be;
  return imaging::hasAlpha(format) ? PixelFormat::argb32 : PixelFormat::xrgb32;
}

// A new handle laid out as a plain picture whose rows the caller fills through `rows`;
// nil when the picture cannot be plain (too wide for one pixel map) or memory runs out.
Handle NewPlainPictureHandle(int32_t width, int32_t height, PixelFormat rowFormat, imaging::PixelView& rows) {
  const size_t size = imaging::plainPictByteCount(width, height, rowFormat);
  if (size == 0 || size > static_cast<size_t>(kMaxHandleSize)) return nullptr;
  Handle handle = NewHandle(static_cast<Size>(size));
  if (handle == nullptr) return nullptr;
  if (auto bytes = memory::HandleBytes(handle)) {
    if (auto view = imaging::layoutPlainPict(*bytes, width, height, rowFormat)) {
      rows = view.value();
      return handle;
    }
  }
  DisposeHandle(handle);
  return nullptr;
}

// A word whose first byte in memory alone is set, in whatever order the machine keeps words.
constexpr uint8_t kOpaqueFirstByte[4] = {0xFF, 0, 0, 0};


// The usual DIBs, 24 and 32 bits without colour masks, written straight from their rows
// into the picture's: one pass, no image in between. Answers whether it could take the
// DIB; a handle it could not allocate is then nil.
bool PictureFromPlainDib(std::span<const uint8_t> dib, PicHandle& picture) {
  auto layoutResult = imaging::readDibLayout(dib);
  if (!layoutResult) return false;
  const imaging::DibLayout& L = layoutResult.value();
  if (L.compression != 0 || (L.bitCount != 24 && L.bitCount != 32)) return false;
  auto rowOf = [&](int32_t y) {  // image row y (top first) in the bitmap's memory
    const int32_t stored = L.topDown ? y : L.height - 1 - y;
    return dib.data() + L.pixelOffset + static_cast<size_t>(stored) * L.rowBytes;
  };
  // As decodeDib reads them: a 32-bit DIB whose fourth bytes are all zero has no alpha.
  bool alpha = false;
  for (int32_t y = 0; y < L.height && !alpha && L.bitCount == 32; ++y) {
    const uint8_t* p = rowOf(y);
    for (int32_t x = 0; x < L.width; ++x)
      if (p[4 * x + 3] != 0) {
        alpha = true;
        break;
      }
  }
  if (imaging::plainPictByteCount(L.width, L.height, PixelFormat::argb32) == 0) return false;
  imaging::PixelView rows;
  Handle handle = NewPlainPictureHandle(L.width, L.height, alpha ? PixelFormat::argb32 : PixelFormat::xrgb32, rows);
  picture = reinterpret_cast<PicHandle>(handle);
  if (handle == nullptr) return true;
  for (int32_t y = 0; y < L.height; ++y) {
    const uint8_t* p = rowOf(y);
    uint8_t* d = rows.row(y);
    if (L.bitCount == 32) {
      // B, G, R, A bytes to A, R, G, B: each pixel's four bytes reversed, a word at a time;
      // without alpha the unused first byte reads 0xFF.
      uint32_t opaque = 0;
      if (!alpha) std::memcpy(&opaque, kOpaqueFirstByte, 4);
      // Four pixels at a time, as a track draws every frame through here: the bytes of each
      // 16-bit half swapped, then the halves.
      const __m128i opaque4 = _mm_set1_epi32(static_cast<int32_t>(opaque));
      int32_t x = 0;
      for (; x + 4 <= L.width; x += 4, p += 16, d += 16) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        v = _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8));
        v = _mm_shufflehi_epi16(_mm_shufflelo_epi16(v, _MM_SHUFFLE(2, 3, 0, 1)), _MM_SHUFFLE(2, 3, 0, 1));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d), _mm_or_si128(v, opaque4));
      }
      for (; x < L.width; ++x, p += 4, d += 4) {
        uint32_t word;
        std::memcpy(&word, p, 4);
        word = __builtin_bswap32(word) | opaque;
        std::memcpy(d, &word, 4);
      }
    } else {
      for (int32_t x = 0; x < L.width; ++x, p += 3, d += 4) d[0] = 0xFF, d[1] = p[2], d[2] = p[1], d[3] = p[0];
    }
  }
  return true;
}

}  // namespace

// Written plain: the rows are copied, never packed, so that drawing reads them in place.
PicHandle NewPictureHandle(const imaging::ConstPixelView& pixels) {
  if (!imaging::validateView(pixels)) return nullptr;
  const PixelFormat rowFormat = PictureRowFormat(pixels.format);
  try {
    if (imaging::plainPictByteCount(pixels.width, pixels.height, rowFormat) != 0) {
      imaging::PixelView rows;
      Handle handle = NewPlainPictureHandle(pixels.width, pixels.height, rowFormat, rows);
      if (handle == nullptr) return nullptr;
      if (!imaging::convertPixels(pixels, rows)) {
        DisposeHandle(handle);
        return nullptr;
      }
      return reinterpret_cast<PicHandle>(handle);
    }
    // Wider than one pixel map: side-by-side strips, still plain.
    imaging::PictWriteOptions options;
    options.pixelSize = rowFormat == PixelFormat::xrgb1555be ? 16 : 32;
    options.packed = false;
    auto bytes = imaging::encodePict(pixels, options);
    if (!bytes) return nullptr;
    return reinterpret_cast<PicHandle>(memory::NewHandleWithBytes(bytes.value()));
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

OSErr ViewPicturePixels(PicHandle picture, imaging::PixelBuffer& storage, imaging::ConstPixelView& pixels) {
  if (picture != nullptr)
    if (auto bytes = memory::HandleBytes(reinterpret_cast<Handle>(picture)))
      if (std::optional<imaging::ConstPixelView> plain = imaging::plainPictPixels(*bytes)) {
        pixels = *plain;
        return noErr;
      }
  if (OSErr err = ReadPicturePixels(picture, storage)) return err;
  pixels = storage.view();
  return noErr;
}

PicHandle NewWhitePictureHandle(int32_t width, int32_t height, imaging::PixelView& rows) {
  try {
    Handle handle = NewPlainPictureHandle(width, height, PixelFormat::xrgb32, rows);
    if (handle == nullptr) return nullptr;
    for (int32_t y = 0; y < rows.height; ++y) std::memset(rows.row(y), 0xFF, static_cast<size_t>(rows.width) * 4);
    return reinterpret_cast<PicHandle>(handle);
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
  auto bytes = memory::HandleBytes(reinterpret_cast<Handle>(picture));
  if (!bytes) return std::nullopt;
  try {
    auto pixels = imaging::decodePict(*bytes);
    if (!pixels) return std::nullopt;
    return std::move(pixels.value());
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
}

OSErr ReadPicturePixels(PicHandle picture, imaging::PixelBuffer& pixels) {
  if (picture == nullptr) return nilHandleErr;
  auto bytes = memory::HandleBytes(reinterpret_cast<Handle>(picture));
  if (!bytes) return memWZErr;
  try {
    auto decoded = imaging::decodePict(*bytes);
    if (!decoded) return decoded.code() == imaging::ErrorCode::outOfMemory ? memFullErr : codecBadDataErr;
    pixels = std::move(decoded.value());
    return noErr;
  } catch (const std::bad_alloc&) {
    return memFullErr;
  }
}

}  // namespace qt::quickdraw

using namespace qt;
using namespace qt::quickdraw;

extern "C" {

PicHandle GetPICTFromDIB(Handle dib) {
  if (InjectedFailure("GetPICTFromDIB") != noErr) return nullptr;
  if (GrafPortObject* world = LiveWorld(dib)) return NewPictureHandle(ViewOf(*world));
  auto bytes = memory::HandleBytes(dib);
  if (!bytes) return nullptr;
  try {
    if (LooksLikePicture(*bytes)) {
      // Copied only once it is known to draw: a caller cannot tell a copy from a conversion.
      if (!imaging::decodePict(*bytes)) return nullptr;
      return reinterpret_cast<PicHandle>(memory::NewHandleWithBytes(*bytes));
    }
    if (PicHandle picture = nullptr; PictureFromPlainDib(*bytes, picture)) return picture;
    auto pixels = imaging::decodeDib(*bytes);
    if (!pixels) return nullptr;
    return NewPictureHandle(pixels->view());
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

Handle GetDIBFromPICT(PicHandle pict) {
  if (InjectedFailure("GetDIBFromPICT") != noErr) return nullptr;
  try {
    // A plain picture, as every movie frame is, is read where it lies.
    imaging::PixelBuffer storage;
    imaging::ConstPixelView pixels;
    if (ViewPicturePixels(pict, storage, pixels) != noErr) return nullptr;
    imaging::DibWriteOptions options;
    options.bitCount = imaging::hasAlpha(pixels.format) ? 32 : 24;
    // Written straight into the handle: no frame-sized buffer to copy from.
    const size_t size = imaging::dibByteCount(pixels.width, pixels.height, options.bitCount);
    if (size > static_cast<size_t>(kMaxHandleSize)) return nullptr;
    Handle dib = NewHandle(static_cast<Size>(size));
    if (dib == nullptr) return nullptr;
    auto bytes = memory::HandleBytes(dib);
    if (!bytes || !imaging::encodeDibInto(pixels, options, *bytes)) {
      DisposeHandle(dib);
      return nullptr;
    }
    return dib;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

Rect* QDGetPictureBounds(PicHandle picH, Rect* outRect) {
  if (outRect == nullptr) return nullptr;
  *outRect = Rect{0, 0, 0, 0};
  auto bytes = memory::HandleBytes(reinterpret_cast<Handle>(picH));
  if (!bytes) return outRect;
  if (auto frame = imaging::readPictFrame(*bytes)) {
    outRect->top = static_cast<SInt16>(frame->top);
    outRect->left = static_cast<SInt16>(frame->left);
    outRect->bottom = static_cast<SInt16>(frame->bottom);
    outRect->right = static_cast<SInt16>(frame->right);
  }
  return outRect;
}

OSErr QTNewGWorldFromPicture(GWorldPtr* offscreenGWorld, PicHandle picture) {
  if (offscreenGWorld == nullptr) return paramErr;
  imaging::PixelBuffer pixels;
  if (OSErr err = ReadPicturePixels(picture, pixels)) return err;
  const Rect bounds{0, 0, static_cast<SInt16>(pixels.height()), static_cast<SInt16>(pixels.width())};
  GWorldPtr world = nullptr;
  if (OSErr err = MakeWorld("QTNewGWorldFromPicture", &world, k32ARGBPixelFormat, &bounds)) return err;
  if (!imaging::convertPixels(pixels.view(), ViewOf(*LiveWorld(world)))) {
    DisposeGWorld(world);
    return memFullErr;
  }
  *offscreenGWorld = world;
  return noErr;
}

OSErr QTGetDIBSize(Handle dib, SInt32* width, SInt32* height) {
  if (width == nullptr || height == nullptr) return paramErr;
  if (dib == nullptr) return nilHandleErr;
  auto bytes = memory::HandleBytes(dib);
  if (!bytes) return memWZErr;
  auto layout = imaging::readDibLayout(*bytes);
  if (!layout) return layout.code() == imaging::ErrorCode::unsupported ? codecUnimpErr : codecBadDataErr;
  *width = layout->width;
  *height = layout->height;
  return noErr;
}

}  // extern "C"
