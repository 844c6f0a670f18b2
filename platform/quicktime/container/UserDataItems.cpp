/*
 * Finds and replaces the text of one region in a text item, and converts sound localization
 * records between machine order and big-endian. Lookup and replacement both go through
 * textEntries, so they agree on where the usable entries end. Replacement builds a new item and
 * leaves its input alone.
 */
#include "container/UserDataItems.h"

#include <cstring>

#include "bytes/Endian.h"

namespace qt::container {

namespace {

struct TextEntry {
  size_t at;  // where the entry's header starts
  uint16_t length;
  uint16_t region;
};

constexpr size_t kTextEntryHeaderSize = 4;

std::vector<TextEntry> textEntries(std::span<const uint8_t> item) {
  std::vector<TextEntry> entries;
  size_t at = 0;
  // The subtraction cannot wrap, because an entry is accepted only if its header and text fit. In
  // a 10-byte item, a first length of 4 moves at to 8, and the 2 bytes left end the loop.
  while (item.size() - at >= kTextEntryHeaderSize) {
    const uint16_t length = bytes::loadU16(item.data() + at);
    const uint16_t region = bytes::loadU16(item.data() + at + 2);
    if (length > item.size() - at - kTextEntryHeaderSize) break;
    entries.push_back({at, length, region});
    at += kTextEntryHeaderSize + length;
  }
  return entries;
}

}  // namespace

std::optional<std::span<const uint8_t>> textForRegion(std::span<const uint8_t> item, uint16_t region) {
  // The first entry wins if a region appears twice. The result points into item and lives no
  // longer than its bytes.
  for (const TextEntry& entry : textEntries(item))
    if (entry.region == region) return item.subspan(entry.at + kTextEntryHeaderSize, entry.length);
  return std::nullopt;
}

std::vector<uint8_t> withTextForRegion(std::span<const uint8_t> item, uint16_t region, std::span<const uint8_t> text) {
  std::vector<uint8_t> rebuilt;
  for (const TextEntry& entry : textEntries(item)) {
    // Drops every entry of the region, so duplicates collapse into the new one.
    if (entry.region == region) continue;
    const auto whole = item.subspan(entry.at, kTextEntryHeaderSize + entry.length);
    rebuilt.insert(rebuilt.end(), whole.begin(), whole.end());
  }
  uint8_t header[kTextEntryHeaderSize];
  bytes::storeU16(header, static_cast<uint16_t>(text.size()));
  bytes::storeU16(header + 2, region);
  rebuilt.insert(rebuilt.end(), header, header + kTextEntryHeaderSize);
  rebuilt.insert(rebuilt.end(), text.begin(), text.end());
  return rebuilt;
}

std::vector<uint8_t> soundLocalizationItem(const uint8_t* record) {
  std::vector<uint8_t> item(kSoundLocalizationItemSize);
  for (size_t i = 0; i < kSoundLocalizationItemSize; i += 4) {
    uint32_t word = 0;
    std::memcpy(&word, record + i, 4);
    bytes::storeU32(item.data() + i, word);
  }
  return item;
}

void readSoundLocalizationItem(const uint8_t* item, uint8_t* record) {
  for (size_t i = 0; i < kSoundLocalizationItemSize; i += 4) {
    const uint32_t word = bytes::loadU32(item + i);
    std::memcpy(record + i, &word, 4);
  }
}

}  // namespace qt::container
