// EditableMovie's life: made from a FolderItem, saved into its own file, flattened into
// another, and released with the movie, the file and the edit states it owns.
#include "movie/editable_movie.h"
#include "movie/editable_movie_editing.h"

#include "frame/class_records.h"

void SetMovieTimeValue(Movie movie, TimeValue value) {
  TimeRecord record{};
  record.value.lo = static_cast<UInt32>(value);
  record.value.hi = 0;  // also for a negative value: the cursor is a 32-bit time
  record.scale = GetMovieTimeScale(movie);
  record.base = GetMovieTimeBase(movie);
  SetMovieTime(movie, &record);
}

namespace {

constexpr OSType kMovieFileCreator = QT_FOUR_CHAR('T', 'V', 'O', 'D');
// Replace any file there, keep the movie resource in the data fork, make the movie active.
constexpr SInt32 kCreateMovieFileFlags =
    createMovieFileDeleteCurFile | createMovieFileDontCreateResFile | newMovieActive;
constexpr SInt32 kFlattenCreateFlags = createMovieFileDeleteCurFile | createMovieFileDontCreateResFile;

// A saved movie has no selection, stands at its start and has its natural size.
// A commit keeps the box it had (savedBox) to give it back afterwards.
void PrepareForWriting(Movie movie, Rect* natural, Rect* savedBox) {
  SetMovieSelection(movie, 0, 0);
  SetMovieTimeValue(movie, 0);
  GetMovieNaturalBoundsRect(movie, natural);
  if (savedBox != nullptr) GetMovieBox(movie, savedBox);
  SetMovieBox(movie, natural);
}

// The movie resource always goes into the data fork, whatever resource ID the file had.
OSErr WriteMovieResource(const EditableMovieData& data) {
  if (data.newFile) {
    SInt16 resId = movieInDataForkResID;
    return AddMovieResource(data.movie, data.resRefNum, &resId, nullptr);
  }
  return UpdateMovieResource(data.movie, data.resRefNum, movieInDataForkResID, nullptr);
}

// Hands the movie and its open file to a new EditableMovie; without one, both are let go
// here so that a refused instance leaves no movie and no open file behind.
HostObject AdoptMovie(Movie movie, int16_t resRefNum, int16_t resId, bool created) {
  HostObject instance = PluginNewInstance("editableMovie");
  if (instance == nullptr) {
    DisposeMovie(movie);
    if (resRefNum != 0) CloseMovieFile(resRefNum);
    return nullptr;
  }
  EditableMovieData& data = EditableMovieDataOf(instance);
  data = EditableMovieData{};  // the cursor, the selection and both edit states start empty
  data.movie = movie;
  data.resRefNum = resRefNum;
  data.resId = resId;
  data.changed = created ? 1 : 0;
  data.newFile = created ? 1 : 0;
  data.saveOnClose = 1;
  ORVASetMovieMovie(instance, movie);
  return instance;
}

}  // namespace

EditableMovieData& EditableMovieDataOf(HostObject editableMovie) {
  return ClassDataAs<EditableMovieData>(editableMovie, gEditableMovieClass);
}

EditableMovieData* FilledEditableMovie(HostObject editableMovie) {
  if (editableMovie == nullptr) return nullptr;
  EditableMovieData& data = EditableMovieDataOf(editableMovie);
  return data.movie != nullptr ? &data : nullptr;
}

void BumpChangeCount(HostObject editableMovie) {
  auto* changeCount = reinterpret_cast<int32_t*>(
      static_cast<char*>(ClassData(editableMovie, gEditableMovieClass)) - 12);
  *changeCount += 1;
}

bool FolderItemFileSpec(HostObject folderItem, FSSpec* fileSpec) {
  // The path String is the FolderItem's: it is borrowed here and never released.
  HostString path = ORVApathFromFolderItem(folderItem);
  if (path == nullptr) return false;
  const char* text = StringGetCString(path);
  if (text == nullptr) return false;
  return NativePathNameToFSSpec(text, fileSpec, 0) == noErr;
}

HostObject FolderItemCreateMovie(HostObject folderItem) {
  if (!ORVAenterMovies()) return nullptr;
  FSSpec fileSpec{};
  if (!FolderItemFileSpec(folderItem, &fileSpec)) return nullptr;
  SInt16 resRefNum = 0;
  Movie movie = nullptr;
  if (CreateMovieFile(&fileSpec, kMovieFileCreator, smRoman, kCreateMovieFileFlags, &resRefNum, &movie) != noErr) {
    return nullptr;
  }
  return AdoptMovie(movie, resRefNum, 0, true);
}

HostObject FolderItemOpenEditableMovie(HostObject folderItem) {
  if (!ORVAenterMovies()) return nullptr;
  FSSpec fileSpec{};
  if (!FolderItemFileSpec(folderItem, &fileSpec)) return nullptr;
  SInt16 resRefNum = 0;
  if (OpenMovieFile(&fileSpec, &resRefNum, fsRdWrPerm) != noErr) return nullptr;
  SInt16 resId = 0;  // the first movie resource in the file
  Movie movie = nullptr;
  if (NewMovieFromFile(&movie, resRefNum, &resId, nullptr, newMovieActive, nullptr) != noErr) {
    if (resRefNum != 0) CloseMovieFile(resRefNum);
    return nullptr;
  }
  return AdoptMovie(movie, resRefNum, resId, false);
}

void EditableMovieDestructor(HostObject self) {
  EditableMovieData* data = FilledEditableMovie(self);
  if (data == nullptr) return;
  if (data->saveOnClose) {
    // Nothing can be reported from here; the movie is released whatever the write gave.
    Rect natural{};
    PrepareForWriting(data->movie, &natural, nullptr);
    if (data->newFile) {
      WriteMovieResource(*data);
      data->newFile = 0;
    } else if (data->changed) {
      WriteMovieResource(*data);
      data->changed = 0;
    }
  }
  if (data->undoState != nullptr) {
    DisposeMovieEditState(data->undoState);
    data->undoState = nullptr;
  }
  if (data->redoState != nullptr) {
    DisposeMovieEditState(data->redoState);
    data->redoState = nullptr;
  }
  DisposeMovie(data->movie);
  if (data->resRefNum != 0) CloseMovieFile(data->resRefNum);
}

Boolean EditableMovieGetSaveOnClose(HostObject self, uint32_t) {
  EditableMovieData* data = FilledEditableMovie(self);
  return data != nullptr ? data->saveOnClose : 0;
}

void EditableMovieSetSaveOnClose(HostObject self, uint32_t, Boolean value) {
  if (EditableMovieData* data = FilledEditableMovie(self)) data->saveOnClose = value & 0xFF;
}

Boolean EditableMovieCommitChanges(HostObject self) {
  EditableMovieData* data = FilledEditableMovie(self);
  if (data == nullptr) return 0;
  Rect natural{};
  Rect savedBox{};
  PrepareForWriting(data->movie, &natural, &savedBox);
  // Written whether or not anything changed: a commit always leaves the file current.
  if (WriteMovieResource(*data) != noErr) return 0;
  SetMovieSelection(data->movie, data->selStart, data->selDuration);
  SetMovieTimeValue(data->movie, data->currentTime);
  if (savedBox.top != natural.top || savedBox.left != natural.left ||
      savedBox.bottom != natural.bottom || savedBox.right != natural.right) {
    SetMovieBox(data->movie, &savedBox);
  }
  data->changed = 0;
  data->newFile = 0;
  return 1;
}

void EditableMovieFlatten(HostObject self, HostObject destination, Boolean, Boolean fastStart,
                          Boolean showProgress) {
  // The movie attached to the host Movie part: nil for an object no factory filled.
  Movie movie = getMovieMovie(self);
  if (movie == nullptr) return;
  FSSpec fileSpec{};
  if (!FolderItemFileSpec(destination, &fileSpec)) return;
  ShowProgressFor(movie, showProgress);
  // The movie resource always goes into the data fork, so there is no resource fork to ask for.
  const SInt32 flags = fastStart ? (flattenAddMovieToDataFork | flattenForceMovieResourceBeforeMovieData)
                                 : flattenAddMovieToDataFork;
  Movie flattened = FlattenMovieData(movie, flags, &fileSpec, kMovieFileCreator, smRoman, kFlattenCreateFlags);
  if (flattened != nullptr) DisposeMovie(flattened);
}
