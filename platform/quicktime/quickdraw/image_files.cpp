// Image files in memory: decoded into worlds and picture handles, encoded from pictures.
#include <cstring>
#include <new>

#include "imaging/ImageFile.h"
#include "imaging/Pict.h"
#include "memory/handle_bytes.h"
#include "quickdraw/offscreen_worlds.h"
#include "quickdraw/picture_handles.h"
#include "quickdraw/toolbox_errors.h"
#include "api/ImageFiles.h"
#include "runtime/failpoints.h"

using namespace qt;
using namespace qt::quickdraw;

namespace {

// Views the caller's memory without copying, so the span must not outlive it. A negative size
// would turn into a huge length; each caller rejects those first.
std::span<const uint8_t> BytesAt(const void* data, Size size) {
  return {static_cast<const uint8_t*>(data), static_cast<size_t>(size)};
}

// The picture file type has no entry here and gives nullopt like an unknown one.
// QTNewImageFileDataFromPicture tells the two apart itself.
std::optional<imaging::ImageFileFormat> FormatOfFileType(OSType fileType) {
  switch (fileType) {
    case kQTFileTypePNG: return imaging::ImageFileFormat::png;
    case kQTFileTypeJPEG: return imaging::ImageFileFormat::jpeg;
    case kQTFileTypeBMP: return imaging::ImageFileFormat::bmp;
    case kQTFileTypeTIFF: return imaging::ImageFileFormat::tiff;
    case kQTFileTypeGIF: return imaging::ImageFileFormat::gif;
    default: return std::nullopt;
  }
}

// A picture file is the picture behind 512 bytes the file's own program kept for itself.
imaging::Result<std::vector<uint8_t>> PictureFile(const imaging::ConstPixelView& pixels) {
  // A failed encoding is returned as it is, so the caller can turn its outcome into a toolbox
  // error. On success the header is written as zeros and the picture follows it.
  auto picture = imaging::encodePict(pixels);
  if (!picture) return picture;
  std::vector<uint8_t> file(imaging::kPictFileHeaderSize, 0);
  file.insert(file.end(), picture->begin(), picture->end());
  return file;
}

}  // namespace

extern "C" {

OSErr QTNewGWorldFromImageFileData(GWorldPtr* world, const void* data, Size size) {
  if (world == nullptr || data == nullptr || size <= 0) return paramErr;
  if (OSErr injected = InjectedFailure("QTNewGWorldFromImageFileData")) return injected;
  try {
    auto pixels = imaging::readImageFile(BytesAt(data, size));
    if (!pixels) return ToolboxError(pixels.outcome());
    const Rect bounds{0, 0, static_cast<SInt16>(pixels->height()), static_cast<SInt16>(pixels->width())};
    // Rect sides are 16-bit, so larger images cannot be given a world: a width of 40000 would
    // narrow to -25536. The test comes before MakeWorld, the first reader of bounds.
    if (pixels->width() > 32767 || pixels->height() > 32767) return memFullErr;
    GWorldPtr made = nullptr;
    if (OSErr err = MakeWorld("QTNewGWorldFromImageFileData", &made, k32ARGBPixelFormat, &bounds)) return err;
    // MakeWorld has just registered the world, so LiveWorld finds it. If the conversion fails, the
    // world is disposed of here because the caller has not been given it; *world is set only on
    // success.
    if (!imaging::convertPixels(pixels->view(), ViewOf(*LiveWorld(made)))) {
      DisposeGWorld(made);
      return memFullErr;
    }
    *world = made;
    return noErr;
  } catch (const std::bad_alloc&) {
    return memFullErr;
  }
}

OSErr QTDecodeImageFileData(const void* data, Size size, QTImageFilePixelsProcPtr pixelsFor, void* refCon) {
  if (data == nullptr || size <= 0 || pixelsFor == nullptr) return paramErr;
  // No failpoint here: the failpoint table belongs to the thread that runs the toolbox.
  try {
    // Decoded straight into the caller's pixels: no frame-sized buffer between.
    bool tooLarge = false;
    // The decoder asks for memory once it knows the image's size, and the lambda passes that
    // request on to pixelsFor. The caller owns the memory, which may be partly written if decoding
    // fails later.
    const imaging::Outcome decoded = imaging::readImageFileInto(
        BytesAt(data, size), [&](int32_t width, int32_t height) -> std::optional<imaging::PixelView> {
          if (width > 32767 || height > 32767) {
            // The flag keeps a size refused here apart from a refusal by pixelsFor, since the
            // decoder sees nullopt for both. It makes the call return memFullErr whatever outcome
            // the decoder gives.
            tooLarge = true;
            return std::nullopt;
          }
          SInt32 rowBytes = 0;
          void* memory = pixelsFor(refCon, width, height, &rowBytes);
          // Rows may be padded but not short: an image 100 pixels wide needs rowBytes of at least
          // 400. The size limit above keeps 4 * width from overflowing.
          if (memory == nullptr || rowBytes < 4 * width) return std::nullopt;
          return imaging::PixelView{static_cast<uint8_t*>(memory), width, height, rowBytes,
                                    imaging::PixelFormat::argb32};
        });
    if (tooLarge) return memFullErr;
    return ToolboxError(decoded);
  } catch (const std::bad_alloc&) {
    return memFullErr;
  }
}

OSErr QTNewPictureFromPictFileData(PicHandle* picture, const void* data, Size size) {
  if (picture == nullptr || data == nullptr) return paramErr;
  if (OSErr injected = InjectedFailure("QTNewPictureFromPictFileData")) return injected;
  // A file of exactly the header's size holds no picture. Zero and negative sizes stop here as
  // well, and subspan needs this test because its offset must lie within the span.
  if (size <= static_cast<Size>(imaging::kPictFileHeaderSize)) return codecBadDataErr;
  const auto bytes = BytesAt(data, size).subspan(imaging::kPictFileHeaderSize);
  try {
    // The decode is only a check, and its pixels are dropped. The handle below gets the original
    // picture bytes without the file header.
    if (!imaging::decodePict(bytes)) return codecBadDataErr;
  } catch (const std::bad_alloc&) {
    return memFullErr;
  }
  Handle made = memory::NewHandleWithBytes(bytes);
  if (made == nullptr) return memFullErr;
  *picture = reinterpret_cast<PicHandle>(made);
  return noErr;
}

OSErr QTNewImageFileDataFromPicture(Handle* data, PicHandle picture, OSType fileType) {
  if (data == nullptr) return paramErr;
  const auto format = FormatOfFileType(fileType);
  // A missing format is allowed only for the picture type, so further down an empty format can
  // only mean PictureFile.
  if (!format && fileType != kQTFileTypePicture) return paramErr;
  if (OSErr injected = InjectedFailure("QTNewImageFileDataFromPicture")) return injected;
  imaging::PixelBuffer pixels;
  if (OSErr err = ReadPicturePixels(picture, pixels)) return err;
  try {
    auto file = format ? imaging::writeImageFile(*format, pixels.view()) : PictureFile(pixels.view());
    if (!file) return ToolboxError(file.outcome());
    Handle made = memory::NewHandleWithBytes(file.value());
    // The file is copied into a new handle, which passes to the caller. The source picture is only
    // read and stays the caller's to dispose of.
    if (made == nullptr) return memFullErr;
    *data = made;
    return noErr;
  } catch (const std::bad_alloc&) {
    return memFullErr;
  }
}

}  // extern "C"
