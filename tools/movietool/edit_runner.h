// RunEdit, the frame every editing command runs in.
#pragma once

#include "commands.h"
#include "progress_bar.h"

namespace movietool {

// Usage errors come before any file is looked at: times that do not parse or are out of
// order, and the choice between -o and --in-place.
void CheckTimeOptions(const ParsedArguments& arguments, std::string_view command);
void CheckOutputChoice(const ParsedArguments& arguments, std::string_view command);
// UsageError when output is one of inputs by any path; with firstMayBeChangedInPlace the
// message for the first points to --in-place.
void CheckNotAnInput(const std::vector<std::string>& inputs, const std::filesystem::path& output,
                     std::string_view command, bool firstMayBeChangedInPlace);
// cut and scale: a span (--from, --to) or --all, never the whole movie by default.
void CheckWholeMovieChoice(const ParsedArguments& arguments, std::string_view command);
// An existing output is replaced only with -y, or when the user at a terminal says so;
// -n, or no terminal on standard input, refuses (Failure).
void ConfirmReplace(const ParsedArguments& arguments, const std::filesystem::path& output);
void CommitInPlace(Context& context, OpenedMovie& opened);
// Fails when FILE has other names (hard links) that a file put in its place would not reach.
void CheckSingleName(const std::filesystem::path& file, std::string_view command);

template <typename Edit>
int RunEdit(Context& context, const ParsedArguments& arguments, std::string_view command, EditTraits traits,
            Edit&& edit) {
  CheckOutputChoice(arguments, command);
  const std::filesystem::path file = arguments.positionals.at(0);
  const bool inPlace = arguments.has("in-place");
  CheckReadableFile(file);
  if (!inPlace) ConfirmReplace(arguments, *arguments.value("output"));
  if (inPlace && !IsWritable(file)) {
    throw Failure(file.string() + ": is read-only, so --in-place cannot change it; write the result with -o OUT");
  }
  OpenedMovie opened(context, file, CopyFolderFor(arguments), traits.feedsClipboard);
  edit(opened);
  context.progress.finish();
  if (!inPlace) {
    WriteFlattened(context, opened.movie(), *arguments.value("output"), arguments.has("fast-start"), NewFileMode());
  } else if (traits.bringsOtherMedia || arguments.has("fast-start")) {
    // A new file takes FILE's place (through a link, the file it names); other names of the
    // same file would keep the old movie, so the change is refused rather than split them.
    CheckSingleName(file, command);
    WriteFlattened(context, opened.movie(), file, arguments.has("fast-start"), ModeOf(file));
  } else {
    CommitInPlace(context, opened);
  }
  return 0;
}

}  // namespace movietool
