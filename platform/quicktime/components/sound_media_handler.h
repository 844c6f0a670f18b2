// The sound media handler ('mhlr', 'soun'): the component GetMediaHandler gives a sound
// media, which keeps its balance, bass and treble.
#pragma once

#include <memory>

#include "components/component_manager.h"

namespace qt::components {

std::unique_ptr<ComponentInstanceObject> OpenSoundMediaHandler();

}  // namespace qt::components
