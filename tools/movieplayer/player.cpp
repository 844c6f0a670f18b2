#include "player.h"

#include <SDL.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "api/QTVR.h"
#include "font.h"
#include "orva/host.h"

namespace movieplayer {

namespace {

constexpr int kBarHeight = 10;
constexpr int kStatusHeight = 14;
constexpr int kMinWidth = 320;
constexpr int kSampleRate = 48000;
constexpr int kChannels = 2;
constexpr int kChunkFrames = 1024;  // the device's buffer, and what each pull fills
constexpr int kVolumeStep = 32;     // of 256: eight steps from silence to full
constexpr int kClickSlop = 2;       // window pixels a click may move and stay a click

std::int64_t WallMicroseconds() {
  return static_cast<std::int64_t>(static_cast<double>(SDL_GetPerformanceCounter()) * 1e6 /
                                   static_cast<double>(SDL_GetPerformanceFrequency()));
}

std::string Clock(double seconds) {
  if (!(seconds > 0)) seconds = 0;
  const auto millis = static_cast<long long>(std::llround(seconds * 1000));
  char text[32];
  std::snprintf(text, sizeof text, "%lld:%02lld.%03lld", millis / 60000, millis / 1000 % 60, millis % 1000);
  return text;
}

// The audio device and the clock it gives the runtime: the frames the device has taken from
// the queue, so that the picture follows the sound actually played. Between the device's
// takes the clock runs on the wall clock for at most one buffer, so that it moves smoothly.
class AudioClock {
 public:
  bool open() {
    SDL_AudioSpec want{};
    want.freq = kSampleRate;
    want.format = AUDIO_S16SYS;
    want.channels = kChannels;
    want.samples = kChunkFrames;
    device_ = SDL_OpenAudioDevice(nullptr, 0, &want, nullptr, 0);
    if (device_ == 0) return false;
    SDL_PauseAudioDevice(device_, 0);
    return true;
  }
  void close() {
    if (device_ != 0) SDL_CloseAudioDevice(device_);
    device_ = 0;
  }
  bool isOpen() const { return device_ != 0; }

  std::int64_t fedFrames() const { return fed_; }
  std::int64_t playedFrames() const { return fed_ - queuedFrames(); }
  std::int64_t queuedFrames() const {
    return static_cast<std::int64_t>(SDL_GetQueuedAudioSize(device_)) / (kChannels * 2);
  }
  void queue(const std::vector<std::int16_t>& samples) {
    SDL_QueueAudio(device_, samples.data(), static_cast<Uint32>(samples.size() * sizeof(std::int16_t)));
    fed_ += static_cast<std::int64_t>(samples.size() / kChannels);
  }
  // Drops what is queued but not yet played: sound pulled for a time the movie has left
  // would otherwise play late by the queue's length.
  void dropQueued() {
    SDL_LockAudioDevice(device_);
    fed_ -= queuedFrames();
    SDL_ClearQueuedAudio(device_);
    SDL_UnlockAudioDevice(device_);
  }

  std::int64_t microseconds() {
    const std::int64_t played = fed_ - queuedFrames();
    const std::int64_t wall = WallMicroseconds();
    if (played != lastPlayed_) {
      lastPlayed_ = played;
      lastTake_ = wall;
    }
    constexpr std::int64_t chunk = std::int64_t{kChunkFrames} * 1000000 / kSampleRate;
    const std::int64_t now = played * 1000000 / kSampleRate + std::min(wall - lastTake_, chunk);
    last_ = std::max(last_, now);
    return last_;
  }

 private:
  SDL_AudioDeviceID device_ = 0;
  std::int64_t fed_ = 0;
  std::int64_t lastPlayed_ = -1;
  std::int64_t lastTake_ = 0;
  std::int64_t last_ = 0;
};

class Player {
 public:
  Player(orva::Runtime& runtime, const Options& options) : rt_(runtime), options_(options) {}
  bool clipboardUsesOpened() const { return clipboardUsed_; }
  ~Player();
  int run();

 private:
  bool openMovie();
  bool openWindow();
  void handle(const SDL_Event& event);
  void handleKey(const SDL_KeyboardEvent& key);
  void stepScript();
  void feedSound();
  void draw();
  void writeScreenshot(const std::filesystem::path& path);

  double position() { return rt_.get(player_, "Position").asDouble(); }
  double selStart() { return rt_.get(player_, "SelStart").asDouble(); }
  double selLength() { return rt_.get(player_, "SelLength").asDouble(); }
  void goTo(double seconds) { rt_.set(player_, "Position", seconds); }
  void select(double start, double end);
  void stepFrame(int direction, bool extend);
  double frameTime(double from, int direction);
  void edited() {
    unsaved_ = true;
    dirty_ = true;
    framesKnown_ = false;
  }
  void save();
  void seekToX(int x);
  void pictureArea(int& width, int& height);
  SDL_Rect pictureRect(int frameWidth, int frameHeight);
  void drawText(int x, int y, const std::string& text);
  // VR movies (the movie has VR nodes): a drag in the picture turns the view, + and - zoom,
  // a click on a link hot spot goes to its node, and the hot spot under the mouse shows.
  void vrPress(int x, int y);
  void vrTurn(int x, int y);
  void vrRelease(int x, int y);
  void vrHover(int x, int y);
  void vrZoom(int direction);
  void vrRedraw() { rt_.set(player_, "QTVRPan", rt_.get(player_, "QTVRPan").asDouble()); }
  bool viewPixel(int x, int y, int& i, int& j);
  UInt32 hotSpotAt(int x, int y);
  std::string vrStatus();

  orva::Runtime& rt_;
  const Options& options_;
  orva::Ref movie_;
  orva::Ref player_;
  AudioClock audio_;
  SDL_Window* window_ = nullptr;
  SDL_Renderer* renderer_ = nullptr;
  SDL_Texture* texture_ = nullptr;
  int textureWidth_ = 0, textureHeight_ = 0;
  int movieWidth_ = 0, movieHeight_ = 0;
  double rate_ = 1.0;
  bool running_ = true;
  bool unsaved_ = false;
  bool dragging_ = false;
  bool failed_ = false;
  bool framesKnown_ = false;
  bool clipboardUsed_ = false;
  bool vr_ = false;
  bool turning_ = false;  // the button went down in a VR picture
  bool turned_ = false;   // and has moved further than a click does
  int pressX_ = 0, pressY_ = 0;
  double pressPan_ = 0, pressTilt_ = 0;
  UInt32 hotSpot_ = 0;  // under the mouse
  SDL_Cursor* arrow_ = nullptr;
  SDL_Cursor* hand_ = nullptr;
  std::vector<std::int32_t> frameStarts_;
  std::int32_t timeScale_ = 600;
  // Drawing costs a frame's copy and scaling: done when the frame or what the window shows
  // about it changes, and for the status line's clock a few times a second.
  bool needsDraw();
  bool dirty_ = true;
  std::int64_t drawnFrame_ = -2;
  std::int64_t drawnAt_ = 0;
  std::int64_t frameIndex(double seconds);
  // --stats: while playing, the frames drawn, and the picture's time against the time of
  // the sound the device is playing (soundStart*: where the pulls last began again).
  void noteStats(double pictureTime);
  bool soundRestarts_ = true;
  double soundStartTime_ = 0;
  std::int64_t soundStartFrame_ = 0;
  std::int64_t lastFrameShown_ = -1, firstFrame_ = -1, lastFrame_ = -1, framesShown_ = 0;
  double worstOffset_ = 0, offsetSum_ = 0;
  std::int64_t offsetCount_ = 0;
  // The script's progress.
  std::size_t nextStep_ = 0;
  std::int64_t waitUntil_ = 0;
  bool waitingForEnd_ = false;
  std::string pendingShot_;
  bool shotAtTimeDone_ = false;
};

Player::~Player() {
  // The control lets go of the movie before the runtime's objects go.
  if (player_) rt_.setMoviePlayerMovie(player_, orva::Ref());
  rt_.setClock({});
  audio_.close();
  if (hand_) SDL_FreeCursor(hand_);
  if (arrow_) SDL_FreeCursor(arrow_);
  if (texture_) SDL_DestroyTexture(texture_);
  if (renderer_) SDL_DestroyRenderer(renderer_);
  if (window_) SDL_DestroyWindow(window_);
}

bool Player::openMovie() {
  movie_ = rt_.invoke(rt_.folderItem(options_.opened), "OpenEditableMovie").asObject();
  if (!movie_) {
    std::fprintf(stderr, "movieplayer: %s: not a movie file (it cannot be read as a movie)\n",
                 options_.file.c_str());
    return false;
  }
  const std::string warning = rt_.movieLoadWarning(movie_);
  if (!warning.empty()) std::fprintf(stderr, "movieplayer: warning: %s: %s\n", options_.file.c_str(), warning.c_str());
  // Quitting asks nothing and saves nothing: only ctrl+s writes the file.
  rt_.set(movie_, "SaveOnClose", false);
  player_ = rt_.newMoviePlayer();
  rt_.setMoviePlayerMovie(player_, movie_);
  rt_.set(player_, "EditingEnabled", true);
  timeScale_ = std::max(1, rt_.get(movie_, "TimeScale").asInteger());
  rt_.moviePlayerIdle(player_);
  const orva::PictureImage frame = rt_.moviePlayerFrame(player_);
  movieWidth_ = frame.width;
  movieHeight_ = frame.height;
  vr_ = rt_.get(player_, "QTVRNodeCount").asInteger() > 0;
  if (vr_) vrRedraw();  // the movie's own picture is empty: its first view
  return true;
}

bool Player::openWindow() {
  const int width = std::max(kMinWidth, movieWidth_);
  const int pictureHeight = movieWidth_ > 0 ? movieHeight_ * width / movieWidth_ : 0;
  const std::string title = "movieplayer - " + options_.file.filename().string();
  window_ = SDL_CreateWindow(title.c_str(), SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, width,
                             pictureHeight + kBarHeight + kStatusHeight, SDL_WINDOW_RESIZABLE);
  if (!window_) return false;
  renderer_ = SDL_CreateRenderer(window_, -1, 0);
  if (!renderer_) renderer_ = SDL_CreateRenderer(window_, -1, SDL_RENDERER_SOFTWARE);
  if (vr_) {
    // Without cursors (a display that has none) hot spots still show in the status line.
    arrow_ = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_ARROW);
    hand_ = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_HAND);
  }
  return renderer_ != nullptr;
}

void Player::pictureArea(int& width, int& height) {
  SDL_GetWindowSize(window_, &width, &height);
  height = std::max(0, height - kBarHeight - kStatusHeight);
}

// The picture keeps its shape: as large as the area allows, centred.
SDL_Rect Player::pictureRect(int frameWidth, int frameHeight) {
  int areaWidth = 0, areaHeight = 0;
  pictureArea(areaWidth, areaHeight);
  if (frameWidth <= 0 || frameHeight <= 0) return SDL_Rect{0, 0, 0, 0};
  const double scale =
      std::min(static_cast<double>(areaWidth) / frameWidth, static_cast<double>(areaHeight) / frameHeight);
  const int shownWidth = static_cast<int>(std::lround(frameWidth * scale));
  const int shownHeight = static_cast<int>(std::lround(frameHeight * scale));
  return SDL_Rect{(areaWidth - shownWidth) / 2, (areaHeight - shownHeight) / 2, shownWidth, shownHeight};
}

// The view's pixel under window pixel (x, y), false outside the picture.
bool Player::viewPixel(int x, int y, int& i, int& j) {
  const SDL_Rect shown = pictureRect(movieWidth_, movieHeight_);
  if (shown.w <= 0 || shown.h <= 0 || x < shown.x || y < shown.y || x >= shown.x + shown.w || y >= shown.y + shown.h)
    return false;
  i = static_cast<int>((x - shown.x + 0.5) * movieWidth_ / shown.w);
  j = static_cast<int>((y - shown.y + 0.5) * movieHeight_ / shown.h);
  return true;
}

// The runtime's pick, through the same VR instance the plugin's members reach.
UInt32 Player::hotSpotAt(int x, int y) {
  int i = 0, j = 0;
  auto mc = static_cast<MovieController>(rt_.moviePlayerController(player_));
  if (!viewPixel(x, y, i, j) || mc == nullptr) return 0;
  Track track = QTVRGetQTVRTrack(MCGetIndMovie(mc, 0), 1);
  QTVRInstance instance = nullptr;
  UInt32 id = 0;
  if (track == nullptr || QTVRGetQTVRInstance(&instance, track, mc) != noErr || instance == nullptr ||
      QTRuntimeVRPtToHotSpotID(instance, i, j, &id) != noErr)
    return 0;
  return id;
}

void Player::vrPress(int x, int y) {
  turning_ = true;
  turned_ = false;
  pressX_ = x;
  pressY_ = y;
  pressPan_ = rt_.get(player_, "QTVRPan").asDouble();
  pressTilt_ = rt_.get(player_, "QTVRTilt").asDouble();
}

// The view turns the way the mouse goes, from where the button went down: by the field of
// view over the picture's height at the middle pan/tilt speed (5), in proportion to it
// otherwise.
void Player::vrTurn(int x, int y) {
  const int dx = x - pressX_, dy = y - pressY_;
  if (!turned_ && std::abs(dx) <= kClickSlop && std::abs(dy) <= kClickSlop) return;
  turned_ = true;
  const SDL_Rect shown = pictureRect(movieWidth_, movieHeight_);
  const double speed = std::clamp(rt_.get(player_, "QTVRPanTiltSpeed").asInteger(), 1, 10) / 5.0;
  const double degrees = rt_.get(player_, "QTVRZoom").asDouble() / std::max(1, shown.h) * speed;
  // Pan grows to the left and tilt upwards.
  rt_.set(player_, "QTVRPan", pressPan_ - dx * degrees);
  rt_.set(player_, "QTVRTilt", pressTilt_ - dy * degrees);
}

void Player::vrRelease(int x, int y) {
  vrTurn(x, y);
  turning_ = false;
  if (turned_) return;
  // A click: a link hot spot goes to its node (others do nothing there), which then shows.
  if (const UInt32 id = hotSpotAt(x, y); id != 0) {
    rt_.invoke(player_, "QTVRTriggerHotSpot", {static_cast<std::int32_t>(id)});
    vrRedraw();
  }
  vrHover(x, y);
}

void Player::vrHover(int x, int y) {
  const UInt32 id = hotSpotAt(x, y);
  if (id == hotSpot_) return;
  hotSpot_ = id;
  dirty_ = true;
  if (SDL_Cursor* cursor = id != 0 ? hand_ : arrow_) SDL_SetCursor(cursor);
}

// + narrows the field of view (zooms in), - widens it, by a step that grows with the zoom
// speed: 15% at the middle speed (5).
void Player::vrZoom(int direction) {
  const double step = 1 + 0.03 * std::clamp(rt_.get(player_, "QTVRZoomSpeed").asInteger(), 1, 10);
  const double fov = rt_.get(player_, "QTVRZoom").asDouble();
  rt_.set(player_, "QTVRZoom", direction > 0 ? fov / step : fov * step);
}

std::string Player::vrStatus() {
  char text[96];
  std::snprintf(text, sizeof text, "NODE %d  PAN %.1f  TILT %.1f  FOV %.1f", rt_.get(player_, "QTVRNode").asInteger(),
                rt_.get(player_, "QTVRPan").asDouble(), rt_.get(player_, "QTVRTilt").asDouble(),
                rt_.get(player_, "QTVRZoom").asDouble());
  std::string status = text;
  if (hotSpot_ != 0) status += "  HOT " + std::to_string(hotSpot_);
  return status;
}

void Player::select(double start, double end) {
  if (end < start) std::swap(start, end);
  rt_.set(player_, "SelStart", start);
  rt_.set(player_, "SelLength", end - start);
}

double Player::frameTime(double from, int direction) {
  if (!framesKnown_) {
    frameStarts_.clear();
    const std::int32_t tracks = rt_.get(movie_, "TrackCount").asInteger();
    for (std::int32_t index = 1; index <= tracks && frameStarts_.empty(); ++index) {
      orva::Ref track = rt_.invoke(movie_, "Track", {index}).asObject();
      if (track && rt_.get(track, "MediaType").asString() == "vide" && rt_.get(track, "Enabled").asBoolean())
        frameStarts_ = rt_.trackSampleTimes(movie_, index, false);
    }
    framesKnown_ = true;
  }
  const auto units = static_cast<std::int64_t>(std::llround(from * timeScale_));
  std::int64_t target = units + direction * std::max<std::int64_t>(1, timeScale_ / 30);  // no video: 1/30 s
  if (direction > 0) {
    const auto next = std::upper_bound(frameStarts_.begin(), frameStarts_.end(), units);
    if (next != frameStarts_.end()) target = *next;
  } else {
    auto before = std::lower_bound(frameStarts_.begin(), frameStarts_.end(), units);
    if (before != frameStarts_.begin()) target = *--before;
  }
  const double duration = rt_.get(movie_, "Duration").asDouble();
  // A hair past the unit, as times are truncated to units on the way in.
  return std::clamp((static_cast<double>(target) + 1e-3) / timeScale_, 0.0, duration);
}

void Player::stepFrame(int direction, bool extend) {
  if (rt_.moviePlayerPlaying(player_)) rt_.moviePlayerStop(player_);
  const double now = position();
  const double to = frameTime(now, direction);
  if (extend) {
    // The end of the selection away from the current time stays put; without a selection it
    // grows from where the current time was.
    const double start = selStart(), length = selLength();
    double anchor = now;
    if (length > 0) anchor = std::fabs(now - start) < std::fabs(now - (start + length)) ? start + length : start;
    select(anchor, to);
  }
  goTo(to);
}

void Player::save() {
  if (!options_.canSave) {
    failed_ = true;
    std::fprintf(stderr, "movieplayer: %s is read-only; not saved (open it with -o OUT to save a copy)\n",
                 options_.file.c_str());
    return;
  }
  if (rt_.invoke(movie_, "CommitChanges").asBoolean()) {
    unsaved_ = false;
    std::fprintf(stderr, "movieplayer: saved %s\n", options_.opened.c_str());
  } else {
    failed_ = true;
    std::fprintf(stderr, "movieplayer: cannot save %s\n", options_.opened.c_str());
  }
}

void Player::handleKey(const SDL_KeyboardEvent& key) {
  const bool shift = (key.keysym.mod & KMOD_SHIFT) != 0;
  const bool ctrl = (key.keysym.mod & KMOD_CTRL) != 0;
  switch (key.keysym.sym) {
    case SDLK_SPACE:
      if (rt_.moviePlayerPlaying(player_)) {
        rt_.moviePlayerStop(player_);
      } else {
        rt_.moviePlayerPlay(player_, rate_);
      }
      break;
    case SDLK_LEFT: stepFrame(-1, shift); break;
    case SDLK_RIGHT: stepFrame(1, shift); break;
    case SDLK_i: {
      const double now = position(), end = selStart() + selLength();
      select(now, std::max(now, end));
      break;
    }
    case SDLK_o: {
      const double now = position(), start = selStart();
      select(std::min(start, now), now);
      break;
    }
    case SDLK_x:
      if (ctrl) rt_.invoke(player_, "Cut"), edited(), clipboardUsed_ = true;
      break;
    case SDLK_c:
      if (ctrl) rt_.invoke(player_, "Copy"), clipboardUsed_ = true;
      break;
    case SDLK_v:
      if (ctrl) rt_.invoke(player_, "Paste"), edited();
      break;
    case SDLK_z:
      if (ctrl) rt_.invoke(player_, "Undo"), edited();
      break;
    case SDLK_DELETE:
    case SDLK_BACKSPACE:
      rt_.invoke(player_, "Clear");
      edited();
      break;
    case SDLK_s:
      if (ctrl) save();
      break;
    case SDLK_UP:
    case SDLK_DOWN: {
      const int step = key.keysym.sym == SDLK_UP ? kVolumeStep : -kVolumeStep;
      rt_.set(player_, "Volume", std::clamp(rt_.get(player_, "Volume").asInteger() + step, 0, 256));
      break;
    }
    case SDLK_LEFTBRACKET:
    case SDLK_RIGHTBRACKET:
      // Kept here as well: the member sets the rate only while the movie plays, and the next
      // play starts at it.
      rate_ = std::clamp(key.keysym.sym == SDLK_LEFTBRACKET ? rate_ / 2 : rate_ * 2, 1.0 / 16, 16.0);
      rt_.set(player_, "Rate", rate_);
      break;
    case SDLK_l: rt_.set(player_, "PlaySelection", !rt_.get(player_, "PlaySelection").asBoolean()); break;
    case SDLK_PLUS:
    case SDLK_EQUALS:
    case SDLK_KP_PLUS:
      if (vr_) vrZoom(1);
      break;
    case SDLK_MINUS:
    case SDLK_KP_MINUS:
      if (vr_) vrZoom(-1);
      break;
    case SDLK_q: running_ = false; break;
    default: break;
  }
}

void Player::seekToX(int x) {
  int width = 0, height = 0;
  SDL_GetWindowSize(window_, &width, &height);
  const double duration = rt_.get(movie_, "Duration").asDouble();
  goTo(std::clamp((x + 0.5) / std::max(1, width), 0.0, 1.0) * duration);
}

void Player::handle(const SDL_Event& event) {
  int areaWidth = 0, areaHeight = 0;
  switch (event.type) {
    case SDL_QUIT: running_ = false; return;
    case SDL_WINDOWEVENT: dirty_ = true; return;  // resized or uncovered: drawn again
    case SDL_KEYDOWN: handleKey(event.key); break;
    case SDL_MOUSEBUTTONDOWN:
      pictureArea(areaWidth, areaHeight);
      if (event.button.button == SDL_BUTTON_LEFT && event.button.y >= areaHeight &&
          event.button.y < areaHeight + kBarHeight) {
        dragging_ = true;
        seekToX(event.button.x);
      } else if (vr_ && event.button.button == SDL_BUTTON_LEFT && event.button.y < areaHeight) {
        vrPress(event.button.x, event.button.y);
      }
      break;
    case SDL_MOUSEMOTION:
      if (dragging_) {
        seekToX(event.motion.x);
      } else if (turning_) {
        vrTurn(event.motion.x, event.motion.y);
      } else {
        // Moving over the picture changes nothing but what the status line tells.
        if (vr_) vrHover(event.motion.x, event.motion.y);
        return;
      }
      break;
    case SDL_MOUSEBUTTONUP:
      if (turning_) vrRelease(event.button.x, event.button.y);
      dragging_ = false;
      break;
    default: return;
  }
  // Whatever the user did may have sent the movie elsewhere: sound queued for where it was
  // would play late.
  if (audio_.isOpen()) audio_.dropQueued();
  soundRestarts_ = true;
  dirty_ = true;
}

void Player::stepScript() {
  if (waitUntil_ != 0) {
    if (WallMicroseconds() < waitUntil_) return;
    waitUntil_ = 0;
  }
  if (waitingForEnd_) {
    if (rt_.moviePlayerPlaying(player_)) return;
    waitingForEnd_ = false;
  }
  if (!pendingShot_.empty() || nextStep_ >= options_.script.size()) return;
  const ScriptStep& step = options_.script[nextStep_++];
  SDL_Event event{};
  switch (step.kind) {
    case ScriptStep::Kind::Key: {
      const SDL_Keycode code = SDL_GetKeyFromName(step.key.c_str());
      if (code == SDLK_UNKNOWN) {
        std::fprintf(stderr, "movieplayer: --keys: unknown key '%s'\n", step.key.c_str());
        failed_ = true;
        running_ = false;
        return;
      }
      event.type = SDL_KEYDOWN;
      event.key.state = SDL_PRESSED;
      event.key.keysym.sym = code;
      event.key.keysym.scancode = SDL_GetScancodeFromKey(code);
      event.key.keysym.mod = static_cast<Uint16>((step.shift ? KMOD_LSHIFT : 0) | (step.ctrl ? KMOD_LCTRL : 0));
      SDL_PushEvent(&event);
      event.type = SDL_KEYUP;
      event.key.state = SDL_RELEASED;
      SDL_PushEvent(&event);
      break;
    }
    case ScriptStep::Kind::Seek: {
      int width = 0, height = 0, areaWidth = 0, areaHeight = 0;
      SDL_GetWindowSize(window_, &width, &height);
      pictureArea(areaWidth, areaHeight);
      const double duration = rt_.get(movie_, "Duration").asDouble();
      const int x = duration > 0 ? std::clamp(static_cast<int>(step.seconds / duration * width), 0, width - 1) : 0;
      event.type = SDL_MOUSEBUTTONDOWN;
      event.button.button = SDL_BUTTON_LEFT;
      event.button.state = SDL_PRESSED;
      event.button.x = x;
      event.button.y = areaHeight + kBarHeight / 2;
      SDL_PushEvent(&event);
      event.type = SDL_MOUSEBUTTONUP;
      event.button.state = SDL_RELEASED;
      SDL_PushEvent(&event);
      break;
    }
    case ScriptStep::Kind::Drag:
    case ScriptStep::Kind::Click: {
      event.type = SDL_MOUSEBUTTONDOWN;
      event.button.button = SDL_BUTTON_LEFT;
      event.button.state = SDL_PRESSED;
      event.button.clicks = 1;
      event.button.x = step.x;
      event.button.y = step.y;
      SDL_PushEvent(&event);
      // A hand's drag arrives as a run of motions: eight of them, evenly spaced.
      constexpr int kMoves = 8;
      for (int k = 1; step.kind == ScriptStep::Kind::Drag && k <= kMoves; ++k) {
        SDL_Event motion{};
        motion.type = SDL_MOUSEMOTION;
        motion.motion.state = SDL_BUTTON_LMASK;
        motion.motion.x = step.x + (step.x1 - step.x) * k / kMoves;
        motion.motion.y = step.y + (step.y1 - step.y) * k / kMoves;
        motion.motion.xrel = (step.x1 - step.x) / kMoves;
        motion.motion.yrel = (step.y1 - step.y) / kMoves;
        SDL_PushEvent(&motion);
      }
      event.type = SDL_MOUSEBUTTONUP;
      event.button.state = SDL_RELEASED;
      event.button.x = step.x1;
      event.button.y = step.y1;
      SDL_PushEvent(&event);
      break;
    }
    case ScriptStep::Kind::Wait:
      waitUntil_ = WallMicroseconds() + static_cast<std::int64_t>(step.seconds * 1e6);
      break;
    case ScriptStep::Kind::WaitEnd: waitingForEnd_ = true; break;
    case ScriptStep::Kind::Shot: pendingShot_ = step.path; break;
    case ScriptStep::Kind::Size:
      SDL_SetWindowSize(window_, step.width, step.height);
      dirty_ = true;
      break;
  }
}

void Player::feedSound() {
  if (!audio_.isOpen()) return;
  std::vector<std::int16_t> samples(static_cast<std::size_t>(kChunkFrames) * kChannels);
  // Four buffers (85 ms) ahead of the device, to ride out a slow frame on a busy machine.
  // The queue's length costs no sync (the clock counts what the device took, and actions
  // drop what is queued); only a volume change is heard that much later.
  while (audio_.queuedFrames() < 4 * kChunkFrames) {
    if (soundRestarts_ && rt_.moviePlayerPlaying(player_)) {
      soundRestarts_ = false;
      soundStartTime_ = rt_.moviePlayerTime(player_);
      soundStartFrame_ = audio_.fedFrames();
    }
    rt_.pullMoviePlayerSound(player_, samples.data(), kChunkFrames, kSampleRate, kChannels);
    audio_.queue(samples);
  }
}

std::int64_t Player::frameIndex(double seconds) {
  frameTime(seconds, 1);  // learns the frames' times
  const auto units = static_cast<std::int32_t>(std::llround(seconds * timeScale_));
  return std::upper_bound(frameStarts_.begin(), frameStarts_.end(), units) - frameStarts_.begin();
}

bool Player::needsDraw() {
  const std::int64_t frame = frameIndex(rt_.moviePlayerTime(player_));
  const std::int64_t now = WallMicroseconds();
  if (!dirty_ && pendingShot_.empty() && frame == drawnFrame_ && now - drawnAt_ < 100000) return false;
  dirty_ = false;
  drawnFrame_ = frame;
  drawnAt_ = now;
  return true;
}

void Player::noteStats(double pictureTime) {
  if (!options_.stats || !rt_.moviePlayerPlaying(player_)) return;
  const std::int64_t frame = frameIndex(pictureTime);
  if (firstFrame_ < 0) firstFrame_ = frame;
  lastFrame_ = frame;
  if (frame != lastFrameShown_) ++framesShown_, lastFrameShown_ = frame;
  if (audio_.isOpen() && !soundRestarts_) {
    const double heard = soundStartTime_ + static_cast<double>(audio_.playedFrames() - soundStartFrame_) /
                                               kSampleRate * rt_.get(player_, "Rate").asDouble();
    const double offset = std::fabs(pictureTime - heard);
    worstOffset_ = std::max(worstOffset_, offset);
    offsetSum_ += offset;
    ++offsetCount_;
  }
}

void Player::drawText(int x, int y, const std::string& text) {
  constexpr int scale = 2;
  for (char c : text) {
    const std::uint8_t* rows = GlyphRows(c);
    for (int row = 0; row < 5; ++row) {
      for (int column = 0; column < 3; ++column) {
        if ((rows[row] >> (2 - column)) & 1) {
          const SDL_Rect dot{x + column * scale, y + row * scale, scale, scale};
          SDL_RenderFillRect(renderer_, &dot);
        }
      }
    }
    x += 4 * scale;
  }
}

void Player::draw() {
  int width = 0, height = 0, areaWidth = 0, areaHeight = 0;
  SDL_GetWindowSize(window_, &width, &height);
  pictureArea(areaWidth, areaHeight);
  SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
  SDL_RenderClear(renderer_);
  const orva::PictureImage frame = rt_.moviePlayerFrame(player_);
  if (frame.width > 0 && frame.height > 0) {
    if (!texture_ || textureWidth_ != frame.width || textureHeight_ != frame.height) {
      if (texture_) SDL_DestroyTexture(texture_);
      texture_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, frame.width,
                                   frame.height);
      textureWidth_ = frame.width;
      textureHeight_ = frame.height;
    }
    SDL_UpdateTexture(texture_, nullptr, frame.argb.data(), frame.width * 4);
    const SDL_Rect target = pictureRect(frame.width, frame.height);
    SDL_RenderCopy(renderer_, texture_, nullptr, &target);
  }
  const double duration = rt_.get(movie_, "Duration").asDouble();
  const double now = rt_.moviePlayerTime(player_);
  noteStats(now);
  const double start = selStart(), length = selLength();
  auto xOf = [&](double seconds) {
    return duration > 0 ? static_cast<int>(std::clamp(seconds / duration, 0.0, 1.0) * width) : 0;
  };
  const SDL_Rect bar{0, areaHeight, width, kBarHeight};
  SDL_SetRenderDrawColor(renderer_, 60, 60, 60, 255);
  SDL_RenderFillRect(renderer_, &bar);
  if (length > 0) {
    const SDL_Rect selection{xOf(start), areaHeight, std::max(1, xOf(start + length) - xOf(start)), kBarHeight};
    SDL_SetRenderDrawColor(renderer_, 70, 110, 200, 255);
    SDL_RenderFillRect(renderer_, &selection);
  }
  const SDL_Rect played{0, areaHeight + kBarHeight / 2 - 1, xOf(now), 2};
  SDL_SetRenderDrawColor(renderer_, 200, 200, 200, 255);
  SDL_RenderFillRect(renderer_, &played);
  const SDL_Rect marker{std::min(xOf(now), width - 2), areaHeight, 2, kBarHeight};
  SDL_SetRenderDrawColor(renderer_, 255, 255, 255, 255);
  SDL_RenderFillRect(renderer_, &marker);
  char rate[32];
  std::snprintf(rate, sizeof rate, "%g", rate_);
  const std::int32_t volume = rt_.get(player_, "Volume").asInteger();
  std::string status = Clock(now) + " / " + Clock(duration) + "  SEL " + Clock(start) + "+" + Clock(length) +
                       "  RATE " + rate + "  VOL " + std::to_string(volume * 100 / 256) + "%";
  if (rt_.get(player_, "PlaySelection").asBoolean()) status += "  [SEL]";
  if (unsaved_) status += "  *";
  if (vr_) status = vrStatus();  // a VR movie has no time to tell
  SDL_SetRenderDrawColor(renderer_, 220, 220, 220, 255);
  drawText(4, areaHeight + kBarHeight + 2, status);

  if (options_.screenshotAt && !shotAtTimeDone_ && now + 1e-9 >= *options_.screenshotAt) {
    shotAtTimeDone_ = true;
    writeScreenshot(options_.screenshotPath);
  }
  if (!pendingShot_.empty()) {
    writeScreenshot(pendingShot_);
    pendingShot_.clear();
  }
  SDL_RenderPresent(renderer_);
}

void Player::writeScreenshot(const std::filesystem::path& path) {
  int width = 0, height = 0;
  SDL_GetRendererOutputSize(renderer_, &width, &height);
  orva::PictureImage image;
  image.width = width;
  image.height = height;
  image.argb.resize(static_cast<std::size_t>(width) * height);
  if (SDL_RenderReadPixels(renderer_, nullptr, SDL_PIXELFORMAT_ARGB8888, image.argb.data(), width * 4) != 0) {
    std::fprintf(stderr, "movieplayer: cannot read the window for %s: %s\n", path.c_str(), SDL_GetError());
    failed_ = true;
    return;
  }
  for (std::uint32_t& pixel : image.argb) pixel |= 0xFF000000u;
  try {
    rt_.savePicture(rt_.pictureFromPixels(image), path);
    // The time shown, so that a reader can tell which frame the window holds; for a VR movie
    // the view.
    std::string view;
    if (vr_) {
      char text[128];
      std::snprintf(text, sizeof text, " (node %d, pan %.4f, tilt %.4f, field of view %.4f)",
                    rt_.get(player_, "QTVRNode").asInteger(), rt_.get(player_, "QTVRPan").asDouble(),
                    rt_.get(player_, "QTVRTilt").asDouble(), rt_.get(player_, "QTVRZoom").asDouble());
      view = text;
    }
    std::fprintf(stderr, "movieplayer: screenshot at %.6f s written to %s%s\n", rt_.moviePlayerTime(player_),
                 path.c_str(), view.c_str());
  } catch (const orva::Error& error) {
    std::fprintf(stderr, "movieplayer: cannot write %s: %s\n", path.c_str(), error.what());
    failed_ = true;
  }
}

int Player::run() {
  if (!openMovie()) return 1;
  if (!openWindow()) {
    std::fprintf(stderr, "movieplayer: cannot open a window: %s\n", SDL_GetError());
    return 3;
  }
  if (audio_.open()) {
    rt_.setClock([this] { return audio_.microseconds(); });
  } else {
    // No sound to follow: the picture keeps the system's time.
    std::fprintf(stderr, "movieplayer: no sound: %s\n", SDL_GetError());
  }
  while (running_) {
    SDL_Event event;
    while (running_ && SDL_PollEvent(&event)) handle(event);
    if (!running_) break;
    stepScript();
    rt_.moviePlayerIdle(player_);
    feedSound();
    // After a frame's work the next may be due already: only an idle turn waits.
    if (needsDraw()) {
      draw();
    } else {
      SDL_Delay(4);
    }
  }
  if (options_.stats) {
    std::fprintf(stderr, "movieplayer: stats: frames %lld shown of %lld, A/V offset worst %.1f ms mean %.1f ms\n",
                 static_cast<long long>(framesShown_),
                 static_cast<long long>(firstFrame_ < 0 ? 0 : lastFrame_ - firstFrame_ + 1), worstOffset_ * 1000,
                 offsetCount_ > 0 ? offsetSum_ / offsetCount_ * 1000 : 0.0);
  }
  if (unsaved_) std::fprintf(stderr, "movieplayer: unsaved edits to %s were left unsaved\n", options_.file.c_str());
  return failed_ ? 1 : 0;
}

}  // namespace

int RunPlayer(const Options& options, bool& clipboardUsesOpened) {
  orva::Runtime runtime;
  Player player(runtime, options);
  const int result = player.run();
  clipboardUsesOpened = player.clipboardUsesOpened();
  return result;
}

}  // namespace movieplayer
