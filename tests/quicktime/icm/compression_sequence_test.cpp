// Compression sequences through the C API: pixels drawn into an offscreen come out of ffmpeg
// as they went in, the image description says what decoders need in the machine's byte
// order, key frames fall where the key frame rate puts them, and bad requests are refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "support/ImagingTestSupport.h"
#include "imaging/CodecTypes.h"
#include "api/ImageCompression.h"
#include "api/MacErrors.h"
#include "api/QTML.h"
#include "api/RuntimeHooks.h"
#include "support/toolbox_imaging_support.h"

extern "C" {
#include <libavcodec/codec_id.h>
}

namespace qt::test {
namespace {

using imaging::PixelFormat;
using namespace imaging::test;

// Compresses frames drawn into an offscreen world, writes them to a movie, lets ffmpeg decode it
// and compares the result with a copy of what was drawn. Compressor carries a sequence from begin
// to end and turns the world's current contents into a MovieSample; StreamFor and the image
// description supply what the movie writer needs. Other tests split H.264 and HEVC samples into
// NAL units to follow parameter sets, or pass bad arguments and check the error codes. Fidelity
// sets the strictness of a comparison: no difference, equality at five bits per channel, or
// bounded differences for lossy codecs.
enum class Fidelity { exact, fiveBits, close };

constexpr int32_t kWidth = 48;
constexpr int32_t kHeight = 32;

// A running compression sequence over one world, with the buffers the caller provides.
class Compressor {
 public:
  // Asks for the largest frame size, allocates the buffer to it and begins the sequence. The first
  // error stops this and stays in begin_, so a caller has to check began before compressing.
  Compressor(GWorldPtr world, const Rect& area, SInt16 depth, CodecType type, CodecQ spatial, CodecQ temporal,
             SInt32 keyFrameRate, CodecFlags flags = codecFlagUpdatePreviousComp)
      : world_(world), area_(area), description_(NewHandle(86)) {
    SInt32 maxSize = 0;
    begin_ = GetMaxCompressionSize(GetGWorldPixMap(world), &area, depth, spatial, type, anyCodec, &maxSize);
    if (begin_ != noErr) return;
    buffer_ = OwnedHandle(NewHandle(maxSize));
    // The 86-byte description handle is filled here and may grow: H.264 and HEVC append their
    // decoder configuration to it.
    begin_ = CompressSequenceBegin(&sequence_, GetGWorldPixMap(world), nullptr, &area, nullptr, depth, type,
                                   anyCodec, spatial, temporal, keyFrameRate, nullptr, flags,
                                   description_.as<ImageDescriptionHandle>());
  }
  // sequence_ is still null when beginning failed, and then there is nothing to end. The handles
  // are freed after this body, so the sequence ends while its description and buffer exist.
  ~Compressor() {
    if (sequence_ != nullptr) CDSequenceEnd(sequence_);
  }

  OSErr began() const { return begin_; }
  ImageSequence sequence() const { return sequence_; }
  const OwnedHandle& description() const { return description_; }
  size_t bufferSize() const { return buffer_.bytes().size(); }

  // One frame of what the world holds now.
  OSErr Compress(MovieSample& sample, UInt8& similarity, CodecFlags flags = codecFlagUpdatePreviousComp) {
    // The call writes through the bare pointer *buffer_, so the block must not move meanwhile.
    HLock(buffer_.get());
    // -1 makes a success that never stored a size fail the check below.
    SInt32 size = -1;
    OSErr result = CompressSequenceFrame(sequence_, GetGWorldPixMap(world_), &area_, flags,
                                         *buffer_.get(), &size, &similarity, nullptr);
    HUnlock(buffer_.get());
    if (result == noErr) {
      EXPECT_GT(size, 0);
      EXPECT_LE(static_cast<size_t>(size), bufferSize());
      sample.bytes.assign(*buffer_.get(), *buffer_.get() + size);
      // A similarity of 0 marks a frame that needs no earlier one; other values mark frames built
      // on their predecessors.
      sample.key = similarity == 0;
    }
    return result;
  }

 private:
  // Not owned: the world has to outlive the last Compress call.
  GWorldPtr world_;
  Rect area_;
  OwnedHandle description_;
  OwnedHandle buffer_;
  ImageSequence sequence_ = nullptr;
  OSErr begin_ = noErr;
};

// The tag parameter accepts four-character literals, five with the terminating null. layout is
// needed for raw video, whose bytes do not tell their pixel order; the other codecs pass none.
MovieStream StreamFor(AVCodecID id, const char (&tag)[5], int bits, AVPixelFormat layout = AV_PIX_FMT_NONE) {
  MovieStream s;
  s.codecId = id;
  s.codecTag = imaging::codecTagOf(imaging::fourCharCode(tag));
  s.bitsPerCodedSample = bits;
  s.pixelFormat = layout;
  s.width = kWidth;
  s.height = kHeight;
  s.timeBase = {1, 10};
  return s;
}

// The depths can differ: a 32-bit world compressed at depth 24 loses just its alpha channel and
// may still be expected to match exactly.
struct CodecCase {
  const char* name;
  CodecType type;
  SInt16 depth;        // asked of the sequence
  SInt16 worldDepth;   // of the world the frames are drawn in
  SInt16 storedDepth;  // what the description says
  CodecQ temporal;
  Fidelity fidelity;
  MovieStream stream;
};

// A temporal quality of 0 stands with the codecs whose frames are independent: raw, png and jpeg.
// The 16-bit rows compare five bits per channel because depth 16 keeps no more, and the last three
// rows are lossy, so they only have to come close.
const CodecCase kCodecCases[] = {
    {"raw 16", kRawCodecType, 16, 16, 16, 0, Fidelity::fiveBits, StreamFor(AV_CODEC_ID_RAWVIDEO, "raw ", 16, AV_PIX_FMT_RGB555BE)},
    {"raw 24", kRawCodecType, 24, 32, 24, 0, Fidelity::exact, StreamFor(AV_CODEC_ID_RAWVIDEO, "raw ", 24, AV_PIX_FMT_RGB24)},
    {"raw 32", kRawCodecType, 32, 32, 32, 0, Fidelity::exact, StreamFor(AV_CODEC_ID_RAWVIDEO, "raw ", 32, AV_PIX_FMT_ARGB)},
    {"png", kPNGCodecType, 24, 24, 24, 0, Fidelity::exact, StreamFor(AV_CODEC_ID_PNG, "png ", 24)},
    {"rle 16", kAnimationCodecType, 16, 16, 16, codecNormalQuality, Fidelity::fiveBits, StreamFor(AV_CODEC_ID_QTRLE, "rle ", 16)},
    {"rle 24", kAnimationCodecType, 24, 32, 24, codecNormalQuality, Fidelity::exact, StreamFor(AV_CODEC_ID_QTRLE, "rle ", 24)},
    {"jpeg", kJPEGCodecType, 24, 32, 24, 0, Fidelity::close, StreamFor(AV_CODEC_ID_MJPEG, "jpeg", 24)},
    {"avc1", kH264CodecType, 24, 24, 24, codecNormalQuality, Fidelity::close, StreamFor(AV_CODEC_ID_H264, "avc1", 24)},
    {"hvc1", kHEVCCodecType, 24, 32, 24, codecNormalQuality, Fidelity::close, StreamFor(AV_CODEC_ID_HEVC, "hvc1", 24)},
};

imaging::PixelBuffer FrameImage(const CodecCase& c, int index) {
  if (c.fidelity == Fidelity::close) return gradientImage(kWidth, kHeight, PixelFormat::rgb24, index);
  return movingSquareImage(kWidth, kHeight, PixelFormat::rgb24, index);
}

void ExpectSame(Fidelity fidelity, const imaging::ConstPixelView& got, const imaging::ConstPixelView& want) {
  const PixelDifference d = comparePixels(got, want);
  switch (fidelity) {
    case Fidelity::exact: EXPECT_EQ(d.maxChannel, 0); break;
    case Fidelity::fiveBits: EXPECT_TRUE(sameAtFiveBits(got, want)); break;
    case Fidelity::close:
      // A mean limit alone would let a few badly wrong pixels pass, and a maximum alone a slight
      // shift of the whole picture, so lossy frames must meet both.
      EXPECT_LT(d.meanChannel, 4.0);
      EXPECT_LT(d.maxChannel, 48);
      break;
  }
}

// The first byte is widened to unsigned before the shift: 0x80 << 24 would not fit a signed int.
// The bytes 00 00 00 2A give 42.
uint32_t BigEndian32(const uint8_t* p) { return uint32_t{p[0]} << 24 | p[1] << 16 | p[2] << 8 | p[3]; }

TEST(CompressionSequence, FramesDrawnInAWorldDecodeInFfmpegToWhatWasDrawn) {
  ScratchDirectory scratch;
  constexpr int kFrames = 7;
  for (const CodecCase& c : kCodecCases) {
    SCOPED_TRACE(c.name);
    OwnedWorld world = NewWorld(c.worldDepth, MakeRect(0, 0, kWidth, kHeight));
    const Rect area = MakeRect(0, 0, kWidth, kHeight);
    Compressor compressor(world.get(), area, c.depth, c.type, codecHighQuality, c.temporal, 3);
    ASSERT_EQ(compressor.began(), noErr);

    const ImageDescription d = DescriptionOf(compressor.description().get());
    const std::span<const uint8_t> bytes = compressor.description().bytes();
    EXPECT_EQ(d.idSize, static_cast<SInt32>(bytes.size())) << "idSize is read in the machine's order";
    EXPECT_EQ(d.cType, c.type);
    EXPECT_EQ(d.width, kWidth);
    EXPECT_EQ(d.height, kHeight);
    EXPECT_EQ(d.depth, c.storedDepth);
    EXPECT_EQ(d.spatialQuality, codecHighQuality);
    EXPECT_EQ(d.temporalQuality, c.temporal);
    EXPECT_EQ(d.hRes, 72 << 16);
    EXPECT_EQ(d.frameCount, 1);
    EXPECT_EQ(d.clutID, -1);
    EXPECT_GT(d.name[0], 0) << "the compressor's name, as a Pascal string";

    MovieStream stream = c.stream;
    if (c.type == kH264CodecType || c.type == kHEVCCodecType) {
      // The configuration follows the fixed fields as an atom, big-endian like any atom.
      ASSERT_GT(bytes.size(), 86u + 8);
      // An atom's size counts its own 8-byte header: size at offset 86, type at 90, payload from
      // 94. The payload alone becomes the extradata ffmpeg decodes with.
      EXPECT_EQ(BigEndian32(bytes.data() + 86), bytes.size() - 86);
      EXPECT_EQ(BigEndian32(bytes.data() + 90), imaging::fourCharCode(c.type == kH264CodecType ? "avcC" : "hvcC"));
      stream.extradata.assign(bytes.begin() + 94, bytes.end());
    } else {
      EXPECT_EQ(bytes.size(), 86u);
    }

    std::vector<imaging::PixelBuffer> drawn;
    std::vector<MovieSample> samples;
    for (int i = 0; i < kFrames; ++i) {
      FillWorld(world.get(), FrameImage(c, i).view());
      // The reference is read back from the world, not taken from the picture: a 16-bit world has
      // already reduced the colours, and that is not the codec's doing.
      drawn.push_back(CopyOf(WorldPixels(world.get()), PixelFormat::rgb24));
      MovieSample sample;
      // A nonzero start value, so a call that leaves similarity unset is not mistaken for one that
      // made a key frame.
      UInt8 similarity = 0xEE;
      ASSERT_EQ(compressor.Compress(sample, similarity), noErr) << "frame " << i;
      sample.pts = sample.dts = i;
      samples.push_back(std::move(sample));
    }
    auto path = scratch.file(std::string(c.name) + ".mov");
    ASSERT_TRUE(writeMovie(path, stream, samples));
    std::vector<uint8_t> theirs = ffmpegDecode(path, "rgb24");
    // 7 frames of 48 * 32 pixels with 3 bytes each are 32256 bytes, so a dropped or repeated frame
    // shows here.
    ASSERT_EQ(theirs.size(), size_t{kFrames} * kWidth * kHeight * 3);
    for (int i = 0; i < kFrames; ++i) {
      SCOPED_TRACE("frame " + std::to_string(i));
      ExpectSame(c.fidelity, packedView(theirs, kWidth, kHeight, PixelFormat::rgb24, i), drawn[i].view());
    }
  }
}

// The NAL unit types of a sample of 4-byte length-prefixed units, with each unit's first
// payload byte (0 for none).
std::vector<std::pair<int, uint8_t>> NalUnits(const std::vector<uint8_t>& sample) {
  std::vector<std::pair<int, uint8_t>> units;
  for (size_t at = 0; at + 4 <= sample.size();) {
    const size_t length = BigEndian32(sample.data() + at);
    // A zero length or one that runs past the sample ends the walk; the units found before it are
    // kept.
    if (length == 0 || at + 4 + length > sample.size()) break;
    // The low five bits of the header byte are the unit type: 0x67 gives 7, a sequence parameter
    // set.
    units.emplace_back(sample[at + 4] & 0x1f, length > 1 ? sample[at + 5] : 0);
    // After a sequence set's header come three bytes of profile, constraints and level; the id
    // begins in the fifth byte, at + 8, which exists only if length exceeds 4.
    if ((sample[at + 4] & 0x1f) == 7 && length > 4) units.back().second = sample[at + 8];  // past profile and level
    at += 4 + length;
  }
  return units;
}

TEST(CompressionSequence, H264FramesOfAnotherParameterSetIdCarryTheirParameterSetsInTheKeyFrames) {
  EXPECT_EQ(QTRuntimeSetH264ParameterSetID(-1), paramErr);
  EXPECT_EQ(QTRuntimeSetH264ParameterSetID(32), paramErr);
  OwnedWorld world = NewWorld(32, MakeRect(0, 0, kWidth, kHeight));
  const Rect area = MakeRect(0, 0, kWidth, kHeight);
  for (const SInt32 id : {1, 0}) {
    SCOPED_TRACE("id " + std::to_string(id));
    // The id is a setting of the runtime that a sequence takes when it begins. Putting it back to
    // 0 before any frame is compressed shows that the running sequence keeps its own, and leaves
    // nothing behind for other tests if an assertion below fails.
    ASSERT_EQ(QTRuntimeSetH264ParameterSetID(id), noErr);
    Compressor compressor(world.get(), area, 24, kH264CodecType, codecNormalQuality, codecNormalQuality, 3);
    ASSERT_EQ(QTRuntimeSetH264ParameterSetID(0), noErr);
    ASSERT_EQ(compressor.began(), noErr);
    for (int i = 0; i < 4; ++i) {
      SCOPED_TRACE("frame " + std::to_string(i));
      FillWorld(world.get(), gradientImage(kWidth, kHeight, PixelFormat::rgb24, i).view());
      MovieSample sample;
      UInt8 similarity = 0;
      ASSERT_EQ(compressor.Compress(sample, similarity), noErr);
      const auto units = NalUnits(sample.bytes);
      ASSERT_FALSE(units.empty());
      // Types 7 and 8 are the sequence and picture parameter sets; type 5, looked for below, is a
      // slice of a key frame.
      const auto sps = std::find_if(units.begin(), units.end(), [](const auto& u) { return u.first == 7; });
      const auto pps = std::find_if(units.begin(), units.end(), [](const auto& u) { return u.first == 8; });
      // With id 0 the description's sets are enough and no frame repeats them; with id 1 only key
      // frames carry sets, since a reader may start there.
      if (id == 0 || !sample.key) {
        EXPECT_EQ(sps, units.end()) << "the description alone holds them";
        EXPECT_EQ(pps, units.end());
        continue;
      }
      // ue(v) 1 is the bits 010: the sequence set's id first, the picture set's id and then
      // the sequence set it names.
      ASSERT_NE(sps, units.end());
      ASSERT_NE(pps, units.end());
      EXPECT_LT(sps - units.begin(), pps - units.begin());
      // The top three bits of this byte hold one code, 010; the top six of the picture set's byte
      // hold two, 010 010.
      EXPECT_EQ(sps->second >> 5, 0b010);
      EXPECT_EQ(pps->second >> 2, 0b010010);
      const auto slice = std::find_if(units.begin(), units.end(), [](const auto& u) { return u.first == 5; });
      EXPECT_GT(slice - units.begin(), pps - units.begin()) << "ahead of the key frame's slices";
    }
  }
}

// HEVC NAL unit types of a sample and, for parameter sets and slices, the first bits of each
// RBSP past the header, 16 of them (no emulation prevention can fall in the first two bytes).
std::vector<std::pair<int, uint16_t>> HevcUnits(const std::vector<uint8_t>& sample) {
  std::vector<std::pair<int, uint16_t>> units;
  for (size_t at = 0; at + 4 <= sample.size();) {
    const size_t length = BigEndian32(sample.data() + at);
    // The unit needs at least four bytes: two of header and the two of payload read below.
    if (length < 4 || at + 4 + length > sample.size()) break;
    // The type is the six bits after the header's first bit: 0x40 gives 32, 0x42 gives 33, 0x44
    // gives 34. The two payload bytes are joined with the first on top, so bit tests start at
    // 0x8000.
    units.emplace_back((sample[at + 4] >> 1) & 0x3F, sample[at + 6] << 8 | sample[at + 7]);
    at += 4 + length;
  }
  return units;
}

TEST(CompressionSequence, HevcFramesOfAnotherParameterSetIdCarryTheirParameterSetsInTheKeyFrames) {
  // The id used below besides 0 is 15; its neighbours 14 and 16 are refused along with ids further
  // off.
  for (const SInt32 id : {1, 14, 16, 31, -1}) EXPECT_EQ(QTRuntimeSetHEVCParameterSetID(id), paramErr) << id;
  ScratchDirectory scratch;
  OwnedWorld world = NewWorld(32, MakeRect(0, 0, kWidth, kHeight));
  const Rect area = MakeRect(0, 0, kWidth, kHeight);
  for (const SInt32 id : {SInt32{kHEVCOtherParameterSetID}, SInt32{0}}) {
    SCOPED_TRACE("id " + std::to_string(id));
    ASSERT_EQ(QTRuntimeSetHEVCParameterSetID(id), noErr);
    Compressor compressor(world.get(), area, 24, kHEVCCodecType, codecNormalQuality, codecNormalQuality, 3);
    ASSERT_EQ(QTRuntimeSetHEVCParameterSetID(0), noErr);
    ASSERT_EQ(compressor.began(), noErr);
    std::vector<MovieSample> samples;
    std::vector<bool> keys;
    for (int i = 0; i < 7; ++i) {
      SCOPED_TRACE("frame " + std::to_string(i));
      FillWorld(world.get(), gradientImage(kWidth, kHeight, PixelFormat::rgb24, i).view());
      MovieSample sample;
      UInt8 similarity = 0;
      ASSERT_EQ(compressor.Compress(sample, similarity), noErr);
      keys.push_back(sample.key);
      const auto units = HevcUnits(sample.bytes);
      ASSERT_FALSE(units.empty());
      auto find = [&](int type) {
        return std::find_if(units.begin(), units.end(), [&](const auto& u) { return u.first == type; });
      };
      const auto vps = find(32), sps = find(33), pps = find(34);
      // Types 0 to 31 are slices; the other kinds of unit begin at 32.
      const auto slice = std::find_if(units.begin(), units.end(), [](const auto& u) { return u.first <= 31; });
      ASSERT_NE(slice, units.end());
      EXPECT_EQ(std::count_if(units.begin(), units.end(), [](const auto& u) { return u.first >= 39; }), 0)
          << "no SEI: the description and the slices say everything";
      sample.pts = sample.dts = i;
      samples.push_back(sample);
      // The slice's picture set id after first_slice_segment_in_pic_flag and, in IRAP
      // pictures, no_output_of_prior_pics_flag: ue(v) 0 is the bit 1, 15 is 000010000.
      const int flags = slice->first >= 16 && slice->first <= 23 ? 2 : 1;
      // The shift drops the leading flags and puts the id's code at the top of 16 bits. Of a key
      // frame's bits 1 0 000010000 the first two go, and the nine that follow, under the mask
      // 0xFF80, read 0x0800.
      const uint16_t sliceId = static_cast<uint16_t>(slice->second << flags);
      // In HEVC the slice types from 16 on belong to random access pictures, so the stream has to
      // agree with what similarity reported.
      EXPECT_EQ(slice->first >= 16, sample.key);
      if (id == 0) EXPECT_EQ(sliceId & 0x8000, 0x8000);
      else EXPECT_EQ(sliceId & 0xFF80, 0x0800);
      if (id == 0 || !sample.key) {
        EXPECT_EQ(sps, units.end()) << "the description alone holds them";
        EXPECT_EQ(pps, units.end());
        continue;
      }
      // The video set's id is 4 bits; the picture set's id and the sequence set it names.
      ASSERT_NE(vps, units.end());
      ASSERT_NE(sps, units.end());
      ASSERT_NE(pps, units.end());
      EXPECT_TRUE(vps < sps && sps < pps && pps < slice) << "ahead of the key frame's slices";
      EXPECT_EQ(vps->second >> 12, 15);
      // A sequence set opens with the id of the video set it belongs to; its own id comes later
      // and is checked through the picture set.
      EXPECT_EQ(sps->second >> 12, 15);
      // The nine bits 000010000 for the picture set's own id are followed by the first seven of
      // the same code for the sequence set. Those seven suffice, as sequence set ids end at 15.
      EXPECT_EQ(pps->second & 0xFFFF, 0b0000100000000100) << "15 twice";
    }
    EXPECT_EQ(keys, (std::vector<bool>{true, false, false, true, false, false, true}));
    // Under the description's parameter sets of id 0, the frames decode with their own.
    MovieStream stream = StreamFor(AV_CODEC_ID_HEVC, "hvc1", 24);
    const std::span<const uint8_t> bytes = compressor.description().bytes();
    stream.extradata.assign(bytes.begin() + 94, bytes.end());
    const auto path = scratch.file("ids.mov");
    ASSERT_TRUE(writeMovie(path, stream, samples));
    EXPECT_EQ(ffmpegDecode(path, "rgb24").size(), size_t{7} * kWidth * kHeight * 3);
    // ffmpeg can conceal a decoding error and still deliver all frames, so the size check above is
    // not enough; at this log level an empty output means that no error was reported.
    const CommandResult complaints = runCommand("ffmpeg -v error -nostdin -i " + quoted(path) + " -f null - 2>&1");
    EXPECT_TRUE(complaints.output.empty()) << std::string(complaints.output.begin(), complaints.output.end());
  }
}

TEST(CompressionSequence, KeyFramesComeAtTheKeyFrameRateOnlyWhenFramesBuildOnEachOther) {
  struct Case {
    const char* what;
    CodecType type;
    CodecQ temporal;
    SInt32 keyFrameRate;
    CodecFlags flags;
    std::vector<bool> keys;
  };
  const std::vector<bool> every3 = {true, false, false, true, false, false, true, false};
  const std::vector<bool> all(8, true);
  // Rate 0 leaves the first frame as the sole key frame. A list of nothing but key frames has
  // three different causes here: temporal quality 0, a sequence begun without
  // codecFlagUpdatePreviousComp, and a codec whose frames never build on others.
  const Case cases[] = {
      {"rle, a key frame every 3", kAnimationCodecType, codecNormalQuality, 3, codecFlagUpdatePreviousComp, every3},
      {"avc1, a key frame every 3", kH264CodecType, codecNormalQuality, 3, codecFlagUpdatePreviousComp, every3},
      {"rle, only the first", kAnimationCodecType, codecNormalQuality, 0, codecFlagUpdatePreviousComp,
       {true, false, false, false, false, false, false, false}},
      {"rle, temporal quality 0", kAnimationCodecType, 0, 3, codecFlagUpdatePreviousComp, all},
      {"rle, no earlier frames asked for", kAnimationCodecType, codecNormalQuality, 3, 0, all},
      {"jpeg, a still-image codec", kJPEGCodecType, codecNormalQuality, 3, codecFlagUpdatePreviousComp, all},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    OwnedWorld world = NewWorld(24, MakeRect(0, 0, kWidth, kHeight));
    Compressor compressor(world.get(), MakeRect(0, 0, kWidth, kHeight), 24, c.type, codecNormalQuality, c.temporal,
                          c.keyFrameRate, c.flags);
    ASSERT_EQ(compressor.began(), noErr);
    // A description claims a temporal quality only where frames are asked to build on others.
    EXPECT_EQ(DescriptionOf(compressor.description().get()).temporalQuality, c.flags != 0 ? c.temporal : 0u);
    for (size_t i = 0; i < c.keys.size(); ++i) {
      FillWorld(world.get(), movingSquareImage(kWidth, kHeight, PixelFormat::rgb24, static_cast<int>(i)).view());
      MovieSample sample;
      UInt8 similarity = 0xEE;
      // Compress passes codecFlagUpdatePreviousComp by default in each case, even where the
      // sequence began with flags 0; what was set at the beginning wins.
      ASSERT_EQ(compressor.Compress(sample, similarity), noErr);
      EXPECT_EQ(similarity == 0, c.keys[i]) << "frame " << i;
    }
  }
}

// Key flags of the video packets as ffprobe reads them from a movie: "K" for a key frame.
std::vector<bool> FfprobeKeyFlags(const std::filesystem::path& path) {
  // csv=p=0 prints one line of flags per packet without a section name, starting with K for a key
  // frame.
  const CommandResult probe = runCommand("ffprobe -v error -select_streams v -show_entries packet=flags -of csv=p=0 " +
                                         quoted(path));
  std::vector<bool> keys;
  // The empty result matches none of the expected lists, so a failing ffprobe fails the test.
  if (probe.exitCode != 0) return keys;
  const std::string text(probe.output.begin(), probe.output.end());
  for (size_t at = 0; at < text.size();) {
    // A last line without a newline makes find return npos, which min cuts to the text's size;
    // empty lines add nothing.
    const size_t end = std::min(text.find('\n', at), text.size());
    if (end > at) keys.push_back(text[at] == 'K');
    at = end + 1;
  }
  return keys;
}

TEST(CompressionSequence, ForcedKeyFramesAreFramesAReaderCanStartFrom) {
  struct Case {
    const char* what;
    CodecType type;
    SInt32 keyFrameRate;
    std::vector<bool> keys;  // with frames 2 and 5 forced; the rate counts on from a forced one
    Fidelity fidelity;
    MovieStream stream;
  };
  // At rate 4 the key frame after 0 would be 4, but the forced frame 2 moves it to 6 and the
  // forced frame 5 moves it on to 9, the last of the ten frames.
  const Case cases[] = {
      {"rle, only the first", kAnimationCodecType, 0, {1, 0, 1, 0, 0, 1, 0, 0, 0, 0}, Fidelity::exact,
       StreamFor(AV_CODEC_ID_QTRLE, "rle ", 24)},
      {"rle, a key frame every 4", kAnimationCodecType, 4, {1, 0, 1, 0, 0, 1, 0, 0, 0, 1}, Fidelity::exact,
       StreamFor(AV_CODEC_ID_QTRLE, "rle ", 24)},
      {"avc1, only the first", kH264CodecType, 0, {1, 0, 1, 0, 0, 1, 0, 0, 0, 0}, Fidelity::close,
       StreamFor(AV_CODEC_ID_H264, "avc1", 24)},
      {"avc1, a key frame every 4", kH264CodecType, 4, {1, 0, 1, 0, 0, 1, 0, 0, 0, 1}, Fidelity::close,
       StreamFor(AV_CODEC_ID_H264, "avc1", 24)},
      {"hvc1, only the first", kHEVCCodecType, 0, {1, 0, 1, 0, 0, 1, 0, 0, 0, 0}, Fidelity::close,
       StreamFor(AV_CODEC_ID_HEVC, "hvc1", 24)},
      {"jpeg, every frame a key frame", kJPEGCodecType, 4, std::vector<bool>(10, true), Fidelity::close,
       StreamFor(AV_CODEC_ID_MJPEG, "jpeg", 24)},
  };
  ScratchDirectory scratch;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    OwnedWorld world = NewWorld(24, MakeRect(0, 0, kWidth, kHeight));
    Compressor compressor(world.get(), MakeRect(0, 0, kWidth, kHeight), 24, c.type, codecHighQuality,
                          codecNormalQuality, c.keyFrameRate);
    ASSERT_EQ(compressor.began(), noErr);
    MovieStream stream = c.stream;
    const std::span<const uint8_t> description = compressor.description().bytes();
    if (c.type == kH264CodecType || c.type == kHEVCCodecType) stream.extradata.assign(description.begin() + 94, description.end());

    std::vector<imaging::PixelBuffer> drawn;
    std::vector<MovieSample> samples;
    for (size_t i = 0; i < c.keys.size(); ++i) {
      const imaging::PixelBuffer picture = c.fidelity == Fidelity::close
                                               ? gradientImage(kWidth, kHeight, PixelFormat::rgb24, static_cast<int>(i))
                                               : movingSquareImage(kWidth, kHeight, PixelFormat::rgb24, static_cast<int>(i));
      FillWorld(world.get(), picture.view());
      drawn.push_back(CopyOf(WorldPixels(world.get()), PixelFormat::rgb24));
      const CodecFlags flags = codecFlagUpdatePreviousComp | (i == 2 || i == 5 ? codecFlagForceKeyFrame : 0);
      MovieSample sample;
      UInt8 similarity = 0xEE;
      ASSERT_EQ(compressor.Compress(sample, similarity, flags), noErr) << "frame " << i;
      EXPECT_EQ(sample.key, c.keys[i]) << "frame " << i;
      sample.pts = sample.dts = static_cast<int64_t>(i);
      samples.push_back(std::move(sample));
    }

    const auto whole = scratch.file(std::string(c.what) + ".mov");
    ASSERT_TRUE(writeMovie(whole, stream, samples));
    EXPECT_EQ(FfprobeKeyFlags(whole), c.keys);

    // A movie that starts at the second forced key frame decodes to what was drawn: the
    // frame needs none before it.
    std::vector<MovieSample> fromForced(samples.begin() + 5, samples.end());
    // Times start at zero again: frame 5 gets pts 0, frame 9 gets 4.
    for (MovieSample& sample : fromForced) sample.pts = sample.dts = sample.pts - 5;
    const auto cut = scratch.file(std::string(c.what) + " from 5.mov");
    ASSERT_TRUE(writeMovie(cut, stream, fromForced));
    const std::vector<uint8_t> theirs = ffmpegDecode(cut, "rgb24");
    ASSERT_EQ(theirs.size(), fromForced.size() * kWidth * kHeight * 3);
    for (size_t i = 0; i < fromForced.size(); ++i) {
      SCOPED_TRACE("frame " + std::to_string(i + 5));
      ExpectSame(c.fidelity, packedView(theirs, kWidth, kHeight, PixelFormat::rgb24, i), drawn[i + 5].view());
    }
  }
}

TEST(CompressionSequence, CompressesThePartOfTheWorldItWasGiven) {
  // The frame is the world's right half, in the world's own coordinates.
  OwnedWorld world = NewWorld(32, MakeRect(10, 10, 10 + 2 * kWidth, 10 + kHeight));
  imaging::PixelBuffer picture = movingSquareImage(2 * kWidth, kHeight, PixelFormat::rgb24, 4);
  FillWorld(world.get(), picture.view());
  // The world spans x 10 to 106 and y 10 to 42; its right half starts at x 58. Bounds that do not
  // begin at 0 reveal code that takes coordinates for pixel offsets.
  Compressor compressor(world.get(), MakeRect(10 + kWidth, 10, 10 + 2 * kWidth, 10 + kHeight), 24, kRawCodecType,
                        codecNormalQuality, 0, 0);
  ASSERT_EQ(compressor.began(), noErr);
  MovieSample sample;
  UInt8 similarity = 0;
  ASSERT_EQ(compressor.Compress(sample, similarity), noErr);
  ASSERT_EQ(sample.bytes.size(), size_t{kWidth} * kHeight * 3);
  const imaging::ConstPixelView got{sample.bytes.data(), kWidth, kHeight, kWidth * 3, PixelFormat::rgb24};
  // The expected pixels start 48 * 3 = 144 bytes into the first row and keep the full picture's
  // row length, so each step down lands in the right half again.
  const imaging::ConstPixelView want{picture.view().row(0) + kWidth * 3, kWidth, kHeight, picture.rowBytes(),
                                     PixelFormat::rgb24};
  EXPECT_EQ(comparePixels(got, want).maxChannel, 0);
}

TEST(CompressionSequence, RefusesRequestsItCannotHonour) {
  OwnedWorld world = NewWorld(32, MakeRect(0, 0, 16, 16));
  PixMapHandle pm = world.pixMap();
  const Rect all = MakeRect(0, 0, 16, 16);
  // Stays -1 through the refused calls, which must not store a size.
  SInt32 size = -1;
  EXPECT_EQ(GetMaxCompressionSize(pm, &all, 24, codecNormalQuality, QT_FOUR_CHAR('z', 'z', 'z', 'z'), anyCodec, &size), noCodecErr);
  EXPECT_EQ(GetMaxCompressionSize(pm, &all, 24, codecNormalQuality, kRawCodecType,
                                  reinterpret_cast<CompressorComponent>(0x1234), &size), noCodecErr);
  EXPECT_EQ(GetMaxCompressionSize(pm, &all, 8, codecNormalQuality, kRawCodecType, anyCodec, &size), cDepthErr);
  const Rect empty = MakeRect(4, 4, 4, 10);
  EXPECT_EQ(GetMaxCompressionSize(pm, &empty, 24, codecNormalQuality, kRawCodecType, anyCodec, &size), paramErr);
  EXPECT_EQ(GetMaxCompressionSize(nullptr, nullptr, 24, codecNormalQuality, kRawCodecType, anyCodec, &size), paramErr);
  EXPECT_EQ(GetMaxCompressionSize(pm, &all, 24, codecNormalQuality, kRawCodecType, anyCodec, nullptr), paramErr);
  EXPECT_EQ(size, -1);
  // No rectangle means the whole world: 16 * 16 pixels at 2 bytes are 512.
  EXPECT_EQ(GetMaxCompressionSize(pm, nullptr, 16, codecNormalQuality, kRawCodecType, anyCodec, &size), noErr);
  EXPECT_EQ(size, 16 * 16 * 2);

  OwnedWorld odd = NewWorld(32, MakeRect(0, 0, 15, 16));
  OwnedWorld gone = NewWorld(32, MakeRect(0, 0, 16, 16));
  // Taken before the world is disposed, so the handle is stale afterwards and must be recognised
  // as such.
  PixMapHandle deadPixMap = gone.pixMap();
  gone.reset();
  Handle deadHandle = NewHandle(86);
  DisposeHandle(deadHandle);
  OwnedHandle desc(NewHandle(86));
  // Overlaps the world from 8 to 16 and leaves it from there to 24; being partly outside is enough
  // to be refused.
  const Rect outside = MakeRect(8, 8, 24, 24);
  struct Case {
    const char* what;
    PixMapHandle src;
    const Rect* rect;
    SInt16 depth;
    CodecType type;
    CodecQ spatial;
    SInt32 keyFrameRate;
    Handle description;
    OSErr expected;
  };
  // Each case has one reason to be refused. The lossless quality is 0x400, so 0x401 is the first
  // value beyond it.
  const Case cases[] = {
      {"a disposed world", deadPixMap, &all, 24, kRawCodecType, codecNormalQuality, 0, desc.get(), paramErr},
      {"a rectangle outside the world", pm, &outside, 24, kRawCodecType, codecNormalQuality, 0, desc.get(), paramErr},
      {"an odd width for H.264", odd.pixMap(), nullptr, 24, kH264CodecType, codecNormalQuality, 0, desc.get(), paramErr},
      {"a depth PNG cannot store", pm, &all, 8, kPNGCodecType, codecNormalQuality, 0, desc.get(), cDepthErr},
      {"a quality past lossless", pm, &all, 24, kJPEGCodecType, 0x401, 0, desc.get(), paramErr},
      {"a negative key frame rate", pm, &all, 24, kAnimationCodecType, codecNormalQuality, -1, desc.get(), paramErr},
      {"an unknown codec", pm, &all, 24, QT_FOUR_CHAR('z', 'z', 'z', 'z'), codecNormalQuality, 0, desc.get(), noCodecErr},
      {"a disposed description handle", pm, &all, 24, kRawCodecType, codecNormalQuality, 0, deadHandle, memWZErr},
      {"no description handle", pm, &all, 24, kRawCodecType, codecNormalQuality, 0, nullptr, paramErr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A recognisable value that must survive the call: a refused sequence stores nothing through
    // the pointer.
    auto sequence = reinterpret_cast<ImageSequence>(0x5A5A5A5A);
    EXPECT_EQ(CompressSequenceBegin(&sequence, c.src, nullptr, c.rect, nullptr, c.depth, c.type, anyCodec, c.spatial,
                                    codecNormalQuality, c.keyFrameRate, nullptr, codecFlagUpdatePreviousComp,
                                    reinterpret_cast<ImageDescriptionHandle>(c.description)),
              c.expected);
    EXPECT_EQ(sequence, reinterpret_cast<ImageSequence>(0x5A5A5A5A));
  }
  EXPECT_EQ(GetHandleSize(desc.get()), 86) << "a refused sequence leaves the description alone";
}

TEST(CompressionSequence, FrameCallsCheckTheSequenceAndTheirBuffers) {
  OwnedWorld world = NewWorld(32, MakeRect(0, 0, 16, 16));
  Compressor compressor(world.get(), MakeRect(0, 0, 16, 16), 24, kRawCodecType, codecNormalQuality, 0, 0);
  ASSERT_EQ(compressor.began(), noErr);
  std::vector<char> buffer(compressor.bufferSize());
  SInt32 size = -1;
  const Rect outside = MakeRect(8, 8, 24, 24);
  PixMapHandle pm = world.pixMap();
  ImageSequence sequence = compressor.sequence();
  // One argument is bad per call: no buffer, no size pointer, a rectangle reaching outside, no
  // sequence, and at last an address that belongs to no sequence.
  EXPECT_EQ(CompressSequenceFrame(sequence, pm, nullptr, 0, nullptr, &size, nullptr, nullptr), paramErr);
  EXPECT_EQ(CompressSequenceFrame(sequence, pm, nullptr, 0, buffer.data(), nullptr, nullptr, nullptr), paramErr);
  EXPECT_EQ(CompressSequenceFrame(sequence, pm, &outside, 0, buffer.data(), &size, nullptr, nullptr), paramErr);
  EXPECT_EQ(CompressSequenceFrame(nullptr, pm, nullptr, 0, buffer.data(), &size, nullptr, nullptr), paramErr);
  EXPECT_EQ(CompressSequenceFrame(reinterpret_cast<ImageSequence>(&size), pm, nullptr, 0, buffer.data(), &size,
                                  nullptr, nullptr),
            paramErr);
  EXPECT_EQ(size, -1);

  // A completion procedure, if given, hears of every frame before the call returns.
  struct Heard {
    int calls = 0;
    // 1 is not noErr, so a procedure that was never called cannot look like a success.
    OSErr result = 1;
  } heard;
  ICMCompletionProcRecord completion{
      [](OSErr result, SInt16, SInt32 refcon) {
        auto* h = reinterpret_cast<Heard*>(static_cast<intptr_t>(refcon));
        ++h->calls;
        h->result = result;
      },
      static_cast<SInt32>(reinterpret_cast<intptr_t>(&heard))};
  // The null rectangle takes the whole world, 16 * 16 * 3 = 768 bytes, and a null similarity
  // pointer is accepted.
  EXPECT_EQ(CompressSequenceFrame(sequence, pm, nullptr, 0, buffer.data(), &size, nullptr, &completion), noErr);
  EXPECT_EQ(size, 16 * 16 * 3);
  EXPECT_EQ(heard.calls, 1);
  EXPECT_EQ(heard.result, noErr);

  // The failure is injected under the call's own name; clearing it afterwards keeps it from other
  // tests.
  QTRuntimeInjectFailure("CompressSequenceFrame", codecErr, 0, 1);
  EXPECT_EQ(CompressSequenceFrame(sequence, pm, nullptr, 0, buffer.data(), &size, nullptr, nullptr), codecErr);
  QTRuntimeClearInjectedFailures();
}

TEST(CompressionSequence, EndingTwiceIsRefused) {
  OwnedWorld world = NewWorld(32, MakeRect(0, 0, 8, 8));
  OwnedHandle desc(NewHandle(86));
  ImageSequence sequence = nullptr;
  const Rect all = MakeRect(0, 0, 8, 8);
  ASSERT_EQ(CompressSequenceBegin(&sequence, world.pixMap(), nullptr, &all, nullptr, 24, kPNGCodecType, anyCodec,
                                  codecNormalQuality, 0, 0, nullptr, 0, desc.as<ImageDescriptionHandle>()),
            noErr);
  EXPECT_EQ(CDSequenceEnd(sequence), noErr);
  // The ended sequence is no longer known, so its old value is refused here and in the frame call
  // below.
  EXPECT_EQ(CDSequenceEnd(sequence), paramErr);
  char buffer[1024];
  SInt32 size = 0;
  EXPECT_EQ(CompressSequenceFrame(sequence, world.pixMap(), nullptr, 0, buffer, &size, nullptr, nullptr), paramErr);
  EXPECT_EQ(CDSequenceEnd(nullptr), paramErr);
}

}  // namespace
}  // namespace qt::test
