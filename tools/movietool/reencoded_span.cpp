#include "reencoded_span.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "api/ImageCompression.h"
#include "api/MacMemory.h"
#include "api/QuickDraw.h"
#include "api/SoundConversion.h"
#include "cli.h"
#include "four_char.h"

namespace movietool {
namespace {

// The id the re-encoded H.264 frames' parameter sets take: the destination's description
// holds those of id 0, which its own frames keep using.
constexpr SInt32 kJoinedParameterSetId = 1;

struct OwnedHandle {
  explicit OwnedHandle(Handle handle) : h(handle) {
    if (h == nullptr) throw Failure("out of memory while re-encoding");
  }
  ~OwnedHandle() { DisposeHandle(h); }
  OwnedHandle(const OwnedHandle&) = delete;
  OwnedHandle& operator=(const OwnedHandle&) = delete;
  Handle h;
};

OSType MediaTypeOf(Track track) {
  OSType type = 0;
  GetMediaHandlerDescription(GetTrackMedia(track), &type, nullptr, nullptr);
  return type;
}

// A copy of the index-th (from 1) sample description of the track's media; empty handle
// when it has none.
Handle DescriptionOf(Track track, SInt32 index) {
  Handle h = NewHandle(0);
  if (h != nullptr)
    GetMediaSampleDescription(GetTrackMedia(track), index, reinterpret_cast<SampleDescriptionHandle>(h));
  return h;
}

SInt32 DescriptionCount(Track track) {
  SInt32 count = 0;
  for (;; ++count) {
    OwnedHandle h(DescriptionOf(track, count + 1));
    if (GetHandleSize(h.h) == 0) return count;
  }
}

// What a player takes from a description: the codec and the picture size, or the codec, rate
// and channel count.
bool SameFormat(Handle a, Handle b, OSType mediaType) {
  const auto* x = reinterpret_cast<const SampleDescription*>(*a);
  const auto* y = reinterpret_cast<const SampleDescription*>(*b);
  if (x->dataFormat != y->dataFormat) return false;
  if (mediaType == VideoMediaType && GetHandleSize(a) >= Size(sizeof(ImageDescription)) &&
      GetHandleSize(b) >= Size(sizeof(ImageDescription))) {
    const auto* p = reinterpret_cast<const ImageDescription*>(*a);
    const auto* q = reinterpret_cast<const ImageDescription*>(*b);
    return p->width == q->width && p->height == q->height;
  }
  if (mediaType == SoundMediaType && GetHandleSize(a) >= Size(sizeof(SoundDescription)) &&
      GetHandleSize(b) >= Size(sizeof(SoundDescription))) {
    const auto* p = reinterpret_cast<const SoundDescription*>(*a);
    const auto* q = reinterpret_cast<const SoundDescription*>(*b);
    return p->numChannels == q->numChannels && p->sampleRate == q->sampleRate;
  }
  return true;
}

// The 4-byte NAL unit lengths the re-encoded samples are written with must be the ones the
// destination's 'avcC' tells its readers.
bool AvcUsesFourByteLengths(Handle description) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(*description);
  const Size size = GetHandleSize(description);
  for (Size at = Size(sizeof(ImageDescription)); at + 8 <= size;) {
    const Size length = Size(bytes[at]) << 24 | Size(bytes[at + 1]) << 16 | Size(bytes[at + 2]) << 8 | bytes[at + 3];
    if (length < 8 || at + length > size) return false;
    if (std::memcmp(bytes + at + 4, "avcC", 4) == 0) return length >= 13 && (bytes[at + 8 + 4] & 3) == 3;
    at += length;
  }
  return false;
}

// The frame starts of the track within [start, end), movie times, the first being start.
std::vector<TimeValue> FrameStarts(Track track, TimeValue start, TimeValue end) {
  std::vector<TimeValue> starts{start};
  TimeValue at = start;
  for (;;) {
    TimeValue next = -1;
    GetTrackNextInterestingTime(track, nextTimeMediaSample, at, 0x10000, &next, nullptr);
    if (next <= at || next >= end) break;
    starts.push_back(next);
    at = next;
  }
  return starts;
}

// The world's pixels locked and the world the current port, for as long as it lives.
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

void Check(OSErr err, const std::string& what) {
  if (err != noErr) throw Failure("--reencode: " + what + " failed (error " + std::to_string(err) + ")");
}

// The video of source's movie in [start, end) drawn frame by frame at the destination
// description's size, compressed to its codec and added to media under that description.
void ReencodeVideo(Movie source, Track sourceTrack, TimeValue start, TimeValue end, Handle destination, Media media) {
  const ImageDescription target = *reinterpret_cast<const ImageDescription*>(*destination);
  const bool h264 = target.cType == kH264CodecType;
  if (h264 && !AvcUsesFourByteLengths(destination))
    throw Failure("--reencode: the H.264 track's description does not use 4-byte NAL unit lengths");
  Rect frame;
  SetRect(&frame, 0, 0, target.width, target.height);
  GWorldPtr world = nullptr;
  Check(NewGWorld(&world, 32, &frame, nullptr, nullptr, 0),
        "making a " + std::to_string(target.width) + "x" + std::to_string(target.height) + " picture");
  struct WorldGone {
    GWorldPtr w;
    ~WorldGone() { DisposeGWorld(w); }
  } worldGone{world};
  PixMapHandle pixels = GetGWorldPixMap(world);
  SInt32 maxSize = 0;
  Check(GetMaxCompressionSize(pixels, &frame, 0, codecHighQuality, target.cType, anyCodec, &maxSize),
        "sizing a '" + DisplayFourChar(target.cType) + "' frame");
  OwnedHandle buffer(NewHandle(maxSize));
  OwnedHandle made(NewHandleClear(sizeof(ImageDescription)));

  // Difference frames where the codec has them, with a key frame every second or so of
  // frames, so that later edits of the joined track find places to start.
  const CodecQ temporal = h264 ? codecNormalQuality : 0;
  if (h264) Check(QTRuntimeSetH264ParameterSetID(kJoinedParameterSetId), "choosing the parameter set id");
  ImageSequence sequence = nullptr;
  const OSErr begun = CompressSequenceBegin(&sequence, pixels, nullptr, &frame, nullptr, 0, target.cType, anyCodec,
                                            codecHighQuality, temporal, 30, nullptr, codecFlagUpdatePreviousComp,
                                            reinterpret_cast<ImageDescriptionHandle>(made.h));
  if (h264) QTRuntimeSetH264ParameterSetID(0);
  if (begun == noCodecErr) {
    throw Failure("--reencode: the track it joins holds '" + DisplayFourChar(target.cType) +
                  "', which the runtime does not compress");
  }
  Check(begun, "starting '" + DisplayFourChar(target.cType) + "' compression");
  struct SequenceGone {
    ImageSequence s;
    ~SequenceGone() { CDSequenceEnd(s); }
  } sequenceGone{sequence};

  const std::vector<TimeValue> starts = FrameStarts(sourceTrack, start, end);
  for (size_t k = 0; k < starts.size(); ++k) {
    const TimeValue duration = (k + 1 < starts.size() ? starts[k + 1] : end) - starts[k];
    {
      DrawingInto drawing(world);
      EraseRect(&frame);
      PicHandle picture = GetMoviePict(source, starts[k]);
      if (picture == nullptr) throw Failure("--reencode: no picture at movie time " + std::to_string(starts[k]));
      DrawPicture(picture, &frame);
      KillPicture(picture);
    }
    SInt32 size = 0;
    UInt8 similarity = 0;
    HLock(buffer.h);
    LockPixels(pixels);
    const OSErr err = CompressSequenceFrame(sequence, pixels, &frame, codecFlagUpdatePreviousComp, *buffer.h, &size,
                                            &similarity, nullptr);
    UnlockPixels(pixels);
    HUnlock(buffer.h);
    Check(err, "compressing a frame");
    Check(AddMediaSample(media, buffer.h, 0, static_cast<UInt32>(size), duration,
                         reinterpret_cast<SampleDescriptionHandle>(destination), 1,
                         similarity != 0 ? mediaSampleNotSync : 0, nullptr),
          "adding a frame");
  }
}

}  // namespace

ToolboxMovie::ToolboxMovie(const std::filesystem::path& file) {
  FSSpec spec;
  SInt16 refNum = 0;
  if (NativePathNameToFSSpec(file.c_str(), &spec, 0) != noErr || OpenMovieFile(&spec, &refNum, fsRdPerm) != noErr)
    throw Failure(file.string() + ": cannot be read for --reencode");
  SInt16 resId = 0;
  const OSErr err = NewMovieFromFile(&movie_, refNum, &resId, nullptr, 0, nullptr);
  CloseMovieFile(refNum);
  if (err != noErr || movie_ == nullptr) throw Failure(file.string() + ": is no movie --reencode can read");
}

ToolboxMovie::~ToolboxMovie() {
  if (movie_ != nullptr) DisposeMovie(movie_);
}

ReencodedSpan::ReencodedSpan(Context& context, Movie source, std::int64_t start, std::int64_t duration,
                             const std::filesystem::path& destinationFile, const std::filesystem::path& beside) {
  const ToolboxMovie destination(destinationFile);
  file_ = std::make_unique<TemporaryFile>(beside / "reencoded.mov");
  FSSpec spec;
  SInt16 refNum = 0;
  Movie made = nullptr;
  if (NativePathNameToFSSpec(file_->path().c_str(), &spec, 0) != noErr ||
      CreateMovieFile(&spec, 0, 0, createMovieFileDeleteCurFile | createMovieFileDontCreateResFile, &refNum, &made) !=
          noErr) {
    throw Failure("--reencode: cannot write " + file_->path().string());
  }
  const ToolboxMovie built(made);
  struct FileClosed {
    SInt16 r;
    ~FileClosed() { CloseMovieFile(r); }
  } closed{refNum};
  const TimeScale scale = GetMovieTimeScale(source);
  SetMovieTimeScale(made, scale);
  const TimeValue from = static_cast<TimeValue>(start), to = static_cast<TimeValue>(start + duration);

  // Each source track joins the first destination track of its kind not yet taken, as the
  // runtime's segment insert matches them.
  const SInt32 destinationTracks = GetMovieTrackCount(destination.get());
  std::vector<bool> taken(static_cast<size_t>(destinationTracks), false);
  for (SInt32 s = 1; s <= GetMovieTrackCount(source); ++s) {
    Track sourceTrack = GetMovieIndTrack(source, s);
    const OSType type = MediaTypeOf(sourceTrack);
    // A track that ends inside the span gives what it has; one that ends before gives nothing.
    const TimeValue until = std::min<TimeValue>(to, GetTrackDuration(sourceTrack));
    if (until <= from) continue;
    Track joins = nullptr;
    for (SInt32 d = 1; d <= destinationTracks && joins == nullptr; ++d) {
      if (taken[static_cast<size_t>(d - 1)]) continue;
      Track candidate = GetMovieIndTrack(destination.get(), d);
      if (MediaTypeOf(candidate) != type) continue;
      joins = candidate;
      taken[static_cast<size_t>(d - 1)] = true;
    }
    OwnedHandle target(joins != nullptr ? DescriptionOf(joins, 1) : NewHandle(0));
    bool differs = false;
    if (GetHandleSize(target.h) > 0) {
      for (SInt32 i = 1; i <= DescriptionCount(sourceTrack) && !differs; ++i) {
        OwnedHandle own(DescriptionOf(sourceTrack, i));
        differs = !SameFormat(own.h, target.h, type);
      }
    }
    Fixed width = 0, height = 0;
    GetTrackDimensions(joins != nullptr && differs ? joins : sourceTrack, &width, &height);
    Track track = NewMovieTrack(made, width, height, GetTrackVolume(sourceTrack));
    if (track == nullptr) throw Failure("--reencode: cannot make a track");
    if (!differs) {
      // Nothing to change: the span as it is, its samples referred to where they lie.
      Check(InsertTrackSegment(sourceTrack, track, from, until - from, 0), "taking over a track");
      continue;
    }
    if (type == SoundMediaType) {
      const auto* wanted = reinterpret_cast<const SoundDescription*>(*target.h);
      const TimeScale rate = static_cast<TimeScale>(wanted->sampleRate >> 16);
      Media media = NewTrackMedia(track, type, rate, nullptr, 0);
      if (media == nullptr) throw Failure("--reencode: cannot make a track's media");
      TimeValue first = 0, shown = 0;
      const OSErr err = QTRuntimeAddConvertedSound(sourceTrack, from, until - from, media,
                                                   reinterpret_cast<SoundDescriptionHandle>(target.h), &first, &shown);
      if (err == noCodecErr) {
        throw Failure("--reencode: the sound of track " + std::to_string(s) + " cannot be converted to the '" +
                      DisplayFourChar(wanted->dataFormat) + "' of the track it joins");
      }
      Check(err, "converting the sound");
      if (shown > 0) Check(InsertMediaIntoTrack(track, 0, first, shown, 0x10000), "placing the converted sound");
      continue;
    }
    if (type != VideoMediaType) {
      throw Failure("--reencode: track " + std::to_string(s) + " (" + DisplayFourChar(type) +
                    ") joins a track of another format, and only video and sound are re-encoded");
    }
    Media media = NewTrackMedia(track, type, scale, nullptr, 0);
    if (media == nullptr) throw Failure("--reencode: cannot make a track's media");
    ReencodeVideo(source, sourceTrack, from, until, target.h, media);
    Check(InsertMediaIntoTrack(track, 0, 0, GetMediaDuration(media), 0x10000), "placing the re-encoded frames");
  }
  SInt16 resId = 0;
  Check(AddMovieResource(made, refNum, &resId, nullptr), "writing " + file_->path().string());
  seconds_ = static_cast<double>(to - from) / scale;
  movie_ = context.runtime.openMovie(file_->path());
}

ReencodedSpan::~ReencodedSpan() { movie_ = orva::Ref(); }

}  // namespace movietool
