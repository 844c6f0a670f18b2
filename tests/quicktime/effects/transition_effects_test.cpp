// The effect components as the decompression sequence calls them, without the plugin: what
// they read from the description, the sources and the time, and what they draw.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "api/QuickTime.h"
#include "support/toolbox_imaging_support.h"

namespace qt::test {
namespace {

// Runs transitions through a decompression sequence and reads single pixels of the destination
// back to see what was drawn. A test fills its source worlds, builds an effect description naming
// them, hands it to an EffectSequence, attaches the sources with AddSource and then draws at
// chosen times with DrawAt. The sequence's time base stands still, so the time set just before a
// draw decides the progress. The worlds are declared ahead of the EffectSequence that reads them
// and so are destroyed after it.
constexpr uint32_t kRed = 0xFFF80000u, kBlue = 0xFF0000F8u, kGreen = 0xFF00F800u;

// The transition's type, the names of its two sources and the wipe code go in as atoms; a wipeCode
// of 0 leaves its atom out. The caller owns the container until an EffectSequence takes it over.
QTAtomContainer Description(OSType type, OSType sourceA, OSType sourceB, int32_t wipeCode) {
  QTAtomContainer container = nullptr;
  EXPECT_EQ(QTNewAtomContainer(&container), noErr);
  auto put = [&](const char* atomType, QTAtomID id, uint32_t value) {
    // Atom data is big-endian, so on a little-endian machine wipe code 1 has to be swapped to be
    // stored as the bytes 00 00 00 01.
    const uint32_t big = __builtin_bswap32(value);
    EXPECT_EQ(QTInsertChild(container, kParentAtomIsContainer,
                            QT_FOUR_CHAR(atomType[0], atomType[1], atomType[2], atomType[3]), id, 0, 4, &big, nullptr),
              noErr);
  };
  put("what", 1, type);
  put("src ", 1, sourceA);
  put("src ", 2, sourceB);
  if (wipeCode != 0) put("wpID", 1, static_cast<uint32_t>(wipeCode));
  return container;
}

OwnedHandle EffectImageDescription(OSType type, int16_t width, int16_t height) {
  // The cleared handle leaves the fields not set below at zero.
  OwnedHandle handle(NewHandleClear(86));
  auto* d = reinterpret_cast<ImageDescription*>(*handle.get());
  d->idSize = 86;
  d->cType = type;
  d->width = width;
  d->height = height;
  d->frameCount = 1;
  d->clutID = -1;
  return handle;
}

// The colour is a plain function pointer, so the lambdas passed in can capture nothing.
void Fill(GWorldPtr world, uint32_t (*colour)(int32_t x, int32_t y)) {
  const imaging::PixelView view = WorldPixels(world);
  for (int32_t y = 0; y < view.height; ++y)
    for (int32_t x = 0; x < view.width; ++x) imaging::writePixelArgb(view, x, y, colour(x, y));
}

// A decompression sequence drawing an effect into a 40x30 24-bit world from two worlds.
struct EffectSequence {
  OwnedWorld destination = NewWorldOfFormat(k24BGRPixelFormat, MakeRect(0, 0, 40, 30));
  OwnedHandle description;
  QTAtomContainer data = nullptr;
  ImageSequence sequence = nullptr;
  TimeBase timeBase = NewTimeBase();
  std::vector<OwnedHandle> sourceDescriptions;

  EffectSequence(OSType type, QTAtomContainer effect)
      : description(EffectImageDescription(type, 40, 30)), data(effect) {
    // The sequence gets a bare pointer into the container, which must not move; the lock stays on
    // for DrawAt, which dereferences the handle again.
    HLock(reinterpret_cast<Handle>(data));
    EXPECT_EQ(
        DecompressSequenceBeginS(&sequence, description.as<ImageDescriptionHandle>(), *reinterpret_cast<Handle>(data),
                                 GetHandleSize(reinterpret_cast<Handle>(data)), destination.get(), nullptr, nullptr,
                                 nullptr, ditherCopy, nullptr, 0, codecNormalQuality, anyCodec),
        noErr);
    // At rate 0 the time moves only when DrawAt sets it.
    SetTimeBaseRate(timeBase, 0);
    EXPECT_EQ(CDSequenceSetTimeBase(sequence, timeBase), noErr);
  }
  // The sequence ends first, while its time base, its descriptions and the destination world still
  // exist.
  ~EffectSequence() {
    CDSequenceEnd(sequence);
    DisposeTimeBase(timeBase);
    QTDisposeAtomContainer(data);
  }
  void AddSource(OSType name, GWorldPtr world) {
    ImageDescriptionHandle desc = nullptr;
    ASSERT_EQ(MakeImageDescriptionForPixMap(GetGWorldPixMap(world), &desc), noErr);
    // Ownership passes to the vector here; desc remains usable below because the handle lives as
    // long as the EffectSequence.
    sourceDescriptions.emplace_back(reinterpret_cast<Handle>(desc));
    ImageSequenceDataSource source = nullptr;
    ASSERT_EQ(CDSequenceNewDataSource(sequence, &source, name, 1, reinterpret_cast<Handle>(desc), nullptr, nullptr),
              noErr);
    ASSERT_EQ(CDSequenceSetSourceData(source, GetPixBaseAddr(GetGWorldPixMap(world)), (*desc)->dataSize), noErr);
  }
  // A frame with no frame time: the time base's time says how far the transition is.
  OSErr DrawAt(TimeValue value, TimeScale scale) {
    // A transition is complete at one second: 5 at scale 10 is half way, 4 at scale 4 the end.
    SetTimeBaseValue(timeBase, value, scale);
    return DecompressSequenceFrameWhen(sequence, *reinterpret_cast<Handle>(data),
                                       GetHandleSize(reinterpret_cast<Handle>(data)), 0, nullptr, nullptr, nullptr);
  }
  uint32_t At(int32_t x, int32_t y) const { return imaging::readPixelArgb(WorldPixels(destination.get()), x, y); }
};

constexpr OSType kSourceA = QT_FOUR_CHAR('s', 'r', 'c', 'A'), kSourceB = QT_FOUR_CHAR('s', 'r', 'c', 'B');

TEST(TransitionEffects, SixteenBitAndScaledSourcesMeetHalfWayByTheTimeBase) {
  // A: 16 bits at the picture's size. B: 32 bits, half as large, in a left and a right half.
  OwnedWorld a = NewWorld(16, MakeRect(0, 0, 40, 30)), b = NewWorld(32, MakeRect(0, 0, 20, 15));
  Fill(a.get(), [](int32_t, int32_t) { return kRed; });
  Fill(b.get(), [](int32_t x, int32_t) { return x < 10 ? kBlue : kGreen; });
  EffectSequence effect(kSMPTEWipeTransitionType, Description(kSMPTEWipeTransitionType, kSourceA, kSourceB, 1));
  effect.AddSource(kSourceA, a.get());
  effect.AddSource(kSourceB, b.get());

  // 16-bit pixels widen their five bits by repeating the top ones: 0xF8 reads as 0xFF.
  constexpr uint32_t kRedFrom16 = 0xFFFF0000u;
  ASSERT_EQ(effect.DrawAt(0, 10), noErr);
  EXPECT_EQ(effect.At(5, 5), kRedFrom16);
  EXPECT_EQ(effect.At(35, 25), kRedFrom16);
  ASSERT_EQ(effect.DrawAt(5, 10), noErr);  // half way: B's left half, scaled, then A
  EXPECT_EQ(effect.At(5, 5), kBlue);
  EXPECT_EQ(effect.At(35, 25), kRedFrom16);
  ASSERT_EQ(effect.DrawAt(10, 10), noErr);  // all of B, at twice its size
  // B is 20 wide and drawn 40 wide: x 19 comes from its column 9, still blue, and x 20 from column
  // 10, the first green one.
  EXPECT_EQ(effect.At(19, 5), kBlue);
  EXPECT_EQ(effect.At(20, 5), kGreen);
}

TEST(TransitionEffects, SourcesAreTheOnesTheDescriptionNames) {
  OwnedWorld red = NewWorld(32, MakeRect(0, 0, 40, 30)), blue = NewWorld(32, MakeRect(0, 0, 40, 30));
  Fill(red.get(), [](int32_t, int32_t) { return kRed; });
  Fill(blue.get(), [](int32_t, int32_t) { return kBlue; });
  const OSType first = QT_FOUR_CHAR('o', 'n', 'e', ' '), second = QT_FOUR_CHAR('t', 'w', 'o', ' ');
  // The second source is attached first: names, not the order, decide.
  EffectSequence effect(kCrossFadeTransitionType, Description(kCrossFadeTransitionType, first, second, 0));
  effect.AddSource(second, blue.get());
  effect.AddSource(first, red.get());
  // At the start the source named by the first 'src ' atom shows, though it was attached last.
  ASSERT_EQ(effect.DrawAt(0, 4), noErr);
  EXPECT_EQ(effect.At(3, 3), kRed);
  ASSERT_EQ(effect.DrawAt(4, 4), noErr);
  EXPECT_EQ(effect.At(3, 3), kBlue);
}

TEST(TransitionEffects, AMissingSourceShowsBlackAndBadDataIsRefused) {
  OwnedWorld red = NewWorld(32, MakeRect(0, 0, 40, 30));
  Fill(red.get(), [](int32_t, int32_t) { return kRed; });
  EffectSequence effect(kSMPTEIrisTransitionType, Description(kSMPTEIrisTransitionType, kSourceA, kSourceB, 101));
  effect.AddSource(kSourceA, red.get());
  // At the end only the second source would show, and none was attached under its name.
  ASSERT_EQ(effect.DrawAt(1, 1), noErr);
  EXPECT_EQ(effect.At(20, 15), 0xFF000000u);

  // A frame call brings its own effect data, so bytes that form no valid container are refused
  // even after a good frame.
  uint8_t garbage[40] = {1, 2, 3};
  EXPECT_EQ(DecompressSequenceFrameWhen(effect.sequence, reinterpret_cast<Ptr>(garbage), sizeof garbage, 0, nullptr,
                                        nullptr, nullptr),
            codecBadDataErr);
  EXPECT_EQ(QTRuntimeWipeCodeDrawn(kSMPTEIrisTransitionType, 101), 101);
  EXPECT_EQ(QTRuntimeWipeCodeDrawn(kSMPTEIrisTransitionType, 5), 101) << "another hundred's code";
  EXPECT_EQ(QTRuntimeWipeCodeDrawn(kCrossFadeTransitionType, 1), 0);
}

}  // namespace
}  // namespace qt::test
