// Picture handles: Memory Manager handles holding a version 2 picture with nothing in it but
// pixels (the 2-byte size, the frame, the opcodes), as the imaging core writes and reads them.
#pragma once

#include <optional>
#include <span>

#include "imaging/PixelBuffer.h"
#include "api/MacErrors.h"
#include "api/QuickDraw.h"

namespace qt::quickdraw {

// A new picture handle of the pixels, or nil when they cannot be written or memory runs out.
// 16-bit pixels stay 16-bit; every other layout is written with 32 bits, alpha included when
// the layout has it.
PicHandle NewPictureHandle(const imaging::ConstPixelView& pixels);

// The picture's pixels: nothing for a nil or dead handle, or bytes that are no picture.
std::optional<imaging::PixelBuffer> PicturePixels(PicHandle picture);

// The picture's pixels into `pixels`, or why there are none: nilHandleErr for nil, memWZErr
// for a handle that is not live, codecBadDataErr for bytes that are no picture, memFullErr.
OSErr ReadPicturePixels(PicHandle picture, imaging::PixelBuffer& pixels);

// The picture's pixels for reading now: a plain picture's rows where they lie in the
// handle (valid while it is neither resized nor disposed), any other picture's decoded into
// `storage`. Errors as ReadPicturePixels gives them.
OSErr ViewPicturePixels(PicHandle picture, imaging::PixelBuffer& storage, imaging::ConstPixelView& pixels);

// A new plain picture of white xrgb32 pixels whose rows `rows` gives, to be drawn into where
// they lie; nil when it is too wide for one pixel map or memory runs out.
PicHandle NewWhitePictureHandle(int32_t width, int32_t height, imaging::PixelView& rows);

// Whether the bytes start the way every picture handle this runtime reads does.
bool LooksLikePicture(std::span<const uint8_t> bytes);

}  // namespace qt::quickdraw
