// Image files: what we write, ffmpeg and we read back; what ffmpeg writes, we read; what
// is damaged, we refuse.
#include <gtest/gtest.h>

#include "support/ImagingTestSupport.h"
#include "imaging/ImageFile.h"

namespace qt::imaging {
namespace {

using namespace test;

struct FileCase {
  ImageFileFormat format;
  const char* extension;
  PixelFormat source;
  bool exact;        // every pixel back as it was
  int maxDifference;  // else: channel tolerance
};

const FileCase kFileCases[] = {
    {ImageFileFormat::png, "png", PixelFormat::rgb24, true, 0},
    {ImageFileFormat::png, "png", PixelFormat::argb32, true, 0},
    {ImageFileFormat::bmp, "bmp", PixelFormat::bgr24, true, 0},
    {ImageFileFormat::bmp, "bmp", PixelFormat::argb32, true, 0},
    {ImageFileFormat::tiff, "tiff", PixelFormat::xrgb32, true, 0},
    {ImageFileFormat::tiff, "tiff", PixelFormat::argb32, true, 0},
    {ImageFileFormat::gif, "gif", PixelFormat::rgb24, true, 0},  // few colours: exact palette
    {ImageFileFormat::jpeg, "jpg", PixelFormat::rgb24, false, 40},
};

PixelBuffer sourceFor(const FileCase& c) {
  if (c.format == ImageFileFormat::gif) {
    // At most 256 colours, so that the palette holds every one.
    PixelBuffer image = noiseImage(45, 29, c.source, 5);
    for (int32_t y = 0; y < image.height(); ++y)
      for (int32_t x = 0; x < image.width(); ++x)
        writePixelArgb(image.view(), x, y, readPixelArgb(image.view(), x, y) & 0xFFE0C0E0u);
    return image;
  }
  return c.format == ImageFileFormat::jpeg ? gradientImage(45, 29, c.source) : noiseImage(45, 29, c.source, 9);
}

TEST(ImageFiles, WhatWeWriteReadsBackHereAndInFfmpeg) {
  ScratchDirectory scratch;
  for (const FileCase& c : kFileCases) {
    SCOPED_TRACE(std::string(imageFileFormatName(c.format)) + " from " + pixelFormatName(c.source));
    PixelBuffer source = sourceFor(c);
    auto bytes = writeImageFile(c.format, source.view(), {codecq::high});
    ASSERT_TRUE(bytes) << bytes.message();
    EXPECT_EQ(detectImageFileFormat(bytes.value()), c.format);
    auto back = readImageFile(bytes.value());
    ASSERT_TRUE(back) << back.message();
    bool alpha = hasAlpha(c.source);
    EXPECT_EQ(back->format(), alpha ? PixelFormat::argb32 : PixelFormat::rgb24);
    PixelDifference ours = comparePixels(back->view(), source.view(), alpha);
    EXPECT_LE(ours.maxChannel, c.exact ? 0 : c.maxDifference);

    auto path = scratch.file(std::string("image.") + c.extension);
    writeFileBytes(path, bytes.value());
    std::vector<uint8_t> theirs = ffmpegDecode(path, alpha ? "argb" : "rgb24");
    PixelDifference outside = comparePixels(packedView(theirs, 45, 29, alpha ? PixelFormat::argb32 : PixelFormat::rgb24),
                                            source.view(), alpha);
    EXPECT_LE(outside.maxChannel, c.exact ? 0 : c.maxDifference);
    if (!c.exact) {
      EXPECT_LT(outside.meanChannel, 3.0);
    }
  }
}

TEST(ImageFiles, WhatFfmpegWritesReadsLikeFfmpegReadsIt) {
  ScratchDirectory scratch;
  struct Made {
    const char* extension;
    const char* pixelFormat;  // how ffmpeg stores the pixels: palettes, grey, 16 bits a channel
  };
  const Made files[] = {{"png", "rgb24"}, {"png", "pal8"}, {"png", "gray"}, {"png", "rgb48be"}, {"png", "rgba"},
                        {"bmp", "bgr24"}, {"bmp", "pal8"}, {"tiff", "rgb24"}, {"tiff", "gray"},
                        {"gif", "pal8"}, {"jpg", "yuvj420p"}, {"jpg", "yuvj444p"}};
  for (const Made& m : files) {
    std::string extension = m.extension;
    SCOPED_TRACE(extension + " " + m.pixelFormat);
    auto path = scratch.file(std::string("made-") + m.pixelFormat + "." + extension);
    ASSERT_EQ(runCommand("ffmpeg -nostdin -v error -f lavfi -i testsrc=size=52x38 -frames:v 1 -pix_fmt " +
                         std::string(m.pixelFormat) + " -y " + quoted(path)).exitCode, 0);
    auto image = readImageFile(readFileBytes(path));
    ASSERT_TRUE(image) << image.message();
    ASSERT_EQ(image->width(), 52);
    ASSERT_EQ(image->height(), 38);
    bool alpha = hasAlpha(image->format());
    std::vector<uint8_t> theirs = ffmpegDecode(path, alpha ? "argb" : "rgb24");
    PixelDifference d = comparePixels(image->view(), packedView(theirs, 52, 38, alpha ? PixelFormat::argb32 : PixelFormat::rgb24), alpha);
    // JPEG's chroma can be upsampled either way; everything else has one answer.
    EXPECT_LE(d.maxChannel, extension == "jpg" ? 60 : 0);
    EXPECT_LT(d.meanChannel, 2.5);

    // Decoded straight into a caller's 32-bit rows (wider than the picture, as a host's
    // may be), the same pixels, opaque where the file has no alpha.
    auto into = PixelBuffer::create(52, 38, PixelFormat::argb32, 256);
    ASSERT_TRUE(into);
    auto decoded = readImageFileInto(readFileBytes(path), [&](int32_t width, int32_t height) -> std::optional<PixelView> {
      if (width != 52 || height != 38) return std::nullopt;
      return into->view();
    });
    ASSERT_TRUE(decoded) << decoded.message();
    PixelDifference same = comparePixels(into->view(), image->view(), true);
    EXPECT_LE(same.maxChannel, extension == "jpg" ? 2 : 0);
  }
}

TEST(ImageFiles, DecodingIntoPixelsStopsWhenTheCallerHasNone) {
  auto bytes = writeImageFile(ImageFileFormat::png, noiseImage(9, 7, PixelFormat::rgb24, 3).view(), {codecq::high});
  ASSERT_TRUE(bytes);
  int32_t askedWidth = 0, askedHeight = 0;
  auto refused = readImageFileInto(bytes.value(), [&](int32_t width, int32_t height) -> std::optional<PixelView> {
    askedWidth = width;
    askedHeight = height;
    return std::nullopt;
  });
  EXPECT_EQ(refused.code(), ErrorCode::outOfMemory);
  EXPECT_EQ(askedWidth, 9);
  EXPECT_EQ(askedHeight, 7);
  auto wrongSize = PixelBuffer::create(8, 7, PixelFormat::argb32);
  ASSERT_TRUE(wrongSize);
  auto mismatched = readImageFileInto(bytes.value(), [&](int32_t, int32_t) -> std::optional<PixelView> {
    return wrongSize->view();
  });
  EXPECT_EQ(mismatched.code(), ErrorCode::invalidArgument);
  // A damaged file never asks for pixels.
  std::vector<uint8_t> cut(bytes.value().begin(), bytes.value().begin() + bytes.value().size() / 2);
  bool asked = false;
  auto damaged = readImageFileInto(cut, [&](int32_t, int32_t) -> std::optional<PixelView> {
    asked = true;
    return std::nullopt;
  });
  EXPECT_FALSE(damaged);
  EXPECT_FALSE(asked);
}

TEST(ImageFiles, JpegQualityGradesOrderTheError) {
  PixelBuffer source = noiseImage(64, 64, PixelFormat::rgb24, 21);
  double previous = 1e9;
  size_t previousSize = 0;
  for (CodecQ quality : {codecq::minimum, codecq::low, codecq::normal, codecq::high, codecq::maximum}) {
    auto bytes = writeImageFile(ImageFileFormat::jpeg, source.view(), {quality});
    ASSERT_TRUE(bytes);
    auto back = readImageFile(bytes.value());
    ASSERT_TRUE(back);
    double error = comparePixels(back->view(), source.view()).meanChannel;
    EXPECT_LT(error, previous) << "quality " << quality;
    EXPECT_GT(bytes->size(), previousSize) << "quality " << quality;
    previous = error;
    previousSize = bytes->size();
  }
}

TEST(ImageFiles, GifWithManyColoursStaysCloseAndKeepsTransparency) {
  PixelBuffer source = gradientImage(40, 30, PixelFormat::argb32);
  auto bytes = writeImageFile(ImageFileFormat::gif, source.view());
  ASSERT_TRUE(bytes);
  auto back = readImageFile(bytes.value());
  ASSERT_TRUE(back) << back.message();
  ASSERT_EQ(back->format(), PixelFormat::argb32);
  for (int32_t y = 0; y < 30; ++y)
    for (int32_t x = 0; x < 40; ++x) {
      uint32_t in = readPixelArgb(source.view(), x, y), out = readPixelArgb(back->view(), x, y);
      bool transparent = (in >> 24) < 128;
      ASSERT_EQ(out >> 24, transparent ? 0u : 0xFFu) << x << "," << y;
      for (int c = 0; c < 3 && !transparent; ++c) ASSERT_NEAR(int(in >> 8 * c & 0xFF), int(out >> 8 * c & 0xFF), 26);
    }
}

TEST(ImageFiles, DamagedFilesAreRefused) {
  PixelBuffer source = noiseImage(30, 20, PixelFormat::rgb24, 4);
  for (ImageFileFormat format : {ImageFileFormat::png, ImageFileFormat::jpeg, ImageFileFormat::bmp, ImageFileFormat::tiff,
                                 ImageFileFormat::gif}) {
    SCOPED_TRACE(imageFileFormatName(format));
    auto whole = writeImageFile(format, source.view());
    ASSERT_TRUE(whole);
    for (double kept : {0.1, 0.5, 0.9}) {
      std::vector<uint8_t> cut(whole->begin(), whole->begin() + static_cast<ptrdiff_t>(whole->size() * kept));
      auto image = readImageFile(cut);
      EXPECT_FALSE(image) << "kept " << kept << " of " << whole->size() << " bytes";
    }
    std::vector<uint8_t> garbled = whole.value();
    for (size_t i = 8; i < garbled.size(); i += 7) garbled[i] ^= 0x5A;
    auto image = readImageFile(garbled);  // must not crash; most formats notice
    if (format == ImageFileFormat::png) {
      EXPECT_FALSE(image);
    }
  }
  // Files whose pixels come before their directory (as ffmpeg writes TIFF) lose the
  // directory when cut; one whose directory comes first must notice its strips are gone.
  ScratchDirectory scratch;
  auto tiff = scratch.file("strips-last.tiff");
  ASSERT_EQ(runCommand("ffmpeg -nostdin -v error -f lavfi -i testsrc=size=40x30 -frames:v 1 -y " + quoted(tiff)).exitCode, 0);
  std::vector<uint8_t> bytes = readFileBytes(tiff);
  ASSERT_TRUE(readImageFile(bytes));
  std::vector<uint8_t> moved = bytes;
  // Point the directory's strip offsets past the end: what a cut file with the strips last looks like.
  size_t ifd = moved[4] | moved[5] << 8 | moved[6] << 16 | size_t{moved[7]} << 24;
  size_t entries = moved[ifd] | moved[ifd + 1] << 8;
  for (size_t i = 0; i < entries; ++i) {
    uint8_t* e = &moved[ifd + 2 + 12 * i];
    if ((e[0] | e[1] << 8) == 273 && (e[4] | e[5] << 8) == 1) e[8] = 0xF0, e[9] = 0xFF;
  }
  EXPECT_EQ(readImageFile(moved).code(), ErrorCode::truncated);

  EXPECT_EQ(readImageFile(std::vector<uint8_t>{'G', 'I', 'F', '8', '9', 'a'}).code(), ErrorCode::badData);
  EXPECT_EQ(readImageFile(std::vector<uint8_t>{1, 2, 3, 4, 5}).code(), ErrorCode::unsupported);
  EXPECT_EQ(readImageFile(std::vector<uint8_t>{}).code(), ErrorCode::unsupported);
}

// An 8- or 4-bit BMP with a grey palette: run-length codes (compression 1 or 2) or others.
std::vector<uint8_t> bmpFile(int32_t width, int32_t height, uint16_t bits, uint32_t compression,
                             const std::vector<uint8_t>& pixels) {
  std::vector<uint8_t> f;
  auto le = [&f](uint64_t v, int n) {
    for (int i = 0; i < n; ++i) f.push_back(static_cast<uint8_t>(v >> (8 * i)));
  };
  const uint32_t colours = bits >= 1 && bits <= 8 ? 1u << bits : 0;
  const uint32_t offset = 14 + 40 + 4 * colours;
  f.push_back('B'), f.push_back('M');
  le(offset + pixels.size(), 4), le(0, 4), le(offset, 4);
  le(40, 4), le(static_cast<uint32_t>(width), 4), le(static_cast<uint32_t>(height), 4), le(1, 2), le(bits, 2);
  le(compression, 4), le(pixels.size(), 4), le(2835, 4), le(2835, 4), le(0, 4), le(0, 4);
  for (uint32_t i = 0; i < colours; ++i) {
    const uint8_t grey = static_cast<uint8_t>(i * 255 / (colours - 1));
    f.push_back(grey), f.push_back(grey), f.push_back(grey), f.push_back(0);
  }
  f.insert(f.end(), pixels.begin(), pixels.end());
  return f;
}

// Run-length BMPs: whole ones read; one cut inside its codes, one claiming a size its codes
// cannot describe (15197x4287 from a few bytes, refused before anything is decoded) and one
// of a depth or compression BMP files do not have are refused with their reasons.
TEST(ImageFiles, RunLengthBitmapsReadWholeAndAreRefusedCutOrOverclaimed) {
  // 4x2, bottom row first: four of colour 255, end of line; two of 0, three literal pixels
  // (255, 255, 0: the last past the row's end is dropped), end of bitmap.
  const std::vector<uint8_t> rle8 = {4, 255, 0, 0, 2, 0, 0, 3, 255, 255, 0, 0, 0, 1};
  auto image = readImageFile(bmpFile(4, 2, 8, 1, rle8));
  ASSERT_TRUE(image) << image.error().message;
  EXPECT_EQ(readPixelArgb(image->view(), 0, 1), 0xFFFFFFFFu);
  EXPECT_EQ(readPixelArgb(image->view(), 0, 0), 0xFF000000u);
  EXPECT_EQ(readPixelArgb(image->view(), 3, 0), 0xFFFFFFFFu);
  ASSERT_TRUE(readImageFile(bmpFile(4, 2, 4, 2, {4, 0xFF, 0, 0, 4, 0x00, 0, 1})));

  struct Refused {
    const char* what;
    std::vector<uint8_t> file;
    ErrorCode expected;
  };
  const Refused refused[] = {
      {"cut inside its codes", bmpFile(4, 2, 8, 1, {4, 255, 0, 0, 2}), ErrorCode::truncated},
      {"cut inside a literal run", bmpFile(4, 2, 8, 1, {4, 255, 0, 0, 0, 4, 1, 2}), ErrorCode::truncated},
      {"no end after its codes", bmpFile(4, 2, 8, 1, {4, 255, 0, 0}), ErrorCode::truncated},
      {"15197x4287 from 42 bytes", bmpFile(15197, 4287, 8, 1, std::vector<uint8_t>(42, 5)), ErrorCode::badData},
      {"depth of 0 bits", bmpFile(4, 2, 0, 0, std::vector<uint8_t>(64, 0)), ErrorCode::badData},
      {"run lengths at 24 bits", bmpFile(4, 2, 24, 1, rle8), ErrorCode::unsupported},
      {"compression 9", bmpFile(4, 2, 8, 9, rle8), ErrorCode::unsupported},
  };
  for (const Refused& c : refused) {
    SCOPED_TRACE(c.what);
    auto result = readImageFile(c.file);
    ASSERT_FALSE(result);
    EXPECT_EQ(std::string(errorCodeName(result.code())), errorCodeName(c.expected)) << result.error().message;
    EXPECT_NE(result.error().message.find("BMP"), std::string::npos) << result.error().message;
  }
}

}  // namespace
}  // namespace qt::imaging
