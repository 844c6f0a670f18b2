// A Runtime with the tests' own plugin, made fresh for every test; each test must leave no
// object and no String alive behind it.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>

#include "orva/host.h"

namespace orva {
inline void PrintTo(const Value& value, std::ostream* os) { *os << value.describe(); }
}  // namespace orva

class HostTest : public testing::Test {
 protected:
  void SetUp() override { runtime_ = std::make_unique<orva::Runtime>(TEST_PLUGIN_PATH); }

  void TearDown() override {
    EXPECT_EQ(runtime_->liveObjects(), 0) << "objects left alive";
    EXPECT_EQ(runtime_->liveStrings(), 0) << "Strings left alive";
    runtime_.reset();
  }

  orva::Runtime& rt() { return *runtime_; }

  // What the plugin's constructors and destructors logged since the last clearEvents().
  std::string events() { return rt().call("EventLog").asString(); }
  void clearEvents() { rt().call("ClearEventLog"); }

  // Something the entry points expect, as a plain C function.
  template <typename Function>
  Function entry(const char* name) {
    return reinterpret_cast<Function>(rt().entryResolver()(name));
  }

  bool diagnosed(const std::string& fragment) {
    for (const std::string& d : rt().diagnostics()) {
      if (d.find(fragment) != std::string::npos) return true;
    }
    return false;
  }

 private:
  std::unique_ptr<orva::Runtime> runtime_;
};

// The message of the orva::Error that body throws, or "" when it throws none.
template <typename Body>
std::string errorOf(Body&& body) {
  try {
    body();
  } catch (const orva::Error& e) {
    return e.what();
  }
  return "";
}
