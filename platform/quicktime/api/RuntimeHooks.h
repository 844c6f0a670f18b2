/* Hooks that a host program installs into the media runtime. They are not toolbox calls:
 * they stand in for what a desktop had (dialogs, a progress window, a debugger) and give
 * tests a way to reach failure paths. Host programs reach them through the host API. */
#ifndef QT_RUNTIMEHOOKS_H
#define QT_RUNTIMEHOOKS_H

#include "api/MacTypes.h"
#include "api/Movies.h"

QT_EXTERN_C_BEGIN

/* --- Settings dialogs ------------------------------------------------------------ */

enum QTDialogKind {
  kQTDialogCompressionSettings = 1, /* the standard compression component's dialog */
  kQTDialogExporterSettings = 2     /* a graphics exporter's settings dialog */
};

/* What the dialog would show, filled with the current settings; a responder that accepts
 * writes the settings it chose back into the same record. */
typedef struct QTDialogRequest {
  int32_t kind;             /* QTDialogKind */
  OSType codecType;         /* compression: the codec, such as 'jpeg' */
  int16_t depth;            /* compression: pixel depth, 0 for the codec's default */
  int16_t reserved;
  uint32_t spatialQuality;  /* 0 (min) .. 0x400 (lossless) */
  uint32_t temporalQuality;
  int32_t keyFrameRate;     /* a key frame at least every this many frames; 0 for none */
  Fixed frameRate;
  int32_t dataRate;         /* bytes per second, 0 for no limit */
  uint32_t exporterQuality; /* exporter: its compression quality */
  OSType exporterFormat;    /* exporter: its format, the component's subtype (not changed) */
  uint32_t exporterTargetDataSize; /* exporter: the file size to fit in, 0 for none */
} QTDialogRequest;

/* Returns true to accept the (possibly changed) settings, false to cancel. */
typedef Boolean (*QTDialogResponder)(QTDialogRequest* request, void* refcon);

/* Without a responder, a dialog asks an interactive terminal if there is one and otherwise
 * counts as cancelled. Passing NULL removes the responder. */
QT_API void QTRuntimeSetDialogResponder(QTDialogResponder responder, void* refcon);

/* --- Progress -------------------------------------------------------------------- */

/* Every step the default progress procedure takes is reported here, whether or not a
 * progress bar is drawn: message is movieProgressOpen (0), UpdatePercent (1) or Close (2),
 * percentDone a 16.16 fraction of one. */
typedef void (*QTProgressObserver)(const char* operation, int16_t message, Fixed percentDone,
                                   void* refcon);
QT_API void QTRuntimeSetProgressObserver(QTProgressObserver observer, void* refcon);
/* The progress bar on standard error: drawn only when it is a terminal and not silenced. */
QT_API void QTRuntimeSetProgressBarEnabled(Boolean enabled);

/* --- Debugger output --------------------------------------------------------------- */

/* OutputDebugStringA writes to standard error unless a sink is installed; NULL restores it. */
typedef void (*QTDebugSink)(const char* text, void* refcon);
QT_API void QTRuntimeSetDebugSink(QTDebugSink sink, void* refcon);

/* --- The clock ---------------------------------------------------------------------------- */

/* Time bases (a playing movie's time) count against a monotonic clock in microseconds. A
 * host program or a test may install its own (a fake clock that moves only when told);
 * NULL restores the system's monotonic clock. A time base that is running when the clock is
 * replaced keeps its time and counts on from the new clock's reading. */
typedef int64_t (*QTClockProc)(void* refcon);
QT_API void QTRuntimeSetClock(QTClockProc clock, void* refcon);
/* The clock's current reading in microseconds. */
QT_API int64_t QTRuntimeClockMicroseconds(void);

/* --- Failure injection for tests ----------------------------------------------------- */

/* Makes the toolbox call named callName (its published name, such as "AddMovieResource")
 * fail with error after it has succeeded skipCount more times; it then fails failCount
 * times (a negative count: for ever). The internal steps by which files change fail the
 * same way: "file.write" (every write), "file.sync" (every flush to the disk) and
 * "file.rename" (a new file taking its final name). Every call counts, whatever its arguments; names match exactly (case too).
 * Injecting a name again replaces its earlier injection, and an error of 0 or a failCount
 * of 0 removes it. A failing call does none of its work and reports error as it reports
 * its own failures (its result, MemError or GetMoviesError). */
QT_API void QTRuntimeInjectFailure(const char* callName, OSErr error, int32_t skipCount,
                                   int32_t failCount);
QT_API void QTRuntimeClearInjectedFailures(void);

/* --- What reading a movie left out ------------------------------------------------------- */

/* A movie read from a file the runtime could read only in part (media data cut short at the
 * end of the file: the samples not wholly in it are left out) carries one line of text that
 * says so, for the host program to show. Copies it, NUL-terminated and cut to fit, into text
 * (capacity bytes; text may be NULL when capacity is 0) and returns its whole length without
 * the NUL: 0 for a movie read whole, made from nothing, or no movie at all. */
QT_API SInt32 QTRuntimeGetMovieLoadWarning(Movie theMovie, char* text, SInt32 capacity);

/* --- Codec names ------------------------------------------------------------------------ */

/* What people call the codec of a video or sound codec type ('avc1' "H.264", 'apch'
 * "ProRes 422 HQ", 'mp4a' "AAC"), from the runtime's own table, so that no codec library is
 * loaded. Copies it, NUL-terminated and cut to fit, into text (capacity bytes; text may be
 * NULL when capacity is 0) and returns its whole length; 0 for a type it has no name for. */
QT_API SInt32 QTRuntimeGetCodecName(OSType codecType, char* text, SInt32 capacity);

/* --- What a sample description tells of its stream ----------------------------------- */

/* Beyond the codec type: the profile and level its configuration names ('avcC', 'hvcC',
 * AAC's AudioSpecificConfig in 'esds'), the pixel aspect ratio ('pasp') and the channels
 * with their layout (AAC's channel configuration, else 'chan', else the description's
 * count), read from the description's own bytes, so that no codec library is loaded. Texts
 * are NUL-terminated UTF-8 and empty where the description does not tell. */
typedef struct QTStreamFacts {
  char profile[32];           /* "High", "Main 10", "LC", "HE-AAC", "HE-AACv2", "Main" */
  char level[8];              /* "4.0", "3.1" (H.264, HEVC) */
  UInt32 pixelAspectHSpacing; /* 'pasp' as stored; both 0 without one */
  UInt32 pixelAspectVSpacing;
  UInt32 channels;        /* sound: what a decoder puts out; 0 for other media */
  char channelLayout[32]; /* "mono", "stereo", "5.1", "7.1", "4 channels" */
} QTStreamFacts;

/* Fills facts from the media's index-th (from 1) sample description: invalidMedia,
 * invalidSampleDescIndex or paramErr (facts nil) otherwise, with facts zeroed. */
QT_API OSErr QTRuntimeGetStreamFacts(Media theMedia, SInt32 index, QTStreamFacts* facts);

/* --- What the scrap refers to ------------------------------------------------------------ */

/* The scrap's movie refers to the media of the movie that was put there, where that media
 * lies. When one of those files no longer exists (moved or deleted since), copies its path
 * (absolute, as the scrap names it), NUL-terminated and cut to fit, into text (capacity
 * bytes; text may be NULL when capacity is 0) and returns its whole length; 0 when there is
 * no scrap or every file it refers to is there. */
QT_API SInt32 QTRuntimeGetScrapMissingFile(char* text, SInt32 capacity);

/* --- Version --------------------------------------------------------------------------- */

/* The version Gestalt('qtim') reports; 0 restores the runtime's own
 * (kQTRuntimeQuickTimeVersion in api/Gestalt.h). */
QT_API void QTRuntimeSetReportedVersion(int32_t version);

QT_EXTERN_C_END

#endif
