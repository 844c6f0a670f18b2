// QTGraphicsExporter: one open graphics exporter component, for as many pictures as the
// host program saves with it. Every setting lives in the component: getters ask it, setters
// tell it at once.
#pragma once

#include <cstdint>

#include "frame/host_interface.h"

struct QTGraphicsExporterData {
  ComponentInstance exporter;  // nil in a block GetQTGraphicsExporter did not fill
};
static_assert(sizeof(QTGraphicsExporterData) == 4);

// GetQTGraphicsExporter(format as string): a new instance on the exporter of that subtype,
// or nil.
HostObject GetQTGraphicsExporter(HostString format);

Boolean QTGraphicsExporterGetHasSettingsDialog(HostObject self, uint32_t);
HostString QTGraphicsExporterGetDefaultExtension(HostObject self, uint32_t);
HostString QTGraphicsExporterGetSettingsDescription(HostObject self, uint32_t);
int32_t QTGraphicsExporterGetDesiredTargetDataSize(HostObject self, uint32_t);
void QTGraphicsExporterSetDesiredTargetDataSize(HostObject self, uint32_t, int32_t value);
int32_t QTGraphicsExporterGetCompressionQuality(HostObject self, uint32_t);
void QTGraphicsExporterSetCompressionQuality(HostObject self, uint32_t, int32_t value);
HostString QTGraphicsExporterGetOutputFileType(HostObject self, uint32_t);
void QTGraphicsExporterSetOutputFileType(HostObject self, uint32_t, HostString value);
HostString QTGraphicsExporterGetOutputFileCreator(HostObject self, uint32_t);
void QTGraphicsExporterSetOutputFileCreator(HostObject self, uint32_t, HostString value);

Boolean QTGraphicsExporterRequestSettings(HostObject self);
Boolean QTGraphicsExporterSavePicture(HostObject self, HostObject location, HostObject image);

void QTGraphicsExporterDestructor(HostObject self);
