// Offscreen graphics worlds as the runtime keeps them. A GWorldPtr is the address of a
// GrafPortObject; its pixel map and device live inside it, so the three references a caller
// holds all die with the world. Every reference that comes in is looked up in the live table
// before it is followed, so a disposed or made-up world is refused, never read.
#pragma once

#include <optional>
#include <unordered_map>

#include "imaging/PixelBuffer.h"
#include "imaging/PixelScaler.h"
#include "api/QuickDraw.h"

struct GrafPortObject;

struct PixMapObject {
  GrafPortObject* world;
};

struct GDeviceObject {
  GrafPortObject* world;
};

struct GrafPortObject {
  qt::imaging::PixelBuffer pixels;
  qt::imaging::PixelRect bounds;  // the world's own coordinates; pixel (0, 0) is its top left
  OSType pixelFormat = 0;         // as QTNewGWorld names it
  GWorldFlags pixelsState = 0;
  PixMapObject pixMap{this};
  GDeviceObject device{this};
  qt::imaging::PixelScaler scaler;  // keeps its context from one DrawPicture to the next
};

namespace qt::quickdraw {

struct QuickDrawState {
  std::unordered_map<const GrafPortObject*, GrafPortObject*> worlds;
  std::unordered_map<const PixMapObject*, GrafPortObject*> pixMaps;
  std::unordered_map<const GDeviceObject*, GrafPortObject*> devices;
  // What SetGWorld made current; nil until a world is set. There is no screen port.
  CGrafPtr currentPort = nullptr;
  GDHandle currentDevice = nullptr;
};

// Never destroyed, like the runtime's ground state.
QuickDrawState& QuickDraw();

// The live world behind each kind of reference, or nil.
GrafPortObject* LiveWorld(const void* port);
GrafPortObject* WorldOfPixMap(PixMapHandle pm);
GrafPortObject* WorldOfDevice(GDHandle device);
// The world EraseRect and DrawPicture draw into, or nil.
GrafPortObject* CurrentWorld();

imaging::PixelView ViewOf(GrafPortObject& world);
imaging::PixelRect ToPixelRect(const Rect& r);
// A rectangle in the world's coordinates as pixel coordinates of its buffer (not clipped).
imaging::PixelRect LocalRect(const GrafPortObject& world, const Rect& r);

// The pixels of srcRect (the whole world when nil), which must lie inside the world.
std::optional<imaging::ConstPixelView> SourceView(PixMapHandle pm, const Rect* srcRect);
// The rectangle a sequence takes its frames from: srcRect, or the world's bounds when nil;
// nothing when pm is not an offscreen's pixel map.
std::optional<Rect> SourceArea(PixMapHandle pm, const Rect* srcRect);

// Makes a world of the format over boundsRect, its pixels white; the reference goes to *out
// only on success. A failure injected into callName fails it, so each call that makes worlds
// fails under its own name.
QDErr MakeWorld(const char* callName, GWorldPtr* out, OSType pixelFormat, const Rect* boundsRect);

// The pixel layout of a QTNewGWorld format, or nothing for one the runtime does not offer.
std::optional<imaging::PixelFormat> PixelFormatOf(OSType pixelFormat);
// A pixel layout's QTNewGWorld format.
OSType PixelFormatCode(imaging::PixelFormat format);

}  // namespace qt::quickdraw
