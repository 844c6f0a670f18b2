/*
 * Builds a temporary movie from one span of a source movie, track by track. Each source track is
 * paired with a destination track of the same media type, and their sample descriptions decide its
 * path: samples referred to where they lie, sound converted by the runtime, or video redrawn and
 * compressed. The result is written to its file before the host runtime opens it. Any step that
 * fails throws Failure out of the constructor.
 */
#include "reencoded_span.h"

#include <algorithm>
#include <string>
#include <vector>

#include "api/ImageCompression.h"
#include "api/MacMemory.h"
#include "api/QuickDraw.h"
#include "api/SoundConversion.h"
#include "cli.h"
#include "described_frames.h"
#include "four_char.h"

namespace movietool {
namespace {

OSType MediaTypeOf(Track track) {
  OSType type = 0;
  GetMediaHandlerDescription(GetTrackMedia(track), &type, nullptr, nullptr);
  return type;
}

// What a player takes from a description: the codec and the picture size, or the codec, rate
// and channel count.
bool SameFormat(Handle a, Handle b, OSType mediaType) {
  const auto* x = reinterpret_cast<const SampleDescription*>(*a);
  const auto* y = reinterpret_cast<const SampleDescription*>(*b);
  if (x->dataFormat != y->dataFormat) return false;
  // The sizes are checked before the casts, since a handle shorter than the full struct would be
  // read past its end. Such a pair is judged by its codec alone, as are media types other than
  // video and sound.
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

// The frame starts of the track within [start, end), movie times, the first being start.
std::vector<TimeValue> FrameStarts(Track track, TimeValue start, TimeValue end) {
  // The span may begin in the middle of a frame, so start goes in without asking the track. With
  // samples at 80, 160, 240 and 320, a span of 100 to 250 gives 100, 160, 240.
  std::vector<TimeValue> starts{start};
  TimeValue at = start;
  for (;;) {
    TimeValue next = -1;
    GetTrackNextInterestingTime(track, nextTimeMediaSample, at, 0x10000, &next, nullptr);
    // A time that does not advance, such as the -1 set above, ends the search, so the loop cannot
    // repeat a frame.
    if (next <= at || next >= end) break;
    starts.push_back(next);
    at = next;
  }
  return starts;
}

void Check(OSErr err, const std::string& what) {
  if (err != noErr) throw Failure("--reencode: " + what + " failed (error " + std::to_string(err) + ")");
}

// The video of source's movie in [start, end) drawn frame by frame at the destination
// description's size, compressed to its codec and added to media under that description.
void ReencodeVideo(Movie source, Track sourceTrack, TimeValue start, TimeValue end, Handle destination, Media media) {
  DescribedFrames frames(destination, media, "--reencode");
  const std::vector<TimeValue> starts = FrameStarts(sourceTrack, start, end);
  for (size_t k = 0; k < starts.size(); ++k) {
    {
      DrawingInto drawing(frames.world());
      // The same world serves each frame, so it is erased first: otherwise the previous frame
      // would show wherever this picture does not paint.
      EraseRect(&frames.bounds());
      PicHandle picture = GetMoviePict(source, starts[k]);
      if (picture == nullptr) throw Failure("--reencode: no picture at movie time " + std::to_string(starts[k]));
      DrawPicture(picture, &frames.bounds());
      KillPicture(picture);
    }
    // A frame lasts until the next one starts, and the last until end: starts 100, 160, 240 with
    // end 250 give 60, 80 and 10, which add up to the span.
    frames.Add((k + 1 < starts.size() ? starts[k + 1] : end) - starts[k]);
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
  // Closed before the result is looked at, so that a failed read does not leave the file open.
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
  MovieFileBeingMade built(file_->path(), "--reencode");
  Movie made = built.movie();
  const TimeScale scale = GetMovieTimeScale(source);
  // With the source's time scale, movie times and durations carry over from source to made without
  // conversion.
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
    // Skipped before the matching below, so that a track with nothing in the span does not use up
    // a destination track that a later one could join.
    if (until <= from) continue;
    Track joins = nullptr;
    // With destination tracks sound, video, sound, two source sound tracks join the first and the
    // third.
    for (SInt32 d = 1; d <= destinationTracks && joins == nullptr; ++d) {
      if (taken[static_cast<size_t>(d - 1)]) continue;
      Track candidate = GetMovieIndTrack(destination.get(), d);
      if (MediaTypeOf(candidate) != type) continue;
      joins = candidate;
      taken[static_cast<size_t>(d - 1)] = true;
    }
    // The handle is empty when no track is joined, so the comparison is skipped, differs stays
    // false and the track is taken over as it is.
    OwnedHandle target(joins != nullptr ? DescriptionOf(joins, 1) : NewHandle(0));
    bool differs = false;
    if (GetHandleSize(target.h) > 0) {
      // The source track's descriptions are compared until one differs, whether or not the span
      // uses it; a single mismatch re-encodes the track's whole part of the span.
      for (SInt32 i = 1; i <= DescriptionCount(sourceTrack) && !differs; ++i) {
        OwnedHandle own(DescriptionOf(sourceTrack, i));
        differs = !SameFormat(own.h, target.h, type);
      }
    }
    Fixed width = 0, height = 0;
    // Re-encoded video takes the dimensions of the track it joins; a track taken over keeps its
    // own.
    GetTrackDimensions(joins != nullptr && differs ? joins : sourceTrack, &width, &height);
    Track track = NewMovieTrack(made, width, height, GetTrackVolume(sourceTrack));
    if (track == nullptr) throw Failure("--reencode: cannot make a track");
    if (!differs) {
      // Nothing to change: the span as it is, its samples referred to where they lie (the
      // media takes their description and data reference, and must be there to take them).
      if (NewTrackMedia(track, type, GetMediaTimeScale(GetTrackMedia(sourceTrack)), nullptr, 0) == nullptr)
        throw Failure("--reencode: cannot make a track's media");
      Check(InsertTrackSegment(sourceTrack, track, from, until - from, 0), "taking over a track");
      continue;
    }
    if (type == SoundMediaType) {
      const auto* wanted = reinterpret_cast<const SoundDescription*>(*target.h);
      // The rate is 16.16 fixed point, so 0xAC440000 gives 44100. Used as the media's time scale,
      // it makes one unit one sample frame.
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
      // The edit starts at first, not 0, because an encoder such as AAC puts priming ahead of the
      // sound, which the track must not play. When nothing came out, the track stays empty.
      if (shown > 0) Check(InsertMediaIntoTrack(track, 0, first, shown, 0x10000), "placing the converted sound");
      continue;
    }
    // Reached only when the formats differ: tracks of other media types whose codec matches were
    // taken over above.
    if (type != VideoMediaType) {
      throw Failure("--reencode: track " + std::to_string(s) + " (" + DisplayFourChar(type) +
                    ") joins a track of another format, and only video and sound are re-encoded");
    }
    // The media counts in the movie's units, because ReencodeVideo passes differences of movie
    // times as frame durations.
    Media media = NewTrackMedia(track, type, scale, nullptr, 0);
    if (media == nullptr) throw Failure("--reencode: cannot make a track's media");
    ReencodeVideo(source, sourceTrack, from, until, target.h, media);
    Check(InsertMediaIntoTrack(track, 0, 0, GetMediaDuration(media), 0x10000), "placing the re-encoded frames");
  }
  built.Write();
  // This is the length asked for, even if the tracks end sooner: 900 units at a scale of 600 are
  // 1.5 seconds.
  seconds_ = static_cast<double>(to - from) / scale;
  movie_ = context.runtime.openMovie(file_->path());
}

ReencodedSpan::~ReencodedSpan() { movie_ = orva::Ref(); }

}  // namespace movietool
