// The graphics exporters ('grex'): one component per image file format, each writing a
// picture handle or an offscreen world into a file through the imaging core's encoders (a
// picture file through the runtime's own picture writer).
#pragma once

#include <array>
#include <memory>

#include "components/component_manager.h"

namespace qt::components {

// The exporter of that subtype, or nil for a subtype no exporter has or one whose encoder
// the loaded libavcodec lacks.
std::unique_ptr<ComponentInstanceObject> OpenGraphicsExporterOf(OSType subType);

template <OSType subType>
std::unique_ptr<ComponentInstanceObject> OpenGraphicsExporter() {
  return OpenGraphicsExporterOf(subType);
}

// What CallComponentCanDo answers yes to: every exporter's calls, and the dialog of those
// with settings.
inline constexpr std::array<SInt16, 11> kGraphicsExportSelectors = {
    kGraphicsExportDoExportSelect,
    kGraphicsExportGetDefaultFileNameExtensionSelect,
    kGraphicsExportSetTargetDataSizeSelect,
    kGraphicsExportGetTargetDataSizeSelect,
    kGraphicsExportSetCompressionQualitySelect,
    kGraphicsExportGetCompressionQualitySelect,
    kGraphicsExportSetInputPictureSelect,
    kGraphicsExportSetInputGWorldSelect,
    kGraphicsExportSetOutputFileSelect,
    kGraphicsExportSetOutputFileTypeAndCreatorSelect,
    kGraphicsExportGetOutputFileTypeAndCreatorSelect,
};
inline constexpr std::array<SInt16, 12> kGraphicsExportSelectorsWithSettings = {
    kGraphicsExportDoExportSelect,
    kGraphicsExportGetDefaultFileNameExtensionSelect,
    kGraphicsExportRequestSettingsSelect,
    kGraphicsExportSetTargetDataSizeSelect,
    kGraphicsExportGetTargetDataSizeSelect,
    kGraphicsExportSetCompressionQualitySelect,
    kGraphicsExportGetCompressionQualitySelect,
    kGraphicsExportSetInputPictureSelect,
    kGraphicsExportSetInputGWorldSelect,
    kGraphicsExportSetOutputFileSelect,
    kGraphicsExportSetOutputFileTypeAndCreatorSelect,
    kGraphicsExportGetOutputFileTypeAndCreatorSelect,
};

}  // namespace qt::components
