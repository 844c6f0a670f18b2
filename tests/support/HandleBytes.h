// A handle's bytes as a vector, and a new handle holding given bytes, through the Memory
// Manager's C API alone, for tests that link no more of the toolbox than that.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "api/MacMemory.h"

namespace qt::test {

inline std::vector<uint8_t> Contents(Handle h) {
  const Size size = GetHandleSize(h);
  if (size <= 0 || *h == nullptr) return {};
  return std::vector<uint8_t>(reinterpret_cast<uint8_t*>(*h), reinterpret_cast<uint8_t*>(*h) + size);
}

inline Handle HandleHolding(const std::vector<uint8_t>& bytes) {
  Handle h = nullptr;
  EXPECT_EQ(PtrToHand(bytes.data(), &h, static_cast<SInt32>(bytes.size())), noErr);
  return h;
}

}  // namespace qt::test
