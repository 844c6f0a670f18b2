// The player's window: the host's MoviePlayer control drawn into an SDL window, its sound
// fed to an SDL audio device, and the keys and clicks of a movie player with editing, each
// turned into the plugin's MoviePlayer and EditableMovie members called by name.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "script.h"

namespace movieplayer {

struct Options {
  std::filesystem::path file;     // what the user named
  std::filesystem::path opened;   // what the player opened (file, the -o copy or a private copy)
  bool canSave = true;            // false for a private copy of a read-only file
  std::vector<ScriptStep> script;
  std::optional<double> screenshotAt;  // with screenshotPath: the first frame at or past it
  std::filesystem::path screenshotPath;
  bool stats = false;  // at the end, how playing went (bench/ reads it)
};

// Exit codes: 0 quit, 1 failed (the movie, a save), 3 no window could be opened.
// clipboardUsesOpened tells whether a cut or copy put on the clipboard a movie whose media
// is in the opened file, so that the file must outlive the player for a later paste.
int RunPlayer(const Options& options, bool& clipboardUsesOpened);

}  // namespace movieplayer
