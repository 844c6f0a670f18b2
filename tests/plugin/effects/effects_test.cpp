// QTEffect and QTEffectSequence as a host program uses them: the descriptions the factories
// build (read from the effect's data block, as the effect component receives them), frames
// of every effect at their ends and half way, lazy rendering, and the references a sequence
// holds on its pictures.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "api/QuickTime.h"
#include "plugin/plugin_host.h"
#include "support/TestSupport.h"

namespace {

constexpr uint32_t kRed = 0xFFE01010u, kBlue = 0xFF1020E0u;

uint32_t Channel(uint32_t argb, int shift) { return (argb >> shift) & 0xFF; }

// The words of the effect's data block and the description's bytes.
struct EffectBlock {
  uint32_t effectType = 0;
  std::vector<uint8_t> description;
};

class EffectsTest : public ::testing::Test {
 protected:
  orva::Runtime& runtime = host.runtime;

  orva::Ref Picture(int32_t width, int32_t height, uint32_t (*colour)(int32_t x, int32_t y)) {
    orva::PictureImage image{width, height, {}};
    for (int32_t y = 0; y < height; ++y)
      for (int32_t x = 0; x < width; ++x) image.argb.push_back(colour(x, y));
    return runtime.pictureFromPixels(image);
  }
  orva::Ref Solid(int32_t width, int32_t height, uint32_t argb) {
    orva::PictureImage image{width, height, std::vector<uint32_t>(static_cast<size_t>(width) * height, argb)};
    return runtime.pictureFromPixels(image);
  }

  orva::Ref Wipe(int32_t code) { return runtime.call("GetQTSMPTEEffect", {code}).asObject(); }
  orva::Ref CrossFade() { return runtime.call("GetQTCrossFadeEffect").asObject(); }

  orva::Ref Sequence(const orva::Ref& effect, const orva::Ref& image1, const orva::Ref& image2, int32_t frames) {
    return runtime.newInstance("QTEffectSequence", {effect, image1, image2, frames});
  }
  orva::PictureImage Frame(const orva::Ref& sequence, int32_t frame) {
    runtime.set(sequence, "Frame", frame);
    orva::Ref image = runtime.get(sequence, "Image").asObject();
    EXPECT_TRUE(image) << "frame " << frame;
    return image ? runtime.picturePixels(image) : orva::PictureImage{};
  }

  template <typename Data>
  Data& Block(const orva::Ref& object, const char* className) {
    return *reinterpret_cast<Data*>(static_cast<char*>(object.get()) + runtime.classInfo(className).dataOffset);
  }
  EffectBlock ReadEffect(const orva::Ref& effect) {
    struct Words {
      uint32_t effectType;
      Handle description;
    };
    const Words& words = Block<Words>(effect, "QTEffect");
    EffectBlock block{words.effectType, {}};
    if (words.description != nullptr) {
      const auto* bytes = reinterpret_cast<const uint8_t*>(*words.description);
      block.description.assign(bytes, bytes + GetHandleSize(words.description));
    }
    return block;
  }

  PluginHost host;
};

std::vector<uint8_t> Word(uint32_t v) {
  return {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
          static_cast<uint8_t>(v)};
}

// A leaf atom of the root holding one 4-byte datum, header and all.
std::vector<uint8_t> Leaf(const char* type, uint32_t id, uint32_t datum) {
  std::vector<uint8_t> atom = Word(24);
  for (int i = 0; i < 4; ++i) atom.push_back(static_cast<uint8_t>(type[i]));
  for (uint8_t b : Word(id)) atom.push_back(b);
  atom.insert(atom.end(), 8, 0);  // reserved, no children, reserved
  for (uint8_t b : Word(datum)) atom.push_back(b);
  return atom;
}

std::vector<uint8_t> Container(const std::vector<std::vector<uint8_t>>& atoms) {
  size_t size = 20;
  for (const auto& atom : atoms) size += atom.size();
  std::vector<uint8_t> bytes(12, 0);
  for (uint8_t b : Word(static_cast<uint32_t>(size))) bytes.push_back(b);
  for (char c : std::string("sean")) bytes.push_back(static_cast<uint8_t>(c));
  for (uint8_t b : Word(1)) bytes.push_back(b);
  bytes.insert(bytes.end(), 2, 0);
  for (uint8_t b : Word(static_cast<uint32_t>(atoms.size()) << 16)) bytes.push_back(b);  // children, then 2 reserved
  bytes.insert(bytes.end(), 2, 0);
  for (const auto& atom : atoms) bytes.insert(bytes.end(), atom.begin(), atom.end());
  return bytes;
}

TEST_F(EffectsTest, DescriptionsHoldTheirAtomsBigEndianByteForByte) {
  struct Case {
    int32_t id;
    const char* type;
  };
  for (const Case& c : {Case{1, "smpt"}, Case{100, "smpt"}, Case{101, "smp2"}, Case{200, "smp2"}, Case{201, "smp3"},
                        Case{300, "smp3"}, Case{301, "smp4"}, Case{5000, "smp4"}}) {
    SCOPED_TRACE(c.id);
    orva::Ref effect = Wipe(c.id);
    ASSERT_TRUE(effect);
    const EffectBlock block = ReadEffect(effect);
    const uint32_t type = QT_FOUR_CHAR(c.type[0], c.type[1], c.type[2], c.type[3]);
    EXPECT_EQ(block.effectType, type);  // the block keeps it in the machine's order
    EXPECT_EQ(block.description, Container({Leaf("what", 1, type), Leaf("src ", 1, QT_FOUR_CHAR('s', 'r', 'c', 'A')),
                                            Leaf("src ", 2, QT_FOUR_CHAR('s', 'r', 'c', 'B')),
                                            Leaf("wpID", 1, static_cast<uint32_t>(c.id))}));
  }
  const EffectBlock fade = ReadEffect(CrossFade());
  EXPECT_EQ(fade.effectType, QT_FOUR_CHAR('d', 's', 'l', 'v'));
  EXPECT_EQ(fade.description, Container({Leaf("what", 1, QT_FOUR_CHAR('d', 's', 'l', 'v')),
                                         Leaf("src ", 1, QT_FOUR_CHAR('s', 'r', 'c', 'A')),
                                         Leaf("src ", 2, QT_FOUR_CHAR('s', 'r', 'c', 'B'))}));
  // 'what' of the cross-fade reads d, s, l, v in that order; 'wpID' of 1 reads 00 00 00 01.
  EXPECT_EQ(std::string(fade.description.begin() + 52, fade.description.begin() + 56), "dslv");
  const EffectBlock one = ReadEffect(Wipe(1));
  EXPECT_EQ(std::vector<uint8_t>(one.description.end() - 4, one.description.end()), (std::vector<uint8_t>{0, 0, 0, 1}));
}

TEST_F(EffectsTest, WipeCodesOfZeroOrLessGiveNilAndMakeNothing) {
  const int before = runtime.liveObjects();
  for (int32_t id : {0, -1, INT32_MIN}) EXPECT_FALSE(Wipe(id)) << id;
  EXPECT_EQ(runtime.liveObjects(), before);
}

uint32_t Gradient1(int32_t x, int32_t y) { return 0xFF000000u | (x * 4 & 0xFF) << 16 | (y * 5 & 0xFF) << 8 | 0x40; }
uint32_t Gradient2(int32_t x, int32_t y) { return 0xFF000000u | 0x300000u | (x * 3 & 0xFF) << 8 | (255 - y * 4); }

TEST_F(EffectsTest, FrameZeroIsImage1AndTheLastFrameIsImage2ForEveryEffect) {
  orva::Ref image1 = Picture(64, 48, &Gradient1), image2 = Picture(64, 48, &Gradient2);
  const orva::PictureImage first = runtime.picturePixels(image1), last = runtime.picturePixels(image2);
  std::vector<orva::Ref> effects = {CrossFade()};
  for (int32_t code : {1, 48, 99, 101, 131, 201, 264, 301, 353, 5000}) effects.push_back(Wipe(code));
  for (const orva::Ref& effect : effects) {
    SCOPED_TRACE(ReadEffect(effect).description.size());
    orva::Ref sequence = Sequence(effect, image1, image2, 12);
    EXPECT_EQ(Frame(sequence, 0).argb, first.argb);
    EXPECT_EQ(Frame(sequence, 12).argb, last.argb);
  }
}

// Where the halfway frame shows image2 (kBlue) and where it still shows image1 (kRed), as
// fractions of the picture's width and height.
struct Halfway {
  int32_t code;
  std::vector<std::pair<double, double>> second, first;
};

TEST_F(EffectsTest, HalfwayFramesSplitThePictureAsEachShapeSays) {
  const int32_t w = 80, h = 60;
  orva::Ref image1 = Solid(w, h, kRed), image2 = Solid(w, h, kBlue);
  const std::vector<Halfway> cases = {
      {1, {{0.1, 0.5}, {0.4, 0.2}}, {{0.6, 0.5}, {0.9, 0.9}}},  // left half image2
      {2, {{0.5, 0.1}, {0.9, 0.4}}, {{0.5, 0.6}, {0.1, 0.9}}},
      {3, {{0.05, 0.05}, {0.4, 0.4}}, {{0.95, 0.95}, {0.6, 0.1}}},  // box from the top left
      {21, {{0.5, 0.5}, {0.6, 0.1}}, {{0.05, 0.5}, {0.95, 0.5}}},   // barn door from the centre line
      {41, {{0.1, 0.1}}, {{0.9, 0.9}}},
      {61, {{0.5, 0.6}, {0.05, 0.05}}, {{0.5, 0.95}, {0.05, 0.6}}},  // V pointing down
      {101, {{0.5, 0.5}}, {{0.02, 0.02}, {0.98, 0.5}}},
      {119, {{0.5, 0.5}, {0.5, 0.3}}, {{0.02, 0.02}, {0.98, 0.98}}},
      {201, {{0.75, 0.5}, {0.55, 0.1}}, {{0.25, 0.5}, {0.45, 0.1}}},  // clock from twelve: the right half
      {221, {{0.9, 0.1}, {0.6, 0.9}}, {{0.1, 0.1}, {0.4, 0.9}}},
      {301, {{0.5, 0.1}, {0.5, 0.4}}, {{0.5, 0.6}, {0.5, 0.9}}},  // snake: the top four rows
      {310, {{0.05, 0.05}, {0.95, 0.95}}, {{0.5, 0.5}}},          // spiral: the outer ring first
  };
  for (const Halfway& c : cases) {
    SCOPED_TRACE(c.code);
    orva::Ref sequence = Sequence(Wipe(c.code), image1, image2, 10);
    const orva::PictureImage frame = Frame(sequence, 5);
    ASSERT_EQ(frame.width, w);
    auto at = [&](std::pair<double, double> f) {
      return frame.at(static_cast<int32_t>(f.first * w), static_cast<int32_t>(f.second * h));
    };
    for (const auto& f : c.second) EXPECT_EQ(at(f), kBlue) << f.first << ", " << f.second;
    for (const auto& f : c.first) EXPECT_EQ(at(f), kRed) << f.first << ", " << f.second;
  }
}

// Every code the runtime lists: a quarter of the way shows less of image2 than three
// quarters, half way shows both, and the pixels that are neither lie on edges one pixel wide.
TEST_F(EffectsTest, EveryWipeCodeGrowsItsShapeWithAThinBlendedEdge) {
  const int32_t w = 64, h = 48;
  orva::Ref image1 = Solid(w, h, kRed), image2 = Solid(w, h, kBlue);
  const SInt32 count = QTRuntimeCountWipeCodes();
  ASSERT_GE(count, 130) << "SMPTE 258M defines more";
  for (SInt32 index = 1; index <= count; ++index) {
    QTWipeCodeInfo info{};
    ASSERT_EQ(QTRuntimeGetIndWipeCode(index, &info), noErr);
    SCOPED_TRACE(info.name);
    orva::Ref sequence = Sequence(Wipe(info.code), image1, image2, 4);
    int seconds[4] = {};
    int blended = 0;
    for (int32_t n = 1; n <= 3; ++n) {
      for (uint32_t pixel : Frame(sequence, n).argb) {
        if (pixel == kBlue)
          ++seconds[n];
        else if (pixel != kRed && n == 2)
          ++blended;
      }
    }
    EXPECT_LT(seconds[1], seconds[3]);
    EXPECT_GT(seconds[2], 0);
    EXPECT_LT(seconds[2], w * h);
    EXPECT_LT(blended, 6 * (w + h)) << "a blurred edge";
  }
}

TEST_F(EffectsTest, UndefinedCodesDrawTheFirstWipeOfTheirComponent) {
  orva::Ref image1 = Picture(64, 48, &Gradient1), image2 = Picture(64, 48, &Gradient2);
  for (auto [undefined, first] : {std::pair{99, 1}, {150, 101}, {250, 201}, {5000, 301}}) {
    SCOPED_TRACE(undefined);
    orva::Ref a = Sequence(Wipe(undefined), image1, image2, 8), b = Sequence(Wipe(first), image1, image2, 8);
    EXPECT_EQ(Frame(a, 3).argb, Frame(b, 3).argb);
  }
  // A defined code is not its component's first: the fallback above is not the only shape.
  orva::Ref c = Sequence(Wipe(2), image1, image2, 8), d = Sequence(Wipe(1), image1, image2, 8);
  EXPECT_NE(Frame(c, 3).argb, Frame(d, 3).argb);
}

TEST_F(EffectsTest, CrossFadeHalfwayIsTheMeanWithinOneLevel) {
  orva::Ref image1 = Picture(50, 30, &Gradient1), image2 = Picture(50, 30, &Gradient2);
  const orva::PictureImage a = runtime.picturePixels(image1), b = runtime.picturePixels(image2);
  orva::Ref sequence = Sequence(CrossFade(), image1, image2, 8);
  const orva::PictureImage half = Frame(sequence, 4), quarter = Frame(sequence, 2);
  for (size_t i = 0; i < half.argb.size(); ++i)
    for (int shift : {0, 8, 16}) {
      const int ca = Channel(a.argb[i], shift), cb = Channel(b.argb[i], shift);
      ASSERT_LE(std::abs(static_cast<int>(Channel(half.argb[i], shift)) * 2 - (ca + cb)), 2) << i;
      ASSERT_LE(std::abs(static_cast<int>(Channel(quarter.argb[i], shift)) * 4 - (3 * ca + cb)), 4) << i;
    }
}

TEST_F(EffectsTest, ImageRendersLazilyAndOnlyTheLastFrameIsKept) {
  orva::Ref sequence = Sequence(Wipe(1), Solid(40, 30, kRed), Solid(40, 30, kBlue), 10);
  // The first read renders frame 0: renderedFrame starts at -1.
  orva::Ref zero = runtime.get(sequence, "Image").asObject();
  ASSERT_TRUE(zero);
  EXPECT_EQ(runtime.get(sequence, "Image").asObject(), zero) << "a second read renders again";

  runtime.set(sequence, "Frame", 5);
  orva::Ref five = runtime.get(sequence, "Image").asObject();
  EXPECT_EQ(runtime.get(sequence, "Image").asObject(), five);
  runtime.set(sequence, "Frame", 6);
  orva::Ref six = runtime.get(sequence, "Image").asObject();
  runtime.set(sequence, "Frame", 5);
  orva::Ref fiveAgain = runtime.get(sequence, "Image").asObject();
  // Three renders, three Pictures; each read handed the program a reference of its own.
  EXPECT_FALSE(five == six);
  EXPECT_FALSE(fiveAgain == five);
  EXPECT_FALSE(fiveAgain == six);
  EXPECT_EQ(runtime.picturePixels(fiveAgain).argb, runtime.picturePixels(five).argb);
  EXPECT_EQ(fiveAgain.referenceCount(), 2) << "the sequence's and the program's";
  EXPECT_EQ(five.referenceCount(), 1) << "the program's; the sequence dropped its own for frame 6";

  // Frame is the block's field at offset 56, which the host reads and writes itself.
  runtime.set(sequence, "Frame", 7);
  EXPECT_EQ(Block<int32_t[17]>(sequence, "QTEffectSequence")[14], 7);
  Block<int32_t[17]>(sequence, "QTEffectSequence")[14] = 3;
  EXPECT_EQ(runtime.get(sequence, "Frame").asInteger(), 3);
}

TEST_F(EffectsTest, AnOffscreenImage1StaysReferencedUntilTheSequenceGoes) {
  const int before = runtime.liveObjects();
  orva::Ref image1 = Solid(40, 30, kRed);
  orva::Ref sequence = Sequence(CrossFade(), image1, Solid(40, 30, kBlue), 4);
  void* const address = image1.get();
  image1.reset();  // the program's only reference
  EXPECT_EQ(orva::Ref::retain(address).referenceCount(), 2) << "the sequence's, and the one just taken";
  EXPECT_EQ(Frame(sequence, 0).at(3, 3), kRed);
  sequence.reset();
  EXPECT_EQ(runtime.liveObjects(), before);
}

TEST_F(EffectsTest, ImagesOfAnotherSizeOrKindAreDrawnIntoImage1sRectangle) {
  // image2 in four quarters, half as large as image1: the end frame has image1's size and
  // shows the quarters where they fall.
  auto quarters = [](int32_t x, int32_t y) -> uint32_t {
    return x < 16 ? (y < 12 ? 0xFFFF0000u : 0xFF00FF00u) : (y < 12 ? 0xFF0000FFu : 0xFFFFFFFFu);
  };
  orva::Ref image1 = Solid(64, 48, kRed), small = Picture(32, 24, quarters);
  orva::Ref sequence = Sequence(Wipe(101), image1, small, 6);
  const orva::PictureImage end = Frame(sequence, 6);
  ASSERT_EQ(end.width, 64);
  ASSERT_EQ(end.height, 48);
  EXPECT_EQ(end.at(5, 5), 0xFFFF0000u);
  EXPECT_EQ(end.at(5, 40), 0xFF00FF00u);
  EXPECT_EQ(end.at(60, 5), 0xFF0000FFu);
  EXPECT_EQ(end.at(60, 40), 0xFFFFFFFFu);

  // A picture handle (read from a picture file) is drawn into a 16-bit offscreen first: the
  // end frame is image2 scaled and quantised to five bits a channel.
  qt::container::test::ScratchFolder folder;
  const std::string file = folder.file("large.pct");
  runtime.savePicture(Picture(96, 72, &Gradient2), file);
  orva::Ref handle = runtime.pictureFromFile(file);
  ASSERT_EQ(runtime.pictureInfo(handle).kind, orva::PictureKind::PictureHandle);
  orva::Ref converted = Sequence(CrossFade(), image1, handle, 2);
  const orva::PictureImage last = Frame(converted, 2);
  ASSERT_EQ(last.width, 64);
  for (auto [x, y] : {std::pair{0, 0}, {10, 40}, {63, 47}, {32, 24}}) {
    const uint32_t want = Gradient2(x * 96 / 64, y * 72 / 48), got = last.at(x, y);
    for (int shift : {0, 8, 16})
      EXPECT_LE(std::abs(static_cast<int>(Channel(got, shift)) - static_cast<int>(Channel(want, shift))), 12)
          << x << "," << y;
  }
}

TEST_F(EffectsTest, EmptySequencesAndNoFramesStayHarmless) {
  orva::Ref image = Solid(20, 10, kRed);
  // A nil effect or picture leaves the sequence empty: Image is nil at any frame.
  for (orva::Ref sequence : {Sequence(orva::Ref(), image, image, 5), Sequence(CrossFade(), image, orva::Ref(), 5),
                             runtime.newInstance("QTEffectSequence", {orva::Ref(), orva::Ref(), orva::Ref(), 0})}) {
    EXPECT_FALSE(runtime.get(sequence, "Image").asObject());
    runtime.set(sequence, "Frame", 3);
    EXPECT_FALSE(runtime.get(sequence, "Image").asObject());
  }
  // A Picture without pixels: as image1 it gives no offscreen to draw into, so nothing is
  // drawn or made a Picture at any frame; as image2 it is an erased (white) picture.
  orva::Ref blank = runtime.newInstance("Picture");
  ASSERT_EQ(runtime.pictureInfo(blank).kind, orva::PictureKind::None);
  orva::Ref noWorld = Sequence(CrossFade(), blank, image, 5);
  for (int32_t frame : {0, 3}) {
    runtime.set(noWorld, "Frame", frame);
    EXPECT_FALSE(runtime.get(noWorld, "Image").asObject()) << frame;
  }
  orva::Ref erased = Sequence(Wipe(3), image, blank, 5);
  EXPECT_EQ(Frame(erased, 0).at(10, 5), kRed);
  EXPECT_EQ(Frame(erased, 5).at(10, 5), 0xFFFFFFFFu);
  // No frames at all runs over one: frame 0 is image1, frame 1 image2.
  for (int32_t frames : {0, -4}) {
    orva::Ref sequence = Sequence(CrossFade(), image, Solid(20, 10, kBlue), frames);
    EXPECT_EQ(Frame(sequence, 0).at(1, 1), kRed);
    EXPECT_EQ(Frame(sequence, 1).at(1, 1), kBlue);
  }
}

}  // namespace

namespace {

// A step of the construction that fails leaves what came before it for the destructor, and
// Image still answers: a world never drawn into (white) without a sequence or a description,
// the sources' absence (black) without them.
TEST_F(EffectsTest, AFailedStepOfTheConstructionStillRendersWhatItCanAndReleasesAll) {
  struct Case {
    const char* call;
    uint32_t shown;
  };
  for (const Case& c : {Case{"QTCopyAtom", 0xFFFFFFFFu}, Case{"DecompressSequenceBeginS", 0xFFFFFFFFu},
                        Case{"CDSequenceNewDataSource", 0xFF000000u}, Case{"NewTimeBase", kBlue}}) {
    SCOPED_TRACE(c.call);
    orva::Ref effect = CrossFade();
    runtime.injectFailure(c.call, -108);
    orva::Ref sequence = Sequence(effect, Solid(20, 10, kRed), Solid(20, 10, kBlue), 2);
    runtime.clearInjectedFailures();
    EXPECT_EQ(Frame(sequence, 2).at(4, 4), c.shown);
  }
}

}  // namespace
