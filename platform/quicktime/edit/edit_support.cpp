#include "edit/edit_support.h"

#include <algorithm>
#include <atomic>
#include <limits>

#include "container/DataReferences.h"
#include "container/FileIO.h"
#include "edit/chapters.h"
#include "model/FlattenMedia.h"
#include "api/MacErrors.h"
#include "api/MacMemory.h"
#include "api/Movies.h"

namespace qt::edit {
namespace {

std::string FolderOfHome(const std::string& home) { return home.empty() ? std::string(".") : container::folderOf(home); }

}  // namespace

std::string ReferencedFile(const model::DataReference& reference, const std::string& home) {
  if (reference.isSelf()) return home.empty() ? std::string() : container::absolutePath(home);
  container::ResolvedReference resolved;
  if (!container::resolveDataReference(reference, FolderOfHome(home), resolved) || resolved.self) return {};
  return container::absolutePath(resolved.path);
}

namespace {

bool ShowsMedia(const std::vector<model::EditSegment>& segments) {
  return std::any_of(segments.begin(), segments.end(), [](const model::EditSegment& s) { return !s.isEmpty(); });
}

// A track of another movie with the same header and a copy of the media's tables.
std::unique_ptr<model::Track> TrackSharingMedia(model::Track& source, const std::string& sourceHome,
                                                const std::string& toHome) {
  if (source.media.lineage == 0) source.media.lineage = NewLineage();
  auto copy = std::make_unique<model::Track>();
  copy->id = source.id;
  copy->headerFlags = source.headerFlags;
  copy->creationTime = source.creationTime;
  copy->modificationTime = source.modificationTime;
  copy->layer = source.layer;
  copy->alternateGroup = source.alternateGroup;
  copy->volume = source.volume;
  copy->matrix = source.matrix;
  copy->width = source.width;
  copy->height = source.height;
  copy->media = source.media;
  copy->hasEditList = true;
  RebaseDataReferences(copy->media, sourceHome, toHome);
  return copy;
}

enum class NalCodec { None, H264, Hevc };

// Whether decoding a video sample needs the coded sequence before it, as the NAL unit type of
// its first picture tells: an IDR (or HEVC BLA) picture starts a new sequence; an HEVC CRA
// picture or an H.264 picture that is no IDR goes on with the picture order and reference
// marking of what came before, and breaks when that is other material. False where the
// bytes tell nothing (other codecs, unreadable samples): the sync table stands.
bool ContinuesCodedSequence(const std::string& home, const model::Media& media, uint32_t sample) {
  if (sample >= media.samples.sampleCount()) return false;
  const model::SampleInfo info = media.samples.sample(sample);
  const model::SampleDescription* description = media.description(info.descriptionIndex);
  if (description == nullptr) return false;
  NalCodec codec = NalCodec::None;
  const char* config = nullptr;
  size_t lengthByte = 0;  // where the configuration record keeps its NAL length size
  if (description->format == model::fourcc("avc1") || description->format == model::fourcc("avc3"))
    codec = NalCodec::H264, config = "avcC", lengthByte = 4;
  else if (description->format == model::fourcc("hvc1") || description->format == model::fourcc("hev1"))
    codec = NalCodec::Hevc, config = "hvcC", lengthByte = 21;
  if (codec == NalCodec::None) return false;
  size_t lengthSize = 4;
  const std::vector<uint8_t>& bytes = description->bytes;
  for (size_t i = 4; i + 4 + lengthByte < bytes.size(); ++i)
    if (std::equal(config, config + 4, bytes.begin() + static_cast<std::ptrdiff_t>(i))) {
      lengthSize = (bytes[i + 4 + lengthByte] & 3u) + 1;
      break;
    }
  if (lengthSize == 3) return false;  // not a length a stream uses
  const model::DataReference* reference = media.dataReference(description->dataRefIndex);
  const std::string path = reference ? ReferencedFile(*reference, home) : std::string();
  container::RandomAccessFile file;
  if (path.empty() || !container::RandomAccessFile::open(path, container::RandomAccessFile::Mode::Read, file))
    return false;
  uint64_t at = 0;
  for (int unit = 0; unit < 64 && at + lengthSize + 1 <= info.size; ++unit) {
    uint8_t head[5] = {};
    if (!file.readAt(info.offset + at, head, lengthSize + 1)) return false;
    uint64_t length = 0;
    for (size_t k = 0; k < lengthSize; ++k) length = length << 8 | head[k];
    const uint8_t header = head[lengthSize];
    if (codec == NalCodec::H264) {
      const unsigned type = header & 0x1fu;
      if (type == 5) return false;
      if (type >= 1 && type <= 4) return true;
    } else {
      const unsigned type = (header >> 1) & 0x3fu;
      if (type < 32) return type < 16 || type > 20;  // 16-18 BLA, 19-20 IDR
    }
    at += lengthSize + length;
  }
  return false;
}

// Reads a sample's bytes from the file its data reference names.
OSErr ReadSampleBytes(const std::string& path, uint64_t offset, uint32_t size, std::vector<uint8_t>& bytes) {
  container::RandomAccessFile file;
  if (!container::RandomAccessFile::open(path, container::RandomAccessFile::Mode::Read, file))
    return couldNotResolveDataRef;
  bytes.resize(size);
  if (!file.readAt(offset, bytes.data(), size)) return endOfDataReached;
  return noErr;
}

// The destination media's copy of the source's description `index` and of its data
// reference; returns the destination's description index.
uint32_t AdoptDescription(const movies::TrackRef& src, uint32_t index, const movies::TrackRef& dst) {
  const model::Media& from = src.track->media;
  model::Media& into = dst.track->media;
  model::SampleDescription description = *from.description(index);
  if (const model::DataReference* reference = from.dataReference(description.dataRefIndex)) {
    model::Media carrier;
    carrier.dataReferences.assign(1, *reference);
    RebaseDataReferences(carrier, src.movie->homePath, dst.movie->homePath);
    description.dataRefIndex = static_cast<uint16_t>(into.addDataReference(carrier.dataReferences.front()));
    if (!carrier.dataReferences.front().isSelf() && into.dataHandler.subtype == 0)
      into.dataHandler.subtype = carrier.dataHandler.subtype;
  }
  return into.addDescription(std::move(description));
}

// Adds the source samples that a piece shows to the destination media and restates the
// piece in destination media time. Copies their bytes when `copyBytes`.
//
// Media time is presentation time. The samples taken are, in decode order, those from the
// sync sample the first shown one decodes from (before an open GOP's leading pictures, the
// closed one before; for compressed sound, its pre-roll) through the last one shown: in a reordered
// stream a piece that opens on a B-frame needs pictures shown before it, and pictures shown
// after its end may decode before its last one. They keep their composition offsets.
OSErr AdoptSamples(const movies::TrackRef& src, const movies::TrackRef& dst, bool copyBytes, model::EditSegment& piece,
                   int64_t shownMedia) {
  const model::Media& from = src.track->media;
  model::Media& into = dst.track->media;
  const model::SampleTable& table = from.samples;
  // Flatten's rule: from a sync sample that needs nothing before it, and for compressed sound
  // the packets a decoder must hear first, so that a join decodes as the source did.
  const model::SampleRange needed =
      model::samplesNeededFor(table, piece.mediaTime, std::max<int64_t>(shownMedia, 1), model::soundPreroll(from));
  if (needed.empty()) return invalidTime;
  uint32_t first = needed.first;
  const uint32_t end = needed.end;
  while (first > 0 && ContinuesCodedSequence(src.movie->homePath, from, first))
    first = table.closedSyncAtOrBefore(first - 1).value_or(0);
  const uint32_t fromScale = std::max<uint32_t>(from.timeScale, 1), toScale = std::max<uint32_t>(into.timeScale, 1);
  const int64_t startInDestination = into.duration();

  // Times restated from the first taken sample's decode time on, each end rounded on its own,
  // so that durations add up to the restated whole (sound at 11025 Hz in a 48 kHz media has
  // samples of 4 and 5 units, not all of 4) and every picture keeps its place.
  const int64_t base = table.decodeTime(first);
  auto restated = [&](int64_t t) { return model::rescale(t - base, toScale, fromScale, model::Rounding::Nearest); };
  // Where each taken sample is shown, from the destination's decode end on.
  std::vector<int64_t> shownFrom;
  shownFrom.reserve(end - first);
  int64_t earliest = std::numeric_limits<int64_t>::max();
  for (uint32_t i = first; i < end; ++i) {
    shownFrom.push_back(restated(table.presentationTime(i)));
    earliest = std::min(earliest, shownFrom.back());
  }
  // The destination may show its own last pictures after its last decode time (its offsets),
  // and the new ones may be due before their first decode time: the new ones all wait until
  // the old ones are done, so that neither hides the other.
  const int64_t delay = std::max<int64_t>(
      0, dst.track->shownMediaEnd(dst.movie->model.timeScale) - model::addClamped(startInDestination, earliest));
  // The piece opens where its first picture now shows, plus however far into it the piece began.
  int64_t opening = startInDestination + delay + model::rescale(piece.mediaTime - table.decodeTime(first), toScale, fromScale,
                                                                model::Rounding::Nearest);
  if (auto position = table.positionAtTime(piece.mediaTime)) {
    const uint32_t shown = table.sampleAtPosition(*position);
    if (shown >= first && shown < end)
      opening = startInDestination + delay + shownFrom[shown - first] +
                model::rescale(piece.mediaTime - table.presentationTime(shown), toScale, fromScale, model::Rounding::Nearest);
  }

  // Sound whose every packet needs the one before says so in a roll group of every sample;
  // the new packets join the destination's where the source's group says the same.
  const model::KeptAtom* rolls = model::wholeMediaRollGroup(into);
  const model::KeptAtom* sourceRolls = model::wholeMediaRollGroup(from);
  const bool carryRolls = rolls && sourceRolls && rolls->bytes == sourceRolls->bytes;

  std::vector<uint32_t> adopted(from.descriptions.size() + 1, 0);
  ::Media dstMedia = movies::MediaReference(dst.movie, dst.track);
  for (uint32_t i = first; i < end; ++i) {
    const model::SampleInfo info = table.sample(i);
    model::SampleRun run;
    run.offset = info.offset;
    run.sampleSize = info.size;
    const int64_t decodedFrom = restated(info.decodeTime);
    run.duration = static_cast<uint32_t>(restated(info.decodeTime + info.duration) - decodedFrom);
    run.sync = info.sync;
    const int64_t offset = shownFrom[i - first] - decodedFrom + delay;
    if (offset < std::numeric_limits<int32_t>::min() || offset > std::numeric_limits<int32_t>::max())
      return invalidSampleTable;
    run.compositionOffset = static_cast<int32_t>(offset);
    if (copyBytes) {
      // The bytes go where the destination keeps its own samples, through AddMediaSample.
      const model::DataReference* reference = from.dataReference(from.description(info.descriptionIndex)->dataRefIndex);
      const std::string path = reference ? ReferencedFile(*reference, src.movie->homePath) : std::string();
      if (path.empty()) return couldNotResolveDataRef;
      std::vector<uint8_t> bytes;
      if (OSErr err = ReadSampleBytes(path, info.offset, info.size, bytes); err != noErr) return err;
      Handle data = NewHandle(static_cast<Size>(bytes.size()));
      if (data == nullptr) return memFullErr;
      std::copy(bytes.begin(), bytes.end(), reinterpret_cast<uint8_t*>(*data));
      Handle description = NewHandle(0);
      GetMediaSampleDescription(movies::MediaReference(src.movie, src.track), static_cast<SInt32>(info.descriptionIndex),
                                reinterpret_cast<SampleDescriptionHandle>(description));
      OSErr err = GetMoviesError();
      if (err == noErr)
        err = AddMediaSample(dstMedia, data, 0, info.size, static_cast<TimeValue>(run.duration),
                             reinterpret_cast<SampleDescriptionHandle>(description), 1,
                             info.sync ? 0 : mediaSampleNotSync, nullptr);
      DisposeHandle(description);
      DisposeHandle(data);
      if (err != noErr) return err;
      // A reordered stream shows its samples in composition order, which the copy keeps.
      if (!into.samples.setLastCompositionOffset(run.compositionOffset)) return invalidSampleTable;
      continue;
    }
    if (adopted[info.descriptionIndex] == 0) adopted[info.descriptionIndex] = AdoptDescription(src, info.descriptionIndex, dst);
    run.descriptionIndex = adopted[info.descriptionIndex];
    if (!into.appendSamples(run)) return invalidSampleTable;
  }
  if (carryRolls) model::restateWholeMediaRollGroup(into);
  piece.mediaTime = opening;
  // Sound restated in another rate may come out a unit shorter than the edit asked for: the
  // edit ends with the media instead of running past it.
  if (into.type() == model::kSoundMediaType && piece.rate > 0) {
    const int64_t movieScale = std::max<uint32_t>(dst.movie->model.timeScale, 1);
    const int64_t fits = model::rescale(into.samples.presentationEnd() - opening, movieScale * model::kFixedOne,
                                        static_cast<int64_t>(toScale) * piece.rate, model::Rounding::Down);
    if (fits > 0 && fits < piece.trackDuration) piece.trackDuration = fits;
  }
  return noErr;
}

}  // namespace

OSErr AdoptSegments(const movies::TrackRef& src, const movies::TrackRef& dst, std::vector<model::EditSegment>& pieces) {
  const uint32_t dstScale = std::max<uint32_t>(dst.movie->model.timeScale, 1);
  const bool copyBytes = dst.movie->mediaEditsOpen.count(dst.track) != 0;
  // A track shown whole without an edit list would show the new samples at once, and again
  // where the pieces go in: its implied edit is stated before any sample joins.
  dst.track->makeEditListExplicit(dstScale);
  // The movie the samples are read from reports the progress: a caller that copies from a
  // large movie installs its progress procedure there.
  movies::ReportMovieProgress(*src.movie, movieProgressOpen, progressOpInsertTrackSegment, 0);
  OSErr err = noErr;
  for (model::EditSegment& piece : pieces) {
    if (piece.isEmpty()) continue;
    // The media time the piece shows, in the source media's units.
    const int64_t shownMedia =
        piece.rate <= 0 ? 1
                        : model::rescale(piece.trackDuration, static_cast<int64_t>(src.track->media.timeScale) * piece.rate,
                                         static_cast<int64_t>(dstScale) * model::kFixedOne, model::Rounding::Up);
    if ((err = AdoptSamples(src, dst, copyBytes, piece, shownMedia)) != noErr) break;
  }
  movies::ReportMovieProgress(*src.movie, movieProgressClose, progressOpInsertTrackSegment, err == noErr ? 0x10000 : 0);
  return err;
}

uint64_t NewLineage() {
  static std::atomic<uint64_t> next{1};
  return next++;
}

OSErr CheckRange(const model::Movie& movie, int64_t start, int64_t duration) {
  if (start < 0 || start > movie.duration()) return invalidTime;
  if (duration < 0 || model::addClamped(start, duration) > movie.duration()) return invalidDuration;
  return noErr;
}

void RebaseDataReferences(model::Media& media, const std::string& fromHome, const std::string& toHome) {
  if (fromHome == toHome) return;
  const std::string newHome = toHome.empty() ? std::string() : container::absolutePath(toHome);
  for (model::DataReference& reference : media.dataReferences) {
    const std::string file = ReferencedFile(reference, fromHome);
    if (file.empty()) continue;
    if (!newHome.empty() && file == newHome)
      reference = container::makeSelfReference();
    else
      reference = container::makeAliasReference(file, FolderOfHome(toHome));
  }
  // An alias names its file through the data handler that reads aliases.
  if (std::any_of(media.dataReferences.begin(), media.dataReferences.end(),
                  [](const model::DataReference& r) { return !r.isSelf(); }) &&
      media.dataHandler.subtype == 0)
    media.dataHandler.subtype = model::kAliasDataRefType;
}

bool SameMedia(const model::Media& a, const std::string& aHome, const model::Media& b, const std::string& bHome) {
  if (a.lineage == 0 || a.lineage != b.lineage || a.type() != b.type() || a.timeScale != b.timeScale) return false;
  if (a.samples.sampleCount() != b.samples.sampleCount() || a.duration() != b.duration()) return false;
  if (a.descriptions.size() != b.descriptions.size() || a.dataReferences.size() != b.dataReferences.size()) return false;
  for (size_t i = 0; i < a.dataReferences.size(); ++i) {
    const std::string fileA = ReferencedFile(a.dataReferences[i], aHome);
    if (fileA.empty() || fileA != ReferencedFile(b.dataReferences[i], bHome)) return false;
  }
  return true;
}

std::vector<model::EditSegment> RescaleSegments(const std::vector<model::EditSegment>& segments, uint32_t fromScale,
                                                uint32_t toScale) {
  if (fromScale == toScale || fromScale == 0) return segments;
  std::vector<model::EditSegment> out;
  int64_t end = 0, restatedEnd = 0;
  for (const model::EditSegment& s : segments) {
    end = model::addClamped(end, s.trackDuration);
    const int64_t next = model::rescale(end, toScale, fromScale, model::Rounding::Nearest);
    if (next > restatedEnd) {
      model::EditSegment piece = s;
      piece.trackDuration = next - restatedEnd;
      out.push_back(piece);
    }
    restatedEnd = std::max(restatedEnd, next);
  }
  return out;
}

model::Movie CopyMovieRange(movies::MovieRecord& source, int64_t start, int64_t duration, const std::string& toHome) {
  const model::Movie& from = source.model;
  model::Movie copy;
  copy.timeScale = from.timeScale;
  copy.preferredRate = from.preferredRate;
  copy.preferredVolume = from.preferredVolume;
  copy.matrix = from.matrix;
  copy.nextTrackID = from.nextTrackID;
  for (const auto& track : from.tracks) {
    if (IsChapterTrack(from, *track)) continue;
    std::vector<model::EditSegment> shown = track->editsIn(start, duration, from.timeScale);
    if (!ShowsMedia(shown)) continue;
    while (shown.back().isEmpty()) shown.pop_back();
    auto piece = TrackSharingMedia(*track, source.homePath, toHome);
    piece->edits = std::move(shown);
    copy.tracks.push_back(std::move(piece));
  }
  return copy;
}

void DeleteMovieRange(movies::MovieRecord& record, int64_t start, int64_t duration) {
  model::Movie& movie = record.model;
  if (duration <= 0) return;
  for (auto& track : movie.tracks) {
    if (track->duration(movie.timeScale) <= start) continue;
    track->deleteSegment(start, duration, movie.timeScale);
    CloseRandomAccess(record, *track);
  }
  KeepChaptersTrue(record, {start, duration, 0});
}

void CloseRandomAccess(const movies::MovieRecord& movie, model::Track& track) {
  if (std::count_if(track.edits.begin(), track.edits.end(), [](const model::EditSegment& s) { return !s.isEmpty(); }) < 2)
    return;
  track.media.samples.dropOpenSyncSamples(
      [&](uint32_t sample) { return ContinuesCodedSequence(movie.homePath, track.media, sample); });
}

OSErr InsertMovieRange(movies::MovieRecord& source, int64_t srcIn, int64_t srcDuration, movies::MovieRecord& destination,
                       int64_t dstIn, int64_t& inserted) {
  const uint32_t srcScale = std::max<uint32_t>(source.model.timeScale, 1);
  const uint32_t dstScale = std::max<uint32_t>(destination.model.timeScale, 1);
  inserted = model::rescale(srcDuration, dstScale, srcScale, model::Rounding::Nearest);
  if (inserted <= 0) return noErr;

  // Everything is read from the source before the destination changes: they may be one movie.
  struct Material {
    model::Track* from;
    std::vector<model::EditSegment> segments;
  };
  std::vector<Material> material;
  for (auto& track : source.model.tracks) {
    if (IsChapterTrack(source.model, *track)) continue;
    std::vector<model::EditSegment> shown = track->editsIn(srcIn, srcDuration, srcScale);
    if (!ShowsMedia(shown)) continue;
    if (track->media.lineage == 0) track->media.lineage = NewLineage();
    material.push_back({track.get(), RescaleSegments(shown, srcScale, dstScale)});
  }

  const size_t existing = destination.model.tracks.size();
  const int64_t movieEnd = destination.model.duration();
  // A chapter track takes no material: what goes in belongs to the chapter it lands in.
  std::vector<bool> received(existing, false), chapters(existing, false);
  for (size_t i = 0; i < existing; ++i)
    chapters[i] = received[i] = IsChapterTrack(destination.model, *destination.model.tracks[i]);
  for (Material& m : material) {
    // A track holding the same media takes the edits alone; one of the same kind takes the
    // samples, referred to where they lie; otherwise the material gets a track of its own.
    model::Track* into = nullptr;
    bool adopt = false;
    for (int pass = 0; pass < 2 && into == nullptr; ++pass) {
      for (size_t i = 0; i < existing && into == nullptr; ++i) {
        model::Track* candidate = destination.model.tracks[i].get();
        if (received[i]) continue;
        const bool fits = pass == 0 ? candidate == m.from ||
                                          SameMedia(candidate->media, destination.homePath, m.from->media, source.homePath)
                                    : candidate->media.type() != 0 && candidate->media.type() == m.from->media.type();
        if (!fits) continue;
        into = candidate;
        adopt = pass == 1;
        received[i] = true;
      }
    }
    if (adopt) {
      // The source may be the destination itself: its own sample table then grows.
      if (OSErr err = AdoptSegments({&source, m.from}, {&destination, into}, m.segments); err != noErr) return err;
    }
    if (into == nullptr) {
      auto track = TrackSharingMedia(*m.from, source.homePath, destination.homePath);
      uint32_t id = std::max<uint32_t>(destination.model.nextTrackID, 1);
      while (destination.model.trackByID(id)) ++id;
      track->id = id;
      destination.model.nextTrackID = id + 1;
      destination.model.tracks.push_back(std::move(track));
      into = destination.model.tracks.back().get();
    }
    int64_t shown = 0;
    for (const model::EditSegment& s : m.segments) shown += s.trackDuration;
    // A source track that ends inside the range leaves empty time where later material follows.
    if (shown < inserted && into->duration(dstScale) > dstIn) m.segments.push_back({inserted - shown, -1, model::kFixedOne});
    if (!into->insertSegments(dstIn, m.segments, dstScale)) return invalidTime;
  }
  // Tracks that got nothing keep their later material in step with the others.
  const model::EditSegment gap{inserted, -1, model::kFixedOne};
  for (size_t i = 0; i < existing; ++i) {
    model::Track& track = *destination.model.tracks[i];
    // The chapter that plays to the movie's end (or as far as the chapters go) runs on
    // through what is appended there.
    const int64_t end = track.duration(dstScale);
    const bool moves = chapters[i] ? end >= dstIn || dstIn >= movieEnd : !received[i] && end > dstIn;
    if (moves && !track.insertSegment(dstIn, gap, dstScale)) return invalidTime;
  }
  for (auto& track : destination.model.tracks) CloseRandomAccess(destination, *track);
  KeepChaptersTrue(destination, {dstIn, 0, inserted});
  return noErr;
}

}  // namespace qt::edit
