// Media calls: making a track's media, its time scale, handler and sample descriptions, and
// adding samples, whose bytes go into the file the media's data reference names.
#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "api/RuntimeHooks.h"
#include "container/DataReferences.h"
#include "container/FileIO.h"
#include "container/SampleDescriptions.h"
#include "container/StreamFacts.h"
#include "files/movie_files.h"
#include "movies/movie_registry.h"
#include "movies/sample_bytes.h"
#include "movies/toolbox_values.h"
#include "runtime/movies_error.h"

using qt::MovieToolboxCall;
using qt::movies::ClampToInt32;
using qt::movies::FindMedia;
using qt::movies::TrackRef;
namespace container = qt::container;
namespace model = qt::model;

namespace {

// GetMediaDisplayEndTime: the later of the samples' display end and what the edits show.
int64_t DisplayEnd(const TrackRef& ref) {
  return std::max(ref.track->media.duration(), ref.track->shownMediaEnd(std::max<uint32_t>(ref.movie->model.timeScale, 1)));
}

// The bytes of a live handle; nothing for nil or a handle the Memory Manager does not know.
bool HandleContents(Handle h, std::span<const uint8_t>& bytes) {
  if (h == nullptr) return false;
  const Size size = GetHandleSize(h);
  if (MemError() != noErr) return false;
  bytes = size > 0 && *h ? std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(*h), static_cast<size_t>(size))
                         : std::span<const uint8_t>();
  return true;
}

OSErr ReplaceHandleContents(Handle h, std::span<const uint8_t> bytes) {
  SetHandleSize(h, static_cast<Size>(bytes.size()));
  if (OSErr err = MemError(); err != noErr) return err;
  if (!bytes.empty()) std::memcpy(*h, bytes.data(), bytes.size());
  return noErr;
}


// Appends sample bytes where the data reference says and tells where they start.
OSErr StoreSampleData(qt::movies::MovieRecord& movie, const model::DataReference& reference,
                      std::span<const uint8_t> bytes, uint64_t& offset) {
  if (reference.isSelf()) {
    qt::files::OpenMovieFileRecord* file =
        movie.homeRefNum ? qt::files::FindOpenFile(movie.homeRefNum) : qt::files::FindWritableFile(movie.homePath);
    if (file == nullptr || !file->writable) return dataNotOpenForWrite;
    return qt::files::AppendMediaData(*file, bytes, offset);
  }
  // Media in a file of its own holds bare sample bytes, one after another.
  container::ResolvedReference resolved;
  const std::string folder = movie.homePath.empty() ? std::string(".") : container::folderOf(movie.homePath);
  if (container::Outcome o = container::resolveDataReference(reference, folder, resolved); !o)
    return qt::files::ToOSErr(o);
  container::RandomAccessFile file;
  if (container::Outcome o = container::RandomAccessFile::open(resolved.path, container::RandomAccessFile::Mode::ReadWrite, file); !o)
    return qt::files::ToOSErr(o);
  uint64_t end = 0;
  if (container::Outcome o = file.size(end); !o) return qt::files::ToOSErr(o);
  if (container::Outcome o = file.writeAt(end, bytes.data(), bytes.size()); !o) return qt::files::ToOSErr(o);
  offset = end;
  return noErr;
}

}  // namespace

extern "C" {

Media NewTrackMedia(Track theTrack, OSType mediaType, TimeScale timeScale, Handle dataRef, OSType dataRefType) {
  MovieToolboxCall call("NewTrackMedia", qt::EnteredCheck::kRequireEnterMovies);
  if (call.Failed()) return nullptr;
  TrackRef ref = qt::movies::FindTrack(theTrack);
  if (ref.track == nullptr) return call.Fail(invalidTrack), nullptr;
  if (timeScale <= 0 || mediaType == 0) return call.Fail(paramErr), nullptr;
  if (qt::movies::HasMedia(ref.movie, ref.track)) return call.Fail(paramErr), nullptr;
  try {
    model::Media media = model::Media::make(mediaType, static_cast<uint32_t>(timeScale));
    if (dataRef != nullptr) {
      std::span<const uint8_t> bytes;
      if (!HandleContents(dataRef, bytes)) return call.Fail(invalidDataRef), nullptr;
      if (dataRefType != model::kAliasDataRefType && dataRefType != model::kUrlDataRefType)
        return call.Fail(noDataHandler), nullptr;
      model::DataReference reference;
      reference.type = dataRefType;
      reference.flags = 0;
      reference.data.assign(bytes.begin(), bytes.end());
      media.dataReferences.assign(1, std::move(reference));
      media.dataHandler.subtype = dataRefType;
      if (dataRefType == model::kUrlDataRefType) media.dataHandler.name = "URL Data Handler";
    }
    ref.track->media = std::move(media);
    return qt::movies::MediaReference(ref.movie, ref.track);
  } catch (const std::bad_alloc&) {
    return call.Fail(memFullErr), nullptr;
  }
}

// Samples are written as they are added, so the session only decides whether inserted
// track segments copy their samples; repeated or unpaired calls do no harm.
OSErr BeginMediaEdits(Media theMedia) {
  MovieToolboxCall call("BeginMediaEdits");
  if (call.Failed()) return call.Result();
  TrackRef ref = FindMedia(theMedia);
  if (ref.track == nullptr) return call.Fail(invalidMedia);
  try {
    ref.movie->mediaEditsOpen.insert(ref.track);
  } catch (const std::bad_alloc&) {
    return call.Fail(memFullErr);
  }
  return call.Result();
}

OSErr EndMediaEdits(Media theMedia) {
  MovieToolboxCall call("EndMediaEdits");
  if (call.Failed()) return call.Result();
  TrackRef ref = FindMedia(theMedia);
  if (ref.track == nullptr) return call.Fail(invalidMedia);
  ref.movie->mediaEditsOpen.erase(ref.track);
  return call.Result();
}

TimeValue GetMediaDuration(Media theMedia) {
  MovieToolboxCall call("GetMediaDuration");
  if (call.Failed()) return 0;
  TrackRef ref = FindMedia(theMedia);
  if (ref.track == nullptr) return call.Fail(invalidMedia), 0;
  return ClampToInt32(ref.track->media.duration());
}

TimeValue64 GetMediaDisplayEndTime(Media theMedia) {
  MovieToolboxCall call("GetMediaDisplayEndTime");
  if (call.Failed()) return 0;
  TrackRef ref = FindMedia(theMedia);
  if (ref.track == nullptr) return call.Fail(invalidMedia), 0;
  return DisplayEnd(ref);
}

TimeScale GetMediaTimeScale(Media theMedia) {
  MovieToolboxCall call("GetMediaTimeScale");
  if (call.Failed()) return 0;
  TrackRef ref = FindMedia(theMedia);
  if (ref.track == nullptr) return call.Fail(invalidMedia), 0;
  return static_cast<TimeScale>(std::min<uint32_t>(ref.track->media.timeScale, INT32_MAX));
}

SInt32 GetMediaSampleCount(Media theMedia) {
  MovieToolboxCall call("GetMediaSampleCount");
  if (call.Failed()) return 0;
  TrackRef ref = FindMedia(theMedia);
  if (ref.track == nullptr) return call.Fail(invalidMedia), 0;
  return static_cast<SInt32>(std::min<uint32_t>(ref.track->media.samples.sampleCount(), INT32_MAX));
}

SInt32 GetMediaSyncSampleCount(Media theMedia) {
  MovieToolboxCall call("GetMediaSyncSampleCount");
  if (call.Failed()) return 0;
  TrackRef ref = FindMedia(theMedia);
  if (ref.track == nullptr) return call.Fail(invalidMedia), 0;
  return static_cast<SInt32>(std::min<uint32_t>(ref.track->media.samples.syncSampleCount(), INT32_MAX));
}

void SetMediaTimeScale(Media theMedia, TimeScale timeScale) {
  MovieToolboxCall call("SetMediaTimeScale");
  if (call.Failed()) return;
  TrackRef ref = FindMedia(theMedia);
  if (ref.track == nullptr) {
    call.Fail(invalidMedia);
    return;
  }
  if (timeScale <= 0) {
    call.Fail(paramErr);
    return;
  }
  ref.track->media.timeScale = static_cast<uint32_t>(timeScale);
}

void GetMediaHandlerDescription(Media theMedia, OSType* mediaType, Str255 creatorName, OSType* creatorManufacturer) {
  MovieToolboxCall call("GetMediaHandlerDescription");
  if (mediaType) *mediaType = 0;
  if (creatorName) creatorName[0] = 0;
  if (creatorManufacturer) *creatorManufacturer = 0;
  if (call.Failed()) return;
  TrackRef ref = FindMedia(theMedia);
  if (ref.track == nullptr) {
    call.Fail(invalidMedia);
    return;
  }
  const model::HandlerInfo& handler = ref.track->media.handler;
  if (mediaType) *mediaType = handler.subtype;
  if (creatorManufacturer) *creatorManufacturer = handler.manufacturer;
  if (creatorName) {
    const size_t length = std::min<size_t>(handler.name.size(), 255);
    creatorName[0] = static_cast<unsigned char>(length);
    std::memcpy(creatorName + 1, handler.name.data(), length);
  }
}

void GetMediaSampleDescription(Media theMedia, SInt32 index, SampleDescriptionHandle descH) {
  MovieToolboxCall call("GetMediaSampleDescription");
  if (call.Failed()) return;
  TrackRef ref = FindMedia(theMedia);
  if (ref.track == nullptr) {
    call.Fail(invalidMedia);
    return;
  }
  auto h = reinterpret_cast<Handle>(descH);
  std::span<const uint8_t> unused;
  if (!HandleContents(h, unused)) {
    call.Fail(nilHandleErr);
    return;
  }
  const model::Media& media = ref.track->media;
  const model::SampleDescription* d = index >= 1 ? media.description(static_cast<uint32_t>(index)) : nullptr;
  if (d == nullptr) {
    ReplaceHandleContents(h, {});
    call.Fail(invalidSampleDescIndex);
    return;
  }
  try {
    std::vector<uint8_t> native;
    if (OSErr err = qt::files::ToOSErr(container::descriptionToNative(media.type(), *d, native)); err != noErr) {
      ReplaceHandleContents(h, {});
      call.Fail(err);
      return;
    }
    call.Fail(ReplaceHandleContents(h, native));
  } catch (const std::bad_alloc&) {
    call.Fail(memFullErr);
  }
}

SInt16 GetMediaLanguage(Media theMedia) {
  MovieToolboxCall call("GetMediaLanguage");
  if (call.Failed()) return 0;
  TrackRef ref = FindMedia(theMedia);
  if (ref.track == nullptr) return call.Fail(invalidMedia), 0;
  return static_cast<SInt16>(ref.track->media.language);
}

OSErr GetMediaSample(Media theMedia, Handle dataOut, SInt32 maxSizeToGrow, SInt32* size, TimeValue time,
                     TimeValue* sampleTime, TimeValue* durationPerSample, SampleDescriptionHandle sampleDescriptionH,
                     SInt32* sampleDescriptionIndex, SInt32 /*maxNumberOfSamples*/, SInt32* numberOfSamples,
                     SInt16* sampleFlags) {
  MovieToolboxCall call("GetMediaSample");
  if (size) *size = 0;
  if (sampleTime) *sampleTime = -1;
  if (durationPerSample) *durationPerSample = 0;
  if (sampleDescriptionIndex) *sampleDescriptionIndex = 0;
  if (numberOfSamples) *numberOfSamples = 0;
  if (sampleFlags) *sampleFlags = 0;
  if (call.Failed()) return call.Result();
  TrackRef ref = FindMedia(theMedia);
  if (ref.track == nullptr) return call.Fail(invalidMedia);
  std::span<const uint8_t> unused;
  if (dataOut != nullptr && !HandleContents(dataOut, unused)) return call.Fail(nilHandleErr);
  const model::SampleTable& samples = ref.track->media.samples;
  const std::optional<uint32_t> position = time >= 0 ? samples.positionAtTime(time) : std::nullopt;
  if (!position) return call.Fail(invalidTime);
  const uint32_t index = samples.sampleAtPosition(*position);
  const model::SampleInfo info = samples.sample(index);
  if (maxSizeToGrow > 0 && info.size > static_cast<uint32_t>(maxSizeToGrow)) return call.Fail(paramErr);
  try {
    if (dataOut != nullptr) {
      std::vector<uint8_t> bytes;
      if (!qt::movies::ReadSampleBytes(*ref.movie, *ref.track, index, bytes)) return call.Fail(couldNotResolveDataRef);
      if (OSErr err = ReplaceHandleContents(dataOut, bytes); err != noErr) return call.Fail(err);
    }
    if (sampleDescriptionH != nullptr) {
      GetMediaSampleDescription(theMedia, static_cast<SInt32>(info.descriptionIndex), sampleDescriptionH);
      if (OSErr err = GetMoviesError(); err != noErr) return call.Fail(err);
    }
  } catch (const std::bad_alloc&) {
    return call.Fail(memFullErr);
  }
  if (size) *size = static_cast<SInt32>(std::min<uint32_t>(info.size, INT32_MAX));
  if (sampleTime) *sampleTime = ClampToInt32(samples.presentationTime(index));
  if (durationPerSample)
    *durationPerSample = ClampToInt32(samples.positionEnd(*position) - samples.positionStart(*position));
  if (sampleDescriptionIndex) *sampleDescriptionIndex = static_cast<SInt32>(info.descriptionIndex);
  if (numberOfSamples) *numberOfSamples = 1;
  if (sampleFlags) *sampleFlags = info.sync ? 0 : mediaSampleNotSync;
  return call.Result();
}

OSErr QTRuntimeGetStreamFacts(Media theMedia, SInt32 index, QTStreamFacts* facts) {
  MovieToolboxCall call("QTRuntimeGetStreamFacts");
  if (facts) *facts = QTStreamFacts{};
  if (call.Failed()) return call.Result();
  if (facts == nullptr) return call.Fail(paramErr);
  TrackRef ref = FindMedia(theMedia);
  if (ref.track == nullptr) return call.Fail(invalidMedia);
  const model::Media& media = ref.track->media;
  const model::SampleDescription* d = index >= 1 ? media.description(static_cast<uint32_t>(index)) : nullptr;
  if (d == nullptr) return call.Fail(invalidSampleDescIndex);
  try {
    const container::StreamFacts found = container::describeStream(media.type(), *d);
    auto copy = [](const std::string& text, char* out, size_t capacity) {
      const size_t n = std::min(text.size(), capacity - 1);
      std::memcpy(out, text.data(), n);
      out[n] = 0;
    };
    copy(found.profile, facts->profile, sizeof facts->profile);
    copy(found.level, facts->level, sizeof facts->level);
    copy(found.channelLayout, facts->channelLayout, sizeof facts->channelLayout);
    facts->pixelAspectHSpacing = found.pixelAspectHSpacing;
    facts->pixelAspectVSpacing = found.pixelAspectVSpacing;
    facts->channels = found.channels;
  } catch (const std::bad_alloc&) {
    return call.Fail(memFullErr);
  }
  return call.Result();
}

OSErr AddMediaSample(Media theMedia, Handle dataIn, SInt32 inOffset, UInt32 size, TimeValue durationPerSample,
                     SampleDescriptionHandle sampleDescriptionH, SInt32 numberOfSamples, SInt16 sampleFlags,
                     TimeValue* sampleTime) {
  MovieToolboxCall call("AddMediaSample");
  if (call.Failed()) return call.Result();
  TrackRef ref = FindMedia(theMedia);
  if (ref.track == nullptr) return call.Fail(invalidMedia);
  model::Media& media = ref.track->media;
  std::span<const uint8_t> data;
  if (!HandleContents(dataIn, data)) return call.Fail(nilHandleErr);
  if (inOffset < 0 || size == 0 || numberOfSamples < 1 || durationPerSample < 0) return call.Fail(paramErr);
  if (static_cast<uint64_t>(inOffset) + size > data.size()) return call.Fail(paramErr);
  if (size % static_cast<uint32_t>(numberOfSamples) != 0) return call.Fail(paramErr);
  try {
    uint32_t descriptionIndex = 0;
    if (sampleDescriptionH != nullptr) {
      std::span<const uint8_t> native;
      if (!HandleContents(reinterpret_cast<Handle>(sampleDescriptionH), native)) return call.Fail(nilHandleErr);
      model::SampleDescription description;
      if (OSErr err = qt::files::ToOSErr(container::descriptionFromNative(media.type(), native, description)); err != noErr) return call.Fail(err);
      if (description.dataRefIndex == 0 || !media.dataReference(description.dataRefIndex)) description.dataRefIndex = 1;
      descriptionIndex = media.addDescription(std::move(description));
    } else {
      // Without a description the samples continue with the one added last.
      if (media.descriptions.empty()) return call.Fail(paramErr);
      descriptionIndex = static_cast<uint32_t>(media.descriptions.size());
    }
    const model::DataReference* reference = media.dataReference(media.description(descriptionIndex)->dataRefIndex);
    if (reference == nullptr) return call.Fail(badDataRefIndex);
    uint64_t offset = 0;
    if (OSErr err = StoreSampleData(*ref.movie, *reference, data.subspan(static_cast<size_t>(inOffset), size), offset);
        err != noErr)
      return call.Fail(err);
    // A track shown whole without an edit list would show the new samples at once, and a
    // second time where InsertMediaIntoTrack puts them: its implied edit goes first.
    ref.track->makeEditListExplicit(std::max<uint32_t>(ref.movie->model.timeScale, 1));
    // New samples are shown after every picture already shown (a reordered stream shows its
    // last ones after the decode end), so that they hide none of them.
    const int64_t decodeEnd = media.duration();
    const int64_t delay = DisplayEnd(ref) - decodeEnd;
    if (delay > INT32_MAX) return call.Fail(invalidSampleTable);
    const int64_t firstTime = decodeEnd + std::max<int64_t>(delay, 0);
    model::SampleRun run;
    run.compositionOffset = static_cast<int32_t>(std::max<int64_t>(delay, 0));
    run.offset = offset;
    run.count = static_cast<uint32_t>(numberOfSamples);
    run.sampleSize = size / run.count;
    run.duration = static_cast<uint32_t>(durationPerSample);
    run.descriptionIndex = descriptionIndex;
    run.sync = (sampleFlags & mediaSampleNotSync) == 0;
    if (!media.appendSamples(run)) return call.Fail(invalidSampleTable);
    if (sampleTime) *sampleTime = ClampToInt32(firstTime);
  } catch (const std::bad_alloc&) {
    return call.Fail(memFullErr);
  }
  return call.Result();
}

}  // extern "C"
