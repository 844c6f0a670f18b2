// The drawing calls: into the current port, in its own coordinates, clipped to its pixels.
#include <cstring>
#include <emmintrin.h>
#include <new>

#include "imaging/Pict.h"
#include "memory/handle_bytes.h"
#include "quickdraw/offscreen_worlds.h"
#include "quickdraw/picture_handles.h"
#include "api/MacMemory.h"

using namespace qt;
using namespace qt::quickdraw;

namespace {

// A picture's 32-bit rows drawn at their own size into the world's layouts in one pass,
// byte for byte what the scaler's copy gives, without its colour words in between: the
// draw every video frame of a track's own size makes. False for what it leaves to the
// scaler.
bool CopySameSize(const imaging::ConstPixelView& rows, const imaging::PixelView& port, const imaging::PixelRect& target) {
  using imaging::PixelFormat;
  if (rows.width != target.width() || rows.height != target.height() || !port.bounds().contains(target)) return false;
  if (rows.format != PixelFormat::argb32 && rows.format != PixelFormat::xrgb32) return false;
  const bool opaque = rows.format == PixelFormat::xrgb32;
  const int32_t width = rows.width;
  const int dstBytes = imaging::bytesPerPixel(port.format);
  for (int32_t y = 0; y < rows.height; ++y) {
    const uint8_t* s = rows.row(y);
    uint8_t* d = port.row(target.top + y) + static_cast<ptrdiff_t>(target.left) * dstBytes;
    switch (port.format) {
      case PixelFormat::rgb24: {
        // A track's frames land here, so four pixels at a time: each word moved down past
        // its first byte, then the two in each 64-bit half joined into six bytes. Each store
        // writes two bytes past its six, which the next store or the pixels after it write
        // again; the vector loop stops where those two bytes would leave the row.
        const __m128i firstOfPair = _mm_set1_epi64x(0x0000000000FFFFFF);
        const __m128i secondOfPair = _mm_set1_epi64x(0x0000FFFFFF000000);
        int32_t x = 0;
        for (; x + 5 <= width; x += 4, s += 16, d += 12) {
          const __m128i v = _mm_srli_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s)), 8);
          const __m128i joined =
              _mm_or_si128(_mm_and_si128(v, firstOfPair), _mm_and_si128(_mm_srli_epi64(v, 8), secondOfPair));
          _mm_storel_epi64(reinterpret_cast<__m128i*>(d), joined);
          _mm_storel_epi64(reinterpret_cast<__m128i*>(d + 6), _mm_unpackhi_epi64(joined, joined));
        }
        for (; x < width; ++x, s += 4, d += 3) d[0] = s[1], d[1] = s[2], d[2] = s[3];
        break;
      }
      case PixelFormat::bgr24:
        for (int32_t x = 0; x < width; ++x, s += 4, d += 3) d[0] = s[3], d[1] = s[2], d[2] = s[1];
        break;
      case PixelFormat::argb32:
        if (!opaque) {
          std::memcpy(d, s, static_cast<size_t>(width) * 4);
          break;
        }
        for (int32_t x = 0; x < width; ++x, s += 4, d += 4) d[0] = 0xFF, d[1] = s[1], d[2] = s[2], d[3] = s[3];
        break;
      case PixelFormat::xrgb1555be:
        for (int32_t x = 0; x < width; ++x, s += 4, d += 2) {
          const uint32_t v = uint32_t{s[1]} >> 3 << 10 | uint32_t{s[2]} >> 3 << 5 | uint32_t{s[3]} >> 3;
          d[0] = static_cast<uint8_t>(v >> 8);
          d[1] = static_cast<uint8_t>(v);
        }
        break;
      default:
        return false;  // decided by the first row, so nothing is half drawn
    }
  }
  return true;
}

}  // namespace

extern "C" {

void SetRect(Rect* r, SInt16 left, SInt16 top, SInt16 right, SInt16 bottom) {
  if (r == nullptr) return;
  r->left = left;
  r->top = top;
  r->right = right;
  r->bottom = bottom;
}

void EraseRect(const Rect* r) {
  GrafPortObject* world = CurrentWorld();
  if (world == nullptr || r == nullptr) return;
  imaging::eraseRect(ViewOf(*world), LocalRect(*world, *r));
}

// A picture that does not decode draws nothing: the port keeps what it had.
void DrawPicture(PicHandle myPicture, const Rect* dstRect) {
  GrafPortObject* world = CurrentWorld();
  if (world == nullptr || dstRect == nullptr) return;
  const imaging::PixelRect target = LocalRect(*world, *dstRect);
  if (target.empty()) return;
  try {
    // A plain picture is drawn from its handle's rows as they lie. Its xrgb32 rows may hold
    // anything in their unused byte, which a copy into an xrgb32 world would carry over.
    const imaging::PixelView port = ViewOf(*world);
    if (auto bytes = memory::HandleBytes(reinterpret_cast<Handle>(myPicture))) {
      if (auto rows = imaging::plainPictPixels(*bytes);
          rows && !(rows->format == imaging::PixelFormat::xrgb32 && port.format == imaging::PixelFormat::xrgb32)) {
        if (!CopySameSize(*rows, port, target)) (void)world->scaler.draw(*rows, rows->bounds(), port, target);
        return;
      }
    }
    auto pixels = PicturePixels(myPicture);
    if (!pixels) return;
    (void)world->scaler.draw(pixels->view(), pixels->view().bounds(), port, target);
  } catch (const std::bad_alloc&) {
    // No memory for the scaler's scratch: nothing drawn, as for any picture that fails.
  }
}

// A picture is a handle: the Memory Manager refuses nil and dead ones without touching them.
void KillPicture(PicHandle myPicture) { DisposeHandle(reinterpret_cast<Handle>(myPicture)); }

}  // extern "C"
