// Bounds-checked readers and writers for the fixed-endian records of outside formats
// (pictures are big-endian, Windows bitmaps little-endian). A read past the end never
// touches memory: it latches a failure the caller tests once per record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

namespace qt::imaging {

class ByteReader {
 public:
  explicit ByteReader(std::span<const uint8_t> bytes) : bytes_(bytes) {}

  size_t position() const { return pos_; }
  size_t remaining() const { return failed_ ? 0 : bytes_.size() - pos_; }
  size_t size() const { return bytes_.size(); }
  bool failed() const { return failed_; }
  bool has(size_t count) const { return !failed_ && count <= bytes_.size() - pos_; }

  uint8_t u8() { return has(1) ? bytes_[pos_++] : fail<uint8_t>(); }
  uint16_t u16be() { return static_cast<uint16_t>(take(2, true)); }
  uint32_t u32be() { return static_cast<uint32_t>(take(4, true)); }
  int16_t s16be() { return static_cast<int16_t>(u16be()); }
  int32_t s32be() { return static_cast<int32_t>(u32be()); }
  uint16_t u16le() { return static_cast<uint16_t>(take(2, false)); }
  uint32_t u32le() { return static_cast<uint32_t>(take(4, false)); }
  int32_t s32le() { return static_cast<int32_t>(u32le()); }

  // The next `count` bytes, or an empty span (and a latched failure) when they are not there.
  std::span<const uint8_t> bytes(size_t count) {
    if (!has(count)) return fail<std::span<const uint8_t>>();
    auto out = bytes_.subspan(pos_, count);
    pos_ += count;
    return out;
  }
  void skip(size_t count) { (void)bytes(count); }
  void seek(size_t position) {
    if (position > bytes_.size()) failed_ = true;
    else pos_ = position;
  }

 private:
  template <class T>
  T fail() {
    failed_ = true;
    return T{};
  }
  uint64_t take(size_t count, bool bigEndian) {
    if (!has(count)) return fail<uint64_t>();
    uint64_t v = 0;
    for (size_t i = 0; i < count; ++i) {
      uint64_t b = bytes_[pos_ + i];
      v |= bigEndian ? b << (8 * (count - 1 - i)) : b << (8 * i);
    }
    pos_ += count;
    return v;
  }

  std::span<const uint8_t> bytes_;
  size_t pos_ = 0;
  bool failed_ = false;
};

class ByteWriter {
 public:
  explicit ByteWriter(std::vector<uint8_t>& out) : out_(out) {}

  size_t position() const { return out_.size(); }
  void u8(uint32_t v) { out_.push_back(static_cast<uint8_t>(v)); }
  void u16be(uint32_t v) { put(v, 2, true); }
  void u32be(uint32_t v) { put(v, 4, true); }
  void u16le(uint32_t v) { put(v, 2, false); }
  void u32le(uint32_t v) { put(v, 4, false); }
  void bytes(std::span<const uint8_t> b) { out_.insert(out_.end(), b.begin(), b.end()); }
  void zeros(size_t count) { out_.insert(out_.end(), count, 0); }
  void patch16be(size_t at, uint32_t v) {
    out_[at] = static_cast<uint8_t>(v >> 8);
    out_[at + 1] = static_cast<uint8_t>(v);
  }

 private:
  void put(uint32_t v, int count, bool bigEndian) {
    for (int i = 0; i < count; ++i) {
      int shift = bigEndian ? 8 * (count - 1 - i) : 8 * i;
      out_.push_back(static_cast<uint8_t>(v >> shift));
    }
  }
  std::vector<uint8_t>& out_;
};

inline uint16_t loadU16be(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
inline uint32_t loadU32be(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
         static_cast<uint32_t>(p[2]) << 8 | p[3];
}
inline void storeU16be(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}
inline void storeU32be(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

}  // namespace qt::imaging
