// QT3DAudio as a host program sees it: defaults, and what each setter keeps.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "plugin/plugin_host.h"

namespace {

// Each test starts with its own PluginHost and one QT3DAudio object, writes properties by name
// through the runtime, and reads them back with Get or GetInteger. Most tests walk a table of
// written and expected values. The object lives for the whole test, so a row starts from what
// earlier rows left in it. The distance setter also affects SourceMode, so the tests that write
// LocationDistance check both properties.
class QT3DAudioTest : public ::testing::Test {
 protected:
  PluginHost host;
  // Must stay declared after host: its initializer uses host.runtime, and members are destroyed in
  // reverse order, so the reference goes before the runtime.
  orva::Ref audio = host.runtime.newInstance("QT3DAudio");

  double Get(const char* property) { return host.runtime.get(audio, property).asDouble(); }
  std::int32_t GetInteger(const char* property) { return host.runtime.get(audio, property).asInteger(); }
};

TEST_F(QT3DAudioTest, NewObjectHoldsTheDefaults) {
  const struct {
    const char* property;
    double value;
  } defaults[] = {
      {"Humidity", 0.0},          {"RoomSize", 0.0},          {"RoomReflectivity", -1.0},
      {"ReverbAttenuation", 0.0}, {"ReferenceDistance", 1.0}, {"ConeAngleCos", 0.0},
      {"ConeAttenuation", 0.0},   {"LocationElevation", 0.0}, {"LocationAzimuth", 0.0},
      {"LocationDistance", 1.0},  {"LocationProjectionAngle", 1.0},
      {"LocationSourceVelocity", 0.0}, {"LocationListenerVelocity", 0.0},
  };
  for (const auto& d : defaults) EXPECT_EQ(Get(d.property), d.value) << d.property;
  EXPECT_EQ(GetInteger("Medium"), 0);
  EXPECT_EQ(GetInteger("SourceMode"), 0);
  EXPECT_FALSE(host.runtime.get(audio, "CPULoad").asBoolean());
}

TEST_F(QT3DAudioTest, DoubleSettersClampAndRoundToSinglePrecision) {
  // RoomReflectivity falls back to -1 for zero and above, so 0.5 reads -1, while -3.5 is kept.
  // 33.3 reads back as the nearest float, and 1e300 is beyond the float range, so it becomes
  // infinity.
  const struct {
    const char* property;
    double set, read;
  } cases[] = {
      {"Humidity", 150.0, 100.0},
      {"Humidity", -5.0, 0.0},
      {"Humidity", 33.3, 33.29999923706055},
      {"RoomReflectivity", 0.0, -1.0},
      {"RoomReflectivity", 0.5, -1.0},
      {"RoomReflectivity", -3.5, -3.5},
      {"RoomSize", 12.25, 12.25},
      {"ConeAngleCos", 0.1, static_cast<double>(0.1f)},
      {"LocationAzimuth", -270.0, -270.0},
      {"LocationListenerVelocity", 1e300, std::numeric_limits<double>::infinity()},
  };
  for (const auto& c : cases) {
    host.runtime.set(audio, c.property, c.set);
    EXPECT_EQ(Get(c.property), c.read) << c.property << " = " << c.set;
  }
}

TEST_F(QT3DAudioTest, NotANumberPassesEveryRuleUnchanged) {
  // A NaN compares false with every limit, so neither the clamping of Humidity nor the zero test
  // on the distance takes hold.
  for (const char* property : {"Humidity", "RoomReflectivity", "LocationDistance"}) {
    host.runtime.set(audio, property, std::nan(""));
    EXPECT_TRUE(std::isnan(Get(property))) << property;
  }
  EXPECT_EQ(GetInteger("SourceMode"), 0) << "a NaN distance is not a distance of 0 or less";
}

TEST_F(QT3DAudioTest, IntegerSettersKeepOnlyTheirRange) {
  // A value out of range becomes 0, not the nearest limit or the previous value: Medium goes from
  // 1 to 0 when 2 is written.
  const struct {
    const char* property;
    std::int32_t set, read;
  } cases[] = {
      {"Medium", 1, 1},     {"Medium", 2, 0},      {"Medium", -1, 0},    {"SourceMode", 3, 3},
      {"SourceMode", 4, 0}, {"SourceMode", -1, 0}, {"SourceMode", 1, 1},
  };
  for (const auto& c : cases) {
    host.runtime.set(audio, c.property, c.set);
    EXPECT_EQ(GetInteger(c.property), c.read) << c.property << " = " << c.set;
  }
}

TEST_F(QT3DAudioTest, DistanceOfZeroOrLessMakesTheSourceAmbient) {
  host.runtime.set(audio, "SourceMode", 1);
  host.runtime.set(audio, "LocationDistance", 5.0);
  EXPECT_EQ(Get("LocationDistance"), 5.0);
  EXPECT_EQ(GetInteger("SourceMode"), 1);
  for (double distance : {0.0, -2.0}) {
    // The previous pass left SourceMode at 2, so without this reset the second distance would
    // prove nothing.
    host.runtime.set(audio, "SourceMode", 1);
    host.runtime.set(audio, "LocationDistance", distance);
    EXPECT_EQ(Get("LocationDistance"), 0.0);
    EXPECT_EQ(GetInteger("SourceMode"), 2);
  }
}

TEST_F(QT3DAudioTest, CPULoadRoundTripsAsABoolean) {
  // The lower-case name shows that property lookup ignores case.
  host.runtime.set(audio, "cpuload", true);
  EXPECT_TRUE(host.runtime.get(audio, "CPULoad").asBoolean());
  host.runtime.set(audio, "CPULoad", false);
  EXPECT_FALSE(host.runtime.get(audio, "CPULoad").asBoolean());
}

TEST_F(QT3DAudioTest, ObjectsKeepSettingsOfTheirOwn) {
  orva::Ref other = host.runtime.newInstance("qt3daudio");
  host.runtime.set(audio, "RoomSize", 7.0);
  EXPECT_EQ(host.runtime.get(other, "RoomSize").asDouble(), 0.0);
}

}  // namespace
