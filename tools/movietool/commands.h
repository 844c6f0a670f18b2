// The commands of movietool, each a function over its parsed arguments, and what they share.
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "cli.h"
#include "movie_files.h"
#include "times.h"

namespace movietool {

struct Command {
  std::string_view name;
  std::string_view usage;  // the synopsis line after "movietool "
  std::string_view summary;
  std::string_view details;  // the rest of --help: operands and options
  std::span<const OptionSpec> options;
  std::size_t minOperands;
  std::size_t maxOperands;  // SIZE_MAX: any number
  int (*run)(Context& context, const ParsedArguments& arguments);
};

std::span<const Command> Commands();
const Command* FindCommand(std::string_view name);

int RunInfo(Context& context, const ParsedArguments& arguments);
int RunMeta(Context& context, const ParsedArguments& arguments);
int RunNew(Context& context, const ParsedArguments& arguments);
int RunVr(Context& context, const ParsedArguments& arguments);
int RunCopy(Context& context, const ParsedArguments& arguments);
int RunCut(Context& context, const ParsedArguments& arguments);
int RunPaste(Context& context, const ParsedArguments& arguments);
int RunInsert(Context& context, const ParsedArguments& arguments);
int RunAppend(Context& context, const ParsedArguments& arguments);
int RunScale(Context& context, const ParsedArguments& arguments);
int RunDeleteTrack(Context& context, const ParsedArguments& arguments);
int RunFlatten(Context& context, const ParsedArguments& arguments);
int RunFrame(Context& context, const ParsedArguments& arguments);
int RunFrames(Context& context, const ParsedArguments& arguments);
int RunEffects(Context& context, const ParsedArguments& arguments);
int RunTrim(Context& context, const ParsedArguments& arguments);
int RunSplit(Context& context, const ParsedArguments& arguments);
int RunJoin(Context& context, const ParsedArguments& arguments);

// --- Shared by the commands ---------------------------------------------------------------

// The time option's value, nullopt when absent; UsageError when it is not a time.
std::optional<TimeText> MovieTimeOption(const ParsedArguments& arguments, std::string_view name, std::string_view command);
// A time in seconds only (1.5, 1500ms, 0:01:02.5), for options that count no frames.
std::optional<Seconds> TimeOption(const ParsedArguments& arguments, std::string_view name, std::string_view command);
// A length (--duration, --hold): seconds only.
std::optional<Seconds> SecondsOption(const ParsedArguments& arguments, std::string_view name, std::string_view command);

// A time as movie time units of movie, unsnapped; Failure when it lies past the end, or
// counts frames of a movie without video. typed is the option's text, for messages.
std::int64_t MovieUnits(Context& context, const orva::Ref& movie, const TimeText& time, std::string_view option,
                        const std::string& shownName, const std::string& typed);

struct Span {
  std::int64_t start = 0;  // movie time units
  std::int64_t duration = 0;
};

// --from/--to on movie: defaults are the start and the end; both snap to frame starts and
// must lie inside the movie (Failure) and in order (UsageError).
Span ResolveSpan(Context& context, const orva::Ref& movie, const ParsedArguments& arguments,
                 std::string_view command, const std::string& shownName, bool required);

// A point in movie (--at): inside it, snapped to a frame start.
std::int64_t ResolvePoint(Context& context, const orva::Ref& movie, const TimeText& time, std::string_view option,
                          const std::string& shownName, const std::string& typed);
std::int64_t ResolvePoint(Context& context, const orva::Ref& movie, const Seconds& time, std::string_view option,
                          const std::string& shownName);

// Where a copy of a read-only FILE goes: beside the output when there is one.
std::filesystem::path CopyFolderFor(const ParsedArguments& arguments);

// --transition dissolve|wipe:CODE and --transition-time S (command_effects.cpp).
struct Transition {
  std::int32_t wipeCode = 0;  // 0: the cross-fade
  std::int32_t frames = 1;    // in-between frames
};
// nullopt without --transition; UsageError for a bad form, or a time without a transition.
std::optional<Transition> TransitionOption(const ParsedArguments& arguments, std::string_view command,
                                           std::int32_t fps);
orva::Ref TransitionEffect(Context& context, const Transition& transition);
// Appends the transition's in-between frames from one picture to the next to a video track,
// calling appended after each.
void AppendTransition(Context& context, const orva::Ref& track, const orva::Ref& effect, const Transition& transition,
                      const orva::Ref& from, const orva::Ref& to, const std::function<void()>& appended);

struct EditTraits {
  // The edit brings in media of other files (paste, insert, append): --in-place results are
  // flattened so that FILE stands on its own; other edits commit into FILE (CommitChanges).
  bool bringsOtherMedia = false;
  // The edit puts FILE's material on the clipboard (cut), which must be able to reach it.
  bool feedsClipboard = false;
};

// Runs an edit on FILE (operand 0) and writes the result as -o or --in-place ask.
template <typename Edit>
int RunEdit(Context& context, const ParsedArguments& arguments, std::string_view command, EditTraits traits,
            Edit&& edit);

}  // namespace movietool

#include "edit_runner.h"
