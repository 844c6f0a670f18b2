// movietool new: a movie made from pictures by a new video track, compressed with the codec
// chosen through the standard compression component, and optionally a sound track copied
// from another movie.
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "commands.h"
#include "picture_reader.h"
#include "progress_bar.h"

namespace movietool {
namespace {

struct Codec {
  std::string_view name;
  std::uint32_t type;
};
constexpr Codec kCodecs[] = {{"raw", 0x72617720},   // 'raw '
                             {"jpeg", 0x6A706567},  // 'jpeg'
                             {"png", 0x706E6720},   // 'png '
                             {"rle", 0x726C6520},   // 'rle '
                             {"h264", 0x61766331},  // 'avc1'
                             {"hevc", 0x68766331}}; // 'hvc1'

struct Quality {
  std::string_view name;
  std::uint32_t value;
};
constexpr Quality kQualities[] = {{"low", 0x100}, {"normal", 0x200}, {"high", 0x300}, {"lossless", 0x400}};

constexpr std::int32_t kMaxSide = 16384;
constexpr std::int32_t kMaxFps = 1000;

struct NewSettings {
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::int32_t fps = 0;
  std::uint32_t codec = kCodecs[1].type;
  std::uint32_t quality = kQualities[1].value;
  std::int64_t framesPerPicture = 1;
};

long WholeNumber(const std::string& text, long low, long high, const std::string& what) {
  char* end = nullptr;
  const long value = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || text[0] == '-' || text[0] == '+' || value < low || value > high) {
    throw UsageError("movietool new: " + what + " must be a whole number from " + std::to_string(low) + " to " +
                     std::to_string(high) + ", not '" + text + "'");
  }
  return value;
}

NewSettings ParseSettings(const ParsedArguments& arguments) {
  NewSettings settings;
  const std::optional<std::string> size = arguments.value("size");
  const std::optional<std::string> fps = arguments.value("fps");
  if (!size || !fps) throw UsageError("movietool new: needs --size WxH and --fps N");
  const std::size_t x = size->find_first_of("xX");
  if (x == std::string::npos) throw UsageError("movietool new: --size must be WxH, such as 320x240, not '" + *size + "'");
  settings.width = static_cast<std::int32_t>(WholeNumber(size->substr(0, x), 1, kMaxSide, "the width of --size"));
  settings.height = static_cast<std::int32_t>(WholeNumber(size->substr(x + 1), 1, kMaxSide, "the height of --size"));
  settings.fps = static_cast<std::int32_t>(WholeNumber(*fps, 1, kMaxFps, "--fps"));
  if (const std::optional<std::string> codec = arguments.value("codec")) {
    const Codec* found = nullptr;
    for (const Codec& candidate : kCodecs)
      if (candidate.name == *codec) found = &candidate;
    if (!found) throw UsageError("movietool new: --codec must be raw, jpeg, png, rle, h264 or hevc, not '" + *codec + "'");
    settings.codec = found->type;
  }
  // H.264 and HEVC frames are 4:2:0: chroma comes in pairs of pixels both ways.
  for (const Codec& yuv : {kCodecs[4], kCodecs[5]})
    if (settings.codec == yuv.type && (settings.width % 2 != 0 || settings.height % 2 != 0)) {
      throw UsageError("movietool new: --codec " + std::string(yuv.name) + " needs an even width and height, not " +
                       *size);
    }
  if (const std::optional<std::string> quality = arguments.value("quality")) {
    const Quality* found = nullptr;
    for (const Quality& candidate : kQualities)
      if (candidate.name == *quality) found = &candidate;
    if (!found) {
      throw UsageError("movietool new: --quality must be low, normal, high or lossless, not '" + *quality + "'");
    }
    settings.quality = found->value;
  }
  if (const std::optional<Seconds> hold = SecondsOption(arguments, "hold", "new")) {
    // The hold is rounded to whole frames; a picture always shows for at least one.
    const std::int64_t frames = (hold->numerator * settings.fps * 2 / hold->denominator + 1) / 2;
    settings.framesPerPicture = std::max<std::int64_t>(1, frames);
    if (settings.framesPerPicture > 24LL * 3600 * kMaxFps) throw UsageError("movietool new: --hold is too long");
  }
  return settings;
}

void AddSound(Context& context, const orva::Ref& movie, const std::filesystem::path& soundFile,
              const std::filesystem::path& copyFolder) {
  orva::Runtime& rt = context.runtime;
  OpenedMovie source(context, soundFile, copyFolder);
  const std::int32_t index = FirstTrackOfType(context, source.movie(), "soun");
  orva::Ref sourceTrack = index ? rt.invoke(source.movie(), "SoundTrack", {index}).asObject() : orva::Ref();
  if (!sourceTrack) throw Failure(soundFile.string() + " has no sound track");
  const std::int32_t sourceScale = rt.get(source.movie(), "TimeScale").asInteger();
  const auto units = static_cast<std::int64_t>(std::llround(rt.get(sourceTrack, "Duration").asDouble() * sourceScale));
  if (units <= 0) throw Failure("the sound track of " + soundFile.string() + " is empty");
  orva::Ref track = rt.invoke(movie, "NewSoundTrack").asObject();
  if (!track) throw Failure("cannot add a sound track to the new movie");
  // copyMedia true: the sound's samples are copied into the new movie's own file.
  rt.invoke(track, "AppendSoundTrackSegment",
            {sourceTrack, 0.0, MemberSeconds(units, sourceScale), true, context.showProgress});
  context.progress.finish();
  if (rt.get(track, "Duration").asDouble() <= 0) {
    throw Failure("the sound of " + soundFile.string() + " could not be copied into the new movie");
  }
}

}  // namespace

int RunNew(Context& context, const ParsedArguments& arguments) {
  orva::Runtime& rt = context.runtime;
  const NewSettings settings = ParseSettings(arguments);
  const std::filesystem::path out = arguments.positionals.at(0);
  const std::vector<std::string> images(arguments.positionals.begin() + 1, arguments.positionals.end());
  const std::optional<std::string> soundFrom = arguments.value("sound-from");
  if (arguments.has("overwrite") && arguments.has("no-overwrite")) throw UsageError("movietool new: give -y or -n, not both");
  std::vector<std::string> inputs = images;
  if (soundFrom) inputs.push_back(*soundFrom);
  CheckNotAnInput(inputs, out, "new", false);
  if (soundFrom) CheckReadableFile(*soundFrom);
  // Pictures are decoded a few files ahead of the one being compressed, so that only a few
  // are held at a time, however many the movie is made of; files that cannot be opened are
  // refused before anything is written.
  for (const std::string& image : images) CheckReadableFile(image);
  const std::optional<Transition> transition = TransitionOption(arguments, "new", settings.fps);
  const std::int64_t frameCount =
      static_cast<std::int64_t>(images.size()) * settings.framesPerPicture +
      (transition ? static_cast<std::int64_t>(images.size() - 1) * transition->frames : 0);
  if (frameCount > INT32_MAX) throw UsageError("movietool new: that many frames do not fit in one movie");

  ConfirmReplace(arguments, out);
  TemporaryFile output(out);
  orva::Ref movie = rt.invoke(rt.folderItem(output.path()), "CreateMovie").asObject();
  if (!movie) throw Failure("cannot make a movie at " + out.string());
  rt.set(movie, "SaveOnClose", false);
  {
    orva::Ref track = rt.invoke(movie, "NewVideoTrack", {settings.width, settings.height, settings.fps}).asObject();
    if (!track) throw Failure("cannot add a video track to the new movie");
    rt.setDialogResponder([&](orva::DialogRequest& request) {
      if (request.kind != orva::DialogKind::CompressionSettings) return false;
      request.codecType = settings.codec;
      request.spatialQuality = settings.quality;
      request.temporalQuality = settings.quality;
      request.frameRate = settings.fps << 16;
      // Temporal codecs get a key frame every second, so that players can seek.
      request.keyFrameRate = settings.fps;
      // Millions of colours: the component's default depth of 16 bits would drop the low bits
      // of every channel, which no quality setting brings back. JPEG and H.264 store 24 bits
      // whichever is asked; at 32 the frame's world has the 32-bit pixels of the pictures
      // drawn into it, so drawing is a copy and the colour conversion reads whole words (the
      // same file, for less work a frame).
      const bool storesTwentyFourBits =
          settings.codec == kCodecs[1].type || settings.codec == kCodecs[4].type || settings.codec == kCodecs[5].type;
      request.depth = storesTwentyFourBits ? 32 : 24;
      return true;
    });
    const bool accepted = rt.invoke(track, "SelectCompressionSettings").asBoolean();
    rt.setDialogResponder({});
    if (!accepted) throw Failure("the compression component did not accept the codec and quality asked for");
    std::int64_t done = 0;
    auto appended = [&] {
      context.progress.show("compress", static_cast<double>(++done) / static_cast<double>(frameCount));
    };
    const orva::Ref effect = transition ? TransitionEffect(context, *transition) : orva::Ref();
    orva::Ref previous;
    PictureReader pictures(rt, images);
    for (std::size_t n = 0; n < images.size(); ++n) {
      const orva::Ref picture = pictures.next();
      if (transition && previous) AppendTransition(context, track, effect, *transition, previous, picture, appended);
      for (std::int64_t k = 0; k < settings.framesPerPicture; ++k) {
        rt.invoke(track, "AppendPicture", {picture});
        appended();
      }
      previous = picture;
    }
    context.progress.finish();
    if (rt.get(track, "TimeDuration").asInteger() != frameCount) {
      throw Failure("the pictures could not all be compressed into the new movie");
    }
  }  // the track object's end puts its frames into the track
  if (soundFrom) AddSound(context, movie, *soundFrom, out.parent_path().empty() ? "." : out.parent_path());
  const MovieShape expected = ShapeOf(context, movie);
  if (!rt.invoke(movie, "CommitChanges").asBoolean()) throw Failure("cannot write " + out.string());
  movie.reset();
  VerifyWritten(context, output.path(), expected, out);
  output.renameInto(out, NewFileMode());
  return 0;
}

}  // namespace movietool
