// The user data items the toolbox reads field by field: text items of one text per region,
// and the sound localization record kept as big-endian words.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "container/UserDataItems.h"

namespace qt::container::test {
namespace {

using Bytes = std::vector<uint8_t>;

// Checks user data items as plain byte arrays. A text item is a run of entries, each a 16-bit
// big-endian length, a 16-bit region and the text; one function returns a rewritten item and the
// other looks a region up in it. The sound localization record goes from machine order to item
// bytes and back.
Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

TEST(TextItems, ATextPerRegionReplacingTheRegionsOldOne) {
  Bytes item;
  item = withTextForRegion(item, 0, text("hello"));
  item = withTextForRegion(item, 3, text("hallo"));
  EXPECT_EQ(item, (Bytes{0, 5, 0, 0, 'h', 'e', 'l', 'l', 'o', 0, 5, 0, 3, 'h', 'a', 'l', 'l', 'o'}));
  item = withTextForRegion(item, 0, text("hi"));
  EXPECT_EQ(item, (Bytes{0, 5, 0, 3, 'h', 'a', 'l', 'l', 'o', 0, 2, 0, 0, 'h', 'i'}))
      << "the others keep their order, the new text goes last";
  ASSERT_TRUE(textForRegion(item, 0).has_value());
  EXPECT_EQ(Bytes(textForRegion(item, 0)->begin(), textForRegion(item, 0)->end()), text("hi"));
  EXPECT_FALSE(textForRegion(item, 7).has_value());

  // Stored as a header with length 0. The optional result is what tells this apart from a region
  // without an entry, like 7 above.
  item = withTextForRegion(item, 0xFFFF, {});
  ASSERT_TRUE(textForRegion(item, 0xFFFF).has_value()) << "an empty text is still a text";
  EXPECT_TRUE(textForRegion(item, 0xFFFF)->empty());
}

TEST(TextItems, AnEntryCutOffEndsTheTexts) {
  // A whole entry, then one that says 9 bytes and has 2, then what would read as an entry.
  const Bytes item = {0, 1, 0, 0, 'a', 0, 9, 0, 1, 'b', 'c', 0, 0, 0, 2};
  EXPECT_TRUE(textForRegion(item, 0).has_value());
  EXPECT_FALSE(textForRegion(item, 1).has_value());
  // The broken entry claims 9 bytes where 6 remain, so reading stops there; nothing looks for a
  // later entry to resume at.
  EXPECT_FALSE(textForRegion(item, 2).has_value());
  EXPECT_EQ(withTextForRegion(item, 5, text("z")), (Bytes{0, 1, 0, 0, 'a', 0, 1, 0, 5, 'z'}))
      << "a rewrite drops what does not read";
  EXPECT_FALSE(textForRegion(Bytes{0, 0, 0}, 0).has_value()) << "three bytes hold no header";
}

TEST(SoundLocalizationItems, WordsAreBigEndianWhateverTheirType) {
  uint8_t record[kSoundLocalizationItemSize];
  // Neighbouring bytes differ, so a word that is swapped wrongly or put in the wrong place shows
  // up in the final comparison.
  for (size_t i = 0; i < kSoundLocalizationItemSize; ++i) record[i] = static_cast<uint8_t>(i * 7 + 1);
  const uint32_t firstWord = 0x01020304;
  // The float is swapped as a 32-bit pattern, not converted to a number: 1.0f is 0x3F800000.
  const float lastWord = 1.0f;
  std::memcpy(record, &firstWord, 4);
  std::memcpy(record + kSoundLocalizationItemSize - 4, &lastWord, 4);

  const Bytes item = soundLocalizationItem(record);
  ASSERT_EQ(item.size(), sizeof(SoundLocalizationSettings));
  EXPECT_EQ(Bytes(item.begin(), item.begin() + 4), (Bytes{1, 2, 3, 4}));
  EXPECT_EQ(Bytes(item.end() - 4, item.end()), (Bytes{0x3F, 0x80, 0, 0}));
  uint8_t back[kSoundLocalizationItemSize] = {};
  readSoundLocalizationItem(item.data(), back);
  EXPECT_EQ(std::memcmp(back, record, sizeof back), 0);
}

}  // namespace
}  // namespace qt::container::test
