/* QuickTime VR: view control of panorama and object movies shown by a movie controller.
 *
 * The calls go through a table of entries, so that QuickTime VR can be bound when it is
 * there and left out when it is not. Unbound, every entry gives a neutral answer: no track,
 * no instance, qtvrUninitialized, 0.0, 0 or the node type kQTVRUnknownType, and callers take
 * their no-instance path. The runtime ships no QuickTime VR engine, so the table starts
 * neutral; a host or test can install its own (QTRuntimeSetVREntryTable).
 *
 * Implemented in vr/. */
#ifndef QT_QTVR_H
#define QT_QTVR_H

#include "api/Components.h"
#include "api/MacErrors.h"
#include "api/MacTypes.h"
#include "api/Movies.h"
#include "api/QTAtoms.h"

QT_EXTERN_C_BEGIN

typedef struct QTVRInstanceObject* QTVRInstance;
typedef UInt32 QTVRAngularUnits;
typedef UInt32 QTVRImagingMode;

/* the media type of a VR track */
QT_CONSTANT(OSType, kQTVRQTVRType, QT_FOUR_CHAR('q', 't', 'v', 'r'))
QT_CONSTANT(OSType, kQTVRPanoramaType, QT_FOUR_CHAR('p', 'a', 'n', 'o'))
QT_CONSTANT(OSType, kQTVRObjectType, QT_FOUR_CHAR('o', 'b', 'j', 'e'))
QT_CONSTANT(OSType, kQTVRUnknownType, QT_FOUR_CHAR('?', '?', '?', '?'))

/* Angular units. */
QT_CONSTANT(QTVRAngularUnits, kQTVRDegrees, 0)
QT_CONSTANT(QTVRAngularUnits, kQTVRRadians, 1)

/* Constraint kinds. */
QT_CONSTANT(UInt16, kQTVRPan, 0)
QT_CONSTANT(UInt16, kQTVRTilt, 1)
QT_CONSTANT(UInt16, kQTVRFieldOfView, 2)

/* Interaction properties. */
QT_CONSTANT(UInt32, kQTVRInteractionMouseClickHysteresis, 1)
QT_CONSTANT(UInt32, kQTVRInteractionMouseClickTimeout, 2)
QT_CONSTANT(UInt32, kQTVRInteractionPanTiltSpeed, 3) /* 1 (slow) to 10 (fast) */
QT_CONSTANT(UInt32, kQTVRInteractionZoomSpeed, 4) /* 1 to 10 */

/* Imaging modes of QTVRUpdate. */
QT_CONSTANT(QTVRImagingMode, kQTVRCurrentMode, 0)
QT_CONSTANT(QTVRImagingMode, kQTVRStatic, 1)
QT_CONSTANT(QTVRImagingMode, kQTVRMotion, 2)

/* Atoms of the VR world and node information containers. */
QT_CONSTANT(QTAtomType, kQTVRNodeParentAtomType, QT_FOUR_CHAR('v', 'r', 'n', 'p'))
QT_CONSTANT(QTAtomType, kQTVRNodeIDAtomType, QT_FOUR_CHAR('v', 'r', 'n', 'i'))
QT_CONSTANT(QTAtomType, kQTVRHotSpotParentAtomType, QT_FOUR_CHAR('h', 's', 'p', 'a'))
QT_CONSTANT(QTAtomType, kQTVRHotSpotAtomType, QT_FOUR_CHAR('h', 'o', 't', 's'))

/* The index-th (from 1) QuickTime VR track of the movie, or nil. */
QT_API Track QTVRGetQTVRTrack(Movie theMovie, SInt32 index);
/* The instance through which mc shows qtvrTrack; *qtvr nil when there is none. */
QT_API OSErr QTVRGetQTVRInstance(QTVRInstance* qtvr, Track qtvrTrack, MovieController mc);
QT_API OSErr QTVRSetAngularUnits(QTVRInstance qtvr, QTVRAngularUnits units);

QT_API float QTVRGetFieldOfView(QTVRInstance qtvr);
QT_API OSErr QTVRSetFieldOfView(QTVRInstance qtvr, float fieldOfView);
QT_API float QTVRGetPanAngle(QTVRInstance qtvr);
QT_API OSErr QTVRSetPanAngle(QTVRInstance qtvr, float panAngle);
QT_API float QTVRGetTiltAngle(QTVRInstance qtvr);
QT_API OSErr QTVRSetTiltAngle(QTVRInstance qtvr, float tiltAngle);
QT_API OSErr QTVRGetConstraints(QTVRInstance qtvr, UInt16 kind, float* minValue,
                                float* maxValue);
QT_API OSErr QTVRSetConstraints(QTVRInstance qtvr, UInt16 kind, float minValue, float maxValue);
/* value: where to store the property (getter); the value itself, cast to a pointer (setter). */
QT_API OSErr QTVRGetInteractionProperty(QTVRInstance qtvr, UInt32 property, void* value);
QT_API OSErr QTVRSetInteractionProperty(QTVRInstance qtvr, UInt32 property, void* value);
QT_API OSErr QTVRUpdate(QTVRInstance qtvr, QTVRImagingMode imagingMode);

/* New atom containers that the caller disposes of (QTDisposeAtomContainer). */
QT_API OSErr QTVRGetVRWorld(QTVRInstance qtvr, QTAtomContainer* VRWorld);
QT_API OSErr QTVRGetNodeInfo(QTVRInstance qtvr, UInt32 nodeID, QTAtomContainer* nodeInfo);
QT_API OSErr QTVRGoToNodeID(QTVRInstance qtvr, UInt32 nodeID);
QT_API UInt32 QTVRGetCurrentNodeID(QTVRInstance qtvr);
QT_API OSType QTVRGetNodeType(QTVRInstance qtvr, UInt32 nodeID);
/* nodeInfo and selectedAtom may be nil and 0. */
QT_API OSErr QTVRTriggerHotSpot(QTVRInstance qtvr, UInt32 hotSpotID, QTAtomContainer nodeInfo,
                                QTAtom selectedAtom);

/* ------------------------------------------------------------------------------------
 * The entry table. One entry per call above, with the call's own arguments and result.
 * ------------------------------------------------------------------------------------ */

typedef struct QTVREntryTable {
  Track (*GetQTVRTrack)(Movie theMovie, SInt32 index);
  OSErr (*GetQTVRInstance)(QTVRInstance* qtvr, Track qtvrTrack, MovieController mc);
  OSErr (*SetAngularUnits)(QTVRInstance qtvr, QTVRAngularUnits units);
  float (*GetFieldOfView)(QTVRInstance qtvr);
  OSErr (*SetFieldOfView)(QTVRInstance qtvr, float fieldOfView);
  float (*GetPanAngle)(QTVRInstance qtvr);
  OSErr (*SetPanAngle)(QTVRInstance qtvr, float panAngle);
  float (*GetTiltAngle)(QTVRInstance qtvr);
  OSErr (*SetTiltAngle)(QTVRInstance qtvr, float tiltAngle);
  OSErr (*GetConstraints)(QTVRInstance qtvr, UInt16 kind, float* minValue, float* maxValue);
  OSErr (*SetConstraints)(QTVRInstance qtvr, UInt16 kind, float minValue, float maxValue);
  OSErr (*GetInteractionProperty)(QTVRInstance qtvr, UInt32 property, void* value);
  OSErr (*SetInteractionProperty)(QTVRInstance qtvr, UInt32 property, void* value);
  OSErr (*Update)(QTVRInstance qtvr, QTVRImagingMode imagingMode);
  OSErr (*GetVRWorld)(QTVRInstance qtvr, QTAtomContainer* VRWorld);
  OSErr (*GetNodeInfo)(QTVRInstance qtvr, UInt32 nodeID, QTAtomContainer* nodeInfo);
  OSErr (*GoToNodeID)(QTVRInstance qtvr, UInt32 nodeID);
  UInt32 (*GetCurrentNodeID)(QTVRInstance qtvr);
  OSType (*GetNodeType)(QTVRInstance qtvr, UInt32 nodeID);
  OSErr (*TriggerHotSpot)(QTVRInstance qtvr, UInt32 hotSpotID, QTAtomContainer nodeInfo,
                          QTAtom selectedAtom);
} QTVREntryTable;

QT_STATIC_ASSERT(sizeof(QTVREntryTable) == 20 * sizeof(void*), "one entry per VR call");

/* Binds the VR calls to table's entries; an entry left nil in table, or a nil table, binds
 * that call (or every call) to its neutral answer. The table is copied. */
QT_API void QTRuntimeSetVREntryTable(const QTVREntryTable* table);
/* The current bindings, neutral entries included (never nil), so a caller can change one
 * entry and install the table again. */
QT_API void QTRuntimeGetVREntryTable(QTVREntryTable* table);

/* The hot spot that the current view shows at pixel (x, y) of the controller's offscreen
 * (0, 0 its top left), for a host program's clicks and cursor: *hotSpotID is the ID of one of
 * the current node's hot spots, or 0 where there is none (no hot-spot map, a point off the view
 * or off the panorama). Answered by the runtime's own engine, whatever entries are installed:
 * an instance of other entries gives qtvrUninitialized, as a stale one does. */
QT_API OSErr QTRuntimeVRPtToHotSpotID(QTVRInstance qtvr, SInt32 x, SInt32 y, UInt32* hotSpotID);

QT_EXTERN_C_END

#endif
