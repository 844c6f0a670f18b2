// Atom containers: the exact bytes of what we build, where inserted atoms land, finding and
// counting on nested parents, copies, and handles whose bytes are not a container.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "api/MacMemory.h"
#include "api/Movies.h"
#include "api/QTAtoms.h"
#include "api/RuntimeHooks.h"
#include "atomcontainers/atom_layout.h"
#include "support/HandleBytes.h"

namespace {

// The parameter is an array of exactly five chars, four and the terminator, so a literal of any
// other length does not compile. Short codes must carry their own padding, as "src " does.
constexpr QTAtomType FourCC(const char (&code)[5]) {
  return static_cast<QTAtomType>(QT_FOUR_CHAR(code[0], code[1], code[2], code[3]));
}

const QTAtomType kWhat = FourCC("what");
const QTAtomType kSource = FourCC("src ");
const QTAtomType kWipeID = FourCC("wpID");
const QTAtomType kNodeParent = FourCC("vrnp");
const QTAtomType kNodeID = FourCC("vrni");
const QTAtomType kHotSpotParent = FourCC("hspa");
const QTAtomType kHotSpot = FourCC("hots");

using qt::test::Contents;
using qt::test::HandleHolding;

// Container bytes laid out by hand, every field big-endian.
class Layout {
 public:
  // Shifts put the most significant byte first whatever the host's byte order: 116 becomes 0, 0,
  // 0, 116. Like the other builders it returns *this, so that a container reads as one chain.
  Layout& Word(uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) bytes_.push_back(uint8_t(value >> shift));
    return *this;
  }
  Layout& Half(uint16_t value) {
    bytes_.push_back(uint8_t(value >> 8));
    bytes_.push_back(uint8_t(value));
    return *this;
  }
  Layout& Raw(std::vector<uint8_t> bytes) {
    bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
    return *this;
  }
  // Twelve zero bytes, which puts the root atom at offset 12 and its first child at 32.
  Layout& ContainerHeader() { return Raw(std::vector<uint8_t>(12, 0)); }
  // Writes a 20-byte header: size at 0, type at 4, ID at 8, a reserved half at 12, the child count
  // at 14 and a reserved word at 16. `size` counts the header and everything below it. Nothing
  // here checks it against what follows, which lets the malformed cases lie about sizes and
  // counts.
  Layout& Atom(uint32_t size, QTAtomType type, QTAtomID id, uint16_t childCount) {
    return Word(size).Word(uint32_t(type)).Word(uint32_t(id)).Half(0).Half(childCount).Word(0);
  }
  // The root is an ordinary atom header with the fixed type 'sean' and ID 1. Its size leaves out
  // the 12 bytes of the container header, so a sound handle is 12 bytes longer than the root's
  // size.
  Layout& Root(uint32_t size, uint16_t childCount) {
    return Atom(size, FourCC("sean"), 1, childCount);
  }
  const std::vector<uint8_t>& bytes() const { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
};

class AtomContainerTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(QTNewAtomContainer(&container_), noErr); }
  // Injected failures are cleared first, so that one left over cannot hit the dispose or the next
  // test. A test that disposes of the container itself must set container_ to nullptr, or it would
  // be disposed of twice.
  void TearDown() override {
    QTRuntimeClearInjectedFailures();
    if (container_ != nullptr) QTDisposeAtomContainer(container_);
  }

  QTAtom Insert(QTAtom parent, QTAtomType type, QTAtomID id, std::vector<uint8_t> data = {},
                SInt16 index = 0) {
    // An offset is the atom's position at the time of the insert. It goes stale once a later
    // insert lands in front of it, so tests that keep offsets depend on the order of their
    // inserts.
    QTAtom atom = -1;
    EXPECT_EQ(QTInsertChild(container_, parent, type, id, index, SInt32(data.size()),
                            data.empty() ? nullptr : data.data(), &atom),
              noErr);
    return atom;
  }

  // The IDs of parent's children of type, in index order.
  std::vector<QTAtomID> IDsByIndex(QTAtom parent, QTAtomType type) {
    std::vector<QTAtomID> ids;
    // Indexes start at 1 and count only children of the given type, so the loop runs up to and
    // including the count.
    const SInt16 count = QTCountChildrenOfType(container_, parent, type);
    for (SInt16 index = 1; index <= count; ++index) {
      QTAtomID id = 0;
      EXPECT_NE(QTFindChildByIndex(container_, parent, type, index, &id), 0);
      ids.push_back(id);
    }
    return ids;
  }

  QTAtomContainer container_ = nullptr;
};

TEST_F(AtomContainerTest, NewContainerIsAHeaderAndAnEmptyRoot) {
  EXPECT_EQ(GetMoviesError(), noErr);
  EXPECT_EQ(Contents(container_), Layout().ContainerHeader().Root(20, 0).bytes());
  // Finding no children is a valid answer of 0. The error code read next is what tells it from a
  // count that failed.
  EXPECT_EQ(QTCountChildrenOfType(container_, kParentAtomIsContainer, kWhat), 0);
  EXPECT_EQ(GetMoviesError(), noErr);
}

TEST_F(AtomContainerTest, EffectDescriptionHasThePublishedBytes) {
  // The SMPTE wipe description as the effects build it: four leaves under the root, each
  // datum already big-endian in memory.
  const uint8_t what[] = {'s', 'm', 'p', 't'}, srcA[] = {'s', 'r', 'c', 'A'},
                srcB[] = {'s', 'r', 'c', 'B'}, wipe[] = {0, 0, 0, 1};
  // Each atom is a 20-byte header and 4 bytes of data, 24 in all, so the root's size comes to 20 +
  // 4 * 24 = 116.
  const struct {
    QTAtomType type;
    QTAtomID id;
    const uint8_t* data;
  } atoms[] = {{kWhat, 1, what}, {kSource, 1, srcA}, {kSource, 2, srcB}, {kWipeID, 1, wipe}};
  std::vector<QTAtom> made;
  for (const auto& atom : atoms) {
    QTAtom atomMade = 0;
    // Parent 0 stands for the container, and index 0 places the atom after the last one of its
    // type, or at the end when the type is new.
    ASSERT_EQ(QTInsertChild(container_, 0, atom.type, atom.id, 0, 4, atom.data, &atomMade), noErr);
    made.push_back(atomMade);
  }
  // clang-format off
  const uint8_t expected[] = {
      0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,                     // container header
      0, 0, 0, 116, 's', 'e', 'a', 'n', 0, 0, 0, 1,           // root: size, type, ID
      0, 0, 0, 4, 0, 0, 0, 0,                                 // reserved, 4 children, reserved
      0, 0, 0, 24, 'w', 'h', 'a', 't', 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 's', 'm', 'p', 't',
      0, 0, 0, 24, 's', 'r', 'c', ' ', 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 's', 'r', 'c', 'A',
      0, 0, 0, 24, 's', 'r', 'c', ' ', 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 's', 'r', 'c', 'B',
      0, 0, 0, 24, 'w', 'p', 'I', 'D', 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1,
  };
  // clang-format on
  EXPECT_EQ(Contents(container_), std::vector<uint8_t>(std::begin(expected), std::end(expected)));
  // The first child starts at 12 + 20 = 32 and the others follow at steps of 24.
  EXPECT_EQ(made, (std::vector<QTAtom>{32, 56, 80, 104})) << "an atom is its header's offset";

  QTAtomID id = 0;
  EXPECT_EQ(QTFindChildByIndex(container_, 0, kSource, 2, &id), 80);
  EXPECT_EQ(id, 2);
  SInt16 index = 0;
  EXPECT_EQ(QTFindChildByID(container_, 0, kWipeID, 1, &index), 104);
  // The index counts within the type: 'wpID' is the fourth child of the root but the first of its
  // type.
  EXPECT_EQ(index, 1);
}

TEST_F(AtomContainerTest, NestedInsertGrowsEveryAncestor) {
  const QTAtom parent = Insert(0, FourCC("pare"), 1);
  const QTAtom middle = Insert(parent, FourCC("midl"), 5);
  const QTAtom leaf = Insert(middle, FourCC("leaf"), 9, {0xAB, 0xCD});
  // The sizes add up from the inside: the leaf is 20 + 2 = 22, the middle atom 42, the outer
  // parent 62 and the root 82. An insert must therefore enlarge every atom on the path to the
  // root, while the child count changes in the direct parent alone.
  EXPECT_EQ(Contents(container_), Layout()
                                      .ContainerHeader()
                                      .Root(20 + 20 + 20 + 22, 1)
                                      .Atom(20 + 20 + 22, FourCC("pare"), 1, 1)
                                      .Atom(20 + 22, FourCC("midl"), 5, 1)
                                      .Atom(22, FourCC("leaf"), 9, 0)
                                      .Raw({0xAB, 0xCD})
                                      .bytes());
  // The offsets taken earlier still hold, because each insert landed behind the headers of its
  // ancestors: the three atoms sit at 32, 52 and 72.
  EXPECT_EQ(QTFindChildByID(container_, middle, FourCC("leaf"), 9, nullptr), leaf);
  EXPECT_EQ(QTFindChildByIndex(container_, 0, FourCC("pare"), 1, nullptr), parent);
  // A second child of the outer parent lands after the whole first subtree.
  const QTAtom sibling = Insert(parent, FourCC("midl"), 6);
  // The leaf at 72 takes 22 bytes, so the new atom starts at 94, past everything nested in the
  // first 'midl'.
  EXPECT_EQ(sibling, leaf + 22);
  EXPECT_EQ(QTCountChildrenOfType(container_, parent, FourCC("midl")), 2);
  EXPECT_EQ(QTCountChildrenOfType(container_, middle, FourCC("leaf")), 1);
}

TEST_F(AtomContainerTest, IndexZeroGoesAfterTheLastSiblingOfItsType) {
  const QTAtomType a = FourCC("aaaa"), b = FourCC("bbbb");
  const QTAtom firstA = Insert(0, a, 1);
  const QTAtom firstB = Insert(0, b, 1);
  const QTAtom secondA = Insert(0, a, 2);
  EXPECT_EQ(secondA, firstA + 20) << "between the two types, not at the end of the root";
  // firstA is at 32 and firstB was at 52. The second 'aaaa' takes over offset 52 and pushes the
  // 'bbbb' atom to 72, so the value kept in firstB no longer names it.
  EXPECT_EQ(QTFindChildByIndex(container_, 0, b, 1, nullptr), firstB + 20);
  EXPECT_EQ(IDsByIndex(0, a), (std::vector<QTAtomID>{1, 2}));
}

TEST_F(AtomContainerTest, ExplicitIndexesPlaceTheAtomAmongItsType) {
  const QTAtomType t = FourCC("item"), other = FourCC("othr");
  // An atom of another type comes first, to show that the explicit indexes below count 'item'
  // atoms and not all children.
  Insert(0, other, 1);
  Insert(0, t, 10, {}, 1);  // the first of its type
  Insert(0, t, 20, {}, 1);  // before 10
  Insert(0, t, 30, {}, 2);  // between 20 and 10
  // The order grows from 10 to 20, 10 and then 20, 30, 10. With three atoms present, index 4 is
  // the highest an insert accepts.
  Insert(0, t, 40, {}, 4);  // one past the last: appended
  Insert(0, other, 2, {}, 0);
  EXPECT_EQ(IDsByIndex(0, t), (std::vector<QTAtomID>{20, 30, 10, 40}));
  EXPECT_EQ(IDsByIndex(0, other), (std::vector<QTAtomID>{1, 2}));
  // Indexes follow the bytes: each atom of the type lies after the one before it.
  QTAtom previous = 0;
  for (SInt16 index = 1; index <= 4; ++index) {
    const QTAtom atom = QTFindChildByIndex(container_, 0, t, index, nullptr);
    // Starting from 0, this requires strictly rising offsets, so index order and byte order agree.
    EXPECT_GT(atom, previous);
    previous = atom;
  }
}

TEST_F(AtomContainerTest, IDZeroTakesTheSmallestFreeID) {
  Insert(0, kHotSpot, 1);
  Insert(0, kHotSpot, 3);
  Insert(0, kSource, 2);  // another type's IDs do not count
  // IDs 1 and 3 are taken for this type, which leaves 2 as the smallest free one. The ID does not
  // decide the place: the atom is appended and gets index 3.
  const QTAtom assigned = Insert(0, kHotSpot, 0);
  QTAtomID id = 0;
  EXPECT_EQ(QTFindChildByIndex(container_, 0, kHotSpot, 3, &id), assigned);
  EXPECT_EQ(id, 2);
  // Now 1, 2 and 3 are taken, so this one gets 4.
  Insert(0, kHotSpot, 0);
  EXPECT_EQ(IDsByIndex(0, kHotSpot), (std::vector<QTAtomID>{1, 3, 2, 4}));
}

TEST_F(AtomContainerTest, RefusedInsertsLeaveTheContainerAsItWas) {
  // This leaf sits at offset 32 and takes 24 bytes. In the table, leaf + 4 therefore points at its
  // type field and leaf + 20 at its first data byte, and neither is the start of an atom.
  const QTAtom leaf = Insert(0, kWhat, 1, {1, 2, 3, 4});
  Insert(0, kSource, 1);
  const uint8_t datum[4] = {9, 9, 9, 9};
  // One 'src ' atom exists, so an insert may use index 1 or 2 and index 3 is refused. The snapshot
  // is taken once before the loop, so a case that changed the container would also fail the cases
  // after it.
  const struct Case {
    const char* name;
    QTAtom parent;
    QTAtomType type;
    QTAtomID id;
    SInt16 index;
    SInt32 dataSize;
    const void* data;
    OSErr expected;
  } cases[] = {
      {"same type and ID", 0, kSource, 1, 0, 4, datum, duplicateAtomTypeAndIDErr},
      {"negative index", 0, kSource, 2, -1, 4, datum, atomIndexInvalidErr},
      {"index two past the last", 0, kSource, 2, 3, 4, datum, atomIndexInvalidErr},
      {"parent holds data", leaf, kSource, 1, 0, 4, datum, cannotBeLeafAtomErr},
      {"parent inside a header", leaf + 4, kSource, 1, 0, 4, datum, invalidAtomErr},
      {"parent inside data", leaf + 20, kSource, 1, 0, 4, datum, invalidAtomErr},
      {"parent past the end", 4000, kSource, 1, 0, 4, datum, invalidAtomErr},
      {"negative parent", -32, kSource, 1, 0, 4, datum, invalidAtomErr},
      {"parent in the container header", 4, kSource, 1, 0, 4, datum, invalidAtomErr},
      {"negative data size", 0, kSource, 2, 0, -1, datum, paramErr},
      {"nil data with a size", 0, kSource, 2, 0, 4, nullptr, paramErr},
  };
  const auto before = Contents(container_);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A non-zero start value proves that a refused insert writes 0 to the out-parameter.
    QTAtom made = 77;
    EXPECT_EQ(QTInsertChild(container_, c.parent, c.type, c.id, c.index, c.dataSize, c.data, &made),
              c.expected);
    EXPECT_EQ(GetMoviesError(), c.expected);
    EXPECT_EQ(made, 0);
    EXPECT_EQ(Contents(container_), before);
  }
}

TEST_F(AtomContainerTest, InsertCopiesDataThatLiesInTheContainerItself) {
  std::vector<uint8_t> pattern(3000);
  // 13 is odd, so the pattern repeats after 256 bytes and not sooner; a copy taken from a place
  // shifted by less than that would differ.
  for (size_t i = 0; i < pattern.size(); ++i) pattern[i] = uint8_t(i * 13 + 1);
  const QTAtom original = Insert(0, kWhat, 1, pattern);
  // Growing by another 3000 bytes may move the block out from under the pointer.
  const void* inside = *container_ + original + 20;
  QTAtom copy = 0;
  ASSERT_EQ(QTInsertChild(container_, 0, kWhat, 2, 0, 3000, inside, &copy), noErr);
  const auto bytes = Contents(container_);
  // The 32 bytes of an empty container plus two atoms of 20 + 3000 bytes.
  ASSERT_EQ(bytes.size(), 32u + 2 * 3020u);
  // The copy is the last atom, so its data runs from the end of its header to the end of the
  // handle.
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + copy + 20, bytes.end()), pattern);

  // A range that starts inside the block but runs past its end is the caller's mistake.
  const void* nearEnd = *container_ + bytes.size() - 10;
  // Just 10 bytes are left in the block at nearEnd, but 20 are asked for. The pointer was taken
  // from *container_ again because the insert above may have moved the block.
  EXPECT_EQ(QTInsertChild(container_, 0, kWhat, 3, 0, 20, nearEnd, nullptr), paramErr);
  EXPECT_EQ(Contents(container_), bytes);
}

TEST_F(AtomContainerTest, AnEmptyAtomCanTakeChildrenLater) {
  const QTAtom parent = Insert(0, kHotSpotParent, 1);
  EXPECT_EQ(QTCountChildrenOfType(container_, parent, kHotSpot), 0);
  EXPECT_EQ(GetMoviesError(), noErr);
  // An atom without data and without children may still become a parent. One that holds data may
  // not, as the refused inserts show.
  Insert(parent, kHotSpot, 7, {1});
  EXPECT_EQ(QTCountChildrenOfType(container_, parent, kHotSpot), 1);
  EXPECT_EQ(QTCountChildrenOfType(container_, 0, kHotSpot), 0) << "a grandchild is no child";
}

TEST_F(AtomContainerTest, VRWorldAndNodeRecordsAreReadTheWayTheMembersDo) {
  // A world: the node parent holding one ID atom per node.
  const QTAtom nodes = Insert(0, kNodeParent, 1);
  // These nodes go in before the hot-spot parents, which land behind them, so `nodes` stays a
  // valid offset for the misses below.
  for (QTAtomID node : {1, 2, 3}) Insert(nodes, kNodeID, node, {0, 0, 0, 0});
  const QTAtom parent = QTFindChildByIndex(container_, 0, kNodeParent, 1, nullptr);
  EXPECT_EQ(parent, nodes);
  EXPECT_EQ(QTCountChildrenOfType(container_, parent, kNodeID), 3);

  // Node information: the hot-spot parent (ID 1) after another atom, two hot spots.
  Insert(0, kHotSpotParent, 2);
  // The parent with ID 1 goes in after the one with ID 2, so searching by ID must report index 2
  // and not 1.
  const QTAtom hotSpots = Insert(0, kHotSpotParent, 1);
  Insert(hotSpots, kHotSpot, 71, {1, 2});
  Insert(hotSpots, kHotSpot, 90, {3, 4});
  SInt16 index = 0;
  EXPECT_EQ(QTFindChildByID(container_, 0, kHotSpotParent, 1, &index), hotSpots);
  EXPECT_EQ(index, 2);
  EXPECT_EQ(QTCountChildrenOfType(container_, hotSpots, kHotSpot), 2);
  QTAtomID id = 0;
  EXPECT_NE(QTFindChildByIndex(container_, hotSpots, kHotSpot, 2, &id), 0);
  EXPECT_EQ(id, 90);

  // Each lookup is wrapped in a function so that it runs inside the loop, right before
  // GetMoviesError is read; run earlier, the lookups would overwrite one another's error. An index
  // below 1 is invalid, while an index past the last is merely not found, unlike in an insert.
  // nodes + 20 is the first 'vrni' atom, since a first child follows directly on its parent's
  // header; it holds data, and searching it finds nothing instead of failing as an invalid atom.
  const struct Miss {
    const char* name;
    std::function<QTAtom()> find;
    OSErr expected;
  } misses[] = {
      {"index 0", [&] { return QTFindChildByIndex(container_, hotSpots, kHotSpot, 0, nullptr); },
       atomIndexInvalidErr},
      {"negative index",
       [&] { return QTFindChildByIndex(container_, hotSpots, kHotSpot, -3, nullptr); },
       atomIndexInvalidErr},
      {"index past the last",
       [&] { return QTFindChildByIndex(container_, hotSpots, kHotSpot, 3, nullptr); },
       cannotFindAtomErr},
      {"no such type", [&] { return QTFindChildByIndex(container_, 0, kWhat, 1, nullptr); },
       cannotFindAtomErr},
      {"no such ID", [&] { return QTFindChildByID(container_, hotSpots, kHotSpot, 72, nullptr); },
       cannotFindAtomErr},
      {"children of a leaf",
       [&] { return QTFindChildByIndex(container_, nodes + 20, kHotSpot, 1, nullptr); },
       cannotFindAtomErr},
      {"parent not an atom",
       [&] { return QTFindChildByID(container_, hotSpots + 1, kHotSpot, 71, nullptr); },
       invalidAtomErr},
  };
  for (const Miss& miss : misses) {
    SCOPED_TRACE(miss.name);
    EXPECT_EQ(miss.find(), 0);
    EXPECT_EQ(GetMoviesError(), miss.expected);
  }
  // What a miss leaves in the out-parameters is defined: no stale ID or index.
  id = 55;
  EXPECT_EQ(QTFindChildByIndex(container_, hotSpots, kHotSpot, 3, &id), 0);
  EXPECT_EQ(id, 0);
  index = 55;
  EXPECT_EQ(QTFindChildByID(container_, hotSpots, kHotSpot, 72, &index), 0);
  EXPECT_EQ(index, 0);
  // The count is 0 for a parent that is no atom as well, so a caller must read the error to tell
  // it from an empty parent.
  EXPECT_EQ(QTCountChildrenOfType(container_, hotSpots + 1, kHotSpot), 0);
  EXPECT_EQ(GetMoviesError(), invalidAtomErr);
}

TEST_F(AtomContainerTest, TheRootsOwnOffsetNamesTheContainerToo) {
  Insert(0, kWhat, 1);
  // Parent 0 and the offset of the root atom lead to the same children.
  EXPECT_EQ(QTCountChildrenOfType(container_, qt::atomcontainers::kRootAtomOffset, kWhat), 1);
}

TEST_F(AtomContainerTest, CopyOfTheWholeContainerIsByteForByte) {
  Insert(0, kWhat, 1, {'d', 's', 'l', 'v'});
  const QTAtom parent = Insert(0, kHotSpotParent, 1);
  Insert(parent, kHotSpot, 4, {5, 6, 7});
  QTAtomContainer copy = nullptr;
  // Atom 0 copies the container as it is. The root is not wrapped in a second root, unlike a
  // copied subtree.
  ASSERT_EQ(QTCopyAtom(container_, 0, &copy), noErr);
  ASSERT_NE(copy, nullptr);
  EXPECT_NE(copy, container_);
  const auto bytes = Contents(container_);
  EXPECT_EQ(Contents(copy), bytes);

  // The copy is a container of its own: it outlives the original and takes atoms alone.
  ASSERT_EQ(QTDisposeAtomContainer(container_), noErr);
  // Keeps TearDown from disposing of the handle a second time.
  container_ = nullptr;
  EXPECT_EQ(Contents(copy), bytes);
  EXPECT_EQ(QTInsertChild(copy, 0, kWhat, 2, 0, 0, nullptr, nullptr), noErr);
  // The copied 'what' atom with ID 1 and the one just added.
  EXPECT_EQ(QTCountChildrenOfType(copy, 0, kWhat), 2);
  EXPECT_EQ(QTDisposeAtomContainer(copy), noErr);
}

TEST_F(AtomContainerTest, CopyOfASubtreeBecomesTheOnlyChildOfANewRoot) {
  Insert(0, kWhat, 1, {1, 2, 3, 4});
  const QTAtom parent = Insert(0, kHotSpotParent, 1);
  Insert(parent, kHotSpot, 4, {5, 6, 7});
  Insert(parent, kHotSpot, 8, {});
  const auto source = Contents(container_);
  // The parent is the last child of the root, so its subtree runs to the end of the handle. It
  // starts at 32 + 24 = 56 and takes 20 + 23 + 20 = 63 bytes, which makes the new root 83 bytes
  // long.
  const uint32_t subtreeSize = uint32_t(source.size()) - uint32_t(parent);

  QTAtomContainer copy = nullptr;
  ASSERT_EQ(QTCopyAtom(container_, parent, &copy), noErr);
  EXPECT_EQ(Contents(copy), Layout()
                                .ContainerHeader()
                                .Root(20 + subtreeSize, 1)
                                .Raw(std::vector<uint8_t>(source.begin() + parent, source.end()))
                                .bytes());
  const QTAtom copied = QTFindChildByID(copy, 0, kHotSpotParent, 1, nullptr);
  // In the copy the subtree moves from 56 to 32, the place of the first child. No bytes inside it
  // need to change, because sizes and counts do not depend on position.
  EXPECT_EQ(copied, 32);
  QTAtomID id = 0;
  EXPECT_NE(QTFindChildByIndex(copy, copied, kHotSpot, 2, &id), 0);
  EXPECT_EQ(id, 8);
  EXPECT_EQ(Contents(container_), source) << "copying leaves the source alone";
  // `copy` is about to be reused for another container, so this one has to be disposed of first.
  QTDisposeAtomContainer(copy);

  // A leaf copies with its data.
  ASSERT_EQ(QTCopyAtom(container_, 32, &copy), noErr);
  // Offset 32 is the 'what' leaf: 24 bytes under a new 20-byte root make 44.
  EXPECT_EQ(Contents(copy),
            Layout().ContainerHeader().Root(44, 1).Atom(24, kWhat, 1, 0).Raw({1, 2, 3, 4}).bytes());
  QTDisposeAtomContainer(copy);
}

TEST_F(AtomContainerTest, CopyRefusesWhatIsNotAnAtom) {
  Insert(0, kWhat, 1, {1, 2, 3, 4});
  // An arbitrary non-nil value that is not dereferenced; it shows that a failed copy stores nil in
  // the out-parameter.
  QTAtomContainer copy = reinterpret_cast<QTAtomContainer>(0x1234);
  // One byte into the leaf's header, which starts at 32.
  EXPECT_EQ(QTCopyAtom(container_, 33, &copy), invalidAtomErr);
  EXPECT_EQ(GetMoviesError(), invalidAtomErr);
  EXPECT_EQ(copy, nullptr);
  EXPECT_EQ(QTCopyAtom(container_, 0, nullptr), paramErr);
}

TEST_F(AtomContainerTest, KeepsReservedFieldsThatOthersWrote) {
  // Another tool's container with non-zero reserved bytes and lock count.
  auto foreign =
      Layout().ContainerHeader().Root(44, 1).Atom(24, kWhat, 1, 0).Raw({1, 2, 3, 4}).bytes();
  // The values are non-zero so that an insert which rebuilt the headers, instead of patching size
  // and count, would be noticed.
  foreign[3] = 0x55;             // container header reserved
  foreign[11] = 0x01;            // lock count
  foreign[12 + 20 + 13] = 0x66;  // the leaf's first reserved field
  foreign[12 + 20 + 16] = 0x77;  // and its second
  Handle h = HandleHolding(foreign);
  ASSERT_EQ(QTInsertChild(h, 0, kSource, 1, 0, 0, nullptr, nullptr), noErr);
  auto expected = foreign;
  // Byte 15 is the low byte of the root's size: 44 plus the new 20-byte atom. The child count two
  // lines below ends 15 bytes into the root's header. Everything else must stay as the other tool
  // wrote it.
  expected[15] = 64;      // root size
  expected[12 + 15] = 2;  // root child count
  const auto tail = Layout().Atom(20, kSource, 1, 0).bytes();
  expected.insert(expected.end(), tail.begin(), tail.end());
  EXPECT_EQ(Contents(h), expected);
  DisposeHandle(h);
}

TEST_F(AtomContainerTest, MemoryFailuresLeaveTheContainerAsItWas) {
  Insert(0, kWhat, 1, {1, 2, 3, 4});
  const auto before = Contents(container_);
  // The resize fails after the arguments were accepted, so the insert must not have changed a size
  // or count by then.
  QTRuntimeInjectFailure("SetHandleSize", memFullErr, 0, 1);
  EXPECT_EQ(QTInsertChild(container_, 0, kWhat, 2, 0, 4, before.data(), nullptr), memFullErr);
  EXPECT_EQ(GetMoviesError(), memFullErr);
  EXPECT_EQ(Contents(container_), before);

  // A locked handle cannot move, so it cannot grow past its room.
  HLock(container_);
  // Large enough that the block has to grow, which the lock forbids.
  const std::vector<uint8_t> big(4096, 1);
  EXPECT_EQ(QTInsertChild(container_, 0, kWhat, 2, 0, SInt32(big.size()), big.data(), nullptr),
            memFullErr);
  EXPECT_EQ(Contents(container_), before);
  HUnlock(container_);

  // Two failures, one for the new container and one for the copy below.
  QTRuntimeInjectFailure("NewHandle", memFullErr, 0, 2);
  QTAtomContainer made = reinterpret_cast<QTAtomContainer>(0x1234);
  EXPECT_EQ(QTNewAtomContainer(&made), memFullErr);
  EXPECT_EQ(made, nullptr);
  // Set again because the failed call above left nil here, which would hide whether QTCopyAtom
  // writes it.
  made = reinterpret_cast<QTAtomContainer>(0x1234);
  EXPECT_EQ(QTCopyAtom(container_, 0, &made), memFullErr);
  EXPECT_EQ(made, nullptr);
}

TEST_F(AtomContainerTest, InjectedFailuresReachEveryCall) {
  QTRuntimeInjectFailure("QTInsertChild", invalidAtomErr, 0, 1);
  // The arguments are valid, so the error can come only from the injection.
  EXPECT_EQ(QTInsertChild(container_, 0, kWhat, 1, 0, 0, nullptr, nullptr), invalidAtomErr);
  EXPECT_EQ(QTCountChildrenOfType(container_, 0, kWhat), 0) << "the failed insert did nothing";
  QTRuntimeInjectFailure("QTCountChildrenOfType", paramErr, 0, 1);
  // The failure is tied to the name of a call, so this insert goes through and the count after it
  // is the one that fails.
  Insert(0, kWhat, 1);
  EXPECT_EQ(QTCountChildrenOfType(container_, 0, kWhat), 0);
  EXPECT_EQ(GetMoviesError(), paramErr);
  // The single injected failure is used up, and the atom had been there all along.
  EXPECT_EQ(QTCountChildrenOfType(container_, 0, kWhat), 1);
}

// --- Handles whose bytes are not a container ------------------------------------------

struct Malformed {
  // Labels the case in failure messages and, reduced to letters and digits, in the test's name.
  const char* name;
  std::vector<uint8_t> bytes;
};

// gtest finds this by argument-dependent lookup and prints the name; without it a failing case
// would be shown as raw object bytes.
void PrintTo(const Malformed& malformed, std::ostream* out) { *out << malformed.name; }

std::vector<uint8_t> Chain(int depth) {
  // depth nested atoms, each the only child of the one before, the innermost empty.
  Layout layout;
  // The root holds all nested headers: for a depth of 2 it is 60 bytes, the first nested atom 40
  // and the innermost 20. The atom at level n starts at 12 + 20 * n.
  layout.ContainerHeader().Root(uint32_t(20 * (depth + 1)), depth > 0 ? 1 : 0);
  for (int level = 1; level <= depth; ++level) {
    layout.Atom(uint32_t(20 * (depth - level + 1)), FourCC("nest"), 1, level < depth ? 1 : 0);
  }
  return layout.bytes();
}

// Each entry breaks the format in a different place. Where a child is at fault, the root's size
// still matches the handle, so a check of the root alone would let it pass. In "grandchild past
// its parent" the root is a correct 20 + 40 + 20 = 80, but the 40-byte parent has 20 bytes left
// for a child that claims 24.
std::vector<Malformed> MalformedContainers() {
  // Some counts can be refused by arithmetic: a root of 40 bytes has room for one 20-byte header,
  // not 0xFFFF, and the 30-byte parent has 10 bytes left, less than one header. The deepest chain
  // is about 2 MB of well-formed headers; a walk that recursed without a depth limit could run out
  // of stack on it.
  const QTAtomType t = FourCC("leaf");
  return {
      {"empty handle", {}},
      {"container header only", Layout().ContainerHeader().bytes()},
      {"root header cut short", Layout().ContainerHeader().Word(20).Word(FourCC("sean")).bytes()},
      {"root smaller than a header", Layout().ContainerHeader().Root(19, 0).bytes()},
      {"root size past the handle", Layout().ContainerHeader().Root(21, 0).bytes()},
      {"root size of 4 GB", Layout().ContainerHeader().Root(0xFFFFFFF8u, 0).bytes()},
      {"bytes after the root", Layout().ContainerHeader().Root(20, 0).Raw({0}).bytes()},
      {"root not 'sean'", Layout().ContainerHeader().Atom(20, FourCC("moov"), 1, 0).bytes()},
      {"root holding data", Layout().ContainerHeader().Root(24, 0).Word(7).bytes()},
      {"more children than bytes", Layout()
                                       .ContainerHeader()
                                       .Root(64, 2)
                                       .Atom(44, t, 1, 0)
                                       .Raw(std::vector<uint8_t>(24, 0))
                                       .bytes()},
      {"child count that cannot fit",
       Layout().ContainerHeader().Root(40, 0xFFFF).Atom(20, t, 1, 0).bytes()},
      {"fewer children than bytes",
       Layout().ContainerHeader().Root(60, 1).Atom(20, t, 1, 0).Atom(20, t, 2, 0).bytes()},
      {"child of size 0", Layout().ContainerHeader().Root(40, 1).Atom(0, t, 1, 0).bytes()},
      {"child smaller than a header",
       Layout().ContainerHeader().Root(40, 1).Atom(8, t, 1, 0).bytes()},
      {"child past the root",
       Layout().ContainerHeader().Root(44, 1).Atom(28, t, 1, 0).Word(0).bytes()},
      {"grandchild past its parent",
       Layout()
           .ContainerHeader()
           .Root(80, 2)
           .Atom(40, FourCC("pare"), 1, 1)
           .Atom(24, t, 1, 0)  // 4 bytes past its parent, into the next sibling
           .Atom(20, t, 2, 0)
           .bytes()},
      {"nested child count that cannot fit", Layout()
                                                 .ContainerHeader()
                                                 .Root(50, 1)
                                                 .Atom(30, FourCC("pare"), 1, 1)
                                                 .Word(20)
                                                 .Word(t)
                                                 .Half(0)
                                                 .bytes()},
      {"nested deeper than allowed", Chain(qt::atomcontainers::kMaxAtomDepth + 1)},
      {"nested absurdly deep", Chain(100000)},
  };
}

class MalformedContainerTest : public ::testing::TestWithParam<Malformed> {};

TEST_P(MalformedContainerTest, EveryCallRefusesIt) {
  Handle h = NewHandle(Size(GetParam().bytes.size()));
  ASSERT_NE(h, nullptr);
  // An empty vector may return a null data pointer, which memcpy must not be given even for a size
  // of 0.
  if (!GetParam().bytes.empty()) std::memcpy(*h, GetParam().bytes.data(), GetParam().bytes.size());
  const auto before = Contents(h);
  const QTAtomType t = FourCC("leaf");

  EXPECT_EQ(QTCountChildrenOfType(h, 0, t), 0);
  EXPECT_EQ(GetMoviesError(), invalidAtomContainerErr);
  QTAtomID id = 9;
  EXPECT_EQ(QTFindChildByIndex(h, 0, t, 1, &id), 0);
  EXPECT_EQ(GetMoviesError(), invalidAtomContainerErr);
  EXPECT_EQ(id, 0);
  EXPECT_EQ(QTFindChildByID(h, 0, t, 1, nullptr), 0);
  EXPECT_EQ(GetMoviesError(), invalidAtomContainerErr);
  // ID 3 is used by no entry in the table, so a refusal cannot be mistaken for a duplicate.
  EXPECT_EQ(QTInsertChild(h, 0, t, 3, 0, 0, nullptr, nullptr), invalidAtomContainerErr);
  QTAtomContainer copy = nullptr;
  EXPECT_EQ(QTCopyAtom(h, 0, &copy), invalidAtomContainerErr);
  EXPECT_EQ(copy, nullptr);
  // Neither the lookups nor the refused insert and copy may repair or alter the bytes.
  EXPECT_EQ(Contents(h), before);
  DisposeHandle(h);
}

INSTANTIATE_TEST_SUITE_P(Bytes, MalformedContainerTest, ::testing::ValuesIn(MalformedContainers()),
                         [](const auto& info) {
                           // gtest accepts letters, digits and underscores in a parameter name and
                           // needs each name to be unique. "root not 'sean'" becomes rootnotsean,
                           // so two entries must differ in more than spaces or punctuation.
                           std::string name;
                           for (const char c : std::string(info.param.name)) {
                             // The cast is needed because isalnum is undefined for negative
                             // values, which a plain char can hold.
                             if (std::isalnum(static_cast<unsigned char>(c))) name += c;
                           }
                           return name;
                         });

TEST(AtomContainerDepth, NestingUpToTheLimitIsAContainer) {
  Handle h = HandleHolding(Chain(qt::atomcontainers::kMaxAtomDepth));
  // The innermost atom is the last header; it can be found from its parent.
  const QTAtom innermost = QTAtom(12 + 20 * qt::atomcontainers::kMaxAtomDepth);
  // Every atom in the chain starts 20 bytes after its parent, so innermost - 20 is the parent's
  // offset.
  EXPECT_EQ(QTFindChildByIndex(h, innermost - 20, FourCC("nest"), 1, nullptr), innermost);
  EXPECT_EQ(GetMoviesError(), noErr);
  // But it takes no children: the container would then nest too deep to read back.
  const auto before = Contents(h);
  // The atom itself is valid, so the refusal is paramErr and not one of the invalid atom or
  // container errors.
  EXPECT_EQ(QTInsertChild(h, innermost, FourCC("nest"), 1, 0, 0, nullptr, nullptr), paramErr);
  EXPECT_EQ(Contents(h), before);
  DisposeHandle(h);
}

// --- Handles that are not live --------------------------------------------------------

TEST(AtomContainerHandles, NilDisposedAndEmptiedHandlesAreRefused) {
  // The disposed handle is made and released before `emptied` is created, so the memWZErr cases
  // also depend on its value not being handed out again.
  QTAtomContainer disposed = nullptr;
  ASSERT_EQ(QTNewAtomContainer(&disposed), noErr);
  ASSERT_EQ(QTDisposeAtomContainer(disposed), noErr);
  QTAtomContainer emptied = nullptr;
  ASSERT_EQ(QTNewAtomContainer(&emptied), noErr);
  // Frees the block but keeps the handle, whose master pointer becomes nil. That is why it reports
  // the same error as a nil handle, while a disposed handle is not recognised as a handle at all.
  EmptyHandle(emptied);

  const struct Case {
    const char* name;
    QTAtomContainer container;
    OSErr expected;
  } cases[] = {
      {"nil", nullptr, nilHandleErr},
      {"disposed", disposed, memWZErr},
      {"emptied", emptied, nilHandleErr},
  };
  const QTAtomType t = FourCC("leaf");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A non-zero start value, so the 0 expected below must have been written by the refused call.
    QTAtom made = 5;
    EXPECT_EQ(QTInsertChild(c.container, 0, t, 1, 0, 0, nullptr, &made), c.expected);
    EXPECT_EQ(made, 0);
    QTAtomContainer copy = nullptr;
    EXPECT_EQ(QTCopyAtom(c.container, 0, &copy), c.expected);
    EXPECT_EQ(copy, nullptr);
    EXPECT_EQ(QTFindChildByIndex(c.container, 0, t, 1, nullptr), 0);
    EXPECT_EQ(GetMoviesError(), c.expected);
    EXPECT_EQ(QTFindChildByID(c.container, 0, t, 1, nullptr), 0);
    EXPECT_EQ(GetMoviesError(), c.expected);
    EXPECT_EQ(QTCountChildrenOfType(c.container, 0, t), 0);
    EXPECT_EQ(GetMoviesError(), c.expected);
  }
  EXPECT_EQ(QTDisposeAtomContainer(nullptr), nilHandleErr);
  EXPECT_EQ(QTDisposeAtomContainer(disposed), memWZErr) << "disposing twice is refused";
  // Comes after the loop because it ends the handle's life; the cases above need it emptied but
  // still live.
  EXPECT_EQ(QTDisposeAtomContainer(emptied), noErr) << "an emptied handle is still live";
  EXPECT_EQ(QTNewAtomContainer(nullptr), paramErr);
}

}  // namespace
