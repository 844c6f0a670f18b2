// Memory Manager handles: sizes, growth, locking, copies that overlap, and bad handles.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "api/MacMemory.h"
#include "api/RuntimeHooks.h"
#include "support/HandleBytes.h"

namespace {

// Byte i is seed + 7 * i, cut to eight bits, so Pattern(4, 3) gives 3, 10, 17, 24. Values repeat
// only after 256 bytes, which makes a copy shifted by a few bytes show up. Equal arguments give
// equal bytes, so tests call it again instead of keeping a copy.
std::vector<uint8_t> Pattern(std::size_t size, uint8_t seed) {
  std::vector<uint8_t> bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(seed + i * 7);
  return bytes;
}

using qt::test::Contents;
using qt::test::HandleHolding;

class HandlesTest : public ::testing::Test {
 protected:
  // Injected failures outlive the test that set them. GoogleTest runs this even after an ASSERT
  // has left the test early, so a failure not yet used up cannot hit the next test's allocations.
  void TearDown() override { QTRuntimeClearInjectedFailures(); }
};

TEST_F(HandlesTest, NewHandleGivesALiveBlockOfTheAskedSize) {
  for (Size size : {0, 1, 15, 16, 17, 4096, 1 << 20}) {
    SCOPED_TRACE(size);
    Handle h = NewHandle(size);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(MemError(), noErr);
    EXPECT_NE(*h, nullptr) << "even an empty block has a master pointer";
    EXPECT_EQ(GetHandleSize(h), size);
    const auto pattern = Pattern(static_cast<std::size_t>(size), 3);
    // An empty vector's data() may be null, and memcpy must not be given a null pointer even for
    // zero bytes.
    if (size > 0) std::memcpy(*h, pattern.data(), pattern.size());
    EXPECT_EQ(Contents(h), pattern);

    Handle cleared = NewHandleClear(size);
    ASSERT_NE(cleared, nullptr);
    EXPECT_EQ(Contents(cleared), std::vector<uint8_t>(static_cast<std::size_t>(size), 0));
    DisposeHandle(cleared);
    DisposeHandle(h);
    EXPECT_EQ(MemError(), noErr);
  }
}

struct BadSize {
  Size size;
  OSErr error;
};

TEST_F(HandlesTest, ImpossibleSizesFailWithAClearErrorAndChangeNothing) {
  // Negative sizes expect memSCErr; sizes above kMaxHandleSize expect memFullErr. Both ends of the
  // Size range are included, so arithmetic on the size that wraps would be noticed.
  const BadSize cases[] = {{-1, memSCErr},
                           {INT32_MIN, memSCErr},
                           {kMaxHandleSize + 1, memFullErr},
                           {INT32_MAX, memFullErr}};
  Handle existing = HandleHolding(Pattern(24, 9));
  for (const BadSize& bad : cases) {
    SCOPED_TRACE(bad.size);
    EXPECT_EQ(NewHandle(bad.size), nullptr);
    EXPECT_EQ(MemError(), bad.error);
    EXPECT_EQ(NewHandleClear(bad.size), nullptr);
    EXPECT_EQ(MemError(), bad.error);

    SetHandleSize(existing, bad.size);
    EXPECT_EQ(MemError(), bad.error);
    EXPECT_EQ(Contents(existing), Pattern(24, 9));

    Handle made = reinterpret_cast<Handle>(&existing);  // must be overwritten with nil
    // One byte of source is enough only because the calls must refuse the size before they read
    // anything.
    const uint8_t byte = 1;
    EXPECT_EQ(PtrToHand(&byte, &made, bad.size), bad.error);
    EXPECT_EQ(made, nullptr);
    EXPECT_EQ(PtrToXHand(&byte, existing, bad.size), bad.size < 0 ? memSCErr : memFullErr);
    EXPECT_EQ(Contents(existing), Pattern(24, 9));
  }
  DisposeHandle(existing);
}

TEST_F(HandlesTest, ResizingKeepsTheLeadingBytesAndZeroesNewOnes) {
  const auto original = Pattern(10, 1);
  Handle h = HandleHolding(original);
  // Growing past the block's room moves it; the contents must come along.
  for (Size size : {11, 100, 5000, 1 << 20}) {
    SCOPED_TRACE(size);
    SetHandleSize(h, size);
    ASSERT_EQ(MemError(), noErr);
    ASSERT_EQ(GetHandleSize(h), size);
    // Each step starts again from the ten original bytes: at size 100 the handle must hold those
    // ten and then 90 zeros, whatever the earlier growth did.
    auto expected = original;
    expected.resize(static_cast<std::size_t>(size), 0);
    EXPECT_EQ(Contents(h), expected);
  }
  // Shrinking and growing again inside the same block must not bring old bytes back.
  SetHandleSize(h, 3);
  EXPECT_EQ(Contents(h), std::vector<uint8_t>(original.begin(), original.begin() + 3));
  // The first three bytes are 1, 8, 15. Byte 3 held 22 before the shrink, so it reads as zero here
  // only if growth clears the bytes it takes back.
  SetHandleSize(h, 50);
  auto expected = std::vector<uint8_t>(original.begin(), original.begin() + 3);
  expected.resize(50, 0);
  EXPECT_EQ(Contents(h), expected);
  DisposeHandle(h);
}

TEST_F(HandlesTest, AppendingByteByByteBuildsTheWholeSequence) {
  // Starting from size 0 makes the first append grow an empty block.
  Handle h = NewHandle(0);
  std::vector<uint8_t> expected;
  for (int i = 0; i < 20000; ++i) {
    const auto byte = static_cast<uint8_t>(i * 31);
    // ASSERT stops at the first failed append; EXPECT could report up to 20000 of them.
    ASSERT_EQ(PtrAndHand(&byte, h, 1), noErr);
    expected.push_back(byte);
  }
  EXPECT_EQ(Contents(h), expected);
  DisposeHandle(h);
}

TEST_F(HandlesTest, ALockedHandleNeverMovesAndCannotGrowPastItsBlock) {
  const auto original = Pattern(16, 5);
  Handle h = HandleHolding(original);
  HLock(h);
  EXPECT_EQ(HGetState(h) & kHandleIsLocked, kHandleIsLocked);
  // The master pointer is kept so that each later step, refused or not, can be checked to have
  // left the block in place.
  const Ptr lockedAt = *h;

  SetHandleSize(h, 1 << 20);
  EXPECT_EQ(MemError(), memFullErr);
  EXPECT_EQ(*h, lockedAt);
  EXPECT_EQ(Contents(h), original);
  // 16 + 1024 bytes do not fit the locked block, so the append must be refused whole, with no part
  // of the new bytes written.
  const std::vector<uint8_t> more(1024, 0xEE);
  EXPECT_EQ(PtrAndHand(more.data(), h, static_cast<SInt32>(more.size())), memFullErr);
  EXPECT_EQ(Contents(h), original);
  EmptyHandle(h);
  EXPECT_EQ(MemError(), memPurErr);
  EXPECT_EQ(*h, lockedAt);

  SetHandleSize(h, 8);  // shrinking never moves a block
  EXPECT_EQ(MemError(), noErr);
  EXPECT_EQ(*h, lockedAt);
  EXPECT_EQ(Contents(h), std::vector<uint8_t>(original.begin(), original.begin() + 8));

  HUnlock(h);
  EXPECT_EQ(HGetState(h) & kHandleIsLocked, 0);
  // The same size was refused under the lock; its success now shows that the lock was the only
  // obstacle.
  SetHandleSize(h, 1 << 20);
  EXPECT_EQ(MemError(), noErr);
  EXPECT_EQ(GetHandleSize(h), 1 << 20);
  DisposeHandle(h);
}

TEST_F(HandlesTest, StateFlagsRoundTripAndHSetStateLocks) {
  Handle h = NewHandle(4);
  EXPECT_EQ(HGetState(h), 0);
  HPurge(h);
  EXPECT_EQ(HGetState(h), kHandleIsPurgeable);
  HNoPurge(h);
  EXPECT_EQ(HGetState(h), 0);

  HSetState(h, static_cast<SInt8>(kHandleIsLocked | kHandleIsResource | 0x01));
  EXPECT_EQ(HGetState(h), static_cast<SInt8>(kHandleIsLocked | kHandleIsResource))
      << "bits without a meaning are not kept";
  SetHandleSize(h, 1 << 16);
  EXPECT_EQ(MemError(), memFullErr) << "HSetState locked the handle";
  // HSetState replaces the flags as a whole, so 0 also unlocks, and the growth that just failed
  // can go through.
  HSetState(h, 0);
  SetHandleSize(h, 1 << 16);
  EXPECT_EQ(MemError(), noErr);
  DisposeHandle(h);
}

TEST_F(HandlesTest, EmptiedHandlesStayLiveWithoutABlock) {
  Handle h = HandleHolding(Pattern(12, 2));
  EmptyHandle(h);
  EXPECT_EQ(MemError(), noErr);
  EXPECT_EQ(*h, nullptr);
  // An emptied handle and a bad one both report size 0; only MemError tells them apart, noErr here
  // against nilHandleErr or memWZErr.
  EXPECT_EQ(GetHandleSize(h), 0);
  EXPECT_EQ(MemError(), noErr);
  // HandToHand writes through the address it is given, so it gets a second variable and h stays
  // available for the checks below.
  Handle copy = h;
  EXPECT_EQ(HandToHand(&copy), nilHandleErr);
  EXPECT_EQ(HandAndHand(h, h), nilHandleErr);

  SetHandleSize(h, 5);  // an emptied handle gets a new block
  EXPECT_EQ(MemError(), noErr);
  EXPECT_EQ(Contents(h), std::vector<uint8_t>(5, 0));
  DisposeHandle(h);

  Handle empty = NewEmptyHandle();
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(*empty, nullptr);
  const uint8_t bytes[3] = {7, 8, 9};
  EXPECT_EQ(PtrAndHand(bytes, empty, 3), noErr);
  EXPECT_EQ(Contents(empty), std::vector<uint8_t>({7, 8, 9}));
  DisposeHandle(empty);
}

// Every call that takes a handle, made with a bad one; each must report the error in its
// result or MemError, and none may touch the handle's memory.
struct HandleUse {
  const char* call;
  // Brings each call to one OSErr, taken from its result or from MemError, so that one loop can
  // check them all.
  std::function<OSErr(Handle)> use;
};

// The lambdas return OSErr(1) when the call's visible effect is wrong, such as a nonzero size for
// a bad handle. It matches neither error the tests expect, so the row fails.
std::vector<HandleUse> HandleUses() {
  // Static because the lambdas run after this function has returned; it also lets them use the
  // byte without capturing it.
  static uint8_t byte = 1;
  return {
      {"GetHandleSize", [](Handle h) { return GetHandleSize(h) == 0 ? MemError() : OSErr(1); }},
      {"SetHandleSize", [](Handle h) { SetHandleSize(h, 4); return MemError(); }},
      {"HLock", [](Handle h) { HLock(h); return MemError(); }},
      {"HUnlock", [](Handle h) { HUnlock(h); return MemError(); }},
      {"HPurge", [](Handle h) { HPurge(h); return MemError(); }},
      {"HGetState", [](Handle h) { return HGetState(h) == 0 ? MemError() : OSErr(1); }},
      {"HSetState", [](Handle h) { HSetState(h, kHandleIsLocked); return MemError(); }},
      {"EmptyHandle", [](Handle h) { EmptyHandle(h); return MemError(); }},
      {"DisposeHandle", [](Handle h) { DisposeHandle(h); return MemError(); }},
      {"PtrToXHand", [](Handle h) { return PtrToXHand(&byte, h, 1); }},
      {"PtrAndHand", [](Handle h) { return PtrAndHand(&byte, h, 1); }},
      {"HandAndHand source", [](Handle h) {
         Handle good = NewHandle(1);
         const OSErr error = HandAndHand(h, good);
         // The error is already saved, so this call may change MemError. A size still at 1 shows
         // that nothing was appended to the good handle.
         const bool untouched = GetHandleSize(good) == 1;
         DisposeHandle(good);
         return untouched ? error : OSErr(1);
       }},
      {"HandAndHand target", [](Handle h) {
         Handle good = NewHandle(1);
         const OSErr error = HandAndHand(good, h);
         DisposeHandle(good);
         return error;
       }},
      {"HandToHand", [](Handle h) {
         Handle variable = h;
         const OSErr error = HandToHand(&variable);
         return variable == h ? error : OSErr(1);
       }},
  };
}

TEST_F(HandlesTest, NilHandlesAreRefusedByEveryCall) {
  for (const HandleUse& use : HandleUses()) {
    SCOPED_TRACE(use.call);
    EXPECT_EQ(use.use(nullptr), nilHandleErr);
  }
}

TEST_F(HandlesTest, DisposedHandlesAreRefusedByEveryCall) {
  for (const HandleUse& use : HandleUses()) {
    SCOPED_TRACE(use.call);
    // Each row gets its own disposed handle. The HandAndHand rows allocate another handle before
    // the call, so memWZErr also depends on that new handle not taking the disposed one's address.
    Handle h = NewHandle(8);
    DisposeHandle(h);
    EXPECT_EQ(use.use(h), memWZErr);
  }
}

TEST_F(HandlesTest, AHandleWhoseMasterPointerWasOverwrittenIsRefused) {
  Handle h = NewHandle(8);
  // Kept so that the master pointer can be put back; the final DisposeHandle is expected to
  // succeed only after that.
  const Ptr block = *h;
  uint8_t elsewhere[8];
  *h = reinterpret_cast<Ptr>(elsewhere);
  EXPECT_EQ(GetHandleSize(h), 0);
  EXPECT_EQ(MemError(), memWZErr);
  SetHandleSize(h, 100);
  EXPECT_EQ(MemError(), memWZErr);
  *h = block;
  DisposeHandle(h);
  EXPECT_EQ(MemError(), noErr);
}

TEST_F(HandlesTest, PtrToHandCopiesAndChecksItsArguments) {
  const auto bytes = Pattern(33, 4);
  Handle h = nullptr;
  ASSERT_EQ(PtrToHand(bytes.data(), &h, 33), noErr);
  EXPECT_EQ(Contents(h), bytes);
  EXPECT_NE(reinterpret_cast<const void*>(*h), reinterpret_cast<const void*>(bytes.data()));
  DisposeHandle(h);

  EXPECT_EQ(PtrToHand(bytes.data(), nullptr, 4), paramErr);
  // h still holds the handle disposed above, so the nil check that follows proves that the failed
  // call cleared it.
  EXPECT_EQ(PtrToHand(nullptr, &h, 4), paramErr);
  EXPECT_EQ(h, nullptr);
  ASSERT_EQ(PtrToHand(nullptr, &h, 0), noErr) << "nothing to copy needs no source";
  EXPECT_EQ(GetHandleSize(h), 0);
  DisposeHandle(h);
}

TEST_F(HandlesTest, HandToHandMakesAnIndependentCopy) {
  const auto bytes = Pattern(20, 6);
  Handle original = HandleHolding(bytes);
  Handle copy = original;
  ASSERT_EQ(HandToHand(&copy), noErr);
  // Were both variables the same handle, the write below would change the original and the two
  // disposals would hit one handle, so the test stops here.
  ASSERT_NE(copy, original);
  EXPECT_EQ(Contents(copy), bytes);
  (*copy)[0] = 0x55;
  EXPECT_EQ(Contents(original), bytes);
  DisposeHandle(copy);
  EXPECT_EQ(GetHandleSize(original), 20);
  DisposeHandle(original);
}

struct Move {
  int from;
  int to;
  Size count;
};

TEST_F(HandlesTest, BlockMoveCopiesOverlappingRangesAsIfThroughABuffer) {
  // In the first row bytes 4 to 15 must become the old bytes 0 to 11; a plain front-to-back copy
  // would overwrite bytes 4 to 11 before reading them. The second row is the opposite case. The
  // last two rows must copy nothing.
  const Move moves[] = {{0, 4, 12}, {4, 0, 12}, {3, 3, 10}, {0, 16, 16},
                        {10, 2, 1}, {5, 6, 0},  {5, 6, -3}};
  for (const Move& move : moves) {
    SCOPED_TRACE(testing::Message() << move.from << " -> " << move.to << " x" << move.count);
    auto buffer = Pattern(32, 11);
    auto expected = buffer;
    // With a negative count the staged range would end before it begins, which a vector cannot be
    // built from.
    if (move.count > 0) {
      const std::vector<uint8_t> staged(buffer.begin() + move.from,
                                        buffer.begin() + move.from + move.count);
      std::copy(staged.begin(), staged.end(), expected.begin() + move.to);
    }
    BlockMove(buffer.data() + move.from, buffer.data() + move.to, move.count);
    EXPECT_EQ(MemError(), noErr);
    EXPECT_EQ(buffer, expected);
    // The first buffer has been changed by BlockMove, so BlockMoveData gets a fresh one with the
    // same starting bytes.
    auto again = Pattern(32, 11);
    BlockMoveData(again.data() + move.from, again.data() + move.to, move.count);
    EXPECT_EQ(again, expected);
  }
  uint8_t somewhere[4] = {};
  BlockMove(nullptr, somewhere, 4);
  EXPECT_EQ(MemError(), paramErr);
  BlockMove(somewhere, nullptr, 4);
  EXPECT_EQ(MemError(), paramErr);
}

TEST_F(HandlesTest, AppendingAHandlesOwnBytesSurvivesTheBlockMoving) {
  const auto bytes = Pattern(16, 8);
  Handle h = HandleHolding(bytes);
  auto doubled = bytes;
  doubled.insert(doubled.end(), bytes.begin(), bytes.end());
  ASSERT_EQ(HandAndHand(h, h), noErr);
  EXPECT_EQ(Contents(h), doubled);

  // The tail of the handle appended to itself, with the block forced to move.
  Handle tail = HandleHolding(bytes);
  // The source pointer is worked out before the call and points into the block being grown. If the
  // block moves, the six bytes must still come from the handle's contents, not from the old
  // address.
  ASSERT_EQ(PtrAndHand(*tail + 10, tail, 6), noErr);
  auto expected = bytes;
  expected.insert(expected.end(), bytes.begin() + 10, bytes.end());
  EXPECT_EQ(Contents(tail), expected);
  // The handle now holds 16 + 6 = 22 bytes, and the source would end at 20 + 8 = 28.
  EXPECT_EQ(PtrAndHand(*tail + 20, tail, 8), paramErr) << "source runs past the block";
  EXPECT_EQ(Contents(tail), expected);

  // A handle refilled from its own middle.
  Handle middle = HandleHolding(bytes);
  // Source and target overlap: old bytes 4 to 11 become bytes 0 to 7, and the handle shrinks from
  // 16 bytes to 8. They must be read before anything overwrites or drops them.
  ASSERT_EQ(PtrToXHand(*middle + 4, middle, 8), noErr);
  EXPECT_EQ(Contents(middle), std::vector<uint8_t>(bytes.begin() + 4, bytes.begin() + 12));

  Handle other = HandleHolding(Pattern(5, 1));
  ASSERT_EQ(PtrToXHand(bytes.data(), other, 16), noErr);
  EXPECT_EQ(Contents(other), bytes);
  for (Handle each : {h, tail, middle, other}) DisposeHandle(each);
}

TEST_F(HandlesTest, InjectedAllocationFailuresLookLikeMemoryRunningOut) {
  // The last two arguments let one call pass and then fail two, so four tries give success,
  // failure, failure, success.
  QTRuntimeInjectFailure("NewHandle", memFullErr, 1, 2);
  std::vector<bool> made;
  for (int i = 0; i < 4; ++i) {
    Handle h = NewHandle(8);
    made.push_back(h != nullptr);
    if (h != nullptr) {
      DisposeHandle(h);
    } else {
      EXPECT_EQ(MemError(), memFullErr);
    }
  }
  EXPECT_EQ(made, std::vector<bool>({true, false, false, true}));

  Handle h = NewHandle(4);
  // With 0 and 1 the very next call fails and later ones do not. The handle must keep its size of
  // 4.
  QTRuntimeInjectFailure("SetHandleSize", memFullErr, 0, 1);
  SetHandleSize(h, 64);
  EXPECT_EQ(MemError(), memFullErr);
  EXPECT_EQ(GetHandleSize(h), 4);
  Handle copy = nullptr;
  QTRuntimeInjectFailure("PtrToHand", memFullErr, 0, 1);
  EXPECT_EQ(PtrToHand(*h, &copy, 4), memFullErr);
  EXPECT_EQ(copy, nullptr);
  DisposeHandle(h);
}

}  // namespace
