// Compression sequences: every codec's frames decode, by our decoder and by ffmpeg
// reading them from a movie, to the pictures that went in; temporal codecs put difference
// frames between key frames where the key frame rate says.
#include <gtest/gtest.h>

#include "support/ImagingTestSupport.h"
#include "imaging/AvcConfig.h"
#include "imaging/FrameDecoder.h"
#include "imaging/FrameEncoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace qt::imaging {
namespace {

using namespace test;

// Pushes synthetic pictures through FrameEncoder and checks what comes out: frame bytes, key
// flags, size limits and the stream description. A table of cases ties encoder settings to a
// source layout, a tolerance and the movie stream that ffmpeg needs, and the round-trip and
// forced-key tests draw on it. In those tests frames are encoded in order and kept beside their
// source pictures, then decoded and compared index by index. Order matters, since a difference
// frame builds on the frames before it. The remaining tests look into the H.264 bytes themselves,
// compare noise with the promised maximum size, and check scaling of input.
enum class Fidelity { exact, fiveBits, close };

struct CodecCase {
  const char* name;
  OSType codecType;
  int depth;
  PixelFormat source;  // the offscreen the frames come from
  Fidelity fidelity;
  MovieStream stream;  // how a movie names the frames
};

// Fills in what depends on the codec alone. Width, height and extradata stay unset, because they
// depend on the size under test and on the encoder's description, and the test adds them to a
// copy. The array type takes four characters and the terminator, so a string literal of another
// length does not compile.
MovieStream movieStream(AVCodecID id, const char (&tag)[5], int bits, AVPixelFormat layout = AV_PIX_FMT_NONE) {
  MovieStream s;
  s.codecId = id;
  s.codecTag = codecTagOf(fourCharCode(tag));
  s.bitsPerCodedSample = bits;
  s.pixelFormat = layout;
  s.timeBase = {1, 10};
  return s;
}

// Only the raw rows name a pixel layout, as raw bytes say nothing of their channel order. Both
// 16-bit rows compare at five bits, and the two lossy codecs by tolerance.
const CodecCase kCodecCases[] = {
    {"raw 16", codec::raw, 16, PixelFormat::xrgb32, Fidelity::fiveBits, movieStream(AV_CODEC_ID_RAWVIDEO, "raw ", 16, AV_PIX_FMT_RGB555BE)},
    {"raw 24", codec::raw, 24, PixelFormat::bgr24, Fidelity::exact, movieStream(AV_CODEC_ID_RAWVIDEO, "raw ", 24, AV_PIX_FMT_RGB24)},
    {"raw 32", codec::raw, 32, PixelFormat::argb32, Fidelity::exact, movieStream(AV_CODEC_ID_RAWVIDEO, "raw ", 32, AV_PIX_FMT_ARGB)},
    {"png 24", codec::png, 24, PixelFormat::xrgb32, Fidelity::exact, movieStream(AV_CODEC_ID_PNG, "png ", 24)},
    {"png 32", codec::png, 32, PixelFormat::argb32, Fidelity::exact, movieStream(AV_CODEC_ID_PNG, "png ", 32)},
    {"rle 16", codec::animation, 16, PixelFormat::xrgb1555be, Fidelity::fiveBits, movieStream(AV_CODEC_ID_QTRLE, "rle ", 16)},
    {"rle 24", codec::animation, 24, PixelFormat::xrgb32, Fidelity::exact, movieStream(AV_CODEC_ID_QTRLE, "rle ", 24)},
    {"rle 32", codec::animation, 32, PixelFormat::argb32, Fidelity::exact, movieStream(AV_CODEC_ID_QTRLE, "rle ", 32)},
    {"jpeg", codec::jpeg, 24, PixelFormat::xrgb32, Fidelity::close, movieStream(AV_CODEC_ID_MJPEG, "jpeg", 24)},
    {"avc1", codec::h264, 24, PixelFormat::xrgb32, Fidelity::close, movieStream(AV_CODEC_ID_H264, "avc1", 24)},
};

// With the round trip's key frame rate of 4, temporal codecs put key frames at 0, 4 and 8, so two
// full runs of difference frames are decoded as well.
constexpr int kFrames = 9;

// The tolerance is tested first, so lossy codecs get gradients whatever their layout. Noise is
// seeded by index, 100 for frame 0 and 101 for frame 1, which makes a picture repeatable but
// different from its neighbour.
PixelBuffer frameFor(const CodecCase& c, int32_t width, int32_t height, int index) {
  if (c.fidelity == Fidelity::close) return gradientImage(width, height, c.source, index);
  if (hasAlpha(c.source)) return noiseImage(width, height, c.source, 100 + index);
  return movingSquareImage(width, height, c.source, index);
}

void expectSamePicture(const CodecCase& c, const ConstPixelView& got, const ConstPixelView& want, const char* reader) {
  bool alpha = hasAlpha(c.source) && c.depth == 32;
  PixelDifference d = comparePixels(got, want, alpha);
  switch (c.fidelity) {
    case Fidelity::exact: EXPECT_EQ(d.maxChannel, 0) << reader; break;
    // A 16-bit frame keeps five bits a channel, so 200 is stored as 25 and may come back as 206.
    // An exact comparison would fail on correct output.
    case Fidelity::fiveBits: EXPECT_TRUE(sameAtFiveBits(got, want)) << reader; break;
    // Two limits work together: the mean catches a slight shift over the whole picture, the
    // maximum a small patch that is badly wrong.
    case Fidelity::close:
      EXPECT_LT(d.meanChannel, 4.0) << reader;
      EXPECT_LT(d.maxChannel, 48) << reader;
      break;
  }
}

TEST(Encoder, EveryCodecDecodesHereAndInFfmpegToWhatWentIn) {
  ScratchDirectory scratch;
  // Odd sizes too: rows of odd length must come out as other readers expect them.
  for (auto [kWidth, kHeight] : {std::pair{48, 32}, {45, 31}})
  for (const CodecCase& c : kCodecCases) {
    if (c.codecType == codec::h264 && (kWidth & 1)) continue;  // 4:2:0 needs even sizes
    SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(kWidth) + "x" + std::to_string(kHeight));
    auto encoder = FrameEncoder::create({c.codecType, kWidth, kHeight, c.depth, codecq::high, codecq::normal, 4});
    ASSERT_TRUE(encoder) << encoder.message();
    const ImageDescriptionInfo& description = (*encoder)->description();
    EXPECT_EQ(description.codecType, c.codecType);
    EXPECT_EQ(description.depth, c.depth);
    EXPECT_EQ(description.width, kWidth);

    std::vector<PixelBuffer> pictures;
    std::vector<MovieSample> samples;
    for (int i = 0; i < kFrames; ++i) {
      pictures.push_back(frameFor(c, kWidth, kHeight, i));
      auto frame = (*encoder)->encode(pictures.back().view());
      ASSERT_TRUE(frame) << frame.message();
      EXPECT_LE(frame->data.size(), (*encoder)->maxFrameBytes());
      // The sample owns a copy of the bytes, because decoding and movie writing start only after
      // the last frame is encoded.
      samples.push_back({std::vector<uint8_t>(frame->data.begin(), frame->data.end()), i, i, frame->keyFrame});
    }

    bool alpha = c.depth == 32 && hasAlpha(c.source);
    // Without alpha the comparison is done in rgb24, which has no fourth byte that could differ
    // without meaning. The layout named to ffmpeg below must stay the same as this one.
    PixelFormat compared = alpha ? PixelFormat::argb32 : PixelFormat::rgb24;
    auto decoder = FrameDecoder::create({c.codecType, kWidth, kHeight, description.depth, description.extensions, {}});
    ASSERT_TRUE(decoder) << decoder.message();
    auto out = PixelBuffer::create(kWidth, kHeight, compared);
    ASSERT_TRUE(out);
    for (int i = 0; i < kFrames; ++i) {
      auto shown = (*decoder)->decode({samples[i].bytes, i, i, samples[i].key}, out->view(), out->view().bounds());
      ASSERT_TRUE(shown) << shown.message();
      // The outer result reports an error, the inner one a decoder that has no picture yet. A
      // decoder that held frames back would fail here, and the value it yields must be the index
      // passed in.
      ASSERT_TRUE(shown.value().has_value()) << "frame " << i << " did not come out at once";
      EXPECT_EQ(*shown.value(), i);
      expectSamePicture(c, out->view(), pictures[i].view(), "our decoder");
    }

    MovieStream stream = c.stream;
    stream.width = kWidth;
    stream.height = kHeight;
    // H.264 keeps its parameter sets in this record, so ffmpeg needs it as extradata to decode the
    // samples. The other codecs' streams go without.
    if (const ExtensionAtom* avcC = findExtension(description.extensions, fourCharCode("avcC"))) stream.extradata = avcC->payload;
    auto path = scratch.file(std::string(c.name) + "-" + std::to_string(kWidth) + ".mov");
    ASSERT_TRUE(writeMovie(path, stream, samples));
    std::vector<uint8_t> theirs = ffmpegDecode(path, alpha ? "argb" : "rgb24");
    // Checked before the views index into the buffer, and it also reveals lost, repeated or padded
    // frames: 48x32 in rgb24 must give 9 * 48 * 32 * 3 = 41472 bytes.
    ASSERT_EQ(theirs.size(), size_t{kFrames} * kWidth * kHeight * bytesPerPixel(compared));
    for (int i = 0; i < kFrames; ++i) expectSamePicture(c, packedView(theirs, kWidth, kHeight, compared, i), pictures[i].view(), "ffmpeg");
  }
}

// Walks units that each follow a 4-byte big-endian length, not start codes. The type is the low
// five bits of the unit's first byte, so 0x65 gives 5 and 0x41 gives 1. The loop condition keeps
// that byte inside the sample, and a length that runs past the end simply ends the search.
bool containsNalType(std::span<const uint8_t> sample, int type) {
  for (size_t at = 0; at + 4 < sample.size();) {
    size_t length = size_t{sample[at]} << 24 | sample[at + 1] << 16 | sample[at + 2] << 8 | sample[at + 3];
    if ((sample[at + 4] & 0x1F) == type) return true;
    at += 4 + length;
  }
  return false;
}

TEST(Encoder, TemporalCodecsPutDifferenceFramesBetweenKeyFrames) {
  for (OSType type : {codec::animation, codec::h264})
    for (int32_t keyFrameRate : {1, 3, 5})
      for (CodecQ temporal : {codecq::minimum, codecq::normal}) {
        SCOPED_TRACE(fourccText(type) + " key frame rate " + std::to_string(keyFrameRate) + " temporal " + std::to_string(temporal));
        auto encoder = FrameEncoder::create({type, 64, 48, 24, codecq::normal, temporal, keyFrameRate});
        ASSERT_TRUE(encoder) << encoder.message();
        // Frame 0 is a key frame at any rate, so this is set before a difference frame is measured
        // against it.
        size_t firstKeySize = 0;
        for (int i = 0; i < 12; ++i) {
          PixelBuffer picture = movingSquareImage(64, 48, PixelFormat::xrgb32, i);
          auto frame = (*encoder)->encode(picture.view());
          ASSERT_TRUE(frame);
          // Without temporal quality no frame may depend on another.
          bool key = temporal == codecq::minimum || i % keyFrameRate == 0;
          EXPECT_EQ(frame->keyFrame, key) << "frame " << i;
          if (i == 0) firstKeySize = frame->data.size();
          if (!key) {
            EXPECT_LT(frame->data.size() * 2, firstKeySize) << "difference frame " << i << " is no smaller";
          }
          if (type == codec::h264) {
            // The slices must agree with the keyFrame flag, since a flag alone would not let a
            // decoder start there.
            EXPECT_EQ(containsNalType(frame->data, 5), key) << "IDR slice in frame " << i;
            EXPECT_EQ(containsNalType(frame->data, 1), !key) << "predicted slice in frame " << i;
          }
        }
      }
}

TEST(Encoder, AForcedKeyFrameNeedsNoFrameBeforeIt) {
  for (const CodecCase& c : kCodecCases) {
    if (c.codecType != codec::animation && c.codecType != codec::h264) continue;
    SCOPED_TRACE(c.name);
    // At key frame rate 0 no key frame comes by count: only the first frame and the forced one are
    // expected to be keys.
    auto encoder = FrameEncoder::create({c.codecType, 48, 32, c.depth, codecq::high, codecq::normal, 0});
    ASSERT_TRUE(encoder) << encoder.message();
    std::vector<PixelBuffer> pictures;
    std::vector<MovieSample> samples;
    for (int i = 0; i < 6; ++i) {
      pictures.push_back(frameFor(c, 48, 32, i));
      // The request must come before the encode call it is meant for, and it is spent on that one
      // frame: 4 and 5 are difference frames again.
      if (i == 3) (*encoder)->forceKeyFrame();
      auto frame = (*encoder)->encode(pictures.back().view());
      ASSERT_TRUE(frame) << frame.message();
      EXPECT_EQ(frame->keyFrame, i == 0 || i == 3) << "frame " << i;
      if (c.codecType == codec::h264) {
        EXPECT_EQ(containsNalType(frame->data, 5), i == 0 || i == 3) << "IDR slice in frame " << i;
      }
      samples.push_back({std::vector<uint8_t>(frame->data.begin(), frame->data.end()), i, i, frame->keyFrame});
    }
    // A decoder that starts at the forced frame shows it and the frames after it.
    const ImageDescriptionInfo& d = (*encoder)->description();
    // A fresh decoder has no trace of frames 0 to 2, so a reference to them from frame 3 or later
    // would show as a wrong picture.
    auto decoder = FrameDecoder::create({c.codecType, 48, 32, d.depth, d.extensions, {}});
    ASSERT_TRUE(decoder) << decoder.message();
    const PixelFormat compared = c.depth == 32 && hasAlpha(c.source) ? PixelFormat::argb32 : PixelFormat::rgb24;
    auto out = PixelBuffer::create(48, 32, compared);
    ASSERT_TRUE(out);
    for (int i = 3; i < 6; ++i) {
      auto shown = (*decoder)->decode({samples[i].bytes, i, i, samples[i].key}, out->view(), out->view().bounds());
      ASSERT_TRUE(shown) << shown.message();
      ASSERT_TRUE(shown.value().has_value()) << "frame " << i;
      expectSamePicture(c, out->view(), pictures[i].view(), "a decoder started at the forced key frame");
    }
  }
}

TEST(Encoder, AvcConfigurationDescribesTheStream) {
  // No frame is encoded in this test: the description must be complete as soon as the encoder
  // exists.
  auto encoder = FrameEncoder::create({codec::h264, 64, 48, 24, codecq::normal, codecq::normal, 8});
  ASSERT_TRUE(encoder);
  const ExtensionAtom* avcC = findExtension((*encoder)->description().extensions, fourCharCode("avcC"));
  ASSERT_NE(avcC, nullptr);
  const std::vector<uint8_t>& a = avcC->payload;
  ASSERT_GT(a.size(), 10u);
  EXPECT_EQ(a[0], 1);              // configuration version
  EXPECT_EQ(a[4] & 3, 3);          // 4-byte NAL lengths, as the samples have them
  EXPECT_EQ(a[5] & 0x1F, 1);       // one sequence parameter set
  // Big-endian, and it places all that follows. If it is 25, the picture set count is at 33, its
  // two length bytes at 34 and 35, and its first byte at 36. The size check below covers that last
  // index, and a[11] too.
  size_t spsLength = a[6] << 8 | a[7];
  ASSERT_GT(a.size(), 8 + spsLength + 3);
  EXPECT_EQ(a[8] & 0x1F, 7);       // it is an SPS
  EXPECT_EQ(a[1], a[9]);           // profile as the SPS says
  EXPECT_EQ(a[3], a[11]);          // level as the SPS says
  EXPECT_EQ(a[8 + spsLength], 1);  // one picture parameter set
  EXPECT_EQ(a[8 + spsLength + 3] & 0x1F, 8);
}

TEST(Encoder, WorstCaseFramesFitTheMaximumSize) {
  struct Case {
    OSType type;
    int depth;
  };
  const Case cases[] = {{codec::raw, 16}, {codec::raw, 32}, {codec::jpeg, 24}, {codec::png, 32},
                        {codec::animation, 16}, {codec::animation, 32}, {codec::h264, 24}};
  for (const Case& c : cases)
    for (CodecQ quality : {codecq::normal, codecq::maximum, codecq::lossless})
      for (auto [w, h] : {std::pair{16, 16}, {50, 34}, {160, 120}}) {
        SCOPED_TRACE(fourccText(c.type) + " depth " + std::to_string(c.depth) + " quality " + std::to_string(quality) + " " +
                     std::to_string(w) + "x" + std::to_string(h));
        auto bound = maxCompressionSize(c.type, w, h, c.depth, quality);
        ASSERT_TRUE(bound);
        // Three noise frames at key frame rate 2 make the middle one a difference frame in
        // temporal codecs, so both kinds are held to the bound.
        auto encoder = FrameEncoder::create({c.type, w, h, c.depth, quality, codecq::normal, 2});
        ASSERT_TRUE(encoder) << encoder.message();
        // A caller may size its buffer from either number, before or after creating the encoder,
        // so the two must be equal.
        EXPECT_EQ((*encoder)->maxFrameBytes(), bound.value());
        for (uint32_t seed : {1u, 2u, 3u}) {
          PixelBuffer noise = noiseImage(w, h, PixelFormat::argb32, seed);
          auto frame = (*encoder)->encode(noise.view());
          ASSERT_TRUE(frame) << frame.message();
          EXPECT_LE(frame->data.size(), bound.value());
        }
      }
}

TEST(Encoder, FramesOfAnotherSizeAreScaledToTheSequence) {
  auto big = PixelBuffer::create(96, 64, PixelFormat::rgb24);
  ASSERT_TRUE(big);
  fillRect(big->view(), big->view().bounds(), 0xFF0000FFu);
  // Painted second, over the blue, so the left half is red. The edge at 48 lands at 12 once 96 is
  // scaled to 24, and the pixels read at 3 and 20 lie far enough from it to escape blending.
  fillRect(big->view(), {0, 0, 48, 64}, 0xFFFF0000u);
  for (OSType type : {codec::raw, codec::animation, codec::png}) {
    SCOPED_TRACE(fourccText(type));
    auto encoder = FrameEncoder::create({type, 24, 16, 24, codecq::normal, 0, 0});
    ASSERT_TRUE(encoder);
    auto frame = (*encoder)->encode(big->view());
    ASSERT_TRUE(frame);
    auto decoder = FrameDecoder::create({type, 24, 16, 24, {}, {}});
    ASSERT_TRUE(decoder);
    auto out = PixelBuffer::create(24, 16, PixelFormat::rgb24);
    ASSERT_TRUE(out);
    auto shown = (*decoder)->decode({frame->data}, out->view(), out->view().bounds());
    ASSERT_TRUE(shown && shown.value());
    EXPECT_EQ(readPixelArgb(out->view(), 3, 8), 0xFFFF0000u);
    EXPECT_EQ(readPixelArgb(out->view(), 20, 8), 0xFF0000FFu);
  }
}

}  // namespace
}  // namespace qt::imaging
