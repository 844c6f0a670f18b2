// Decompression sequences as effects and frame rendering call them: frames drawn where the
// matrix and source rectangle put them, pixel data sources read in place, ffmpeg's own
// files decoded to what ffmpeg decodes, and bad descriptions or frames refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "support/ImagingTestSupport.h"
#include "imaging/CodecTypes.h"
#include "icm/decompressors.h"
#include "api/ImageCompression.h"
#include "api/MacErrors.h"
#include "support/toolbox_imaging_support.h"

namespace qt::test {
namespace {

using imaging::PixelFormat;
using namespace imaging::test;

// QuickTime matrices mix two fixed-point forms. Most entries are 16.16, where one is 0x10000, but
// the last column is 2.30, where one is 0x40000000. The two constants must not be swapped.
constexpr Fixed kOne = 0x10000;
constexpr Fixed kFractOne = 0x40000000;

// One PNG frame of the image, compressed through the C API, and its description.
struct CompressedFrame {
  OwnedHandle description;
  std::vector<char> data;
};

// Draws the image into a 24-bit world and compresses that world as a sequence of one frame. The
// checks are EXPECT and not ASSERT because an ASSERT can only return from a void function, and
// this one returns the frame.
CompressedFrame CompressWithPng(const imaging::ConstPixelView& image) {
  CompressedFrame frame;
  OwnedWorld world = NewWorld(24, MakeRect(0, 0, static_cast<int16_t>(image.width), static_cast<int16_t>(image.height)));
  FillWorld(world.get(), image);
  SInt32 maxSize = 0;
  EXPECT_EQ(GetMaxCompressionSize(world.pixMap(), nullptr, 24, codecNormalQuality, kPNGCodecType, anyCodec, &maxSize), noErr);
  // The handle starts at 86 bytes, the size of the description's fixed fields, and is handed to
  // CompressSequenceBegin to be filled in.
  frame.description = OwnedHandle(NewHandle(86));
  ImageSequence sequence = nullptr;
  EXPECT_EQ(CompressSequenceBegin(&sequence, world.pixMap(), nullptr, nullptr, nullptr, 24, kPNGCodecType, anyCodec,
                                  codecNormalQuality, 0, 0, nullptr, 0, frame.description.as<ImageDescriptionHandle>()),
            noErr);
  // CompressSequenceFrame gets a bare pointer with no capacity, so the buffer must already have
  // room for the worst case. It is cut down to the reported size afterwards, since Draw passes the
  // vector's size as the frame's length.
  frame.data.resize(static_cast<size_t>(maxSize));
  SInt32 size = 0;
  EXPECT_EQ(CompressSequenceFrame(sequence, world.pixMap(), nullptr, 0, frame.data.data(), &size, nullptr, nullptr), noErr);
  frame.data.resize(static_cast<size_t>(size));
  CDSequenceEnd(sequence);
  return frame;
}

// Scale goes on the diagonal and the move in the third row. For example, a scale of 2 is stored as
// 0x20000 and a move of 5 as 0x50000. A negative scale gives a mirroring matrix.
MatrixRecord ScaleAndMove(double sx, double sy, int tx, int ty) {
  MatrixRecord m{};
  m.matrix[0][0] = static_cast<Fixed>(sx * kOne);
  m.matrix[1][1] = static_cast<Fixed>(sy * kOne);
  m.matrix[2][0] = tx * kOne;
  m.matrix[2][1] = ty * kOne;
  m.matrix[2][2] = kFractOne;
  return m;
}

class DecompressionTest : public ::testing::Test {
 protected:
  // No frame data is given at this point, only the description. The sequence is passed by
  // reference so that a test can check what a refused call leaves in it.
  OSErr Begin(ImageSequence& sequence, Handle description, GWorldPtr port, const Rect* srcRect = nullptr,
              MatrixRecord* matrix = nullptr, SInt16 mode = ditherCopy) {
    return DecompressSequenceBeginS(&sequence, reinterpret_cast<ImageDescriptionHandle>(description), nullptr, 0,
                                    port, nullptr, srcRect, matrix, mode, nullptr, 0, codecNormalQuality, anyCodec);
  }
  static OSErr Draw(ImageSequence sequence, std::vector<char>& data) {
    return DecompressSequenceFrameWhen(sequence, data.data(), static_cast<SInt32>(data.size()), 0, nullptr, nullptr,
                                       nullptr);
  }
};

TEST_F(DecompressionTest, DrawsTheFrameWhereTheMatrixAndSourceRectanglePutIt) {
  imaging::PixelBuffer image = noiseImage(16, 12, PixelFormat::rgb24, 5);
  CompressedFrame frame = CompressWithPng(image.view());
  MatrixRecord moved = ScaleAndMove(1, 1, 5, 3);
  MatrixRecord doubled = ScaleAndMove(2, 2, 0, 0);
  // The source rectangle is in the image's own coordinates and picks columns 0 to 8 of 16. The
  // matrix then moves them by 5, so they land in columns 5 to 13 while the image as a whole would
  // reach to 21.
  const Rect leftHalf = MakeRect(0, 0, 8, 12);
  struct Case {
    const char* what;
    const Rect* srcRect;
    MatrixRecord* matrix;
    imaging::PixelRect drawn;  // where the image lands in the world's pixels
    imaging::PixelRect shown;  // the part of that which is drawn
  };
  const Case cases[] = {
      {"as it is", nullptr, nullptr, {0, 0, 16, 12}, {0, 0, 16, 12}},
      {"moved", nullptr, &moved, {5, 3, 21, 15}, {5, 3, 21, 15}},
      {"scaled to twice its size", nullptr, &doubled, {0, 0, 32, 24}, {0, 0, 32, 24}},
      {"its left half only", &leftHalf, &moved, {5, 3, 21, 15}, {5, 3, 13, 15}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets a fresh world, so nothing drawn by an earlier case can hide a missing pixel.
    // At 40 by 30 it is larger than any drawn rectangle, the biggest being 32 by 24, which leaves
    // a border that must stay untouched.
    OwnedWorld world = NewWorld(32, MakeRect(0, 0, 40, 30));
    ImageSequence sequence = nullptr;
    ASSERT_EQ(Begin(sequence, frame.description.get(), world.get(), c.srcRect, c.matrix), noErr);
    ASSERT_EQ(Draw(sequence, frame.data), noErr);
    EXPECT_EQ(CDSequenceEnd(sequence), noErr);

    imaging::PixelView pixels = WorldPixels(world.get());
    auto expected = imaging::PixelBuffer::create(40, 30, PixelFormat::rgb24);
    ASSERT_TRUE(expected);
    // The expected picture starts as an erased background of the world's full size. Since the
    // whole world is compared with it, a pixel drawn outside the shown part fails the case too.
    imaging::eraseRect(expected->view(), expected->view().bounds());
    imaging::PixelScaler scaler;
    // The complete image is first scaled to its drawn size, and only then is the shown part cut
    // from it, so cropping cannot change the scale.
    auto whole = imaging::PixelBuffer::create(c.drawn.width(), c.drawn.height(), PixelFormat::rgb24);
    ASSERT_TRUE(whole);
    ASSERT_TRUE(scaler.draw(image.view(), image.view().bounds(), whole->view(), whole->view().bounds()));
    // The shown rectangle is in world coordinates, and subtracting the drawn corner turns it into
    // coordinates of the scaled image. For the left half, {5, 3, 13, 15} becomes {0, 0, 8, 12},
    // which is then copied back to (5, 3).
    imaging::PixelRect part{c.shown.left - c.drawn.left, c.shown.top - c.drawn.top, c.shown.right - c.drawn.left,
                            c.shown.bottom - c.drawn.top};
    ASSERT_TRUE(imaging::copyPixels(whole->view(), part, expected->view(), c.shown.left, c.shown.top));
    // PNG loses nothing, so cases drawn at natural size must match exactly. Only the doubled case
    // may differ, by up to 2 in a channel, because its pixels are interpolated.
    EXPECT_LE(comparePixels(pixels, expected->view()).maxChannel, c.matrix == &doubled ? 2 : 0);
  }
}

// A JPEG that ffmpeg made, decompressed here, shows what ffmpeg shows for it.
TEST_F(DecompressionTest, FramesFfmpegMadeDecodeToWhatFfmpegDecodes) {
  ScratchDirectory scratch;
  auto path = scratch.file("made.jpg");
  ASSERT_EQ(runCommand("ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=64x48 -frames:v 1 -pix_fmt yuvj420p " +
                       quoted(path) + " 2>/dev/null")
                .exitCode,
            0);
  std::vector<uint8_t> file = readFileBytes(path);
  std::vector<uint8_t> theirs = ffmpegDecode(path, "rgb24");
  // This must stop the test on a mismatch, because the bytes are later viewed as 48 packed rows of
  // 64 pixels with three bytes each, 9216 in all.
  ASSERT_EQ(theirs.size(), size_t{64} * 48 * 3);

  // The file comes with no image description, so one is written by hand to match the size and
  // codec asked of ffmpeg. A clutID of -1 means that there is no colour table.
  ImageDescription d{};
  d.idSize = 86;
  d.cType = kJPEGCodecType;
  d.width = 64;
  d.height = 48;
  d.depth = 24;
  d.frameCount = 1;
  d.clutID = -1;
  OwnedHandle description = HandleOf({reinterpret_cast<const uint8_t*>(&d), sizeof d});
  OwnedWorld world = NewWorld(24, MakeRect(0, 0, 64, 48));
  ImageSequence sequence = nullptr;
  ASSERT_EQ(Begin(sequence, description.get(), world.get()), noErr);
  std::vector<char> data(file.begin(), file.end());
  ASSERT_EQ(Draw(sequence, data), noErr);
  CDSequenceEnd(sequence);
  PixelDifference diff = comparePixels(WorldPixels(world.get()), packedView(theirs, 64, 48, PixelFormat::rgb24));
  // JPEG decoders may round differently, so exact equality is not asked for. The maximum catches a
  // single bad pixel, and the mean catches a small shift spread over the whole picture.
  EXPECT_LE(diff.maxChannel, 3);
  EXPECT_LT(diff.meanChannel, 0.5);
}

TEST_F(DecompressionTest, RefusesDescriptionsThatDisagreeWithThemselves) {
  imaging::PixelBuffer image = noiseImage(8, 8, PixelFormat::rgb24, 1);
  CompressedFrame frame = CompressWithPng(image.view());
  const std::span<const uint8_t> good = frame.description.bytes();
  // Makes a copy of the good description with one change. The callback gets both the struct and
  // the raw bytes, and the struct is written back last, so fixed fields must be changed through
  // the struct while bytes appended at the end survive.
  auto edited = [&](auto&& change) {
    std::vector<uint8_t> bytes(good.begin(), good.end());
    // The copies in and out move sizeof(ImageDescription) bytes, so the buffer is grown first in
    // case the handle is shorter than the struct.
    bytes.resize(std::max(bytes.size(), sizeof(ImageDescription)));
    ImageDescription d;
    std::memcpy(&d, bytes.data(), sizeof d);
    change(d, bytes);
    std::memcpy(bytes.data(), &d, sizeof d);
    return bytes;
  };
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    OSErr expected;
  };
  const Case cases[] = {
      {"shorter than its fixed fields", std::vector<uint8_t>(good.begin(), good.begin() + 40), badImageDescription},
      {"idSize below 86", edited([](ImageDescription& d, auto&) { d.idSize = 20; }), badImageDescription},
      {"idSize past the handle", edited([](ImageDescription& d, auto&) { d.idSize = 200; }), badImageDescription},
      {"zero width", edited([](ImageDescription& d, auto&) { d.width = 0; }), badImageDescription},
      {"negative height", edited([](ImageDescription& d, auto&) { d.height = -8; }), badImageDescription},
      {"an extension running past idSize", edited([](ImageDescription& d, std::vector<uint8_t>& b) {
         // The extension claims a length of 40 but only ten bytes of it are present. idSize is set
         // to the new total, so it agrees with the handle and the extension's own length is the
         // only thing wrong.
         const uint8_t atom[] = {0, 0, 0, 40, 'g', 'l', 'b', 'l', 1, 2};
         b.insert(b.end(), std::begin(atom), std::end(atom));
         d.idSize = static_cast<SInt32>(b.size());
       }),
       badImageDescription},
      {"a codec nothing decodes", edited([](ImageDescription& d, auto&) { d.cType = QT_FOUR_CHAR('z', 'z', 'z', 'z'); }),
       noCodecErr},
  };
  OwnedWorld world = NewWorld(32, MakeRect(0, 0, 8, 8));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    OwnedHandle description = HandleOf(c.bytes);
    // A marker value stands in for the sequence, so the check after Begin shows that a refused
    // call leaves the caller's variable unwritten, not merely set to null.
    auto sequence = reinterpret_cast<ImageSequence>(0x5A5A5A5A);
    EXPECT_EQ(Begin(sequence, description.get(), world.get()), c.expected);
    EXPECT_EQ(sequence, reinterpret_cast<ImageSequence>(0x5A5A5A5A));
  }
  // The remaining refusals share one null sequence, and the check at the end shows that none of
  // them stored anything in it. Apart from the null handle, they use the good description, so the
  // fault lies in another argument.
  ImageSequence sequence = nullptr;
  EXPECT_EQ(Begin(sequence, nullptr, world.get()), nilHandleErr);
  MatrixRecord rotated = ScaleAndMove(1, 1, 0, 0);
  // A single term off the diagonal is enough for the matrix to be refused, since it makes one axis
  // depend on the other.
  rotated.matrix[0][1] = kOne;
  EXPECT_EQ(Begin(sequence, frame.description.get(), world.get(), nullptr, &rotated), paramErr);
  // Moving by 8 brings the mirrored image back over columns 0 to 8 of the port. It is therefore
  // refused for its negative scale and not for lying outside the port.
  MatrixRecord mirrored = ScaleAndMove(-1, 1, 8, 0);
  EXPECT_EQ(Begin(sequence, frame.description.get(), world.get(), nullptr, &mirrored), paramErr);
  // This rectangle overlaps the 8 by 8 image but runs 4 pixels past its right and bottom edges,
  // and a partial overlap is refused rather than clipped.
  const Rect outside = MakeRect(4, 4, 12, 12);
  EXPECT_EQ(Begin(sequence, frame.description.get(), world.get(), &outside), paramErr);
  EXPECT_EQ(Begin(sequence, frame.description.get(), world.get(), nullptr, nullptr, 99), paramErr);
  OwnedWorld gone = NewWorld(32, MakeRect(0, 0, 8, 8));
  // The raw pointer is kept after its world is released, so Begin has to notice that the port no
  // longer exists.
  GWorldPtr dead = gone.get();
  gone.reset();
  EXPECT_EQ(Begin(sequence, frame.description.get(), dead), paramErr);
  EXPECT_EQ(sequence, nullptr);
}

TEST_F(DecompressionTest, ACorruptFrameIsAnErrorAndLeavesThePortAsItWas) {
  imaging::PixelBuffer image = noiseImage(16, 16, PixelFormat::rgb24, 2);
  CompressedFrame frame = CompressWithPng(image.view());
  OwnedWorld world = NewWorld(32, MakeRect(0, 0, 16, 16));
  ImageSequence sequence = nullptr;
  ASSERT_EQ(Begin(sequence, frame.description.get(), world.get()), noErr);
  std::vector<char> cut(frame.data.begin(), frame.data.begin() + static_cast<ptrdiff_t>(frame.data.size() / 3));
  std::vector<char> garbage(frame.data.size(), '\x5A');
  std::vector<char> flipped = frame.data;
  // A PNG's signature and header chunk take up its first 33 bytes. Starting at byte 40 leaves them
  // intact, so this frame has a good header and is damaged only further in, unlike the garbage
  // one, which is wrong from its first byte.
  for (size_t i = 40; i < flipped.size(); i += 7) flipped[i] = static_cast<char>(~flipped[i]);
  for (std::vector<char>* bad : {&cut, &garbage, &flipped}) {
    EXPECT_NE(Draw(sequence, *bad), noErr);
    imaging::PixelView pixels = WorldPixels(world.get());
    // Every pixel must still be the white of a new world, so a frame that fails partway may not
    // leave the rows it had already decoded in the port. ASSERT stops at the first wrong pixel
    // instead of reporting up to 256.
    for (int32_t y = 0; y < 16; ++y)
      for (int32_t x = 0; x < 16; ++x) ASSERT_EQ(imaging::readPixelArgb(pixels, x, y), imaging::kArgbWhite);
  }
  EXPECT_EQ(DecompressSequenceFrameWhen(sequence, nullptr, 10, 0, nullptr, nullptr, nullptr), paramErr);
  EXPECT_EQ(DecompressSequenceFrameWhen(sequence, frame.data.data(), 0, 0, nullptr, nullptr, nullptr), paramErr);
  // The frame data here is good, so the record's size of 20 is the only reason for the refusal.
  ICMFrameTimeRecord shortRecord{};
  shortRecord.recordSize = 20;
  EXPECT_EQ(DecompressSequenceFrameWhen(sequence, frame.data.data(), static_cast<SInt32>(frame.data.size()), 0,
                                        nullptr, nullptr, &shortRecord),
            paramErr);
  // The sequence still works after all that, until its port goes away.
  ASSERT_EQ(Draw(sequence, frame.data), noErr);
  EXPECT_EQ(comparePixels(WorldPixels(world.get()), image.view()).maxChannel, 0);
  // Releasing the world takes the port from under a live sequence. Drawing then fails with
  // paramErr, but the sequence must still end normally so that its caller can clean up.
  world.reset();
  EXPECT_EQ(Draw(sequence, frame.data), paramErr);
  EXPECT_EQ(CDSequenceEnd(sequence), noErr);
}

struct WorldFormatCase {
  const char* name;
  OSType pixelFormat;
  // The three big-endian RGB layouts are described as raw pixels and told apart by depth. BGR has
  // the same depth as 24-bit RGB, so its own pixel format serves as the codec type.
  CodecType describedAs;
  SInt16 depth;
};

TEST_F(DecompressionTest, PixelDescriptionsLetSourcesBeReadInPlace) {
  const WorldFormatCase cases[] = {
      {"16-bit", k16BE555PixelFormat, kRawCodecType, 16},
      {"24-bit", k24RGBPixelFormat, kRawCodecType, 24},
      {"32-bit", k32ARGBPixelFormat, kRawCodecType, 32},
      {"24-bit BGR", k24BGRPixelFormat, k24BGRPixelFormat, 24},
  };
  imaging::PixelBuffer image = noiseImage(8, 8, PixelFormat::rgb24, 9);
  CompressedFrame frame = CompressWithPng(image.view());
  OwnedWorld port = NewWorld(32, MakeRect(0, 0, 8, 8));
  for (const WorldFormatCase& c : cases) {
    SCOPED_TRACE(c.name);
    // An odd width makes row padding matter: 13 pixels at 24 bits fill 39 bytes, and a row may be
    // longer than that. The data size is therefore checked against the world's row bytes times 7,
    // not against the width.
    OwnedWorld source = NewWorldOfFormat(c.pixelFormat, MakeRect(0, 0, 13, 7));
    FillWorld(source.get(), noiseImage(13, 7, PixelFormat::rgb24, 4).view());
    ImageDescriptionHandle description = nullptr;
    ASSERT_EQ(MakeImageDescriptionForPixMap(source.pixMap(), &description), noErr);
    // MakeImageDescriptionForPixMap allocates the handle and leaves it to the caller, so it is
    // wrapped at once and freed at the end of each pass.
    OwnedHandle owned(reinterpret_cast<Handle>(description));
    const ImageDescription d = DescriptionOf(owned.get());
    EXPECT_EQ(d.idSize, 86);
    EXPECT_EQ(d.cType, c.describedAs);
    EXPECT_EQ(d.depth, c.depth);
    EXPECT_EQ(d.width, 13);
    EXPECT_EQ(d.height, 7);
    EXPECT_EQ(d.dataSize, QTGetPixMapHandleRowBytes(source.pixMap()) * 7);

    // A data source has to belong to a sequence, so one is begun from the PNG description although
    // no frame is drawn with it.
    ImageSequence sequence = nullptr;
    ASSERT_EQ(Begin(sequence, frame.description.get(), port.get()), noErr);
    ImageSequenceDataSource dataSource = nullptr;
    ASSERT_EQ(CDSequenceNewDataSource(sequence, &dataSource, QT_FOUR_CHAR('s', 'r', 'c', 'A'), 1, owned.get(),
                                      nullptr, nullptr),
              noErr);
    EXPECT_EQ(CDSequenceSetSourceData(dataSource, GetPixBaseAddr(source.pixMap()), d.dataSize), noErr);
    // What a decompressor is shown of the source: the world's own pixels, where they lie.
    auto view = icm::SourcePixels(*dataSource);
    ASSERT_TRUE(view);
    const imaging::PixelView world = WorldPixels(source.get());
    // Equal addresses, and not just equal pixels, show that nothing was copied.
    EXPECT_EQ(view->data, world.data);
    EXPECT_EQ(view->rowBytes, world.rowBytes);
    EXPECT_EQ(view->format, world.format);
    EXPECT_EQ(comparePixels(*view, world).maxChannel, 0);
    // Less data than the description promises is no source to read.
    EXPECT_EQ(CDSequenceSetSourceData(dataSource, GetPixBaseAddr(source.pixMap()), d.dataSize / 2), noErr);
    EXPECT_FALSE(icm::SourcePixels(*dataSource));
    EXPECT_EQ(CDSequenceEnd(sequence), noErr);
    EXPECT_EQ(CDSequenceSetSourceData(dataSource, GetPixBaseAddr(source.pixMap()), d.dataSize), paramErr)
        << "a source goes with its sequence";
  }
  ImageDescriptionHandle none = nullptr;
  EXPECT_EQ(MakeImageDescriptionForPixMap(nullptr, &none), paramErr);
  EXPECT_EQ(MakeImageDescriptionForPixMap(port.pixMap(), nullptr), paramErr);
}

TEST_F(DecompressionTest, DataSourcesAndTimeBasesBelongOnlyToLiveDecompressionSequences) {
  imaging::PixelBuffer image = noiseImage(8, 8, PixelFormat::rgb24, 1);
  CompressedFrame frame = CompressWithPng(image.view());
  OwnedWorld world = NewWorld(32, MakeRect(0, 0, 8, 8));
  ImageDescriptionHandle pixels = nullptr;
  ASSERT_EQ(MakeImageDescriptionForPixMap(world.pixMap(), &pixels), noErr);
  OwnedHandle description(reinterpret_cast<Handle>(pixels));

  // This sequence is live but compresses, so refusing a data source here shows that being a live
  // sequence is not enough.
  ImageSequence compression = nullptr;
  OwnedHandle compressionDescription(NewHandle(86));
  ASSERT_EQ(CompressSequenceBegin(&compression, world.pixMap(), nullptr, nullptr, nullptr, 24, kRawCodecType, anyCodec,
                                  codecNormalQuality, 0, 0, nullptr, 0,
                                  compressionDescription.as<ImageDescriptionHandle>()),
            noErr);
  ImageSequenceDataSource source = nullptr;
  EXPECT_EQ(CDSequenceNewDataSource(compression, &source, 1, 1, description.get(), nullptr, nullptr), paramErr);
  EXPECT_EQ(CDSequenceEnd(compression), noErr);

  ImageSequence sequence = nullptr;
  ASSERT_EQ(Begin(sequence, frame.description.get(), world.get()), noErr);
  EXPECT_EQ(CDSequenceNewDataSource(sequence, nullptr, 1, 1, description.get(), nullptr, nullptr), paramErr);
  EXPECT_EQ(CDSequenceNewDataSource(sequence, &source, 1, 1, nullptr, nullptr, nullptr), nilHandleErr);
  // A lambda without captures converts to a plain function pointer. Giving any conversion routine
  // is refused with codecUnimpErr, whatever the routine would do.
  auto convert = [](void*, SInt32, Handle, Handle, void*, SInt32, void**, SInt32*) -> OSErr { return noErr; };
  EXPECT_EQ(CDSequenceNewDataSource(sequence, &source, 1, 1, description.get(), convert, nullptr), codecUnimpErr);
  // Still null after each refusal above, including the one on the compression sequence.
  EXPECT_EQ(source, nullptr);
  ASSERT_EQ(CDSequenceNewDataSource(sequence, &source, 1, 1, description.get(), nullptr, nullptr), noErr);
  description.reset();  // the source keeps a description of its own
  EXPECT_EQ(CDSequenceSetSourceData(source, nullptr, 4), paramErr);
  EXPECT_EQ(CDSequenceSetSourceData(source, GetPixBaseAddr(world.pixMap()), -1), paramErr);
  EXPECT_EQ(CDSequenceSetSourceData(nullptr, GetPixBaseAddr(world.pixMap()), 4), paramErr);
  // 256 bytes is exactly an 8 by 8 image at four bytes a pixel, enough for SourcePixels to accept
  // the source.
  EXPECT_EQ(CDSequenceSetSourceData(source, GetPixBaseAddr(world.pixMap()), 8 * 8 * 4), noErr);
  EXPECT_TRUE(icm::SourcePixels(*source));

  EXPECT_EQ(CDSequenceSetTimeBase(nullptr, nullptr), paramErr);
  // A null time base is accepted on a live sequence. The same call after CDSequenceEnd returns
  // paramErr, so that later refusal is due to the sequence having ended.
  EXPECT_EQ(CDSequenceSetTimeBase(sequence, nullptr), noErr);
  EXPECT_EQ(CDSequenceEnd(sequence), noErr);
  EXPECT_EQ(CDSequenceSetTimeBase(sequence, nullptr), paramErr);
}

}  // namespace
}  // namespace qt::test
