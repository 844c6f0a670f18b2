// scale --bake: the new speed written into the samples themselves rather than into an edit
// rate, for players that ignore edit rates (and edit lists). Video and other timed media keep
// their bytes with stretched sample times; sound is resampled and encoded again in its own
// format. Done on the toolbox movie of FILE, whose media stay where they are, and flattened
// to the output, which is all the plugin's members would do here.
#include "baked_scale.h"

#include <string>

#include "api/MacMemory.h"
#include "api/SoundConversion.h"
#include "edit_runner.h"
#include "four_char.h"
#include "reencoded_span.h"

namespace movietool {
namespace {

OSType MediaTypeOf(Track track) {
  OSType type = 0;
  GetMediaHandlerDescription(GetTrackMedia(track), &type, nullptr, nullptr);
  return type;
}

// The format of the track's first sample description, for messages.
std::string FormatOf(Track track) {
  Handle h = NewHandle(0);
  if (h == nullptr) return "?";
  GetMediaSampleDescription(GetTrackMedia(track), 1, reinterpret_cast<SampleDescriptionHandle>(h));
  const std::string format = GetHandleSize(h) >= Size(sizeof(SampleDescription))
                                 ? DisplayFourChar(reinterpret_cast<const SampleDescription*>(*h)->dataFormat)
                                 : "?";
  DisposeHandle(h);
  return format;
}

void Check(OSErr err, const std::string& what) {
  if (err != noErr) throw Failure("--bake: " + what + " failed (error " + std::to_string(err) + ")");
}

// A movie file of its own for the remade sound: FILE is never written, and the output does
// not exist until the end.
class SoundHolder {
 public:
  SoundHolder(const std::filesystem::path& beside, TimeScale scale) : file_(beside / "baked-sound.mov") {
    FSSpec spec;
    if (NativePathNameToFSSpec(file_.path().c_str(), &spec, 0) != noErr ||
        CreateMovieFile(&spec, 0, 0, createMovieFileDeleteCurFile | createMovieFileDontCreateResFile, &refNum_,
                        &movie_) != noErr)
      throw Failure("--bake: cannot write " + file_.path().string());
    SetMovieTimeScale(movie_, scale);
  }
  ~SoundHolder() {
    CloseMovieFile(refNum_);
    DisposeMovie(movie_);
  }
  SoundHolder(const SoundHolder&) = delete;
  SoundHolder& operator=(const SoundHolder&) = delete;
  Movie movie() const { return movie_; }

 private:
  TemporaryFile file_;  // removed after the movie is gone
  SInt16 refNum_ = 0;
  Movie movie_ = nullptr;
};

// The sound track's whole sound remade at the new speed in the holder, then put in place of
// what the track showed.
void BakeSound(Track track, std::int32_t number, const Span& span, TimeValue newDuration, SoundHolder& holder) {
  Track made = NewMovieTrack(holder.movie(), 0, 0, GetTrackVolume(track));
  Media media =
      made ? NewTrackMedia(made, SoundMediaType, GetMediaTimeScale(GetTrackMedia(track)), nullptr, 0) : nullptr;
  if (media == nullptr) throw Failure("--bake: cannot make a sound track");
  TimeValue first = 0, shown = 0;
  const OSErr err = QTRuntimeAddRetimedSound(track, static_cast<TimeValue>(span.start),
                                             static_cast<TimeValue>(span.duration), newDuration, media, &first, &shown);
  if (err == noCodecErr || err == paramErr) {
    throw Failure("--bake: the sound of track " + std::to_string(number) + " ('" + FormatOf(track) +
                  "') cannot be resampled and encoded in its own format (PCM or AAC, one or two channels)");
  }
  Check(err, "resampling the sound of track " + std::to_string(number));
  if (shown > 0) Check(InsertMediaIntoTrack(made, 0, first, shown, 0x10000), "placing the resampled sound");
  Check(DeleteTrackSegment(track, 0, GetTrackDuration(track)), "clearing a sound track");
  if (shown > 0) Check(InsertTrackSegment(made, track, 0, GetTrackDuration(made), 0), "putting the sound back");
}

}  // namespace

int RunBakedScale(Context& context, const ParsedArguments& arguments, const Seconds& newDuration) {
  CheckOutputChoice(arguments, "scale");
  const std::filesystem::path file = arguments.positionals.at(0);
  const bool inPlace = arguments.has("in-place");
  CheckReadableFile(file);
  if (!inPlace) ConfirmReplace(arguments, *arguments.value("output"));
  if (inPlace && !IsWritable(file)) {
    throw Failure(file.string() + ": is read-only, so --in-place cannot change it; write the result with -o OUT");
  }
  // The result replaces FILE whole, as an edit that brings other media in does.
  if (inPlace) CheckSingleName(file, "scale");
  Span span;
  std::int64_t units = 0;
  {
    // The span as every other form of scale resolves it: whole frames of the first video track.
    OpenedMovie opened(context, file, CopyFolderFor(arguments));
    const std::int32_t scale = context.runtime.get(opened.movie(), "TimeScale").asInteger();
    span = ResolveSpan(context, opened.movie(), arguments, "scale", file.string(), false);
    units = ToUnits(newDuration, scale);
    if (units < 1 || units > INT32_MAX) throw Failure("--duration is outside what the movie's time scale can hold");
  }
  const std::filesystem::path target = inPlace ? file : std::filesystem::path(*arguments.value("output"));
  const std::filesystem::path beside = target.parent_path().empty() ? std::filesystem::path(".") : target.parent_path();
  const ToolboxMovie movie(file);
  if (static_cast<std::int64_t>(GetMovieDuration(movie.get())) - span.duration + units > INT32_MAX)
    throw Failure("--duration makes the movie longer than its time scale can hold");
  SoundHolder holder(beside, GetMovieTimeScale(movie.get()));
  const SInt32 tracks = GetMovieTrackCount(movie.get());
  for (SInt32 number = 1; number <= tracks; ++number) {
    Track track = GetMovieIndTrack(movie.get(), number);
    // A track that ends before the span has nothing in it or after it to move.
    if (GetTrackDuration(track) <= span.start) continue;
    if (MediaTypeOf(track) == SoundMediaType) {
      BakeSound(track, number, span, static_cast<TimeValue>(units), holder);
      continue;
    }
    const OSErr err = QTRuntimeRetimeTrackSegment(track, static_cast<TimeValue>(span.start),
                                                  static_cast<TimeValue>(span.duration), static_cast<TimeValue>(units));
    if (err == badEditList) {
      throw Failure("--bake: track " + std::to_string(number) +
                    " plays its media at an edit rate or out of order, which --bake cannot stretch; flatten an "
                    "unscaled copy first");
    }
    if (err == invalidDuration) {
      throw Failure("--bake: track " + std::to_string(number) + " would need a time scale finer than 32 bits hold");
    }
    Check(err, "retiming track " + std::to_string(number));
  }

  MovieShape expected;
  expected.timeScale = GetMovieTimeScale(movie.get());
  expected.duration = GetMovieDuration(movie.get());
  expected.trackCount = tracks;
  expected.seconds = static_cast<double>(expected.duration) / std::max<TimeScale>(expected.timeScale, 1);
  TemporaryFile output(target);
  FSSpec spec;
  if (NativePathNameToFSSpec(output.path().c_str(), &spec, 0) != noErr)
    throw Failure("cannot write " + target.string());
  const SInt32 flags = arguments.has("fast-start")
                           ? (flattenAddMovieToDataFork | flattenForceMovieResourceBeforeMovieData)
                           : flattenAddMovieToDataFork;
  Movie flattened = FlattenMovieData(movie.get(), flags, &spec, 0, smRoman,
                                     createMovieFileDeleteCurFile | createMovieFileDontCreateResFile);
  const OSErr err = GetMoviesError();
  if (flattened != nullptr) DisposeMovie(flattened);
  if (err == dskFulErr || err == ioErr) throw Failure("cannot write " + target.string() + ": " + FileErrorText(err));
  if (flattened == nullptr) throw Failure("cannot write " + target.string() + " (error " + std::to_string(err) + ")");
  VerifyWritten(context, output.path(), expected, target);
  output.renameInto(target, inPlace ? ModeOf(file) : NewFileMode());
  return 0;
}

}  // namespace movietool
