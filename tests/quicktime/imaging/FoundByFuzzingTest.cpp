// Inputs the fuzz targets (fuzz/) once crashed on, each kept as the bytes that did it: every
// one must now give its error, and the reader must not touch a byte outside the input.
// (A picture that cost far too much memory, but reads, is in AllocationTest.cpp.)
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "imaging/Dib.h"
#include "imaging/ImageFile.h"
#include "imaging/Pict.h"
#include "imaging/PixelScaler.h"

namespace qt::imaging {
namespace {

struct FoundInput {
  const char* what;
  std::function<Outcome(std::span<const uint8_t>)> read;
  std::vector<uint8_t> bytes;
  ErrorCode expected;
};

Outcome readImage(std::span<const uint8_t> bytes) { return readImageFile(bytes).outcome(); }

const FoundInput kFoundInputs[] = {
    // A first directory offset of 0xFFFFFFFF wrapped to 1 when two was added in 32 bits.
    {"TIFF directory offset at the top of the address space", readImage,
     {'I', 'I', 42, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x5C, 0, 0, 0}, ErrorCode::truncated},
};

TEST(FoundByFuzzing, EachInputGivesItsError) {
  for (const FoundInput& c : kFoundInputs) {
    SCOPED_TRACE(c.what);
    // A copy of exactly the input's size, so that a read past it lands outside the block.
    const std::vector<uint8_t> exact(c.bytes.begin(), c.bytes.end());
    const Outcome status = c.read(exact);
    ASSERT_FALSE(status);
    EXPECT_EQ(std::string(errorCodeName(status.code())), errorCodeName(c.expected)) << status.message();
  }
}

// Bytes that end where an unreadable page starts: a read or a write past them faults in
// every build, where a heap block's end is seen only under AddressSanitizer.
class GuardedBytes {
 public:
  explicit GuardedBytes(size_t size) : size_(size) {
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    span_ = (size + page - 1) / page * page + page;
    void* at = mmap(nullptr, span_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (at == MAP_FAILED) return;
    base_ = static_cast<uint8_t*>(at);
    mprotect(base_ + span_ - page, page, PROT_NONE);
  }
  ~GuardedBytes() {
    if (base_) munmap(base_, span_);
  }
  uint8_t* data() const { return base_ ? base_ + span_ - static_cast<size_t>(sysconf(_SC_PAGESIZE)) - size_ : nullptr; }

 private:
  size_t size_ = 0, span_ = 0;
  uint8_t* base_ = nullptr;
};

// The picture fuzzer found libswscale reading past a 48-byte pixel buffer of ours: its vector
// code reads (and writes) whole blocks past a row's last pixel. Pixels of exactly their size,
// ending at an unreadable page, scale in every layout, up and down, into a destination of
// exactly its size too.
TEST(FoundByFuzzing, ScalingNeverReachesPastTightPixelBuffers) {
  for (PixelFormat format : {PixelFormat::xrgb32, PixelFormat::argb32, PixelFormat::rgb24, PixelFormat::bgr24,
                             PixelFormat::xrgb1555be}) {
    for (auto [srcW, srcH, dstW, dstH] : {std::array<int32_t, 4>{4, 3, 37, 29}, {37, 29, 4, 3}, {3, 4, 5, 7}}) {
      SCOPED_TRACE(std::string(pixelFormatName(format)) + " " + std::to_string(srcW) + "x" + std::to_string(srcH) +
                   " to " + std::to_string(dstW) + "x" + std::to_string(dstH));
      const int32_t bpp = bytesPerPixel(format);
      GuardedBytes src(static_cast<size_t>(srcW * srcH * bpp)), dst(static_cast<size_t>(dstW * dstH * bpp));
      ASSERT_NE(src.data(), nullptr);
      ASSERT_NE(dst.data(), nullptr);
      for (int32_t i = 0; i < srcW * srcH * bpp; ++i) src.data()[i] = static_cast<uint8_t>(i * 37);
      const ConstPixelView from{src.data(), srcW, srcH, srcW * bpp, format};
      const PixelView to{dst.data(), dstW, dstH, dstW * bpp, format};
      PixelScaler scaler;
      const Outcome drawn = scaler.draw(from, from.bounds(), to, to.bounds());
      EXPECT_TRUE(drawn) << drawn.message();
    }
  }
}

}  // namespace
}  // namespace qt::imaging
