// movieplayer: plays a movie in a window with its sound and edits it, through the host's
// MoviePlayer control and the plugin's MoviePlayer and EditableMovie members.
#include <SDL.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

#include "orva/host.h"
#include "player.h"
#include "script.h"

namespace {

constexpr const char* kUsage =
    "usage: movieplayer FILE [-o OUT] [--keys \"KEYS\"] [--script FILE] [--screenshot-at SECONDS OUT.png]\n"
    "       [--stats]\n";

void PrintHelp() {
  std::printf("%s\n"
              "Plays FILE in a window with its sound and edits it.\n"
              "  space play/pause   left/right step a frame   shift+left/right extend the selection\n"
              "  i/o selection start/end here   click or drag the time bar to go there\n"
              "  ctrl+x/c/v cut/copy/paste (the clipboard movietool copy uses)   delete clear   ctrl+z undo\n"
              "  ctrl+s save   up/down volume   [ ] halve/double the rate   l play the selection only\n"
              "  q quit (unsaved edits stay unsaved)\n"
              "A VR movie: drag in the picture to turn the view, +/- zoom, click a link hot spot to go to\n"
              "its node.\n"
              "-o OUT copies FILE to OUT and opens and saves the copy. --keys (or --script, the same\n"
              "words from a file) drives the player: key names (shift+/ctrl+ before, *N to repeat),\n"
              "seek:SECONDS, wait:SECONDS, end (until playing stops), shot:OUT.png, drag:X,Y,X1,Y1,\n"
              "click:X,Y (window pixels).\n"
              "--screenshot-at writes the window once the movie reaches SECONDS; --stats tells at the\n"
              "end how many frames were shown while playing and how far the picture was from the sound.\n"
              "SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=disk run it without a display or sound card.\n",
              kUsage);
}

int UsageError(const std::string& message) {
  std::fprintf(stderr, "movieplayer: %s\n%s", message.c_str(), kUsage);
  return 2;
}

bool IsWritable(const std::filesystem::path& path) {
  struct stat info{};
  if (stat(path.c_str(), &info) != 0 || (info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) return false;
  return access(path.c_str(), W_OK) == 0;
}

// Removes the private copy of a read-only movie when the player ends.
struct PrivateCopy {
  std::filesystem::path path;
  ~PrivateCopy() {
    if (!path.empty()) std::filesystem::remove(path);
  }
};

}  // namespace

int main(int argc, char** argv) {
  // Each frame is megabytes in several buffers; a 32-bit allocator maps such blocks afresh
  // and unmaps them when freed, so every frame paid page faults. From the heap, and kept.
  mallopt(M_MMAP_MAX, 0);
  mallopt(M_TRIM_THRESHOLD, 64 << 20);
  // Other threads' arenas are heaps of 1 MiB on 32 bits, too small for a frame, so frames
  // freed there still came from fresh mappings (a decoding thread's pictures, an encoding
  // thread's buffers): one arena keeps them all in the heap above.
  mallopt(M_ARENA_MAX, 1);
  movieplayer::Options options;
  std::filesystem::path out;
  std::string keys;
  for (int i = 1; i < argc; ++i) {
    const std::string word = argv[i];
    auto next = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    if (word == "-h" || word == "--help") {
      PrintHelp();
      return 0;
    } else if (word == "--stats") {
      options.stats = true;
    } else if (word == "-o") {
      const char* value = next();
      if (!value || !*value) return UsageError("-o needs a file name");
      out = value;
    } else if (word == "--keys") {
      const char* value = next();
      if (!value) return UsageError("--keys needs its words");
      keys += std::string(" ") + value;
    } else if (word == "--script") {
      const char* value = next();
      if (!value) return UsageError("--script needs a file name");
      std::ifstream file(value);
      if (!file) return UsageError(std::string("cannot read ") + value + ": " + std::strerror(errno));
      std::ostringstream text;
      text << file.rdbuf();
      keys += " " + text.str();
    } else if (word == "--screenshot-at") {
      const char* at = next();
      const char* path = next();
      char* end = nullptr;
      const double seconds = at ? std::strtod(at, &end) : -1;
      if (!at || !path || *end != '\0' || !(seconds >= 0))
        return UsageError("--screenshot-at needs SECONDS (0 or more) and a file name");
      options.screenshotAt = seconds;
      options.screenshotPath = path;
    } else if (!word.empty() && word[0] == '-' && word != "-") {
      return UsageError("unknown option " + word);
    } else if (options.file.empty()) {
      options.file = word;
    } else {
      return UsageError("unexpected operand '" + word + "'");
    }
  }
  if (options.file.empty()) return UsageError("missing FILE");
  try {
    options.script = movieplayer::ParseScript(keys);
  } catch (const std::invalid_argument& error) {
    return UsageError(std::string("--keys: ") + error.what());
  }
  struct stat info{};
  if (stat(options.file.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || access(options.file.c_str(), R_OK) != 0) {
    std::fprintf(stderr, "movieplayer: %s: %s\n", options.file.c_str(),
                 errno != 0 ? std::strerror(errno) : "is not a regular file");
    return 1;
  }
  PrivateCopy privateCopy;
  std::error_code error;
  options.opened = options.file;
  if (!out.empty()) {
    if (std::filesystem::exists(out) && std::filesystem::equivalent(out, options.file, error)) {
      std::fprintf(stderr, "movieplayer: -o %s is FILE itself\n", out.c_str());
      return 1;
    }
    std::filesystem::copy_file(options.file, out, std::filesystem::copy_options::overwrite_existing, error);
    if (error) {
      std::fprintf(stderr, "movieplayer: cannot copy %s to %s: %s\n", options.file.c_str(), out.c_str(),
                   error.message().c_str());
      return 1;
    }
    chmod(out.c_str(), (info.st_mode & 0777) | S_IWUSR);
    options.opened = out;
  } else if (!IsWritable(options.file)) {
    // The movie is opened for reading and writing, so a read-only one is watched through a
    // private copy that nothing saves.
    privateCopy.path = std::filesystem::temp_directory_path() /
                       ("movieplayer-" + std::to_string(getpid()) + "-" + options.file.filename().string());
    std::filesystem::copy_file(options.file, privateCopy.path, std::filesystem::copy_options::overwrite_existing,
                               error);
    if (error) {
      std::fprintf(stderr, "movieplayer: cannot copy %s to read it: %s\n", options.file.c_str(),
                   error.message().c_str());
      return 1;
    }
    chmod(privateCopy.path.c_str(), S_IRUSR | S_IWUSR);
    options.opened = privateCopy.path;
    options.canSave = false;
  }
  if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) {
    std::fprintf(stderr, "movieplayer: cannot open a window: %s\n", SDL_GetError());
    return 3;
  }
  // Without a sound device the player still shows the movie.
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) std::fprintf(stderr, "movieplayer: no sound: %s\n", SDL_GetError());
  int result = 1;
  bool clipboardUsesOpened = false;
  try {
    result = movieplayer::RunPlayer(options, clipboardUsesOpened);
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "movieplayer: %s\n", failure.what());
    result = 1;
  }
  SDL_Quit();
  if (clipboardUsesOpened && !privateCopy.path.empty()) {
    // What was cut or copied refers to the copy's media: removing it would leave the
    // clipboard pointing at nothing.
    std::fprintf(stderr, "movieplayer: kept %s: the clipboard refers to it\n", privateCopy.path.c_str());
    privateCopy.path.clear();
  }
  return result;
}
