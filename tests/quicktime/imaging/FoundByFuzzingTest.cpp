// Inputs the fuzz targets (fuzz/) once crashed on, each kept as the bytes that did it: every
// one must now give its error, and the reader must not touch a byte outside the input.
// (A picture that cost far too much memory, but reads, is in AllocationTest.cpp.)
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "imaging/Dib.h"
#include "imaging/ImageFile.h"
#include "imaging/Pict.h"

namespace qt::imaging {
namespace {

struct FoundInput {
  const char* what;
  std::function<Outcome(std::span<const uint8_t>)> read;
  std::vector<uint8_t> bytes;
  ErrorCode expected;
};

Outcome readImage(std::span<const uint8_t> bytes) { return readImageFile(bytes).outcome(); }

const FoundInput kFoundInputs[] = {
    // A first directory offset of 0xFFFFFFFF wrapped to 1 when two was added in 32 bits.
    {"TIFF directory offset at the top of the address space", readImage,
     {'I', 'I', 42, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x5C, 0, 0, 0}, ErrorCode::truncated},
};

TEST(FoundByFuzzing, EachInputGivesItsError) {
  for (const FoundInput& c : kFoundInputs) {
    SCOPED_TRACE(c.what);
    // A copy of exactly the input's size, so that a read past it lands outside the block.
    const std::vector<uint8_t> exact(c.bytes.begin(), c.bytes.end());
    const Outcome status = c.read(exact);
    ASSERT_FALSE(status);
    EXPECT_EQ(std::string(errorCodeName(status.code())), errorCodeName(c.expected)) << status.message();
  }
}

}  // namespace
}  // namespace qt::imaging
