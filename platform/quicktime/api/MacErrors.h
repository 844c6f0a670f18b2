/* Result codes of the toolbox calls, grouped by the family that reports them. The numbers
 * are the toolbox's published ones, because callers compare against them and code written
 * for the desktop toolbox tests for them by value. In C++ each code is an OSErr (or a
 * ComponentResult), so codes of different families mix in one expression. */
#ifndef QT_MACERRORS_H
#define QT_MACERRORS_H

#include "api/MacTypes.h"

QT_EXTERN_C_BEGIN

/* General and file system. */
QT_CONSTANT(OSErr, unimpErr, -4)   /* the call exists but this runtime does not do it */
QT_CONSTANT(OSErr, dskFulErr, -34) /* no space left on the disk (or over the user's quota) */
QT_CONSTANT(OSErr, ioErr, -36)     /* reading or writing a file failed */
QT_CONSTANT(OSErr, bdNamErr, -37)  /* the name cannot be a file name */
QT_CONSTANT(OSErr, eofErr, -39)    /* read past the end of a file */
QT_CONSTANT(OSErr, tmfoErr, -42)   /* too many files open */
QT_CONSTANT(OSErr, fnfErr, -43)    /* no such file or folder */
QT_CONSTANT(OSErr, wPrErr, -44)    /* the volume is write-protected */
QT_CONSTANT(OSErr, fLckdErr, -45)  /* the file is locked */
QT_CONSTANT(OSErr, fBsyErr, -47)   /* the file is in use */
QT_CONSTANT(OSErr, dupFNErr, -48)  /* a file of that name exists already */
QT_CONSTANT(OSErr, opWrErr, -49)   /* the file is already open for writing */
QT_CONSTANT(OSErr, paramErr, -50)  /* an argument is nil, out of range or unusable */
QT_CONSTANT(OSErr, rfNumErr, -51)  /* the reference number names no open file */
QT_CONSTANT(OSErr, permErr, -54)   /* the file's permission does not allow the call */
QT_CONSTANT(OSErr, dirNFErr, -120) /* the folder of a path does not exist */
QT_CONSTANT(OSErr, userCanceledErr, -128) /* the user cancelled a dialog */

/* Memory Manager (MemError). */
QT_CONSTANT(OSErr, memROZErr, -99)     /* the heap is read-only */
QT_CONSTANT(OSErr, memFullErr, -108)   /* out of memory, or a locked block cannot grow */
QT_CONSTANT(OSErr, nilHandleErr, -109) /* nil handle, or nil master pointer (emptied) */
QT_CONSTANT(OSErr, memAdrErr, -110)    /* an address is not valid */
QT_CONSTANT(OSErr, memWZErr, -111)     /* not a live handle (disposed or foreign) */
QT_CONSTANT(OSErr, memPurErr, -112)    /* a locked block cannot be emptied */
QT_CONSTANT(OSErr, memSCErr, -116)     /* a size is negative or otherwise impossible */
QT_CONSTANT(OSErr, memLockedErr, -117) /* the block is locked and would have to move */

/* QuickDraw. */
QT_CONSTANT(OSErr, cDepthErr, -157) /* a pixel depth or format the runtime does not offer */

/* Gestalt. */
QT_CONSTANT(OSErr, gestaltUnknownErr, -5550)
QT_CONSTANT(OSErr, gestaltUndefSelectorErr, -5551) /* a selector this runtime does not answer */

/* Movie Toolbox (GetMoviesError). */
QT_CONSTANT(OSErr, couldNotResolveDataRef, -2000)
QT_CONSTANT(OSErr, badImageDescription, -2001)
QT_CONSTANT(OSErr, badPublicMovieAtom, -2002)
QT_CONSTANT(OSErr, cantFindHandler, -2003)
QT_CONSTANT(OSErr, cantOpenHandler, -2004)
QT_CONSTANT(OSErr, badComponentType, -2005)
QT_CONSTANT(OSErr, noMediaHandler, -2006)
QT_CONSTANT(OSErr, noDataHandler, -2007)
QT_CONSTANT(OSErr, invalidMedia, -2008)
QT_CONSTANT(OSErr, invalidTrack, -2009)
QT_CONSTANT(OSErr, invalidMovie, -2010)
QT_CONSTANT(OSErr, invalidSampleTable, -2011)
QT_CONSTANT(OSErr, invalidDataRef, -2012)
QT_CONSTANT(OSErr, invalidHandler, -2013)
QT_CONSTANT(OSErr, invalidDuration, -2014)
QT_CONSTANT(OSErr, invalidTime, -2015)
QT_CONSTANT(OSErr, cantPutPublicMovieAtom, -2016)
QT_CONSTANT(OSErr, badEditList, -2017)
QT_CONSTANT(OSErr, mediaTypesDontMatch, -2018)
QT_CONSTANT(OSErr, progressProcAborted, -2019)
QT_CONSTANT(OSErr, movieToolboxUninitialized, -2020) /* the call needs EnterMovies first */
QT_CONSTANT(OSErr, wfFileNotFound, -2021)
QT_CONSTANT(OSErr, cantCreateSingleForkFile, -2022)
QT_CONSTANT(OSErr, invalidEditState, -2023)
QT_CONSTANT(OSErr, nonMatchingEditState, -2024)
QT_CONSTANT(OSErr, staleEditState, -2025)
QT_CONSTANT(OSErr, userDataItemNotFound, -2026)
QT_CONSTANT(OSErr, maxSizeToGrowTooSmall, -2027)
QT_CONSTANT(OSErr, badTrackIndex, -2028)
QT_CONSTANT(OSErr, trackIDNotFound, -2029)
QT_CONSTANT(OSErr, trackNotInMovie, -2030)
QT_CONSTANT(OSErr, timeNotInTrack, -2031)
QT_CONSTANT(OSErr, timeNotInMedia, -2032)
QT_CONSTANT(OSErr, badEditIndex, -2033)
QT_CONSTANT(OSErr, internalQuickTimeError, -2034)
QT_CONSTANT(OSErr, cantEnableTrack, -2035)
QT_CONSTANT(OSErr, invalidRect, -2036)
QT_CONSTANT(OSErr, invalidSampleNum, -2037)
QT_CONSTANT(OSErr, invalidChunkNum, -2038)
QT_CONSTANT(OSErr, invalidSampleDescIndex, -2039)
QT_CONSTANT(OSErr, invalidChunkCache, -2040)
QT_CONSTANT(OSErr, invalidSampleDescription, -2041)
QT_CONSTANT(OSErr, dataNotOpenForRead, -2042)
QT_CONSTANT(OSErr, dataNotOpenForWrite, -2043)
QT_CONSTANT(OSErr, dataAlreadyOpenForWrite, -2044)
QT_CONSTANT(OSErr, dataAlreadyClosed, -2045)
QT_CONSTANT(OSErr, endOfDataReached, -2046)
QT_CONSTANT(OSErr, dataNoDataRef, -2047)
QT_CONSTANT(OSErr, noMovieFound, -2048)
QT_CONSTANT(OSErr, invalidDataRefContainer, -2049)
QT_CONSTANT(OSErr, badDataRefIndex, -2050)
QT_CONSTANT(OSErr, noDefaultDataRef, -2051)
QT_CONSTANT(OSErr, couldNotUseAnExistingSample, -2052)
QT_CONSTANT(OSErr, featureUnsupported, -2053)

/* Atom containers. */
QT_CONSTANT(OSErr, cannotFindAtomErr, -2101)
QT_CONSTANT(OSErr, notLeafAtomErr, -2102)
QT_CONSTANT(OSErr, atomsNotOfSameTypeErr, -2103)
QT_CONSTANT(OSErr, atomIndexInvalidErr, -2104)
QT_CONSTANT(OSErr, duplicateAtomTypeAndIDErr, -2105)
QT_CONSTANT(OSErr, invalidAtomErr, -2106)
QT_CONSTANT(OSErr, invalidAtomContainerErr, -2107)
QT_CONSTANT(OSErr, invalidAtomTypeErr, -2108)
QT_CONSTANT(OSErr, cannotBeLeafAtomErr, -2109)

/* Component Manager. Component calls return a 32-bit result, tested whole. */
QT_CONSTANT(OSErr, invalidComponentID, -3000)
QT_CONSTANT(OSErr, validInstancesExist, -3001)
QT_CONSTANT(OSErr, componentNotCaptured, -3002)
/* not an open component instance */
QT_CONSTANT(ComponentResult, badComponentInstance, (SInt32)0x80008001)
/* the component does not answer that call */
QT_CONSTANT(ComponentResult, badComponentSelector, (SInt32)0x80008002)

/* Image Compression Manager. */
QT_CONSTANT(OSErr, codecErr, -8960)
QT_CONSTANT(OSErr, noCodecErr, -8961)
QT_CONSTANT(OSErr, codecUnimpErr, -8962)
QT_CONSTANT(OSErr, codecSizeErr, -8963)
QT_CONSTANT(OSErr, codecScreenBufErr, -8964)
QT_CONSTANT(OSErr, codecImageBufErr, -8965)
QT_CONSTANT(OSErr, codecSpoolErr, -8966)
QT_CONSTANT(OSErr, codecAbortErr, -8967)
QT_CONSTANT(OSErr, codecWouldOffscreenErr, -8968)
QT_CONSTANT(OSErr, codecBadDataErr, -8969)
QT_CONSTANT(OSErr, codecDataVersErr, -8970)
QT_CONSTANT(OSErr, codecExtensionNotFoundErr, -8971)
QT_CONSTANT(OSErr, codecConditionErr, -8972)
QT_CONSTANT(OSErr, codecOpenErr, -8973)

/* QuickTime VR. */
QT_CONSTANT(OSErr, constraintReachedErr, -30541)
QT_CONSTANT(OSErr, callNotSupportedByNodeErr, -30542)
QT_CONSTANT(OSErr, selectorNotSupportedByNodeErr, -30543)
QT_CONSTANT(OSErr, invalidNodeIDErr, -30544)
QT_CONSTANT(OSErr, invalidViewStateErr, -30545)
QT_CONSTANT(OSErr, timeNotInViewErr, -30546)
QT_CONSTANT(OSErr, propertyNotSupportedByNodeErr, -30547)
QT_CONSTANT(OSErr, settingNotSupportedByNodeErr, -30548)
QT_CONSTANT(OSErr, limitReachedErr, -30549)
QT_CONSTANT(OSErr, invalidNodeFormatErr, -30550)
QT_CONSTANT(OSErr, invalidHotSpotIDErr, -30551)
QT_CONSTANT(OSErr, noMemoryNodeFailedInitialize, -30552)
QT_CONSTANT(OSErr, streamingNodeNotReadyErr, -30553)
QT_CONSTANT(OSErr, qtvrLibraryLoadErr, -30554)
QT_CONSTANT(OSErr, qtvrUninitialized, -30555) /* no QuickTime VR is bound: the neutral answer */

QT_EXTERN_C_END

#endif
