/*
 * Turns integers and doubles into bytes and appends them to the buffer out_ points at. The wider
 * forms rest on narrower ones: f64 hands its bit pattern to u64, which writes two u32 halves, high
 * half first.
 */
#include "bytes/Writer.h"

#include <bit>

#include "bytes/Endian.h"

namespace qt::bytes {

void Writer::u16(uint16_t v) {
  const uint8_t b[2] = {static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
  bytes(b);
}

// The top byte is dropped: 0x12345678 is written as 34 56 78.
void Writer::u24(uint32_t v) {
  const uint8_t b[3] = {static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
  bytes(b);
}

void Writer::u32(uint32_t v) {
  uint8_t b[4];
  storeU32(b, v);
  bytes(b);
}

void Writer::u64(uint64_t v) {
  u32(static_cast<uint32_t>(v >> 32));
  u32(static_cast<uint32_t>(v));
}

void Writer::f64(double v) { u64(std::bit_cast<uint64_t>(v)); }

void Writer::u16le(uint16_t v) {
  const uint8_t b[2] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)};
  bytes(b);
}

void Writer::u32le(uint32_t v) {
  const uint8_t b[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
                        static_cast<uint8_t>(v >> 24)};
  bytes(b);
}

// The bytes at `at` must already be written; patching never grows the buffer.
void Writer::patchU16(size_t at, uint16_t v) { storeU16(out_->data() + at, v); }
void Writer::patchU32(size_t at, uint32_t v) { storeU32(out_->data() + at, v); }

// Returns an offset, which stays valid when the buffer reallocates.
size_t Writer::beginAtom(uint32_t type) {
  const size_t start = size();
  u32(0);
  u32(type);
  return start;
}

}  // namespace qt::bytes
