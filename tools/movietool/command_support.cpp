// What the commands share: times on a movie, the choice of output, committing in place.
#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "api/Movies.h"
#include "commands.h"
#include "output_file.h"
#include "progress_bar.h"

namespace movietool {
namespace {

std::string Prefix(std::string_view command) { return "movietool " + std::string(command) + ": "; }

double AsDouble(const Seconds& time) {
  return static_cast<double>(time.numerator) / static_cast<double>(time.denominator);
}

}  // namespace

std::optional<Seconds> TimeOption(const ParsedArguments& arguments, std::string_view name, std::string_view command) {
  const std::optional<std::string> text = arguments.value(name);
  if (!text) return std::nullopt;
  std::optional<Seconds> time = ParseTime(*text);
  if (!time) {
    throw UsageError(Prefix(command) + "--" + std::string(name) + " '" + *text +
                     "' is not a time: write seconds (1.5) or hh:mm:ss.frac (0:01:02.5)");
  }
  return time;
}

Span ResolveSpan(Context& context, const orva::Ref& movie, const ParsedArguments& arguments, std::string_view command,
                 const std::string& shownName, bool required) {
  const std::optional<Seconds> from = TimeOption(arguments, "from", command);
  const std::optional<Seconds> to = TimeOption(arguments, "to", command);
  if (required && (!from || !to)) throw UsageError(Prefix(command) + "needs --from and --to");
  if (from && to && !IsBefore(*from, *to)) throw UsageError(Prefix(command) + "--from must come before --to");
  const MovieShape shape = ShapeOf(context, movie);
  const std::vector<std::int32_t> frames = FrameStarts(context, movie);
  auto place = [&](const Seconds& time, const char* option) {
    const std::int64_t units = ToUnits(time, shape.timeScale);
    if (units > shape.duration) {
      throw Failure("--" + std::string(option) + " " + FormatSeconds(AsDouble(time)) + " lies past the end of " +
                    shownName + " (" + FormatSeconds(shape.seconds) + ")");
    }
    return SnapToFrameStart(units, frames, shape.duration);
  };
  Span span;
  span.start = from ? place(*from, "from") : 0;
  const std::int64_t end = to ? place(*to, "to") : shape.duration;
  if (end <= span.start) {
    throw Failure("the span from " + FormatSeconds(span.start / double(shape.timeScale)) + " to " +
                  FormatSeconds(AsDouble(to.value_or(Seconds{}))) + " of " + shownName + " holds no whole frame");
  }
  span.duration = end - span.start;
  return span;
}

std::int64_t ResolvePoint(Context& context, const orva::Ref& movie, const Seconds& time, std::string_view option,
                          const std::string& shownName) {
  const MovieShape shape = ShapeOf(context, movie);
  const std::int64_t units = ToUnits(time, shape.timeScale);
  if (units > shape.duration) {
    throw Failure("--" + std::string(option) + " " + FormatSeconds(AsDouble(time)) + " lies past the end of " +
                  shownName + " (" + FormatSeconds(shape.seconds) + ")");
  }
  const std::vector<std::int32_t> frames = FrameStarts(context, movie);
  return SnapToFrameStart(units, frames, shape.duration);
}

std::filesystem::path CopyFolderFor(const ParsedArguments& arguments) {
  if (const std::optional<std::string> output = arguments.value("output")) {
    const std::filesystem::path folder = std::filesystem::path(*output).parent_path();
    return folder.empty() ? std::filesystem::path(".") : folder;
  }
  std::error_code error;
  std::filesystem::path folder = std::filesystem::temp_directory_path(error);
  return error ? std::filesystem::path("/tmp") : folder;
}

void CheckTimeOptions(const ParsedArguments& arguments, std::string_view command) {
  for (const char* name : {"from", "to", "at", "duration", "hold"}) TimeOption(arguments, name, command);
  const std::optional<Seconds> from = TimeOption(arguments, "from", command);
  const std::optional<Seconds> to = TimeOption(arguments, "to", command);
  if (from && to && !IsBefore(*from, *to)) throw UsageError(Prefix(command) + "--from must come before --to");
}

void CheckOutputChoice(const ParsedArguments& arguments, std::string_view command) {
  CheckTimeOptions(arguments, command);
  const bool output = arguments.has("output");
  const bool inPlace = arguments.has("in-place");
  if (output == inPlace) {
    throw UsageError(Prefix(command) + (output ? "give -o OUT or --in-place, not both"
                                               : "say where the result goes: -o OUT, or --in-place to change FILE"));
  }
  if (output && arguments.value("output")->empty()) throw UsageError(Prefix(command) + "-o needs a file name");
}

void CheckSingleName(const std::filesystem::path& file, std::string_view command) {
  struct stat info{};
  if (stat(file.c_str(), &info) != 0 || info.st_nlink <= 1) return;
  throw Failure(std::string(command) + " --in-place: " + file.string() + " has " + std::to_string(info.st_nlink - 1) +
                " other name" + (info.st_nlink == 2 ? "" : "s") +
                " (hard links) that would keep the old movie; write the result with -o OUT");
}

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
