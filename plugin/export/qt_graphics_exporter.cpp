// A member of an object whose exporter is nil (one a host program made itself) does nothing
// and gives 0, false or nil, and its destructor closes nothing: nil is never handed to the
// toolbox as a component.
#include "export/qt_graphics_exporter.h"

#include "frame/class_records.h"
#include "frame/conversions.h"

namespace {

ComponentInstance ExporterOf(HostObject self) {
  return self != nullptr ? ClassDataAs<QTGraphicsExporterData>(self, gQTGraphicsExporterClass).exporter : nullptr;
}

// The pair as the exporter holds it, or nothing when it cannot say: the getters then give
// nil and the setters write nothing back, so a failed read never becomes a code of zeros.
bool TypeAndCreator(ComponentInstance exporter, OSType& type, OSType& creator) {
  type = 0;
  creator = 0;
  return exporter != nullptr && GraphicsExportGetOutputFileTypeAndCreator(exporter, &type, &creator) == noErr;
}

}  // namespace

HostObject GetQTGraphicsExporter(HostString format) {
  const OSType subType = OSTypeFromString(format);
  ComponentInstance exporter = nullptr;
  if ((OpenADefaultComponent(GraphicsExporterComponentType, subType, &exporter) & 0xFFFF) != 0) return nullptr;
  HostObject object = PluginNewInstance("QTGraphicsExporter");
  if (object == nullptr) {
    // No object to own it: the exporter would stay open for ever.
    CloseComponent(exporter);
    return nullptr;
  }
  ClassDataAs<QTGraphicsExporterData>(object, gQTGraphicsExporterClass).exporter = exporter;
  return object;
}

Boolean QTGraphicsExporterGetHasSettingsDialog(HostObject self, uint32_t) {
  ComponentInstance exporter = ExporterOf(self);
  return exporter != nullptr && CallComponentCanDo(exporter, kGraphicsExportRequestSettingsSelect) != 0;
}

HostString QTGraphicsExporterGetDefaultExtension(HostObject self, uint32_t) {
  ComponentInstance exporter = ExporterOf(self);
  OSType extension = 0;
  if (exporter == nullptr || GraphicsExportGetDefaultFileNameExtension(exporter, &extension) != noErr) return nullptr;
  return StringFromOSTypeToZero(extension);
}

HostString QTGraphicsExporterGetSettingsDescription(HostObject, uint32_t) { return nullptr; }

int32_t QTGraphicsExporterGetDesiredTargetDataSize(HostObject self, uint32_t) {
  ComponentInstance exporter = ExporterOf(self);
  UInt32 size = 0;
  if (exporter == nullptr || GraphicsExportGetTargetDataSize(exporter, &size) != noErr) return 0;
  return static_cast<int32_t>(size);
}

void QTGraphicsExporterSetDesiredTargetDataSize(HostObject self, uint32_t, int32_t value) {
  if (ComponentInstance exporter = ExporterOf(self))
    GraphicsExportSetTargetDataSize(exporter, static_cast<UInt32>(value));
}

int32_t QTGraphicsExporterGetCompressionQuality(HostObject self, uint32_t) {
  ComponentInstance exporter = ExporterOf(self);
  CodecQ quality = 0;
  if (exporter == nullptr || GraphicsExportGetCompressionQuality(exporter, &quality) != noErr) return 0;
  return static_cast<int32_t>(quality);
}

void QTGraphicsExporterSetCompressionQuality(HostObject self, uint32_t, int32_t value) {
  if (ComponentInstance exporter = ExporterOf(self))
    GraphicsExportSetCompressionQuality(exporter, static_cast<CodecQ>(value));
}

HostString QTGraphicsExporterGetOutputFileType(HostObject self, uint32_t) {
  OSType type, creator;
  return TypeAndCreator(ExporterOf(self), type, creator) ? StringFromOSType(type) : nullptr;
}

void QTGraphicsExporterSetOutputFileType(HostObject self, uint32_t, HostString value) {
  ComponentInstance exporter = ExporterOf(self);
  OSType type, creator;
  if (TypeAndCreator(exporter, type, creator))
    GraphicsExportSetOutputFileTypeAndCreator(exporter, OSTypeFromString(value), creator);
}

HostString QTGraphicsExporterGetOutputFileCreator(HostObject self, uint32_t) {
  OSType type, creator;
  return TypeAndCreator(ExporterOf(self), type, creator) ? StringFromOSType(creator) : nullptr;
}

void QTGraphicsExporterSetOutputFileCreator(HostObject self, uint32_t, HostString value) {
  ComponentInstance exporter = ExporterOf(self);
  OSType type, creator;
  if (TypeAndCreator(exporter, type, creator))
    GraphicsExportSetOutputFileTypeAndCreator(exporter, type, OSTypeFromString(value));
}

Boolean QTGraphicsExporterRequestSettings(HostObject self) {
  ComponentInstance exporter = ExporterOf(self);
  return exporter != nullptr && GraphicsExportRequestSettings(exporter, nullptr, nullptr) == noErr;
}

Boolean QTGraphicsExporterSavePicture(HostObject self, HostObject location, HostObject image) {
  ComponentInstance exporter = ExporterOf(self);
  if (exporter == nullptr) return 0;
  // No path is a location that does not convert: false, before the picture is touched.
  HostString path = ORVApathFromFolderItem(location);  // borrowed from the FolderItem
  const char* text = path != nullptr ? StringGetCString(path) : nullptr;
  if (text == nullptr) return 0;
  FSSpec spec{};
  if ((NativePathNameToFSSpec(text, &spec, 0) & 0xFFFF) != 0) return 0;
  if (GraphicsExportSetOutputFile(exporter, &spec) != noErr) return 0;

  // A nil image reads as a picture of no kind: false, with nothing written.
  PictureDescription description{};
  lockPictureDescription(image, &description);
  PicHandle madeFromDib = nullptr;
  bool haveInput = true;
  switch (description.kind) {
    case kPictureKindPicHandle:
      GraphicsExportSetInputPicture(exporter, static_cast<PicHandle>(description.data));
      break;
    case kPictureKindGWorld: GraphicsExportSetInputGWorld(exporter, static_cast<GWorldPtr>(description.data)); break;
    case kPictureKindDIB:
      madeFromDib = GetPICTFromDIB(static_cast<Handle>(description.data));
      GraphicsExportSetInputPicture(exporter, madeFromDib);
      break;
    default: haveInput = false; break;
  }
  const bool saved = haveInput && GraphicsExportDoExport(exporter, nullptr) == noErr;
  if (madeFromDib != nullptr) KillPicture(madeFromDib);
  unlockPictureDescription(image);
  return saved;
}

void QTGraphicsExporterDestructor(HostObject self) {
  if (ComponentInstance exporter = ExporterOf(self)) CloseComponent(exporter);
}
