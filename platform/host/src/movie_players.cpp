// The headless MoviePlayer control: a movie controller of the media runtime, the host Movie
// it shows, and what host programs do with it (play, stop, mute, idle, read its picture and
// pull its sound).
#include <cmath>

#include "api/Components.h"
#include "api/MovieSound.h"
#include "api/QuickDraw.h"
#include "api/RuntimeHooks.h"
#include "state.h"

namespace orva {
namespace {

// Checks that the object is a live MoviePlayer, or of a class derived from it, and returns its
// block. The pointer leads into the object and holds no reference, so it must not outlast the
// caller's Ref.
MoviePlayerBlock* playerBlock(const Runtime::State& state, const Ref& object, const char* accessor) {
  const Class& playerClass = state.registry.hostClass(HostKind::MoviePlayer);
  if (!object || !state.isLive(object.get()) || !state.classOf(object.get())->isA(&playerClass))
    throw Error(std::string(accessor) + ": expects a live MoviePlayer");
  return reinterpret_cast<MoviePlayerBlock*>(blockOf(object.get(), playerClass));
}

MovieController controllerOf(const MoviePlayerBlock& block) { return static_cast<MovieController>(block.controller); }

// Called by the media runtime with the State given to setClock. An exception from the host's clock
// is caught here and does not unwind into the runtime.
std::int64_t readClock(void* refcon) {
  auto* state = static_cast<Runtime::State*>(refcon);
  try {
    return state && state->clock ? state->clock() : 0;
  } catch (...) {
    state->report("clock failed; time stands still");
    return 0;
  }
}

}  // namespace

// The controller starts without a movie and may be null if it could not be made, so the methods
// below test it before use. Volume 0x100 is 1.0 in 8.8 fixed point, full volume.
void Runtime::State::startMoviePlayer(void* object) {
  auto* block = reinterpret_cast<MoviePlayerBlock*>(blockOf(object, registry.hostClass(HostKind::MoviePlayer)));
  block->controller = NewMovieController(nullptr, nullptr, 0);
  block->volume = 0x100;
}

void Runtime::State::releaseMoviePlayer(void* object) {
  auto* block = reinterpret_cast<MoviePlayerBlock*>(blockOf(object, registry.hostClass(HostKind::MoviePlayer)));
  // The controller goes first because it may still refer to the movie, which the unlock below may
  // release.
  if (block->controller) DisposeMovieController(controllerOf(*block));
  block->controller = nullptr;
  if (void* movie = block->movie) {
    // Cleared before the unlock, so nothing that runs during the release finds the old pointer
    // here.
    block->movie = nullptr;
    unlock(movie);
  }
}

// Relies on construct having set up the controller already: it either insists on that controller
// or disposes of it. A player without one still holds a movie, but play, stop, mute and idle do
// nothing.
Ref Runtime::newMoviePlayer(bool withController) {
  Ref player = Ref::adopt(state_->construct(state_->registry.hostClass(HostKind::MoviePlayer)));
  MoviePlayerBlock* block = playerBlock(*state_, player, "newMoviePlayer");
  if (withController && !block->controller) throw Error("newMoviePlayer: no memory for a movie controller");
  if (!withController && block->controller) {
    DisposeMovieController(controllerOf(*block));
    block->controller = nullptr;
  }
  return player;
}

// Everything that can refuse the movie comes before the block changes, so a throw leaves the old
// movie recorded and its lock in place. An empty Ref detaches the current movie.
void Runtime::setMoviePlayerMovie(const Ref& player, const Ref& movie) {
  MoviePlayerBlock* block = playerBlock(*state_, player, "setMoviePlayerMovie");
  ::Movie toolboxMovie = nullptr;
  if (movie) {
    const Class& movieClass = state_->registry.hostClass(HostKind::Movie);
    if (!state_->isLive(movie.get()) || !state_->classOf(movie.get())->isA(&movieClass))
      throw Error("setMoviePlayerMovie: expects a live Movie");
    toolboxMovie = static_cast<::Movie>(reinterpret_cast<MovieBlock*>(blockOf(movie.get(), movieClass))->movie);
    if (!toolboxMovie) throw Error("setMoviePlayerMovie: the Movie holds no movie");
  }
  if (block->controller) {
    if (ComponentResult result = MCSetMovie(controllerOf(*block), toolboxMovie, nullptr, Point{}))
      throw Error("setMoviePlayerMovie: the controller refused the movie (" + std::to_string(result) + ")");
  }
  // The new movie is locked before the old one is unlocked, so setting the same movie again never
  // drops the player's hold in between.
  if (movie) state_->lock(movie.get());
  if (void* old = block->movie) state_->unlock(old);
  block->movie = movie.get();
}

// Retains instead of adopting, because the player keeps the lock it took in setMoviePlayerMovie.
Ref Runtime::moviePlayerMovie(const Ref& player) const {
  return Ref::retain(playerBlock(*state_, player, "moviePlayerMovie")->movie);
}

// The rate becomes 16.16 fixed point, cut toward zero: 1.5 gives 98304 and -1.0 gives -65536,
// which plays backwards.
void Runtime::moviePlayerPlay(const Ref& player, double rate) {
  MoviePlayerBlock* block = playerBlock(*state_, player, "moviePlayerPlay");
  if (!block->controller) return;
  const auto fixed = static_cast<Fixed>(std::trunc(rate * 65536.0));
  // mcActionPlay takes the rate itself in the pointer argument, not an address. Going through
  // intptr_t keeps the sign of a negative rate.
  MCDoAction(controllerOf(*block), mcActionPlay, reinterpret_cast<void*>(static_cast<intptr_t>(fixed)));
}

void Runtime::moviePlayerStop(const Ref& player) {
  MoviePlayerBlock* block = playerBlock(*state_, player, "moviePlayerStop");
  // The null argument is a rate of 0, which stops the movie.
  if (block->controller) MCDoAction(controllerOf(*block), mcActionPlay, nullptr);
}

bool Runtime::moviePlayerPlaying(const Ref& player) const {
  MoviePlayerBlock* block = playerBlock(*state_, player, "moviePlayerPlaying");
  SInt32 info = 0;
  return block->controller && MCGetControllerInfo(controllerOf(*block), &info) == noErr && (info & mcInfoIsPlaying);
}

// Muting is kept in the sign of the volume, as the toolbox does, so the loudness survives it: 0x80
// is muted as -0x80 and unmuted as 0x80 again.
void Runtime::setMoviePlayerMuted(const Ref& player, bool muted) {
  MoviePlayerBlock* block = playerBlock(*state_, player, "setMoviePlayerMuted");
  if (!block->controller) return;
  SInt16 volume = 0;
  MCDoAction(controllerOf(*block), mcActionGetVolume, &volume);
  // A volume of 0 has no negative: muting it keeps full volume for the unmute.
  const SInt16 loud = volume < 0 ? static_cast<SInt16>(-volume) : (volume == 0 ? SInt16{0x100} : volume);
  const SInt16 wanted = muted ? static_cast<SInt16>(-loud) : loud;
  // Nothing is sent when the sign already matches, so unmuting a player whose volume is 0 leaves
  // it at 0.
  if (muted == (volume < 0) && !(muted && volume == 0)) return;
  MCDoAction(controllerOf(*block), mcActionSetVolume, reinterpret_cast<void*>(static_cast<intptr_t>(wanted)));
}

bool Runtime::moviePlayerMuted(const Ref& player) const {
  MoviePlayerBlock* block = playerBlock(*state_, player, "moviePlayerMuted");
  SInt16 volume = 0;
  // A negative volume means muted; a volume of 0 is silent but does not count. Without a
  // controller the answer is false.
  return block->controller && MCDoAction(controllerOf(*block), mcActionGetVolume, &volume) == noErr && volume < 0;
}

// The controller advances its movie only when given time, so a host program must call this
// regularly while playing.
void Runtime::moviePlayerIdle(const Ref& player) {
  MoviePlayerBlock* block = playerBlock(*state_, player, "moviePlayerIdle");
  if (block->controller) MCIdle(controllerOf(*block));
}

double Runtime::moviePlayerTime(const Ref& player) const {
  MoviePlayerBlock* block = playerBlock(*state_, player, "moviePlayerTime");
  if (!block->controller) return 0.0;
  TimeScale scale = 0;
  const TimeValue time = MCGetCurrentTime(controllerOf(*block), &scale);
  // Turns time units into seconds: 900 at a scale of 600 is 1.5. A scale of 0 gives 0.0 instead of
  // a division by zero.
  return scale > 0 ? static_cast<double>(time) / scale : 0.0;
}

// Copies the controller's picture into an image of its own, so the result stays valid when the
// controller draws again. Without a controller, a world or a pixel map the image is returned
// unfilled.
PictureImage Runtime::moviePlayerFrame(const Ref& player) const {
  MoviePlayerBlock* block = playerBlock(*state_, player, "moviePlayerFrame");
  PictureImage image;
  GWorldPtr world = block->controller ? MCGetControllerPort(controllerOf(*block)) : nullptr;
  PixMapHandle pixMap = world ? GetGWorldPixMap(world) : nullptr;
  if (!pixMap) return image;
  Rect bounds{};
  GetPortBounds(world, &bounds);
  image.width = bounds.right - bounds.left;
  image.height = bounds.bottom - bounds.top;
  image.argb.resize(static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height));
  const auto* base = reinterpret_cast<const std::uint8_t*>(GetPixBaseAddr(pixMap));
  const auto rowBytes = static_cast<std::size_t>(QTGetPixMapHandleRowBytes(pixMap));
  std::uint32_t* word = image.argb.data();
  for (std::int32_t y = 0; y < image.height; ++y) {
    // Each row is found through rowBytes, because rows may be padded beyond width * 4 bytes.
    const std::uint8_t* p = base + static_cast<std::size_t>(y) * rowBytes;
    for (std::int32_t x = 0; x < image.width; ++x, ++word, p += 4)
      *word = std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
  }
  return image;
}

// Samples are interleaved 16-bit, so the buffer must hold frames * channels of them: 512 stereo
// frames need 1024.
std::int32_t Runtime::pullMoviePlayerSound(const Ref& player, std::int16_t* samples, std::int32_t frames,
                                           std::int32_t sampleRate, int channels) {
  MoviePlayerBlock* block = playerBlock(*state_, player, "pullMoviePlayerSound");
  if (!samples || frames < 0 || sampleRate <= 0 || (channels != 1 && channels != 2))
    throw Error("pullMoviePlayerSound: needs a buffer, frames >= 0, a rate above 0 and 1 or 2 channels");
  // A player without a controller delivers silence for the full request, so a caller's audio loop
  // keeps its pace.
  if (!block->controller) {
    std::fill_n(samples, static_cast<std::size_t>(frames) * static_cast<std::size_t>(channels), std::int16_t{0});
    return frames;
  }
  const SInt32 pulled =
      QTRuntimePullControllerSound(controllerOf(*block), samples, frames, sampleRate, static_cast<SInt16>(channels));
  if (pulled < 0) throw Error("pullMoviePlayerSound: the mixer failed (" + std::to_string(pulled) + ")");
  return pulled;
}

// Borrowed: the player still disposes of the controller. It is null for a player made without one.
void* Runtime::moviePlayerController(const Ref& player) const {
  return playerBlock(*state_, player, "moviePlayerController")->controller;
}

// The clock is stored before the hook is set, because readClock reads it through the State. An
// empty function removes the hook.
void Runtime::setClock(std::function<std::int64_t()> clock) {
  state_->clock = std::move(clock);
  QTRuntimeSetClock(state_->clock ? &readClock : nullptr, state_.get());
}

}  // namespace orva
