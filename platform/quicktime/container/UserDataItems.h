// The layouts inside user data items that the toolbox reads and writes field by field; every
// other item is bytes the caller owns.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "model/Types.h"
#include "api/Movies.h"

namespace qt::container {

// Text items (the types whose first byte is 0xA9: name, comment, ...) hold one text per
// region code, each as a 16-bit length and a 16-bit region, big-endian, then the text.
// Readers stop at an entry that is cut off: what follows it is not taken for text.
//
// The text for `region`, or nothing when the item has none.
std::optional<std::span<const uint8_t>> textForRegion(std::span<const uint8_t> item, uint16_t region);
// The item with `text` as the text for `region`: the other well-formed entries in their order,
// then the new one, which replaces any the region had. A text takes at most 65535 bytes.
std::vector<uint8_t> withTextForRegion(std::span<const uint8_t> item, uint16_t region, std::span<const uint8_t> text);

// A sound track's localization (3D sound) settings. The file format has no atom for them, so
// they travel in the track's user data under a type of this runtime's own: mixed case keeps it
// clear of the all-lower-case types the file format reserves, and other tools skip an item
// they do not know. The record's words, ints and floats alike, are written big-endian like
// every other atom field.
constexpr uint32_t kSoundLocalizationItemType = model::fourcc("SLoc");
constexpr size_t kSoundLocalizationItemSize = sizeof(SoundLocalizationSettings);
static_assert(kSoundLocalizationItemSize % 4 == 0, "the record is made of 32-bit words only");

// `record` holds the settings in machine order (kSoundLocalizationItemSize bytes).
std::vector<uint8_t> soundLocalizationItem(const uint8_t* record);
// `item` holds at least kSoundLocalizationItemSize bytes; `record` gets that many.
void readSoundLocalizationItem(const uint8_t* item, uint8_t* record);

}  // namespace qt::container
