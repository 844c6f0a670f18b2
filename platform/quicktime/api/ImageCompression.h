/* The Image Compression Manager: image descriptions, compression and decompression
 * sequences, codec qualities and flags. Codecs are FFmpeg's, chosen by codec type.
 *
 * Implemented in icm/ (over the imaging core in imaging/). */
#ifndef QT_IMAGECOMPRESSION_H
#define QT_IMAGECOMPRESSION_H

#include "api/MacErrors.h"
#include "api/MacTypes.h"
#include "api/Movies.h"
#include "api/QuickDraw.h"

QT_EXTERN_C_BEGIN

#pragma pack(push, 2)

typedef OSType CodecType;
typedef UInt16 CodecFlags;
typedef UInt32 CodecQ;
typedef Component CodecComponent;
typedef Component CompressorComponent;
typedef Component DecompressorComponent;
typedef struct ImageSequenceObject* ImageSequence;
typedef struct ImageSequenceDataSourceObject* ImageSequenceDataSource;

/* Describes the compressed image data of one sample, in the machine's byte order.
 * Extensions (such as a codec's configuration atoms) may follow the 86 bytes; idSize
 * counts them. */
typedef struct ImageDescription {
  SInt32 idSize;
  CodecType cType;
  SInt32 resvd1;
  SInt16 resvd2;
  SInt16 dataRefIndex;
  SInt16 version;
  SInt16 revisionLevel;
  SInt32 vendor;
  CodecQ temporalQuality;
  CodecQ spatialQuality;
  SInt16 width;
  SInt16 height;
  Fixed hRes;
  Fixed vRes;
  SInt32 dataSize;
  SInt16 frameCount;
  unsigned char name[32]; /* Pascal string: length byte, then up to 31 characters */
  SInt16 depth;
  SInt16 clutID;
} ImageDescription;
typedef ImageDescription* ImageDescriptionPtr;
typedef ImageDescriptionPtr* ImageDescriptionHandle;

typedef struct MatrixRecord {
  Fixed matrix[3][3];
} MatrixRecord;
typedef MatrixRecord* MatrixRecordPtr;

/* When a decompression sequence is to show a frame: value in units of scale, on a
 * timeline that runs virtualDuration long from virtualStartTime (flags bit 0 says those
 * two are valid). */
typedef struct ICMFrameTimeRecord {
  wide value;
  SInt32 scale;
  TimeBase base;
  SInt32 duration;
  Fixed rate;
  SInt32 recordSize; /* sizeof(ICMFrameTimeRecord) */
  SInt32 frameNumber;
  SInt32 flags;
  wide virtualStartTime;
  SInt32 virtualDuration;
} ICMFrameTimeRecord;
typedef ICMFrameTimeRecord* ICMFrameTimePtr;

QT_CONSTANT(SInt32, icmFrameTimeHasVirtualStartTimeAndDuration, 1 << 0)

/* Asynchronous completion; this runtime completes every frame before returning, so a
 * completion procedure is never needed (nil everywhere). */
typedef void (*ICMCompletionProcPtr)(OSErr result, SInt16 flags, SInt32 refcon);
typedef struct ICMCompletionProcRecord {
  ICMCompletionProcPtr completionProc;
  SInt32 completionRefCon;
} ICMCompletionProcRecord;
typedef ICMCompletionProcRecord* ICMCompletionProcRecordPtr;

/* Converts a data source's frames into the format its sequence wants. */
typedef OSErr (*ICMConvertDataFormatProcPtr)(void* refCon, SInt32 flags, Handle desiredFormat,
                                             Handle sourceDataFormat, void* srcData,
                                             SInt32 srcDataSize, void** dstData,
                                             SInt32* dstDataSize);
typedef ICMConvertDataFormatProcPtr ICMConvertDataFormatUPP;

#pragma pack(pop)

QT_STATIC_ASSERT(sizeof(ImageDescription) == 86 && offsetof(ImageDescription, cType) == 4 &&
                     offsetof(ImageDescription, resvd2) == 12 &&
                     offsetof(ImageDescription, dataRefIndex) == 14 &&
                     offsetof(ImageDescription, version) == 16 &&
                     offsetof(ImageDescription, revisionLevel) == 18 &&
                     offsetof(ImageDescription, vendor) == 20 &&
                     offsetof(ImageDescription, temporalQuality) == 24 &&
                     offsetof(ImageDescription, spatialQuality) == 28 &&
                     offsetof(ImageDescription, width) == 32 &&
                     offsetof(ImageDescription, height) == 34 &&
                     offsetof(ImageDescription, hRes) == 36 &&
                     offsetof(ImageDescription, vRes) == 40 &&
                     offsetof(ImageDescription, dataSize) == 44 &&
                     offsetof(ImageDescription, frameCount) == 48 &&
                     offsetof(ImageDescription, name) == 50 &&
                     offsetof(ImageDescription, depth) == 82 &&
                     offsetof(ImageDescription, clutID) == 84,
                 "ImageDescription: the 86-byte published layout");
QT_STATIC_ASSERT(sizeof(MatrixRecord) == 36, "3x3 matrix of 16.16 values");
QT_STATIC_ASSERT(sizeof(ICMFrameTimeRecord) == 48 && offsetof(ICMFrameTimeRecord, scale) == 8 &&
                     offsetof(ICMFrameTimeRecord, base) == 12 &&
                     offsetof(ICMFrameTimeRecord, duration) == 16 &&
                     offsetof(ICMFrameTimeRecord, rate) == 20 &&
                     offsetof(ICMFrameTimeRecord, recordSize) == 24 &&
                     offsetof(ICMFrameTimeRecord, frameNumber) == 28 &&
                     offsetof(ICMFrameTimeRecord, flags) == 32 &&
                     offsetof(ICMFrameTimeRecord, virtualStartTime) == 36 &&
                     offsetof(ICMFrameTimeRecord, virtualDuration) == 44,
                 "ICMFrameTimeRecord: the 48-byte frame time");

/* Qualities (CodecQ). */
QT_CONSTANT(CodecQ, codecMinQuality, 0x000)
QT_CONSTANT(CodecQ, codecLowQuality, 0x100)
QT_CONSTANT(CodecQ, codecNormalQuality, 0x200)
QT_CONSTANT(CodecQ, codecHighQuality, 0x300)
QT_CONSTANT(CodecQ, codecMaxQuality, 0x3FF)
QT_CONSTANT(CodecQ, codecLosslessQuality, 0x400)

/* Codec flags. */
QT_CONSTANT(CodecFlags, codecFlagUseImageBuffer, 1 << 0)
QT_CONSTANT(CodecFlags, codecFlagUseScreenBuffer, 1 << 1)
QT_CONSTANT(CodecFlags, codecFlagUpdatePrevious, 1 << 2)
QT_CONSTANT(CodecFlags, codecFlagNoScreenUpdate, 1 << 3)
QT_CONSTANT(CodecFlags, codecFlagWasCompressed, 1 << 4)
QT_CONSTANT(CodecFlags, codecFlagDontOffscreen, 1 << 5)
/* compress each frame against the previous one */
QT_CONSTANT(CodecFlags, codecFlagUpdatePreviousComp, 1 << 6)
QT_CONSTANT(CodecFlags, codecFlagForceKeyFrame, 1 << 7)
QT_CONSTANT(CodecFlags, codecFlagOnlyScreenUpdate, 1 << 8)

/* Codec choice: a specific codec component, or one of these. */
#define anyCodec ((CodecComponent)0)
#define bestSpeedCodec ((CodecComponent)(intptr_t)-1)
#define bestFidelityCodec ((CodecComponent)(intptr_t)-2)
#define bestCompressionCodec ((CodecComponent)(intptr_t)-3)

/* Codec types this runtime compresses and decompresses. */
QT_CONSTANT(CodecType, kRawCodecType, QT_FOUR_CHAR('r', 'a', 'w', ' '))
QT_CONSTANT(CodecType, kJPEGCodecType, QT_FOUR_CHAR('j', 'p', 'e', 'g'))
QT_CONSTANT(CodecType, kPNGCodecType, QT_FOUR_CHAR('p', 'n', 'g', ' '))
QT_CONSTANT(CodecType, kAnimationCodecType, QT_FOUR_CHAR('r', 'l', 'e', ' '))
QT_CONSTANT(CodecType, kH264CodecType, QT_FOUR_CHAR('a', 'v', 'c', '1'))
QT_CONSTANT(CodecType, kHEVCCodecType, QT_FOUR_CHAR('h', 'v', 'c', '1'))
QT_CONSTANT(CodecType, kMotionJPEGACodecType, QT_FOUR_CHAR('m', 'j', 'p', 'a'))

/* Compression sequences: each frame is compressed from src within srcRect into the
 * caller's buffer, whose size must be at least what GetMaxCompressionSize answers. */
QT_API OSErr GetMaxCompressionSize(PixMapHandle src, const Rect* srcRect, SInt16 colorDepth,
                                   CodecQ quality, CodecType cType, CompressorComponent codec,
                                   SInt32* size);
/* desc: a handle the sequence fills with the frames' image description. */
QT_API OSErr CompressSequenceBegin(ImageSequence* seqID, PixMapHandle src, PixMapHandle prev,
                                   const Rect* srcRect, const Rect* prevRect, SInt16 colorDepth,
                                   CodecType cType, CompressorComponent codec,
                                   CodecQ spatialQuality, CodecQ temporalQuality,
                                   SInt32 keyFrameRate, CTabHandle ctable, CodecFlags flags,
                                   ImageDescriptionHandle desc);
/* similarity (may be nil) receives 0 for a key frame, else how alike the frame is to the
 * previous one. codecFlagForceKeyFrame in flags makes this frame a key frame; the key frame
 * rate then counts from it. */
QT_API OSErr CompressSequenceFrame(ImageSequence seqID, PixMapHandle src, const Rect* srcRect,
                                   CodecFlags flags, Ptr data, SInt32* dataSize,
                                   UInt8* similarity,
                                   ICMCompletionProcRecordPtr asyncCompletionProc);

/* Decompression sequences, which also run effects: the effect's description is the
 * "compressed" data and its sources are attached as data sources. */
QT_API OSErr DecompressSequenceBeginS(ImageSequence* seqID, ImageDescriptionHandle desc,
                                      Ptr data, SInt32 dataSize, CGrafPtr port, GDHandle gdh,
                                      const Rect* srcRect, MatrixRecordPtr matrix, SInt16 mode,
                                      RgnHandle mask, CodecFlags flags, CodecQ accuracy,
                                      DecompressorComponent codec);
QT_API OSErr DecompressSequenceFrameWhen(ImageSequence seqID, Ptr data, SInt32 dataSize,
                                         CodecFlags inFlags, CodecFlags* outFlags,
                                         ICMCompletionProcRecordPtr asyncCompletionProc,
                                         const ICMFrameTimeRecord* frameTime);
QT_API OSErr CDSequenceEnd(ImageSequence seqID);
/* A named input of the sequence (such as an effect's 'srcA'), described by
 * dataDescription (an image description handle for pixel sources). */
QT_API OSErr CDSequenceNewDataSource(ImageSequence seqID, ImageSequenceDataSource* sourceID,
                                     OSType sourceType, SInt16 sourceInputNumber,
                                     Handle dataDescription,
                                     ICMConvertDataFormatUPP transferProc, void* refCon);
/* The source's bytes are read in place at every frame, never copied. */
QT_API OSErr CDSequenceSetSourceData(ImageSequenceDataSource sourceID, void* data,
                                     SInt32 dataSize);
QT_API OSErr CDSequenceSetTimeBase(ImageSequence seqID, TimeBase base);

/* A new image description (the caller disposes of it) for the pixels of pixmap. */
QT_API OSErr MakeImageDescriptionForPixMap(PixMapHandle pixmap, ImageDescriptionHandle* idh);

/* The runtime's own: the id (0 to 31) that the parameter sets of H.264 compression sequences
 * begun from now on take; paramErr outside that range. Past 0, every key frame also carries
 * its parameter sets ahead of its slices, so that the frames can be added to a track under
 * that track's own description (whose parameter sets keep id 0) and decode with their own.
 * 0, the default, keeps the parameter sets in the sequence's description alone. */
QT_API OSErr QTRuntimeSetH264ParameterSetID(SInt32 id);

/* The same for HEVC ('hvc1') compression sequences begun from now on, whose encoder always
 * numbers its parameter sets 0: the runtime renumbers the video, sequence and picture
 * parameter sets and every slice's reference to them, so the only other id is
 * kHEVCOtherParameterSetID (15; an id of 15 to 30 takes 8 bits more than 0, which keeps the
 * rest of each unit's bits where they were). Past 0 every key frame carries the renumbered
 * parameter sets ahead of its slices and the frames carry no SEI messages; the
 * description's 'hvcC' keeps those of id 0. paramErr for any other id. */
QT_CONSTANT(SInt32, kHEVCOtherParameterSetID, 15)
QT_API OSErr QTRuntimeSetHEVCParameterSetID(SInt32 id);

QT_EXTERN_C_END

#endif
