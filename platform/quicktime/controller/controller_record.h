// A movie controller as the runtime keeps it. A MovieController is the address of a
// ControllerRecord; every call finds it among the live controllers before using it, and
// finds its movie again in the movie registry, so a movie disposed behind the controller's
// back reads as no movie rather than a dangling one.
#pragma once

#include <cstdint>
#include <vector>

#include "api/Components.h"
#include "components/component_manager.h"
#include "movies/movie_registry.h"

namespace qt::controller {

struct ControllerRecord : ComponentInstanceObject {
  Movie movie = nullptr;
  bool editingEnabled = false;
  bool playSelection = false;
  bool looping = false;
  SInt32 flags = 0;                  // mcActionGetFlags
  SInt32 explicitFlags = 0;          // the flags a caller marked as set on purpose
  SInt16 volume = 0x100;             // 8.8; negative: muted
  Fixed playRate = 0x10000;          // the rate mcActionPlay last started
  std::vector<MovieEditState> undo;  // oldest first; each restores the movie before one edit
  GWorldPtr offscreen = nullptr;
  int64_t drawnTime = -1;  // the movie time last drawn; -1: nothing drawn since a change
  // The sound mixer's place: the movie time (in the movie's scale, fractional) the next
  // pulled frame sounds at, and the movie time it followed when it last looked.
  double soundTime = 0.0;
  int64_t soundFollowed = -1;
};

// The live controller behind a reference, or nil.
ControllerRecord* FindController(MovieController mc);
// The controller's movie if it is still alive, else nil.
movies::MovieRecord* MovieOf(ControllerRecord& controller);

// Movie time in the movie's own scale, after the end, selection and looping rules.
int64_t SettledTime(ControllerRecord& controller, movies::MovieRecord& movie);
void GoToTime(ControllerRecord& controller, movies::MovieRecord& movie, int64_t time);
// Draws the picture at the current time into the offscreen, if it changed.
void DrawCurrent(ControllerRecord& controller, movies::MovieRecord& movie);
// Makes the offscreen for the controller's movie (none without one).
void RemakeOffscreen(ControllerRecord& controller, const Rect* movieRect);
void DropUndo(ControllerRecord& controller);
// Gives up the sound mixer's files and windows for the controller (controller_sound.cpp).
void ForgetSound(const ControllerRecord& controller);

}  // namespace qt::controller
