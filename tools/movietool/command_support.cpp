// What the commands share: times on a movie, the choice of output, committing in place.
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "api/Movies.h"
#include "commands.h"
#include "output_file.h"
#include "progress_bar.h"

namespace movietool {
namespace {

// Starts the text of every UsageError here, so "cut" gives "movietool cut: ". The explicit
// std::string is needed because a string_view cannot be joined with + to a literal.
std::string Prefix(std::string_view command) { return "movietool " + std::string(command) + ": "; }

// Used only for the times shown in messages. Positions on a movie go through ToUnits with the
// exact fraction, so rounding here moves no edit. The casts come before the division: 3/2 gives
// 1.5, not 1.
double AsDouble(const Seconds& time) {
  return static_cast<double>(time.numerator) / static_cast<double>(time.denominator);
}

}  // namespace

// An empty result means only that the option was not given, because text that cannot be read
// throws. Callers can therefore use their defaults on nullopt without hiding a typing error.
std::optional<TimeText> MovieTimeOption(const ParsedArguments& arguments, std::string_view name, std::string_view command) {
  const std::optional<std::string> text = arguments.value(name);
  if (!text) return std::nullopt;
  std::optional<TimeText> time = ParseTimeText(*text);
  if (!time) {
    throw UsageError(Prefix(command) + "--" + std::string(name) + " '" + *text +
                     "' is not a time: write seconds (1.5, 2s, 1500ms), hh:mm:ss.frac (0:01:02.5), a frame "
                     "(90f) or a timecode (00:01:02:15)");
  }
  return time;
}

// Narrows MovieTimeOption to times that need no movie to be understood. 90f is well formed, yet it
// is refused here because its place depends on a frame table.
std::optional<Seconds> TimeOption(const ParsedArguments& arguments, std::string_view name, std::string_view command) {
  const std::optional<TimeText> time = MovieTimeOption(arguments, name, command);
  if (!time) return std::nullopt;
  if (time->kind != TimeText::Kind::kSeconds) {
    throw UsageError(Prefix(command) + "--" + std::string(name) + " takes seconds here (1.5, 1500ms, 0:01:02.5)");
  }
  return time->seconds;
}

// Makes the same test as TimeOption, but words the error for a length rather than a position.
std::optional<Seconds> SecondsOption(const ParsedArguments& arguments, std::string_view name, std::string_view command) {
  const std::optional<TimeText> time = MovieTimeOption(arguments, name, command);
  if (!time) return std::nullopt;
  // A length counts no frames of its own, so frame numbers and timecodes name nothing here.
  if (time->kind != TimeText::Kind::kSeconds) {
    throw UsageError(Prefix(command) + "--" + std::string(name) + " is a length: write it in seconds (2.5, 2500ms)");
  }
  return time->seconds;
}

namespace {

// The frame rate of the first video track, for timecodes: its whole-number rate (30 for
// 29.97) and whether it is one of the 1000/1001 rates.
struct FrameRate {
  // Zero stands for no known rate: no video track, no duration or no samples.
  std::int64_t nominal = 0;
  bool ntsc = false;
};

// Works out an average rate from the track's sample count and duration, then decides whether a
// whole number or its 1000/1001 neighbour fits better.
FrameRate FrameRateOf(Context& context, const orva::Ref& movie) {
  const std::int32_t video = FirstTrackOfType(context, movie, "vide");
  if (video == 0) return {};
  orva::Ref track = context.runtime.invoke(movie, "Track", {video}).asObject();
  const double seconds = context.runtime.get(track, "Duration").asDouble();
  const std::int32_t samples = context.runtime.trackSampleCounts(movie, video).samples;
  // Keeps the division below from meeting a zero duration, and keeps an empty track from counting
  // as a rate.
  if (seconds <= 0 || samples < 1) return {};
  const double rate = samples / seconds;
  FrameRate result;
  result.nominal = std::llround(rate);
  const double ntscNominal = rate * 1001.0 / 1000.0;
  // Compares the distance to a whole number with and without the 1001/1000 factor. At 29.97 the
  // plain rate is 0.03 from 30 while the scaled one is almost exactly 30, so ntsc is set. At 30
  // the plain distance is 0 and the scaled one 0.03, so it stays false.
  if (std::fabs(ntscNominal - std::llround(ntscNominal)) < std::fabs(rate - static_cast<double>(result.nominal))) {
    result.nominal = std::llround(ntscNominal);
    result.ntsc = true;
  }
  return result;
}

}  // namespace

// Turns any kind of TimeText into a position in the movie's time scale, without moving seconds to
// a frame boundary; ResolveSpan and ResolvePoint do that afterwards. The option, shownName and
// typed arguments serve only the error messages.
std::int64_t MovieUnits(Context& context, const orva::Ref& movie, const TimeText& time, std::string_view option,
                        const std::string& shownName, const std::string& typed) {
  const MovieShape shape = ShapeOf(context, movie);
  if (time.kind == TimeText::Kind::kSeconds) {
    // With a time scale of 600, 1.5 seconds becomes 900 units. A time equal to the duration passes
    // the test below, so that --to can name the very end.
    const std::int64_t units = ToUnits(time.seconds, shape.timeScale);
    if (units > shape.duration) {
      throw Failure("--" + std::string(option) + " " + FormatSeconds(AsDouble(time.seconds)) +
                    " lies past the end of " + shownName + " (" + FormatSeconds(shape.seconds) + ")");
    }
    return units;
  }
  const std::vector<std::int32_t> frames = FrameStarts(context, movie);
  if (frames.empty()) {
    throw Failure("--" + std::string(option) + " " + typed + " counts frames, and " + shownName +
                  " has no video track");
  }
  // A plain frame number is used as it stands. Only a timecode needs the rate, so FrameRateOf is
  // asked for that kind alone.
  std::int64_t frame = time.frame;
  if (time.kind == TimeText::Kind::kTimecode) {
    const FrameRate rate = FrameRateOf(context, movie);
    const std::optional<std::int64_t> number = TimecodeFrame(time, rate.nominal, rate.ntsc);
    if (!number) {
      throw Failure("--" + std::string(option) + " " + typed + " is no timecode of " + shownName + " (" +
                    std::to_string(rate.nominal) + (rate.ntsc ? " fps, 1000/1001" : " fps") +
                    (time.dropFrame && !rate.ntsc ? "; drop-frame ';' is for 29.97 and 59.94 fps" : "") + ")");
    }
    frame = *number;
  }
  // The frame after the last is the end of the movie, so that a span can end there.
  if (frame == static_cast<std::int64_t>(frames.size())) return shape.duration;
  // In a movie of 100 frames, 0f to 99f index the table, 100f has already returned the duration,
  // and 101f fails here. This test also keeps the lookup below from reading past the end of the
  // table.
  if (frame > static_cast<std::int64_t>(frames.size())) {
    throw Failure("--" + std::string(option) + " " + typed + " lies past the end of " + shownName + " (" +
                  std::to_string(frames.size()) + (frames.size() == 1 ? " frame)" : " frames)"));
  }
  return frames[static_cast<std::size_t>(frame)];
}

// Gives a span in movie units whose two ends have both been snapped by SnapToFrameStart. A missing
// --from means 0 and a missing --to means the duration, unless required is set, in which case both
// must be present.
Span ResolveSpan(Context& context, const orva::Ref& movie, const ParsedArguments& arguments, std::string_view command,
                 const std::string& shownName, bool required) {
  const std::optional<TimeText> from = MovieTimeOption(arguments, "from", command);
  const std::optional<TimeText> to = MovieTimeOption(arguments, "to", command);
  if (required && (!from || !to)) throw UsageError(Prefix(command) + "needs --from and --to");
  // IsBeforeText may have no answer, as the two texts can be of kinds that only the movie can
  // relate, such as 90f and 2s. value_or(true) lets such a pair through, and the comparison in
  // movie units further down settles it.
  if (from && to && !IsBeforeText(*from, *to).value_or(true)) {
    throw UsageError(Prefix(command) + "--from must come before --to");
  }
  const MovieShape shape = ShapeOf(context, movie);
  const std::vector<std::int32_t> frames = FrameStarts(context, movie);
  // The option's text can be dereferenced because place is called only for a time that was parsed
  // from that same option.
  auto place = [&](const TimeText& time, const char* option) {
    const std::int64_t units = MovieUnits(context, movie, time, option, shownName, *arguments.value(option));
    return SnapToFrameStart(units, frames, shape.duration);
  };
  Span span;
  span.start = from ? place(*from, "from") : 0;
  const std::int64_t end = to ? place(*to, "to") : shape.duration;
  if (from && to && end < span.start) throw UsageError(Prefix(command) + "--from must come before --to");
  // Equal ends reach this point when both times fall in one frame: at 25 fps, 1.01 and 1.02 both
  // lie in the frame that starts at 1.00. A --from at the movie's end, with no --to, arrives here
  // too.
  if (end <= span.start) {
    throw Failure("the span from " + FormatSeconds(span.start / double(shape.timeScale)) + " to " +
                  (to ? *arguments.value("to") : FormatSeconds(shape.seconds)) + " of " + shownName +
                  " holds no whole frame");
  }
  span.duration = end - span.start;
  return span;
}

std::int64_t ResolvePoint(Context& context, const orva::Ref& movie, const TimeText& time, std::string_view option,
                          const std::string& shownName, const std::string& typed) {
  const MovieShape shape = ShapeOf(context, movie);
  const std::int64_t units = MovieUnits(context, movie, time, option, shownName, typed);
  const std::vector<std::int32_t> frames = FrameStarts(context, movie);
  return SnapToFrameStart(units, frames, shape.duration);
}

// A bare name such as out.mov has an empty parent path, which is turned into "." so that callers
// get a usable folder. Without -o the system's temporary folder is taken, or /tmp when it cannot
// be found.
std::filesystem::path CopyFolderFor(const ParsedArguments& arguments) {
  if (const std::optional<std::string> output = arguments.value("output")) {
    const std::filesystem::path folder = std::filesystem::path(*output).parent_path();
    return folder.empty() ? std::filesystem::path(".") : folder;
  }
  std::error_code error;
  std::filesystem::path folder = std::filesystem::temp_directory_path(error);
  return error ? std::filesystem::path("/tmp") : folder;
}

// Wraps plain seconds for the overload above. Only the seconds field is set, so this relies on a
// new TimeText being of kind kSeconds.
std::int64_t ResolvePoint(Context& context, const orva::Ref& movie, const Seconds& time, std::string_view option,
                          const std::string& shownName) {
  TimeText text;
  text.seconds = time;
  return ResolvePoint(context, movie, text, option, shownName, FormatSeconds(AsDouble(time)));
}

// The parsed values are thrown away; the calls matter for the errors they throw. No movie is
// needed, so bad times can be reported before one is opened.
void CheckTimeOptions(const ParsedArguments& arguments, std::string_view command) {
  for (const char* name : {"from", "to", "at"}) MovieTimeOption(arguments, name, command);
  for (const char* name : {"duration", "hold"}) SecondsOption(arguments, name, command);
  const std::optional<TimeText> from = MovieTimeOption(arguments, "from", command);
  const std::optional<TimeText> to = MovieTimeOption(arguments, "to", command);
  if (from && to && !IsBeforeText(*from, *to).value_or(true)) {
    throw UsageError(Prefix(command) + "--from must come before --to");
  }
}

// One of --from and --to is enough to count as a span, and the missing end takes its default
// later.
void CheckWholeMovieChoice(const ParsedArguments& arguments, std::string_view command) {
  const bool span = arguments.has("from") || arguments.has("to");
  if (arguments.has("all") && span) throw UsageError(Prefix(command) + "give --from/--to or --all, not both");
  // A forgotten --from or --to must not take the whole movie away.
  if (!arguments.has("all") && !span) {
    throw UsageError(Prefix(command) + "say which span: --from S and/or --to S, or --all for the whole movie");
  }
}

void CheckOutputChoice(const ParsedArguments& arguments, std::string_view command) {
  CheckTimeOptions(arguments, command);
  const bool output = arguments.has("output");
  const bool inPlace = arguments.has("in-place");
  // Equality covers two mistakes at once, both options given or neither, and the value of output
  // then picks the message.
  if (output == inPlace) {
    throw UsageError(Prefix(command) + (output ? "give -o OUT or --in-place, not both"
                                               : "say where the result goes: -o OUT, or --in-place to change FILE"));
  }
  if (output && arguments.value("output")->empty()) throw UsageError(Prefix(command) + "-o needs a file name");
  if (output) CheckNotAnInput(arguments.positionals, *arguments.value("output"), command, true);
  if (arguments.has("overwrite") && arguments.has("no-overwrite")) {
    throw UsageError(Prefix(command) + "give -y or -n, not both");
  }
}

// Passes true as the last argument where the first input could be edited with --in-place, which
// changes the advice in the error. An output that does not exist yet matches no input.
void CheckNotAnInput(const std::vector<std::string>& inputs, const std::filesystem::path& output,
                     std::string_view command, bool firstMayBeChangedInPlace) {
  // equivalent() compares the files themselves, so another spelling of the path or a
  // symbolic link to an input is caught as well as the same name.
  for (const std::string& operand : inputs) {
    std::error_code error;
    if (std::filesystem::equivalent(output, operand, error) && !error) {
      // Compares addresses, not text, to know whether this is the first operand. The loop variable
      // must stay a reference for that to work.
      const bool isFile = firstMayBeChangedInPlace && &operand == &inputs.front();
      throw UsageError(Prefix(command) + "-o " + output.string() + " is " + operand + " itself" +
                       (isFile ? "; to change it, give --in-place instead of -o" : "; write the result elsewhere"));
    }
  }
}

void ConfirmReplace(const ParsedArguments& arguments, const std::filesystem::path& output) {
  std::error_code error;
  // symlink_status looks at the link itself, so a symbolic link whose target is gone still counts
  // as an existing file and is not replaced silently.
  if (!std::filesystem::exists(std::filesystem::symlink_status(output, error)) || arguments.has("overwrite")) return;
  // As ffmpeg does: ask at a terminal, refuse where nobody can answer (scripts, pipes).
  if (arguments.has("no-overwrite") || !isatty(STDIN_FILENO)) {
    throw Failure(output.string() + " already exists; give -y to replace it");
  }
  std::fprintf(stderr, "File '%s' already exists. Overwrite? [y/N] ", output.c_str());
  std::fflush(stderr);
  char answer[16] = {};
  // Only the first character counts, so "yes" agrees while an empty line, end of input or a read
  // error means no.
  const bool yes = std::fgets(answer, sizeof answer, stdin) && (answer[0] == 'y' || answer[0] == 'Y');
  if (!yes) throw Failure(output.string() + " already exists and was not replaced");
}

void CheckSingleName(const std::filesystem::path& file, std::string_view command) {
  struct stat info{};
  // A file that cannot be examined passes, leaving the error to whatever opens it. The link count
  // includes the name given, hence the minus one in the message: a count of 3 reads "2 other
  // names".
  if (stat(file.c_str(), &info) != 0 || info.st_nlink <= 1) return;
  throw Failure(std::string(command) + " --in-place: " + file.string() + " has " + std::to_string(info.st_nlink - 1) +
                " other name" + (info.st_nlink == 2 ? "" : "s") +
                " (hard links) that would keep the old movie; write the result with -o OUT");
}

// The expected shape is taken before the commit, while the movie is open. The movie is then closed
// before VerifyWritten compares the file with that shape, so the check does not run against the
// open movie.
void CommitInPlace(Context& context, OpenedMovie& opened) {
  const MovieShape expected = ShapeOf(context, opened.movie());
  if (!context.runtime.invoke(opened.movie(), "CommitChanges").asBoolean()) {
    // The toolbox call that failed is the commit's last one: its error says why.
    const OSErr err = GetMoviesError();
    throw Failure("cannot write the change into " + opened.file().string() +
                  (err != noErr ? ": " + FileErrorText(err) : ""));
  }
  opened.close();
  VerifyWritten(context, opened.file(), expected, opened.file());
}

}  // namespace movietool
