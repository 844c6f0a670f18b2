#include <gtest/gtest.h>

#include <vector>

#include "bytes/Endian.h"
#include "bytes/Reader.h"
#include "bytes/Writer.h"

namespace qt::bytes {
namespace {

using Bytes = std::vector<uint8_t>;

// Every width the writer has, read back by the reader; the bytes themselves pin the order.
TEST(Bytes, EachWidthRoundTripsInItsByteOrder) {
  Writer w;
  w.u8(0x01);
  w.u16(0x0203);
  w.u24(0x040506);
  w.u32(0x0708090A);
  w.u64(0x0B0C0D0E0F101112);
  w.u16le(0x1413);
  w.u32le(0x18171615);
  w.f64(-1.5);
  const Bytes expected = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D,
                          0x0E, 0x0F, 0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18,
                          0xBF, 0xF8, 0, 0, 0, 0, 0, 0};
  ASSERT_EQ(w.buffer(), expected);

  Reader r(expected);
  EXPECT_EQ(r.u8(), 0x01);
  EXPECT_EQ(r.u16(), 0x0203);
  EXPECT_EQ(r.u24(), 0x040506u);
  EXPECT_EQ(r.u32(), 0x0708090Au);
  EXPECT_EQ(r.u64(), 0x0B0C0D0E0F101112u);
  EXPECT_EQ(r.u16le(), 0x1413);
  EXPECT_EQ(r.u32le(), 0x18171615u);
  EXPECT_EQ(r.f64(), -1.5);
  EXPECT_FALSE(r.failed());
  EXPECT_EQ(r.remaining(), 0u);
}

TEST(Bytes, SignedReadsKeepTheSign) {
  const Bytes b = {0xFF, 0xFE, 0xFF, 0xFF, 0xFF, 0xFD, 0xFC, 0xFF, 0xFF, 0xFF};
  Reader r(b);
  EXPECT_EQ(r.s16(), -2);
  EXPECT_EQ(r.s32(), -3);
  EXPECT_EQ(r.s32le(), -4);
}

// A read that does not fit reads nothing and yields zero, and every read after it fails too,
// so that a parser can read a whole record and test once; a loop over what remains stops.
TEST(Bytes, AReadPastTheEndLatchesAFailure) {
  struct Case {
    const char* name;
    size_t available;
    void (*read)(Reader&);
  };
  const Case cases[] = {
      {"u16", 1, [](Reader& r) { EXPECT_EQ(r.u16(), 0); }},
      {"u24", 2, [](Reader& r) { EXPECT_EQ(r.u24(), 0u); }},
      {"u32", 3, [](Reader& r) { EXPECT_EQ(r.u32(), 0u); }},
      {"u64", 7, [](Reader& r) { EXPECT_EQ(r.u64(), 0u); }},
      {"u32le", 3, [](Reader& r) { EXPECT_EQ(r.u32le(), 0u); }},
      {"take", 5, [](Reader& r) { EXPECT_TRUE(r.take(6).empty()); }},
      {"seek", 5, [](Reader& r) { r.seek(6); }},
  };
  const Bytes b = {1, 2, 3, 4, 5, 6, 7, 8};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reader r{std::span(b).first(c.available)};
    c.read(r);
    EXPECT_TRUE(r.failed());
    EXPECT_EQ(r.remaining(), 0u);
    EXPECT_FALSE(r.has(0));
    EXPECT_EQ(r.u8(), 0) << "a byte that is there is not read after a failure";
  }
}

TEST(Bytes, TablesAreCheckedBeforeTheyAreAllocated) {
  const Bytes b(12);
  Reader r(b);
  EXPECT_TRUE(r.holds(3, 4));
  EXPECT_FALSE(r.holds(4, 4));
  EXPECT_FALSE(r.holds(0x40000001, 4)) << "a count whose byte size overflows";
  EXPECT_TRUE(r.holds(1000, 0));
  r.seek(12);
  EXPECT_TRUE(r.holds(0, 4));
  EXPECT_FALSE(r.holds(1, 1));
}

TEST(Bytes, SeekAndTakeMoveThroughTheBytes) {
  const Bytes b = {1, 2, 3, 4, 5};
  Reader r(b);
  r.seek(3);
  EXPECT_EQ(r.position(), 3u);
  auto taken = r.take(2);
  ASSERT_EQ(taken.size(), 2u);
  EXPECT_EQ(taken[0], 4);
  EXPECT_TRUE(r.rest().empty());
  r.seek(5);
  EXPECT_FALSE(r.failed()) << "the end itself is a place to be";
  r.seek(1);
  EXPECT_EQ(r.rest().size(), 4u);
}

// An atom's size is filled in when it is complete and counts its header; a writer can also
// add to a buffer that already holds bytes, and patches there count from the buffer's start.
TEST(Bytes, AtomsAndPatchedSizes) {
  Bytes out = {0xAA};
  Writer w(out);
  w.u16(0);
  const size_t outer = w.beginAtom(0x6D6F6F76);
  const size_t inner = w.beginAtom(0x6D766864);
  w.versionFlags(1, 0xFF000002);
  w.endAtom(inner);
  w.endAtom(outer);
  w.patchU16(1, 0xBEEF);
  const Bytes expected = {0xAA, 0xBE, 0xEF, 0, 0, 0, 0x14, 'm', 'o', 'o', 'v', 0, 0, 0, 12, 'm', 'v', 'h', 'd', 1, 0, 0, 2};
  EXPECT_EQ(out, expected);
  EXPECT_EQ(w.size(), expected.size());
}

TEST(Bytes, FixedOffsetLoadsAndStores) {
  uint8_t b[8] = {};
  storeU32(b, 0x01020304);
  storeU16(b + 4, 0x0506);
  EXPECT_EQ(b[0], 1);
  EXPECT_EQ(b[3], 4);
  EXPECT_EQ(b[5], 6);
  EXPECT_EQ(loadU32(b), 0x01020304u);
  EXPECT_EQ(loadU16(b + 4), 0x0506);
  EXPECT_EQ(loadU32le(b), 0x04030201u);
  EXPECT_EQ(loadU16le(b + 4), 0x0605);
  EXPECT_EQ(loadU64(b), 0x0102030405060000u);
}

}  // namespace
}  // namespace qt::bytes
