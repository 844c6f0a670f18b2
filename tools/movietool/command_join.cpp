// movietool join: A's end passes into B's start through a transition effect. Only the frames
// of the transition are compressed again (in A's video format, under A's description);
// everything before and after it is copied as it is, by segment edits on the movies, unless
// --reencode makes B again in A's formats.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "commands.h"
#include "described_frames.h"
#include "edit_runner.h"
#include "joined_formats.h"
#include "progress_bar.h"
#include "reencoded_span.h"
#include "sound_mix.h"

namespace movietool {
namespace {

struct Side {
  std::int32_t scale = 0;
  std::int32_t duration = 0;
  std::int32_t videoIndex = 0;
  std::int32_t soundIndex = 0;
  std::vector<std::int32_t> frames;  // frame starts of the first video track
};

Side Inspect(Context& context, const OpenedMovie& opened) {
  Side side;
  orva::Runtime& rt = context.runtime;
  // Movie time in the video's own units, so that every frame starts on a whole unit and the
  // edits fall exactly between frames (movies often count in thousandths of a second).
  if (const std::int32_t video = FirstTrackOfType(context, opened.movie(), "vide")) {
    const orva::Ref track = rt.invoke(opened.movie(), "Track", {video}).asObject();
    const std::int32_t scale = track ? rt.get(track, "TimeScale").asInteger() : 0;
    if (scale > rt.get(opened.movie(), "TimeScale").asInteger()) rt.set(opened.movie(), "TimeScale", scale);
  }
  const MovieShape shape = ShapeOf(context, opened.movie());
  side.scale = shape.timeScale;
  side.duration = shape.duration;
  side.videoIndex = FirstTrackOfType(context, opened.movie(), "vide");
  side.soundIndex = FirstTrackOfType(context, opened.movie(), "soun");
  if (side.videoIndex == 0) throw Failure(opened.file().string() + " has no video track to pass from or into");
  side.frames = FrameStarts(context, opened.movie());
  if (side.frames.empty()) throw Failure(opened.file().string() + " has no frames");
  return side;
}

// The frame the movie shows at a time.
orva::Ref PictureAt(Context& context, const orva::Ref& movie, std::int64_t units, std::int32_t scale) {
  context.runtime.set(movie, "Position", MemberSeconds(units, scale));
  orva::Ref picture = context.runtime.get(movie, "Picture").asObject();
  if (!picture) throw Failure("a frame of the transition could not be read");
  return picture;
}

// What the two movies make between them: the span of A's last frames that B's first frames
// pass into, and the length of the movie that holds the transition.
struct JoinPlan {
  std::size_t firstA = 0;   // index of A's first frame in the transition
  std::int32_t frames = 0;  // frames in the transition, as many from each side
  std::int64_t startA = 0;  // A's time units
  std::int64_t lengthA = 0;
  std::int64_t endB = 0;  // B's time units: where B's untouched part starts
};

JoinPlan Plan(const Side& a, const Side& b, const Seconds& time, const std::string& nameA, const std::string& nameB) {
  JoinPlan plan;
  const std::int64_t units = ToUnits(time, a.scale);
  if (units >= a.duration) throw Failure("the transition lasts as long as " + nameA + " or longer");
  // The frame on screen S seconds before A's end, by the rule cut follows, starts it.
  plan.startA = SnapToFrameStart(a.duration - units, a.frames, a.duration);
  plan.firstA =
      static_cast<std::size_t>(std::lower_bound(a.frames.begin(), a.frames.end(), plan.startA) - a.frames.begin());
  plan.frames = static_cast<std::int32_t>(a.frames.size() - plan.firstA);
  plan.lengthA = a.duration - plan.startA;
  if (plan.frames < 1 || plan.lengthA <= 0) throw Failure("the transition holds no whole frame of " + nameA);
  if (b.frames.size() <= static_cast<std::size_t>(plan.frames)) {
    throw Failure(nameB + " has no frames after the transition's " + std::to_string(plan.frames));
  }
  plan.endB = b.frames[static_cast<std::size_t>(plan.frames)];
  return plan;
}

// The transition's frames into `movie` (empty so far), compressed as A's last frames are and
// added under A's very sample description, each lasting as long as the frame of A it
// replaces. Under one description the joined track plays in players that read only the
// first (H.264 frames bring parameter sets of their own id, see DescribedFrames). The frames
// lie in a file of their own beside `beside`, kept in `keep` until the result is written.
void RenderVideo(Context& context, const orva::Ref& movie, const std::filesystem::path& beside, const OpenedMovie& a,
                 const OpenedMovie& b, const Side& sa, const Side& sb, const JoinPlan& plan,
                 const Transition& transition, std::vector<std::unique_ptr<TemporaryFile>>& keep) {
  orva::Runtime& rt = context.runtime;
  const ToolboxMovie fromA(a.file());
  Track trackA = GetMovieIndTrack(fromA.get(), sa.videoIndex);
  if (trackA == nullptr) throw Failure(a.file().string() + ": its video track cannot be read");
  // The description its last frames use: the joined frames follow them.
  const OwnedHandle description(DescriptionOf(trackA, DescriptionCount(trackA)));
  if (GetHandleSize(description.h) < Size(sizeof(ImageDescription)))
    throw Failure(a.file().string() + ": its video format cannot be read");
  Fixed width = 0, height = 0;
  GetTrackDimensions(trackA, &width, &height);

  keep.push_back(std::make_unique<TemporaryFile>(beside));
  const std::filesystem::path file = keep.back()->path();
  {
    MovieFileBeingMade made(file, "join");
    SetMovieTimeScale(made.movie(), sa.scale);
    Track track = NewMovieTrack(made.movie(), width, height, 0);
    Media media = track != nullptr ? NewTrackMedia(track, VideoMediaType, sa.scale, nullptr, 0) : nullptr;
    if (media == nullptr) throw Failure("cannot make the transition's video track");
    DescribedFrames frames(description.h, media, "join");
    const orva::Ref effect = TransitionEffect(context, transition);
    // Frame k of the transition is step k + 1 of frames + 1: A's last frame before it is step
    // 0 and B's first frame after it the last step.
    const std::int32_t steps = plan.frames + 1;
    for (std::int32_t k = 0; k < plan.frames; ++k) {
      const std::size_t at = plan.firstA + static_cast<std::size_t>(k);
      const orva::Ref from = PictureAt(context, a.movie(), sa.frames[at], sa.scale);
      const orva::Ref to = PictureAt(context, b.movie(), sb.frames[static_cast<std::size_t>(k)], sb.scale);
      orva::Ref sequence = rt.newInstance("QTEffectSequence", {effect, from, to, steps});
      rt.set(sequence, "Frame", k + 1);
      const orva::Ref image = rt.get(sequence, "Image").asObject();
      if (!image) throw Failure("the transition could not be rendered");
      const orva::PictureImage pixels = rt.picturePixels(image);
      frames.Fill(pixels.argb.data(), pixels.width, pixels.height);
      const std::int64_t end = at + 1 < sa.frames.size() ? sa.frames[at + 1] : sa.duration;
      frames.Add(static_cast<TimeValue>(end - sa.frames[at]));
      context.progress.show("transition", static_cast<double>(k + 1) / plan.frames);
    }
    context.progress.finish();
    if (InsertMediaIntoTrack(track, 0, 0, GetMediaDuration(media), 0x10000) != noErr)
      throw Failure("cannot place the transition's frames");
    made.Write();
  }
  rt.set(movie, "TimeScale", sa.scale);
  const orva::Ref frames = rt.openMovie(file);
  rt.invoke(movie, "AppendMovieSegment", {frames, 0.0, MemberSeconds(plan.lengthA, sa.scale), false});
  if (rt.get(movie, "TimeDuration").asInteger() != plan.lengthA)
    throw Failure("the transition's frames could not all be compressed");
}

std::string FormatName(const orva::TrackSampleFormat& f) {
  std::string text;
  for (int shift = 24; shift >= 0; shift -= 8) text += static_cast<char>((f.format >> shift) & 0xFF);
  return text + " " + std::to_string(static_cast<long>(f.sampleRate)) + " Hz " + std::to_string(f.channels) + " ch";
}

// The sound over the transition. Where both movies have sound, the two are cross-faded in A's
// format (B read at A's rate and channel count, whatever its own); where one has none, or A's
// format is one the runtime does not encode, A's sound runs to the middle of the transition
// and B's from there.
void AddSound(Context& context, const orva::Ref& movie, const std::filesystem::path& folder, const OpenedMovie& a,
              const OpenedMovie& b, const Side& sa, const Side& sb, const JoinPlan& plan, double seconds,
              std::vector<std::unique_ptr<TemporaryFile>>& keep) {
  orva::Runtime& rt = context.runtime;
  if (sa.soundIndex == 0 && sb.soundIndex == 0) return;
  if (sa.soundIndex != 0 && sb.soundIndex != 0) {
    const std::vector<orva::TrackSampleFormat> fa = rt.trackSampleFormats(a.movie(), sa.soundIndex);
    const std::vector<orva::TrackSampleFormat> fb = rt.trackSampleFormats(b.movie(), sb.soundIndex);
    std::string why = "the sound format of " + a.file().string() + " or " + b.file().string() + " cannot be read";
    if (!fa.empty() && !fb.empty()) {
      const FadeFrom from{a.movie(), a.file(), sa.soundIndex, MemberSeconds(plan.startA, sa.scale)};
      const FadeFrom into{b.movie(), b.file(), sb.soundIndex, 0.0};
      why =
          CrossFadeSound(context, movie, folder / ".join-sound.mov", from, into, seconds, fa.back(), fb.front(), keep);
      if (why.empty()) return;
      why += " (" + FormatName(fa.back()) + ")";
    }
    std::fprintf(stderr,
                 "movietool join: the sound cuts from one movie to the other at the middle of the "
                 "transition without a cross-fade: %s\n",
                 why.c_str());
  }
  orva::Ref track = rt.invoke(movie, "NewSoundTrack").asObject();
  if (!track) throw Failure("cannot make the transition's sound track");
  const double half = seconds / 2;
  if (sa.soundIndex != 0) {
    orva::Ref source = rt.invoke(a.movie(), "SoundTrack", {sa.soundIndex}).asObject();
    rt.invoke(track, "AppendSoundTrackSegment", {source, MemberSeconds(plan.startA, sa.scale), half, true, false});
  } else {
    rt.invoke(track, "InsertEmptySoundTrackSegment", {0.0, half});
  }
  if (sb.soundIndex != 0) {
    orva::Ref source = rt.invoke(b.movie(), "SoundTrack", {sb.soundIndex}).asObject();
    rt.invoke(track, "AppendSoundTrackSegment", {source, half, seconds - half, true, false});
  }
}

}  // namespace

int RunJoin(Context& context, const ParsedArguments& arguments) {
  orva::Runtime& rt = context.runtime;
  const std::optional<std::string> output = arguments.value("output");
  if (!output || output->empty()) throw UsageError("movietool join: needs -o OUT, where the joined movie goes");
  CheckNotAnInput(arguments.positionals, *output, "join", false);
  if (arguments.has("overwrite") && arguments.has("no-overwrite")) {
    throw UsageError("movietool join: give -y or -n, not both");
  }
  if (!arguments.value("transition")) {
    throw UsageError("movietool join: needs --transition dissolve or wipe:CODE (see `movietool effects`)");
  }
  // The frames follow A's own frames, not a rate of the option's: only the effect is taken.
  const Transition transition = *TransitionOption(arguments, "join", 1);
  const Seconds time = TimeOption(arguments, "transition-time", "join").value_or(Seconds{1, 1});
  if (time.numerator <= 0) throw UsageError("movietool join: --transition-time must be more than 0");
  const std::filesystem::path fileA = arguments.positionals.at(0);
  const std::filesystem::path fileB = arguments.positionals.at(1);
  const std::filesystem::path out = *output;
  CheckReadableFile(fileA);
  CheckReadableFile(fileB);
  ConfirmReplace(arguments, out);
  const std::filesystem::path folder = CopyFolderFor(arguments);

  OpenedMovie a(context, fileA, folder);
  std::unique_ptr<ReencodedSpan> reencodedB;  // lives until the result is written: it holds the media
  auto b = std::make_unique<OpenedMovie>(context, fileB, folder);
  const Side sa = Inspect(context, a);
  Side sb = Inspect(context, *b);
  if (arguments.has("reencode")) {
    // B made again in A's formats where they differ stands for B from here on: its pictures
    // pass into the transition, its sound is cross-faded with A's, its rest follows. It
    // counts in the units B's frames were found in, so that each keeps its length.
    {
      const ToolboxMovie fromB(fileB);
      SetMovieTimeScale(fromB.get(), sb.scale);
      reencodedB = std::make_unique<ReencodedSpan>(context, fromB.get(), 0, sb.duration, fileA, folder);
    }
    b = std::make_unique<OpenedMovie>(context, reencodedB->file(), folder);
    sb = Inspect(context, *b);
  }
  const JoinPlan plan = Plan(sa, sb, time, fileA.string(), fileB.string());

  // The transition is a movie of its own, beside the output, until the result is written.
  std::vector<std::unique_ptr<TemporaryFile>> keep;
  TemporaryFile transitionFile(out);
  orva::Ref middle = rt.invoke(rt.folderItem(transitionFile.path()), "CreateMovie").asObject();
  if (!middle) throw Failure("cannot make a movie beside " + out.string());
  rt.set(middle, "SaveOnClose", false);
  RenderVideo(context, middle, out, a, *b, sa, sb, plan, transition, keep);
  const double seconds = rt.get(middle, "Duration").asDouble();
  AddSound(context, middle, folder, a, *b, sa, sb, plan, seconds, keep);
  if (!rt.invoke(middle, "CommitChanges").asBoolean())
    throw Failure("cannot write the transition beside " + out.string());

  const orva::Ref& movie = a.movie();
  const MovieFormats formats = FormatsOf(context, movie);
  rt.set(movie, "SelStart", MemberSeconds(plan.startA, sa.scale));
  rt.set(movie, "SelLength", MemberSeconds(plan.lengthA, sa.scale));
  rt.invoke(movie, "Clear");
  rt.invoke(movie, "AppendMovieSegment", {middle, 0.0, MemberSeconds(plan.lengthA, sa.scale), context.showProgress});
  rt.invoke(movie, "AppendMovieSegment",
            {b->movie(), MemberSeconds(plan.endB, sb.scale), MemberSeconds(sb.duration - plan.endB, sb.scale),
             context.showProgress});
  context.progress.finish();
  WarnOfJoinedFormats(context, movie, formats, "join");
  const double expected =
      static_cast<double>(plan.startA) / sa.scale + seconds + static_cast<double>(sb.duration - plan.endB) / sb.scale;
  if (std::fabs(rt.get(movie, "Duration").asDouble() - expected) > 2.0 / sa.scale + 2.0 / sb.scale) {
    throw Failure("the movies could not be joined");
  }
  // Reading the transition's pictures left A's current time inside it, and the edits its
  // selection: the joined movie is a new one, which opens at its start with nothing selected.
  rt.set(movie, "Position", 0.0);
  rt.set(movie, "SelStart", 0.0);
  rt.set(movie, "SelLength", 0.0);
  WriteFlattened(context, movie, out, arguments.has("fast-start"), NewFileMode());
  return 0;
}

}  // namespace movietool
