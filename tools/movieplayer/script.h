// What --keys drives the player with: the same keys and clicks a person gives, pushed on
// SDL's event queue one step at a time, so that a test or a server runs the player as it
// runs at a desk.
#pragma once

#include <string>
#include <vector>

namespace movieplayer {

struct ScriptStep {
  enum class Kind {
    Key,      // key (an SDL key name) with modifiers
    Seek,     // a click on the time bar where it shows seconds
    Wait,     // seconds of running the player
    WaitEnd,  // until the movie stops playing by itself
    Shot,     // a picture of the window, once the next frame is drawn, to path
    Size,     // the window resized to width x height, as a window manager does
    Drag,     // the left button pressed at (x, y), moved to (x1, y1) and let go there
    Click,    // the left button pressed and let go at (x, y)
  };
  Kind kind = Kind::Key;
  std::string key;
  bool shift = false;
  bool ctrl = false;
  double seconds = 0;
  std::string path;
  int width = 0, height = 0;
  int x = 0, y = 0, x1 = 0, y1 = 0;  // window pixels, (0, 0) its top left
};

// Words separated by blanks: a key name ("space", "right", "x", "[") with "shift+" or
// "ctrl+" before it, "NAME*N" for N presses, "seek:SECONDS", "wait:SECONDS", "end",
// "shot:PATH", "size:WIDTHxHEIGHT", "drag:X,Y,X1,Y1", "click:X,Y" (window pixels). Throws std::invalid_argument naming the word it cannot read.
std::vector<ScriptStep> ParseScript(const std::string& text);

}  // namespace movieplayer
