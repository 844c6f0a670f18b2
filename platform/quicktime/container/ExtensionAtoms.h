// The atoms that follow a sample description's fixed fields ('avcC', 'esds', 'pasp', ...), as
// the codecs see them: a type and what follows the 8-byte header. The movie parser keeps the
// same atoms whole and tolerates a cut-off tail (DescriptionExtension, SampleDescriptions.h)
// so that it can write them back; a codec given such a tail refuses it instead.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "container/Status.h"

namespace qt::container {

struct ExtensionAtom {
  uint32_t type = 0;
  std::vector<uint8_t> payload;  // the atom's contents after its 8-byte header
  bool operator==(const ExtensionAtom&) const = default;
};

// A zero terminator (four zero bytes, or an atom header of size and type 0) ends the list, as
// some writers put one there. Anything else that does not fit is badImageDescription.
Outcome parseExtensionAtoms(std::span<const uint8_t> bytes, std::vector<ExtensionAtom>& atoms);
std::vector<uint8_t> serializeExtensionAtoms(const std::vector<ExtensionAtom>& atoms);
const ExtensionAtom* findExtension(const std::vector<ExtensionAtom>& atoms, uint32_t type);

}  // namespace qt::container
