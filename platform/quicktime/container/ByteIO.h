// Big-endian reading and writing of atom bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "container/Status.h"

namespace qt::container {

// Reads from a span; a read past the end sets failed() and yields zeros, so a parser can read
// a whole fixed layout and test once.
class ByteReader {
 public:
  explicit ByteReader(std::span<const uint8_t> bytes) : bytes_(bytes) {}

  uint8_t u8();
  uint16_t u16();
  uint32_t u24();
  uint32_t u32();
  uint64_t u64();
  int16_t s16() { return static_cast<int16_t>(u16()); }
  int32_t s32() { return static_cast<int32_t>(u32()); }
  int64_t s64() { return static_cast<int64_t>(u64()); }
  double f64();
  std::span<const uint8_t> take(size_t n);
  void skip(size_t n) { take(n); }

  size_t position() const { return pos_; }
  size_t remaining() const { return bytes_.size() - pos_; }
  bool failed() const { return failed_; }
  // Whether `count` entries of `entrySize` bytes are really there; the check every table
  // makes before it allocates.
  bool holds(uint64_t count, uint64_t entrySize) const {
    return !failed_ && (entrySize == 0 || count <= remaining() / entrySize);
  }
  std::span<const uint8_t> rest() const { return bytes_.subspan(pos_); }

 private:
  bool need(size_t n);
  std::span<const uint8_t> bytes_;
  size_t pos_ = 0;
  bool failed_ = false;
};

// One atom inside a span: its type, its whole bytes and its body.
struct AtomView {
  uint32_t type = 0;
  size_t headerSize = 0;
  std::span<const uint8_t> whole;
  std::span<const uint8_t> body;
};

// Reads the atom at the reader's position and moves past it. Sizes are checked against what
// remains of the parent: a size below the header, or past the parent, is badPublicMovieAtom.
// Size 1 takes a 64-bit size; size 0 runs to the end of the parent.
Outcome nextAtom(ByteReader& reader, AtomView& atom);

class ByteWriter {
 public:
  void u8(uint8_t v) { out_.push_back(v); }
  void u16(uint16_t v);
  void u24(uint32_t v);
  void u32(uint32_t v);
  void u64(uint64_t v);
  void f64(double v);
  void bytes(std::span<const uint8_t> b) { out_.insert(out_.end(), b.begin(), b.end()); }
  void zeros(size_t n) { out_.insert(out_.end(), n, 0); }
  // Opens an atom with a 32-bit size to fill in by endAtom.
  size_t beginAtom(uint32_t type);
  void endAtom(size_t start);
  // Version and flags of a full atom.
  void versionFlags(uint8_t version, uint32_t flags) { u32(static_cast<uint32_t>(version) << 24 | (flags & 0xFFFFFF)); }

  size_t size() const { return out_.size(); }
  std::vector<uint8_t>& buffer() { return out_; }
  std::vector<uint8_t> release() { return std::move(out_); }

 private:
  std::vector<uint8_t> out_;
};

uint16_t loadU16(const uint8_t* p);
uint32_t loadU32(const uint8_t* p);
void storeU16(uint8_t* p, uint16_t v);
void storeU32(uint8_t* p, uint32_t v);

}  // namespace qt::container
