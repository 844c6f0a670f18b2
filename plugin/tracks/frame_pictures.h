// Host Pictures as QuickDraw pictures that a video frame can be drawn from.
#pragma once

#include "frame/host_interface.h"
#include "frame/toolbox.h"

// A picture to draw for the Picture, whatever kind of pixels it holds, while it is alive.
// Kills the picture it made on destruction; a picture handle the Picture lends stays its own.
class FramePicture {
 public:
  explicit FramePicture(HostObject picture);
  ~FramePicture();
  FramePicture(const FramePicture&) = delete;
  FramePicture& operator=(const FramePicture&) = delete;

  // nil when the Picture holds no pixels that could be read.
  PicHandle get() const { return picture_; }

 private:
  HostObject host_ = nullptr;
  PicHandle picture_ = nullptr;
  bool owned_ = false;
};

// A new 32-bit DIB (B, G, R, A, bottom row first) holding the world's pixels, or nil for a
// world whose pixel format is not one of the runtime's 16, 24 and 32-bit formats.
Handle DIBFromGWorld(GWorldPtr world);
