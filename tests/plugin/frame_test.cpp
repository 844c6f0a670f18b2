// The plugin frame on its own: entry-point lookup, String records, conversions and the
// version flags, against a small fake host.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "frame/conversions.h"
#include "frame/host_entries.h"
#include "frame/version_flags.h"

namespace {

// A String record laid out as the host lays it out: word 2 the buffer, whose text starts
// at its second byte; word 4 the length.
struct FakeString {
  uint32_t header = 0;
  char* buffer = nullptr;
  uint32_t unused = 0;
  int32_t length = 0;
  std::vector<char> storage;
};

std::vector<std::unique_ptr<FakeString>> gStrings;

HostString FakeBuildString(const void* bytes, int32_t length) {
  auto string = std::make_unique<FakeString>();
  string->storage.assign(1, '\x7f');  // the byte before the text is not part of it
  string->storage.insert(string->storage.end(), static_cast<const char*>(bytes),
                         static_cast<const char*>(bytes) + length);
  string->storage.push_back('\0');
  string->buffer = string->storage.data();
  string->length = length;
  gStrings.push_back(std::move(string));
  return reinterpret_cast<HostString>(gStrings.back().get());
}

std::string Text(HostString string) {
  return std::string(HostStringBytes(string), HostStringLength(string));
}

HostString MakeString(const std::string& text) { return FakeBuildString(text.data(), text.size()); }

void* FakeResolver(const char* name) {
  if (std::strcmp(name, "ORVABuildString") == 0) return reinterpret_cast<void*>(&FakeBuildString);
  return nullptr;
}

class FrameTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ConnectHost(&FakeResolver); }
};

// --- Entry points --------------------------------------------------------------------------

std::map<std::string, int> gLookups;
int gLockCalls = 0;
void CountingLock(HostObject) { ++gLockCalls; }
HostObject FixedInstance(const char*) { return reinterpret_cast<HostObject>(0x1234); }

void* PartialResolver(const char* name) {
  ++gLookups[name];
  if (std::strcmp(name, "ORVALockObject") == 0) return reinterpret_cast<void*>(&CountingLock);
  if (std::strcmp(name, "PluginNewInstance") == 0) return reinterpret_cast<void*>(&FixedInstance);
  return nullptr;
}

TEST(HostEntriesTest, PresentEntryIsLookedUpOnceAndCalled) {
  gLookups.clear();
  gLockCalls = 0;
  HostEntries entries;
  entries.Connect(&PartialResolver);
  for (int i = 0; i < 3; ++i) entries.Call<void(HostObject)>(kLockObject, HostObject{});
  EXPECT_EQ(gLockCalls, 3);
  EXPECT_EQ(gLookups["ORVALockObject"], 1);
  EXPECT_EQ(entries.Call<HostObject(const char*)>(kNewInstance, "x"),
            reinterpret_cast<HostObject>(0x1234));
}

TEST(HostEntriesTest, MissingEntryIsAskedForOnEveryCallAndYieldsZero) {
  gLookups.clear();
  HostEntries entries;
  entries.Connect(&PartialResolver);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(entries.Call<Boolean()>(kEnterMovies), 0);
    EXPECT_EQ(entries.Call<HostString(const void*, int32_t)>(kBuildString, "ab", 2), nullptr);
  }
  EXPECT_EQ(gLookups["ORVAenterMovies"], 3);
  EXPECT_EQ(gLookups["ORVABuildString"], 3);
}

TEST(HostEntriesTest, WithoutResolverEveryCallIsANoOp) {
  HostEntries entries;
  EXPECT_EQ(entries.Call<HostObject(const char*)>(kNewInstance, "QT3DAudio"), nullptr);
  entries.Call<void(HostObject)>(kUnlockObject, HostObject{});
}

TEST(HostEntriesTest, EveryEntryHasItsHostName) {
  const std::vector<std::string> names(kHostEntryNames, kHostEntryNames + kHostEntryCount);
  EXPECT_THAT(names, ::testing::UnorderedElementsAre(
                         "PluginRegisterClass", "PluginRegisterClassExtension",
                         "PluginRegisterMethod", "ORVAenterMovies", "PluginNewInstance",
                         "ORVALockObject", "ORVAUnlockObject", "ORVABuildString",
                         "ORVAUnlockString", "StringGetCString", "ORVApathFromFolderItem",
                         "getMovieMovie", "ORVASetMovieMovie", "getMoviePlayerController",
                         "ORVABuildPictureFromGWorld", "ORVABuildPictureFromDIB",
                         "lockPictureDescription", "unlockPictureDescription"));
}

// --- Strings and four-char codes ---------------------------------------------------------

TEST_F(FrameTest, HostStringReadsLengthAndTextFromTheRecord) {
  const char bytes[] = {'a', '\0', 'b'};
  HostString string = FakeBuildString(bytes, 3);
  EXPECT_EQ(HostStringLength(string), 3);
  EXPECT_EQ(std::memcmp(HostStringBytes(string), bytes, 3), 0);
  EXPECT_EQ(HostStringLength(nullptr), 0);
  EXPECT_STREQ(HostStringBytes(nullptr), "");
}

TEST_F(FrameTest, OSTypeFromString) {
  const struct {
    std::string text;
    OSType code;
  } cases[] = {
      {"abcd", 0x61626364},     {"raw", 0x72617720},     {"", 0x20202020},
      {"x", 0x78202020},        {"abcde", 0x61626364},   {"abcdefgh", 0x61626364},
      {std::string("\0a\xA9z", 4), 0x0061A97A},          {"\xA9nam", 0xA96E616D},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(OSTypeFromString(MakeString(c.text)), c.code) << "text of length " << c.text.size();
  }
  EXPECT_EQ(OSTypeFromString(nullptr), 0x20202020u);
}

TEST_F(FrameTest, StringFromOSTypeKeepsAllFourBytes) {
  EXPECT_EQ(Text(StringFromOSType(0x72617720)), "raw ");
  EXPECT_EQ(Text(StringFromOSType(0x00610062)), std::string("\0a\0b", 4));
  for (OSType code : {0x72617720u, 0xA9636D74u, 0x00000000u, 0xFFFFFFFFu, 0x6D6F6F76u}) {
    EXPECT_EQ(OSTypeFromString(StringFromOSType(code)), code);
  }
}

TEST_F(FrameTest, StringFromOSTypeToZeroStopsAtTheFirstZeroByte) {
  const struct {
    OSType code;
    std::string text;
  } cases[] = {
      {0x6A706567, "jpeg"}, {0x706E6700, "png"}, {0x00706E67, ""},
      {0x74696620, "tif "}, {0x62006D70, "b"},
  };
  for (const auto& c : cases) EXPECT_EQ(Text(StringFromOSTypeToZero(c.code)), c.text);
}

TEST(ConversionsTest, ReverseBytes) {
  const struct {
    std::string in, out;
  } cases[] = {{"", ""}, {"a", "a"}, {"ab", "ba"}, {"abc", "cba"}, {"abcd", "dcba"}, {"abcde", "edcba"}};
  for (const auto& c : cases) {
    std::string buffer = c.in;
    ReverseBytes(buffer.data(), buffer.size());
    EXPECT_EQ(buffer, c.out);
  }
}

// --- Times --------------------------------------------------------------------------------

TEST(ConversionsTest, SecondsToTimeTruncatesTowardZero) {
  const struct {
    double seconds;
    TimeScale scale;
    TimeValue time;
  } cases[] = {
      {1.9999, 600, 1199},
      {-0.5, 600, -300},
      {0.1, 600, 60},
      {3.99, 1, 3},
      {-3.99, 1, -3},
      {0.0, 600, 0},
      {2147483647.4, 1, 2147483647},
      {-2147483648.4, 1, std::numeric_limits<int32_t>::min()},
      // Products whose rounded value does not fit give the integer-indefinite value.
      {2147483647.6, 1, std::numeric_limits<int32_t>::min()},
      {4000000.0, 600, std::numeric_limits<int32_t>::min()},
      {-2147483649.0, 1, std::numeric_limits<int32_t>::min()},
      {std::nan(""), 600, std::numeric_limits<int32_t>::min()},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SecondsToTime(c.seconds, c.scale), c.time) << c.seconds << " s at " << c.scale;
  }
}

TEST(ConversionsTest, SecondsToWideTimeKeepsTheLowWordOfA64BitTruncation) {
  EXPECT_EQ(SecondsToWideTime(1.9999, 600), 1199);
  EXPECT_EQ(SecondsToWideTime(2147483647.6, 1), 2147483647);
  EXPECT_EQ(SecondsToWideTime(4000000.0, 600), 2400000000LL);
  EXPECT_EQ(SecondsToWideTime(4294967296.5, 1), 0);  // 2^32 truncated: low word 0
  EXPECT_EQ(SecondsToWideTime(-3.0, 1), 0xFFFFFFFDLL);  // the high word is always 0
}

TEST(ConversionsTest, TimeToSeconds) {
  EXPECT_DOUBLE_EQ(TimeToSeconds(300, 600), 0.5);
  EXPECT_DOUBLE_EQ(TimeToSeconds(-600, 600), -1.0);
  EXPECT_TRUE(std::isinf(TimeToSeconds(5, 0)));
  EXPECT_TRUE(std::isnan(TimeToSeconds(0, 0)));
}

// --- Version flags -------------------------------------------------------------------------

TEST(VersionFlagsTest, ThresholdsOfTheReportedVersion) {
  const struct {
    OSErr result;
    SInt32 response;
    bool has21, has3;
  } cases[] = {
      {noErr, 0x02100000, true, false}, {noErr, 0x020FFFFF, false, false},
      {noErr, 0x03000000, true, true},  {noErr, 0x07608000, true, true},
      {noErr, -1, false, false},        {-5551, 0x07608000, false, false},
  };
  for (const auto& c : cases) {
    const ToolboxVersionFlags flags = ToolboxVersionFlagsFor(c.result, c.response);
    EXPECT_EQ(flags.hasQuickTime21 != 0, c.has21) << std::hex << c.response;
    EXPECT_EQ(flags.hasQuickTime3 != 0, c.has3) << std::hex << c.response;
  }
}

}  // namespace
