// A sound track's localization (3D sound) settings.
//
// The file format has no atom for them, so they travel in the track's user data, under a
// type of this runtime's own, as the record's 49 words written big-endian like every other
// atom field: they are saved with the movie, survive a reopen and move with the track when
// it is copied. Other tools skip a user data item they do not know.
#include <cstring>
#include <new>
#include <vector>

#include "bytes/Endian.h"
#include "model/Types.h"
#include "movies/movie_registry.h"
#include "runtime/movies_error.h"

using qt::MovieToolboxCall;
using qt::movies::FindTrack;
using qt::movies::TrackRef;

namespace {

// Mixed case keeps it clear of the all-lower-case types the file format reserves.
constexpr uint32_t kLocalizationItemType = qt::model::fourcc("SLoc");
constexpr size_t kRecordSize = sizeof(SoundLocalizationSettings);
constexpr size_t kRecordWords = kRecordSize / 4;
static_assert(kRecordSize % 4 == 0, "the record is made of 32-bit words only");

// Why a track cannot hold the settings, or noErr.
OSErr CheckSoundTrack(const TrackRef& ref) {
  if (ref.track == nullptr) return invalidTrack;
  if (!qt::movies::HasMedia(ref.movie, ref.track)) return invalidMedia;
  return ref.track->media.type() == qt::model::kSoundMediaType ? noErr : noMediaHandler;
}

// Machine-order words (ints and floats alike) to the big-endian item, and back.
std::vector<uint8_t> ItemFromRecord(const uint8_t* record) {
  std::vector<uint8_t> item(kRecordSize);
  for (size_t i = 0; i < kRecordWords; ++i) {
    uint32_t word = 0;
    std::memcpy(&word, record + 4 * i, 4);
    qt::bytes::storeU32(item.data() + 4 * i, word);
  }
  return item;
}

void RecordFromItem(const uint8_t* item, uint8_t* record) {
  for (size_t i = 0; i < kRecordWords; ++i) {
    const uint32_t word = qt::bytes::loadU32(item + 4 * i);
    std::memcpy(record + 4 * i, &word, 4);
  }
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
  if (static_cast<size_t>(size) < kRecordSize || *settings == nullptr) return call.Fail(paramErr);
  try {
    std::vector<uint8_t> item = ItemFromRecord(reinterpret_cast<const uint8_t*>(*settings));
    qt::model::UserData& userData = ref.track->userData;
    // One set of settings per track: the new one replaces what was there.
    while (userData.remove(kLocalizationItemType, 1)) {
    }
    userData.add(kLocalizationItemType, std::move(item));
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
  const qt::model::UserDataItem* item = ref.track->userData.find(kLocalizationItemType, 1);
  if (item == nullptr) return call.Fail(userDataItemNotFound);
  // A file may hold an item of our type that some other writer cut short.
  if (item->data.size() < kRecordSize) return call.Fail(badPublicMovieAtom);
  Handle h = NewHandle(static_cast<Size>(kRecordSize));
  if (h == nullptr) return call.Fail(memFullErr);
  RecordFromItem(item->data.data(), reinterpret_cast<uint8_t*>(*h));
  *settings = h;
  return call.Result();
}

}  // extern "C"
