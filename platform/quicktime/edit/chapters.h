// Chapters through edits. A movie keeps its chapters in two places readers look at: a text
// track that a track's 'tref' 'chap' names (one sample per chapter, its title), and the
// 'chpl' user data item (a list of starts in 100 ns units with their titles). An edit that
// removes, adds or stretches movie time moves both, so that every chapter still starts where
// its material does: a cut drops the chapters inside it, shortens the one it begins in and
// moves later ones earlier; an insert lengthens the chapter it lands in and moves later ones.
//
// A chapter track's edit list would say all that, but readers take a chapter track's
// samples as its chapters and read edits there badly, so after each edit the chapter track
// is made again as it was written: one sample per chapter shown, one edit over them all.
#pragma once

#include <cstdint>

#include "model/Movie.h"
#include "movies/movie_registry.h"

namespace qt::edit {

// How an edit changed movie time: [at, at + from) became [at, at + to). A cut has to == 0,
// an insert from == 0, a rescale both.
struct TimeChange {
  int64_t at = 0;
  int64_t from = 0;
  int64_t to = 0;
};

// Whether the track is a chapter track: text that a track of the movie names with 'chap'.
// Chapters are the movie's own marks: material moving to another movie leaves them behind.
bool IsChapterTrack(const model::Movie& movie, const model::Track& track);

// After an edit of every track: chapter tracks made again from what their edits show, and
// the 'chpl' list moved by `change` (movie units of the scale the edit was made in).
void KeepChaptersTrue(movies::MovieRecord& movie, const TimeChange& change);

// After an edit of one track: a chapter track made again from what its edits show.
void RestateChapterTrack(const model::Movie& movie, model::Track& track);

}  // namespace qt::edit
