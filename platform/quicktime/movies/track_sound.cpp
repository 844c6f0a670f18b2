// A sound track's localization (3D sound) settings.
//
// They travel in the track's user data (container/UserDataItems.h lays the item out): they
// are saved with the movie, survive a reopen and move with the track when it is copied.
#include <new>
#include <vector>

#include "container/UserDataItems.h"
#include "model/Types.h"
#include "movies/movie_registry.h"
#include "runtime/movies_error.h"

using qt::MovieToolboxCall;
using qt::movies::FindTrack;
using qt::movies::TrackRef;
namespace container = qt::container;

namespace {

// Why a track cannot hold the settings, or noErr.
OSErr CheckSoundTrack(const TrackRef& ref) {
  if (ref.track == nullptr) return invalidTrack;
  if (!qt::movies::HasMedia(ref.movie, ref.track)) return invalidMedia;
  return ref.track->media.type() == qt::model::kSoundMediaType ? noErr : noMediaHandler;
}

}  // namespace

extern "C" {

OSErr SetTrackSoundLocalizationSettings(Track theTrack, Handle settings) {
  MovieToolboxCall call("SetTrackSoundLocalizationSettings");
  if (call.Failed()) return call.Result();
  TrackRef ref = FindTrack(theTrack);
  if (OSErr err = CheckSoundTrack(ref); err != noErr) return call.Fail(err);
  if (settings == nullptr) return call.Fail(nilHandleErr);
  const Size size = GetHandleSize(settings);
  if (OSErr err = MemError(); err != noErr) return call.Fail(err);
  if (static_cast<size_t>(size) < container::kSoundLocalizationItemSize || *settings == nullptr) return call.Fail(paramErr);
  try {
    std::vector<uint8_t> item = container::soundLocalizationItem(reinterpret_cast<const uint8_t*>(*settings));
    qt::model::UserData& userData = ref.track->userData;
    // One set of settings per track: the new one replaces what was there.
    while (userData.remove(container::kSoundLocalizationItemType, 1)) {
    }
    userData.add(container::kSoundLocalizationItemType, std::move(item));
  } catch (const std::bad_alloc&) {
    return call.Fail(memFullErr);
  }
  return call.Result();
}

OSErr GetTrackSoundLocalizationSettings(Track theTrack, Handle* settings) {
  MovieToolboxCall call("GetTrackSoundLocalizationSettings");
  if (settings == nullptr) return call.Fail(paramErr);
  *settings = nullptr;
  if (call.Failed()) return call.Result();
  TrackRef ref = FindTrack(theTrack);
  if (OSErr err = CheckSoundTrack(ref); err != noErr) return call.Fail(err);
  const qt::model::UserDataItem* item = ref.track->userData.find(container::kSoundLocalizationItemType, 1);
  if (item == nullptr) return call.Fail(userDataItemNotFound);
  // A file may hold an item of our type that some other writer cut short.
  if (item->data.size() < container::kSoundLocalizationItemSize) return call.Fail(badPublicMovieAtom);
  Handle h = NewHandle(static_cast<Size>(container::kSoundLocalizationItemSize));
  if (h == nullptr) return call.Fail(memFullErr);
  container::readSoundLocalizationItem(item->data.data(), reinterpret_cast<uint8_t*>(*h));
  *settings = h;
  return call.Result();
}

}  // extern "C"
