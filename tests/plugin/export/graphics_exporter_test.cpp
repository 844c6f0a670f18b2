// QTGraphicsExporter as a host program uses it. Files are read back by ffmpeg, never by our
// own readers; picture files, which ffmpeg does not read, by ImageMagick.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "api/MacMemory.h"
#include "api/QTML.h"
#include "api/QuickDraw.h"
#include "plugin/movie_test_support.h"

namespace {

using movietest::Json;
using movietest::probe;
using movietest::run;
using movietest::shellQuoted;
using orva::Ref;
using orva::Value;

constexpr int kWidth = 91;  // odd on purpose: padded rows in BMP, odd chroma in JPEG
constexpr int kHeight = 61;

// Every pixel differs from its neighbours, in all three channels.
std::vector<std::uint32_t> PatternRgb(int width, int height) {
  std::vector<std::uint32_t> rgb;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      rgb.push_back(std::uint32_t((x * 7 + y) & 0xFF) << 16 | std::uint32_t((y * 5 + x * 3) & 0xFF) << 8 |
                    std::uint32_t((x * y) & 0xFF));
  return rgb;
}

// The file's first picture as ffmpeg decodes it, as 0x00RRGGBB words; empty when ffmpeg
// cannot read it or its size is not width x height.
std::vector<std::uint32_t> DecodedByFfmpeg(const std::string& path, int width, int height) {
  const auto r = run("ffmpeg -v error -i " + shellQuoted(path) + " -frames:v 1 -f rawvideo -pix_fmt rgb24 -");
  if (!r.ok || r.output.size() != static_cast<size_t>(width) * height * 3) return {};
  std::vector<std::uint32_t> rgb(static_cast<size_t>(width) * height);
  for (size_t i = 0; i < rgb.size(); ++i) {
    const auto* p = reinterpret_cast<const unsigned char*>(r.output.data() + 3 * i);
    rgb[i] = std::uint32_t{p[0]} << 16 | std::uint32_t{p[1]} << 8 | p[2];
  }
  return rgb;
}

struct Size2 {
  std::int64_t width = 0, height = 0;
};
Size2 ProbedSize(const std::string& path) {
  const Json info = probe(path);
  if (info["streams"].items.empty()) return {};
  return {info["streams"][0]["width"].asInteger(), info["streams"][0]["height"].asInteger()};
}

std::uintmax_t FileSize(const std::string& path) { return std::filesystem::file_size(path); }

class GraphicsExporterTest : public movietest::MovieTest {
 protected:
  Ref exporter(const std::string& format) { return runtime.call("GetQTGraphicsExporter", {format}).asObject(); }
  bool save(const Ref& exporter, const std::string& path, const Ref& picture) {
    return runtime.invoke(exporter, "SavePicture", {folderItem(path), Value(picture)}).asBoolean();
  }

  // A 24-bit offscreen world holding rgb, handed to the host as a Picture of kind 4.
  Ref OffscreenPicture24(const std::vector<std::uint32_t>& rgb, int width, int height) {
    GWorldPtr world = nullptr;
    const Rect bounds{0, 0, static_cast<SInt16>(height), static_cast<SInt16>(width)};
    if (QTNewGWorld(&world, k24RGBPixelFormat, &bounds, nullptr, nullptr, 0) != noErr) return {};
    PixMapHandle pixMap = GetGWorldPixMap(world);
    LockPixels(pixMap);
    auto* base = reinterpret_cast<unsigned char*>(GetPixBaseAddr(pixMap));
    const SInt32 rowBytes = QTGetPixMapHandleRowBytes(pixMap);
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) {
        const std::uint32_t c = rgb[static_cast<size_t>(y) * width + x];
        unsigned char* p = base + static_cast<ptrdiff_t>(y) * rowBytes + 3 * x;
        p[0] = c >> 16 & 0xFF;
        p[1] = c >> 8 & 0xFF;
        p[2] = c & 0xFF;
      }
    UnlockPixels(pixMap);
    using Build = void* (*)(GWorldPtr, Boolean);
    auto build = reinterpret_cast<Build>(runtime.entryResolver()("ORVABuildPictureFromGWorld"));
    return Ref::adopt(build(world, true));
  }

  // The same pixels as a DIB (the runtime's DIB of a picture of the world), kind 5.
  Ref DibPicture(const std::vector<std::uint32_t>& rgb, int width, int height) {
    Ref world = OffscreenPicture24(rgb, width, height);
    orva::PictureImage image = runtime.picturePixels(world);
    GWorldPtr argb = nullptr;
    const Rect bounds{0, 0, static_cast<SInt16>(height), static_cast<SInt16>(width)};
    if (QTNewGWorld(&argb, k32ARGBPixelFormat, &bounds, nullptr, nullptr, 0) != noErr) return {};
    PixMapHandle pixMap = GetGWorldPixMap(argb);
    LockPixels(pixMap);
    auto* base = reinterpret_cast<unsigned char*>(GetPixBaseAddr(pixMap));
    const SInt32 rowBytes = QTGetPixMapHandleRowBytes(pixMap);
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) {
        const std::uint32_t c = image.at(x, y);
        unsigned char* p = base + static_cast<ptrdiff_t>(y) * rowBytes + 4 * x;
        p[0] = 0xFF, p[1] = c >> 16 & 0xFF, p[2] = c >> 8 & 0xFF, p[3] = c & 0xFF;
      }
    UnlockPixels(pixMap);
    PicHandle picture = GetPICTFromDIB(reinterpret_cast<Handle>(argb));
    DisposeGWorld(argb);
    Handle dib = GetDIBFromPICT(picture);
    KillPicture(picture);
    if (dib == nullptr) return {};
    using Build = void* (*)(Handle, Boolean);
    auto build = reinterpret_cast<Build>(runtime.entryResolver()("ORVABuildPictureFromDIB"));
    return Ref::adopt(build(dib, true));
  }

  // A picture file read back by the host: a Picture of kind 1, a picture handle.
  Ref PictureHandlePicture(const std::vector<std::uint32_t>& rgb, int width, int height) {
    Ref world = OffscreenPicture24(rgb, width, height);
    const std::string pictFile = file("source.pct");
    runtime.savePicture(world, pictFile);
    return runtime.pictureFromFile(pictFile);
  }

  struct PictureKindCase {
    const char* name;
    orva::PictureKind kind;
    Ref (GraphicsExporterTest::*make)(const std::vector<std::uint32_t>&, int, int);
  };
  static constexpr PictureKindCase kPictureKinds[] = {
      {"24-bit offscreen", orva::PictureKind::Offscreen, &GraphicsExporterTest::OffscreenPicture24},
      {"DIB", orva::PictureKind::Dib, &GraphicsExporterTest::DibPicture},
      {"picture handle", orva::PictureKind::PictureHandle, &GraphicsExporterTest::PictureHandlePicture},
  };
};

TEST_F(GraphicsExporterTest, LosslessFormatsKeepEveryPixelOfEachKindOfPicture) {
  const std::vector<std::uint32_t> rgb = PatternRgb(kWidth, kHeight);
  // TIFF once per compression its quality grades choose; JPEG 2000 at its lossless grade.
  const struct {
    const char* format;
    std::int32_t quality;
  } formats[] = {{"PNGf", 0x000}, {"PNGf", 0x400}, {"BMPf", 0x200}, {".SGI", 0x200}, {"TPIC", 0x200},
                 {"TIFF", 0x000}, {"TIFF", 0x100}, {"TIFF", 0x200}, {"TIFF", 0x300}, {"jp2 ", 0x400}};
  for (const auto& kind : kPictureKinds) {
    SCOPED_TRACE(kind.name);
    Ref picture = (this->*kind.make)(rgb, kWidth, kHeight);
    ASSERT_TRUE(picture);
    ASSERT_EQ(runtime.pictureInfo(picture).kind, kind.kind);
    for (const auto& f : formats) {
      SCOPED_TRACE(std::string(f.format) + " quality " + std::to_string(f.quality));
      Ref e = exporter(f.format);
      ASSERT_TRUE(e);
      runtime.set(e, "CompressionQuality", f.quality);
      const std::string path = file("out." + runtime.get(e, "DefaultExtension").asString());
      ASSERT_TRUE(save(e, path, picture));
      EXPECT_EQ(DecodedByFfmpeg(path, kWidth, kHeight), rgb);
    }
  }
}

TEST_F(GraphicsExporterTest, EveryExporterWritesAFileReadAtThePicturesSize) {
  const std::vector<std::uint32_t> rgb = PatternRgb(kWidth, kHeight);
  Ref picture = OffscreenPicture24(rgb, kWidth, kHeight);
  const struct {
    const char* format;
    const char* extension;
    bool dialog;
  } cases[] = {{"PNGf", "png", true},  {"JPEG", "jpg", true},  {"BMPf", "bmp", false},
               {"TIFF", "tif", true},  {"GIFf", "gif", false}, {".SGI", "sgi", false},
               {"TPIC", "tga", false}, {"PICT", "pct", false}, {"jp2 ", "jp2", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.format);
    Ref e = exporter(c.format);
    ASSERT_TRUE(e);
    EXPECT_EQ(runtime.get(e, "DefaultExtension").asString(), c.extension);
    EXPECT_EQ(runtime.get(e, "HasSettingsDialog").asBoolean(), c.dialog);
    EXPECT_EQ(runtime.get(e, "OutputFileType").asString(), c.format);
    const std::string path = file(std::string("any.") + c.extension);
    ASSERT_TRUE(save(e, path, picture));
    if (std::string(c.format) == "PICT") {
      // ffmpeg reads no picture files; ImageMagick does, pixel for pixel.
      EXPECT_EQ(run("identify -format '%w %h %m' " + shellQuoted(path)).output, "91 61 PICT");
      const auto pixels = run("convert " + shellQuoted(path) + " -depth 8 rgb:-");
      ASSERT_EQ(pixels.output.size(), rgb.size() * 3);
      for (size_t i = 0; i < rgb.size(); ++i) {
        const auto* p = reinterpret_cast<const unsigned char*>(pixels.output.data() + 3 * i);
        ASSERT_EQ(std::uint32_t{p[0]} << 16 | std::uint32_t{p[1]} << 8 | p[2], rgb[i]) << i;
      }
      continue;
    }
    const Size2 size = ProbedSize(path);
    EXPECT_EQ(size.width, kWidth);
    EXPECT_EQ(size.height, kHeight);
  }
}

TEST_F(GraphicsExporterTest, JpegQualityRaisesTheFileSizeAndATargetSizeWinsOverIt) {
  const std::vector<std::uint32_t> rgb = PatternRgb(160, 120);
  Ref picture = OffscreenPicture24(rgb, 160, 120);
  Ref e = exporter("JPEG");
  std::vector<std::uintmax_t> sizes;
  for (std::int32_t quality : {0x000, 0x100, 0x200, 0x300, 0x3FF}) {
    runtime.set(e, "CompressionQuality", quality);
    const std::string path = file("q" + std::to_string(quality) + ".jpg");
    ASSERT_TRUE(save(e, path, picture));
    sizes.push_back(FileSize(path));
    if (sizes.size() > 1) {
      EXPECT_GT(sizes.back(), sizes[sizes.size() - 2]) << "quality " << quality;
    }
  }
  // Halfway between the smallest and the largest file: the best quality that fits is found
  // whatever quality is set, and it is well above the lowest.
  const std::uintmax_t target = (sizes.front() + sizes.back()) / 2;
  runtime.set(e, "DesiredTargetDataSize", static_cast<std::int32_t>(target));
  EXPECT_EQ(runtime.get(e, "DesiredTargetDataSize").asInteger(), static_cast<std::int32_t>(target));
  for (std::int32_t quality : {0x000, 0x3FF}) {
    runtime.set(e, "CompressionQuality", quality);
    const std::string path = file("target.jpg");
    ASSERT_TRUE(save(e, path, picture));
    EXPECT_LE(FileSize(path), target);
    EXPECT_GT(FileSize(path), sizes[1]) << "the highest quality that fits, not the lowest";
    EXPECT_EQ(ProbedSize(path).width, 160);
  }
  // A target no file reaches gives the smallest file there is.
  runtime.set(e, "DesiredTargetDataSize", 1);
  ASSERT_TRUE(save(e, file("tiny.jpg"), picture));
  EXPECT_EQ(FileSize(file("tiny.jpg")), sizes.front());

  // A format without a size knob keeps the target, reports it and writes what it writes.
  Ref png = exporter("PNGf");
  runtime.set(png, "DesiredTargetDataSize", 100);
  EXPECT_EQ(runtime.get(png, "DesiredTargetDataSize").asInteger(), 100);
  ASSERT_TRUE(save(png, file("kept.png"), picture));
  EXPECT_EQ(DecodedByFfmpeg(file("kept.png"), 160, 120), rgb);
}

TEST_F(GraphicsExporterTest, FormatCodesTypesAndCreators) {
  // More than four characters: the first four; fewer: padded with spaces, so "jp2" is 'jp2 '.
  EXPECT_EQ(runtime.get(exporter("PNGfxyz"), "DefaultExtension").asString(), "png");
  EXPECT_EQ(runtime.get(exporter("jp2"), "DefaultExtension").asString(), "jp2");
  for (const char* unknown : {"XXXX", "", "PNG", "png"}) EXPECT_FALSE(exporter(unknown)) << unknown;

  Ref e = exporter("TIFF");
  EXPECT_EQ(runtime.get(e, "OutputFileType").asString(), "TIFF");
  EXPECT_EQ(runtime.get(e, "OutputFileCreator").asString(), "????");
  runtime.set(e, "OutputFileType", "ab");
  EXPECT_EQ(runtime.get(e, "OutputFileType").asString(), "ab  ");
  EXPECT_EQ(runtime.get(e, "OutputFileCreator").asString(), "????");
  runtime.set(e, "OutputFileCreator", "8BIMxx");
  EXPECT_EQ(runtime.get(e, "OutputFileCreator").asString(), "8BIM");
  EXPECT_EQ(runtime.get(e, "OutputFileType").asString(), "ab  ");
  runtime.set(e, "OutputFileType", std::string("\0\0\0\0", 4));
  EXPECT_EQ(runtime.get(e, "OutputFileType").asString(), std::string("\0\0\0\0", 4));
  EXPECT_EQ(runtime.get(e, "DefaultExtension").asString(), "tif");
  EXPECT_TRUE(runtime.get(e, "SettingsDescription").isNil());
}

TEST_F(GraphicsExporterTest, SettingsDialogShowsAndChangesQualityAndTargetSize) {
  Ref e = exporter("JPEG");
  runtime.set(e, "CompressionQuality", 0x280);
  runtime.set(e, "DesiredTargetDataSize", 5000);
  orva::DialogRequest seen;
  runtime.setDialogResponder([&](orva::DialogRequest& request) {
    seen = request;
    request.exporterQuality = 0x100;
    request.exporterTargetDataSize = 0;
    request.exporterFormat = 0x504E4766;  // 'PNGf': not taken
    return true;
  });
  EXPECT_TRUE(runtime.invoke(e, "RequestSettings").asBoolean());
  EXPECT_EQ(seen.kind, orva::DialogKind::ExporterSettings);
  EXPECT_EQ(seen.exporterFormat, 0x4A504547u);  // 'JPEG'
  EXPECT_EQ(seen.exporterQuality, 0x280u);
  EXPECT_EQ(seen.exporterTargetDataSize, 5000u);
  EXPECT_EQ(runtime.get(e, "CompressionQuality").asInteger(), 0x100);
  EXPECT_EQ(runtime.get(e, "DesiredTargetDataSize").asInteger(), 0);
  EXPECT_EQ(runtime.get(e, "DefaultExtension").asString(), "jpg");
  EXPECT_TRUE(runtime.get(e, "SettingsDescription").isNil());

  // Cancelled, a quality out of range, no responder (no terminal here), no dialog at all:
  // false, and the settings stay.
  runtime.setDialogResponder([](orva::DialogRequest& request) {
    request.exporterQuality = 0x3FF;
    return false;
  });
  EXPECT_FALSE(runtime.invoke(e, "RequestSettings").asBoolean());
  runtime.setDialogResponder([](orva::DialogRequest& request) {
    request.exporterQuality = 0x401;
    return true;
  });
  EXPECT_FALSE(runtime.invoke(e, "RequestSettings").asBoolean());
  runtime.setDialogResponder({});
  EXPECT_FALSE(runtime.invoke(e, "RequestSettings").asBoolean());
  EXPECT_EQ(runtime.get(e, "CompressionQuality").asInteger(), 0x100);
  EXPECT_FALSE(runtime.invoke(exporter("BMPf"), "RequestSettings").asBoolean());
}

TEST_F(GraphicsExporterTest, FailedSavesWriteNothingAndLeaveAnExistingFileAsItWas) {
  const std::vector<std::uint32_t> rgb = PatternRgb(kWidth, kHeight);
  Ref picture = OffscreenPicture24(rgb, kWidth, kHeight);
  Ref e = exporter("PNGf");
  const std::string kept = file("kept.png");
  ASSERT_TRUE(save(e, kept, picture));
  const auto before = movietest::readFile(kept);
  Ref other = OffscreenPicture24(PatternRgb(20, 10), 20, 10);

  const struct {
    const char* name;
    std::function<bool()> save;
  } cases[] = {
      {"a Picture without pixels", [&] { return save(e, kept, runtime.newInstance("Picture")); }},
      {"a nil Picture", [&] { return save(e, kept, Ref()); }},
      {"a nil location",
       [&] {
         return runtime.invoke(e, "SavePicture", {Value(), Value(other)}).asBoolean();
       }},
      {"a missing folder", [&] { return save(e, file("no/such/folder.png"), other); }},
      {"a failed write",
       [&] {
         runtime.injectFailure("file.write", -36);
         return save(e, kept, other);
       }},
      {"a failed rename",
       [&] {
         runtime.injectFailure("file.rename", -36);
         return save(e, kept, other);
       }},
      {"an encoder failure from a DIB",
       [&] {
         runtime.injectFailure("GraphicsExportDoExport", -50);
         return save(e, kept, DibPicture(PatternRgb(20, 10), 20, 10));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(c.save());
    runtime.clearInjectedFailures();
    EXPECT_EQ(movietest::readFile(kept), before);
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder.path()))
      names.push_back(entry.path().filename());
    EXPECT_EQ(names, std::vector<std::string>{"kept.png"}) << "no temporary file left behind";
  }
  // The exporter is still good for the next file.
  ASSERT_TRUE(save(e, kept, other));
  EXPECT_EQ(ProbedSize(kept).width, 20);
}

TEST_F(GraphicsExporterTest, AnExporterTheHostMadeItselfAnswersNothing) {
  Ref e = runtime.newInstance("QTGraphicsExporter");
  EXPECT_FALSE(runtime.get(e, "HasSettingsDialog").asBoolean());
  EXPECT_TRUE(runtime.get(e, "DefaultExtension").isNil());
  EXPECT_TRUE(runtime.get(e, "OutputFileType").isNil());
  EXPECT_TRUE(runtime.get(e, "OutputFileCreator").isNil());
  EXPECT_EQ(runtime.get(e, "CompressionQuality").asInteger(), 0);
  runtime.set(e, "CompressionQuality", 5);
  runtime.set(e, "OutputFileType", "PNGf");
  EXPECT_EQ(runtime.get(e, "CompressionQuality").asInteger(), 0);
  EXPECT_FALSE(runtime.invoke(e, "RequestSettings").asBoolean());
  Ref picture = OffscreenPicture24(PatternRgb(8, 8), 8, 8);
  EXPECT_FALSE(save(e, file("none.png"), picture));
  EXPECT_FALSE(std::filesystem::exists(file("none.png")));
}

}  // namespace
