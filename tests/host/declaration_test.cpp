// The declaration parser against every method declaration the movie-editing plugin
// registers, written exactly as it registers them, and against malformed ones.
#include <gtest/gtest.h>

#include <string>

#include "orva/declaration.h"

namespace {

// name|parameters|result, a parameter as name:Type with & before a ByRef one; types as written.
std::string summary(const orva::Declaration& d) {
  std::string text = d.name + "|";
  for (std::size_t i = 0; i < d.parameters.size(); ++i) {
    if (i) text += ",";
    text += (d.parameters[i].byRef ? "&" : "") + d.parameters[i].name + ":" + d.parameters[i].typeName;
  }
  return text + "|" + d.resultType;
}

struct Accepted {
  const char* declaration;
  const char* expected;
};

const Accepted kCatalogue[] = {
    {"QTEffectSequence(effect as QTEffect, image1 as Picture, image2 as Picture, frames as integer)",
     "QTEffectSequence|effect:QTEffect,image1:Picture,image2:Picture,frames:integer|"},
    {"UserDataCount(udType As String) As Integer",
     "UserDataCount|udType:String|Integer"},
    {"GetUserData(udType As String, index As Integer, ByRef value As String) As Boolean",
     "GetUserData|udType:String,index:Integer,&value:String|Boolean"},
    {"AddUserData(udType As String, value As string)",
     "AddUserData|udType:String,value:string|"},
    {"RemoveUserData(udType As String, index As Integer)",
     "RemoveUserData|udType:String,index:Integer|"},
    {"GetUserDataText(udType As String, index As Integer, ByRef value As String, region As Integer) As Boolean",
     "GetUserDataText|udType:String,index:Integer,&value:String,region:Integer|Boolean"},
    {"SetUserDataText(udType As String, index As Integer, value As string, region As Integer)",
     "SetUserDataText|udType:String,index:Integer,value:string,region:Integer|"},
    {"FindFirstSample()",
     "FindFirstSample||"},
    {"FindNextSample()",
     "FindNextSample||"},
    {"FindFirstKeyFrame()",
     "FindFirstKeyFrame||"},
    {"FindNextKeyFrame()",
     "FindNextKeyFrame||"},
    {"DataSize(startTime as integer, durationTime As Integer) As Integer",
     "DataSize|startTime:integer,durationTime:Integer|Integer"},
    {"DeleteTrackSegment(startTime As Double, duration As Double)",
     "DeleteTrackSegment|startTime:Double,duration:Double|"},
    {"Delete()",
     "Delete||"},
    {"AppendPicture(pic As Picture)",
     "AppendPicture|pic:Picture|"},
    {"SelectCompressionSettings As Boolean",
     "SelectCompressionSettings||Boolean"},
    {"InsertVideoTrackSegment(sourceTrack As QTVideoTrack, sourcePosition As Double, sourceDuration As Double, destinationPosition As Double, copyMedia As Boolean, showProgress As Boolean)",
     "InsertVideoTrackSegment|sourceTrack:QTVideoTrack,sourcePosition:Double,sourceDuration:Double,destinationPosition:Double,copyMedia:Boolean,showProgress:Boolean|"},
    {"AppendVideoTrackSegment(sourceTrack As QTVideoTrack, sourcePosition As Double, sourceDuration As Double, copyMedia As Boolean, showProgress As Boolean)",
     "AppendVideoTrackSegment|sourceTrack:QTVideoTrack,sourcePosition:Double,sourceDuration:Double,copyMedia:Boolean,showProgress:Boolean|"},
    {"RequestSettings As Boolean",
     "RequestSettings||Boolean"},
    {"SavePicture(location As FolderItem, image As Picture) As Boolean",
     "SavePicture|location:FolderItem,image:Picture|Boolean"},
    {"Set3D(threeDeeAudio As QT3DAudio)",
     "Set3D|threeDeeAudio:QT3DAudio|"},
    {"Get3D() As QT3DAudio",
     "Get3D||QT3DAudio"},
    {"InsertSoundTrackSegment(sourceTrack As QTSoundTrack, sourcePosition As Double, sourceDuration As Double, destinationPosition As Double, copyMedia As Boolean, showProgress As Boolean)",
     "InsertSoundTrackSegment|sourceTrack:QTSoundTrack,sourcePosition:Double,sourceDuration:Double,destinationPosition:Double,copyMedia:Boolean,showProgress:Boolean|"},
    {"InsertEmptySoundTrackSegment(thePosition As Double, theDuration As Double)",
     "InsertEmptySoundTrackSegment|thePosition:Double,theDuration:Double|"},
    {"AppendSoundTrackSegment(sourceTrack As QTSoundTrack, sourcePosition As Double, sourceDuration As Double, copyMedia As Boolean, showProgress As Boolean)",
     "AppendSoundTrackSegment|sourceTrack:QTSoundTrack,sourcePosition:Double,sourceDuration:Double,copyMedia:Boolean,showProgress:Boolean|"},
    {"Track(index As Integer) As QTTrack",
     "Track|index:Integer|QTTrack"},
    {"SoundTrack(index As Integer) As QTSoundTrack",
     "SoundTrack|index:Integer|QTSoundTrack"},
    {"VideoTrack(index As Integer) As QTVideoTrack",
     "VideoTrack|index:Integer|QTVideoTrack"},
    {"NewVideoTrack(width As Integer, height As Integer, timeScale As Integer) As QTVideoTrack",
     "NewVideoTrack|width:Integer,height:Integer,timeScale:Integer|QTVideoTrack"},
    {"NewSoundTrack() As QTSoundTrack",
     "NewSoundTrack||QTSoundTrack"},
    {"DataSize(startTime As Integer, durationTime As Integer) As Integer",
     "DataSize|startTime:Integer,durationTime:Integer|Integer"},
    {"InsertMovieSegment(sourceMovie As Movie, sourcePosition As Double, sourceDuration As Double, destinationPosition As Double, showProgress As Boolean)",
     "InsertMovieSegment|sourceMovie:Movie,sourcePosition:Double,sourceDuration:Double,destinationPosition:Double,showProgress:Boolean|"},
    {"AppendMovieSegment(sourceMovie As Movie, sourcePosition As Double, sourceDuration As Double, showProgress As Boolean)",
     "AppendMovieSegment|sourceMovie:Movie,sourcePosition:Double,sourceDuration:Double,showProgress:Boolean|"},
    {"ScaleMovieSegment(startPosition As Double, oldDuration As Double, newDuration As Double, showProgress As Boolean)",
     "ScaleMovieSegment|startPosition:Double,oldDuration:Double,newDuration:Double,showProgress:Boolean|"},
    {"Clear()",
     "Clear||"},
    {"Copy()",
     "Copy||"},
    {"Cut()",
     "Cut||"},
    {"Paste()",
     "Paste||"},
    {"SetUndoEditState()",
     "SetUndoEditState||"},
    {"SetRedoEditState()",
     "SetRedoEditState||"},
    {"RestoreUndoEditState()",
     "RestoreUndoEditState||"},
    {"RestoreRedoEditState()",
     "RestoreRedoEditState||"},
    {"CommitChanges() As Boolean",
     "CommitChanges||Boolean"},
    {"Flatten(Destination As FolderItem, ResourceFork As Boolean, FastStart as Boolean, ShowProgress As Boolean)",
     "Flatten|Destination:FolderItem,ResourceFork:Boolean,FastStart:Boolean,ShowProgress:Boolean|"},
    {"Trim()",
     "Trim||"},
    {"Undo()",
     "Undo||"},
    {"QTVRNodeTypePanorama(node As Integer) As Boolean",
     "QTVRNodeTypePanorama|node:Integer|Boolean"},
    {"QTVRNodeTypeObject(node As Integer) As Boolean",
     "QTVRNodeTypeObject|node:Integer|Boolean"},
    {"QTVRHotSpotID(node As Integer, index as integer) As Integer",
     "QTVRHotSpotID|node:Integer,index:integer|Integer"},
    {"QTVRHotSpotCount(nodeID As Integer) As Integer",
     "QTVRHotSpotCount|nodeID:Integer|Integer"},
    {"QTVRTriggerHotSpot(hotSpotID As Integer)",
     "QTVRTriggerHotSpot|hotSpotID:Integer|"},
    {"QTVRToggleHotSpotNames()",
     "QTVRToggleHotSpotNames||"},
    {"CreateMovie() As EditableMovie",
     "CreateMovie||EditableMovie"},
    {"OpenEditableMovie() As EditableMovie",
     "OpenEditableMovie||EditableMovie"},
    {"GetQTGraphicsExporter(format as string) As QTGraphicsExporter",
     "GetQTGraphicsExporter|format:string|QTGraphicsExporter"},
    {"GetQTSMPTEEffect(Id as integer) As QTEffect",
     "GetQTSMPTEEffect|Id:integer|QTEffect"},
    {"GetQTCrossFadeEffect() As QTEffect",
     "GetQTCrossFadeEffect||QTEffect"},
};

const Accepted kOtherSpellings[] = {
    {"  Spaced ( a  As  Integer ,b as DOUBLE )  AS  Boolean  ", "Spaced|a:Integer,b:DOUBLE|Boolean"},
    {"\tTabbed(\tx\tAs\tInteger)\t", "Tabbed|x:Integer|"},
    {"Bare", "Bare||"},
    {"Empty ( )", "Empty||"},
    {"under_score2(_p1 As my_Class) As my_Class", "under_score2|_p1:my_Class|my_Class"},
    {"Refs(BYREF a As String, byref b As string)", "Refs|&a:String,&b:string|"},
    {"Asset(Assets As Bytes) As Byref_", "Asset|Assets:Bytes|Byref_"},
};

class AcceptedDeclaration : public testing::TestWithParam<Accepted> {};

TEST_P(AcceptedDeclaration, ParsesToItsParts) {
  const Accepted& c = GetParam();
  EXPECT_EQ(summary(orva::parseDeclaration(c.declaration)), c.expected) << c.declaration;
}

INSTANTIATE_TEST_SUITE_P(Catalogue, AcceptedDeclaration, testing::ValuesIn(kCatalogue));
INSTANTIATE_TEST_SUITE_P(OtherSpellings, AcceptedDeclaration, testing::ValuesIn(kOtherSpellings));

struct Rejected {
  const char* declaration;
  const char* complaint;  // part of the message
};

const Rejected kMalformed[] = {
    {"", "expected a method name at column 1, found the end"},
    {"   ", "expected a method name"},
    {"(x As Integer)", "expected a method name at column 1, found '('"},
    {"1Track()", "expected a method name"},
    {"As Integer", "expected a method name at column 1, found 'As'"},
    {"Track(", "expected the name of parameter 1"},
    {"Track(index As Integer", "',' or ')' after parameter 1"},
    {"Track(index Integer)", "'As' after the name of parameter 1"},
    {"Track(index As)", "the type of parameter 1"},
    {"Track(As Integer)", "the name of parameter 1 at column 7, found 'As'"},
    {"Track(ByRef As String)", "the name of parameter 1"},
    {"Track(ByRef)", "the name of parameter 1"},
    {"Track(a As Integer,)", "the name of parameter 2"},
    {"Track(,)", "the name of parameter 1"},
    {"Track(a As Integer b As Integer)", "',' or ')' after parameter 1"},
    {"Track(a As In teger)", "',' or ')' after parameter 1"},
    {"Track() As", "a result type after 'As'"},
    {"Track() As 3D", "a result type after 'As'"},
    {"Track As", "a result type after 'As'"},
    {"Track() As Integer Extra", "the end of the declaration at column 20, found 'Extra'"},
    {"Track() As Integer As Double", "the end of the declaration"},
    {"Track()()", "'As' or the end"},
    {"Track Integer", "'(', 'As' or the end"},
    {"Track)(", "'(', 'As' or the end"},
    {"Track(a As Integer, A As Double)", "parameter 2 repeats the name 'A'"},
    {"Track(a As Integer) As Integer;", "found ';'"},
};

class RejectedDeclaration : public testing::TestWithParam<Rejected> {};

TEST_P(RejectedDeclaration, FailsWithAMessageNamingTheProblem) {
  const Rejected& c = GetParam();
  try {
    orva::parseDeclaration(c.declaration);
    FAIL() << "accepted \"" << c.declaration << "\"";
  } catch (const orva::Error& e) {
    const std::string message = e.what();
    EXPECT_NE(message.find(std::string("\"") + c.declaration + "\""), std::string::npos) << message;
    EXPECT_NE(message.find(c.complaint), std::string::npos) << message;
  }
}

INSTANTIATE_TEST_SUITE_P(Malformed, RejectedDeclaration, testing::ValuesIn(kMalformed));

}  // namespace
