// RunEdit, the frame every editing command runs in.
#pragma once

#include "commands.h"
#include "progress_bar.h"

namespace movietool {

// Usage errors come before any file is looked at: times that do not parse or are out of
// order, and the choice between -o and --in-place.
void CheckTimeOptions(const ParsedArguments& arguments, std::string_view command);
void CheckOutputChoice(const ParsedArguments& arguments, std::string_view command);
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
