// Object information as the engine reads it from an object-track sample: what it refuses,
// what it puts right, and where the grid's columns and rows lie.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "api/MacMemory.h"
#include "api/QTAtoms.h"
#include "vr/vr_objects.h"

namespace {

using qt::vr::ObjectInfo;

// The 88 bytes of an 'obji', big-endian, with the fields a case changes.
struct Obji {
  // The defaults form a valid object, so a case needs to change only the field it is about. Four
  // columns over 0 to 360 lie 90 degrees apart, and three rows over -30 to 30 lie at 30, 0 and
  // -30.
  uint32_t viewDuration = 50, columns = 4, rows = 3;
  float minPan = 0, maxPan = 360, defaultPan = 0, minTilt = -30, maxTilt = 30, defaultTilt = 0;
  float minFov = 45, fov = 180, defaultFov = 180;
  uint16_t viewStates = 1, defaultState = 1;
  uint32_t controlSettings = 0;
  // The full layout is always built and then resized to this length. A value of 80 cuts off
  // exactly the last two 32-bit fields, the second of which is the control settings.
  uint32_t size = 88;

  std::vector<uint8_t> bytes() const {
    std::vector<uint8_t> b;
    // The parameter is wider than what is written: only the low 16 bits are kept, high byte first.
    // The 32-bit writer relies on this, passing its upper half and then its lower half.
    auto u16 = [&](uint32_t v) { b.push_back(static_cast<uint8_t>(v >> 8)), b.push_back(static_cast<uint8_t>(v)); };
    auto u32 = [&](uint32_t v) { u16(v >> 16), u16(v & 0xFFFF); };
    auto f32 = [&](float v) {
      uint32_t bits = 0;
      // Copying the bit pattern keeps the float exact, including a NaN. For example, 180 becomes
      // 0x43340000 and is stored as 43 34 00 00.
      std::memcpy(&bits, &v, 4);
      u32(bits);
    };
    // The order of these writes is the atom's layout: 12 bytes of 16-bit fields, 12 of 32-bit
    // counts, 56 of floats and 8 of closing fields, 88 in all. Moving one shifts each field after
    // it.
    u16(2), u16(0), u16(1), u16(viewStates), u16(defaultState), u16(1);
    u32(viewDuration), u32(columns), u32(rows);
    f32(180), f32(minPan), f32(maxPan), f32(defaultPan), f32(minTilt), f32(maxTilt), f32(defaultTilt);
    f32(minFov), f32(fov), f32(defaultFov), f32(0), f32(0), f32(1), f32(1);
    u32(0), u32(controlSettings);
    b.resize(size);
    return b;
  }
};

// A sample holding the 'obji' and, when imageIndex is not 0, an 'imtr' naming that index.
std::vector<uint8_t> Sample(const Obji& obji, uint32_t imageIndex = 0) {
  QTAtomContainer c = nullptr;
  EXPECT_EQ(QTNewAtomContainer(&c), noErr);
  const std::vector<uint8_t> data = obji.bytes();
  EXPECT_EQ(QTInsertChild(c, 0, QT_FOUR_CHAR('o', 'b', 'j', 'i'), 1, 0, static_cast<SInt32>(data.size()),
                          const_cast<uint8_t*>(data.data()), nullptr),
            noErr);
  if (imageIndex != 0) {
    // The index goes into the last byte with zeros above it, as a big-endian number would lie, so
    // this helper can name indexes 1 to 255.
    uint8_t ref[10] = {'i', 'm', 'g', 't', 0, 0, 0, 0, 0, static_cast<uint8_t>(imageIndex)};
    EXPECT_EQ(QTInsertChild(c, 0, QT_FOUR_CHAR('i', 'm', 't', 'r'), 1, 0, sizeof ref, ref, nullptr), noErr);
  }
  // The container is a handle, so one dereference gives its bytes. They must be copied out before
  // the container is disposed of, since the pointer is dead after that.
  const auto* p = reinterpret_cast<const uint8_t*>(*c);
  std::vector<uint8_t> bytes(p, p + GetHandleSize(c));
  QTDisposeAtomContainer(c);
  return bytes;
}

TEST(ObjectInfo, AGridThatCannotBeShownIsRefused) {
  struct Case {
    const char* what;
    std::function<void(Obji&)> change;
  };
  // The two oversized cases fail on products, not on single fields: 60000 x 60000 is 3.6 billion
  // views, beyond a signed 32-bit time even before the duration of 50, and 12 views x 65535 states
  // x 0xFFFFFFFF is far past it.
  for (const Case& c : std::vector<Case>{
           {"no columns", [](Obji& o) { o.columns = 0; }},
           {"no rows", [](Obji& o) { o.rows = 0; }},
           {"views that take no time", [](Obji& o) { o.viewDuration = 0; }},
           {"more views than a movie can time", [](Obji& o) { o.columns = o.rows = 60000; }},
           {"views that together outlast a movie", [](Obji& o) { o.viewDuration = 0xFFFFFFFF, o.viewStates = 65535; }},
           {"an atom cut short", [](Obji& o) { o.size = 80; }},
       }) {
    Obji obji;
    c.change(obji);
    ObjectInfo info;
    // The 77 is planted to show that a refused sample changes nothing: parsing may not fill in the
    // column count and then fail on a later field.
    info.columns = 77;
    EXPECT_FALSE(qt::vr::ParseObjectSample(Sample(obji), info)) << c.what;
    EXPECT_EQ(info.columns, 77u) << c.what << " leaves the information as it was";
  }
  ObjectInfo info;
  EXPECT_FALSE(qt::vr::ParseObjectSample({1, 2, 3, 4, 5, 6, 7, 8}, info)) << "bytes that are no container";
  EXPECT_FALSE(qt::vr::ParseObjectSample(std::vector<uint8_t>(), info));
}

TEST(ObjectInfo, LimitsThatCannotBeUsedReadAsAWholeTurnAndTheWholePicture) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* what;
    std::function<void(Obji&)> change;
    std::function<bool(const ObjectInfo&)> holds;
  };
  // An unusable range is replaced as a whole, not at its bad end: pan 90 to 10 reads as 0 to 360,
  // while tilt 20 to -20 reads as 0 to 0. Defaults differ too: a pan of 500 moves to the nearest
  // end, 360, but a field of view of 20, below the least of 45, becomes the whole 180 and not 45.
  for (const Case& c : std::vector<Case>{
           {"pan backwards", [](Obji& o) { o.minPan = 90, o.maxPan = 10; },
            [](const ObjectInfo& i) { return i.minPan == 0 && i.maxPan == 360; }},
           {"pan past a turn", [](Obji& o) { o.maxPan = 400; },
            [](const ObjectInfo& i) { return i.minPan == 0 && i.maxPan == 360; }},
           {"pan not a number", [&](Obji& o) { o.maxPan = nan; },
            [](const ObjectInfo& i) { return i.minPan == 0 && i.maxPan == 360; }},
           {"tilt backwards", [](Obji& o) { o.minTilt = 20, o.maxTilt = -20; },
            [](const ObjectInfo& i) { return i.minTilt == 0 && i.maxTilt == 0; }},
           {"no field of view", [](Obji& o) { o.fov = 0; },
            [](const ObjectInfo& i) { return i.fov == 180 && i.minFov == 45 && i.defaultFov == 180; }},
           {"a least field of view past the whole", [](Obji& o) { o.minFov = 200; },
            [](const ObjectInfo& i) { return i.minFov == 180; }},
           {"a default field of view outside", [](Obji& o) { o.defaultFov = 20; },
            [](const ObjectInfo& i) { return i.defaultFov == 180; }},
           {"a default pan outside", [](Obji& o) { o.defaultPan = 500; },
            [](const ObjectInfo& i) { return i.defaultPan == 360; }},
           {"a default view state past the last", [](Obji& o) { o.viewStates = 2, o.defaultState = 5; },
            [](const ObjectInfo& i) { return i.defaultViewState == 2; }},
       }) {
    Obji obji;
    c.change(obji);
    ObjectInfo info;
    // These samples are put right, not refused, so parsing has to succeed before the fields mean
    // anything.
    ASSERT_TRUE(qt::vr::ParseObjectSample(Sample(obji), info)) << c.what;
    EXPECT_TRUE(c.holds(info)) << c.what;
  }
}

TEST(ObjectInfo, ColumnsAndRowsLieOverTheRanges) {
  ObjectInfo info;
  ASSERT_TRUE(qt::vr::ParseObjectSample(Sample(Obji{}, 3), info));
  EXPECT_EQ(info.imageRef, 3u);
  ASSERT_TRUE(qt::vr::ParseObjectSample(Sample(Obji{}), info));
  EXPECT_EQ(info.imageRef, 1u) << "without 'imtr', the first image track";
  // A whole turn: four columns 90 degrees apart, round again after the last.
  EXPECT_TRUE(qt::vr::GridWraps(info));
  // Over a whole turn the spacing is 360 / 4 = 90, because a column at 360 would repeat the one at
  // 0. Column 3 is therefore at 270.
  EXPECT_EQ(qt::vr::ColumnPan(info, 3), 270.0f);
  // Going round, 350 is 10 degrees from column 0 and 80 from column 3.
  EXPECT_EQ(qt::vr::NearestColumn(info, 350, 0, 360, true), 0u);
  EXPECT_EQ(qt::vr::NearestColumn(info, 350, 0, 360, false), 3u) << "without wrapping, 270 is nearer than 0";
  // Columns 0 and 1, at 0 and 90, are closer to 40 but lie outside 100 to 300. Of those inside,
  // 180 is nearer than 270.
  EXPECT_EQ(qt::vr::NearestColumn(info, 40, 100, 300, false), 2u) << "the nearest inside the constraint";
  // Rows from the highest tilt down; the nearest row to a tilt between two.
  EXPECT_EQ(qt::vr::RowTilt(info, 0), 30.0f);
  EXPECT_EQ(qt::vr::RowTilt(info, 2), -30.0f);
  // A tilt of -16 is 14 from the row at -30 and 16 from the row at 0. In the next check the lower
  // limit of -10 rules out -30, so the row at 0 wins.
  EXPECT_EQ(qt::vr::NearestRow(info, -16, -30, 30), 2u);
  EXPECT_EQ(qt::vr::NearestRow(info, -16, -10, 30), 1u);
  // The second view state's views follow the first's twelve.
  Obji states;
  states.viewStates = 2, states.defaultState = 2;
  ASSERT_TRUE(qt::vr::ParseObjectSample(Sample(states), info));
  // The view state is not an argument, so it comes from the parsed information. Skipping the first
  // state's 4 x 3 = 12 views and one more gives 13 x 50 = 650, and the extra 25 lands in the
  // middle of the view: 600 + 650 + 25 = 1275.
  EXPECT_EQ(qt::vr::ViewTime(info, 600, 0, 1), 600 + (12 + 1) * 50 + 25);

  // Part of a turn: the first and last columns at its ends, unless the wrap flag says the
  // columns go round it.
  Obji part;
  part.minPan = -45, part.maxPan = 45;
  ASSERT_TRUE(qt::vr::ParseObjectSample(Sample(part), info));
  EXPECT_FALSE(qt::vr::GridWraps(info));
  // Without wrapping, four columns have three gaps between the ends: 90 / 3 = 30, so column 1 is
  // at -45 + 30 = -15 and column 3 is exactly at 45.
  EXPECT_EQ(qt::vr::ColumnPan(info, 1), -15.0f);
  EXPECT_EQ(qt::vr::ColumnPan(info, 3), 45.0f);
  part.controlSettings = 1;
  ASSERT_TRUE(qt::vr::ParseObjectSample(Sample(part), info));
  EXPECT_TRUE(qt::vr::GridWraps(info));
  // With wrapping, the same 90 degrees are split into four steps of 22.5, since the end of the
  // range now meets its start. Column 1 is at -45 + 22.5.
  EXPECT_EQ(qt::vr::ColumnPan(info, 1), -22.5f);
}

}  // namespace
