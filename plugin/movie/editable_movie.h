// EditableMovie: a movie that a host program edits and that is written back to its own
// movie file. The object's host Movie part refers to the movie; this block owns it, the
// open file and the two edit states.
#pragma once

#include <cstddef>
#include <cstdint>

#include "frame/host_interface.h"
#include "frame/toolbox.h"

struct EditableMovieData {
  Movie movie;          // set once by CreateMovie or OpenEditableMovie; nil in a block no factory filled
  int16_t resRefNum;    // the open movie file; 0 when none is open
  int16_t resId;        // the movie resource NewMovieFromFile reported; 0 for a created movie
  uint8_t changed;      // changed since the movie resource was last written
  uint8_t newFile;      // made by CreateMovie and no movie resource added yet
  uint8_t saveOnClose;  // the destructor writes the movie into its file
  uint8_t reserved;
  int32_t currentTime;  // the cursor, in movie time units
  int32_t selStart;     // the selection as last read or set through SelStart/SelLength
  int32_t selDuration;
  MovieEditState undoState;
  MovieEditState redoState;
};
static_assert(sizeof(EditableMovieData) == 32);
static_assert(offsetof(EditableMovieData, changed) == 8);
static_assert(offsetof(EditableMovieData, currentTime) == 12);
static_assert(offsetof(EditableMovieData, redoState) == 28);

// The object's EditableMovieData.
EditableMovieData& EditableMovieDataOf(HostObject editableMovie);

// Adds 1 to the change counter that the host's Movie part keeps 12 bytes before the block.
void BumpChangeCount(HostObject editableMovie);

// The block of an EditableMovie that a factory filled, or nil for a nil object or a block
// the host zero-filled on its own: members then do nothing rather than hand the toolbox a
// nil movie.
EditableMovieData* FilledEditableMovie(HostObject editableMovie);

// The file a FolderItem names, as the toolbox's FSSpec; false when the host gives
// no path or the path names no place a file could be.
bool FolderItemFileSpec(HostObject folderItem, FSSpec* fileSpec);

// --- FolderItem extension ------------------------------------------------------------------
HostObject FolderItemCreateMovie(HostObject folderItem);
HostObject FolderItemOpenEditableMovie(HostObject folderItem);

// --- Lifetime, saving and flattening ---------------------------------------------------------
void EditableMovieDestructor(HostObject self);
Boolean EditableMovieGetSaveOnClose(HostObject self, uint32_t);
void EditableMovieSetSaveOnClose(HostObject self, uint32_t, Boolean value);
Boolean EditableMovieCommitChanges(HostObject self);
void EditableMovieFlatten(HostObject self, HostObject destination, Boolean resourceFork,
                          Boolean fastStart, Boolean showProgress);

// Moves the movie to a time value of its own time scale on its own time base.
void SetMovieTimeValue(Movie movie, TimeValue value);
