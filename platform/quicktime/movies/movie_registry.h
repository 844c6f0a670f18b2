// The live Movie Toolbox objects behind the opaque references the C API hands out. A
// reference is a token that is never reused, looked up in the registry on every call: a
// disposed or foreign reference finds nothing and the call fails with its error code
// (invalidMovie, invalidTrack, ...) instead of following a dangling pointer.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "model/Movie.h"
#include "runtime/clock.h"
#include "api/Movies.h"

namespace qt::movies {

struct MovieRecord;

// A clock that counts `scale` units per second at `rate`, from `anchorValue` at `anchor`.
struct TimeBaseRecord {
  Fixed rate = 0;
  int64_t anchorValue = 0;
  TimeScale scale = 600;
  int64_t anchor = ClockMicroseconds();  // on the runtime's clock (runtime/clock.h)
  MovieRecord* owner = nullptr;  // the movie whose time base this is; nil for NewTimeBase's

  int64_t value() const;
  // Where the clock has run to, past a movie's ends too (a looping controller carries the
  // overshoot round).
  int64_t unboundedValue() const;
  void setValue(int64_t value, TimeScale valueScale);
  void setRate(Fixed newRate);
  void setScale(TimeScale newScale);
};

struct MovieRecord {
  uintptr_t token = 0;
  model::Movie model;
  std::string homePath;   // the file that the movie's own-file data references mean ("" for none)
  SInt16 homeRefNum = 0;  // the open movie file the movie was made from or in (0: none)
  bool active = true;
  bool hasBox = false;
  Rect box{};
  MovieProgressUPP progressProc = nullptr;
  SInt32 progressRefcon = 0;
  uintptr_t timeBase = 0;
  uintptr_t userData = 0;
  // Tokens of the movie's tracks and of their media, made on first use; a track made by
  // NewMovieTrack has no media until NewTrackMedia gives it one.
  std::unordered_map<const model::Track*, uintptr_t> trackTokens;
  std::unordered_map<const model::Track*, uintptr_t> mediaTokens;
  // Tracks whose media is between BeginMediaEdits and EndMediaEdits: segments inserted into
  // them copy their samples instead of referring to them.
  std::unordered_set<const model::Track*> mediaEditsOpen;
  // What reading the movie's file left out, one line; empty when it read whole.
  std::string loadWarning;
};

struct TrackRef {
  MovieRecord* movie = nullptr;
  model::Track* track = nullptr;
};

struct UserDataRef {
  MovieRecord* movie = nullptr;
  model::UserData* items = nullptr;
};

// A new movie in the registry, with its time base; every track of `model` gets a track and
// a media reference. Null when memory runs out.
MovieRecord* RegisterMovie(model::Movie model, std::string homePath, SInt16 homeRefNum);
void UnregisterMovie(MovieRecord* movie);

MovieRecord* FindMovie(Movie movie);
// The track and its movie, or nothing when the reference is not a live track.
TrackRef FindTrack(Track track);
TrackRef FindMedia(Media media);
TimeBaseRecord* FindTimeBase(TimeBase timeBase);
UserDataRef FindUserData(UserData userData);

Movie MovieReference(const MovieRecord* movie);
// The reference of a track of a registered movie, made on first use.
Track TrackReference(MovieRecord* movie, model::Track* track);
Media MediaReference(MovieRecord* movie, model::Track* track);
bool HasMedia(const MovieRecord* movie, const model::Track* track);
// Forgets a track's references before it leaves its movie.
void ForgetTrack(MovieRecord* movie, const model::Track* track);
TimeBaseRecord* MovieTimeBase(const MovieRecord* movie);
TimeBase TimeBaseReference(uintptr_t token);
TimeBase NewFreeTimeBase();
bool DisposeFreeTimeBase(TimeBase timeBase);
UserData MovieUserData(MovieRecord* movie);

// The movie's state as a file keeps it (current time, selection), put into its model
// before the model is written.
void SyncModelForWriting(MovieRecord& movie);

// SetMovieTimeScale's work: every edit, the selection, poster, preview and current time
// restated in the new scale (exactly where it is a multiple of the old one).
void RestateMovieTimeScale(MovieRecord& movie, uint32_t newScale);

// Runs the movie's progress procedure, if it has one; a non-zero answer aborts.
OSErr ReportMovieProgress(MovieRecord& movie, SInt16 message, SInt16 operation, Fixed percentDone);

// What MoviesTask runs for each movie it tasks, before its own end rule: the movie
// controllers showing the movie apply theirs and draw (controller/). Nil: nothing.
using MovieTaskHook = void (*)(MovieRecord& movie);
void SetMovieTaskHook(MovieTaskHook hook);
MovieTaskHook CurrentMovieTaskHook();

// Every live movie, for MoviesTask with a nil movie.
template <class Visit>
void ForEachMovie(Visit visit);

namespace detail {
std::unordered_map<uintptr_t, std::unique_ptr<MovieRecord>>& LiveMovies();
}

template <class Visit>
void ForEachMovie(Visit visit) {
  for (auto& [token, movie] : detail::LiveMovies()) visit(*movie);
}

}  // namespace qt::movies
