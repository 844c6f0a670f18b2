// movietool: edits real movies through the movie-editing plugin's own members, called by
// name through the host runtime, so that every command is also a proof that they work.
#include <malloc.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "commands.h"
#include "orva/host.h"
#include "output_file.h"
#include "progress_bar.h"

namespace {

using movietool::Command;

void PrintToolHelp(std::FILE* out) {
  std::fprintf(out,
               "usage: movietool COMMAND [OPTIONS] [OPERANDS]\n\n"
               "Edits QuickTime and MP4 movies: cut, copy, paste, insert, append, trim, split and\n"
               "rescale spans, make movies from pictures, change user data, flatten. A command\n"
               "that writes takes -o OUT (FILE stays untouched; an existing OUT is replaced only\n"
               "with -y) or --in-place; outputs appear only once complete.\n\n"
               "Commands:\n");
  for (const Command& command : movietool::Commands()) {
    std::fprintf(out, "  %-13s %s\n", std::string(command.name).c_str(), std::string(command.summary).c_str());
  }
  std::fprintf(out,
               "\n`movietool COMMAND --help` tells more; `movietool --version` names the version.\n"
               "Exit codes: 0 done, 1 failed, 2 usage error.\n");
}

void PrintCommandHelp(const Command& command) {
  std::string summary(command.summary);
  if (!summary.empty()) summary[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(summary[0])));
  std::printf("usage: movietool %s\n\n%s.\n\n%s", std::string(command.usage).c_str(), summary.c_str(),
              std::string(command.details).c_str());
}

int Run(const Command& command, const std::vector<std::string>& words) {
  const movietool::ParsedArguments arguments = movietool::ParseArguments(words, command.options, command.name);
  if (arguments.has("help")) {
    PrintCommandHelp(command);
    return 0;
  }
  const std::string hint = " (see movietool " + std::string(command.name) + " --help)";
  const std::size_t operands = arguments.positionals.size();
  if (operands < command.minOperands) {
    throw movietool::UsageError("movietool " + std::string(command.name) + ": missing operand; usage: movietool " +
                                std::string(command.usage));
  }
  if (operands > command.maxOperands) {
    throw movietool::UsageError("movietool " + std::string(command.name) + ": unexpected operand '" +
                                arguments.positionals[command.maxOperands] + "'" + hint);
  }
  for (const std::string& operand : arguments.positionals) {
    if (operand.empty()) throw movietool::UsageError("movietool " + std::string(command.name) + ": an operand is empty");
  }
  orva::Runtime runtime;
  movietool::ProgressBar progress(runtime, !arguments.has("quiet"));
  movietool::Context context{runtime, progress, progress.drawing()};
  return command.run(context, arguments);
}

}  // namespace

int main(int argc, char** argv) {
  // A frame is a megabyte or more, and a 32-bit allocator maps every block above 512 KiB
  // afresh and unmaps it when freed, so each frame paid page faults on new zeroed pages (a
  // third of `new`'s time). Big blocks from the heap, and up to 64 MiB of freed memory kept,
  // let one frame's buffers serve the next.
  mallopt(M_MMAP_MAX, 0);
  mallopt(M_TRIM_THRESHOLD, 64 << 20);
  // Other threads' arenas are heaps of 1 MiB on 32 bits, too small for a frame, so frames
  // freed there still came from fresh mappings (a decoding thread's pictures, an encoding
  // thread's buffers): one arena keeps them all in the heap above.
  mallopt(M_ARENA_MAX, 1);
  movietool::InstallCleanupOnSignals();
  std::vector<std::string> words(argv + (argc > 0 ? 1 : 0), argv + argc);
  if (words.empty()) {
    PrintToolHelp(stderr);
    return 2;
  }
  if (words[0] == "--version" || words[0] == "-V") {
    std::printf("movietool %s\n", MOVIETOOL_VERSION);
    return 0;
  }
  if (words[0] == "--help" || words[0] == "-h" || words[0] == "help") {
    if (words.size() > 1) {
      if (const Command* command = movietool::FindCommand(words[1])) {
        PrintCommandHelp(*command);
        return 0;
      }
    }
    PrintToolHelp(stdout);
    return 0;
  }
  const Command* command = movietool::FindCommand(words[0]);
  if (!command) {
    std::fprintf(stderr, "movietool: unknown command '%s' (see movietool --help)\n", words[0].c_str());
    return 2;
  }
  words.erase(words.begin());
  const std::string prefix = "movietool " + std::string(command->name) + ": ";
  try {
    return Run(*command, words);
  } catch (const movietool::UsageError& error) {
    std::fprintf(stderr, "%s\n", error.what());
    return 2;
  } catch (const movietool::Failure& error) {
    std::fprintf(stderr, "%s%s\n", prefix.c_str(), error.what());
    return 1;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s%s\n", prefix.c_str(), error.what());
    return 1;
  }
}
