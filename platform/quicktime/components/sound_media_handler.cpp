// Media handlers: the component behind a media that GetMediaHandler hands out, and the sound
// media handler's balance, bass and treble.
//
// A media has one handler for as long as it exists: GetMediaHandler opens it on first use
// and gives the same instance back afterwards, so what the handler keeps lives as long as
// the media. The handler holds its media's reference, not the media, and looks it up on every
// call, so a handler whose movie was disposed answers invalidMedia instead of reading freed
// memory. Balance lives in the sound media header, which the movie file keeps; bass and
// treble have no place in the file format and stay with the handler.
#include <new>
#include <unordered_map>

#include "components/component_manager.h"
#include "components/sound_media_handler.h"
#include "model/Types.h"
#include "movies/movie_registry.h"
#include "runtime/failpoints.h"
#include "runtime/movies_error.h"

namespace qt::components {

namespace {

class SoundMediaHandler final : public ComponentInstanceObject {
 public:
  Media media = nullptr;  // nil for an instance opened through the Component Manager directly
  SInt16 bass = 0;
  SInt16 treble = 0;
};

// The handler each media has been given, by the media's reference (tokens are never reused,
// so an entry can only ever name its own media).
std::unordered_map<Media, ComponentInstance>& HandlersByMedia() {
  static auto* const table = new std::unordered_map<Media, ComponentInstance>;
  return *table;
}

// Handlers outlive nothing: those whose media has gone are closed before a new one is made.
void CloseHandlersOfVanishedMedia() {
  auto& table = HandlersByMedia();
  for (auto entry = table.begin(); entry != table.end();) {
    if (movies::FindMedia(entry->first).track == nullptr) {
      CloseComponent(entry->second);
      entry = table.erase(entry);
    } else {
      ++entry;
    }
  }
}

// The handler and the media it serves; err says why there is none.
struct ServedMedia {
  SoundMediaHandler* handler = nullptr;
  model::Media* media = nullptr;
  ComponentResult err = noErr;
};

ServedMedia Serve(MediaHandler mh, const char* callName) {
  ServedMedia served;
  if (OSErr injected = InjectedFailure(callName)) {
    served.err = injected;
    return served;
  }
  served.handler = LiveInstanceOf<SoundMediaHandler>(mh);
  if (served.handler == nullptr) {
    served.err = invalidComponentID;
    return served;
  }
  movies::TrackRef ref = movies::FindMedia(served.handler->media);
  if (ref.track == nullptr) {
    served.err = invalidMedia;
    return served;
  }
  served.media = &ref.track->media;
  return served;
}

}  // namespace

std::unique_ptr<ComponentInstanceObject> OpenSoundMediaHandler() {
  return std::unique_ptr<ComponentInstanceObject>(new (std::nothrow) SoundMediaHandler);
}

}  // namespace qt::components

using namespace qt;
using namespace qt::components;

extern "C" {

MediaHandler GetMediaHandler(Media theMedia) {
  MovieToolboxCall call("GetMediaHandler");
  if (call.Failed()) return nullptr;
  movies::TrackRef ref = movies::FindMedia(theMedia);
  if (ref.track == nullptr) return call.Fail(invalidMedia), nullptr;
  // Only sound has a handler with calls of its own; other media answer that they have none.
  if (ref.track->media.type() != model::kSoundMediaType) return call.Fail(noMediaHandler), nullptr;
  auto& table = HandlersByMedia();
  if (auto found = table.find(theMedia); found != table.end()) {
    // A caller may have closed the handler it was lent; the media then gets a new one.
    if (LiveInstanceOf<SoundMediaHandler>(found->second) != nullptr) return found->second;
    table.erase(found);
  }
  CloseHandlersOfVanishedMedia();
  ComponentInstance ci = nullptr;
  if (OSErr err = OpenADefaultComponent(MediaHandlerType, SoundMediaType, &ci); err != noErr)
    return call.Fail(err == badComponentType ? cantOpenHandler : err), nullptr;
  try {
    table.emplace(theMedia, ci);
  } catch (const std::bad_alloc&) {
    CloseComponent(ci);
    return call.Fail(memFullErr), nullptr;
  }
  LiveInstanceOf<SoundMediaHandler>(ci)->media = theMedia;
  return ci;
}

ComponentResult MediaGetSoundBalance(MediaHandler mh, SInt16* balance) {
  if (balance == nullptr) return paramErr;
  ServedMedia served = Serve(mh, "MediaGetSoundBalance");
  if (served.err != noErr) return served.err;
  *balance = served.media->infoHeader.balance;
  return noErr;
}

ComponentResult MediaSetSoundBalance(MediaHandler mh, SInt16 balance) {
  ServedMedia served = Serve(mh, "MediaSetSoundBalance");
  if (served.err != noErr) return served.err;
  model::MediaInfoHeader& header = served.media->infoHeader;
  // A sound media without a header of its own gets the sound media header, which is where
  // a movie file keeps the balance.
  if (header.type == 0) header.type = model::fourcc("smhd");
  header.balance = balance;
  return noErr;
}

ComponentResult MediaGetSoundBassAndTreble(MediaHandler mh, SInt16* bass, SInt16* treble) {
  if (bass == nullptr || treble == nullptr) return paramErr;
  ServedMedia served = Serve(mh, "MediaGetSoundBassAndTreble");
  if (served.err != noErr) return served.err;
  *bass = served.handler->bass;
  *treble = served.handler->treble;
  return noErr;
}

ComponentResult MediaSetSoundBassAndTreble(MediaHandler mh, SInt16 bass, SInt16 treble) {
  ServedMedia served = Serve(mh, "MediaSetSoundBassAndTreble");
  if (served.err != noErr) return served.err;
  served.handler->bass = bass;
  served.handler->treble = treble;
  return noErr;
}

}  // extern "C"
