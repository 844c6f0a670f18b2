// The QuickTime VR calls, reached through a table of entries: the runtime's own engine
// (vr_engine.cpp) unless a host or test binds an entry of its own. The engine answers
// neutrally for what is not a VR movie, so callers find no VR track and take their
// no-instance path there.
#include "api/QTVR.h"
#include "runtime/state.h"
#include "vr/vr_engine.h"

// Every entry of QTVREntryTable, in order; each X(name) names a member.
#define QT_VR_ENTRIES(X)                                                                      \
  X(GetQTVRTrack)                                                                             \
  X(GetQTVRInstance)                                                                          \
  X(SetAngularUnits)                                                                          \
  X(GetFieldOfView)                                                                           \
  X(SetFieldOfView)                                                                           \
  X(GetPanAngle)                                                                              \
  X(SetPanAngle)                                                                              \
  X(GetTiltAngle)                                                                             \
  X(SetTiltAngle)                                                                             \
  X(GetConstraints)                                                                           \
  X(SetConstraints)                                                                           \
  X(GetInteractionProperty)                                                                   \
  X(SetInteractionProperty)                                                                   \
  X(Update)                                                                                   \
  X(GetVRWorld)                                                                               \
  X(GetNodeInfo)                                                                              \
  X(GoToNodeID)                                                                               \
  X(GetCurrentNodeID)                                                                         \
  X(GetNodeType)                                                                              \
  X(TriggerHotSpot)

namespace qt::vr {
namespace {

// Turns each name of the list into +1, so the list expands to 0 +1 +1 and so on, a constant the
// compiler can add up: 20 for the present entries.
#define QT_COUNT_ENTRY(name) +1
// With 8-byte pointers the table has to be 20 * 8 = 160 bytes. A member added to the table but not
// to the list would otherwise go uncopied in QTRuntimeGetVREntryTable. Only the size is compared,
// which holds as long as every member is one pointer wide.
static_assert(sizeof(QTVREntryTable) == (0 QT_VR_ENTRIES(QT_COUNT_ENTRY)) * sizeof(void*),
              "the entry list names every member of QTVREntryTable");
#undef QT_COUNT_ENTRY

// What a call is bound to now: the installed entry, or the engine's.
template <class Entry>
Entry Bound(Entry QTVREntryTable::*member) {
  // Looked up afresh on each call, so a newly installed table takes effect from the next VR call
  // on. The local copy makes the test and the result use the same pointer.
  const Entry installed = Runtime().vrEntries.*member;
  // The choice is made entry by entry: a host table that sets only GetPanAngle leaves the other 19
  // calls with the engine. Null therefore means "not replaced" and cannot switch a call off.
  return installed != nullptr ? installed : EngineEntries().*member;
}

}  // namespace
}  // namespace qt::vr

using qt::vr::Bound;

extern "C" {

// Like the calls below, this passes its arguments on unchecked and returns the entry's result
// unchanged; handling a bad movie, instance or index is up to the bound entry.
Track QTVRGetQTVRTrack(Movie theMovie, SInt32 index) {
  return Bound(&QTVREntryTable::GetQTVRTrack)(theMovie, index);
}

// Replacing this entry alone sends the host's instances to the engine's other entries, since each
// call is bound separately.
OSErr QTVRGetQTVRInstance(QTVRInstance* qtvr, Track qtvrTrack, MovieController mc) {
  return Bound(&QTVREntryTable::GetQTVRInstance)(qtvr, qtvrTrack, mc);
}

// The units are not kept here, and the angle calls below pass their floats on unconverted.
OSErr QTVRSetAngularUnits(QTVRInstance qtvr, QTVRAngularUnits units) {
  return Bound(&QTVREntryTable::SetAngularUnits)(qtvr, units);
}

float QTVRGetFieldOfView(QTVRInstance qtvr) {
  return Bound(&QTVREntryTable::GetFieldOfView)(qtvr);
}

OSErr QTVRSetFieldOfView(QTVRInstance qtvr, float fieldOfView) {
  return Bound(&QTVREntryTable::SetFieldOfView)(qtvr, fieldOfView);
}

float QTVRGetPanAngle(QTVRInstance qtvr) { return Bound(&QTVREntryTable::GetPanAngle)(qtvr); }

OSErr QTVRSetPanAngle(QTVRInstance qtvr, float panAngle) {
  return Bound(&QTVREntryTable::SetPanAngle)(qtvr, panAngle);
}

float QTVRGetTiltAngle(QTVRInstance qtvr) { return Bound(&QTVREntryTable::GetTiltAngle)(qtvr); }

OSErr QTVRSetTiltAngle(QTVRInstance qtvr, float tiltAngle) {
  return Bound(&QTVREntryTable::SetTiltAngle)(qtvr, tiltAngle);
}

OSErr QTVRGetConstraints(QTVRInstance qtvr, UInt16 kind, float* minValue, float* maxValue) {
  return Bound(&QTVREntryTable::GetConstraints)(qtvr, kind, minValue, maxValue);
}

OSErr QTVRSetConstraints(QTVRInstance qtvr, UInt16 kind, float minValue, float maxValue) {
  return Bound(&QTVREntryTable::SetConstraints)(qtvr, kind, minValue, maxValue);
}

// What value points to depends on the property, and no type or size is checked on the way through.
OSErr QTVRGetInteractionProperty(QTVRInstance qtvr, UInt32 property, void* value) {
  return Bound(&QTVREntryTable::GetInteractionProperty)(qtvr, property, value);
}

OSErr QTVRSetInteractionProperty(QTVRInstance qtvr, UInt32 property, void* value) {
  return Bound(&QTVREntryTable::SetInteractionProperty)(qtvr, property, value);
}

OSErr QTVRUpdate(QTVRInstance qtvr, QTVRImagingMode imagingMode) {
  return Bound(&QTVREntryTable::Update)(qtvr, imagingMode);
}

OSErr QTVRGetVRWorld(QTVRInstance qtvr, QTAtomContainer* VRWorld) {
  return Bound(&QTVREntryTable::GetVRWorld)(qtvr, VRWorld);
}

OSErr QTVRGetNodeInfo(QTVRInstance qtvr, UInt32 nodeID, QTAtomContainer* nodeInfo) {
  return Bound(&QTVREntryTable::GetNodeInfo)(qtvr, nodeID, nodeInfo);
}

OSErr QTVRGoToNodeID(QTVRInstance qtvr, UInt32 nodeID) {
  return Bound(&QTVREntryTable::GoToNodeID)(qtvr, nodeID);
}

UInt32 QTVRGetCurrentNodeID(QTVRInstance qtvr) {
  return Bound(&QTVREntryTable::GetCurrentNodeID)(qtvr);
}

OSType QTVRGetNodeType(QTVRInstance qtvr, UInt32 nodeID) {
  return Bound(&QTVREntryTable::GetNodeType)(qtvr, nodeID);
}

OSErr QTVRTriggerHotSpot(QTVRInstance qtvr, UInt32 hotSpotID, QTAtomContainer nodeInfo,
                         QTAtom selectedAtom) {
  return Bound(&QTVREntryTable::TriggerHotSpot)(qtvr, hotSpotID, nodeInfo, selectedAtom);
}

// The table is copied, so the caller may change or release its own afterwards without effect here.
// Each install replaces the whole previous one: a table with only Update, followed by one with
// only GoToNodeID, puts Update back on the engine. Null stores all null members, which returns
// every call to the engine.
void QTRuntimeSetVREntryTable(const QTVREntryTable* table) {
  qt::Runtime().vrEntries = table != nullptr ? *table : QTVREntryTable{};
}

// Gives what each call would reach now, engine entries included, not the raw installed table. A
// host can thus read the table, keep an old pointer, change one member and install the result. Its
// replacement has to call the kept pointer, as the public QTVR call would lead back to the
// replacement itself.
void QTRuntimeGetVREntryTable(QTVREntryTable* table) {
  if (table == nullptr) return;
// For Update this expands to table->Update = Bound(&QTVREntryTable::Update); the semicolon is part
// of the macro because the list puts none between its items.
#define QT_COPY_BOUND_ENTRY(name) table->name = Bound(&QTVREntryTable::name);
  QT_VR_ENTRIES(QT_COPY_BOUND_ENTRY)
#undef QT_COPY_BOUND_ENTRY
}

}  // extern "C"
