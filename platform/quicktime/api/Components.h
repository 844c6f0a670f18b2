/* The Component Manager and the component calls of standard compression ('scdi'), graphics
 * exporters ('grex'), the sound media handler and movie controllers; the calls marked
 * QT_NOT_IMPLEMENTED are declared for their callers and not answered yet. Component calls
 * return a 32-bit ComponentResult, tested whole; 0 is success.
 *
 * Dialogs that a desktop component would show (standard compression settings, exporter
 * settings) ask the host's dialog responder instead (api/RuntimeHooks.h).
 *
 * Implemented in components/. */
#ifndef QT_COMPONENTS_H
#define QT_COMPONENTS_H

#include "api/ImageCompression.h"
#include "api/MacErrors.h"
#include "api/MacTypes.h"
#include "api/Movies.h"
#include "api/QuickDraw.h"

QT_EXTERN_C_BEGIN

/* ------------------------------------------------------------------------------------
 * Component Manager
 * ------------------------------------------------------------------------------------ */

/* The first component of that type and subtype, opened; nil when there is none. */
QT_API ComponentInstance OpenDefaultComponent(OSType componentType, OSType componentSubType);
/* The same, reporting why it failed (badComponentType when nothing matches). */
QT_API OSErr OpenADefaultComponent(OSType componentType, OSType componentSubType,
                                   ComponentInstance* ci);
QT_API OSErr CloseComponent(ComponentInstance aComponentInstance);
/* Non-zero when the instance answers the call with that selector. */
QT_API ComponentResult CallComponentCanDo(ComponentInstance ci, SInt16 ftnNumber);

/* ------------------------------------------------------------------------------------
 * Standard compression
 * ------------------------------------------------------------------------------------ */

QT_CONSTANT(OSType, StandardCompressionType, QT_FOUR_CHAR('s', 'c', 'd', 'i'))
/* images and sequences */
QT_CONSTANT(OSType, StandardCompressionSubType, QT_FOUR_CHAR('i', 'm', 'a', 'g'))
QT_CONSTANT(OSType, StandardCompressionSubTypeSound, QT_FOUR_CHAR('s', 'o', 'u', 'n'))

/* SCGetInfo selectors and the records they fill. */
QT_CONSTANT(OSType, scSpatialSettingsType, QT_FOUR_CHAR('s', 'p', 't', 'l')) /* SCSpatialSettings */
/* SCTemporalSettings */
QT_CONSTANT(OSType, scTemporalSettingsType, QT_FOUR_CHAR('t', 'p', 'r', 'l'))
/* SCDataRateSettings */
QT_CONSTANT(OSType, scDataRateSettingsType, QT_FOUR_CHAR('d', 'r', 'a', 't'))

/* SCRequestSequenceSettings answer when the dialog was cancelled. */
QT_CONSTANT(ComponentResult, scUserCancelled, 1)

#pragma pack(push, 2)

typedef struct SCSpatialSettings {
  CodecType codecType;
  CodecComponent codec;
  SInt16 depth; /* 0: the codec's own choice */
  CodecQ spatialQuality;
} SCSpatialSettings;

typedef struct SCTemporalSettings {
  CodecQ temporalQuality;
  Fixed frameRate;
  SInt32 keyFrameRate;
} SCTemporalSettings;

typedef struct SCDataRateSettings {
  SInt32 dataRate; /* bytes per second, 0: no limit */
  SInt32 frameDuration;
  CodecQ minSpatialQuality;
  CodecQ minTemporalQuality;
} SCDataRateSettings;

#pragma pack(pop)

QT_STATIC_ASSERT(sizeof(SCSpatialSettings) == 14 && offsetof(SCSpatialSettings, codec) == 4 &&
                     offsetof(SCSpatialSettings, depth) == 8 &&
                     offsetof(SCSpatialSettings, spatialQuality) == 10,
                 "SCSpatialSettings: toolbox (two-byte) alignment");
QT_STATIC_ASSERT(sizeof(SCTemporalSettings) == 12 && sizeof(SCDataRateSettings) == 16,
                 "temporal and data-rate settings");

/* Shows the settings dialog (the dialog responder). 0: accepted; scUserCancelled;
 * negative: an error. */
QT_API ComponentResult SCRequestSequenceSettings(ComponentInstance ci);
QT_API ComponentResult SCGetInfo(ComponentInstance ci, OSType infoType, void* info);
/* desc receives the sequence's image description, which the component keeps. */
QT_API ComponentResult SCCompressSequenceBegin(ComponentInstance ci, PixMapHandle src,
                                               const Rect* srcRect,
                                               ImageDescriptionHandle* desc);
/* data receives a handle the component keeps; notSyncFlag mediaSampleNotSync for a
 * difference frame, else 0. */
QT_API ComponentResult SCCompressSequenceFrame(ComponentInstance ci, PixMapHandle src,
                                               const Rect* srcRect, Handle* data,
                                               SInt32* dataSize, SInt16* notSyncFlag);
QT_API ComponentResult SCCompressSequenceEnd(ComponentInstance ci);

/* ------------------------------------------------------------------------------------
 * Graphics exporters. Their calls are declared, not implemented yet (QT_NOT_IMPLEMENTED).
 * ------------------------------------------------------------------------------------ */

typedef ComponentInstance GraphicsExportComponent;

QT_CONSTANT(OSType, GraphicsExporterComponentType, QT_FOUR_CHAR('g', 'r', 'e', 'x'))

/* Exporter subtypes: the image file formats. */
QT_CONSTANT(OSType, kQTFileTypePNG, QT_FOUR_CHAR('P', 'N', 'G', 'f'))
QT_CONSTANT(OSType, kQTFileTypeJPEG, QT_FOUR_CHAR('J', 'P', 'E', 'G'))
QT_CONSTANT(OSType, kQTFileTypeBMP, QT_FOUR_CHAR('B', 'M', 'P', 'f'))
QT_CONSTANT(OSType, kQTFileTypeTIFF, QT_FOUR_CHAR('T', 'I', 'F', 'F'))
QT_CONSTANT(OSType, kQTFileTypeGIF, QT_FOUR_CHAR('G', 'I', 'F', 'f'))

/* The selector CallComponentCanDo asks about for a settings dialog. */
QT_CONSTANT(SInt16, kGraphicsExportRequestSettingsSelect, 0x000B)

/* A dialog event filter; there are no dialog events here, so pass nil. */
typedef struct ModalFilterYDObject* ModalFilterYDUPP;

QT_API QT_NOT_IMPLEMENTED ComponentResult GraphicsExportSetInputPicture(GraphicsExportComponent ci,
                                                                        PicHandle picture);
QT_API QT_NOT_IMPLEMENTED ComponentResult GraphicsExportSetInputGWorld(GraphicsExportComponent ci,
                                                                       GWorldPtr gworld);
QT_API QT_NOT_IMPLEMENTED ComponentResult GraphicsExportSetOutputFile(GraphicsExportComponent ci,
                                                                      const FSSpec* theFile);
/* actualSizeWritten may be nil. */
QT_API QT_NOT_IMPLEMENTED ComponentResult GraphicsExportDoExport(GraphicsExportComponent ci,
                                                                 UInt32* actualSizeWritten);
QT_API QT_NOT_IMPLEMENTED ComponentResult GraphicsExportRequestSettings(GraphicsExportComponent ci,
                                                                        ModalFilterYDUPP filterProc,
                                                                        void* yourDataProc);
/* The extension as a four-char code, zero bytes after its last character ("png\0"). */
QT_API QT_NOT_IMPLEMENTED ComponentResult
GraphicsExportGetDefaultFileNameExtension(GraphicsExportComponent ci, OSType* fileNameExtension);
QT_API QT_NOT_IMPLEMENTED ComponentResult
GraphicsExportSetTargetDataSize(GraphicsExportComponent ci, UInt32 targetDataSize);
QT_API QT_NOT_IMPLEMENTED ComponentResult
GraphicsExportGetTargetDataSize(GraphicsExportComponent ci, UInt32* targetDataSize);
QT_API QT_NOT_IMPLEMENTED ComponentResult
GraphicsExportSetCompressionQuality(GraphicsExportComponent ci, CodecQ spatialQuality);
QT_API QT_NOT_IMPLEMENTED ComponentResult
GraphicsExportGetCompressionQuality(GraphicsExportComponent ci, CodecQ* spatialQuality);
QT_API QT_NOT_IMPLEMENTED ComponentResult GraphicsExportSetOutputFileTypeAndCreator(
    GraphicsExportComponent ci, OSType fileType, OSType fileCreator);
QT_API QT_NOT_IMPLEMENTED ComponentResult GraphicsExportGetOutputFileTypeAndCreator(
    GraphicsExportComponent ci, OSType* fileType, OSType* fileCreator);

/* ------------------------------------------------------------------------------------
 * Sound media handler (the MediaHandler of a 'soun' media, from GetMediaHandler). Balance,
 * bass and treble are the handler's own units and pass through unchanged. The balance is
 * kept in the media's sound media header and so is saved with the movie; bass and treble
 * last as long as the media. A handler whose media has gone answers invalidMedia; anything
 * that is not a live sound media handler, invalidComponentID.
 * ------------------------------------------------------------------------------------ */

QT_CONSTANT(OSType, MediaHandlerType, QT_FOUR_CHAR('m', 'h', 'l', 'r'))

QT_API ComponentResult MediaGetSoundBalance(MediaHandler mh, SInt16* balance);
QT_API ComponentResult MediaSetSoundBalance(MediaHandler mh, SInt16 balance);
QT_API ComponentResult MediaGetSoundBassAndTreble(MediaHandler mh, SInt16* bass,
                                                  SInt16* treble);
QT_API ComponentResult MediaSetSoundBassAndTreble(MediaHandler mh, SInt16 bass, SInt16 treble);

/* ------------------------------------------------------------------------------------
 * Movie controllers. Their calls are declared, not implemented yet (QT_NOT_IMPLEMENTED).
 * ------------------------------------------------------------------------------------ */

typedef ComponentInstance MovieController;

/* MCDoAction actions. The parameter is a pointer for Get actions and the value itself,
 * cast to a pointer, for most Set actions. */
QT_CONSTANT(SInt16, mcActionPlay, 8) /* parameter: the rate, a Fixed */
QT_CONSTANT(SInt16, mcActionGoToTime, 12) /* parameter: TimeRecord* */
QT_CONSTANT(SInt16, mcActionSetVolume, 14) /* parameter: the volume, 8.8 */
QT_CONSTANT(SInt16, mcActionGetVolume, 15) /* parameter: SInt16* (read into a 32-bit slot) */
QT_CONSTANT(SInt16, mcActionSetSelectionBegin, 29) /* parameter: TimeRecord* */
QT_CONSTANT(SInt16, mcActionSetSelectionDuration, 30) /* parameter: TimeRecord* */
QT_CONSTANT(SInt16, mcActionSetPlaySelection, 34) /* parameter: the Boolean */
QT_CONSTANT(SInt16, mcActionGetPlaySelection, 35) /* parameter: Boolean* */
QT_CONSTANT(SInt16, mcActionSetFlags, 38) /* parameter: the flags */
QT_CONSTANT(SInt16, mcActionGetFlags, 39) /* parameter: SInt32*, in: which explicit flags */
QT_CONSTANT(SInt16, mcActionGetSelectionBegin, 53) /* parameter: TimeRecord* */
QT_CONSTANT(SInt16, mcActionGetSelectionDuration, 54) /* parameter: TimeRecord* */

/* MCGetControllerInfo flags. */
QT_CONSTANT(SInt32, mcInfoUndoAvailable, 1 << 0)
QT_CONSTANT(SInt32, mcInfoCutAvailable, 1 << 1)
QT_CONSTANT(SInt32, mcInfoCopyAvailable, 1 << 2)
QT_CONSTANT(SInt32, mcInfoPasteAvailable, 1 << 3)
QT_CONSTANT(SInt32, mcInfoClearAvailable, 1 << 4)
QT_CONSTANT(SInt32, mcInfoHasSound, 1 << 5)
QT_CONSTANT(SInt32, mcInfoIsPlaying, 1 << 6)
QT_CONSTANT(SInt32, mcInfoIsLooping, 1 << 7)
QT_CONSTANT(SInt32, mcInfoIsInPalindrome, 1 << 8)
QT_CONSTANT(SInt32, mcInfoEditingEnabled, 1 << 9)

/* Controller flags for QuickTime VR movies (mcActionGet/SetFlags). */
QT_CONSTANT(SInt32, mcFlagQTVRSuppressHotSpotNames, 1 << 21)
/* the other flags given were set on purpose */
QT_CONSTANT(SInt32, mcFlagQTVRExplicitFlagSet, (SInt32)0x80000000)

QT_API QT_NOT_IMPLEMENTED ComponentResult MCDoAction(MovieController mc, SInt16 action,
                                                     void* params);
/* The controller's index-th movie (0: its movie), or nil. */
QT_API QT_NOT_IMPLEMENTED Movie MCGetIndMovie(MovieController mc, SInt16 index);
/* The current time, in the scale stored in *scale. */
QT_API QT_NOT_IMPLEMENTED TimeValue MCGetCurrentTime(MovieController mc, TimeScale* scale);
QT_API QT_NOT_IMPLEMENTED ComponentResult MCGetControllerInfo(MovieController mc,
                                                              SInt32* someFlags);
QT_API QT_NOT_IMPLEMENTED ComponentResult MCEnableEditing(MovieController mc, Boolean enabled);
QT_API QT_NOT_IMPLEMENTED ComponentResult MCClear(MovieController mc);
/* A new movie holding the copied or cut selection (the caller disposes of it), or nil. */
QT_API QT_NOT_IMPLEMENTED Movie MCCopy(MovieController mc);
QT_API QT_NOT_IMPLEMENTED Movie MCCut(MovieController mc);
/* srcMovie nil: paste what is on the scrap. */
QT_API QT_NOT_IMPLEMENTED ComponentResult MCPaste(MovieController mc, Movie srcMovie);
QT_API QT_NOT_IMPLEMENTED ComponentResult MCTrimMovieSegment(MovieController mc);
QT_API QT_NOT_IMPLEMENTED ComponentResult MCUndo(MovieController mc);

QT_EXTERN_C_END

#endif
