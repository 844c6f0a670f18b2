// Bad input of every kind, at every entry point: each gives its error, none crashes.
#include <gtest/gtest.h>

#include <functional>

#include "support/ImagingTestSupport.h"
#include "imaging/AvcConfig.h"
#include "imaging/Dib.h"
#include "imaging/FrameDecoder.h"
#include "imaging/FrameEncoder.h"
#include "imaging/Pict.h"

namespace qt::imaging {
namespace {

using namespace test;

// One row of the table below. The call makes its own input when it runs, so a row carries no state
// over from another, and the name is what a failure prints.
struct BadCase {
  const char* name;
  std::function<Outcome()> call;
  ErrorCode expected;
};

// Drops the value and keeps the outcome, so that results of different types fit the one function
// signature the table stores.
template <class T>
Outcome outcomeOf(const Result<T>& r) {
  return r.outcome();
}

// A valid 32-bit bitmap of 4x3 to damage.
std::vector<uint8_t> goodDib() { return encodeDib(noiseImage(4, 3, PixelFormat::rgb24, 1).view(), {32, false}).value(); }
// Overwrites bytes in place and leaves the length as it was, so a case fails for the field it
// changes and not for a shifted layout. The offsets are those of the 40-byte bitmap header: 4
// width, 8 height, 12 planes, 14 bits, 16 compression, 32 colours used.
std::vector<uint8_t> dibWith(size_t offset, std::vector<uint8_t> bytes) {
  std::vector<uint8_t> dib = goodDib();
  // Nothing checks the range here: offset plus the number of bytes must stay within the bitmap, or
  // the copy writes past the vector.
  std::copy(bytes.begin(), bytes.end(), dib.begin() + static_cast<ptrdiff_t>(offset));
  return dib;
}
// Bitmap fields are little-endian, low byte first: 300 is 0x012C and becomes 2C 01 00 00.
std::vector<uint8_t> le32(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }

// A valid packed 32-bit picture of 12x3 to damage; its DirectBitsRect starts at byte 54.
std::vector<uint8_t> goodPict() { return encodePict(noiseImage(12, 3, PixelFormat::xrgb32, 2).view()).value(); }
// Patches a picture as dibWith patches a bitmap, with the same limit on the range. Picture fields
// are big-endian, so callers write the high byte first. The frame's bottom is at byte 6, the
// version opcode at 10 and its operand at 12.
std::vector<uint8_t> pictWith(size_t offset, std::vector<uint8_t> bytes) {
  std::vector<uint8_t> pict = goodPict();
  std::copy(bytes.begin(), bytes.end(), pict.begin() + static_cast<ptrdiff_t>(offset));
  return pict;
}
// Byte 60, past the two-byte opcode and the four-byte base address. The top bit of rowBytes marks
// a pixel map: {0x00, 48} keeps the right row length but loses the mark, while {0x80, 40} keeps
// the mark but is short of the 12 * 4 = 48 bytes a row needs.
constexpr size_t kPixMap = 54 + 2 + 4;  // rowBytes of the DirectBitsRect's pixel map
// Byte 124: opcode 2, pixel map 50, two rectangles 16 and transfer mode 2 make the 70. The count
// is one byte because rows of 48 bytes are not over 250. In the overrun case the count 4 covers
// two runs of 0x81, each unpacking to 128 bytes, so the first already exceeds the row.
constexpr size_t kFirstRow = 54 + 70;   // the first packed row's count byte

Outcome decodeDibBytes(std::vector<uint8_t> b) { return outcomeOf(decodeDib(b)); }
Outcome decodePictBytes(std::vector<uint8_t> b) { return outcomeOf(decodePict(b)); }

// For settings that creation itself must refuse; no frame is encoded.
Outcome encoderWith(EncoderSettings s) { return outcomeOf(FrameEncoder::create(s)); }

// Decodes one sample in a fresh decoder of the codec.
Outcome decodeSample(OSType type, int depth, std::vector<uint8_t> bytes, std::vector<ExtensionAtom> extensions = {}) {
  // The size is fixed at 32x16, the size encodedFrame makes, so a damaged sample differs from its
  // decoder's description in nothing but the damage.
  auto decoder = FrameDecoder::create({type, 32, 16, depth, std::move(extensions), {}});
  if (!decoder) return decoder.outcome();
  auto out = PixelBuffer::create(32, 16, PixelFormat::rgb24).value();
  auto shown = (*decoder)->decode({bytes}, out.view(), out.view().bounds());
  if (!shown) return shown.outcome();
  // A decoder may accept a sample and hold its picture back, so success with nothing shown is not
  // yet an answer. Draining brings out a late picture or a late error.
  auto drained = (*decoder)->drain(out.view(), out.view().bounds());
  if (!drained) return drained.outcome();
  // Garbage that is swallowed without an error and without a picture still counts as bad data;
  // otherwise such a case would look like a success.
  if (!shown.value() && !drained.value()) return {ErrorCode::badData, "no picture"};
  return {};
}

// The extensions travel with the bytes because H.264 keeps its parameter sets there. Without them
// a decoder could fail for want of configuration, and the damage to the frame would go untested.
struct EncodedSample {
  std::vector<uint8_t> bytes;
  std::vector<ExtensionAtom> extensions;
};
EncodedSample encodedFrame(OSType type, int depth) {
  // The frame is the first of a new encoder, so it depends on no earlier one and can be decoded
  // alone.
  auto encoder = FrameEncoder::create({type, 32, 16, depth, codecq::high, 0, 0}).value();
  auto frame = encoder->encode(noiseImage(32, 16, PixelFormat::xrgb32, 3).view()).value();
  // The bytes are copied because both the encoder and its frame end with this function.
  return {std::vector<uint8_t>(frame.data.begin(), frame.data.end()), encoder->description().extensions};
}
// The bytes follow from size and seed alone, so a failure repeats exactly. The shifted term breaks
// up the regular step of 37: with seed 1 the bytes start 1, 38, 75, and byte 8 is 1 + 296 + 11 =
// 308, stored as 52.
std::vector<uint8_t> garbage(size_t size, uint8_t seed) {
  std::vector<uint8_t> g(size);
  for (size_t i = 0; i < size; ++i) g[i] = static_cast<uint8_t>(seed + i * 37 + (i >> 3) * 11);
  return g;
}
// Rounds down, so an odd size loses its middle byte too. The 88-byte bitmap is cut to 44: its
// header stays whole and the rows run out.
std::vector<uint8_t> firstHalf(std::vector<uint8_t> b) { return {b.begin(), b.begin() + static_cast<ptrdiff_t>(b.size() / 2)}; }

// Each row pairs one call with the code it must give. Where an input starts from a valid one, the
// rest of it is left valid, so that an earlier check does not answer in place of the one meant.
const BadCase kBadCases[] = {
    // Dimensions
    {"buffer of width 0", [] { return outcomeOf(PixelBuffer::create(0, 5, PixelFormat::rgb24)); }, ErrorCode::invalidArgument},
    {"buffer of negative height", [] { return outcomeOf(PixelBuffer::create(5, -1, PixelFormat::rgb24)); }, ErrorCode::invalidArgument},
    {"buffer wider than pictures go", [] { return outcomeOf(PixelBuffer::create(40000, 1, PixelFormat::rgb24)); }, ErrorCode::invalidArgument},
    {"buffer larger than memory allows", [] { return outcomeOf(PixelBuffer::create(20000, 20000, PixelFormat::xrgb32)); }, ErrorCode::invalidArgument},
    {"view with short rows", [] {
       // Memory enough for 8 * 2 pixels of 4 bytes, so the row length is what is wrong: 20 bytes
       // where 32 are needed.
       std::vector<uint8_t> m(64);
       return validateView(ConstPixelView{m.data(), 8, 2, 20, PixelFormat::xrgb32});
     }, ErrorCode::invalidArgument},
    {"view without memory", [] { return validateView(ConstPixelView{nullptr, 8, 2, 32, PixelFormat::xrgb32}); }, ErrorCode::invalidArgument},
    {"encoder of zero size", [] { return encoderWith({codec::raw, 0, 10, 16}); }, ErrorCode::invalidArgument},
    {"encoder of negative size", [] { return encoderWith({codec::jpeg, 10, -10, 24}); }, ErrorCode::invalidArgument},
    {"encoder of huge size", [] { return encoderWith({codec::animation, 30000, 30000, 24}); }, ErrorCode::invalidArgument},
    {"H.264 of odd width", [] { return encoderWith({codec::h264, 33, 16, 24}); }, ErrorCode::invalidArgument},
    {"negative key frame rate", [] { return encoderWith({codec::animation, 16, 16, 24, codecq::normal, codecq::normal, -1}); }, ErrorCode::invalidArgument},
    {"maximum size of zero width", [] { return outcomeOf(maxCompressionSize(codec::raw, 0, 8, 16, codecq::normal)); }, ErrorCode::invalidArgument},
    // Depths and codecs
    {"raw at 8 bits", [] { return encoderWith({codec::raw, 16, 16, 8}); }, ErrorCode::unsupported},
    {"animation at 40 (grey)", [] { return encoderWith({codec::animation, 16, 16, 40}); }, ErrorCode::unsupported},
    {"PNG at 1 bit", [] { return encoderWith({codec::png, 16, 16, 1}); }, ErrorCode::unsupported},
    {"unknown compressor", [] { return encoderWith({fourCharCode("zzzz"), 16, 16, 24}); }, ErrorCode::unsupported},
    {"maximum size of unknown codec", [] { return outcomeOf(maxCompressionSize(fourCharCode("zzzz"), 8, 8, 24, 0)); }, ErrorCode::unsupported},
    {"bitmap written at 16 bits", [] { return outcomeOf(encodeDib(noiseImage(2, 2, PixelFormat::rgb24, 1).view(), {16, false})); }, ErrorCode::unsupported},
    {"picture written at 24 bits", [] { return outcomeOf(encodePict(noiseImage(2, 2, PixelFormat::rgb24, 1).view(), {24, true})); }, ErrorCode::unsupported},
    {"encoding a view without memory", [] {
       // The encoder, the size and the 24-byte rows all fit together, which leaves the null
       // pointer as the reason to refuse.
       auto e = FrameEncoder::create({codec::raw, 8, 8, 24}).value();
       return outcomeOf(e->encode(ConstPixelView{nullptr, 8, 8, 24, PixelFormat::rgb24}));
     }, ErrorCode::invalidArgument},
    // Bitmaps
    {"bitmap shorter than its header", [] { return decodeDibBytes(std::vector<uint8_t>(20, 0)); }, ErrorCode::truncated},
    {"bitmap with a core header", [] { return decodeDibBytes(dibWith(0, le32(12))); }, ErrorCode::badData},
    {"bitmap header larger than the bitmap", [] { return decodeDibBytes(dibWith(0, le32(4000))); }, ErrorCode::badData},
    {"bitmap of width 0", [] { return decodeDibBytes(dibWith(4, le32(0))); }, ErrorCode::badData},
    {"bitmap of height 0", [] { return decodeDibBytes(dibWith(8, le32(0))); }, ErrorCode::badData},
    {"bitmap of huge height", [] { return decodeDibBytes(dibWith(8, le32(1u << 30))); }, ErrorCode::badData},
    {"bitmap of the most negative height", [] { return decodeDibBytes(dibWith(8, le32(0x80000000u))); }, ErrorCode::badData},
    {"bitmap of two planes", [] { return decodeDibBytes(dibWith(12, {2, 0})); }, ErrorCode::badData},
    {"bitmap of 7 bits", [] { return decodeDibBytes(dibWith(14, {7, 0})); }, ErrorCode::unsupported},
    {"run-length bitmap", [] { return decodeDibBytes(dibWith(16, le32(1))); }, ErrorCode::unsupported},
    {"bitmap with a 300-entry colour table", [] { return decodeDibBytes(dibWith(32, le32(300))); }, ErrorCode::badData},
    {"bitmap with rows missing", [] { return decodeDibBytes(firstHalf(goodDib())); }, ErrorCode::truncated},
    {"bitmap with broken masks", [] {
       std::vector<uint8_t> dib = dibWith(16, le32(3));
       // The three masks go between header and pixels, where compression 3 expects them; inserting
       // keeps the bitmap long enough. Red reads as 0x0000F00F, which has a gap and overlaps both
       // green, 0x0000FF00, and blue, 0x000000FF.
       dib.insert(dib.begin() + 40, {0x0F, 0xF0, 0, 0, 0, 0xFF, 0, 0, 0xFF, 0, 0, 0});
       return decodeDibBytes(dib);
     }, ErrorCode::badData},
    {"8-bit bitmap without its palette", [] {
       std::vector<uint8_t> dib = dibWith(14, {8, 0});
       // Leaves the header and 4 * 3 one-byte pixels, with no room for a colour table before them.
       dib.resize(40 + 4 * 3);
       return decodeDibBytes(dib);
     }, ErrorCode::truncated},
    // Pictures
    {"empty picture", [] { return decodePictBytes({}); }, ErrorCode::truncated},
    {"picture of only a frame", [] { return decodePictBytes({0, 10, 0, 0, 0, 0, 0, 3, 0, 12}); }, ErrorCode::truncated},
    {"picture with an empty frame", [] { return decodePictBytes(pictWith(6, {0, 0})); }, ErrorCode::badData},
    {"version 1 picture", [] { return decodePictBytes(pictWith(10, {0x11, 0x01})); }, ErrorCode::unsupported},
    {"picture of another version", [] { return decodePictBytes(pictWith(12, {0x03, 0xFF})); }, ErrorCode::badData},
    {"picture with a drawing opcode", [] { return decodePictBytes(pictWith(54, {0x00, 0x30})); }, ErrorCode::unsupported},
    {"picture without its end", [] {
       std::vector<uint8_t> p = goodPict();
       // The last two bytes are the end opcode, so the pixel data before them is still complete.
       p.resize(p.size() - 2);
       return decodePictBytes(p);
     }, ErrorCode::truncated},
    {"direct bits without a pixel map", [] { return decodePictBytes(pictWith(kPixMap, {0x00, 48})); }, ErrorCode::badData},
    {"pixel map of 8 bits", [] { return decodePictBytes(pictWith(kPixMap + 2 + 8 + 16 + 2, {0, 8})); }, ErrorCode::unsupported},
    {"pixel map of indexed pixels", [] { return decodePictBytes(pictWith(kPixMap + 2 + 8 + 16, {0, 0})); }, ErrorCode::unsupported},
    {"pixel map rows too short", [] { return decodePictBytes(pictWith(kPixMap, {0x80, 40})); }, ErrorCode::badData},
    {"pixel map of zero width", [] { return decodePictBytes(pictWith(kPixMap + 2 + 2, {0, 0, 0, 0})); }, ErrorCode::badData},
    {"packed row that overruns", [] { return decodePictBytes(pictWith(kFirstRow, {4, 0x81, 0x00, 0x81, 0x00})); }, ErrorCode::badData},
    {"packed row count past the end", [] { return decodePictBytes(pictWith(kFirstRow, {0xFF})); }, ErrorCode::truncated},
    // Codec configuration
    {"H.264 headers without parameter sets", [] { return outcomeOf(avcConfigurationFromAnnexB(std::vector<uint8_t>{0, 0, 1, 0x65, 0x88})); }, ErrorCode::badData},
    {"decoder of negative size", [] { return outcomeOf(FrameDecoder::create({codec::raw, -4, 4, 24, {}, {}})); }, ErrorCode::invalidArgument},
    // Corrupt frames
    {"raw frame too short", [] { return decodeSample(codec::raw, 24, garbage(32 * 16 * 3 / 2, 1)); }, ErrorCode::codecFailed},
    {"PNG frame of garbage", [] { return decodeSample(codec::png, 24, garbage(900, 2)); }, ErrorCode::badData},
    {"PNG frame cut in half", [] { return decodeSample(codec::png, 24, firstHalf(encodedFrame(codec::png, 24).bytes)); }, ErrorCode::badData},
    {"JPEG frame of garbage", [] { return decodeSample(codec::jpeg, 24, garbage(900, 3)); }, ErrorCode::badData},
    {"animation frame of garbage", [] { return decodeSample(codec::animation, 24, garbage(900, 4)); }, ErrorCode::badData},
    {"animation frame cut in half", [] { return decodeSample(codec::animation, 24, firstHalf(encodedFrame(codec::animation, 24).bytes)); }, ErrorCode::badData},
    {"H.264 frame of garbage", [] {
       // Real extensions configure the decoder, so the failure has to come from the frame.
       return decodeSample(codec::h264, 24, garbage(900, 5), encodedFrame(codec::h264, 24).extensions);
     }, ErrorCode::badData},
    {"H.264 frame cut in half", [] {
       // Bytes and extensions are taken from one encoder, so the parameter sets belong to the
       // frame being cut.
       EncodedSample s = encodedFrame(codec::h264, 24);
       return decodeSample(codec::h264, 24, firstHalf(s.bytes), s.extensions);
     }, ErrorCode::badData},
    {"empty sample", [] { return decodeSample(codec::jpeg, 24, {}); }, ErrorCode::truncated},
};

TEST(BadInput, EachGivesItsError) {
  for (const BadCase& c : kBadCases) {
    Outcome s = c.call();
    EXPECT_FALSE(s) << c.name;
    if (!s) {
      // Names are compared so that a mismatch reads in words. The std::string makes it a
      // comparison of text, not of pointers. The checks do not stop the loop, so one wrong case
      // does not hide the next.
      EXPECT_EQ(errorCodeName(s.code()), std::string(errorCodeName(c.expected))) << c.name << ": " << s.message();
    }
  }
}

TEST(BadInput, EveryCutOfAPictureOrBitmapIsRefused) {
  for (bool packed : {true, false}) {
    // At 70 pixels a row takes 280 bytes, over the 250 where packed rows change to two-byte
    // counts, so the cuts also fall inside those counts. goodPict has the one-byte kind.
    std::vector<uint8_t> pict = encodePict(noiseImage(70, 4, PixelFormat::argb32, 8).view(), {32, packed}).value();
    // The length stops one short of the whole, since the whole picture is valid.
    for (size_t n = 0; n < pict.size(); ++n)
      ASSERT_FALSE(decodePict(std::span(pict).first(n))) << "picture cut to " << n << " of " << pict.size();
  }
  // Five 24-bit pixels take 15 bytes and are padded to 16, so the longest cut lacks no more than
  // the last row's padding byte, and even that is refused.
  std::vector<uint8_t> dib = encodeDib(noiseImage(5, 4, PixelFormat::rgb24, 8).view(), {24, false}).value();
  for (size_t n = 0; n < dib.size(); ++n) ASSERT_FALSE(decodeDib(std::span(dib).first(n))) << "bitmap cut to " << n;
}

TEST(BadInput, ScrambledPicturesNeverCrash) {
  // Whatever comes of a flipped byte, it is a picture or an error, never a read out of bounds.
  std::vector<uint8_t> pict = encodePict(noiseImage(40, 5, PixelFormat::xrgb32, 6).view(), {32, true}).value();
  // Three flips a byte: the lowest bit, the top bit and all eight. The low byte of rowBytes, 160,
  // becomes 161, 32 and 95, so lengths turn out slightly long as well as far too short.
  for (size_t i = 0; i < pict.size(); ++i)
    for (uint8_t flip : {0x01, 0x80, 0xFF}) {
      // A fresh copy each time, so that one byte differs and damage does not add up.
      std::vector<uint8_t> bad = pict;
      bad[i] ^= flip;
      auto result = decodePict(bad);
      // Either result passes, as a flip in pixel data still leaves a valid picture. One that is
      // accepted must at least have a width.
      if (result) {
        EXPECT_GT(result->width(), 0);
      }
    }
}

}  // namespace
}  // namespace qt::imaging
