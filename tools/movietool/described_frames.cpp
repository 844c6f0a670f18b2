/*
 * Compresses newly drawn pictures into media samples that fit under a sample description an
 * existing track already has, and makes movie files to write. A DescribedFrames checks the
 * description, makes a 32-bit world of its size and starts one compression sequence. The caller
 * then puts a picture into that world, with Fill or with drawing calls while a DrawingInto lives,
 * and calls Add to compress it. Frames must be added in playing order, since a difference frame
 * builds on the one before it.
 */
#include "described_frames.h"

#include <cstring>
#include <vector>

#include "cli.h"
#include "four_char.h"

namespace movietool {
namespace {

// The id the new H.264 frames' parameter sets take: the track's description holds those of
// id 0, which its own frames keep using.
constexpr SInt32 kJoinedParameterSetId = 1;

constexpr OSType kAvc3CodecType = 0x61766333;  // 'avc3': parameter sets in the samples too
constexpr OSType kHev1CodecType = 0x68657631;  // 'hev1': the same for HEVC

// Turns a toolbox error into a Failure: why "join", what "adding a frame" and error -50 give
// "join: adding a frame failed (error -50)".
void Check(OSErr err, const std::string& why, const std::string& what) {
  if (err != noErr) throw Failure(why + ": " + what + " failed (error " + std::to_string(err) + ")");
}

// The 4-byte NAL unit lengths the new samples are written with must be the ones the
// description's 'avcC' (lengthSizeMinusOne in byte 4) or 'hvcC' (byte 21) tells its readers.
bool UsesFourByteLengths(Handle description, const char* configuration, Size lengthByte) {
  // This pointer goes straight into the handle's block, so nothing in the loop may allocate or
  // resize memory.
  const auto* bytes = reinterpret_cast<const unsigned char*>(*description);
  const Size size = GetHandleSize(description);
  // Extension atoms follow the fixed ImageDescription, each a big-endian length that counts its
  // own 8-byte header, then a type.
  for (Size at = Size(sizeof(ImageDescription)); at + 8 <= size;) {
    const Size length = Size(bytes[at]) << 24 | Size(bytes[at + 1]) << 16 | Size(bytes[at + 2]) << 8 | bytes[at + 3];
    // A length under 8 could keep the walk from advancing, and one past the end would read outside
    // the handle; both count as a refusal.
    if (length < 8 || at + length > size) return false;
    if (std::memcmp(bytes + at + 4, configuration, 4) == 0)
      return length > 8 + lengthByte && (bytes[at + 8 + lengthByte] & 3) == 3;
    at += length;
  }
  // A description without the configuration atom is refused too, as nothing then states the length
  // size.
  return false;
}

}  // namespace

OwnedHandle::OwnedHandle(Handle handle) : h(handle) {
  if (h == nullptr) throw Failure("out of memory while compressing frames");
}

Handle DescriptionOf(Track track, SInt32 index) {
  Handle h = NewHandle(0);
  // The call resizes the empty handle to fit the description, so a size still 0 afterwards means
  // there is none at that index. A nil handle is passed on for OwnedHandle to throw on.
  if (h != nullptr)
    GetMediaSampleDescription(GetTrackMedia(track), index, reinterpret_cast<SampleDescriptionHandle>(h));
  return h;
}

SInt32 DescriptionCount(Track track) {
  SInt32 count = 0;
  // Probes indexes from 1 until one comes back empty: with two descriptions, index 3 is empty and
  // count is 2.
  for (;; ++count) {
    OwnedHandle h(DescriptionOf(track, count + 1));
    if (GetHandleSize(h.h) == 0) return count;
  }
}

MovieFileBeingMade::MovieFileBeingMade(const std::filesystem::path& file, std::string why)
    : file_(file), why_(std::move(why)) {
  FSSpec spec;
  // A file already at this path is replaced, and no resource file is made, so the movie goes into
  // the data fork.
  if (NativePathNameToFSSpec(file.c_str(), &spec, 0) != noErr ||
      CreateMovieFile(&spec, 0, 0, createMovieFileDeleteCurFile | createMovieFileDontCreateResFile, &refNum_,
                      &movie_) != noErr) {
    throw Failure(why_ + ": cannot write " + file.string());
  }
}

MovieFileBeingMade::~MovieFileBeingMade() {
  CloseMovieFile(refNum_);
  if (movie_ != nullptr) DisposeMovie(movie_);
}

// Records the movie as it stands, so call it after the last edit; the destructor does not call it.
void MovieFileBeingMade::Write() {
  SInt16 resId = 0;
  Check(AddMovieResource(movie_, refNum_, &resId, nullptr), why_, "writing " + file_.string());
}

DescribedFrames::DescribedFrames(Handle description, Media media, std::string why)
    : description_(description),
      media_(media),
      why_(std::move(why)),
      buffer_(NewHandle(0)),
      made_(NewHandleClear(sizeof(ImageDescription))) {
  // Copied out of the handle, so the allocations below cannot leave these fields pointing at a
  // moved block.
  const ImageDescription target = *reinterpret_cast<const ImageDescription*>(*description);
  const bool h264 = target.cType == kH264CodecType || target.cType == kAvc3CodecType;
  const bool hevc = target.cType == kHEVCCodecType || target.cType == kHev1CodecType;
  // avc3 and hev1 differ from avc1 and hvc1 only in where readers may find parameter sets,
  // and these frames carry theirs.
  const CodecType codec = h264 ? kH264CodecType : hevc ? kHEVCCodecType : target.cType;
  if (h264 && !UsesFourByteLengths(description, "avcC", 4))
    throw Failure(why_ + ": the H.264 track's description does not use 4-byte NAL unit lengths");
  if (hevc && !UsesFourByteLengths(description, "hvcC", 21))
    throw Failure(why_ + ": the HEVC track's description does not use 4-byte NAL unit lengths");
  SetRect(&bounds_, 0, 0, target.width, target.height);
  Check(NewGWorld(&world_.w, 32, &bounds_, nullptr, nullptr, 0), why_,
        "making a " + std::to_string(target.width) + "x" + std::to_string(target.height) + " picture");
  PixMapHandle pixels = GetGWorldPixMap(world_.w);
  SInt32 maxSize = 0;
  // The worst-case size for one frame at this codec and quality; Add reuses the one buffer for
  // each frame.
  const OSErr sized = GetMaxCompressionSize(pixels, &bounds_, 0, codecHighQuality, codec, anyCodec, &maxSize);
  if (sized == noCodecErr) {
    throw Failure(why_ + ": the track it joins holds '" + DisplayFourChar(target.cType) +
                  "', which the runtime does not compress");
  }
  Check(sized, why_, "sizing a '" + DisplayFourChar(target.cType) + "' frame");
  SetHandleSize(buffer_.h, maxSize);
  Check(MemError(), why_, "making room for a frame");

  // Difference frames where the codec has them, with a key frame every second or so of
  // frames, so that later edits of the joined track find places to start.
  const CodecQ temporal = h264 || hevc ? codecNormalQuality : 0;
  if (h264) Check(QTRuntimeSetH264ParameterSetID(kJoinedParameterSetId), why_, "choosing the parameter set id");
  if (hevc) Check(QTRuntimeSetHEVCParameterSetID(kHEVCOtherParameterSetID), why_, "choosing the parameter set id");
  // The sequence fills made_ with a description of its own, which is kept apart: Add files the
  // samples under description_.
  const OSErr begun =
      CompressSequenceBegin(&sequence_.s, pixels, nullptr, &bounds_, nullptr, 0, codec, anyCodec, codecHighQuality,
                            temporal, 30, nullptr, codecFlagUpdatePreviousComp,
                            reinterpret_cast<ImageDescriptionHandle>(made_.h));
  // The ids go back to 0 before begun is checked, so a failed start does not leave them set for
  // later sequences.
  if (h264) QTRuntimeSetH264ParameterSetID(0);
  if (hevc) QTRuntimeSetHEVCParameterSetID(0);
  Check(begun, why_, "starting '" + DisplayFourChar(target.cType) + "' compression");
}

void DescribedFrames::Fill(const std::uint32_t* argb, std::int32_t w, std::int32_t h) {
  PixMapHandle pixels = GetGWorldPixMap(world_.w);
  LockPixels(pixels);
  auto* base = reinterpret_cast<unsigned char*>(GetPixBaseAddr(pixels));
  const SInt32 rowBytes = QTGetPixMapHandleRowBytes(pixels);
  const std::int32_t width = bounds_.right - bounds_.left, height = bounds_.bottom - bounds_.top;
  for (std::int32_t y = 0; y < height; ++y) {
    // Source rows are packed, w words each. Scaling 4 rows to 2 reads rows 0 and 2; scaling 2 to 4
    // reads 0, 0, 1, 1.
    const std::uint32_t* from = argb + static_cast<std::size_t>(h == height ? y : y * h / height) * w;
    // Rows of the world are rowBytes apart, which may be more than 4 * width.
    unsigned char* to = base + static_cast<std::size_t>(y) * rowBytes;
    for (std::int32_t x = 0; x < width; ++x) {
      const std::uint32_t word = from[w == width ? x : x * w / width];
      // The world's 32-bit pixels lie A, R, G, B in memory.
      to[4 * x] = static_cast<unsigned char>(word >> 24);
      to[4 * x + 1] = static_cast<unsigned char>(word >> 16);
      to[4 * x + 2] = static_cast<unsigned char>(word >> 8);
      to[4 * x + 3] = static_cast<unsigned char>(word);
    }
  }
  UnlockPixels(pixels);
}

void DescribedFrames::Add(TimeValue duration) {
  PixMapHandle pixels = GetGWorldPixMap(world_.w);
  SInt32 size = 0;
  UInt8 similarity = 0;
  HLock(buffer_.h);
  LockPixels(pixels);
  const OSErr err = CompressSequenceFrame(sequence_.s, pixels, &bounds_, codecFlagUpdatePreviousComp, *buffer_.h, &size,
                                          &similarity, nullptr);
  // Both unlocks come before the check, so a throw leaves nothing locked.
  UnlockPixels(pixels);
  HUnlock(buffer_.h);
  Check(err, why_, "compressing a frame");
  // Only the size bytes actually produced are added, not the whole buffer. A similarity of 0 marks
  // a key frame; others are flagged as not sync, so that seeking does not start there. The caller
  // must have opened the media with BeginMediaEdits.
  Check(AddMediaSample(media_, buffer_.h, 0, static_cast<UInt32>(size), duration,
                       reinterpret_cast<SampleDescriptionHandle>(description_), 1,
                       similarity != 0 ? mediaSampleNotSync : 0, nullptr),
        why_, "adding a frame");
}

// The old port is saved before the switch and restored on destruction, so nested objects must end
// in reverse order.
DrawingInto::DrawingInto(GWorldPtr world) : pixels_(GetGWorldPixMap(world)) {
  LockPixels(pixels_);
  GetGWorld(&savedPort_, &savedDevice_);
  SetGWorld(world, nullptr);
}

DrawingInto::~DrawingInto() {
  SetGWorld(savedPort_, savedDevice_);
  UnlockPixels(pixels_);
}

}  // namespace movietool
