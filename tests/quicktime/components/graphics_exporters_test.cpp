// The graphics exporters through the C API: what each answers CallComponentCanDo about, an
// input read when the export runs (not when it is set), and JPEG's target size met at the
// finest quantiser scale that fits.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "api/Components.h"
#include "api/ImageFiles.h"
#include "api/MacErrors.h"
#include "api/Movies.h"
#include "api/QTML.h"
#include "imaging/CodecQuality.h"
#include "imaging/ImageFile.h"
#include "support/ImagingTestSupport.h"
#include "support/toolbox_imaging_support.h"

namespace qt::test {
namespace {

using imaging::PixelFormat;
using namespace imaging::test;

// Gives a test its own output path in the temporary directory. The process id and the running
// test's name are both part of the path, so tests running in parallel processes do not write over
// each other. The name comes from current_test_info(), which is null outside a running test, so
// create this inside a test body.
struct ScratchFile {
  std::filesystem::path path =
      std::filesystem::temp_directory_path() /
      ("grex-" + std::to_string(::getpid()) + "-" + testing::UnitTest::GetInstance()->current_test_info()->name());
  // Removing a path where nothing was ever written is not an error, so a test may end before its
  // export has made the file.
  ~ScratchFile() { std::filesystem::remove(path); }
  FSSpec spec() const {
    FSSpec s{};
    // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot be used in a
    // function that returns one. After a failure the caller still gets the spec, and the test goes
    // on to its own checks.
    EXPECT_EQ(NativePathNameToFSSpec(path.c_str(), &s, 0), noErr);
    return s;
  }
};

TEST(GraphicsExporters, EachAnswersItsOwnCallsAndOnlyTheKnobbedOnesHaveADialog) {
  const struct {
    OSType subType;
    bool dialog;
  } cases[] = {{kQTFileTypePNG, true},         {kQTFileTypeJPEG, true},     {kQTFileTypeBMP, false},
               {kQTFileTypeTIFF, true},        {kQTFileTypeGIF, false},     {kQTFileTypeSGIImage, false},
               {kQTFileTypeTargaImage, false}, {kQTFileTypePicture, false}, {kQTFileTypeJPEG2000, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.subType);
    ComponentInstance ci = nullptr;
    ASSERT_EQ(OpenADefaultComponent(GraphicsExporterComponentType, c.subType, &ci), noErr);
    EXPECT_EQ(CallComponentCanDo(ci, kGraphicsExportRequestSettingsSelect) != 0, c.dialog);
    EXPECT_NE(CallComponentCanDo(ci, kGraphicsExportDoExportSelect), 0);
    EXPECT_EQ(CallComponentCanDo(ci, 0x7000), 0);
    // CallComponentCanDo and the call itself have to agree: an exporter that denies having a
    // dialog must also refuse to open one.
    if (!c.dialog) {
      EXPECT_EQ(GraphicsExportRequestSettings(ci, nullptr, nullptr), badComponentSelector);
    }
    ASSERT_EQ(CloseComponent(ci), noErr);
    CodecQ quality = 0;
    // The value in ci is stale after the close. Using it must yield an error rather than reach the
    // closed exporter.
    EXPECT_EQ(GraphicsExportGetCompressionQuality(ci, &quality), badComponentInstance);
  }
  ComponentInstance none = nullptr;
  EXPECT_EQ(OpenADefaultComponent(GraphicsExporterComponentType, QT_FOUR_CHAR('p', 'n', 'g', 'f'), &none),
            badComponentType);
}

TEST(GraphicsExporters, TheInputIsReadWhenTheExportRuns) {
  ScratchFile out;
  const FSSpec spec = out.spec();
  ComponentInstance ci = OpenDefaultComponent(GraphicsExporterComponentType, kQTFileTypePNG);
  ASSERT_NE(ci, nullptr);
  ASSERT_EQ(GraphicsExportSetOutputFile(ci, &spec), noErr);
  // The output file is already set here, so the missing input alone accounts for the error.
  EXPECT_EQ(GraphicsExportDoExport(ci, nullptr), paramErr) << "no input yet";

  OwnedWorld world = NewWorldOfFormat(k24RGBPixelFormat, MakeRect(0, 0, 40, 30));
  FillWorld(world.get(), gradientImage(40, 30, PixelFormat::rgb24, 0).view());
  ASSERT_EQ(GraphicsExportSetInputGWorld(ci, world.get()), noErr);
  // Seed 7 gives a different picture from the seed 0 one that was in the world when it was set as
  // input. If the exporter copied pixels at that point, the decoded file would show the old
  // picture and the comparison below would fail.
  const imaging::PixelBuffer later = gradientImage(40, 30, PixelFormat::rgb24, 7);
  FillWorld(world.get(), later.view());
  UInt32 written = 0;
  ASSERT_EQ(GraphicsExportDoExport(ci, &written), noErr);
  const std::vector<uint8_t> file = readFileBytes(out.path);
  EXPECT_EQ(written, file.size());
  auto decoded = imaging::readImageFile(file);
  ASSERT_TRUE(decoded);
  // PNG is lossless, so the largest channel difference has to be exactly 0.
  EXPECT_EQ(comparePixels(decoded->view(), later.view()).maxChannel, 0);

  // A world or picture gone by then fails the export, and the file stays as it was.
  world.reset();
  EXPECT_EQ(GraphicsExportDoExport(ci, nullptr), paramErr);
  OwnedHandle dib = DibOf(later.view(), 24);
  PicHandle killed = GetPICTFromDIB(dib.get());
  ASSERT_NE(killed, nullptr);
  ASSERT_EQ(GraphicsExportSetInputPicture(ci, killed), noErr);
  KillPicture(killed);
  EXPECT_EQ(GraphicsExportDoExport(ci, nullptr), memWZErr);
  // Both failed exports had the same output file set. Comparing its bytes with those of the first
  // export shows that neither truncated nor rewrote it.
  EXPECT_EQ(readFileBytes(out.path), file);
  CloseComponent(ci);
}

TEST(GraphicsExporters, JpegTakesTheFinestScaleWhoseFileFitsTheTarget) {
  const imaging::PixelBuffer image = noiseImage(120, 90, PixelFormat::rgb24, 3);
  // The size at every scale, as the exporter makes them: full chroma at the high grade's scales.
  std::vector<size_t> sizes(32, 0);
  // Indexed by scale from 1 to 31, so sizes[0] stays 0 and is not used.
  for (int scale = 1; scale <= 31; ++scale) {
    imaging::ImageWriteOptions options;
    options.jpegQScale = scale;
    options.quality = scale <= imaging::jpegQScaleFor(codecHighQuality) ? codecHighQuality : codecNormalQuality;
    auto bytes = imaging::writeImageFile(imaging::ImageFileFormat::jpeg, image.view(), options);
    ASSERT_TRUE(bytes);
    sizes[scale] = bytes->size();
  }
  ScratchFile out;
  const FSSpec spec = out.spec();
  OwnedWorld world = NewWorldOfFormat(k24RGBPixelFormat, MakeRect(0, 0, 120, 90));
  FillWorld(world.get(), image.view());
  ComponentInstance ci = OpenDefaultComponent(GraphicsExporterComponentType, kQTFileTypeJPEG);
  ASSERT_EQ(GraphicsExportSetOutputFile(ci, &spec), noErr);
  ASSERT_EQ(GraphicsExportSetInputGWorld(ci, world.get()), noErr);
  // Each target is the exact size of a real file, which also tests the boundary: a file as large
  // as the target counts as fitting.
  for (int wanted : {2, 6, 15, 30}) {
    const UInt32 target = static_cast<UInt32>(sizes[wanted]);
    int finest = 31;
    // Runs from coarse to fine and overwrites on each fit, so the smallest fitting scale wins even
    // if sizes do not shrink steadily as the scale grows. For wanted = 15, sizes[15] equals the
    // target, so finest ends at 15, or lower if a finer scale's file is no larger.
    for (int scale = 31; scale >= 1; --scale)
      if (sizes[scale] <= target) finest = scale;
    SCOPED_TRACE("target " + std::to_string(target));
    ASSERT_EQ(GraphicsExportSetTargetDataSize(ci, target), noErr);
    UInt32 written = 0;
    ASSERT_EQ(GraphicsExportDoExport(ci, &written), noErr);
    EXPECT_EQ(written, sizes[finest]);
    EXPECT_LE(written, target);
  }
  CloseComponent(ci);
}

}  // namespace
}  // namespace qt::test
