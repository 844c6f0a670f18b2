#include "components/graphics_exporters.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "api/ImageFiles.h"
#include "api/ReplacingFiles.h"
#include "files/file_specs.h"
#include "imaging/ImageFile.h"
#include "imaging/Pict.h"
#include "quickdraw/offscreen_worlds.h"
#include "quickdraw/picture_handles.h"
#include "quickdraw/toolbox_errors.h"
#include "runtime/dialogs.h"
#include "runtime/failpoints.h"

namespace qt::components {

namespace {

using imaging::ImageFileFormat;

// The creator a classic file without an owning program carried.
constexpr OSType kUnknownCreator = QT_FOUR_CHAR('?', '?', '?', '?');

struct ExporterFormat {
  OSType subType;
  OSType extension;                     // zero bytes after the name: users type "png", not "png "
  std::optional<ImageFileFormat> file;  // nothing: a picture file, the runtime's own writer
  bool hasSettings;                     // a quality knob, and so a dialog to set it
};

constexpr OSType Extension(const char (&name)[4]) { return QT_FOUR_CHAR(name[0], name[1], name[2], 0); }

constexpr ExporterFormat kFormats[] = {
    {kQTFileTypePNG, Extension("png"), ImageFileFormat::png, true},
    {kQTFileTypeJPEG, Extension("jpg"), ImageFileFormat::jpeg, true},
    {kQTFileTypeBMP, Extension("bmp"), ImageFileFormat::bmp, false},
    {kQTFileTypeTIFF, Extension("tif"), ImageFileFormat::tiff, true},
    {kQTFileTypeGIF, Extension("gif"), ImageFileFormat::gif, false},
    {kQTFileTypeSGIImage, Extension("sgi"), ImageFileFormat::sgi, false},
    {kQTFileTypeTargaImage, Extension("tga"), ImageFileFormat::targa, false},
    {kQTFileTypePicture, Extension("pct"), std::nullopt, false},
    {kQTFileTypeJPEG2000, Extension("jp2"), ImageFileFormat::jpeg2000, true},
};

class GraphicsExporter final : public ComponentInstanceObject {
 public:
  explicit GraphicsExporter(const ExporterFormat& f) : format(f), fileType(f.subType) {}

  const ExporterFormat& format;
  CodecQ quality = codecNormalQuality;
  UInt32 targetDataSize = 0;
  OSType fileType;
  OSType fileCreator = kUnknownCreator;
  PicHandle inputPicture = nullptr;
  GWorldPtr inputWorld = nullptr;
  std::optional<std::string> outputPath;
};

GraphicsExporter* Instance(ComponentInstance ci) { return LiveInstanceOf<GraphicsExporter>(ci); }

// The input's pixels as they are now: an input is a reference, read when the export runs.
// A world and a plain picture are read where they lie (nothing else runs while the file is
// made); `storage` holds any other picture's pixels.
OSErr InputPixels(const GraphicsExporter& exporter, imaging::PixelBuffer& storage, imaging::ConstPixelView& pixels) {
  if (exporter.inputPicture != nullptr) return quickdraw::ViewPicturePixels(exporter.inputPicture, storage, pixels);
  if (exporter.inputWorld == nullptr) return paramErr;
  GrafPortObject* world = quickdraw::LiveWorld(exporter.inputWorld);
  if (world == nullptr) return paramErr;
  pixels = quickdraw::ViewOf(*world);
  return noErr;
}

// PNG's effort and TIFF's compression follow the quality grade, least effort lowest. The
// normal grade is zlib's own default, the effort every program writing PNG files takes.
int PngLevelFor(CodecQ quality) {
  if (quality >= codecLosslessQuality) return 9;
  if (quality >= codecHighQuality) return 8;
  if (quality >= codecNormalQuality) return 6;
  if (quality >= codecLowQuality) return 3;
  return quality > codecMinQuality ? 1 : 0;
}

imaging::TiffCompression TiffCompressionFor(CodecQ quality) {
  if (quality >= codecHighQuality) return imaging::TiffCompression::deflate;
  if (quality >= codecNormalQuality) return imaging::TiffCompression::lzw;
  if (quality >= codecLowQuality) return imaging::TiffCompression::packBits;
  return imaging::TiffCompression::none;
}

imaging::Result<std::vector<uint8_t>> Encode(const GraphicsExporter& exporter, const imaging::ConstPixelView& pixels,
                                             int jpegQScale = 0) {
  if (!exporter.format.file) {
    // A picture file: 512 bytes its program kept for itself, then the picture.
    auto picture = imaging::encodePict(pixels);
    if (!picture) return picture;
    std::vector<uint8_t> file(imaging::kPictFileHeaderSize, 0);
    file.insert(file.end(), picture->begin(), picture->end());
    return file;
  }
  imaging::ImageWriteOptions options;
  options.quality = exporter.quality;
  options.jpegQScale = jpegQScale;
  // With a target size the scale alone decides, chroma too: full chroma at the scales the
  // high grade and above use, as it would for that quality.
  if (jpegQScale > 0)
    options.quality = jpegQScale <= imaging::jpegQScaleFor(codecHighQuality) ? codecHighQuality : codecNormalQuality;
  options.pngCompressionLevel = PngLevelFor(exporter.quality);
  options.tiffCompression = TiffCompressionFor(exporter.quality);
  return imaging::writeImageFile(*exporter.format.file, pixels, options);
}

// JPEG with a target size: the finest quantiser scale whose file fits, found by halving the
// scale's range (a file grows as the scale falls). When even the coarsest scale does not
// fit, that file is the nearest to the wish and is the one written.
imaging::Result<std::vector<uint8_t>> EncodeToFit(const GraphicsExporter& exporter,
                                                  const imaging::ConstPixelView& pixels) {
  int fits = 31, tooBig = 0;  // scale 31 taken as fitting until shown otherwise
  auto best = Encode(exporter, pixels, fits);
  if (!best) return best;
  if (best->size() > exporter.targetDataSize) return best;
  while (fits - tooBig > 1) {
    const int middle = (fits + tooBig) / 2;
    auto attempt = Encode(exporter, pixels, middle);
    if (!attempt) return attempt;
    if (attempt->size() <= exporter.targetDataSize) {
      fits = middle;
      best = std::move(attempt);
    } else {
      tooBig = middle;
    }
  }
  return best;
}

}  // namespace

std::unique_ptr<ComponentInstanceObject> OpenGraphicsExporterOf(OSType subType) {
  for (const ExporterFormat& format : kFormats) {
    if (format.subType != subType) continue;
    if (format.file && *format.file == ImageFileFormat::jpeg2000 && !imaging::canWriteImageFile(*format.file))
      return nullptr;
    return std::unique_ptr<ComponentInstanceObject>(new (std::nothrow) GraphicsExporter(format));
  }
  return nullptr;
}

}  // namespace qt::components

using namespace qt;
using namespace qt::components;

extern "C" {

ComponentResult GraphicsExportSetInputPicture(GraphicsExportComponent ci, PicHandle picture) {
  GraphicsExporter* exporter = Instance(ci);
  if (exporter == nullptr) return badComponentInstance;
  exporter->inputPicture = picture;
  exporter->inputWorld = nullptr;
  return picture != nullptr ? noErr : nilHandleErr;
}

ComponentResult GraphicsExportSetInputGWorld(GraphicsExportComponent ci, GWorldPtr gworld) {
  GraphicsExporter* exporter = Instance(ci);
  if (exporter == nullptr) return badComponentInstance;
  exporter->inputPicture = nullptr;
  exporter->inputWorld = gworld;
  return quickdraw::LiveWorld(gworld) != nullptr ? noErr : paramErr;
}

ComponentResult GraphicsExportSetOutputFile(GraphicsExportComponent ci, const FSSpec* theFile) {
  GraphicsExporter* exporter = Instance(ci);
  if (exporter == nullptr) return badComponentInstance;
  if (theFile == nullptr) return paramErr;
  if (OSErr injected = InjectedFailure("GraphicsExportSetOutputFile")) return injected;
  try {
    std::optional<std::string> path = files::PathOfSpec(theFile);
    if (!path) return bdNamErr;
    exporter->outputPath = std::move(path);
    return noErr;
  } catch (const std::bad_alloc&) {
    return memFullErr;
  }
}

ComponentResult GraphicsExportDoExport(GraphicsExportComponent ci, UInt32* actualSizeWritten) {
  GraphicsExporter* exporter = Instance(ci);
  if (exporter == nullptr) return badComponentInstance;
  if (actualSizeWritten != nullptr) *actualSizeWritten = 0;
  if (!exporter->outputPath) return paramErr;
  if (OSErr injected = InjectedFailure("GraphicsExportDoExport")) return injected;
  try {
    imaging::PixelBuffer storage;
    imaging::ConstPixelView pixels;
    if (OSErr error = InputPixels(*exporter, storage, pixels)) return error;
    const bool fitsTarget = exporter->targetDataSize > 0 && exporter->format.file == imaging::ImageFileFormat::jpeg;
    auto file = fitsTarget ? EncodeToFit(*exporter, pixels) : Encode(*exporter, pixels);
    if (!file) return quickdraw::ToolboxError(file.outcome());
    if (OSErr error = QTFileWriteWhole(exporter->outputPath->c_str(), file->data(), file->size())) return error;
    if (actualSizeWritten != nullptr) *actualSizeWritten = static_cast<UInt32>(file->size());
    return noErr;
  } catch (const std::bad_alloc&) {
    return memFullErr;
  }
}

ComponentResult GraphicsExportRequestSettings(GraphicsExportComponent ci, ModalFilterYDUPP, void*) {
  GraphicsExporter* exporter = Instance(ci);
  if (exporter == nullptr) return badComponentInstance;
  if (!exporter->format.hasSettings) return badComponentSelector;
  if (OSErr injected = InjectedFailure("GraphicsExportRequestSettings")) return injected;
  QTDialogRequest request{};
  request.kind = kQTDialogExporterSettings;
  request.exporterFormat = exporter->format.subType;
  request.exporterQuality = exporter->quality;
  request.exporterTargetDataSize = exporter->targetDataSize;
  if (AskDialog(request) == DialogAnswer::kCancelled) return userCanceledErr;
  if (request.exporterQuality > codecLosslessQuality) return paramErr;
  // The format is the component's own: a responder cannot turn a PNG exporter into another.
  exporter->quality = request.exporterQuality;
  exporter->targetDataSize = request.exporterTargetDataSize;
  return noErr;
}

ComponentResult GraphicsExportGetDefaultFileNameExtension(GraphicsExportComponent ci, OSType* fileNameExtension) {
  GraphicsExporter* exporter = Instance(ci);
  if (exporter == nullptr) return badComponentInstance;
  if (fileNameExtension == nullptr) return paramErr;
  *fileNameExtension = exporter->format.extension;
  return noErr;
}

ComponentResult GraphicsExportSetTargetDataSize(GraphicsExportComponent ci, UInt32 targetDataSize) {
  GraphicsExporter* exporter = Instance(ci);
  if (exporter == nullptr) return badComponentInstance;
  exporter->targetDataSize = targetDataSize;
  return noErr;
}

ComponentResult GraphicsExportGetTargetDataSize(GraphicsExportComponent ci, UInt32* targetDataSize) {
  GraphicsExporter* exporter = Instance(ci);
  if (exporter == nullptr) return badComponentInstance;
  if (targetDataSize == nullptr) return paramErr;
  *targetDataSize = exporter->targetDataSize;
  return noErr;
}

ComponentResult GraphicsExportSetCompressionQuality(GraphicsExportComponent ci, CodecQ spatialQuality) {
  GraphicsExporter* exporter = Instance(ci);
  if (exporter == nullptr) return badComponentInstance;
  exporter->quality = spatialQuality;
  return noErr;
}

ComponentResult GraphicsExportGetCompressionQuality(GraphicsExportComponent ci, CodecQ* spatialQuality) {
  GraphicsExporter* exporter = Instance(ci);
  if (exporter == nullptr) return badComponentInstance;
  if (spatialQuality == nullptr) return paramErr;
  *spatialQuality = exporter->quality;
  return noErr;
}

ComponentResult GraphicsExportSetOutputFileTypeAndCreator(GraphicsExportComponent ci, OSType fileType,
                                                          OSType fileCreator) {
  GraphicsExporter* exporter = Instance(ci);
  if (exporter == nullptr) return badComponentInstance;
  exporter->fileType = fileType;
  exporter->fileCreator = fileCreator;
  return noErr;
}

ComponentResult GraphicsExportGetOutputFileTypeAndCreator(GraphicsExportComponent ci, OSType* fileType,
                                                          OSType* fileCreator) {
  GraphicsExporter* exporter = Instance(ci);
  if (exporter == nullptr) return badComponentInstance;
  if (fileType == nullptr || fileCreator == nullptr) return paramErr;
  *fileType = exporter->fileType;
  *fileCreator = exporter->fileCreator;
  return noErr;
}

}  // extern "C"
