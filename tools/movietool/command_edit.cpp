// The editing commands: clipboard edits, segments of other movies, rescaling, deleting a
// track, flattening. Each edit is one or two plugin members on the opened movie.
#include <cstdio>
#include <cstdlib>

#include "baked_scale.h"
#include "commands.h"
#include "joined_formats.h"
#include "progress_bar.h"
#include "reencoded_span.h"

namespace movietool {
namespace {

void Select(Context& context, const orva::Ref& movie, const Span& span, std::int32_t scale) {
  // SelStart sends the selection's duration as last set, so the start goes first.
  context.runtime.set(movie, "SelStart", MemberSeconds(span.start, scale));
  context.runtime.set(movie, "SelLength", MemberSeconds(span.duration, scale));
}

std::int32_t ScaleOf(Context& context, const orva::Ref& movie) {
  return context.runtime.get(movie, "TimeScale").asInteger();
}

}  // namespace

int RunCopy(Context& context, const ParsedArguments& arguments) {
  CheckTimeOptions(arguments, "copy");
  OpenedMovie opened(context, arguments.positionals.at(0), CopyFolderFor(arguments), true);
  const Span span = ResolveSpan(context, opened.movie(), arguments, "copy", opened.file().string(), false);
  Select(context, opened.movie(), span, ScaleOf(context, opened.movie()));
  context.runtime.invoke(opened.movie(), "Copy");
  return 0;
}

int RunCut(Context& context, const ParsedArguments& arguments) {
  CheckWholeMovieChoice(arguments, "cut");
  return RunEdit(context, arguments, "cut", EditTraits{false, true}, [&](OpenedMovie& opened) {
    const orva::Ref& movie = opened.movie();
    const Span span = ResolveSpan(context, movie, arguments, "cut", opened.file().string(), false);
    Select(context, movie, span, ScaleOf(context, movie));
    const double before = context.runtime.get(movie, "Duration").asDouble();
    context.runtime.invoke(movie, "Cut");
    // Cut reports nothing; a span of whole frames always shortens the movie unless the
    // runtime refused it, which it does only when the time scale the frames need is too fine.
    if (context.runtime.get(movie, "Duration").asDouble() >= before) {
      throw Failure("the cut was refused: its frames need a finer time scale than a movie this long can have");
    }
  });
}

int RunPaste(Context& context, const ParsedArguments& arguments) {
  const std::optional<TimeText> at = MovieTimeOption(arguments, "at", "paste");
  if (!at) throw UsageError("movietool paste: needs --at, the time where the clipboard's movie goes in");
  // A source that moved since the copy would only show as a paste that cannot be written.
  if (const std::string missing = context.runtime.clipboardMissingFile(); !missing.empty()) {
    throw Failure("the clipboard refers to " + missing + ", which no longer exists");
  }
  std::unique_ptr<ReencodedSpan> reencoded;  // lives until the result is written: it holds the media
  return RunEdit(context, arguments, "paste", EditTraits{true, false}, [&](OpenedMovie& opened) {
    const orva::Ref& movie = opened.movie();
    const std::int32_t scale = ScaleOf(context, movie);
    const Span point{ResolvePoint(context, movie, *at, "at", opened.file().string(), *arguments.value("at")), 0};
    const std::int32_t before = context.runtime.get(movie, "TimeDuration").asInteger();
    const MovieFormats formats = FormatsOf(context, movie);
    if (arguments.has("reencode")) {
      // The clipboard's movie made again in FILE's formats goes in where Paste would put it
      // (an empty selection at the point), as a segment of its own movie.
      Movie clipboard = NewMovieFromScrap(0);
      if (clipboard == nullptr)
        throw Failure("the clipboard holds no movie to paste (put one there with movietool copy)");
      const ToolboxMovie held(clipboard);
      reencoded = std::make_unique<ReencodedSpan>(context, clipboard, 0, GetMovieDuration(clipboard), opened.file(),
                                                  CopyFolderFor(arguments));
      context.runtime.invoke(
          movie, "InsertMovieSegment",
          {reencoded->movie(), 0.0, reencoded->seconds(), MemberSeconds(point.start, scale), context.showProgress});
    } else {
      Select(context, movie, point, scale);
      context.runtime.invoke(movie, "Paste");
    }
    WarnOfJoinedFormats(context, movie, formats, "paste");
    // Paste reports nothing; a movie that did not grow got nothing from the clipboard.
    if (context.runtime.get(movie, "TimeDuration").asInteger() == before) {
      throw Failure("the clipboard holds no movie to paste (put one there with movietool copy)");
    }
  });
}

namespace {

// insert and append: SOURCE (operand 1) opened beside FILE's output, its span resolved on
// its own frames and time scale.
template <typename Place>
int RunSegmentEdit(Context& context, const ParsedArguments& arguments, std::string_view command, Place&& place) {
  CheckOutputChoice(arguments, command);
  const std::filesystem::path sourceFile = arguments.positionals.at(1);
  // Open for as long as the result is being written: the inserted span refers to its media.
  OpenedMovie source(context, sourceFile, CopyFolderFor(arguments));
  std::unique_ptr<ReencodedSpan> reencoded;  // lives until the result is written: it holds the media
  return RunEdit(context, arguments, command, EditTraits{true, false}, [&](OpenedMovie& opened) {
    const Span span = ResolveSpan(context, source.movie(), arguments, command, sourceFile.string(), false);
    const std::int32_t sourceScale = ScaleOf(context, source.movie());
    const MovieFormats formats = FormatsOf(context, opened.movie());
    if (arguments.has("reencode")) {
      const ToolboxMovie from(sourceFile);
      reencoded = std::make_unique<ReencodedSpan>(context, from.get(), span.start, span.duration, opened.file(),
                                                  CopyFolderFor(arguments));
      place(opened, reencoded->movie(), 0.0, reencoded->seconds());
    } else {
      place(opened, source.movie(), MemberSeconds(span.start, sourceScale), MemberSeconds(span.duration, sourceScale));
    }
    WarnOfJoinedFormats(context, opened.movie(), formats, command);
    context.progress.finish();
  });
}

}  // namespace

int RunInsert(Context& context, const ParsedArguments& arguments) {
  const std::optional<TimeText> at = MovieTimeOption(arguments, "at", "insert");
  if (!at) throw UsageError("movietool insert: needs --at, the time in FILE where the span goes");
  return RunSegmentEdit(context, arguments, "insert",
                        [&](OpenedMovie& opened, const orva::Ref& source, double start, double duration) {
                          const orva::Ref& movie = opened.movie();
                          const std::int64_t destination =
                              ResolvePoint(context, movie, *at, "at", opened.file().string(), *arguments.value("at"));
                          context.runtime.invoke(movie, "InsertMovieSegment",
                                                 {source, start, duration,
                                                  MemberSeconds(destination, ScaleOf(context, movie)),
                                                  context.showProgress});
                        });
}

int RunAppend(Context& context, const ParsedArguments& arguments) {
  return RunSegmentEdit(context, arguments, "append",
                        [&](OpenedMovie& opened, const orva::Ref& source, double start, double duration) {
                          context.runtime.invoke(opened.movie(), "AppendMovieSegment",
                                                 {source, start, duration, context.showProgress});
                        });
}

int RunScale(Context& context, const ParsedArguments& arguments) {
  const std::optional<Seconds> newDuration = SecondsOption(arguments, "duration", "scale");
  if (!newDuration || newDuration->numerator == 0) {
    throw UsageError("movietool scale: needs --duration, how long the span lasts afterwards (more than 0)");
  }
  CheckWholeMovieChoice(arguments, "scale");
  if (arguments.has("bake")) return RunBakedScale(context, arguments, *newDuration);
  return RunEdit(context, arguments, "scale", EditTraits{}, [&](OpenedMovie& opened) {
    const orva::Ref& movie = opened.movie();
    const std::int32_t scale = ScaleOf(context, movie);
    const Span span = ResolveSpan(context, movie, arguments, "scale", opened.file().string(), false);
    const std::int64_t units = ToUnits(*newDuration, scale);
    if (units < 1 || units > INT32_MAX) throw Failure("--duration is outside what the movie's time scale can hold");
    const std::int32_t before = context.runtime.get(movie, "TimeDuration").asInteger();
    context.runtime.invoke(movie, "ScaleMovieSegment",
                           {MemberSeconds(span.start, scale), MemberSeconds(span.duration, scale),
                            MemberSeconds(units, scale), context.showProgress});
    // The runtime may have raised the time scale to hold the span's frame starts exactly; a
    // refusal changes nothing.
    if (units != span.duration && ScaleOf(context, movie) == scale &&
        context.runtime.get(movie, "TimeDuration").asInteger() == before) {
      throw Failure("the span of " + opened.file().string() + " could not be rescaled");
    }
  });
}

int RunDeleteTrack(Context& context, const ParsedArguments& arguments) {
  const std::string& number = arguments.positionals.at(1);
  char* end = nullptr;
  const long index = std::strtol(number.c_str(), &end, 10);
  if (number.empty() || *end != '\0' || index < 1 || index > INT32_MAX) {
    throw UsageError("movietool delete-track: N must be a track number from 1, not '" + number + "'");
  }
  return RunEdit(context, arguments, "delete-track", EditTraits{}, [&](OpenedMovie& opened) {
    const orva::Ref& movie = opened.movie();
    const std::int32_t count = context.runtime.get(movie, "TrackCount").asInteger();
    orva::Ref track = context.runtime.invoke(movie, "Track", {static_cast<std::int32_t>(index)}).asObject();
    if (!track) {
      throw Failure(opened.file().string() + " has no track " + number + " (it has " + std::to_string(count) + ")");
    }
    // Deleting the last track leaves a movie of nothing: only when asked for in so many words.
    if (count == 1 && !arguments.has("all")) {
      throw UsageError("movietool delete-track: track " + number + " is the only track of " + opened.file().string() +
                       "; give --all to delete it all the same");
    }
    context.runtime.invoke(track, "Delete");
    if (context.runtime.get(movie, "TrackCount").asInteger() != count - 1) {
      throw Failure("track " + number + " of " + opened.file().string() + " could not be deleted");
    }
  });
}

int RunFlatten(Context& context, const ParsedArguments& arguments) {
  // Both `flatten IN OUT` and `flatten IN -o OUT`, like every other command that writes.
  const std::filesystem::path in = arguments.positionals.at(0);
  const std::optional<std::string> output = arguments.value("output");
  if (output.has_value() == (arguments.positionals.size() == 2)) {
    throw UsageError(arguments.positionals.size() == 2 ? "movietool flatten: give OUT or -o OUT, not both"
                                                       : "movietool flatten: say where the copy goes: -o OUT");
  }
  const std::filesystem::path out = output ? *output : arguments.positionals.at(1);
  if (out.empty()) throw UsageError("movietool flatten: -o needs a file name");
  if (arguments.has("overwrite") && arguments.has("no-overwrite")) {
    throw UsageError("movietool flatten: give -y or -n, not both");
  }
  CheckNotAnInput({in.string()}, out, "flatten", false);
  CheckReadableFile(in);
  ConfirmReplace(arguments, out);
  OpenedMovie opened(context, in, out.parent_path().empty() ? std::filesystem::path(".") : out.parent_path());
  WriteFlattened(context, opened.movie(), out, arguments.has("fast-start"), NewFileMode());
  return 0;
}

namespace {

// Keeps only [start, start + duration) of movie: what lies after it, then what lies before
// it, each selected and cleared as cut does, without the clipboard and without coding a frame.
void KeepOnly(Context& context, const orva::Ref& movie, const Span& span, const std::string& shownName) {
  std::int32_t scale = ScaleOf(context, movie);
  const std::int64_t total = context.runtime.get(movie, "TimeDuration").asInteger();
  std::int64_t start = span.start, end = span.start + span.duration;
  if (end < total) {
    Select(context, movie, Span{end, total - end}, scale);
    context.runtime.invoke(movie, "Clear");
    // The clear may have raised the time scale to cut at a frame start that the old one could
    // not hold: the span's first frame is then found again in the new one.
    end = context.runtime.get(movie, "TimeDuration").asInteger();
    if (const std::int32_t raised = ScaleOf(context, movie); raised != scale) {
      start = SnapToFrameStart(start * (raised / scale), FrameStarts(context, movie), end);
      scale = raised;
    }
  }
  if (start > 0) {
    Select(context, movie, Span{0, start}, scale);
    context.runtime.invoke(movie, "Clear");
  }
  // Cut at the frame start, which lies less than one unit of the scale before its time.
  const std::int64_t factor = ScaleOf(context, movie) / scale;
  if (std::llabs(context.runtime.get(movie, "TimeDuration").asInteger() - (end - start) * factor) >= factor) {
    throw Failure("the span of " + shownName + " could not be kept on its own");
  }
}

// The name of part number (from 1) of a split: PATTERN holds one %d, %Nd or %0Nd.
std::string PartName(const std::string& pattern, int number) {
  const std::size_t percent = pattern.find('%');
  std::size_t at = percent + 1;
  while (at < pattern.size() && pattern[at] >= '0' && pattern[at] <= '9') ++at;
  const std::string format = pattern.substr(percent, at + 1 - percent);
  char text[64];
  std::snprintf(text, sizeof text, format.c_str(), number);
  return pattern.substr(0, percent) + text + pattern.substr(at + 1);
}

bool IsPartPattern(const std::string& pattern) {
  const std::size_t percent = pattern.find('%');
  if (percent == std::string::npos) return false;
  std::size_t at = percent + 1;
  while (at < pattern.size() && at - percent <= 2 && pattern[at] >= '0' && pattern[at] <= '9') ++at;
  return at < pattern.size() && pattern[at] == 'd' && pattern.find('%', at) == std::string::npos;
}

}  // namespace

int RunTrim(Context& context, const ParsedArguments& arguments) {
  if (!arguments.has("from") && !arguments.has("to")) {
    throw UsageError("movietool trim: say which span to keep: --from S and/or --to S");
  }
  return RunEdit(context, arguments, "trim", EditTraits{}, [&](OpenedMovie& opened) {
    const Span span = ResolveSpan(context, opened.movie(), arguments, "trim", opened.file().string(), false);
    KeepOnly(context, opened.movie(), span, opened.file().string());
  });
}

int RunSplit(Context& context, const ParsedArguments& arguments) {
  CheckTimeOptions(arguments, "split");
  const std::vector<std::string> points = arguments.all("at");
  if (points.empty()) throw UsageError("movietool split: needs --at, the times where one part ends and the next begins");
  const std::optional<std::string> pattern = arguments.value("output");
  if (!pattern) throw UsageError("movietool split: needs -o PATTERN, the parts' names with %d for the number (part%02d.mov)");
  if (!IsPartPattern(*pattern)) {
    throw UsageError("movietool split: -o '" + *pattern + "' needs one %d (or %02d) where the part's number goes");
  }
  if (arguments.has("overwrite") && arguments.has("no-overwrite")) {
    throw UsageError("movietool split: give -y or -n, not both");
  }
  std::vector<TimeText> times;
  for (const std::string& point : points) {
    const std::optional<TimeText> time = ParseTimeText(point);
    if (!time) throw UsageError("movietool split: --at '" + point + "' is not a time");
    if (!times.empty() && !IsBeforeText(times.back(), *time).value_or(true)) {
      throw UsageError("movietool split: the --at times must ascend");
    }
    times.push_back(*time);
  }
  const std::filesystem::path file = arguments.positionals.at(0);
  CheckReadableFile(file);
  std::vector<std::int64_t> cuts;
  {
    OpenedMovie opened(context, file, CopyFolderFor(arguments));
    const MovieShape shape = ShapeOf(context, opened.movie());
    const std::vector<std::int32_t> frames = FrameStarts(context, opened.movie());
    cuts.push_back(0);
    for (std::size_t i = 0; i < times.size(); ++i) {
      const std::int64_t units = SnapToFrameStart(
          MovieUnits(context, opened.movie(), times[i], "at", file.string(), points[i]), frames, shape.duration);
      if (units <= cuts.back() || units >= shape.duration) {
        throw Failure("--at " + points[i] + " leaves a part of " + file.string() + " without a whole frame");
      }
      cuts.push_back(units);
    }
    cuts.push_back(shape.duration);
  }
  std::vector<std::string> names;
  for (std::size_t part = 1; part < cuts.size(); ++part) {
    names.push_back(PartName(*pattern, static_cast<int>(part)));
    CheckNotAnInput({file.string()}, names.back(), "split", false);
    ConfirmReplace(arguments, names.back());
  }
  // Each part from the movie as it is in FILE, so that no part depends on another.
  for (std::size_t part = 0; part + 1 < cuts.size(); ++part) {
    OpenedMovie opened(context, file, CopyFolderFor(arguments));
    KeepOnly(context, opened.movie(), Span{cuts[part], cuts[part + 1] - cuts[part]}, file.string());
    WriteFlattened(context, opened.movie(), names[part], arguments.has("fast-start"), NewFileMode());
  }
  return 0;
}

}  // namespace movietool
