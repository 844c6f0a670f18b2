// Writing numbers as bytes, into a buffer of the writer's own or at the end of a caller's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace qt::bytes {

class Writer {
 public:
  Writer() = default;
  // Appends to `into`, which must outlive the writer.
  explicit Writer(std::vector<uint8_t>& into) : out_(&into) {}
  // A copy would write into the other writer's buffer.
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  // Big-endian.
  void u8(uint8_t v) { out_->push_back(v); }
  void u16(uint16_t v);
  void u24(uint32_t v);
  void u32(uint32_t v);
  void u64(uint64_t v);
  void f64(double v);
  // Little-endian, for Windows bitmaps.
  void u16le(uint16_t v);
  void u32le(uint32_t v);

  void bytes(std::span<const uint8_t> b) { out_->insert(out_->end(), b.begin(), b.end()); }
  void zeros(size_t n) { out_->insert(out_->end(), n, 0); }
  // Overwrites what was written at `at`, for a size known only once what it counts is written.
  void patchU16(size_t at, uint16_t v);
  void patchU32(size_t at, uint32_t v);

  // An atom: a 32-bit size, filled in by endAtom, then its type. A movie atom is held in
  // memory whole, so none written this way reaches 4 GB.
  size_t beginAtom(uint32_t type);
  void endAtom(size_t start) { patchU32(start, static_cast<uint32_t>(size() - start)); }
  // The version and flags that open a full atom.
  void versionFlags(uint8_t version, uint32_t flags) { u32(uint32_t{version} << 24 | (flags & 0xFFFFFF)); }

  size_t size() const { return out_->size(); }
  std::vector<uint8_t>& buffer() { return *out_; }
  std::vector<uint8_t> release() { return std::move(*out_); }

 private:
  std::vector<uint8_t> own_;
  std::vector<uint8_t>* out_ = &own_;
};

}  // namespace qt::bytes
