// The media toolbox as the plugin sees it: its C API, under its published names.
#pragma once

#include "api/QuickTime.h"
