// The transition effects in movietool: `effects` lists them, and `new --transition` passes
// each picture of a slideshow to the next through one, rendered by a QTEffectSequence and
// appended with AppendPicture.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "api/Effects.h"
#include "api/MacErrors.h"
#include "commands.h"

namespace movietool {

namespace {

constexpr const char* kTransitionForms = "dissolve or wipe:CODE (see `movietool effects`)";

}  // namespace

// Returns nullopt when no transition was asked for. A time given without a transition is an error
// rather than being ignored.
std::optional<Transition> TransitionOption(const ParsedArguments& arguments, std::string_view command,
                                           std::int32_t fps) {
  const std::optional<std::string> spec = arguments.value("transition");
  const std::optional<Seconds> time = TimeOption(arguments, "transition-time", command);
  const std::string prefix = "movietool " + std::string(command) + ": ";
  if (!spec) {
    if (time) throw UsageError(prefix + "--transition-time needs --transition");
    return std::nullopt;
  }
  Transition transition;
  if (*spec == "dissolve") {
    // 0 stands for the dissolve; wipe codes start at 1, so the two cannot collide when
    // TransitionEffect chooses by this number.
    transition.wipeCode = 0;
  } else if (spec->rfind("wipe:", 0) == 0) {
    const std::string code = spec->substr(5);
    char* end = nullptr;
    const long value = std::strtol(code.c_str(), &end, 10);
    // strtol stops at the first character it cannot use, so *end catches trailing text such as
    // "12x". It would also accept a sign, and it leaves *end at the terminator for an empty
    // string, hence the separate tests. The upper bound keeps the cast below from losing bits.
    if (code.empty() || *end != '\0' || code[0] == '-' || code[0] == '+' || value < 1 || value > INT32_MAX)
      throw UsageError(prefix + "a wipe code is a whole number from 1, not '" + code + "'");
    transition.wipeCode = static_cast<std::int32_t>(value);
  } else {
    throw UsageError(prefix + "--transition must be " + kTransitionForms + ", not '" + *spec + "'");
  }
  // One second unless asked otherwise, rounded to whole frames, at least one.
  const Seconds seconds = time.value_or(Seconds{1, 1});
  // Doubling, adding one and halving rounds to the nearest frame in integers: half a second at 25
  // fps is 12.5 frames, computed as (25 + 1) / 2 = 13.
  const std::int64_t frames = (seconds.numerator * fps * 2 / seconds.denominator + 1) / 2;
  // An hour of frames is the limit, tested while the count is still 64 bits wide.
  if (frames > 3600LL * fps) throw UsageError(prefix + "--transition-time is too long");
  transition.frames = static_cast<std::int32_t>(std::max<std::int64_t>(1, frames));
  return transition;
}

orva::Ref TransitionEffect(Context& context, const Transition& transition) {
  orva::Runtime& rt = context.runtime;
  orva::Ref effect = transition.wipeCode == 0 ? rt.call("GetQTCrossFadeEffect").asObject()
                                              : rt.call("GetQTSMPTEEffect", {transition.wipeCode}).asObject();
  if (!effect) throw Failure("the transition effect cannot be made");
  return effect;
}

void AppendTransition(Context& context, const orva::Ref& track, const orva::Ref& effect, const Transition& transition,
                      const orva::Ref& from, const orva::Ref& to, const std::function<void()>& appended) {
  orva::Runtime& rt = context.runtime;
  // The in-between frames only: the sequence's frame 0 is `from` and its last `to`, which
  // the pictures' own frames show.
  const std::int32_t steps = transition.frames + 1;
  orva::Ref sequence = rt.newInstance("QTEffectSequence", {effect, from, to, steps});
  for (std::int32_t frame = 1; frame < steps; ++frame) {
    // Frame selects which step Image then returns, so it must be set first on each pass.
    rt.set(sequence, "Frame", frame);
    orva::Ref image = rt.get(sequence, "Image").asObject();
    if (!image) throw Failure("the transition could not be rendered");
    rt.invoke(track, "AppendPicture", {image});
    // Called once per picture, after it is in the track. A failure part-way throws and leaves the
    // earlier pictures appended.
    appended();
  }
}

int RunEffects(Context&, const ParsedArguments&) {
  std::printf("%-10s %s\n", "dissolve", "cross-fade: every pixel passes evenly from one picture to the next");
  const SInt32 count = QTRuntimeCountWipeCodes();
  // Indexes run from 1 and only enumerate; the code to pass on comes from info. An entry that
  // cannot be read is skipped without failing the listing.
  for (SInt32 index = 1; index <= count; ++index) {
    QTWipeCodeInfo info{};
    if (QTRuntimeGetIndWipeCode(index, &info) != noErr) continue;
    // Spelled just as TransitionOption parses it, so a listed name can be given to --transition
    // unchanged.
    const std::string name = "wipe:" + std::to_string(info.code);
    std::printf("%-10s %s: %s\n", name.c_str(), info.name, info.description);
  }
  return 0;
}

}  // namespace movietool
