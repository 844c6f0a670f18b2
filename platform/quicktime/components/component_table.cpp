// The components the runtime offers. A component kind joins by adding its row here.
#include "components/component_manager.h"
#include "components/sound_media_handler.h"
#include "components/standard_compression.h"

namespace qt::components {

namespace {

const ComponentKind kComponentKinds[] = {
    {StandardCompressionType, StandardCompressionSubType, "Standard image compression",
     &OpenStandardImageCompression, {}},
    {MediaHandlerType, SoundMediaType, "Sound media handler", &OpenSoundMediaHandler, {}},
};

}  // namespace

std::span<const ComponentKind> ComponentKinds() { return kComponentKinds; }

}  // namespace qt::components
