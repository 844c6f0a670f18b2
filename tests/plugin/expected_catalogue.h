// The class catalogue as host programs see it: every class, extension and global method in
// registration order, spelled exactly as the host must receive it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace catalogue {

enum class Access { ReadWrite, ReadOnly, BoundField };

struct Property {
  std::string name;
  std::string type;
  Access access;
};

struct ClassRecord {
  std::string name;
  std::string superName;  // empty for none
  uint32_t dataSize;
  bool hasConstructor;
  bool hasDestructor;
  std::vector<Property> properties;
  std::vector<std::string> methods;  // declarations
};

using enum Access;

inline const std::vector<ClassRecord> kClasses = {
    {"QT3DAudio", "", 84, true, false,
     {{"CPULoad", "Boolean", ReadWrite},
      {"Medium", "Integer", ReadWrite},
      {"Humidity", "Double", ReadWrite},
      {"RoomSize", "Double", ReadWrite},
      {"RoomReflectivity", "Double", ReadWrite},
      {"ReverbAttenuation", "Double", ReadWrite},
      {"SourceMode", "Integer", ReadWrite},
      {"ReferenceDistance", "Double", ReadWrite},
      {"ConeAngleCos", "Double", ReadWrite},
      {"ConeAttenuation", "Double", ReadWrite},
      {"LocationElevation", "Double", ReadWrite},
      {"LocationAzimuth", "Double", ReadWrite},
      {"LocationDistance", "Double", ReadWrite},
      {"LocationProjectionAngle", "Double", ReadWrite},
      {"LocationSourceVelocity", "Double", ReadWrite},
      {"LocationListenerVelocity", "Double", ReadWrite}},
     {}},
    {"QTEffect", "", 8, false, true, {}, {}},
    {"QTEffectSequence", "", 68, false, true,
     {{"Image", "Picture", ReadOnly}, {"Frame", "Integer", BoundField}},
     {"QTEffectSequence(effect as QTEffect, image1 as Picture, image2 as Picture, frames as "
      "integer)"}},
    {"QTUserData", "", 4, false, false, {},
     {"UserDataCount(udType As String) As Integer",
      "GetUserData(udType As String, index As Integer, ByRef value As String) As Boolean",
      "AddUserData(udType As String, value As string)",
      "RemoveUserData(udType As String, index As Integer)",
      "GetUserDataText(udType As String, index As Integer, ByRef value As String, region As "
      "Integer) As Boolean",
      "SetUserDataText(udType As String, index As Integer, value As string, region As Integer)"}},
    {"QTTrack", "", 8, false, true,
     {{"Duration", "Double", ReadOnly},
      {"Enabled", "Boolean", ReadWrite},
      {"MediaType", "String", ReadOnly},
      {"TrackOffset", "Integer", ReadWrite},
      {"TimeScale", "Integer", ReadWrite},
      {"TimeDuration", "Integer", ReadOnly},
      {"TrackID", "Integer", ReadOnly}},
     {"FindFirstSample()", "FindNextSample()", "FindFirstKeyFrame()", "FindNextKeyFrame()",
      "DataSize(startTime as integer, durationTime As Integer) As Integer",
      "DeleteTrackSegment(startTime As Double, duration As Double)", "Delete()"}},
    {"QTVideoTrack", "QTTrack", 68, false, true, {},
     {"AppendPicture(pic As Picture)", "SelectCompressionSettings As Boolean",
      "InsertVideoTrackSegment(sourceTrack As QTVideoTrack, sourcePosition As Double, "
      "sourceDuration As Double, destinationPosition As Double, copyMedia As Boolean, "
      "showProgress As Boolean)",
      "AppendVideoTrackSegment(sourceTrack As QTVideoTrack, sourcePosition As Double, "
      "sourceDuration As Double, copyMedia As Boolean, showProgress As Boolean)"}},
    {"QTGraphicsExporter", "", 4, false, true,
     {{"HasSettingsDialog", "Boolean", ReadOnly},
      {"DefaultExtension", "String", ReadOnly},
      {"SettingsDescription", "String", ReadOnly},
      {"DesiredTargetDataSize", "Integer", ReadWrite},
      {"CompressionQuality", "Integer", ReadWrite},
      {"OutputFileType", "String", ReadWrite},
      {"OutputFileCreator", "String", ReadWrite}},
     {"RequestSettings As Boolean", "SavePicture(location As FolderItem, image As Picture) As Boolean"}},
    {"QTSoundTrack", "QTTrack", 36, false, true,
     {{"Volume", "Integer", ReadWrite},
      {"Balance", "Integer", ReadWrite},
      {"Bass", "Integer", ReadWrite},
      {"Treble", "Integer", ReadWrite},
      {"SampleRate", "Integer", ReadOnly},
      {"SampleSize", "Integer", ReadOnly},
      {"Stereo", "Boolean", ReadOnly},
      {"Compressor", "String", ReadOnly}},
     {"Set3D(threeDeeAudio As QT3DAudio)", "Get3D() As QT3DAudio",
      "InsertSoundTrackSegment(sourceTrack As QTSoundTrack, sourcePosition As Double, "
      "sourceDuration As Double, destinationPosition As Double, copyMedia As Boolean, "
      "showProgress As Boolean)",
      "InsertEmptySoundTrackSegment(thePosition As Double, theDuration As Double)",
      "AppendSoundTrackSegment(sourceTrack As QTSoundTrack, sourcePosition As Double, "
      "sourceDuration As Double, copyMedia As Boolean, showProgress As Boolean)"}},
    {"EditableMovie", "Movie", 32, false, true,
     {{"TrackCount", "Integer", ReadOnly},
      {"Position", "Double", ReadWrite},
      {"Duration", "Double", ReadOnly},
      {"EOF", "Boolean", ReadOnly},
      {"Picture", "Picture", ReadOnly},
      {"Poster", "Picture", ReadOnly},
      {"UserData", "QTUserData", ReadOnly},
      {"TimeScale", "Integer", ReadWrite},
      {"TimeValue", "Integer", ReadWrite},
      {"TimeDuration", "Integer", ReadOnly},
      {"Handle", "Integer", ReadOnly},
      {"SelStart", "Double", ReadWrite},
      {"SelLength", "Double", ReadWrite},
      {"SaveOnClose", "Boolean", ReadWrite}},
     {"Track(index As Integer) As QTTrack",
      "SoundTrack(index As Integer) As QTSoundTrack",
      "VideoTrack(index As Integer) As QTVideoTrack",
      "NewVideoTrack(width As Integer, height As Integer, timeScale As Integer) As QTVideoTrack",
      "NewSoundTrack() As QTSoundTrack",
      "DataSize(startTime As Integer, durationTime As Integer) As Integer",
      "InsertMovieSegment(sourceMovie As Movie, sourcePosition As Double, sourceDuration As "
      "Double, destinationPosition As Double, showProgress As Boolean)",
      "AppendMovieSegment(sourceMovie As Movie, sourcePosition As Double, sourceDuration As "
      "Double, showProgress As Boolean)",
      "ScaleMovieSegment(startPosition As Double, oldDuration As Double, newDuration As Double, "
      "showProgress As Boolean)",
      "Clear()", "Copy()", "Cut()", "Paste()", "SetUndoEditState()", "SetRedoEditState()",
      "RestoreUndoEditState()", "RestoreRedoEditState()", "CommitChanges() As Boolean",
      "Flatten(Destination As FolderItem, ResourceFork As Boolean, FastStart as Boolean, "
      "ShowProgress As Boolean)"}},
};

inline const std::vector<ClassRecord> kExtensions = {
    {"MoviePlayer", "", 0, false, false,
     {{"Position", "Double", ReadWrite},
      {"Volume", "Integer", ReadWrite},
      {"Rate", "Double", ReadWrite},
      {"EditingEnabled", "Boolean", ReadWrite},
      {"SelStart", "Double", ReadWrite},
      {"SelLength", "Double", ReadWrite},
      {"PlaySelection", "Boolean", ReadWrite},
      {"QTVRZoom", "Double", ReadWrite},
      {"QTVRZoomMax", "Double", ReadWrite},
      {"QTVRZoomMin", "Double", ReadWrite},
      {"QTVRZoomSpeed", "Integer", ReadWrite},
      {"QTVRPan", "Double", ReadWrite},
      {"QTVRPanMax", "Double", ReadWrite},
      {"QTVRPanMin", "Double", ReadWrite},
      {"QTVRPanTiltSpeed", "Integer", ReadWrite},
      {"QTVRTilt", "Double", ReadWrite},
      {"QTVRTiltMax", "Double", ReadWrite},
      {"QTVRTiltMin", "Double", ReadWrite},
      {"QTVRNode", "Integer", ReadWrite},
      {"QTVRNodeCount", "Integer", ReadOnly}},
     {"Clear()", "Copy()", "Cut()", "Paste()", "Trim()", "Undo()",
      "QTVRNodeTypePanorama(node As Integer) As Boolean",
      "QTVRNodeTypeObject(node As Integer) As Boolean",
      "QTVRHotSpotID(node As Integer, index as integer) As Integer",
      "QTVRHotSpotCount(nodeID As Integer) As Integer", "QTVRTriggerHotSpot(hotSpotID As Integer)",
      "QTVRToggleHotSpotNames()"}},
    {"FolderItem", "", 0, false, false, {},
     {"CreateMovie() As EditableMovie", "OpenEditableMovie() As EditableMovie"}},
};

inline const std::vector<std::string> kGlobalMethods = {
    "GetQTGraphicsExporter(format as string) As QTGraphicsExporter",
    "GetQTSMPTEEffect(Id as integer) As QTEffect",
    "GetQTCrossFadeEffect() As QTEffect",
};

}  // namespace catalogue
