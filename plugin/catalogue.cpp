// Every record the plugin hands to the host, one block per class in registration order.
// The records are plain aggregates of addresses, so they are laid out by the linker and
// loading the library runs no code; the host writes word 5 of each ClassDefinition. Each row
// checks its function's signature against its declared types (frame/catalogue_rows.h).
#include "catalogue.h"

#include <array>
#include <iterator>

#include "export/qt_graphics_exporter.h"
#include "frame/catalogue_rows.h"
#include "effects/qt_effect.h"
#include "effects/qt_effect_sequence.h"
#include "movie/editable_movie.h"
#include "movie/editable_movie_editing.h"
#include "movie/editable_movie_properties.h"
#include "player/movie_player.h"
#include "player/movie_player_vr.h"
#include "tracks/qt3daudio.h"
#include "tracks/qt_sound_track.h"
#include "tracks/qt_track.h"
#include "tracks/qt_video_track.h"
#include "userdata/qt_user_data.h"

// --- QT3DAudio ----------------------------------------------------------------------------

static PropertyDefinition gQT3DAudioProperties[] = {
    READ_WRITE("CPULoad", "Boolean", QT3DAudioGetCPULoad, QT3DAudioSetCPULoad),
    READ_WRITE("Medium", "Integer", QT3DAudioGetMedium, QT3DAudioSetMedium),
    READ_WRITE("Humidity", "Double", QT3DAudioGetHumidity, QT3DAudioSetHumidity),
    READ_WRITE("RoomSize", "Double", QT3DAudioGetFloat<&QT3DAudioData::roomSize>,
               QT3DAudioSetFloat<&QT3DAudioData::roomSize>),
    READ_WRITE("RoomReflectivity", "Double", QT3DAudioGetRoomReflectivity,
               QT3DAudioSetRoomReflectivity),
    READ_WRITE("ReverbAttenuation", "Double", QT3DAudioGetFloat<&QT3DAudioData::reverbAttenuation>,
               QT3DAudioSetFloat<&QT3DAudioData::reverbAttenuation>),
    READ_WRITE("SourceMode", "Integer", QT3DAudioGetSourceMode, QT3DAudioSetSourceMode),
    READ_WRITE("ReferenceDistance", "Double", QT3DAudioGetFloat<&QT3DAudioData::referenceDistance>,
               QT3DAudioSetFloat<&QT3DAudioData::referenceDistance>),
    READ_WRITE("ConeAngleCos", "Double", QT3DAudioGetFloat<&QT3DAudioData::coneAngleCos>,
               QT3DAudioSetFloat<&QT3DAudioData::coneAngleCos>),
    READ_WRITE("ConeAttenuation", "Double", QT3DAudioGetFloat<&QT3DAudioData::coneAttenuation>,
               QT3DAudioSetFloat<&QT3DAudioData::coneAttenuation>),
    READ_WRITE("LocationElevation", "Double", QT3DAudioGetFloat<&QT3DAudioData::elevation>,
               QT3DAudioSetFloat<&QT3DAudioData::elevation>),
    READ_WRITE("LocationAzimuth", "Double", QT3DAudioGetFloat<&QT3DAudioData::azimuth>,
               QT3DAudioSetFloat<&QT3DAudioData::azimuth>),
    READ_WRITE("LocationDistance", "Double", QT3DAudioGetLocationDistance,
               QT3DAudioSetLocationDistance),
    READ_WRITE("LocationProjectionAngle", "Double", QT3DAudioGetFloat<&QT3DAudioData::projectionAngle>,
               QT3DAudioSetFloat<&QT3DAudioData::projectionAngle>),
    READ_WRITE("LocationSourceVelocity", "Double", QT3DAudioGetFloat<&QT3DAudioData::sourceVelocity>,
               QT3DAudioSetFloat<&QT3DAudioData::sourceVelocity>),
    READ_WRITE("LocationListenerVelocity", "Double",
               QT3DAudioGetFloat<&QT3DAudioData::listenerVelocity>,
               QT3DAudioSetFloat<&QT3DAudioData::listenerVelocity>),
};

// Only this class fills the constructor word, and it has no destructor, so its record gives the
// host nothing to call when an instance goes away. The count comes from the table itself, here 16,
// so a row can be added above without touching this record. The record cannot be const, because
// the host writes dataOffset into it at registration; the 0 here is only a starting value. It
// comes first in the class list because QTSoundTrack's Set3D and Get3D name QT3DAudio.
ClassDefinition gQT3DAudioClass = {
    .interfaceVersion = kPluginInterfaceVersion,
    .name = "QT3DAudio",
    .superclassName = nullptr,
    .dataSize = sizeof(QT3DAudioData),
    .dataOffset = 0,
    .constructor = LIFECYCLE(QT3DAudioConstructor),
    .destructor = nullptr,
    .properties = gQT3DAudioProperties,
    .propertyCount = std::size(gQT3DAudioProperties),
    .methods = nullptr,
    .methodCount = 0,
    .reserved11 = {},
};

// --- QTEffect ----------------------------------------------------------------------------

ClassDefinition gQTEffectClass = {
    .interfaceVersion = kPluginInterfaceVersion,
    .name = "QTEffect",
    .superclassName = nullptr,
    .dataSize = sizeof(QTEffectData),
    .dataOffset = 0,
    .constructor = nullptr,
    .destructor = LIFECYCLE(QTEffectDestructor),
    .properties = nullptr,
    .propertyCount = 0,
    .methods = nullptr,
    .methodCount = 0,
    .reserved11 = {},
};

// A global method gets no instance, so GetQTSMPTEEffect receives the Id as its first argument. The
// record stands alone instead of in a table because no ClassDefinition points to it;
// gGlobalMethods below collects its address.
static MethodDefinition gGetQTSMPTEEffectMethod =
    GLOBAL_METHOD(GetQTSMPTEEffect, "GetQTSMPTEEffect(Id as integer) As QTEffect");
// The empty parentheses declare a function without parameters, and since no instance is passed
// either, it is called with no arguments at all. Together with GetQTSMPTEEffect it is how this
// catalogue hands out a QTEffect: that class has neither methods nor properties of its own, and
// its objects are then passed to QTEffectSequence.
static MethodDefinition gGetQTCrossFadeEffectMethod =
    GLOBAL_METHOD(GetQTCrossFadeEffect, "GetQTCrossFadeEffect() As QTEffect");

// --- QTEffectSequence --------------------------------------------------------------------

static PropertyDefinition gQTEffectSequenceProperties[] = {
    READ_ONLY("Image", "Picture", QTEffectSequenceGetImage),
    BOUND_FIELD("Frame", "Integer", QTEffectSequenceData, frame),
};

// The declared name equals the class name, and the function is listed as a method because the
// constructor word of a ClassDefinition is called with the instance alone and could not carry
// these four arguments. The function therefore receives five: the instance, then the effect, the
// two pictures and the frame count, in the order of the declaration.
static MethodDefinition gQTEffectSequenceMethods[] = {
    METHOD(QTEffectSequenceConstructor,
           "QTEffectSequence(effect as QTEffect, image1 as Picture, image2 as Picture, frames as integer)"),
};

// The constructor word stays null because the set-up with arguments runs through the method above,
// while the destructor still belongs to the record. Frame names a member of QTEffectSequenceData
// instead of a getter and setter, so that row and dataSize have to come from the same struct.
// QTEffect must already be registered when this record is handed over, as the method's declaration
// names it.
ClassDefinition gQTEffectSequenceClass = {
    .interfaceVersion = kPluginInterfaceVersion,
    .name = "QTEffectSequence",
    .superclassName = nullptr,
    .dataSize = sizeof(QTEffectSequenceData),
    .dataOffset = 0,
    .constructor = nullptr,
    .destructor = LIFECYCLE(QTEffectSequenceDestructor),
    .properties = gQTEffectSequenceProperties,
    .propertyCount = std::size(gQTEffectSequenceProperties),
    .methods = gQTEffectSequenceMethods,
    .methodCount = std::size(gQTEffectSequenceMethods),
    .reserved11 = {},
};

// --- QTUserData ---------------------------------------------------------------------------

static MethodDefinition gQTUserDataMethods[] = {
    METHOD(QTUserDataCount, "UserDataCount(udType As String) As Integer"),
    METHOD(QTUserDataGet, "GetUserData(udType As String, index As Integer, ByRef value As String) As Boolean"),
    METHOD(QTUserDataAdd, "AddUserData(udType As String, value As string)"),
    METHOD(QTUserDataRemove, "RemoveUserData(udType As String, index As Integer)"),
    METHOD(QTUserDataGetText,
           "GetUserDataText(udType As String, index As Integer, ByRef value As String, region As Integer) As Boolean"),
    METHOD(QTUserDataSetText,
           "SetUserDataText(udType As String, index As Integer, value As string, region As Integer)"),
};

// Both lifecycle words are null, so the host is given no plugin function to run when an instance
// is made or destroyed. If QTUserDataData ever gains something that has to be released, this
// record needs a destructor as well. With no property table the pointer is null and the count 0;
// the two must agree. EditableMovie's UserData property has this type, which puts this class ahead
// of EditableMovie in the list.
ClassDefinition gQTUserDataClass = {
    .interfaceVersion = kPluginInterfaceVersion,
    .name = "QTUserData",
    .superclassName = nullptr,
    .dataSize = sizeof(QTUserDataData),
    .dataOffset = 0,
    .constructor = nullptr,
    .destructor = nullptr,
    .properties = nullptr,
    .propertyCount = 0,
    .methods = gQTUserDataMethods,
    .methodCount = std::size(gQTUserDataMethods),
    .reserved11 = {},
};

// --- QTTrack ------------------------------------------------------------------------------

static PropertyDefinition gQTTrackProperties[] = {
    READ_ONLY("Duration", "Double", QTTrackGetDuration),
    READ_WRITE("Enabled", "Boolean", QTTrackGetEnabled, QTTrackSetEnabled),
    READ_ONLY("MediaType", "String", QTTrackGetMediaType),
    READ_WRITE("TrackOffset", "Integer", QTTrackGetTrackOffset, QTTrackSetTrackOffset),
    READ_WRITE("TimeScale", "Integer", QTTrackGetTimeScale, QTTrackSetTimeScale),
    READ_ONLY("TimeDuration", "Integer", QTTrackGetTimeDuration),
    READ_ONLY("TrackID", "Integer", QTTrackGetTrackID),
};

// The four Find rows declare neither parameters nor a result, so the call itself tells its caller
// nothing. Times come in two forms here: DataSize takes Integers, like the TimeDuration and
// TrackOffset properties, while DeleteTrackSegment takes Doubles, like Duration. Changing one of
// these types in the text means changing the function's signature too, since a Double is twice the
// size of an Integer argument and the following arguments would be misread.
static MethodDefinition gQTTrackMethods[] = {
    METHOD(QTTrackFindFirstSample, "FindFirstSample()"),
    METHOD(QTTrackFindNextSample, "FindNextSample()"),
    METHOD(QTTrackFindFirstKeyFrame, "FindFirstKeyFrame()"),
    METHOD(QTTrackFindNextKeyFrame, "FindNextKeyFrame()"),
    METHOD(QTTrackDataSize, "DataSize(startTime as integer, durationTime As Integer) As Integer"),
    METHOD(QTTrackDeleteTrackSegment, "DeleteTrackSegment(startTime As Double, duration As Double)"),
    METHOD(QTTrackDelete, "Delete()"),
};

// This is the base of QTVideoTrack and QTSoundTrack, which name it by string as their superclass
// and do not repeat its seven properties and seven methods. A change to a row here therefore
// reaches both kinds of track. The name is matched as text, so renaming the class means editing
// both superclassName strings and the declaration of EditableMovie's Track method, none of which
// the compiler ties to this one.
ClassDefinition gQTTrackClass = {
    .interfaceVersion = kPluginInterfaceVersion,
    .name = "QTTrack",
    .superclassName = nullptr,
    .dataSize = sizeof(QTTrackData),
    .dataOffset = 0,
    .constructor = nullptr,
    .destructor = LIFECYCLE(QTTrackDestructor),
    .properties = gQTTrackProperties,
    .propertyCount = std::size(gQTTrackProperties),
    .methods = gQTTrackMethods,
    .methodCount = std::size(gQTTrackMethods),
    .reserved11 = {},
};

// --- QTVideoTrack -------------------------------------------------------------------------

static MethodDefinition gQTVideoTrackMethods[] = {
    METHOD(QTVideoTrackAppendPicture, "AppendPicture(pic As Picture)"),
    METHOD(QTVideoTrackSelectCompressionSettings, "SelectCompressionSettings As Boolean"),
    METHOD(QTVideoTrackInsertVideoTrackSegment,
           "InsertVideoTrackSegment(sourceTrack As QTVideoTrack, sourcePosition As Double, "
           "sourceDuration As Double, destinationPosition As Double, copyMedia As Boolean, "
           "showProgress As Boolean)"),
    METHOD(QTVideoTrackAppendVideoTrackSegment,
           "AppendVideoTrackSegment(sourceTrack As QTVideoTrack, sourcePosition As Double, "
           "sourceDuration As Double, copyMedia As Boolean, showProgress As Boolean)"),
};

// The record lists only what a video track adds to QTTrack, so its property table is empty
// although a video track still has the track properties. It has a data struct and a destructor of
// its own, separate from those of the superclass record. It must follow QTTrack in the class list
// and precede EditableMovie, whose VideoTrack and NewVideoTrack return this type.
ClassDefinition gQTVideoTrackClass = {
    .interfaceVersion = kPluginInterfaceVersion,
    .name = "QTVideoTrack",
    .superclassName = "QTTrack",
    .dataSize = sizeof(QTVideoTrackData),
    .dataOffset = 0,
    .constructor = nullptr,
    .destructor = LIFECYCLE(QTVideoTrackDestructor),
    .properties = nullptr,
    .propertyCount = 0,
    .methods = gQTVideoTrackMethods,
    .methodCount = std::size(gQTVideoTrackMethods),
    .reserved11 = {},
};

// --- QTGraphicsExporter ---------------------------------------------------------------------

static PropertyDefinition gQTGraphicsExporterProperties[] = {
    READ_ONLY("HasSettingsDialog", "Boolean", QTGraphicsExporterGetHasSettingsDialog),
    READ_ONLY("DefaultExtension", "String", QTGraphicsExporterGetDefaultExtension),
    READ_ONLY("SettingsDescription", "String", QTGraphicsExporterGetSettingsDescription),
    READ_WRITE("DesiredTargetDataSize", "Integer", QTGraphicsExporterGetDesiredTargetDataSize,
               QTGraphicsExporterSetDesiredTargetDataSize),
    READ_WRITE("CompressionQuality", "Integer", QTGraphicsExporterGetCompressionQuality,
               QTGraphicsExporterSetCompressionQuality),
    READ_WRITE("OutputFileType", "String", QTGraphicsExporterGetOutputFileType, QTGraphicsExporterSetOutputFileType),
    READ_WRITE("OutputFileCreator", "String", QTGraphicsExporterGetOutputFileCreator,
               QTGraphicsExporterSetOutputFileCreator),
};

// RequestSettings is declared without parentheses, as SelectCompressionSettings is above, while
// other methods without parameters write them out. In both forms the function receives just the
// instance. SavePicture receives the instance, the FolderItem and the Picture in that order, and
// both types are host classes that this catalogue does not define.
static MethodDefinition gQTGraphicsExporterMethods[] = {
    METHOD(QTGraphicsExporterRequestSettings, "RequestSettings As Boolean"),
    METHOD(QTGraphicsExporterSavePicture, "SavePicture(location As FolderItem, image As Picture) As Boolean"),
};

// No other class names QTGraphicsExporter; only the global method below does. Its place among the
// classes is thus not bound by another class, but it has to be registered before the global
// methods. The constructor word is null, and an exporter for a given format is asked for through
// GetQTGraphicsExporter, while the destructor here covers the end of its life.
ClassDefinition gQTGraphicsExporterClass = {
    .interfaceVersion = kPluginInterfaceVersion,
    .name = "QTGraphicsExporter",
    .superclassName = nullptr,
    .dataSize = sizeof(QTGraphicsExporterData),
    .dataOffset = 0,
    .constructor = nullptr,
    .destructor = LIFECYCLE(QTGraphicsExporterDestructor),
    .properties = gQTGraphicsExporterProperties,
    .propertyCount = std::size(gQTGraphicsExporterProperties),
    .methods = gQTGraphicsExporterMethods,
    .methodCount = std::size(gQTGraphicsExporterMethods),
    .reserved11 = {},
};

// The record sits next to the class it returns, yet it is registered in the last of the three
// passes, where it comes first. The format reaches the function as a host String, not as a C
// string.
static MethodDefinition gGetQTGraphicsExporterMethod =
    GLOBAL_METHOD(GetQTGraphicsExporter, "GetQTGraphicsExporter(format as string) As QTGraphicsExporter");

// --- QTSoundTrack -------------------------------------------------------------------------

static PropertyDefinition gQTSoundTrackProperties[] = {
    READ_WRITE("Volume", "Integer", QTSoundTrackGetVolume, QTSoundTrackSetVolume),
    READ_WRITE("Balance", "Integer", QTSoundTrackGetBalance, QTSoundTrackSetBalance),
    READ_WRITE("Bass", "Integer", QTSoundTrackGetBass, QTSoundTrackSetBass),
    READ_WRITE("Treble", "Integer", QTSoundTrackGetTreble, QTSoundTrackSetTreble),
    READ_ONLY("SampleRate", "Integer", QTSoundTrackGetSampleRate),
    READ_ONLY("SampleSize", "Integer", QTSoundTrackGetSampleSize),
    READ_ONLY("Stereo", "Boolean", QTSoundTrackGetStereo),
    READ_ONLY("Compressor", "String", QTSoundTrackGetCompressor),
};

// Neighbouring string literals join into one declaration, so the comma and space at the end of
// each piece are part of the text; without the comma two parameters would run together.
// InsertSoundTrackSegment has six declared parameters and the append form five, lacking only
// destinationPosition. Set3D and Get3D pass a QT3DAudio object, which is why that class has to be
// registered before this one.
static MethodDefinition gQTSoundTrackMethods[] = {
    METHOD(QTSoundTrackSet3D, "Set3D(threeDeeAudio As QT3DAudio)"),
    METHOD(QTSoundTrackGet3D, "Get3D() As QT3DAudio"),
    METHOD(QTSoundTrackInsertSoundTrackSegment,
           "InsertSoundTrackSegment(sourceTrack As QTSoundTrack, sourcePosition As Double, "
           "sourceDuration As Double, destinationPosition As Double, copyMedia As Boolean, "
           "showProgress As Boolean)"),
    METHOD(QTSoundTrackInsertEmptySoundTrackSegment,
           "InsertEmptySoundTrackSegment(thePosition As Double, theDuration As Double)"),
    METHOD(QTSoundTrackAppendSoundTrackSegment,
           "AppendSoundTrackSegment(sourceTrack As QTSoundTrack, sourcePosition As Double, "
           "sourceDuration As Double, copyMedia As Boolean, showProgress As Boolean)"),
};

// It adds eight sound properties and five methods to what QTTrack supplies. Two earlier records
// have to be in place first: QTTrack as the superclass and QT3DAudio as a type in the method
// declarations. EditableMovie follows it, because SoundTrack and NewSoundTrack return this class.
ClassDefinition gQTSoundTrackClass = {
    .interfaceVersion = kPluginInterfaceVersion,
    .name = "QTSoundTrack",
    .superclassName = "QTTrack",
    .dataSize = sizeof(QTSoundTrackData),
    .dataOffset = 0,
    .constructor = nullptr,
    .destructor = LIFECYCLE(QTSoundTrackDestructor),
    .properties = gQTSoundTrackProperties,
    .propertyCount = std::size(gQTSoundTrackProperties),
    .methods = gQTSoundTrackMethods,
    .methodCount = std::size(gQTSoundTrackMethods),
    .reserved11 = {},
};

// --- EditableMovie ------------------------------------------------------------------------

static PropertyDefinition gEditableMovieProperties[] = {
    READ_ONLY("TrackCount", "Integer", EditableMovieGetTrackCount),
    READ_WRITE("Position", "Double", EditableMovieGetPosition, EditableMovieSetPosition),
    READ_ONLY("Duration", "Double", EditableMovieGetDuration),
    READ_ONLY("EOF", "Boolean", EditableMovieGetEOF),
    READ_ONLY("Picture", "Picture", EditableMovieGetPicture),
    READ_ONLY("Poster", "Picture", EditableMovieGetPoster),
    READ_ONLY("UserData", "QTUserData", EditableMovieGetUserData),
    READ_WRITE("TimeScale", "Integer", EditableMovieGetTimeScale, EditableMovieSetTimeScale),
    READ_WRITE("TimeValue", "Integer", EditableMovieGetTimeValue, EditableMovieSetTimeValue),
    READ_ONLY("TimeDuration", "Integer", EditableMovieGetTimeDuration),
    READ_ONLY("Handle", "Integer", EditableMovieGetHandle),
    READ_WRITE("SelStart", "Double", EditableMovieGetSelStart, EditableMovieSetSelStart),
    READ_WRITE("SelLength", "Double", EditableMovieGetSelLength, EditableMovieSetSelLength),
    READ_WRITE("SaveOnClose", "Boolean", EditableMovieGetSaveOnClose, EditableMovieSetSaveOnClose),
};

// The segment methods take their source as Movie, the superclass, so a plain host Movie can be
// passed as well as an EditableMovie. Clear, Copy, Cut and Paste appear again in the MoviePlayer
// table; they do not collide, because each table belongs to one class and points to its own
// functions. The name callers use is the one in the declaration text, not that of the C++
// function.
static MethodDefinition gEditableMovieMethods[] = {
    METHOD(EditableMovieTrack, "Track(index As Integer) As QTTrack"),
    METHOD(EditableMovieSoundTrack, "SoundTrack(index As Integer) As QTSoundTrack"),
    METHOD(EditableMovieVideoTrack, "VideoTrack(index As Integer) As QTVideoTrack"),
    METHOD(EditableMovieNewVideoTrack,
           "NewVideoTrack(width As Integer, height As Integer, timeScale As Integer) As QTVideoTrack"),
    METHOD(EditableMovieNewSoundTrack, "NewSoundTrack() As QTSoundTrack"),
    METHOD(EditableMovieDataSize, "DataSize(startTime As Integer, durationTime As Integer) As Integer"),
    METHOD(EditableMovieInsertMovieSegment,
           "InsertMovieSegment(sourceMovie As Movie, sourcePosition As Double, sourceDuration As Double, "
           "destinationPosition As Double, showProgress As Boolean)"),
    METHOD(EditableMovieAppendMovieSegment,
           "AppendMovieSegment(sourceMovie As Movie, sourcePosition As Double, sourceDuration As Double, "
           "showProgress As Boolean)"),
    METHOD(EditableMovieScaleMovieSegment,
           "ScaleMovieSegment(startPosition As Double, oldDuration As Double, newDuration As Double, "
           "showProgress As Boolean)"),
    METHOD(EditableMovieClear, "Clear()"),
    METHOD(EditableMovieCopy, "Copy()"),
    METHOD(EditableMovieCut, "Cut()"),
    METHOD(EditableMoviePaste, "Paste()"),
    METHOD(EditableMovieSetUndoEditState, "SetUndoEditState()"),
    METHOD(EditableMovieSetRedoEditState, "SetRedoEditState()"),
    METHOD(EditableMovieRestoreUndoEditState, "RestoreUndoEditState()"),
    METHOD(EditableMovieRestoreRedoEditState, "RestoreRedoEditState()"),
    METHOD(EditableMovieCommitChanges, "CommitChanges() As Boolean"),
    METHOD(EditableMovieFlatten,
           "Flatten(Destination As FolderItem, ResourceFork As Boolean, FastStart as Boolean, "
           "ShowProgress As Boolean)"),
};

// The superclass Movie belongs to the host and has no record here, unlike the QTTrack base of the
// track classes. This is the last class in the list because its properties and methods name
// QTUserData, QTTrack, QTSoundTrack and QTVideoTrack. The constructor word is null; the FolderItem
// methods CreateMovie and OpenEditableMovie are declared to return such an object.
ClassDefinition gEditableMovieClass = {
    .interfaceVersion = kPluginInterfaceVersion,
    .name = "EditableMovie",
    .superclassName = "Movie",
    .dataSize = sizeof(EditableMovieData),
    .dataOffset = 0,
    .constructor = nullptr,
    .destructor = LIFECYCLE(EditableMovieDestructor),
    .properties = gEditableMovieProperties,
    .propertyCount = std::size(gEditableMovieProperties),
    .methods = gEditableMovieMethods,
    .methodCount = std::size(gEditableMovieMethods),
    .reserved11 = {},
};

// --- MoviePlayer extension ----------------------------------------------------------------

static PropertyDefinition gMoviePlayerProperties[] = {
    READ_WRITE("Position", "Double", MoviePlayerGetPosition, MoviePlayerSetPosition),
    READ_WRITE("Volume", "Integer", MoviePlayerGetVolume, MoviePlayerSetVolume),
    READ_WRITE("Rate", "Double", MoviePlayerGetRate, MoviePlayerSetRate),
    READ_WRITE("EditingEnabled", "Boolean", MoviePlayerGetEditingEnabled, MoviePlayerSetEditingEnabled),
    READ_WRITE("SelStart", "Double", MoviePlayerGetSelStart, MoviePlayerSetSelStart),
    READ_WRITE("SelLength", "Double", MoviePlayerGetSelLength, MoviePlayerSetSelLength),
    READ_WRITE("PlaySelection", "Boolean", MoviePlayerGetPlaySelection, MoviePlayerSetPlaySelection),
    READ_WRITE("QTVRZoom", "Double", MoviePlayerGetZoom, MoviePlayerSetZoom),
    READ_WRITE("QTVRZoomMax", "Double", MoviePlayerGetZoomMax, MoviePlayerSetZoomMax),
    READ_WRITE("QTVRZoomMin", "Double", MoviePlayerGetZoomMin, MoviePlayerSetZoomMin),
    READ_WRITE("QTVRZoomSpeed", "Integer", MoviePlayerGetZoomSpeed, MoviePlayerSetZoomSpeed),
    READ_WRITE("QTVRPan", "Double", MoviePlayerGetPan, MoviePlayerSetPan),
    READ_WRITE("QTVRPanMax", "Double", MoviePlayerGetPanMax, MoviePlayerSetPanMax),
    READ_WRITE("QTVRPanMin", "Double", MoviePlayerGetPanMin, MoviePlayerSetPanMin),
    READ_WRITE("QTVRPanTiltSpeed", "Integer", MoviePlayerGetPanTiltSpeed, MoviePlayerSetPanTiltSpeed),
    READ_WRITE("QTVRTilt", "Double", MoviePlayerGetTilt, MoviePlayerSetTilt),
    READ_WRITE("QTVRTiltMax", "Double", MoviePlayerGetTiltMax, MoviePlayerSetTiltMax),
    READ_WRITE("QTVRTiltMin", "Double", MoviePlayerGetTiltMin, MoviePlayerSetTiltMin),
    READ_WRITE("QTVRNode", "Integer", MoviePlayerGetNode, MoviePlayerSetNode),
    READ_ONLY("QTVRNodeCount", "Integer", MoviePlayerGetNodeCount),
};

// The instance passed first is the host's own MoviePlayer, as these methods extend a class the
// plugin does not define. The declared names of the panorama functions carry a QTVR prefix that
// the C++ names lack: MoviePlayerHotSpotCount, for example, is known to callers as
// QTVRHotSpotCount. Renaming a function here is invisible to them, while editing the text changes
// what they must write.
static MethodDefinition gMoviePlayerMethods[] = {
    METHOD(MoviePlayerClear, "Clear()"),
    METHOD(MoviePlayerCopy, "Copy()"),
    METHOD(MoviePlayerCut, "Cut()"),
    METHOD(MoviePlayerPaste, "Paste()"),
    METHOD(MoviePlayerTrim, "Trim()"),
    METHOD(MoviePlayerUndo, "Undo()"),
    METHOD(MoviePlayerNodeTypePanorama, "QTVRNodeTypePanorama(node As Integer) As Boolean"),
    METHOD(MoviePlayerNodeTypeObject, "QTVRNodeTypeObject(node As Integer) As Boolean"),
    METHOD(MoviePlayerHotSpotID, "QTVRHotSpotID(node As Integer, index as integer) As Integer"),
    METHOD(MoviePlayerHotSpotCount, "QTVRHotSpotCount(nodeID As Integer) As Integer"),
    METHOD(MoviePlayerTriggerHotSpot, "QTVRTriggerHotSpot(hotSpotID As Integer)"),
    METHOD(MoviePlayerToggleHotSpotNames, "QTVRToggleHotSpotNames()"),
};

// For an extension the name has to be that of a class the host already has. The data size is 0 and
// both lifecycle words are null, so the plugin adds no storage to a player and is not given its
// creation or destruction. For that reason all 20 properties go through functions: a field bound
// by offset, as Frame is in QTEffectSequence, would have no data block to lie in.
ClassDefinition gMoviePlayerExtension = {
    .interfaceVersion = kPluginInterfaceVersion,
    .name = "MoviePlayer",
    .superclassName = nullptr,
    .dataSize = 0,
    .dataOffset = 0,
    .constructor = nullptr,
    .destructor = nullptr,
    .properties = gMoviePlayerProperties,
    .propertyCount = std::size(gMoviePlayerProperties),
    .methods = gMoviePlayerMethods,
    .methodCount = std::size(gMoviePlayerMethods),
    .reserved11 = {},
};

// --- FolderItem extension -----------------------------------------------------------------

static MethodDefinition gFolderItemMethods[] = {
    METHOD(FolderItemCreateMovie, "CreateMovie() As EditableMovie"),
    METHOD(FolderItemOpenEditableMovie, "OpenEditableMovie() As EditableMovie"),
};

// Like the MoviePlayer record it adds no data and no lifecycle functions, only two methods. Both
// return an EditableMovie, so this extension depends on the class pass having run first.
ClassDefinition gFolderItemExtension = {
    .interfaceVersion = kPluginInterfaceVersion,
    .name = "FolderItem",
    .superclassName = nullptr,
    .dataSize = 0,
    .dataOffset = 0,
    .constructor = nullptr,
    .destructor = nullptr,
    .properties = nullptr,
    .propertyCount = 0,
    .methods = gFolderItemMethods,
    .methodCount = std::size(gFolderItemMethods),
    .reserved11 = {},
};

// --- Registration order -------------------------------------------------------------------
// Classes: QT3DAudio, QTEffect, QTEffectSequence, QTUserData, QTTrack, QTVideoTrack,
// QTGraphicsExporter, QTSoundTrack, EditableMovie; then the extensions of MoviePlayer and
// FolderItem; then the global methods GetQTGraphicsExporter, GetQTSMPTEEffect,
// GetQTCrossFadeEffect. Every class named as a superclass, a property type or in a
// declaration is registered before any record that names it. A class joins its list here
// the moment it is written.

static ClassDefinition* const gClasses[] = {
    &gQT3DAudioClass,    &gQTEffectClass,           &gQTEffectSequenceClass, &gQTUserDataClass,   &gQTTrackClass,
    &gQTVideoTrackClass, &gQTGraphicsExporterClass, &gQTSoundTrackClass,     &gEditableMovieClass};
// Extensions have a list of their own because they go to a different entry point, one that reads
// the name as an existing class instead of a new one. The pointers are const but the records they
// point to are not, since the entry points take them as writable.
static ClassDefinition* const gExtensions[] = {&gMoviePlayerExtension, &gFolderItemExtension};
// The class records need no mention here beyond their names in the declarations: the three
// functions return QTGraphicsExporter and QTEffect objects. A new global method takes effect only
// once its address is added to this list.
static MethodDefinition* const gGlobalMethods[] = {&gGetQTGraphicsExporterMethod, &gGetQTSMPTEEffectMethod,
                                                   &gGetQTCrossFadeEffectMethod};

// Hands over 14 records in three passes: nine classes, two extensions and three global methods.
// The three entry points are reached through the host's resolver, so that must be available before
// this runs, and the plugin must already have announced its interface version. All three return
// void, which leaves nothing to test here.
void RegisterCatalogue() {
  // No result is looked at: a record the host refuses does not stop the ones after it.
  for (ClassDefinition* definition : gClasses) PluginRegisterClass(definition);
  // This pass cannot move ahead of the classes, because the FolderItem methods name EditableMovie,
  // which is the last class registered by the loop above.
  for (ClassDefinition* definition : gExtensions) PluginRegisterClassExtension(definition);
  // Global methods come last, when QTEffect and QTGraphicsExporter, the classes they return, have
  // been handed over. No extension depends on them.
  for (MethodDefinition* definition : gGlobalMethods) PluginRegisterMethod(definition);
}
