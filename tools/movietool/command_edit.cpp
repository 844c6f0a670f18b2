// The editing commands: clipboard edits, segments of other movies, rescaling, deleting a
// track, flattening. Each edit is one or two plugin members on the opened movie.
#include <cstdlib>

#include "commands.h"
#include "joined_formats.h"
#include "progress_bar.h"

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
  return RunEdit(context, arguments, "cut", EditTraits{false, true}, [&](OpenedMovie& opened) {
    const orva::Ref& movie = opened.movie();
    const Span span = ResolveSpan(context, movie, arguments, "cut", opened.file().string(), false);
    Select(context, movie, span, ScaleOf(context, movie));
    context.runtime.invoke(movie, "Cut");
  });
}

int RunPaste(Context& context, const ParsedArguments& arguments) {
  const std::optional<Seconds> at = TimeOption(arguments, "at", "paste");
  if (!at) throw UsageError("movietool paste: needs --at, the time where the clipboard's movie goes in");
  return RunEdit(context, arguments, "paste", EditTraits{true, false}, [&](OpenedMovie& opened) {
    const orva::Ref& movie = opened.movie();
    const std::int32_t scale = ScaleOf(context, movie);
    const Span point{ResolvePoint(context, movie, *at, "at", opened.file().string()), 0};
    const std::int32_t before = context.runtime.get(movie, "TimeDuration").asInteger();
    const MovieFormats formats = FormatsOf(context, movie);
    Select(context, movie, point, scale);
    context.runtime.invoke(movie, "Paste");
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
  return RunEdit(context, arguments, command, EditTraits{true, false}, [&](OpenedMovie& opened) {
    const Span span = ResolveSpan(context, source.movie(), arguments, command, sourceFile.string(), false);
    const std::int32_t sourceScale = ScaleOf(context, source.movie());
    const MovieFormats formats = FormatsOf(context, opened.movie());
    place(opened, source.movie(), MemberSeconds(span.start, sourceScale), MemberSeconds(span.duration, sourceScale));
    WarnOfJoinedFormats(context, opened.movie(), formats, command);
    context.progress.finish();
  });
}

}  // namespace

int RunInsert(Context& context, const ParsedArguments& arguments) {
  const std::optional<Seconds> at = TimeOption(arguments, "at", "insert");
  if (!at) throw UsageError("movietool insert: needs --at, the time in FILE where the span goes");
  return RunSegmentEdit(context, arguments, "insert",
                        [&](OpenedMovie& opened, const orva::Ref& source, double start, double duration) {
                          const orva::Ref& movie = opened.movie();
                          const std::int64_t destination =
                              ResolvePoint(context, movie, *at, "at", opened.file().string());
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
  const std::optional<Seconds> newDuration = TimeOption(arguments, "duration", "scale");
  if (!newDuration || newDuration->numerator == 0) {
    throw UsageError("movietool scale: needs --duration, how long the span lasts afterwards (more than 0)");
  }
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
    const std::int64_t expected = before - span.duration + units;
    if (units != span.duration && context.runtime.get(movie, "TimeDuration").asInteger() != expected) {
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
    context.runtime.invoke(track, "Delete");
    if (context.runtime.get(movie, "TrackCount").asInteger() != count - 1) {
      throw Failure("track " + number + " of " + opened.file().string() + " could not be deleted");
    }
  });
}

int RunFlatten(Context& context, const ParsedArguments& arguments) {
  const std::filesystem::path in = arguments.positionals.at(0);
  const std::filesystem::path out = arguments.positionals.at(1);
  OpenedMovie opened(context, in, out.parent_path().empty() ? std::filesystem::path(".") : out.parent_path());
  WriteFlattened(context, opened.movie(), out, arguments.has("fast-start"), NewFileMode());
  return 0;
}

}  // namespace movietool
