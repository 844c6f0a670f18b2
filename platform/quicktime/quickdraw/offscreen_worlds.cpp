// NewGWorld and its kin, the current port, and pixel map access.
#include "quickdraw/offscreen_worlds.h"

#include <memory>
#include <new>

#include "runtime/failpoints.h"

namespace qt::quickdraw {

using imaging::PixelFormat;
using imaging::PixelRect;

// The state is allocated on first use and never destroyed, so calls made while the program's
// static objects are being torn down still find it.
QuickDrawState& QuickDraw() {
  static QuickDrawState* const state = new QuickDrawState;
  return *state;
}

// Looks the address up among the registered worlds without reading through it, so a pointer to a
// disposed world can be passed in and gives null. The calls below rely on this to turn away ports
// they do not know.
GrafPortObject* LiveWorld(const void* port) {
  if (port == nullptr) return nullptr;
  const auto& worlds = QuickDraw().worlds;
  auto found = worlds.find(static_cast<const GrafPortObject*>(port));
  return found != worlds.end() ? found->second : nullptr;
}

// A pixel map handle is the address of a field inside its world, registered by MakeWorld. As in
// LiveWorld, only the address is compared and the handle is not followed.
GrafPortObject* WorldOfPixMap(PixMapHandle pm) {
  if (pm == nullptr) return nullptr;
  const auto& pixMaps = QuickDraw().pixMaps;
  auto found = pixMaps.find(pm);
  return found != pixMaps.end() ? found->second : nullptr;
}

GrafPortObject* WorldOfDevice(GDHandle device) {
  if (device == nullptr) return nullptr;
  const auto& devices = QuickDraw().devices;
  auto found = devices.find(device);
  return found != devices.end() ? found->second : nullptr;
}

GrafPortObject* CurrentWorld() { return LiveWorld(QuickDraw().currentPort); }

// The view refers to the world's own pixels, so drawing through it changes the world, and it must
// not be used after DisposeGWorld.
imaging::PixelView ViewOf(GrafPortObject& world) { return world.pixels.view(); }

PixelRect ToPixelRect(const Rect& r) { return {r.left, r.top, r.right, r.bottom}; }

// Moves a rectangle from the port's coordinates to pixel positions counted from the world's top
// left corner. With bounds starting at left 10, top 20, a rectangle at left 15, top 30 lands at 5,
// 10. Nothing is clipped, so the result may be negative or reach past the pixels.
PixelRect LocalRect(const GrafPortObject& world, const Rect& r) {
  return {r.left - world.bounds.left, r.top - world.bounds.top, r.right - world.bounds.left,
          r.bottom - world.bounds.top};
}

std::optional<Rect> SourceArea(PixMapHandle pm, const Rect* srcRect) {
  GrafPortObject* world = WorldOfPixMap(pm);
  if (world == nullptr) return std::nullopt;
  // The caller's rectangle is returned unchecked, in port coordinates, even if it lies outside the
  // world. SourceView is the one that refuses such a rectangle.
  if (srcRect != nullptr) return *srcRect;
  Rect bounds{};
  GetPortBounds(world, &bounds);
  return bounds;
}

std::optional<imaging::ConstPixelView> SourceView(PixMapHandle pm, const Rect* srcRect) {
  GrafPortObject* world = WorldOfPixMap(pm);
  if (world == nullptr) return std::nullopt;
  imaging::PixelView all = ViewOf(*world);
  if (srcRect == nullptr) return imaging::ConstPixelView(all);
  PixelRect local = LocalRect(*world, *srcRect);
  // An empty area or one that reaches outside the world is refused rather than clipped, since the
  // view built below has no bounds but its own.
  if (local.empty() || !all.bounds().contains(local)) return std::nullopt;
  const int bpp = imaging::bytesPerPixel(all.format);
  // The view starts at the area's first pixel but keeps the whole world's rowBytes, so stepping
  // down a row still lands in the same column. In a 24-bit world, a local left of 5 starts 15
  // bytes into the row.
  return imaging::ConstPixelView{all.row(local.top) + static_cast<ptrdiff_t>(local.left) * bpp,
                                 local.width(), local.height(), all.rowBytes, all.format};
}

std::optional<PixelFormat> PixelFormatOf(OSType pixelFormat) {
  switch (pixelFormat) {
    case k16BE555PixelFormat: return PixelFormat::xrgb1555be;
    case k24RGBPixelFormat: return PixelFormat::rgb24;
    case k32ARGBPixelFormat: return PixelFormat::argb32;
    case k24BGRPixelFormat: return PixelFormat::bgr24;
    default: return std::nullopt;
  }
}

// Not an exact inverse of PixelFormatOf: both 32-bit layouts give k32ARGBPixelFormat, which maps
// back to argb32 alone.
OSType PixelFormatCode(PixelFormat format) {
  switch (format) {
    case PixelFormat::xrgb1555be: return k16BE555PixelFormat;
    case PixelFormat::rgb24: return k24RGBPixelFormat;
    case PixelFormat::bgr24: return k24BGRPixelFormat;
    case PixelFormat::argb32:
    case PixelFormat::xrgb32: return k32ARGBPixelFormat;
  }
  return k32ARGBPixelFormat;
}

// Shared by NewGWorld, QTNewGWorld and the image file loader; callName lets a failure be injected
// for one of them alone. *out is written only on success.
QDErr MakeWorld(const char* callName, GWorldPtr* out, OSType pixelFormat, const Rect* boundsRect) {
  if (out == nullptr || boundsRect == nullptr) return paramErr;
  if (OSErr injected = InjectedFailure(callName)) return injected;
  const auto format = PixelFormatOf(pixelFormat);
  if (!format) return cDepthErr;
  const PixelRect bounds = ToPixelRect(*boundsRect);
  // Bounds need not start at zero, but they must enclose at least one pixel: a rectangle whose
  // right equals its left is refused.
  if (bounds.empty()) return paramErr;
  auto pixels = imaging::PixelBuffer::create(bounds.width(), bounds.height(), *format);
  if (!pixels) return memFullErr;  // too large for this runtime, or no memory left
  try {
    auto world = std::make_unique<GrafPortObject>();
    world->pixels = std::move(pixels.value());
    world->bounds = bounds;
    world->pixelFormat = pixelFormat;
    // The erase uses the pixel buffer's bounds, which start at 0, 0, not the world's own, which
    // may be offset. It gives new worlds defined contents before anyone can draw or read.
    imaging::eraseRect(ViewOf(*world), world->pixels.view().bounds());
    QuickDrawState& state = QuickDraw();
    state.worlds.reserve(state.worlds.size() + 1);
    state.pixMaps.reserve(state.pixMaps.size() + 1);
    state.devices.reserve(state.devices.size() + 1);
    GrafPortObject* made = world.release();
    // One world is registered under three addresses: its own, its pixel map's and its device's.
    // The lookups above depend on these entries, and DisposeGWorld must remove all three.
    state.worlds.emplace(made, made);
    state.pixMaps.emplace(&made->pixMap, made);
    state.devices.emplace(&made->device, made);
    *out = made;
    return noErr;
  } catch (const std::bad_alloc&) {
    return memFullErr;
  }
}

}  // namespace qt::quickdraw

using namespace qt::quickdraw;

extern "C" {

// The depth alone names a classic format; colour tables and devices have no say over pixels
// that are never shown, and flags only choose where memory would come from.
QDErr NewGWorld(GWorldPtr* offscreenGWorld, SInt16 pixelDepth, const Rect* boundsRect,
                CTabHandle /*cTable*/, GDHandle /*aGDevice*/, GWorldFlags /*flags*/) {
  OSType format = 0;
  switch (pixelDepth) {
    case 0:
    case 32: format = k32ARGBPixelFormat; break;
    case 16: format = k16BE555PixelFormat; break;
    case 24: format = k24RGBPixelFormat; break;
    default:
      // Nil arguments are tested before the depth is refused, so they give paramErr for an unknown
      // depth just as MakeWorld does for a known one.
      if (offscreenGWorld == nullptr || boundsRect == nullptr) return paramErr;
      return cDepthErr;
  }
  return MakeWorld("NewGWorld", offscreenGWorld, format, boundsRect);
}

OSErr QTNewGWorld(GWorldPtr* offscreenGWorld, OSType pixelFormat, const Rect* boundsRect,
                  CTabHandle /*cTable*/, GDHandle /*aGDevice*/, GWorldFlags /*flags*/) {
  return MakeWorld("QTNewGWorld", offscreenGWorld, pixelFormat, boundsRect);
}

// A world that is current stops being so: the port goes back to none rather than dangle.
void DisposeGWorld(GWorldPtr offscreenGWorld) {
  GrafPortObject* world = LiveWorld(offscreenGWorld);
  if (world == nullptr) return;
  QuickDrawState& state = QuickDraw();
  // This must happen before the world is deleted, or CurrentWorld's state would keep its address.
  // The device is cleared along with the port.
  if (state.currentPort == world) {
    state.currentPort = nullptr;
    state.currentDevice = nullptr;
  }
  // The map entries go first, while the addresses of the world's fields can still be taken; the
  // delete comes last. A second dispose finds no entry in LiveWorld and does nothing.
  state.pixMaps.erase(&world->pixMap);
  state.devices.erase(&world->device);
  state.worlds.erase(world);
  delete world;
}

// The handle points into the world itself, so it needs no disposal of its own and is good only
// until DisposeGWorld.
PixMapHandle GetGWorldPixMap(GWorldPtr offscreenGWorld) {
  GrafPortObject* world = LiveWorld(offscreenGWorld);
  return world != nullptr ? &world->pixMap : nullptr;
}

GDHandle GetGWorldDevice(GWorldPtr offscreenGWorld) {
  GrafPortObject* world = LiveWorld(offscreenGWorld);
  return world != nullptr ? &world->device : nullptr;
}

void GetGWorld(CGrafPtr* port, GDHandle* gdh) {
  const QuickDrawState& state = QuickDraw();
  if (port != nullptr) *port = state.currentPort;
  if (gdh != nullptr) *gdh = state.currentDevice;
}

// A world draws through its own device whatever device comes with it, so a port and device
// saved with GetGWorld come back exactly. Nil makes no port current; anything that is not a
// live world changes nothing.
void SetGWorld(CGrafPtr port, GDHandle gdh) {
  QuickDrawState& state = QuickDraw();
  if (port == nullptr) {
    state.currentPort = nullptr;
    // With no port, a device is still remembered if it belongs to a live world; any other device
    // becomes nil.
    state.currentDevice = WorldOfDevice(gdh) != nullptr ? gdh : nullptr;
    return;
  }
  GrafPortObject* world = LiveWorld(port);
  if (world == nullptr) return;
  state.currentPort = world;
  state.currentDevice = &world->device;
}

// Pixels never move or get purged here, so locking always succeeds; the state bit is kept for
// callers that save and restore it.
Boolean LockPixels(PixMapHandle pm) {
  GrafPortObject* world = WorldOfPixMap(pm);
  if (world == nullptr) return 0;
  world->pixelsState |= pixelsLocked;
  return 1;
}

void UnlockPixels(PixMapHandle pm) {
  // Locks are not counted: after two LockPixels calls, one UnlockPixels clears the bit.
  if (GrafPortObject* world = WorldOfPixMap(pm)) world->pixelsState &= ~pixelsLocked;
}

// Zero is returned both for an unknown pixel map and for a world with no state bits set, so it
// does not prove the handle is bad.
GWorldFlags GetPixelsState(PixMapHandle pm) {
  GrafPortObject* world = WorldOfPixMap(pm);
  return world != nullptr ? world->pixelsState : 0;
}

void SetPixelsState(PixMapHandle pm, GWorldFlags state) {
  // Bits other than locked and purgeable are dropped, and the whole state is replaced, so leaving
  // out pixelsLocked also unlocks.
  if (GrafPortObject* world = WorldOfPixMap(pm)) world->pixelsState = state & (pixelsLocked | pixelsPurgeable);
}

// This is the start of the pixel buffer. Callers must step between rows by
// QTGetPixMapHandleRowBytes rather than by width times pixel size, as rows may be padded.
Ptr GetPixBaseAddr(PixMapHandle pm) {
  GrafPortObject* world = WorldOfPixMap(pm);
  return world != nullptr ? reinterpret_cast<Ptr>(world->pixels.data()) : nullptr;
}

Rect* GetPortBounds(CGrafPtr port, Rect* rect) {
  if (rect == nullptr) return nullptr;
  *rect = Rect{0, 0, 0, 0};
  // An unknown port leaves the zero rectangle set above. The casts lose nothing, because MakeWorld
  // took these bounds from a Rect of 16-bit sides.
  if (GrafPortObject* world = LiveWorld(port)) {
    rect->top = static_cast<SInt16>(world->bounds.top);
    rect->left = static_cast<SInt16>(world->bounds.left);
    rect->bottom = static_cast<SInt16>(world->bounds.bottom);
    rect->right = static_cast<SInt16>(world->bounds.right);
  }
  return rect;
}

SInt16 GetPixDepth(PixMapHandle pm) {
  GrafPortObject* world = WorldOfPixMap(pm);
  // The depth comes from the pixel buffer's layout, not from the depth passed to NewGWorld, so a
  // world asked for with depth 0 reports that of its 32-bit layout.
  return world != nullptr ? static_cast<SInt16>(qt::imaging::bitDepth(world->pixels.format())) : 0;
}

OSType QTGetPixMapHandlePixelFormat(PixMapHandle pm) {
  GrafPortObject* world = WorldOfPixMap(pm);
  // Returns the code MakeWorld stored when the world was made, without translating the buffer's
  // layout back; zero means the pixel map is unknown.
  return world != nullptr ? world->pixelFormat : 0;
}

SInt32 QTGetPixMapHandleRowBytes(PixMapHandle pm) {
  GrafPortObject* world = WorldOfPixMap(pm);
  return world != nullptr ? world->pixels.rowBytes() : 0;
}

}  // extern "C"
