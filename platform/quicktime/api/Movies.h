/* The Movie Toolbox: movie files, movies, tracks, media, time bases, editing, the scrap,
 * edit states, user data and progress.
 *
 * Every Movie Toolbox call records its outcome for GetMoviesError: 0 when it succeeded,
 * otherwise the reason, also for calls that return no result of their own. */
#ifndef QT_MOVIES_H
#define QT_MOVIES_H

#include "api/MacErrors.h"
#include "api/MacMemory.h"
#include "api/MacTypes.h"
#include "api/QTAtoms.h"
#include "api/QuickDraw.h"

QT_EXTERN_C_BEGIN

#pragma pack(push, 2)

/* ------------------------------------------------------------------------------------
 * Types
 * ------------------------------------------------------------------------------------ */

typedef struct MovieObject* Movie;
typedef struct TrackObject* Track;
typedef struct MediaObject* Media;
typedef struct MovieEditStateObject* MovieEditState;
typedef struct TimeBaseObject* TimeBase;
typedef struct UserDataObject* UserData;
typedef ComponentInstance MediaHandler;

typedef SInt32 TimeValue; /* a count of units of some time scale */
typedef SInt32 TimeScale; /* units per second, positive */
typedef SInt64 TimeValue64;
typedef wide CompTimeValue;

/* A point in time: value units of scale, on base (nil: none). */
typedef struct TimeRecord {
  CompTimeValue value;
  TimeScale scale;
  TimeBase base;
} TimeRecord;

/* A file named by the folder that holds it and its name. parID is the runtime's number
 * for the folder (NativePathNameToFSSpec assigns it), name the file's name as a Pascal
 * string (length byte first); vRefNum is kept as 0. The file need not exist yet. */
typedef struct FSSpec {
  SInt16 vRefNum;
  SInt32 parID;
  Str255 name;
} FSSpec;

/* The header every sample description starts with; its media type's own fields follow. */
typedef struct SampleDescription {
  SInt32 descSize;
  OSType dataFormat;
  SInt32 resvd1;
  SInt16 resvd2;
  SInt16 dataRefIndex;
} SampleDescription;
typedef SampleDescription* SampleDescriptionPtr;
typedef SampleDescriptionPtr* SampleDescriptionHandle;

/* A sound media's sample description, in the machine's byte order as calls hand it out.
 * Version 1 descriptions append the four packet fields of SoundDescriptionV1. */
typedef struct SoundDescription {
  SInt32 descSize;
  OSType dataFormat;
  SInt32 resvd1;
  SInt16 resvd2;
  SInt16 dataRefIndex;
  SInt16 version;
  SInt16 revlevel;
  SInt32 vendor;
  SInt16 numChannels;
  SInt16 sampleSize;
  SInt16 compressionID;
  SInt16 packetSize;
  UnsignedFixed sampleRate;
} SoundDescription;
typedef SoundDescription* SoundDescriptionPtr;
typedef SoundDescriptionPtr* SoundDescriptionHandle;

typedef struct SoundDescriptionV1 {
  SoundDescription desc;
  UInt32 samplesPerPacket;
  UInt32 bytesPerPacket;
  UInt32 bytesPerFrame;
  UInt32 bytesPerSample;
} SoundDescriptionV1;

/* A sound source's place relative to the listener (3D sound); angles in degrees. */
typedef struct SoundLocation {
  Float32 elevation;
  Float32 azimuth;
  Float32 distance;
  Float32 projectionAngle;
  Float32 sourceVelocity;
  Float32 listenerVelocity;
} SoundLocation;

typedef struct SoundVirtualSource {
  Float32 attenuation;
  SoundLocation location;
} SoundVirtualSource;

/* A track's sound localization settings, the 196-byte record that
 * Get/SetTrackSoundLocalizationSettings exchange in a handle. */
typedef struct SoundLocalizationSettings {
  UInt32 cpuLoad;
  SInt32 medium; /* 0 air, 1 water */
  Float32 humidity;
  Float32 roomSize;
  Float32 roomReflectivity;
  Float32 reverbAttenuation;
  UInt32 sourceMode; /* 0 to 3 */
  Float32 referenceDistance;
  Float32 coneAngleCos;
  Float32 coneAttenuation;
  SoundLocation currentLocation;
  UInt32 reserved0;
  UInt32 reserved1;
  UInt32 reserved2;
  UInt32 reserved3;
  UInt32 virtualSourceCount;
  SoundVirtualSource virtualSource[4];
} SoundLocalizationSettings;

/* Progress of long operations (flattening, segment inserts, ...). The procedure returns 0
 * to go on; any other result aborts the operation with progressProcAborted. */
typedef OSErr (*MovieProgressProcPtr)(Movie theMovie, SInt16 message, SInt16 whatOperation,
                                      Fixed percentDone, SInt32 refcon);
typedef MovieProgressProcPtr MovieProgressUPP;

/* Handed to SetMovieProgressProc: the runtime's own progress procedure, which reports to
 * the progress observer and draws a bar on a terminal (api/RuntimeHooks.h). */
#define kQTDefaultMovieProgressProc ((MovieProgressUPP)(intptr_t)-1)

#pragma pack(pop)

QT_STATIC_ASSERT(sizeof(TimeRecord) == 16 && offsetof(TimeRecord, value) == 0 &&
                     offsetof(TimeRecord, scale) == 8 && offsetof(TimeRecord, base) == 12,
                 "TimeRecord: 64-bit value (low word first), scale, base");
QT_STATIC_ASSERT(sizeof(FSSpec) == 262 && offsetof(FSSpec, parID) == 2 &&
                     offsetof(FSSpec, name) == 6,
                 "FSSpec layout");
QT_STATIC_ASSERT(sizeof(SampleDescription) == 16, "sample description header");
QT_STATIC_ASSERT(sizeof(SoundDescription) == 36 && offsetof(SoundDescription, dataFormat) == 4 &&
                     offsetof(SoundDescription, numChannels) == 24 &&
                     offsetof(SoundDescription, sampleSize) == 26 &&
                     offsetof(SoundDescription, sampleRate) == 32,
                 "SoundDescription: dataFormat 4, numChannels 24, sampleSize 26, sampleRate 32");
QT_STATIC_ASSERT(sizeof(SoundDescriptionV1) == 52, "version 1 sound description");
QT_STATIC_ASSERT(sizeof(SoundLocation) == 24 && sizeof(SoundVirtualSource) == 28,
                 "sound location records");
QT_STATIC_ASSERT(sizeof(SoundLocalizationSettings) == 196 &&
                     offsetof(SoundLocalizationSettings, currentLocation) == 40 &&
                     offsetof(SoundLocalizationSettings, reserved0) == 64 &&
                     offsetof(SoundLocalizationSettings, virtualSourceCount) == 80 &&
                     offsetof(SoundLocalizationSettings, virtualSource) == 84,
                 "sound localization record: 84 bytes of settings, then 112 of virtual sources");

/* ------------------------------------------------------------------------------------
 * Constants
 * ------------------------------------------------------------------------------------ */

QT_CONSTANT(OSType, VideoMediaType, QT_FOUR_CHAR('v', 'i', 'd', 'e'))
QT_CONSTANT(OSType, SoundMediaType, QT_FOUR_CHAR('s', 'o', 'u', 'n'))

/* NewMovieFromFile, NewMovieFromScrap and CreateMovieFile flags. */
QT_CONSTANT(SInt32, newMovieActive, 1 << 0)
QT_CONSTANT(SInt32, newMovieDontResolveDataRefs, 1 << 1)
QT_CONSTANT(SInt32, newMovieDontAskUnresolvedDataRefs, 1 << 2)
QT_CONSTANT(SInt32, newMovieDontAutoAlternates, 1 << 3)

/* CreateMovieFile and FlattenMovieData file-creation flags. */
/* replace a file already there */
QT_CONSTANT(SInt32, createMovieFileDeleteCurFile, (SInt32)0x80000000)
QT_CONSTANT(SInt32, createMovieFileDontCreateMovie, 0x40000000)
QT_CONSTANT(SInt32, createMovieFileDontOpenFile, 0x20000000)
/* the movie resource goes in the data fork */
QT_CONSTANT(SInt32, createMovieFileDontCreateResFile, 0x10000000)

/* FlattenMovieData flags. */
QT_CONSTANT(SInt32, flattenAddMovieToDataFork, 1 << 0)
QT_CONSTANT(SInt32, flattenActiveTracksOnly, 1 << 2)
QT_CONSTANT(SInt32, flattenDontInterleaveFlatten, 1 << 3)
/* fast start: movie atom first */
QT_CONSTANT(SInt32, flattenForceMovieResourceBeforeMovieData, 1 << 6)

/* The resource ID that names the movie resource in a file's data fork. */
QT_CONSTANT(SInt16, movieInDataForkResID, -1)

/* OpenMovieFile permissions. */
QT_CONSTANT(SInt8, fsCurPerm, 0)
QT_CONSTANT(SInt8, fsRdPerm, 1)
QT_CONSTANT(SInt8, fsWrPerm, 2)
QT_CONSTANT(SInt8, fsRdWrPerm, 3)

QT_CONSTANT(ScriptCode, smRoman, 0)

/* AddMediaSample sample flags. */
QT_CONSTANT(SInt16, mediaSampleNotSync, 1 << 0) /* not a key frame */
QT_CONSTANT(SInt16, mediaSampleShadowSync, 1 << 1)

/* GetTrackNextInterestingTime flags. */
QT_CONSTANT(SInt32, nextTimeMediaSample, 1 << 0)
QT_CONSTANT(SInt32, nextTimeMediaEdit, 1 << 1)
QT_CONSTANT(SInt32, nextTimeTrackEdit, 1 << 2)
QT_CONSTANT(SInt32, nextTimeSyncSample, 1 << 3)
QT_CONSTANT(SInt32, nextTimeStep, 1 << 4)
/* the start time itself counts when it is interesting */
QT_CONSTANT(SInt32, nextTimeEdgeOK, 1 << 14)
QT_CONSTANT(SInt32, nextTimeIgnoreActiveSegment, 1 << 15)

/* PutMovieOnScrap flags. */
QT_CONSTANT(SInt32, movieScrapDontZeroScrap, 1 << 0)
QT_CONSTANT(SInt32, movieScrapOnlyPutMovie, 1 << 1)

/* Progress messages and operations. */
QT_CONSTANT(SInt16, movieProgressOpen, 0)
QT_CONSTANT(SInt16, movieProgressUpdatePercent, 1)
QT_CONSTANT(SInt16, movieProgressClose, 2)
QT_CONSTANT(SInt16, progressOpFlatten, 1)
QT_CONSTANT(SInt16, progressOpInsertTrackSegment, 2)
QT_CONSTANT(SInt16, progressOpInsertMovieSegment, 3)
QT_CONSTANT(SInt16, progressOpPaste, 4)
QT_CONSTANT(SInt16, progressOpAddMovieSelection, 5)
QT_CONSTANT(SInt16, progressOpCopy, 6)
QT_CONSTANT(SInt16, progressOpCut, 7)
QT_CONSTANT(SInt16, progressOpLoadMovieIntoRam, 8)
QT_CONSTANT(SInt16, progressOpLoadTrackIntoRam, 9)
QT_CONSTANT(SInt16, progressOpLoadMediaIntoRam, 10)
QT_CONSTANT(SInt16, progressOpImportMovie, 11)
QT_CONSTANT(SInt16, progressOpExportMovie, 12)

/* ------------------------------------------------------------------------------------
 * Toolbox state. Implemented in runtime/.
 * ------------------------------------------------------------------------------------ */

/* Makes the Movie Toolbox usable; calls that make movies fail with
 * movieToolboxUninitialized before it. May be called again; ExitMovies undoes it. */
QT_API OSErr EnterMovies(void);
QT_API void ExitMovies(void);
/* The outcome of the most recent Movie Toolbox call; reading it resets it to 0. */
QT_API OSErr GetMoviesError(void);

/* ------------------------------------------------------------------------------------
 * Movie files. Implemented in movies/ (movie_file_calls.cpp), over the open-file table in files/.
 * ------------------------------------------------------------------------------------ */

/* Names the file at a native path (absolute, or relative to the working folder). flags: 0. */
QT_API OSErr NativePathNameToFSSpec(const char* inName, FSSpec* outFile, SInt32 flags);
QT_API OSErr CreateMovieFile(const FSSpec* fileSpec, OSType creator, ScriptCode scriptTag,
                             SInt32 createMovieFileFlags, SInt16* resRefNum, Movie* newMovie);
QT_API OSErr OpenMovieFile(const FSSpec* fileSpec, SInt16* resRefNum, SInt8 permission);
QT_API OSErr CloseMovieFile(SInt16 resRefNum);
/* resId in: the resource to read (0: the first); out: the one read. resName and
 * dataRefWasChanged may be nil. */
QT_API OSErr NewMovieFromFile(Movie* theMovie, SInt16 resRefNum, SInt16* resId,
                              StringPtr resName, SInt16 newMovieFlags,
                              Boolean* dataRefWasChanged);
QT_API OSErr AddMovieResource(Movie theMovie, SInt16 resRefNum, SInt16* resId,
                              ConstStr255Param resName);
QT_API OSErr UpdateMovieResource(Movie theMovie, SInt16 resRefNum, SInt16 resId,
                                 ConstStr255Param resName);
/* Writes a self-contained copy of the movie into a new file and returns a movie that refers
 * to it (the caller disposes of it), or nil. */
QT_API Movie FlattenMovieData(Movie theMovie, SInt32 movieFlattenFlags, const FSSpec* theFile,
                              OSType creator, ScriptCode scriptTag, SInt32 createMovieFileFlags);

/* ------------------------------------------------------------------------------------
 * Movies. Implemented in movies/.
 * ------------------------------------------------------------------------------------ */

QT_API void DisposeMovie(Movie theMovie);
/* Gives playing movies (nil: all of them) time to do their work. */
QT_API void MoviesTask(Movie theMovie, SInt32 maxMilliSecToUse);
QT_API OSErr UpdateMovie(Movie theMovie);

QT_API TimeScale GetMovieTimeScale(Movie theMovie);
QT_API void SetMovieTimeScale(Movie theMovie, TimeScale timeScale);
QT_API TimeValue GetMovieDuration(Movie theMovie);
QT_API TimeBase GetMovieTimeBase(Movie theMovie);
/* The current time in the movie's time scale; currentTime (may be nil) receives it whole. */
QT_API TimeValue GetMovieTime(Movie theMovie, TimeRecord* currentTime);
QT_API void SetMovieTime(Movie theMovie, const TimeRecord* newTime);
QT_API Fixed GetMovieRate(Movie theMovie);
QT_API void SetMovieRate(Movie theMovie, Fixed rate);

QT_API void GetMovieBox(Movie theMovie, Rect* boxRect);
QT_API void SetMovieBox(Movie theMovie, const Rect* boxRect);
QT_API void GetMovieNaturalBoundsRect(Movie theMovie, Rect* naturalBounds);
QT_API void GetMovieGWorld(Movie theMovie, CGrafPtr* port, GDHandle* gdh);

/* The movie's image at a time, or its poster, as a new picture (the caller kills it). */
QT_API PicHandle GetMoviePict(Movie theMovie, TimeValue time);
QT_API PicHandle GetMoviePosterPict(Movie theMovie);

QT_API SInt32 GetMovieTrackCount(Movie theMovie);
/* Bytes of sample data the movie's tracks use between startTime and startTime + duration. */
QT_API SInt32 GetMovieDataSize(Movie theMovie, TimeValue startTime, TimeValue duration);
QT_API UserData GetMovieUserData(Movie theMovie);

/* Installs the procedure that long operations on this movie report to; nil removes it and
 * kQTDefaultMovieProgressProc selects the runtime's own. */
QT_API void SetMovieProgressProc(Movie theMovie, MovieProgressUPP p, SInt32 refcon);

/* ------------------------------------------------------------------------------------
 * Tracks. Implemented in movies/.
 * ------------------------------------------------------------------------------------ */

/* The index-th track (from 1) in the movie's track order, or nil. */
QT_API Track GetMovieIndTrack(Movie theMovie, SInt32 index);
/* A new track; width and height 16.16, trackVolume 8.8 (0: silent). */
QT_API Track NewMovieTrack(Movie theMovie, Fixed width, Fixed height, SInt16 trackVolume);
QT_API void DisposeMovieTrack(Track theTrack);
QT_API Movie GetTrackMovie(Track theTrack);
QT_API Media GetTrackMedia(Track theTrack);
QT_API SInt32 GetTrackID(Track theTrack);
QT_API TimeValue GetTrackDuration(Track theTrack);
QT_API Boolean GetTrackEnabled(Track theTrack);
QT_API void SetTrackEnabled(Track theTrack, Boolean isEnabled);
QT_API TimeValue GetTrackOffset(Track theTrack);
QT_API void SetTrackOffset(Track theTrack, TimeValue movieOffsetTime);
QT_API void GetTrackDimensions(Track theTrack, Fixed* width, Fixed* height);
/* The track's display matrix (MatrixRecord of api/ImageCompression.h, rows a b u / c d v /
 * x y w: a, b, c, d, x, y 16.16, u, v, w 2.30), which maps a point (p, q) of the track's
 * picture to (a p + c q + x, b p + d q + y) in the movie, y pointing down: phones record
 * upright pictures turned a quarter turn this way. The identity for a track that has none. */
struct MatrixRecord;
QT_API void GetTrackMatrix(Track theTrack, struct MatrixRecord* matrix);
QT_API SInt16 GetTrackVolume(Track theTrack);
QT_API void SetTrackVolume(Track theTrack, SInt16 volume);
QT_API SInt32 GetTrackDataSize(Track theTrack, TimeValue startTime, TimeValue duration);
/* The next time at or after (nextTimeEdgeOK) or after `time` that the flags call
 * interesting, searching forward for a positive rate; -1 in interestingTime when there is
 * none. Times are movie times. interestingDuration may be nil. */
QT_API void GetTrackNextInterestingTime(Track theTrack, SInt16 interestingTimeFlags,
                                        TimeValue time, Fixed rate, TimeValue* interestingTime,
                                        TimeValue* interestingDuration);
/* Track references ('tref'): theTrack names refTrack, of the same movie, under refType.
 * *addedIndex (may be nil) receives refTrack's index from 1 among the references of that
 * type; a track already named keeps its index. Saved with the movie. */
QT_API OSErr AddTrackReference(Track theTrack, Track refTrack, OSType refType,
                               SInt32* addedIndex);
/* The index-th (from 1) track that theTrack names under refType, or nil. */
QT_API Track GetTrackReference(Track theTrack, OSType refType, SInt32 index);
QT_API SInt32 GetTrackReferenceCount(Track theTrack, OSType refType);
/* The media time the track shows at track time value (the movie's time scale); -1 inside an
 * empty edit or outside the track. */
QT_API TimeValue TrackTimeToMediaTime(TimeValue value, Track theTrack);
/* Appends (trackStart -1) or inserts media time into the track's edit list. */
QT_API OSErr InsertMediaIntoTrack(Track theTrack, TimeValue trackStart, TimeValue mediaTime,
                                  TimeValue mediaDuration, Fixed mediaRate);
/* The settings travel as a handle holding a SoundLocalizationSettings record (at least its
 * 196 bytes; more are ignored); the getter's handle is new and belongs to the caller. They
 * belong to sound tracks only, stay with the track and are saved with the movie. A track
 * that was never given any fails the getter with userDataItemNotFound and *settings nil. */
QT_API OSErr SetTrackSoundLocalizationSettings(Track theTrack, Handle settings);
QT_API OSErr GetTrackSoundLocalizationSettings(Track theTrack, Handle* settings);

/* ------------------------------------------------------------------------------------
 * Media. Implemented in movies/.
 * ------------------------------------------------------------------------------------ */

/* dataRef nil: the media's samples go into the movie's own file. */
QT_API Media NewTrackMedia(Track theTrack, OSType mediaType, TimeScale timeScale, Handle dataRef,
                           OSType dataRefType);
QT_API OSErr BeginMediaEdits(Media theMedia);
QT_API OSErr EndMediaEdits(Media theMedia);
QT_API TimeValue GetMediaDuration(Media theMedia);
/* Where the media's samples stop being shown, in media time: after the decode end where a
 * reordered stream shows its last pictures later, and after whatever the track's edits show
 * past the last sample. AddMediaSample's new samples are shown from here. */
QT_API TimeValue64 GetMediaDisplayEndTime(Media theMedia);
QT_API TimeScale GetMediaTimeScale(Media theMedia);
QT_API void SetMediaTimeScale(Media theMedia, TimeScale timeScale);
/* The samples in the media's sample tables, whether or not the track's edits show them, and
 * those of them that are sync samples (every sample of a media without a sync table). Read
 * from the tables, so they cost the same for a million samples as for one. */
QT_API SInt32 GetMediaSampleCount(Media theMedia);
QT_API SInt32 GetMediaSyncSampleCount(Media theMedia);
/* Any of the three outputs may be nil. */
QT_API void GetMediaHandlerDescription(Media theMedia, OSType* mediaType, Str255 creatorName,
                                       OSType* creatorManufacturer);
/* The media's handler, the same instance for as long as the media exists; it belongs to the
 * media, so callers do not close it. Only sound media have one: other kinds fail with
 * noMediaHandler. */
QT_API MediaHandler GetMediaHandler(Media theMedia);
/* Resizes descH and copies the index-th (from 1) sample description into it; size 0 when
 * the media has no such description. */
QT_API void GetMediaSampleDescription(Media theMedia, SInt32 index,
                                      SampleDescriptionHandle descH);
/* The media's language as its header keeps it: a packed ISO 639-2/T code (three letters of
 * five bits each, less 0x60: 0x15C7 is "eng", 0x55C4 "und"), or a Macintosh language code
 * below 0x400 (0 English, 1 French, ...); 0x7FFF names none. */
QT_API SInt16 GetMediaLanguage(Media theMedia);
/* The stored bytes of the sample shown at media time `time`, read from the file its
 * description's data reference names into dataOut (resized to them). One sample at a time:
 * *numberOfSamples receives 1. maxSizeToGrow (0: any) refuses a larger sample with
 * paramErr; *sampleTime receives the sample's start, *durationPerSample its duration,
 * sampleDescriptionH (resized) its description as GetMediaSampleDescription gives it,
 * *sampleDescriptionIndex that description's index and *sampleFlags mediaSampleNotSync for a
 * sample that is not a sync sample. Every output may be nil; maxNumberOfSamples is not
 * needed, since one sample is given. A time the media does not show fails with
 * invalidTime; a sample whose file cannot be read with couldNotResolveDataRef. */
QT_API OSErr GetMediaSample(Media theMedia, Handle dataOut, SInt32 maxSizeToGrow, SInt32* size,
                            TimeValue time, TimeValue* sampleTime, TimeValue* durationPerSample,
                            SampleDescriptionHandle sampleDescriptionH,
                            SInt32* sampleDescriptionIndex, SInt32 maxNumberOfSamples,
                            SInt32* numberOfSamples, SInt16* sampleFlags);
/* Adds numberOfSamples samples of size bytes in total from inOffset of dataIn, each
 * durationPerSample media units long. sampleTime (may be nil) receives the media time of
 * the first. */
QT_API OSErr AddMediaSample(Media theMedia, Handle dataIn, SInt32 inOffset, UInt32 size,
                            TimeValue durationPerSample,
                            SampleDescriptionHandle sampleDescriptionH, SInt32 numberOfSamples,
                            SInt16 sampleFlags, TimeValue* sampleTime);

/* ------------------------------------------------------------------------------------
 * Editing, the scrap and edit states. Implemented in edit/.
 * ------------------------------------------------------------------------------------ */

QT_API void GetMovieSelection(Movie theMovie, TimeValue* selectionTime,
                              TimeValue* selectionDuration);
QT_API void SetMovieSelection(Movie theMovie, TimeValue selectionTime,
                              TimeValue selectionDuration);
QT_API void ClearMovieSelection(Movie theMovie);
/* A new movie holding the selection (the caller disposes of it), or nil. */
QT_API Movie CopyMovieSelection(Movie theMovie);
QT_API Movie CutMovieSelection(Movie theMovie);
QT_API void PasteMovieSelection(Movie theMovie, Movie src);

/* The scrap is shared between processes. */
QT_API OSErr PutMovieOnScrap(Movie theMovie, SInt32 movieScrapFlags);
QT_API Movie NewMovieFromScrap(SInt32 newMovieFlags);

QT_API MovieEditState NewMovieEditState(Movie theMovie);
QT_API OSErr UseMovieEditState(Movie theMovie, MovieEditState toState);
QT_API OSErr DisposeMovieEditState(MovieEditState state);

QT_API OSErr InsertEmptyMovieSegment(Movie dstMovie, TimeValue dstIn, TimeValue dstDuration);
QT_API OSErr InsertMovieSegment(Movie srcMovie, Movie dstMovie, TimeValue srcIn,
                                TimeValue srcDuration, TimeValue dstIn);
QT_API OSErr ScaleMovieSegment(Movie theMovie, TimeValue startTime, TimeValue oldDuration,
                               TimeValue newDuration);
QT_API OSErr InsertEmptyTrackSegment(Track dstTrack, TimeValue dstIn, TimeValue dstDuration);
QT_API OSErr InsertTrackSegment(Track srcTrack, Track dstTrack, TimeValue srcIn,
                                TimeValue srcDuration, TimeValue dstIn);
QT_API OSErr DeleteTrackSegment(Track theTrack, TimeValue startTime, TimeValue duration);
/* The runtime's own: plays the track's part of [startTime, startTime + oldDuration) of movie
 * time in newDuration through its samples' own times rather than an edit rate, so that
 * players that ignore edit rates (or edit lists) play it at the new speed too. The samples
 * shown there keep their bytes and order; their durations and composition offsets are
 * stretched by newDuration / oldDuration, the media's time scale raised to the smallest
 * multiple that holds every stretched time exactly, and the edits rebuilt to match at rate
 * 1; later material moves by the difference. Meant for media other than sound, whose time
 * scale is its sample rate (QTRuntimeAddRetimedSound, api/SoundConversion.h). A track that
 * ends before startTime is left alone.
 * Errors: invalidTrack; invalidTime, invalidDuration for a negative start or a length of
 * 0 or less; badEditList when the track's edits play its media at another rate, more than
 * once or out of order; invalidDuration when the time scale or a sample duration would
 * pass its 32 bits. */
QT_API OSErr QTRuntimeRetimeTrackSegment(Track theTrack, TimeValue startTime, TimeValue oldDuration,
                                         TimeValue newDuration);

/* ------------------------------------------------------------------------------------
 * Time bases. Implemented in movies/.
 * ------------------------------------------------------------------------------------ */

QT_API TimeBase NewTimeBase(void);
QT_API void DisposeTimeBase(TimeBase tb);
QT_API void SetTimeBaseRate(TimeBase tb, Fixed r);
QT_API void SetTimeBaseValue(TimeBase tb, TimeValue t, TimeScale s);

/* ------------------------------------------------------------------------------------
 * User data. Implemented in movies/.
 * Items are numbered from 1 within their type; item contents travel in handles.
 * ------------------------------------------------------------------------------------ */

QT_API SInt16 CountUserDataType(UserData theUserData, OSType udType);
/* The type of the first item after the items of udType, in item order (udType 0: the first
 * type), or 0 when no other type follows; a program walks every type of a list this way. */
QT_API SInt32 GetNextUserDataType(UserData theUserData, OSType udType);
/* Resizes data and copies the item's bytes into it. */
QT_API OSErr GetUserData(UserData theUserData, Handle data, OSType udType, SInt32 index);
QT_API OSErr AddUserData(UserData theUserData, Handle data, OSType udType);
QT_API OSErr RemoveUserData(UserData theUserData, OSType udType, SInt32 index);
/* Text items carry a region code per text. */
QT_API OSErr GetUserDataText(UserData theUserData, Handle data, OSType udType, SInt32 index,
                             SInt16 itlRegionTag);
QT_API OSErr AddUserDataText(UserData theUserData, Handle data, OSType udType, SInt32 index,
                             SInt16 itlRegionTag);

QT_EXTERN_C_END

#endif
