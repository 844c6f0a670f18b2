// The drawing calls: into the current port, in its own coordinates, clipped to its pixels.
#include <new>

#include "imaging/Pict.h"
#include "imaging/offscreen_worlds.h"
#include "imaging/picture_handles.h"
#include "qt/MacMemory.h"

using namespace qt;
using namespace qt::quickdraw;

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
  auto pixels = PicturePixels(myPicture);
  if (!pixels) return;
  try {
    (void)world->scaler.draw(pixels->view(), pixels->view().bounds(), ViewOf(*world), target);
  } catch (const std::bad_alloc&) {
    // No memory for the scaler's scratch: nothing drawn, as for any picture that fails.
  }
}

// A picture is a handle: the Memory Manager refuses nil and dead ones without touching them.
void KillPicture(PicHandle myPicture) { DisposeHandle(reinterpret_cast<Handle>(myPicture)); }

}  // extern "C"
