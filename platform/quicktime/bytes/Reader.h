// Reading numbers out of bytes that came from outside. Every read is checked against the end:
// one past it reads nothing, yields zero and latches a failure, so a parser can read a whole
// fixed layout and test once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace qt::bytes {

class Reader {
 public:
  explicit Reader(std::span<const uint8_t> bytes) : bytes_(bytes) {}

  // Big-endian.
  uint8_t u8();
  uint16_t u16();
  uint32_t u24();
  uint32_t u32();
  uint64_t u64();
  int16_t s16() { return static_cast<int16_t>(u16()); }
  int32_t s32() { return static_cast<int32_t>(u32()); }
  int64_t s64() { return static_cast<int64_t>(u64()); }
  double f64();
  // Little-endian, for Windows bitmaps.
  uint16_t u16le();
  uint32_t u32le();
  int32_t s32le() { return static_cast<int32_t>(u32le()); }

  // The next n bytes, or an empty span when they are not all there.
  std::span<const uint8_t> take(size_t n);
  void skip(size_t n) { take(n); }
  // Moves to an absolute position; one past the end fails.
  void seek(size_t position);

  size_t position() const { return pos_; }
  size_t size() const { return bytes_.size(); }
  // Nothing remains of a reader that has failed: a loop over what remains stops there.
  size_t remaining() const { return failed_ ? 0 : bytes_.size() - pos_; }
  bool failed() const { return failed_; }
  bool has(size_t n) const { return n <= remaining() && !failed_; }
  // Whether `count` entries of `entrySize` bytes are really there; the check every table
  // makes before it allocates for them.
  bool holds(uint64_t count, uint64_t entrySize) const {
    return !failed_ && (entrySize == 0 || count <= remaining() / entrySize);
  }
  std::span<const uint8_t> rest() const { return bytes_.subspan(pos_); }

 private:
  // The next n bytes, moving past them, or nullptr (and a failure) when they are not there.
  const uint8_t* advance(size_t n);

  std::span<const uint8_t> bytes_;
  size_t pos_ = 0;
  bool failed_ = false;
};

}  // namespace qt::bytes
