// The QuickTime VR entry table: neutral answers while unbound, dispatch once bound.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "api/QTVR.h"

namespace {

// Stand-ins for references the neutral entries must never use.
const auto kSomeInstance = reinterpret_cast<QTVRInstance>(uintptr_t{0x1000});
const auto kSomeTrack = reinterpret_cast<Track>(uintptr_t{0x2000});
const auto kSomeMovie = reinterpret_cast<Movie>(uintptr_t{0x3000});
const auto kSomeController = reinterpret_cast<MovieController>(uintptr_t{0x4000});
const auto kSomeContainer = reinterpret_cast<QTAtomContainer>(uintptr_t{0x5000});

// The bound entry table outlives a single test, so a binding made in one would still answer in the
// next. Installing null after each test puts the neutral bindings back, whether the test passed or
// stopped at a failed assertion.
class VREntriesTest : public ::testing::Test {
 protected:
  void TearDown() override { QTRuntimeSetVREntryTable(nullptr); }
};

// The check is a callable, not a stored result, so the call runs against whatever table is bound
// when it is invoked. The same list can therefore be run before a binding and again after it is
// undone.
struct NeutralAnswer {
  const char* call;
  std::function<bool()> answersNeutrally;
};

// Where a call has an out-parameter, the check first fills it with a value that is not neutral.
// The comparison afterwards then shows whether the call wrote to it, which a variable starting at
// zero or null could not.
std::vector<NeutralAnswer> NeutralAnswers() {
  return {
      {"QTVRGetQTVRTrack", [] { return QTVRGetQTVRTrack(kSomeMovie, 1) == nullptr; }},
      {"QTVRGetQTVRInstance",
       [] {
         QTVRInstance instance = kSomeInstance;
         return QTVRGetQTVRInstance(&instance, kSomeTrack, kSomeController) ==
                    qtvrUninitialized &&
                instance == nullptr;
       }},
      {"QTVRSetAngularUnits",
       [] { return QTVRSetAngularUnits(kSomeInstance, kQTVRDegrees) == qtvrUninitialized; }},
      {"QTVRGetFieldOfView", [] { return QTVRGetFieldOfView(kSomeInstance) == 0.0f; }},
      {"QTVRSetFieldOfView",
       [] { return QTVRSetFieldOfView(kSomeInstance, 45.0f) == qtvrUninitialized; }},
      {"QTVRGetPanAngle", [] { return QTVRGetPanAngle(kSomeInstance) == 0.0f; }},
      {"QTVRSetPanAngle", [] { return QTVRSetPanAngle(kSomeInstance, 0.1f) == qtvrUninitialized; }},
      {"QTVRGetTiltAngle", [] { return QTVRGetTiltAngle(kSomeInstance) == 0.0f; }},
      {"QTVRSetTiltAngle",
       [] { return QTVRSetTiltAngle(kSomeInstance, -10.0f) == qtvrUninitialized; }},
      {"QTVRGetConstraints",
       [] {
         // Both limits start away from zero, so reading 0 and 0 afterwards means the failing call
         // cleared them.
         float minimum = 7.0f, maximum = 8.0f;
         return QTVRGetConstraints(kSomeInstance, kQTVRPan, &minimum, &maximum) ==
                    qtvrUninitialized &&
                minimum == 0.0f && maximum == 0.0f;
       }},
      {"QTVRSetConstraints",
       [] {
         return QTVRSetConstraints(kSomeInstance, kQTVRTilt, -1.0f, 1.0f) == qtvrUninitialized;
       }},
      {"QTVRGetInteractionProperty",
       [] {
         // This out-parameter goes the other way from the ones above: the call reports an error
         // and must leave the variable alone, so 77 has to survive.
         SInt32 speed = 77;
         return QTVRGetInteractionProperty(kSomeInstance, kQTVRInteractionZoomSpeed, &speed) ==
                    qtvrUninitialized &&
                speed == 77;
       }},
      {"QTVRSetInteractionProperty",
       [] {
         // The pointer argument is the number 5 itself, not the address of a variable, so a
         // neutral entry that read through it would touch an invalid address.
         return QTVRSetInteractionProperty(kSomeInstance, kQTVRInteractionPanTiltSpeed,
                                           reinterpret_cast<void*>(uintptr_t{5})) ==
                qtvrUninitialized;
       }},
      {"QTVRUpdate", [] { return QTVRUpdate(kSomeInstance, kQTVRStatic) == qtvrUninitialized; }},
      {"QTVRGetVRWorld",
       [] {
         QTAtomContainer world = kSomeContainer;
         return QTVRGetVRWorld(kSomeInstance, &world) == qtvrUninitialized && world == nullptr;
       }},
      {"QTVRGetNodeInfo",
       [] {
         QTAtomContainer info = kSomeContainer;
         return QTVRGetNodeInfo(kSomeInstance, 3, &info) == qtvrUninitialized && info == nullptr;
       }},
      {"QTVRGoToNodeID", [] { return QTVRGoToNodeID(kSomeInstance, 3) == qtvrUninitialized; }},
      {"QTVRGetCurrentNodeID", [] { return QTVRGetCurrentNodeID(kSomeInstance) == 0u; }},
      {"QTVRGetNodeType",
       [] { return QTVRGetNodeType(kSomeInstance, 3) == QT_FOUR_CHAR('?', '?', '?', '?'); }},
      {"QTVRTriggerHotSpot",
       [] { return QTVRTriggerHotSpot(kSomeInstance, 9, nullptr, 0) == qtvrUninitialized; }},
  };
}

TEST_F(VREntriesTest, EveryUnboundCallAnswersNeutrally) {
  const auto answers = NeutralAnswers();
  // The division counts entries because the table is made of pointers of one size: with 8-byte
  // pointers, 160 bytes give the 20 cases listed. An entry added to the table without a case here
  // stops the test before any call is made.
  ASSERT_EQ(answers.size(), sizeof(QTVREntryTable) / sizeof(void*)) << "one case per entry";
  for (const NeutralAnswer& answer : answers) {
    EXPECT_TRUE(answer.answersNeutrally()) << answer.call;
  }
  // Neutral entries take nil out-parameters in their stride.
  EXPECT_EQ(QTVRGetQTVRInstance(nullptr, nullptr, nullptr), qtvrUninitialized);
  EXPECT_EQ(QTVRGetConstraints(nullptr, kQTVRFieldOfView, nullptr, nullptr), qtvrUninitialized);
  EXPECT_EQ(QTVRGetVRWorld(nullptr, nullptr), qtvrUninitialized);
  EXPECT_EQ(QTVRGetNodeInfo(nullptr, 0, nullptr), qtvrUninitialized);
}

// A bound engine that records what it was called with.
struct FakeEngine {
  // Table entries are plain function pointers with no context argument, so what the engine records
  // has to be static. It carries over from test to test, and a test that reads the list must clear
  // it first.
  static inline std::vector<std::string> calls;
  static inline float constraintMinimum = 0, constraintMaximum = 0;
  static inline UInt16 constraintKind = 0;

  // The two arguments are checked by different routes: the recorded string shows the index, and
  // the returned track shows whether the movie arrived unchanged.
  static Track Track_(Movie movie, SInt32 index) {
    calls.push_back("track " + std::to_string(index));
    return movie == kSomeMovie ? kSomeTrack : nullptr;
  }
  // A wrong instance gives -1, which differs both from the expected 42.5 and from the neutral 0,
  // so a failure tells a garbled argument from a call that never arrived.
  static float Pan(QTVRInstance qtvr) { return qtvr == kSomeInstance ? 42.5f : -1.0f; }
  static OSErr SetConstraints(QTVRInstance, UInt16 kind, float minimum, float maximum) {
    constraintKind = kind;
    constraintMinimum = minimum;
    constraintMaximum = maximum;
    return noErr;
  }
  // Neither answer is the unknown type that an unbound entry gives, so a result from here cannot
  // be mistaken for a neutral one.
  static OSType NodeType(QTVRInstance, UInt32 node) {
    return node == 1 ? kQTVRPanoramaType : kQTVRObjectType;
  }
};

TEST_F(VREntriesTest, BoundEntriesReceiveTheCallsAndTheRestStayNeutral) {
  FakeEngine::calls.clear();
  // Value-initialising leaves each entry null. Only three are filled in before the install, and
  // the last expectations of this test show that a null entry falls back to its neutral answer.
  QTVREntryTable table{};
  table.GetQTVRTrack = &FakeEngine::Track_;
  table.GetPanAngle = &FakeEngine::Pan;
  table.SetConstraints = &FakeEngine::SetConstraints;
  QTRuntimeSetVREntryTable(&table);
  table.GetNodeType = &FakeEngine::NodeType;  // the runtime keeps its own copy

  EXPECT_EQ(QTVRGetQTVRTrack(kSomeMovie, 2), kSomeTrack);
  EXPECT_EQ(FakeEngine::calls, std::vector<std::string>({"track 2"}));
  EXPECT_EQ(QTVRGetPanAngle(kSomeInstance), 42.5f);
  EXPECT_EQ(QTVRSetConstraints(kSomeInstance, kQTVRFieldOfView, 0.1f, 90.25f), noErr);
  EXPECT_EQ(FakeEngine::constraintKind, kQTVRFieldOfView);
  // Exact comparison of floats is right here, because the values are only handed through and never
  // computed with.
  EXPECT_EQ(FakeEngine::constraintMinimum, 0.1f);
  EXPECT_EQ(FakeEngine::constraintMaximum, 90.25f);

  // The node type entry was set in the local table after the install. Had the runtime kept a
  // pointer to that table, node 1 would answer as a panorama.
  EXPECT_EQ(QTVRGetNodeType(kSomeInstance, 1), kQTVRUnknownType);
  EXPECT_EQ(QTVRGetTiltAngle(kSomeInstance), 0.0f);
  EXPECT_EQ(QTVRUpdate(kSomeInstance, kQTVRStatic), qtvrUninitialized);
}

TEST_F(VREntriesTest, TheCurrentTableCanBeReadChangedAndReinstalled) {
  QTVREntryTable table{};
  QTRuntimeGetVREntryTable(&table);
  // Viewing the table as an array of pointers lets the loop reach each entry without naming it.
  // This holds only while the members are all pointers of the same size.
  const auto* entries = reinterpret_cast<void* const*>(&table);
  for (std::size_t i = 0; i < sizeof table / sizeof(void*); ++i) {
    EXPECT_NE(entries[i], nullptr) << "entry " << i << " is reported with its neutral binding";
  }
  // Starting from the reported table, this changes one entry and leaves the neutral functions in
  // the others, so reinstalling it must alter the node type answer alone.
  table.GetNodeType = &FakeEngine::NodeType;
  QTRuntimeSetVREntryTable(&table);
  EXPECT_EQ(QTVRGetNodeType(kSomeInstance, 1), kQTVRPanoramaType);
  EXPECT_EQ(QTVRGetNodeType(kSomeInstance, 2), kQTVRObjectType);
  EXPECT_EQ(QTVRGoToNodeID(kSomeInstance, 2), qtvrUninitialized);

  QTVREntryTable reported{};
  QTRuntimeGetVREntryTable(&reported);
  EXPECT_EQ(reported.GetNodeType, &FakeEngine::NodeType);

  // Null stands for the defaults. Running the whole list again shows that the node type binding is
  // gone and that no other entry was disturbed.
  QTRuntimeSetVREntryTable(nullptr);
  for (const NeutralAnswer& answer : NeutralAnswers()) {
    EXPECT_TRUE(answer.answersNeutrally()) << answer.call << " after restoring the defaults";
  }
}

}  // namespace
