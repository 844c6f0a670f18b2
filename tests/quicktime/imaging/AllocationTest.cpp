// What compressing and drawing allocate. Compressing a frame allocates nothing of ours once
// the sequence runs: a movie of thousands of frames must not churn the heap once per frame.
// Drawing a picture costs memory for what shows, not for where its bytes say it lands.
// CountingAllocator counts operator new; libavcodec allocates through av_malloc.
#include <gtest/gtest.h>

#include <optional>

#include "support/CountingAllocator.h"
#include "support/ImagingTestSupport.h"
#include "imaging/FrameEncoder.h"
#include "imaging/Pict.h"

namespace qt::imaging {
namespace {

using namespace test;
using qt::test::AllocationCount;
using qt::test::AllocationsOf;

struct AllocationCase {
  const char* name;
  EncoderSettings settings;
};

constexpr int32_t kWidth = 64;
constexpr int32_t kHeight = 48;
constexpr int kCountedFrames = 20;

const AllocationCase kCases[] = {
    {"raw 24", {codec::raw, kWidth, kHeight, 24, codecq::normal, 0, 0}},
    {"raw 16", {codec::raw, kWidth, kHeight, 16, codecq::normal, 0, 0}},
    {"jpeg", {codec::jpeg, kWidth, kHeight, 24, codecq::high, 0, 0}},
    {"png", {codec::png, kWidth, kHeight, 24, codecq::normal, 0, 0}},
    {"rle, key frame every 5", {codec::animation, kWidth, kHeight, 24, codecq::normal, codecq::normal, 5}},
    {"avc1, key frame every 5", {codec::h264, kWidth, kHeight, 24, codecq::normal, codecq::normal, 5}},
    // Tall enough that the colour conversion shares its rows out among threads.
    {"jpeg 4:2:0, 320x240", {codec::jpeg, 320, 240, 24, codecq::normal, 0, 0}},
    {"avc1 4:2:0, 320x240", {codec::h264, 320, 240, 24, codecq::normal, codecq::normal, 5}},
};

TEST(EncoderAllocation, FramesAfterTheFirstAllocateNothing) {
  for (const AllocationCase& c : kCases) {
    SCOPED_TRACE(c.name);
    auto encoder = FrameEncoder::create(c.settings);
    ASSERT_TRUE(encoder) << encoder.message();
    // Frames that change, so each codec does its real work every time; made beforehand.
    std::vector<PixelBuffer> pictures;
    for (int i = 0; i <= kCountedFrames; ++i)
      pictures.push_back(gradientImage(c.settings.width, c.settings.height, PixelFormat::xrgb32, i));
    ASSERT_TRUE((*encoder)->encode(pictures[0].view()));

    size_t encoded = 0;
    const AllocationCount counted = AllocationsOf([&] {
      for (int i = 1; i <= kCountedFrames; ++i) encoded += (*encoder)->encode(pictures[i].view()).ok();
    });
    EXPECT_EQ(encoded, size_t{kCountedFrames});
    EXPECT_EQ(counted.allocations, 0u) << "allocations over " << kCountedFrames << " frames";
  }
}

// libx265 allocates through operator new itself, frame after frame, so HEVC is measured
// against itself: renumbering the parameter sets adds nothing to what the encoder costs.
TEST(EncoderAllocation, RenumberedHevcParameterSetsAllocateNothingMore) {
  std::vector<PixelBuffer> pictures;
  for (int i = 0; i <= kCountedFrames; ++i) pictures.push_back(gradientImage(kWidth, kHeight, PixelFormat::xrgb32, i));
  size_t counts[2] = {};
  for (int id : {0, 15}) {
    SCOPED_TRACE("id " + std::to_string(id));
    auto encoder = FrameEncoder::create({codec::hevc, kWidth, kHeight, 24, codecq::normal, codecq::normal, 5, id});
    ASSERT_TRUE(encoder) << encoder.message();
    ASSERT_TRUE((*encoder)->encode(pictures[0].view()));
    size_t encoded = 0;
    counts[id != 0] = AllocationsOf([&] {
                        for (int i = 1; i <= kCountedFrames; ++i) encoded += (*encoder)->encode(pictures[i].view()).ok();
                      }).allocations;
    EXPECT_EQ(encoded, size_t{kCountedFrames});
  }
  EXPECT_EQ(counts[1], counts[0]) << "allocations over " << kCountedFrames << " frames, with ids 15 and 0";
}

// The counter itself must see what the code under test would allocate, or the test above
// proves nothing.
TEST(EncoderAllocation, TheCounterSeesAnAllocation) {
  std::string* text = nullptr;
  const AllocationCount counted = AllocationsOf([&] { text = new std::string(100, 'x'); });
  delete text;
  EXPECT_GE(counted.allocations, 1u);
}

// Found by the picture fuzz target: a 3x5 pixel map whose destination is 31483x768, over
// a frame of 1531x156. Scaling the whole destination aside took about 100 MB and seconds.
const uint8_t kPictDrawnFarPastItsFrame[] = {
    0x00, 0x9c, 0x00, 0x00, 0xff, 0x05, 0x00, 0x9c, 0x05, 0x00, 0x00, 0x11, 0x02, 0xff, 0x0c, 0x00, 0xff, 0xfe, 0x00, 0x00,
    0x00, 0x48, 0x0c, 0xa1, 0xcc, 0xff, 0x00, 0x00, 0x00, 0x48, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x1e, 0x00, 0x01, 0x00, 0x0a, 0x00, 0x00, 0x00, 0x00, 0x00, 0x03, 0x00, 0x05, 0x00, 0x9a, 0x00, 0x00,
    0x00, 0xff, 0x80, 0x0a, 0x00, 0x00, 0x00, 0x00, 0x00, 0x03, 0x00, 0x05, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x48, 0x00, 0x00, 0x00, 0x48, 0x00, 0x00, 0x00, 0x10, 0x00, 0x10, 0x00, 0x03, 0x00, 0x05, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x03, 0x00, 0x05, 0x00, 0x00, 0x00, 0x00,
    0x03, 0x00, 0x7a, 0xfb, 0xff, 0xff, 0x00, 0x1f, 0x14, 0x1f, 0x28, 0x00, 0x3c, 0x00, 0x50, 0x00, 0x00, 0xff, 0x14, 0xff,
    0xe0, 0x28, 0x50, 0x3c, 0xe0, 0xe0, 0x01, 0xff, 0x15, 0xff, 0x29, 0xe0, 0x3d, 0xe0, 0x51, 0xe0, 0x00, 0xff};

TEST(DrawAllocation, APictureDrawnFarPastItsFrameCostsWhatShows) {
  constexpr size_t kFrameBytes = size_t{1531} * 156 * 4;
  std::optional<decltype(decodePict(kPictDrawnFarPastItsFrame))> picture;
  const AllocationCount counted = AllocationsOf([&] { picture.emplace(decodePict(kPictDrawnFarPastItsFrame)); });
  ASSERT_TRUE(*picture) << picture->message();
  EXPECT_EQ((*picture)->width(), 1531);
  EXPECT_EQ((*picture)->height(), 156);
  EXPECT_LE(counted.largest, kFrameBytes);
}

// The same in a picture we make: the left half of a 2x1 map scaled to 8000x6000 about the
// port's origin covers the whole port, so every pixel that shows is that colour.
TEST(DrawAllocation, ADestinationMostlyOutsideThePortDrawsWhatShows) {
  auto source = PixelBuffer::create(2, 1, PixelFormat::xrgb32);
  ASSERT_TRUE(source);
  writePixelArgb(source->view(), 0, 0, 0xFF204080);
  writePixelArgb(source->view(), 1, 0, 0xFFC0C0C0);
  auto port = PixelBuffer::create(40, 30, PixelFormat::rgb24);
  ASSERT_TRUE(port);
  PixelScaler scaler;
  Outcome drawn;
  const AllocationCount counted = AllocationsOf(
      [&] { drawn = scaler.draw(source->view(), source->view().bounds(), port->view(), PixelRect{-5, -5, 7995, 5995}); });
  ASSERT_TRUE(drawn) << drawn.message();
  EXPECT_LE(counted.largest, size_t{1} << 20);
  for (int32_t y = 0; y < 30; ++y)
    for (int32_t x = 0; x < 40; ++x) ASSERT_EQ(readPixelArgb(port->view(), x, y), 0xFF204080u) << x << "," << y;
}

}  // namespace
}  // namespace qt::imaging
