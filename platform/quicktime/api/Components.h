/* The Component Manager and the component calls of standard compression ('scdi'), graphics
 * exporters ('grex'), the sound media handler and movie controllers; the calls marked
 * QT_NOT_IMPLEMENTED are declared for their callers and not answered yet. Component calls
 * return a 32-bit ComponentResult, tested whole; 0 is success.
 *
 * Dialogs that a desktop component would show (standard compression settings, exporter
 * settings) ask the host's dialog responder instead (api/RuntimeHooks.h).
 *
 * Implemented in components/; movie controllers in controller/. */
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
 * Graphics exporters: one component per image file format, its subtype the format's file
 * type. An exporter keeps its settings (quality, target size, file type and creator) for
 * as long as it is open, and reads its input's pixels when it exports, not when the input
 * is set. The output file is replaced whole (api/ReplacingFiles.h): a failed export leaves
 * the file there as it was. A file type and creator have no place in a file on this
 * system: the exporter keeps and reports them and writes neither.
 * ------------------------------------------------------------------------------------ */

typedef ComponentInstance GraphicsExportComponent;

QT_CONSTANT(OSType, GraphicsExporterComponentType, QT_FOUR_CHAR('g', 'r', 'e', 'x'))

/* Exporter subtypes: the image file formats ('PICT', kQTFileTypePicture, is in
 * api/ImageFiles.h). JPEG 2000 is offered where the loaded libavcodec can write it. */
QT_CONSTANT(OSType, kQTFileTypePNG, QT_FOUR_CHAR('P', 'N', 'G', 'f'))
QT_CONSTANT(OSType, kQTFileTypeJPEG, QT_FOUR_CHAR('J', 'P', 'E', 'G'))
QT_CONSTANT(OSType, kQTFileTypeBMP, QT_FOUR_CHAR('B', 'M', 'P', 'f'))
QT_CONSTANT(OSType, kQTFileTypeTIFF, QT_FOUR_CHAR('T', 'I', 'F', 'F'))
QT_CONSTANT(OSType, kQTFileTypeGIF, QT_FOUR_CHAR('G', 'I', 'F', 'f'))
QT_CONSTANT(OSType, kQTFileTypeSGIImage, QT_FOUR_CHAR('.', 'S', 'G', 'I'))
QT_CONSTANT(OSType, kQTFileTypeTargaImage, QT_FOUR_CHAR('T', 'P', 'I', 'C'))
QT_CONSTANT(OSType, kQTFileTypeJPEG2000, QT_FOUR_CHAR('j', 'p', '2', ' '))

/* The selectors CallComponentCanDo answers about. Only the exporters with a quality knob
 * (JPEG, PNG, TIFF, JPEG 2000) have a settings dialog. */
QT_CONSTANT(SInt16, kGraphicsExportDoExportSelect, 0x0001)
QT_CONSTANT(SInt16, kGraphicsExportGetDefaultFileNameExtensionSelect, 0x0008)
QT_CONSTANT(SInt16, kGraphicsExportRequestSettingsSelect, 0x000B)
QT_CONSTANT(SInt16, kGraphicsExportSetTargetDataSizeSelect, 0x0015)
QT_CONSTANT(SInt16, kGraphicsExportGetTargetDataSizeSelect, 0x0016)
QT_CONSTANT(SInt16, kGraphicsExportSetCompressionQualitySelect, 0x0019)
QT_CONSTANT(SInt16, kGraphicsExportGetCompressionQualitySelect, 0x001A)
QT_CONSTANT(SInt16, kGraphicsExportSetInputPictureSelect, 0x002E)
QT_CONSTANT(SInt16, kGraphicsExportSetInputGWorldSelect, 0x0030)
QT_CONSTANT(SInt16, kGraphicsExportSetOutputFileSelect, 0x0042)
QT_CONSTANT(SInt16, kGraphicsExportSetOutputFileTypeAndCreatorSelect, 0x004C)
QT_CONSTANT(SInt16, kGraphicsExportGetOutputFileTypeAndCreatorSelect, 0x004D)

/* A dialog event filter; there are no dialog events here, so pass nil. */
typedef struct ModalFilterYDObject* ModalFilterYDUPP;

/* Every call answers badComponentInstance for anything that is not an open exporter. */

/* The input is kept by reference: the picture (a DIB's picture from GetPICTFromDIB too) or
 * world must still be live when GraphicsExportDoExport runs. Setting one input replaces
 * the other. */
QT_API ComponentResult GraphicsExportSetInputPicture(GraphicsExportComponent ci, PicHandle picture);
QT_API ComponentResult GraphicsExportSetInputGWorld(GraphicsExportComponent ci, GWorldPtr gworld);
/* paramErr for a nil spec; bdNamErr for one that names no file. */
QT_API ComponentResult GraphicsExportSetOutputFile(GraphicsExportComponent ci,
                                                   const FSSpec* theFile);
/* Encodes the input and replaces the output file with it. actualSizeWritten may be nil.
 * paramErr without an output file or an input; nilHandleErr, memWZErr or codecBadDataErr
 * for an input picture that is nil, dead or no picture; dirNFErr when the file's folder is
 * missing; ioErr; memFullErr; codecErr when the encoder refuses the pixels. */
QT_API ComponentResult GraphicsExportDoExport(GraphicsExportComponent ci,
                                              UInt32* actualSizeWritten);
/* The settings dialog (the dialog responder, api/RuntimeHooks.h): the responder sees the
 * format, the quality and the target data size and may change the last two. 0: accepted;
 * userCanceledErr when cancelled; paramErr for a quality above codecLosslessQuality;
 * badComponentSelector for an exporter without a dialog. */
QT_API ComponentResult GraphicsExportRequestSettings(GraphicsExportComponent ci,
                                                     ModalFilterYDUPP filterProc,
                                                     void* yourDataProc);
/* The extension as a four-char code, zero bytes after its last character ("png\0"). */
QT_API ComponentResult GraphicsExportGetDefaultFileNameExtension(GraphicsExportComponent ci,
                                                                 OSType* fileNameExtension);
/* A target of 0 means none. JPEG honours a target: it takes the highest quality whose file
 * fits, and the smallest file it can make when none does; the other formats keep the value
 * and report it. */
QT_API ComponentResult GraphicsExportSetTargetDataSize(GraphicsExportComponent ci,
                                                       UInt32 targetDataSize);
QT_API ComponentResult GraphicsExportGetTargetDataSize(GraphicsExportComponent ci,
                                                       UInt32* targetDataSize);
/* JPEG and JPEG 2000: the picture quality (codecLosslessQuality is lossless for JPEG 2000);
 * PNG: the effort spent on compression, codecMinQuality the least; TIFF: the compression,
 * none below codecLowQuality, then PackBits, LZW from codecNormalQuality, Deflate from
 * codecHighQuality. Other formats keep the value. Any value is kept as given. */
QT_API ComponentResult GraphicsExportSetCompressionQuality(GraphicsExportComponent ci,
                                                           CodecQ spatialQuality);
QT_API ComponentResult GraphicsExportGetCompressionQuality(GraphicsExportComponent ci,
                                                           CodecQ* spatialQuality);
/* The type starts as the exporter's subtype and the creator as '????'. */
QT_API ComponentResult GraphicsExportSetOutputFileTypeAndCreator(GraphicsExportComponent ci,
                                                                 OSType fileType,
                                                                 OSType fileCreator);
QT_API ComponentResult GraphicsExportGetOutputFileTypeAndCreator(GraphicsExportComponent ci,
                                                                 OSType* fileType,
                                                                 OSType* fileCreator);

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
 * Movie controllers. A controller shows one movie (or none) in an offscreen world of its own
 * (MCGetControllerPort) and plays it against the runtime's clock: MCIdle (or MoviesTask)
 * applies the play-selection and looping rules and draws the picture at the current time,
 * decoding forward from the last one drawn. Its edit commands work on the movie's selection
 * and keep one movie edit state per edit, so that each MCUndo takes back one more, back to
 * the movie as the controller was given it; while editing is disabled they do nothing. The
 * sound of the movie is mixed for a host to pull (api/MovieSound.h). A disposed or made-up
 * controller is refused (invalidComponentID, nil or 0), never read.
 * ------------------------------------------------------------------------------------ */

typedef ComponentInstance MovieController;

/* MCDoAction actions. The parameter is a pointer for Get actions and the value itself,
 * cast to a pointer, for most Set actions. */
QT_CONSTANT(SInt16, mcActionPlay, 8) /* parameter: the rate, a Fixed; 0 stops */
QT_CONSTANT(SInt16, mcActionGoToTime, 12) /* parameter: TimeRecord* */
QT_CONSTANT(SInt16, mcActionSetVolume, 14) /* parameter: the volume, 8.8; negative: muted */
QT_CONSTANT(SInt16, mcActionGetVolume, 15) /* parameter: SInt16* (read into a 32-bit slot) */
QT_CONSTANT(SInt16, mcActionStep, 18) /* parameter: frames to step, negative back; stops */
QT_CONSTANT(SInt16, mcActionSetLooping, 19) /* parameter: the Boolean */
QT_CONSTANT(SInt16, mcActionGetLooping, 20) /* parameter: Boolean* */
QT_CONSTANT(SInt16, mcActionSetSelectionBegin, 29) /* parameter: TimeRecord* */
QT_CONSTANT(SInt16, mcActionSetSelectionDuration, 30) /* parameter: TimeRecord* */
QT_CONSTANT(SInt16, mcActionSetPlaySelection, 34) /* parameter: the Boolean */
QT_CONSTANT(SInt16, mcActionGetPlaySelection, 35) /* parameter: Boolean* */
/* parameter: the flags; with mcFlagQTVRExplicitFlagSet set, the other bits given are the
 * flags to record as set on purpose instead */
QT_CONSTANT(SInt16, mcActionSetFlags, 38)
/* parameter: SInt32*; in: mcFlagQTVRExplicitFlagSet asks for the flags set on purpose */
QT_CONSTANT(SInt16, mcActionGetFlags, 39)
QT_CONSTANT(SInt16, mcActionGetPlayRate, 42) /* parameter: Fixed*, the rate it plays at */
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

/* A controller showing theMovie (nil: none yet) in an offscreen of movieRect's size (nil:
 * the movie's box, or its natural bounds). someFlags are kept for mcActionGetFlags. Nil
 * when memory runs out; editing starts disabled, the volume at the movie's preferred one. */
QT_API MovieController NewMovieController(Movie theMovie, const Rect* movieRect, SInt32 someFlags);
/* Stops the movie, gives up the controller's edit states and offscreen; the movie stays. */
QT_API void DisposeMovieController(MovieController mc);
/* Shows another movie (nil: none); the undo history of the one before is dropped. */
QT_API ComponentResult MCSetMovie(MovieController mc, Movie theMovie, void* movieWindow,
                                  Point where);
/* The controller's index-th movie (0: its movie), or nil. */
QT_API Movie MCGetIndMovie(MovieController mc, SInt16 index);
QT_API ComponentResult MCDoAction(MovieController mc, SInt16 action, void* params);
/* Applies the end, selection and looping rules and draws the current picture. */
QT_API ComponentResult MCIdle(MovieController mc);
/* The offscreen world the controller draws into (it owns it), or nil without a movie. */
QT_API CGrafPtr MCGetControllerPort(MovieController mc);
/* The current time, in the scale stored in *scale (left alone without a movie: 0). */
QT_API TimeValue MCGetCurrentTime(MovieController mc, TimeScale* scale);
QT_API ComponentResult MCGetControllerInfo(MovieController mc, SInt32* someFlags);
QT_API ComponentResult MCEnableEditing(MovieController mc, Boolean enabled);
QT_API ComponentResult MCClear(MovieController mc);
/* A new movie holding the copied or cut selection (the caller disposes of it), or nil. */
QT_API Movie MCCopy(MovieController mc);
QT_API Movie MCCut(MovieController mc);
/* srcMovie nil: paste what is on the scrap. */
QT_API ComponentResult MCPaste(MovieController mc, Movie srcMovie);
/* Keeps the selection only. */
QT_API ComponentResult MCTrimMovieSegment(MovieController mc);
QT_API ComponentResult MCUndo(MovieController mc);

QT_EXTERN_C_END

#endif
