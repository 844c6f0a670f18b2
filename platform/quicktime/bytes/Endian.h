// Loads and stores of fixed-width integers at a known place, for layouts patched in place
// (a size filled in once its atom is complete) and for per-pixel loops that cannot afford a
// bounds check per value. The caller has checked the range: these never look at a length.
#pragma once

#include <bit>
#include <cstdint>

namespace qt::bytes {

// Big-endian, as every movie, atom container and picture lays its numbers out.
constexpr uint16_t loadU16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
constexpr uint32_t loadU32(const uint8_t* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}
constexpr uint64_t loadU64(const uint8_t* p) { return uint64_t{loadU32(p)} << 32 | loadU32(p + 4); }
// An IEEE single in big-endian order (the VR atoms' angles).
constexpr float loadF32(const uint8_t* p) { return std::bit_cast<float>(loadU32(p)); }

constexpr void storeU16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}
constexpr void storeU32(uint8_t* p, uint32_t v) {
  storeU16(p, static_cast<uint16_t>(v >> 16));
  storeU16(p + 2, static_cast<uint16_t>(v));
}

// Little-endian, for the one outside format that has it (Windows bitmaps).
constexpr uint16_t loadU16le(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
constexpr uint32_t loadU32le(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

}  // namespace qt::bytes
