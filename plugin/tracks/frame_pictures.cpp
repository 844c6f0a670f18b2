#include "tracks/frame_pictures.h"

#include <climits>
#include <cstdint>
#include <cstring>
#include <emmintrin.h>

namespace {

constexpr int32_t kDIBHeaderSize = 40;

void StoreU32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

uint8_t Expand5(uint32_t v) { return static_cast<uint8_t>((v << 3) | (v >> 2)); }
uint8_t Expand6(uint32_t v) { return static_cast<uint8_t>((v << 2) | (v >> 4)); }

// One row of the world as DIB pixels (B, G, R, A); the format is known to BytesPerPixel.
// The format is looked at once a row, not once a pixel.
void ConvertRow(OSType format, const uint8_t* in, int32_t width, uint8_t* out) {
  auto put = [&out](uint8_t a, uint8_t r, uint8_t g, uint8_t b) {
    out[0] = b, out[1] = g, out[2] = r, out[3] = a;
    out += 4;
  };
  switch (format) {
    case k32ARGBPixelFormat: {
      // A, R, G, B to B, G, R, A: each pixel's four bytes reversed. The usual Picture is a
      // 32-bit world, so four pixels at a time: the bytes of each 16-bit half swapped, then
      // the halves.
      int32_t x = 0;
      for (; x + 4 <= width; x += 4, in += 16, out += 16) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
        v = _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8));
        v = _mm_shufflehi_epi16(_mm_shufflelo_epi16(v, _MM_SHUFFLE(2, 3, 0, 1)), _MM_SHUFFLE(2, 3, 0, 1));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), v);
      }
      for (; x < width; ++x, in += 4, out += 4) {
        uint32_t word;
        std::memcpy(&word, in, 4);
        word = __builtin_bswap32(word);
        std::memcpy(out, &word, 4);
      }
      break;
    }
    case k32BGRAPixelFormat:
      std::memcpy(out, in, static_cast<size_t>(width) * 4);
      break;
    case k32RGBAPixelFormat:
      for (int32_t x = 0; x < width; ++x, in += 4) put(in[3], in[0], in[1], in[2]);
      break;
    case k24RGBPixelFormat:
      for (int32_t x = 0; x < width; ++x, in += 3) put(0xFF, in[0], in[1], in[2]);
      break;
    case k24BGRPixelFormat:
      for (int32_t x = 0; x < width; ++x, in += 3) put(0xFF, in[2], in[1], in[0]);
      break;
    case k16BE555PixelFormat:
      for (int32_t x = 0; x < width; ++x, in += 2) {
        const uint32_t v = uint32_t{in[0]} << 8 | in[1];
        put(0xFF, Expand5(v >> 10 & 31), Expand5(v >> 5 & 31), Expand5(v & 31));
      }
      break;
    case k16LE555PixelFormat:
      for (int32_t x = 0; x < width; ++x, in += 2) {
        const uint32_t v = uint32_t{in[1]} << 8 | in[0];
        put(0xFF, Expand5(v >> 10 & 31), Expand5(v >> 5 & 31), Expand5(v & 31));
      }
      break;
    case k16LE565PixelFormat:
      for (int32_t x = 0; x < width; ++x, in += 2) {
        const uint32_t v = uint32_t{in[1]} << 8 | in[0];
        put(0xFF, Expand5(v >> 11 & 31), Expand6(v >> 5 & 63), Expand5(v & 31));
      }
      break;
    default:
      break;
  }
}

int32_t BytesPerPixel(OSType format) {
  switch (format) {
    case k32ARGBPixelFormat: case k32BGRAPixelFormat: case k32RGBAPixelFormat: return 4;
    case k24RGBPixelFormat: case k24BGRPixelFormat: return 3;
    case k16BE555PixelFormat: case k16LE555PixelFormat: case k16LE565PixelFormat: return 2;
    default: return 0;
  }
}

// Whether the world is a 32-bit ARGB world with some alpha byte set: the usual Picture.
// Its picture then holds the world's own bytes, so it is made from the world at once,
// without a DIB in between (a frame-sized copy and allocation saved on every frame a track
// draws). A world whose alpha bytes are all zero keeps the DIB path, which reads it as opaque.
bool IsArgbWorldWithAlpha(GWorldPtr world) {
  PixMapHandle pixels = GetGWorldPixMap(world);
  if (pixels == nullptr || QTGetPixMapHandlePixelFormat(pixels) != k32ARGBPixelFormat) return false;
  Rect bounds{};
  GetPortBounds(world, &bounds);
  const int32_t width = bounds.right - bounds.left;
  const int32_t height = bounds.bottom - bounds.top;
  const int32_t rowBytes = QTGetPixMapHandleRowBytes(pixels);
  if (width <= 0 || height <= 0 || rowBytes < width * 4) return false;
  const GWorldFlags savedState = GetPixelsState(pixels);
  LockPixels(pixels);
  const auto* base = reinterpret_cast<const uint8_t*>(GetPixBaseAddr(pixels));
  bool alpha = false;
  for (int32_t y = 0; base != nullptr && y < height && !alpha; ++y) {
    const uint8_t* p = base + static_cast<size_t>(y) * static_cast<size_t>(rowBytes);
    for (int32_t x = 0; x < width; ++x)
      if (p[4 * x] != 0) {
        alpha = true;
        break;
      }
  }
  SetPixelsState(pixels, savedState);
  return alpha;
}

}  // namespace

Handle DIBFromGWorld(GWorldPtr world) {
  if (world == nullptr) return nullptr;
  PixMapHandle pixels = GetGWorldPixMap(world);
  Rect bounds{};
  GetPortBounds(world, &bounds);
  const int32_t width = bounds.right - bounds.left;
  const int32_t height = bounds.bottom - bounds.top;
  const OSType format = QTGetPixMapHandlePixelFormat(pixels);
  const int32_t rowBytes = QTGetPixMapHandleRowBytes(pixels);
  const int32_t pixelBytes = BytesPerPixel(format);
  if (width <= 0 || height <= 0 || pixelBytes == 0 || rowBytes < width * pixelBytes) return nullptr;

  const uint64_t dibBytes = uint64_t{kDIBHeaderSize} + uint64_t{static_cast<uint32_t>(width)} * uint32_t(height) * 4;
  if (dibBytes > INT32_MAX) return nullptr;
  const auto imageBytes = static_cast<int32_t>(dibBytes - kDIBHeaderSize);
  // Every row is written below, so only the header needs clearing: clearing the whole
  // handle would cost a frame-sized pass of its own.
  Handle dib = NewHandle(static_cast<Size>(dibBytes));
  if (dib == nullptr) return nullptr;
  auto* out = reinterpret_cast<uint8_t*>(*dib);
  std::memset(out, 0, kDIBHeaderSize);
  StoreU32(out, kDIBHeaderSize);
  StoreU32(out + 4, static_cast<uint32_t>(width));
  StoreU32(out + 8, static_cast<uint32_t>(height));
  out[12] = 1;                                       // planes
  out[14] = 32;                                      // bits per pixel; compression 0 (plain)
  StoreU32(out + 20, static_cast<uint32_t>(imageBytes));

  // The world may already be locked by its owner; leave its state as it was found.
  const GWorldFlags savedState = GetPixelsState(pixels);
  LockPixels(pixels);
  const auto* base = reinterpret_cast<const uint8_t*>(GetPixBaseAddr(pixels));
  if (base != nullptr) {
    for (int32_t y = 0; y < height; ++y) {
      const uint8_t* row = base + static_cast<size_t>(y) * static_cast<size_t>(rowBytes);
      // A DIB whose height is positive holds its bottom row first.
      uint8_t* dibRow = out + kDIBHeaderSize + static_cast<size_t>(height - 1 - y) * static_cast<size_t>(width) * 4;
      ConvertRow(format, row, width, dibRow);
    }
  }
  SetPixelsState(pixels, savedState);
  if (base == nullptr) {
    DisposeHandle(dib);
    return nullptr;
  }
  return dib;
}

FramePicture::FramePicture(HostObject picture) {
  if (picture == nullptr) return;
  PictureDescription description{};
  lockPictureDescription(picture, &description);
  host_ = picture;
  switch (description.kind) {
    case kPictureKindDIB:
      picture_ = GetPICTFromDIB(static_cast<Handle>(description.data));
      owned_ = true;
      break;
    case kPictureKindPicHandle:
      // Already a picture: drawn as the Picture lends it, never killed here.
      picture_ = static_cast<PicHandle>(description.data);
      break;
    case kPictureKindGWorld:
      if (IsArgbWorldWithAlpha(static_cast<GWorldPtr>(description.data))) {
        // The runtime makes a picture of a live world as it makes one of a DIB.
        picture_ = GetPICTFromDIB(static_cast<Handle>(description.data));
        owned_ = true;
      } else if (Handle dib = DIBFromGWorld(static_cast<GWorldPtr>(description.data))) {
        picture_ = GetPICTFromDIB(dib);
        owned_ = true;
        DisposeHandle(dib);
      }
      break;
    default:
      break;  // a Picture without pixels draws nothing: the frame stays blank
  }
}

FramePicture::~FramePicture() {
  if (owned_ && picture_ != nullptr) KillPicture(picture_);
  if (host_ != nullptr) unlockPictureDescription(host_);
}
