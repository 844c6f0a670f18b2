// MoviePlayer: position, volume, rate, editing, selection and the edit commands, straight
// onto the control's movie controller. Two guards: the controller guard needs a controller,
// the movie guard also its movie; a guarded getter gives 0 and a setter or method does
// nothing.
#include "player/movie_player.h"

#include <cmath>

#include "frame/conversions.h"
#include "frame/toolbox.h"

namespace {

struct Player {
  MovieController controller = nullptr;
  Movie movie = nullptr;
};

Player ControllerOf(HostObject self) { return {getMoviePlayerController(self), nullptr}; }

Player MovieOf(HostObject self) {
  Player p = ControllerOf(self);
  if (p.controller != nullptr) p.movie = MCGetIndMovie(p.controller, 0);
  return p;
}

void* AsParameter(int32_t value) { return reinterpret_cast<void*>(static_cast<intptr_t>(value)); }

// Below 0 goes to 0; there is no upper limit: a time past the end goes to the controller.
void SetTime(HostObject self, SInt16 action, double seconds) {
  const Player p = MovieOf(self);
  if (p.movie == nullptr) return;
  if (seconds < 0.0) seconds = 0.0;
  const TimeScale scale = GetMovieTimeScale(p.movie);
  const int64_t time = SecondsToWideTime(seconds, scale);
  TimeRecord record{};
  record.value.lo = static_cast<UInt32>(time);
  record.value.hi = 0;
  record.scale = scale;
  record.base = GetMovieTimeBase(p.movie);
  MCDoAction(p.controller, action, &record);
}

// The record starts zeroed, so a controller that fills nothing reads as 0 rather than as
// whatever the stack held (a zero scale then gives 0, not a division by zero).
double GetSelection(HostObject self, SInt16 action) {
  const Player p = ControllerOf(self);
  if (p.controller == nullptr) return 0.0;
  TimeRecord record{};
  MCDoAction(p.controller, action, &record);
  if (record.scale == 0) return 0.0;
  return static_cast<double>(record.value.lo) / static_cast<double>(record.scale);
}

SInt32 ControllerInfo(const Player& p) {
  SInt32 flags = 0;  // a controller that does not answer reads as no flags
  MCGetControllerInfo(p.controller, &flags);
  return flags;
}

// The copied or cut segment goes onto the scrap and is disposed of here.
void ToScrap(Movie segment) {
  if (segment == nullptr) return;
  PutMovieOnScrap(segment, 0);
  DisposeMovie(segment);
}

}  // namespace

double MoviePlayerGetPosition(HostObject self, uint32_t) {
  const Player p = ControllerOf(self);
  if (p.controller == nullptr) {
    OutputDebugStringA("playerGetPosition: ctl == nil\r\n");
    return 0.0;
  }
  TimeScale scale = 1000;
  const TimeValue time = MCGetCurrentTime(p.controller, &scale);
  return scale != 0 ? TimeToSeconds(time, scale) : 0.0;
}

void MoviePlayerSetPosition(HostObject self, uint32_t, double seconds) { SetTime(self, mcActionGoToTime, seconds); }

int32_t MoviePlayerGetVolume(HostObject self, uint32_t) {
  const Player p = MovieOf(self);
  if (p.movie == nullptr) return 0;
  // The controller writes a 16-bit volume into the low half: a muted (negative) volume
  // reads as its unsigned value.
  int32_t v = 0;
  MCDoAction(p.controller, mcActionGetVolume, &v);
  return v;
}

void MoviePlayerSetVolume(HostObject self, uint32_t, int32_t volume) {
  const Player p = MovieOf(self);
  if (p.movie == nullptr) return;
  if (volume < 0) volume = 0;
  if (volume > 256) volume = 256;
  MCDoAction(p.controller, mcActionSetVolume, AsParameter(volume));
}

double MoviePlayerGetRate(HostObject self, uint32_t) {
  const Player p = MovieOf(self);
  if (p.movie == nullptr) return 0.0;
  return GetMovieRate(p.movie) / 65536.0;
}

// Acts only while the movie plays: setting the rate never starts playback.
void MoviePlayerSetRate(HostObject self, uint32_t, double rate) {
  const Player p = MovieOf(self);
  if (p.movie == nullptr) return;
  if ((ControllerInfo(p) & mcInfoIsPlaying) == 0) return;
  const double scaled = std::trunc(rate * 65536.0);
  if (!(scaled >= -2147483648.0 && scaled < 2147483648.0)) return;  // no Fixed holds it
  SetMovieRate(p.movie, static_cast<Fixed>(scaled));
}

Boolean MoviePlayerGetEditingEnabled(HostObject self, uint32_t) {
  const Player p = MovieOf(self);
  if (p.movie == nullptr) return false;
  return (ControllerInfo(p) & mcInfoEditingEnabled) != 0;
}

void MoviePlayerSetEditingEnabled(HostObject self, uint32_t, Boolean enabled) {
  const Player p = MovieOf(self);
  if (p.movie == nullptr) return;
  MCEnableEditing(p.controller, enabled ? 1 : 0);
}

double MoviePlayerGetSelStart(HostObject self, uint32_t) { return GetSelection(self, mcActionGetSelectionBegin); }
void MoviePlayerSetSelStart(HostObject self, uint32_t, double seconds) {
  SetTime(self, mcActionSetSelectionBegin, seconds);
}
double MoviePlayerGetSelLength(HostObject self, uint32_t) { return GetSelection(self, mcActionGetSelectionDuration); }
void MoviePlayerSetSelLength(HostObject self, uint32_t, double seconds) {
  SetTime(self, mcActionSetSelectionDuration, seconds);
}

Boolean MoviePlayerGetPlaySelection(HostObject self, uint32_t) {
  const Player p = MovieOf(self);
  if (p.movie == nullptr) return false;
  Boolean on = 0;
  MCDoAction(p.controller, mcActionGetPlaySelection, &on);
  return on != 0;
}

void MoviePlayerSetPlaySelection(HostObject self, uint32_t, Boolean on) {
  const Player p = MovieOf(self);
  if (p.movie == nullptr) return;
  MCDoAction(p.controller, mcActionSetPlaySelection, AsParameter(on ? 1 : 0));
}

void MoviePlayerClear(HostObject self) {
  if (const Player p = MovieOf(self); p.movie != nullptr) MCClear(p.controller);
}

void MoviePlayerCopy(HostObject self) {
  if (const Player p = MovieOf(self); p.movie != nullptr) ToScrap(MCCopy(p.controller));
}

void MoviePlayerCut(HostObject self) {
  if (const Player p = MovieOf(self); p.movie != nullptr) ToScrap(MCCut(p.controller));
}

void MoviePlayerPaste(HostObject self) {
  if (const Player p = MovieOf(self); p.movie != nullptr) MCPaste(p.controller, nullptr);
}

void MoviePlayerTrim(HostObject self) {
  if (const Player p = MovieOf(self); p.movie != nullptr) MCTrimMovieSegment(p.controller);
}

void MoviePlayerUndo(HostObject self) {
  if (const Player p = MovieOf(self); p.movie != nullptr) MCUndo(p.controller);
}
