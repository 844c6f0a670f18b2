// The components the runtime offers. A component kind joins by adding its row here.
#include "api/ImageFiles.h"
#include "components/component_manager.h"
#include "components/graphics_exporters.h"
#include "components/sound_media_handler.h"
#include "components/standard_compression.h"

namespace qt::components {

namespace {

// Row order matters, because a request with subtype 0 takes the first row of its type: for
// graphics exporters that is PNG. An exporter's selector list has to agree with hasSettings in
// kFormats, since GraphicsExportRequestSettings refuses formats without settings. A new exporter
// also needs an entry in kFormats, or its open function finds no format and returns nil. The empty
// lists leave the first two components answering yes only to the Component Manager's own requests.
const ComponentKind kComponentKinds[] = {
    {StandardCompressionType,
     StandardCompressionSubType,
     "Standard image compression",
     &OpenStandardImageCompression,
     {}},
    {MediaHandlerType, SoundMediaType, "Sound media handler", &OpenSoundMediaHandler, {}},
    {GraphicsExporterComponentType, kQTFileTypePNG, "PNG exporter", &OpenGraphicsExporter<kQTFileTypePNG>,
     kGraphicsExportSelectorsWithSettings},
    {GraphicsExporterComponentType, kQTFileTypeJPEG, "JPEG exporter", &OpenGraphicsExporter<kQTFileTypeJPEG>,
     kGraphicsExportSelectorsWithSettings},
    {GraphicsExporterComponentType, kQTFileTypeBMP, "BMP exporter", &OpenGraphicsExporter<kQTFileTypeBMP>,
     kGraphicsExportSelectors},
    {GraphicsExporterComponentType, kQTFileTypeTIFF, "TIFF exporter", &OpenGraphicsExporter<kQTFileTypeTIFF>,
     kGraphicsExportSelectorsWithSettings},
    {GraphicsExporterComponentType, kQTFileTypeGIF, "GIF exporter", &OpenGraphicsExporter<kQTFileTypeGIF>,
     kGraphicsExportSelectors},
    {GraphicsExporterComponentType, kQTFileTypeSGIImage, "SGI exporter", &OpenGraphicsExporter<kQTFileTypeSGIImage>,
     kGraphicsExportSelectors},
    {GraphicsExporterComponentType, kQTFileTypeTargaImage, "Targa exporter",
     &OpenGraphicsExporter<kQTFileTypeTargaImage>, kGraphicsExportSelectors},
    {GraphicsExporterComponentType, kQTFileTypePicture, "Picture file exporter",
     &OpenGraphicsExporter<kQTFileTypePicture>, kGraphicsExportSelectors},
    {GraphicsExporterComponentType, kQTFileTypeJPEG2000, "JPEG 2000 exporter",
     &OpenGraphicsExporter<kQTFileTypeJPEG2000>, kGraphicsExportSelectorsWithSettings},
};

}  // namespace

// The span views a static array, so the row pointer each instance keeps in `kind` stays valid
// until the program ends.
std::span<const ComponentKind> ComponentKinds() { return kComponentKinds; }

}  // namespace qt::components
