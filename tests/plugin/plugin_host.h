// A host runtime with this build's plugin loaded, for tests that drive plugin members the
// way a host program does. Each test makes its own and checks, on the way out, that every
// object and String the test and the plugin made has been released.
#pragma once

#include <gtest/gtest.h>

#include "orva/host.h"

struct PluginHost {
  orva::Runtime runtime{MOVIEEDIT_PLUGIN_PATH};

  ~PluginHost() {
    EXPECT_EQ(runtime.liveObjects(), 0) << "objects left alive";
    EXPECT_EQ(runtime.liveStrings(), 0) << "Strings left alive";
  }
};
