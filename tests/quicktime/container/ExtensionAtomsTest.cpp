// The atoms after an image description's fixed fields as codecs take them: payloads without
// their headers, the zero terminators some writers add, and a refusal of anything cut off.
#include <gtest/gtest.h>

#include <vector>

#include "container/ExtensionAtoms.h"
#include "model/Types.h"

namespace qt::container::test {
namespace {

using model::fourcc;
using Bytes = std::vector<uint8_t>;

// Two atoms, one with a payload and one without, are serialized to literal bytes, parsed back
// under several endings and looked up by type; then malformed lists must be refused with the
// caller's vector left as it was.
TEST(ExtensionAtoms, PayloadsRoundTripAndTerminatorsEndTheList) {
  const std::vector<ExtensionAtom> atoms = {{fourcc("avcC"), {1, 2, 3}}, {fourcc("pasp"), {}}};
  const Bytes serialized = serializeExtensionAtoms(atoms);
  // The size field counts the eight-byte header too: three payload bytes give 11, and an empty
  // payload gives 8.
  EXPECT_EQ(serialized, (Bytes{0, 0, 0, 11, 'a', 'v', 'c', 'C', 1, 2, 3, 0, 0, 0, 8, 'p', 'a', 's', 'p'}));
  // In the last ending the 9s after the zeros must not be read as another atom: the zero size
  // stops the list.
  for (const Bytes& terminator : {Bytes{}, Bytes{0, 0, 0, 0}, Bytes{0, 0, 0, 0, 0, 0, 0, 0, 9, 9}}) {
    Bytes withTerminator = serialized;
    withTerminator.insert(withTerminator.end(), terminator.begin(), terminator.end());
    std::vector<ExtensionAtom> back;
    ASSERT_TRUE(parseExtensionAtoms(withTerminator, back)) << terminator.size() << " bytes of terminator";
    EXPECT_EQ(back, atoms);
  }
  std::vector<ExtensionAtom> back;
  ASSERT_TRUE(parseExtensionAtoms(serialized, back));
  ASSERT_NE(findExtension(back, fourcc("pasp")), nullptr);
  EXPECT_TRUE(findExtension(back, fourcc("pasp"))->payload.empty());
  EXPECT_EQ(findExtension(back, fourcc("esds")), nullptr);
}

TEST(ExtensionAtoms, WhatDoesNotFitIsABadDescription) {
  struct Case {
    const char* name;
    Bytes bytes;
  };
  // The second case claims 40 bytes where nine are present; the first claims 4, less than the
  // header's 8.
  const Case cases[] = {
      {"an atom smaller than its header", {0, 0, 0, 4, 'a', 'v', 'c', 'C'}},
      {"an atom past the description", {0, 0, 0, 40, 'a', 'v', 'c', 'C', 1}},
      {"a header cut short", {0, 0, 0, 8, 'a', 'v'}},
      {"four bytes that are not a terminator", {0, 0, 0, 8}},
  };
  for (const Case& c : cases) {
    // The vector starts with an entry so that a parser which clears or appends before it fails
    // shows up in the size check.
    std::vector<ExtensionAtom> atoms = {{fourcc("keep"), {7}}};
    const Outcome o = parseExtensionAtoms(c.bytes, atoms);
    EXPECT_EQ(o.status, Status::badImageDescription) << c.name;
    EXPECT_EQ(atoms.size(), 1u) << c.name << ": a refused list leaves the caller's alone";
  }
}

}  // namespace
}  // namespace qt::container::test
