// The standard compression component ('scdi', 'imag'): compression settings that a dialog
// chooses, and a compression sequence run with them. The dialog is a question to the host's
// responder (qt::AskDialog).
#pragma once

#include <memory>

#include "components/component_manager.h"

namespace qt::components {

std::unique_ptr<ComponentInstanceObject> OpenStandardImageCompression();

}  // namespace qt::components
