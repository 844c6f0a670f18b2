/*
 * Reads integers, doubles and runs of bytes one after another from a span. Each read goes through
 * advance, which moves the position only if enough bytes are left. Otherwise it sets failed_ and
 * the read yields 0 or an empty span, so a caller must check for failure to tell a real 0 from a
 * missing value.
 */
#include "bytes/Reader.h"

#include <bit>

#include "bytes/Endian.h"

namespace qt::bytes {

const uint8_t* Reader::advance(size_t n) {
  if (!has(n)) {
    failed_ = true;
    return nullptr;
  }
  const uint8_t* p = bytes_.data() + pos_;
  pos_ += n;
  return p;
}

uint8_t Reader::u8() {
  const uint8_t* p = advance(1);
  return p ? *p : 0;
}

uint16_t Reader::u16() {
  const uint8_t* p = advance(2);
  return p ? loadU16(p) : 0;
}

uint32_t Reader::u24() {
  const uint8_t* p = advance(3);
  return p ? uint32_t{p[0]} << 16 | uint32_t{p[1]} << 8 | p[2] : 0;
}

uint32_t Reader::u32() {
  const uint8_t* p = advance(4);
  return p ? loadU32(p) : 0;
}

uint64_t Reader::u64() {
  const uint8_t* p = advance(8);
  return p ? loadU64(p) : 0;
}

double Reader::f64() { return std::bit_cast<double>(u64()); }

uint16_t Reader::u16le() {
  const uint8_t* p = advance(2);
  return p ? loadU16le(p) : 0;
}

uint32_t Reader::u32le() {
  const uint8_t* p = advance(4);
  return p ? loadU32le(p) : 0;
}

std::span<const uint8_t> Reader::take(size_t n) {
  const uint8_t* p = advance(n);
  // The result is a view of the reader's bytes, not a copy.
  return p ? std::span<const uint8_t>(p, n) : std::span<const uint8_t>();
}

void Reader::seek(size_t position) {
  // The position just past the last byte is allowed.
  if (position > bytes_.size()) failed_ = true;
  else pos_ = position;
}

}  // namespace qt::bytes
