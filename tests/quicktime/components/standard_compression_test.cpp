// The Component Manager and the standard compression component: settings chosen through
// the dialog responder, reported by SCGetInfo, and used by the component's own sequence,
// whose difference frames are reported as not sync.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "support/ImagingTestSupport.h"
#include "imaging/CodecTypes.h"
#include "api/Components.h"
#include "api/MacErrors.h"
#include "api/RuntimeHooks.h"
#include "support/toolbox_imaging_support.h"

namespace qt::test {
namespace {

using imaging::PixelFormat;
using namespace imaging::test;

// The settings records keep the toolbox's two-byte packing, so the quality is copied out
// before anything takes a reference to it.
CodecQ Quality(const SCSpatialSettings& spatial) { return CodecQ{spatial.spatialQuality}; }

// Opens a compression component for each test and stands in for the user at its dialogs. The
// responder is a plain callback, so the fixture passes itself as the refcon; each request is
// recorded in asked_ and then handed to answer_, which may edit it in place. Returning true
// accepts the edited settings, and returning false cancels.
class StandardCompressionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QTRuntimeSetDialogResponder(
        [](QTDialogRequest* request, void* refcon) -> Boolean {
          auto* self = static_cast<StandardCompressionTest*>(refcon);
          // Copied before the answer runs, so asked_ keeps the values the component offered and
          // not the ones the test put in their place.
          self->asked_.push_back(*request);
          // An empty answer_ counts as a cancel; calling an empty std::function would throw.
          return self->answer_ && self->answer_(*request) ? 1 : 0;
        },
        this);
    compressor_ = OpenDefaultComponent(StandardCompressionType, StandardCompressionSubType);
    ASSERT_NE(compressor_, nullptr);
  }
  // The responder holds a pointer to this fixture, so it has to be taken out before the fixture is
  // destroyed. Injected failures are cleared as well, or one left unused could strike a later
  // test.
  void TearDown() override {
    // TearDown also runs when the ASSERT in SetUp has failed, and then there is no instance to
    // close.
    if (compressor_ != nullptr) {
      EXPECT_EQ(CloseComponent(compressor_), noErr);
    }
    QTRuntimeSetDialogResponder(nullptr, nullptr);
    QTRuntimeClearInjectedFailures();
  }

  // The next dialog is answered by `answer` (nil: cancel).
  void Answer(std::function<bool(QTDialogRequest&)> answer) { answer_ = std::move(answer); }

  ComponentInstance compressor_ = nullptr;
  // One entry for each dialog shown, in order. Its size therefore also tells whether a call opened
  // a dialog at all.
  std::vector<QTDialogRequest> asked_;

 private:
  // Stays in place until Answer replaces it, so one answer can serve several dialogs.
  std::function<bool(QTDialogRequest&)> answer_;
};

TEST_F(StandardCompressionTest, TheDialogShowsTheCurrentSettingsAndAcceptedOnesStay) {
  SCSpatialSettings spatial{};
  SCTemporalSettings temporal{};
  ASSERT_EQ(SCGetInfo(compressor_, scSpatialSettingsType, &spatial), noErr);
  ASSERT_EQ(SCGetInfo(compressor_, scTemporalSettingsType, &temporal), noErr);

  Answer([](QTDialogRequest& r) {
    r.codecType = kAnimationCodecType;
    r.depth = 24;
    r.spatialQuality = codecHighQuality;
    r.temporalQuality = codecNormalQuality;
    r.keyFrameRate = 3;
    // The frame rate is a 16.16 fixed-point number: 15 << 16 is 983040, or 15 frames per second.
    r.frameRate = 15 << 16;
    return true;
  });
  EXPECT_EQ(SCRequestSequenceSettings(compressor_), noErr);
  ASSERT_EQ(asked_.size(), 1u);
  EXPECT_EQ(asked_[0].kind, kQTDialogCompressionSettings);
  // These compare with what SCGetInfo reported before the dialog, so spatial and temporal must not
  // be read again until the checks are done.
  EXPECT_EQ(asked_[0].codecType, spatial.codecType);
  EXPECT_EQ(asked_[0].depth, spatial.depth);
  EXPECT_EQ(asked_[0].spatialQuality, Quality(spatial));
  EXPECT_EQ(asked_[0].temporalQuality, temporal.temporalQuality);
  EXPECT_EQ(asked_[0].keyFrameRate, temporal.keyFrameRate);

  ASSERT_EQ(SCGetInfo(compressor_, scSpatialSettingsType, &spatial), noErr);
  ASSERT_EQ(SCGetInfo(compressor_, scTemporalSettingsType, &temporal), noErr);
  EXPECT_EQ(spatial.codecType, kAnimationCodecType);
  EXPECT_EQ(spatial.depth, 24);
  EXPECT_EQ(Quality(spatial), codecHighQuality);
  EXPECT_EQ(temporal.temporalQuality, codecNormalQuality);
  EXPECT_EQ(temporal.keyFrameRate, 3);
  EXPECT_EQ(temporal.frameRate, 15 << 16);

  // The next dialog opens on what was chosen; cancelling it changes nothing.
  Answer(nullptr);
  EXPECT_EQ(SCRequestSequenceSettings(compressor_), scUserCancelled);
  ASSERT_EQ(asked_.size(), 2u);
  EXPECT_EQ(asked_[1].codecType, kAnimationCodecType);
  EXPECT_EQ(asked_[1].keyFrameRate, 3);
  ASSERT_EQ(SCGetInfo(compressor_, scSpatialSettingsType, &spatial), noErr);
  EXPECT_EQ(spatial.codecType, kAnimationCodecType);
}

TEST_F(StandardCompressionTest, SettingsTheRuntimeCannotUseAreAnErrorAndChangeNothing) {
  SCSpatialSettings before{};
  ASSERT_EQ(SCGetInfo(compressor_, scSpatialSettingsType, &before), noErr);
  struct Case {
    const char* what;
    std::function<void(QTDialogRequest&)> change;
    ComponentResult expected;
  };
  // Each case alters one field and leaves the rest as the component offered them, so the expected
  // error can only come from that field.
  const Case cases[] = {
      {"a codec there is none of", [](QTDialogRequest& r) { r.codecType = QT_FOUR_CHAR('z', 'z', 'z', 'z'); }, noCodecErr},
      {"a depth the codec cannot store", [](QTDialogRequest& r) { r.depth = 8; }, cDepthErr},
      {"a quality past lossless", [](QTDialogRequest& r) { r.spatialQuality = 0x500; }, paramErr},
      {"a negative key frame rate", [](QTDialogRequest& r) { r.keyFrameRate = -2; }, paramErr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Answer([&](QTDialogRequest& r) {
      c.change(r);
      return true;
    });
    EXPECT_EQ(SCRequestSequenceSettings(compressor_), c.expected);
    // The sign is how a caller tells a failed request from one the user cancelled.
    EXPECT_LT(c.expected, 0) << "errors are negative, apart from a cancel";
    // Read back after every case, because a rejected request must not leave even its valid fields
    // behind.
    SCSpatialSettings after{};
    ASSERT_EQ(SCGetInfo(compressor_, scSpatialSettingsType, &after), noErr);
    EXPECT_EQ(after.codecType, before.codecType);
    EXPECT_EQ(after.depth, before.depth);
    EXPECT_EQ(Quality(after), Quality(before));
  }
  QTRuntimeInjectFailure("SCRequestSequenceSettings", codecErr, 0, 1);
  EXPECT_EQ(SCRequestSequenceSettings(compressor_), codecErr);
  SCDataRateSettings rate{};
  EXPECT_EQ(SCGetInfo(compressor_, scDataRateSettingsType, &rate), noErr);
  // The same buffer was accepted on the line before, so the unknown settings type is what is
  // refused here.
  EXPECT_EQ(SCGetInfo(compressor_, QT_FOUR_CHAR('n', 'o', 'n', 'e'), &rate), paramErr);
  EXPECT_EQ(SCGetInfo(compressor_, scSpatialSettingsType, nullptr), paramErr);
}

TEST_F(StandardCompressionTest, DifferenceFramesAreReportedNotSyncAndDecodeInFfmpeg) {
  Answer([](QTDialogRequest& r) {
    r.codecType = kAnimationCodecType;
    r.depth = 24;
    r.temporalQuality = codecNormalQuality;
    r.keyFrameRate = 3;
    return true;
  });
  ASSERT_EQ(SCRequestSequenceSettings(compressor_), noErr);
  constexpr int32_t kWidth = 40, kHeight = 30;
  // The world has 16 bits per pixel while the sequence compresses at 24, so the source is
  // converted on its way to the codec.
  OwnedWorld world = NewWorld(16, MakeRect(0, 0, kWidth, kHeight));
  ImageDescriptionHandle description = nullptr;
  ASSERT_EQ(SCCompressSequenceBegin(compressor_, world.pixMap(), nullptr, &description), noErr);
  ASSERT_NE(description, nullptr);
  const ImageDescription d = DescriptionOf(reinterpret_cast<Handle>(description));
  EXPECT_EQ(d.cType, kAnimationCodecType);
  EXPECT_EQ(d.width, kWidth);
  EXPECT_EQ(d.depth, 24);

  std::vector<MovieSample> samples;
  std::vector<imaging::PixelBuffer> drawn;
  Handle frameHandle = nullptr;
  for (int i = 0; i < 7; ++i) {
    FillWorld(world.get(), movingSquareImage(kWidth, kHeight, PixelFormat::rgb24, i).view());
    // Read back from the world rather than kept from the generated image, since a 16-bit world
    // cannot hold every rgb24 value. The exact comparison at the end depends on this.
    drawn.push_back(CopyOf(WorldPixels(world.get()), PixelFormat::rgb24));
    Handle data = nullptr;
    SInt32 size = 0;
    // Starts at a value that is neither 0 nor mediaSampleNotSync, so a call that forgets to set it
    // fails the check.
    SInt16 notSync = -1;
    ASSERT_EQ(SCCompressSequenceFrame(compressor_, world.pixMap(), nullptr, &data, &size, &notSync), noErr);
    // With a key frame rate of 3, frames 0, 3 and 6 are sync, while 1, 2, 4 and 5 are differences
    // from the frame before.
    EXPECT_EQ(notSync, i % 3 == 0 ? 0 : mediaSampleNotSync) << "frame " << i;
    if (frameHandle == nullptr) frameHandle = data;
    EXPECT_EQ(data, frameHandle) << "the component hands out its one frame handle";
    ASSERT_LE(size, GetHandleSize(data));
    // The bytes are copied out because the next frame reuses the same handle. Only the first size
    // bytes belong to the frame, as the handle may be larger. The sync flag is the inverse of
    // notSync.
    samples.push_back({std::vector<uint8_t>(*data, *data + size), i, i, notSync == 0});
  }
  ScratchDirectory scratch;
  MovieStream stream;
  stream.codecId = AV_CODEC_ID_QTRLE;
  stream.codecTag = imaging::codecTagOf(kAnimationCodecType);
  stream.bitsPerCodedSample = 24;
  stream.width = kWidth;
  stream.height = kHeight;
  stream.timeBase = {1, 10};
  auto path = scratch.file("rle.mov");
  ASSERT_TRUE(writeMovie(path, stream, samples));
  std::vector<uint8_t> theirs = ffmpegDecode(path, "rgb24");
  // Seven frames of 40 by 30 pixels at 3 bytes each make 25200 bytes. A decoder that dropped a
  // frame would fail here, before the loop reads past the end.
  ASSERT_EQ(theirs.size(), size_t{7} * kWidth * kHeight * 3);
  for (int i = 0; i < 7; ++i) {
    // The match must be exact in the difference frames too, so an error in one of them would show
    // in the frames built on it.
    EXPECT_EQ(comparePixels(packedView(theirs, kWidth, kHeight, PixelFormat::rgb24, i), drawn[i].view()).maxChannel, 0)
        << "frame " << i;
  }

  // The description and the frame handle are the component's, and go with its sequence.
  EXPECT_EQ(SCCompressSequenceEnd(compressor_), noErr);
  // Called only for its effect on MemError, which reports memWZErr once the handle is no longer
  // valid.
  GetHandleSize(reinterpret_cast<Handle>(description));
  EXPECT_EQ(MemError(), memWZErr);
  Handle data = nullptr;
  SInt32 size = 0;
  // The instance is still open, so the error is paramErr for the missing sequence and not
  // badComponentInstance.
  EXPECT_EQ(SCCompressSequenceFrame(compressor_, world.pixMap(), nullptr, &data, &size, nullptr), paramErr);

  // A new sequence starts with a key frame.
  ASSERT_EQ(SCCompressSequenceBegin(compressor_, world.pixMap(), nullptr, nullptr), noErr);
  SInt16 notSync = -1;
  ASSERT_EQ(SCCompressSequenceFrame(compressor_, world.pixMap(), nullptr, &data, &size, &notSync), noErr);
  // Had the count carried on from the first sequence, this would be frame 7 and not sync, as 7 % 3
  // is 1. The sequence is left running, so TearDown also checks that an instance can be closed in
  // that state.
  EXPECT_EQ(notSync, 0);
}

TEST_F(StandardCompressionTest, ClosedOrMadeUpInstancesAreRefused) {
  OwnedWorld world = NewWorld(32, MakeRect(0, 0, 8, 8));
  ComponentInstance other = nullptr;
  ASSERT_EQ(OpenADefaultComponent(StandardCompressionType, 0, &other), noErr) << "subtype 0 matches any";
  ASSERT_NE(other, nullptr);
  EXPECT_NE(other, compressor_);
  EXPECT_EQ(CloseComponent(other), noErr);
  // Closing twice reports invalidComponentID, while the other calls below report
  // badComponentInstance for the same stale value.
  EXPECT_EQ(CloseComponent(other), invalidComponentID);
  // The address of a local variable: not null and readable, but never handed out by the Component
  // Manager. It has to be recognised as unknown and not used as an instance.
  const ComponentInstance madeUp = reinterpret_cast<ComponentInstance>(&other);
  for (ComponentInstance ci : {other, madeUp, static_cast<ComponentInstance>(nullptr)}) {
    SCSpatialSettings spatial{};
    EXPECT_EQ(SCGetInfo(ci, scSpatialSettingsType, &spatial), badComponentInstance);
    EXPECT_EQ(SCRequestSequenceSettings(ci), badComponentInstance);
    EXPECT_EQ(SCCompressSequenceBegin(ci, world.pixMap(), nullptr, nullptr), badComponentInstance);
    EXPECT_EQ(SCCompressSequenceEnd(ci), badComponentInstance);
    // This call has no way to return an error, so a bad instance gets 0. An open instance answers
    // -2 with nonzero, as the ComponentManager test shows, so the 0 is due to the instance.
    EXPECT_EQ(CallComponentCanDo(ci, -2), 0);
  }
  EXPECT_TRUE(asked_.empty()) << "no dialog for an instance that is not open";
  EXPECT_EQ(SCCompressSequenceBegin(compressor_, nullptr, nullptr, nullptr), paramErr);
  // Starts inside the 8 by 8 world but runs past its edges, so a partial overlap is refused rather
  // than clipped.
  const Rect outside = MakeRect(4, 4, 16, 16);
  EXPECT_EQ(SCCompressSequenceBegin(compressor_, world.pixMap(), &outside, nullptr), paramErr);
}

TEST(ComponentManager, OpensOnlyComponentsItHasAndAnswersCanDo) {
  // Starts as a non-null junk value, so the null check below proves that a failed open clears the
  // caller's variable.
  ComponentInstance ci = reinterpret_cast<ComponentInstance>(0x5A5A5A5A);
  EXPECT_EQ(OpenADefaultComponent(QT_FOUR_CHAR('n', 'o', 'n', 'e'), 0, &ci), badComponentType);
  EXPECT_EQ(ci, nullptr);
  EXPECT_EQ(OpenADefaultComponent(StandardCompressionType, QT_FOUR_CHAR('n', 'o', 'n', 'e'), &ci), badComponentType);
  // This form returns the instance itself and has no error code, so null is the only sign of
  // failure.
  EXPECT_EQ(OpenDefaultComponent(StandardCompressionType, QT_FOUR_CHAR('n', 'o', 'n', 'e')), nullptr);
  EXPECT_EQ(OpenADefaultComponent(StandardCompressionType, StandardCompressionSubType, nullptr), paramErr);

  ASSERT_EQ(OpenADefaultComponent(StandardCompressionType, StandardCompressionSubType, &ci), noErr);
  for (SInt16 selector : {-1, -2, -3}) EXPECT_NE(CallComponentCanDo(ci, selector), 0) << selector;
  for (SInt16 selector : {0, 1, 11, 0x7FFF}) EXPECT_EQ(CallComponentCanDo(ci, selector), 0) << selector;
  EXPECT_EQ(CloseComponent(ci), noErr);

  QTRuntimeInjectFailure("OpenDefaultComponent", memFullErr, 0, 1);
  // The injected memFullErr cannot be returned from here either and shows up as null.
  EXPECT_EQ(OpenDefaultComponent(StandardCompressionType, StandardCompressionSubType), nullptr);
  // This is a plain TEST without the fixture's TearDown, so it has to clear the injected failure
  // itself.
  QTRuntimeClearInjectedFailures();
}

}  // namespace
}  // namespace qt::test
