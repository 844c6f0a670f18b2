#include "container/ByteIO.h"

#include <cstring>

namespace qt::container {

std::string fourccText(uint32_t type) {
  std::string text;
  for (int shift = 24; shift >= 0; shift -= 8) {
    char c = static_cast<char>((type >> shift) & 0xFF);
    text += (c >= 0x20 && c < 0x7F) ? c : '?';
  }
  return text;
}

bool ByteReader::need(size_t n) {
  if (failed_ || n > remaining()) {
    failed_ = true;
    return false;
  }
  return true;
}

uint8_t ByteReader::u8() {
  if (!need(1)) return 0;
  return bytes_[pos_++];
}

uint16_t ByteReader::u16() {
  if (!need(2)) return 0;
  uint16_t v = loadU16(bytes_.data() + pos_);
  pos_ += 2;
  return v;
}

uint32_t ByteReader::u24() {
  if (!need(3)) return 0;
  const uint8_t* p = bytes_.data() + pos_;
  pos_ += 3;
  return static_cast<uint32_t>(p[0]) << 16 | static_cast<uint32_t>(p[1]) << 8 | p[2];
}

uint32_t ByteReader::u32() {
  if (!need(4)) return 0;
  uint32_t v = loadU32(bytes_.data() + pos_);
  pos_ += 4;
  return v;
}

uint64_t ByteReader::u64() {
  uint64_t high = u32();
  return high << 32 | u32();
}

double ByteReader::f64() {
  uint64_t bits = u64();
  double v;
  std::memcpy(&v, &bits, sizeof v);
  return v;
}

std::span<const uint8_t> ByteReader::take(size_t n) {
  if (!need(n)) return {};
  auto s = bytes_.subspan(pos_, n);
  pos_ += n;
  return s;
}

Outcome nextAtom(ByteReader& reader, AtomView& atom) {
  const size_t start = reader.position();
  const size_t available = reader.remaining();
  std::span<const uint8_t> all = reader.rest();
  if (available < 8) return {Status::badPublicMovieAtom, "an atom header is cut short"};
  uint64_t size = reader.u32();
  atom.type = reader.u32();
  atom.headerSize = 8;
  if (size == 1) {
    if (available < 16) return {Status::badPublicMovieAtom, "a 64-bit atom size is cut short"};
    size = reader.u64();
    atom.headerSize = 16;
  } else if (size == 0) {
    size = available;
  }
  if (size < atom.headerSize) return {Status::badPublicMovieAtom, "an atom smaller than its header"};
  if (size > available) return {Status::badPublicMovieAtom, "an atom runs past its parent"};
  atom.whole = all.subspan(0, static_cast<size_t>(size));
  atom.body = atom.whole.subspan(atom.headerSize);
  reader.skip(static_cast<size_t>(size) - (reader.position() - start));
  return {};
}

void ByteWriter::u16(uint16_t v) {
  out_.push_back(static_cast<uint8_t>(v >> 8));
  out_.push_back(static_cast<uint8_t>(v));
}

void ByteWriter::u24(uint32_t v) {
  out_.push_back(static_cast<uint8_t>(v >> 16));
  u16(static_cast<uint16_t>(v));
}

void ByteWriter::u32(uint32_t v) {
  u16(static_cast<uint16_t>(v >> 16));
  u16(static_cast<uint16_t>(v));
}

void ByteWriter::u64(uint64_t v) {
  u32(static_cast<uint32_t>(v >> 32));
  u32(static_cast<uint32_t>(v));
}

void ByteWriter::f64(double v) {
  uint64_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  u64(bits);
}

size_t ByteWriter::beginAtom(uint32_t type) {
  size_t start = out_.size();
  u32(0);
  u32(type);
  return start;
}

void ByteWriter::endAtom(size_t start) {
  // A movie atom is held in memory whole; none reaches 4 GB.
  storeU32(out_.data() + start, static_cast<uint32_t>(out_.size() - start));
}

uint16_t loadU16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

uint32_t loadU32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 | p[3];
}

void storeU16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}

void storeU32(uint8_t* p, uint32_t v) {
  storeU16(p, static_cast<uint16_t>(v >> 16));
  storeU16(p + 2, static_cast<uint16_t>(v));
}

}  // namespace qt::container
