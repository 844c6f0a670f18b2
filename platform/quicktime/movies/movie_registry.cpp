/*
 * Hands out opaque tokens for movies, tracks, media, time bases and user data, and turns them back
 * into records. One process-wide registry holds a map for each kind; lookups search by token
 * value, so a stale or null token finds nothing instead of being dereferenced. Registering a movie
 * gives it a time base and tokens for its tracks, and unregistering removes them before the record
 * itself. A movie's running time lives in its time base, computed from the clock on demand, and
 * reaches the model when it is synced for writing.
 */
#include "movies/movie_registry.h"

#include <algorithm>
#include <new>

#include "movies/movie_pictures.h"
#include "runtime/progress.h"

namespace qt::movies {
namespace {

struct Registry {
  // Tokens look like aligned addresses and are never handed out twice.
  uintptr_t next = 0x10000;
  std::unordered_map<uintptr_t, std::unique_ptr<MovieRecord>> movies;
  // Tracks, media and user data are entered as plain pointers into a movie's model, while movies
  // and time bases are owned here. The pointer entries must therefore go no later than their
  // movie.
  std::unordered_map<uintptr_t, TrackRef> tracks;
  std::unordered_map<uintptr_t, TrackRef> media;
  std::unordered_map<uintptr_t, std::unique_ptr<TimeBaseRecord>> timeBases;
  std::unordered_map<uintptr_t, UserDataRef> userData;

  uintptr_t newToken() {
    // The step comes first, so the first token is 0x10010 and zero is left free to mean no token.
    next += 16;
    return next;
  }
};

Registry& TheRegistry() {
  static Registry* const registry = new Registry;  // never destroyed, like the runtime state
  return *registry;
}

uintptr_t TokenOf(const void* reference) { return reinterpret_cast<uintptr_t>(reference); }

// Compares addresses without dereferencing the track, so an entry whose track has left the model
// is recognised even after the track was freed. The movie pointer is dereferenced and must still
// be live.
bool StillInMovie(const TrackRef& ref) {
  if (ref.movie == nullptr) return false;
  for (const auto& t : ref.movie->model.tracks)
    if (t.get() == ref.track) return true;
  return false;
}

}  // namespace

namespace {
MovieTaskHook gMovieTaskHook = nullptr;
}  // namespace

void SetMovieTaskHook(MovieTaskHook hook) { gMovieTaskHook = hook; }
MovieTaskHook CurrentMovieTaskHook() { return gMovieTaskHook; }

namespace detail {
std::unordered_map<uintptr_t, std::unique_ptr<MovieRecord>>& LiveMovies() { return TheRegistry().movies; }
}  // namespace detail

int64_t TimeBaseRecord::unboundedValue() const {
  // While stopped, the anchor value is the time itself and the clock is not read.
  if (rate == 0) return anchorValue;
  // Example: scale 600, rate 0x8000 and 2,000,000 microseconds since the anchor give 1200 units,
  // then 1200 * 0x8000 / 0x10000 = 600 to add.
  const int64_t micros = ClockMicroseconds() - anchor;
  // units = seconds * scale * rate, in integers: micros * scale * rate / (1e6 * 65536).
  const int64_t advanced = model::rescale(model::rescale(micros, scale, 1000000), rate, 0x10000);
  return model::addClamped(anchorValue, advanced);
}

int64_t TimeBaseRecord::value() const {
  if (rate == 0) return anchorValue;
  int64_t v = unboundedValue();
  // A time base without a movie has no end to stop at and keeps the unbounded value.
  if (owner != nullptr) {
    // A movie stops at its ends rather than running past them.
    const int64_t end = model::rescale(owner->model.duration(), scale, std::max<uint32_t>(owner->model.timeScale, 1));
    v = std::clamp<int64_t>(v, 0, end);
  }
  return v;
}

// Moves the anchor to now and leaves the rate alone, so a running time base carries on from the
// new value. A valueScale of zero or less means the value is already in this base's units.
void TimeBaseRecord::setValue(int64_t newValue, TimeScale valueScale) {
  anchorValue = valueScale > 0 && valueScale != scale ? model::rescale(newValue, scale, valueScale) : newValue;
  anchor = ClockMicroseconds();
}

void TimeBaseRecord::setRate(Fixed newRate) {
  // Must be read before the rate changes: the time elapsed so far belongs to the old rate. For a
  // running movie this also takes the clamped value, so reversing after the end starts from the
  // end at once.
  anchorValue = value();
  anchor = ClockMicroseconds();
  rate = newRate;
}

void TimeBaseRecord::setScale(TimeScale newScale) {
  if (newScale <= 0 || newScale == scale) return;
  // The same moment in new units: 300 at scale 600 becomes 500 at scale 1000. The clock is
  // anchored again because elapsed time up to here is now in the value.
  anchorValue = model::rescale(value(), newScale, scale);
  anchor = ClockMicroseconds();
  scale = newScale;
}

MovieRecord* RegisterMovie(model::Movie model, std::string homePath, SInt16 homeRefNum) {
  Registry& r = TheRegistry();
  try {
    auto movie = std::make_unique<MovieRecord>();
    movie->model = std::move(model);
    movie->homePath = std::move(homePath);
    movie->homeRefNum = homeRefNum;
    movie->token = r.newToken();
    auto timeBase = std::make_unique<TimeBaseRecord>();
    // The record stays at this address when its unique_ptr moves into the map below, so the owner
    // pointer remains good.
    timeBase->owner = movie.get();
    timeBase->scale = static_cast<TimeScale>(std::max<uint32_t>(movie->model.timeScale, 1));
    timeBase->anchorValue = movie->model.currentTime;
    movie->timeBase = r.newToken();
    r.timeBases.emplace(movie->timeBase, std::move(timeBase));
    MovieRecord* raw = movie.get();
    r.movies.emplace(raw->token, std::move(movie));
    for (auto& t : raw->model.tracks) {
      TrackReference(raw, t.get());
      MediaReference(raw, t.get());
    }
    return raw;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

void UnregisterMovie(MovieRecord* movie) {
  if (movie == nullptr) return;
  // Kept decodings are matched by the record's address, so they go while that address still
  // belongs to this movie.
  ForgetKeptDecodings(*movie);
  Registry& r = TheRegistry();
  for (auto& [track, token] : movie->trackTokens) r.tracks.erase(token);
  for (auto& [track, token] : movie->mediaTokens) r.media.erase(token);
  r.timeBases.erase(movie->timeBase);
  if (movie->userData) r.userData.erase(movie->userData);
  // Destroys the record, so it comes last: the steps above read its token maps, and the caller's
  // pointer is dead afterwards.
  r.movies.erase(movie->token);
}

MovieRecord* FindMovie(Movie movie) {
  auto& movies = TheRegistry().movies;
  auto found = movies.find(TokenOf(movie));
  return found == movies.end() ? nullptr : found->second.get();
}

TrackRef FindTrack(Track track) {
  auto& tracks = TheRegistry().tracks;
  auto found = tracks.find(TokenOf(track));
  if (found == tracks.end() || !StillInMovie(found->second)) return {};
  return found->second;
}

// A media token leads to the track that holds the media, and fails once that track has left its
// movie.
TrackRef FindMedia(Media media) {
  auto& all = TheRegistry().media;
  auto found = all.find(TokenOf(media));
  if (found == all.end() || !StillInMovie(found->second)) return {};
  return found->second;
}

TimeBaseRecord* FindTimeBase(TimeBase timeBase) {
  auto& all = TheRegistry().timeBases;
  auto found = all.find(TokenOf(timeBase));
  return found == all.end() ? nullptr : found->second.get();
}

UserDataRef FindUserData(UserData userData) {
  auto& all = TheRegistry().userData;
  auto found = all.find(TokenOf(userData));
  return found == all.end() ? UserDataRef{} : found->second;
}

Movie MovieReference(const MovieRecord* movie) {
  return movie ? reinterpret_cast<Movie>(movie->token) : nullptr;
}

// Gives the same token for the same track at every call, making one on first request, so callers
// can compare references for equality.
Track TrackReference(MovieRecord* movie, model::Track* track) {
  auto found = movie->trackTokens.find(track);
  if (found != movie->trackTokens.end()) return reinterpret_cast<Track>(found->second);
  Registry& r = TheRegistry();
  const uintptr_t token = r.newToken();
  r.tracks.emplace(token, TrackRef{movie, track});
  movie->trackTokens.emplace(track, token);
  return reinterpret_cast<Track>(token);
}

Media MediaReference(MovieRecord* movie, model::Track* track) {
  auto found = movie->mediaTokens.find(track);
  if (found != movie->mediaTokens.end()) return reinterpret_cast<Media>(found->second);
  Registry& r = TheRegistry();
  const uintptr_t token = r.newToken();
  r.media.emplace(token, TrackRef{movie, track});
  movie->mediaTokens.emplace(track, token);
  return reinterpret_cast<Media>(token);
}

// Tracks that other rooms add to a movie's model come with their media already.
bool HasMedia(const MovieRecord* movie, const model::Track* track) {
  return movie->mediaTokens.count(track) != 0 || track->media.type() != 0;
}

// Clears both directions of the mapping. If the address stayed in the movie's maps, a new track
// allocated there would inherit the old token.
void ForgetTrack(MovieRecord* movie, const model::Track* track) {
  Registry& r = TheRegistry();
  movie->mediaEditsOpen.erase(track);
  if (auto t = movie->trackTokens.find(track); t != movie->trackTokens.end()) {
    r.tracks.erase(t->second);
    movie->trackTokens.erase(t);
  }
  if (auto m = movie->mediaTokens.find(track); m != movie->mediaTokens.end()) {
    r.media.erase(m->second);
    movie->mediaTokens.erase(m);
  }
}

TimeBaseRecord* MovieTimeBase(const MovieRecord* movie) {
  return FindTimeBase(reinterpret_cast<TimeBase>(movie->timeBase));
}

TimeBase TimeBaseReference(uintptr_t token) { return reinterpret_cast<TimeBase>(token); }

TimeBase NewFreeTimeBase() {
  Registry& r = TheRegistry();
  try {
    const uintptr_t token = r.newToken();
    r.timeBases.emplace(token, std::make_unique<TimeBaseRecord>());
    return reinterpret_cast<TimeBase>(token);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

bool DisposeFreeTimeBase(TimeBase timeBase) {
  auto& all = TheRegistry().timeBases;
  auto found = all.find(TokenOf(timeBase));
  // A movie's own time base is refused here; it goes when its movie is unregistered.
  if (found == all.end() || found->second->owner != nullptr) return false;
  all.erase(found);
  return true;
}

UserData MovieUserData(MovieRecord* movie) {
  // Made on first request and kept; zero marks a movie whose user data was never asked for.
  if (movie->userData == 0) {
    Registry& r = TheRegistry();
    const uintptr_t token = r.newToken();
    r.userData.emplace(token, UserDataRef{movie, &movie->model.userData});
    movie->userData = token;
  }
  return reinterpret_cast<UserData>(movie->userData);
}

void SyncModelForWriting(MovieRecord& movie) {
  if (TimeBaseRecord* tb = MovieTimeBase(&movie)) {
    // From time base units to movie units: 1500 at scale 1000 is 900 in a movie of scale 600. The
    // result is then clamped to the model's 32-bit field.
    const int64_t now = model::rescale(tb->value(), movie.model.timeScale, std::max<TimeScale>(tb->scale, 1));
    movie.model.currentTime = static_cast<int32_t>(std::clamp<int64_t>(now, INT32_MIN, INT32_MAX));
  }
}

OSErr ReportMovieProgress(MovieRecord& movie, SInt16 message, SInt16 operation, Fixed percentDone) {
  if (movie.progressProc == nullptr) return noErr;
  // This constant is a marker for the built-in procedure, so it is compared and never called as a
  // pointer.
  if (movie.progressProc == kQTDefaultMovieProgressProc)
    return DefaultMovieProgressProc(MovieReference(&movie), message, operation, percentDone, movie.progressRefcon);
  return movie.progressProc(MovieReference(&movie), message, operation, percentDone, movie.progressRefcon);
}

}  // namespace qt::movies
