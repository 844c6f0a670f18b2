#include "tracks/qt_video_track.h"

#include "frame/class_records.h"
#include "frame/conversions.h"
#include "movie/editable_movie.h"
#include "movie/editable_movie_editing.h"
#include "tracks/frame_pictures.h"
#include "tracks/qt_track.h"
#include "tracks/track_segments.h"

QTVideoTrackData& QTVideoTrackDataOf(HostObject videoTrack) {
  return ClassDataAs<QTVideoTrackData>(videoTrack, gQTVideoTrackClass);
}

namespace {

constexpr int16_t kDefaultDepth = 16;
constexpr int32_t kDefaultKeyFrameRate = 16;
constexpr Size kImageDescriptionSize = 86;

GWorldPtr NewFrameWorld(int16_t depth, const Rect& frame) {
  GWorldPtr world = nullptr;
  if (NewGWorld(&world, depth, &frame, nullptr, nullptr, 0) != noErr) {
    world = nullptr;
    if (NewGWorld(&world, depth, &frame, nullptr, nullptr, useTempMem) != noErr) world = nullptr;
  }
  return world;
}

void DisposeWorld(QTVideoTrackData& video) {
  if (video.gworld != nullptr) DisposeGWorld(video.gworld);
  video.gworld = nullptr;
}

// Ends the running sequence and frees what the current path made for it; the ICM settings
// stay for the next sequence.
void ReleaseCompressionState(QTVideoTrackData& video) {
  if (video.compressor != nullptr) {
    if (video.beginPending == 0) SCCompressSequenceEnd(video.compressor);
    video.beginPending = 1;
    DisposeWorld(video);
    return;
  }
  if (video.sequence != nullptr) {
    CDSequenceEnd(video.sequence);
    video.sequence = nullptr;
  }
  if (video.buffersReady) {
    DisposeHandle(reinterpret_cast<Handle>(video.imageDescription));
    DisposeHandle(video.dataBuffer);
    DisposeWorld(video);
    video.imageDescription = nullptr;
    video.dataBuffer = nullptr;
    video.buffersReady = 0;
  }
}

// Makes what the next frame needs on the current path. False when something could not be
// made; the frame is then dropped and the next one tries again.
bool PrepareCompression(QTVideoTrackData& video, const Rect& frame) {
  if (video.compressor != nullptr) {
    if (video.beginPending == 0) return video.gworld != nullptr;
    SCSpatialSettings spatial{};
    SCGetInfo(video.compressor, scSpatialSettingsType, &spatial);
    DisposeWorld(video);  // left by a sequence whose beginning failed
    video.gworld = NewFrameWorld(spatial.depth != 0 ? spatial.depth : kDefaultDepth, frame);
    return video.gworld != nullptr;
  }
  if (!video.settingsReady) {
    video.depth = kDefaultDepth;
    video.spatialQuality = codecNormalQuality;
    video.temporalQuality = 0;
    video.codecType = kRawCodecType;
    video.codec = nullptr;
    video.keyFrameRate = kDefaultKeyFrameRate;
    video.settingsReady = 1;
  }
  if (video.buffersReady) return true;
  GWorldPtr world = NewFrameWorld(video.depth, frame);
  if (world == nullptr) return false;
  SInt32 maxSize = 0;
  Handle buffer = nullptr;
  Handle description = nullptr;
  if (GetMaxCompressionSize(GetGWorldPixMap(world), &frame, video.depth, video.spatialQuality, video.codecType,
                            video.codec, &maxSize) == noErr &&
      maxSize > 0) {
    buffer = NewHandle(maxSize);
    description = NewHandleClear(kImageDescriptionSize);
  }
  if (buffer == nullptr || description == nullptr) {
    if (buffer != nullptr) DisposeHandle(buffer);
    if (description != nullptr) DisposeHandle(description);
    DisposeGWorld(world);
    return false;
  }
  video.gworld = world;
  video.maxDataSize = maxSize;
  video.dataBuffer = buffer;
  video.imageDescription = reinterpret_cast<ImageDescriptionHandle>(description);
  video.beginPending = 1;
  video.buffersReady = 1;
  return true;
}

// The frame's world as the current port, with its pixels locked, for as long as it lives.
class DrawingInto {
 public:
  explicit DrawingInto(GWorldPtr world) : pixels_(GetGWorldPixMap(world)) {
    LockPixels(pixels_);
    GetGWorld(&savedPort_, &savedDevice_);
    SetGWorld(world, nullptr);
  }
  ~DrawingInto() {
    SetGWorld(savedPort_, savedDevice_);
    UnlockPixels(pixels_);
  }
  DrawingInto(const DrawingInto&) = delete;
  DrawingInto& operator=(const DrawingInto&) = delete;

 private:
  PixMapHandle pixels_;
  CGrafPtr savedPort_ = nullptr;
  GDHandle savedDevice_ = nullptr;
};

struct CompressedFrame {
  Handle data = nullptr;
  SInt32 size = 0;
  SInt16 flags = 0;  // mediaSampleNotSync for a difference frame
};

// Compresses what the world holds; false when a compression call failed.
bool CompressFrame(QTVideoTrackData& video, const Rect& frame, CompressedFrame& out) {
  PixMapHandle source = GetGWorldPixMap(video.gworld);
  if (video.compressor != nullptr) {
    if (video.beginPending) {
      if (SCCompressSequenceBegin(video.compressor, source, &frame, &video.imageDescription) != noErr) return false;
      video.beginPending = 0;
    }
    return SCCompressSequenceFrame(video.compressor, source, &frame, &out.data, &out.size, &out.flags) == noErr &&
           out.data != nullptr;
  }
  if (video.beginPending) {
    ImageSequence sequence = nullptr;
    if (CompressSequenceBegin(&sequence, source, nullptr, &frame, nullptr, video.depth, video.codecType, video.codec,
                              video.spatialQuality, video.temporalQuality, video.keyFrameRate, nullptr,
                              codecFlagUpdatePreviousComp, video.imageDescription) != noErr) {
      return false;
    }
    video.sequence = sequence;
    video.beginPending = 0;
  }
  UInt8 similarity = 0;
  HLock(video.dataBuffer);
  const OSErr err = CompressSequenceFrame(video.sequence, source, &frame, codecFlagUpdatePreviousComp,
                                          *video.dataBuffer, &out.size, &similarity, nullptr);
  HUnlock(video.dataBuffer);
  out.data = video.dataBuffer;
  // A temporal codec on this path marks its difference frames too, so key-frame searches
  // find only the frames that decode on their own.
  out.flags = similarity != 0 ? mediaSampleNotSync : 0;
  return err == noErr;
}

// The video block's part in a segment copy: samples it appended itself go into the track
// from its mark on.
SegmentCopyRules CopyRules(HostObject self) {
  QTVideoTrackData& video = QTVideoTrackDataOf(self);
  return {.editsOpen = video.editsOpen, .mediaMark = &video.mediaMark, .emptyTrackTakesSourceTimeScale = false};
}

}  // namespace

void QTVideoTrackAppendPicture(HostObject self, HostObject pic) {
  const QTTrackData& track = QTTrackDataOf(self);
  Movie movie = QTTrackLiveMovie(track);
  if (movie == nullptr) return;
  QTVideoTrackData& video = QTVideoTrackDataOf(self);
  Media media = GetTrackMedia(track.track);
  // A track taken by index opens its media edits here, with its first frame, so that an
  // object only read from leaves the media's edit state alone.
  if (!video.editsOpen) {
    SetMediaEdits(video.editsOpen, media, true);
    video.mediaMark = DisplayEndOf(media);
    EditableMovieDataOf(track.owner).changed = 1;
  }

  Fixed width = 0, height = 0;
  GetTrackDimensions(track.track, &width, &height);
  Rect frame;
  SetRect(&frame, 0, 0, static_cast<int16_t>(width >> 16), static_cast<int16_t>(height >> 16));
  if (!PrepareCompression(video, frame)) return;

  CompressedFrame compressed;
  {
    DrawingInto drawing(video.gworld);
    EraseRect(&frame);
    FramePicture picture(pic);
    if (picture.get() != nullptr) DrawPicture(picture.get(), &frame);
  }
  if (!CompressFrame(video, frame, compressed)) return;

  if (AddMediaSample(media, compressed.data, 0, static_cast<UInt32>(compressed.size), 1,
                     reinterpret_cast<SampleDescriptionHandle>(video.imageDescription), 1, compressed.flags,
                     nullptr) != noErr) {
    return;
  }
  RefreshMovie(movie);
  EditableMovieDataOf(track.owner).changed = 1;
  BumpChangeCount(track.owner);
}

Boolean QTVideoTrackSelectCompressionSettings(HostObject self) {
  if (QTTrackLiveMovie(QTTrackDataOf(self)) == nullptr) return 0;
  QTVideoTrackData& video = QTVideoTrackDataOf(self);
  ReleaseCompressionState(video);
  // A component opened once stays open, so the dialog starts from the last accepted settings.
  if (video.compressor == nullptr) {
    video.compressor = OpenDefaultComponent(StandardCompressionType, StandardCompressionSubType);
  }
  if (video.compressor == nullptr) return 0;
  const ComponentResult result = SCRequestSequenceSettings(video.compressor);
  if (result < 0 || result == scUserCancelled) {
    CloseComponent(video.compressor);
    video.compressor = nullptr;
    return 0;
  }
  video.beginPending = 1;
  return 1;
}

void QTVideoTrackInsertVideoTrackSegment(HostObject self, HostObject sourceTrack, double sourcePosition,
                                         double sourceDuration, double destinationPosition, Boolean copyMedia,
                                         Boolean showProgress) {
  CopyTrackSegment(self, sourceTrack, sourcePosition, sourceDuration, &destinationPosition, copyMedia, showProgress,
                   CopyRules(self));
}

void QTVideoTrackAppendVideoTrackSegment(HostObject self, HostObject sourceTrack, double sourcePosition,
                                         double sourceDuration, Boolean copyMedia, Boolean showProgress) {
  CopyTrackSegment(self, sourceTrack, sourcePosition, sourceDuration, nullptr, copyMedia, showProgress,
                   CopyRules(self));
}

void QTVideoTrackDestructor(HostObject self) {
  const QTTrackData& track = QTTrackDataOf(self);
  QTVideoTrackData& video = QTVideoTrackDataOf(self);
  // What the object made is its own to free, whether or not its track is still there.
  ReleaseCompressionState(video);
  if (video.compressor != nullptr) CloseComponent(video.compressor);
  video.compressor = nullptr;
  if (video.editsOpen && QTTrackLiveMovie(track) != nullptr) {
    Media media = GetTrackMedia(track.track);
    // Media time is display time: a reordered media shows its new pictures after its old
    // ones, from the mark to the display end.
    const TimeValue duration = DisplayEndOf(media);
    if (duration > video.mediaMark) {
      InsertMediaIntoTrack(track.track, -1, video.mediaMark, duration - video.mediaMark, 0x10000);
    }
    EndMediaEdits(media);
  }
  video.editsOpen = 0;
}
