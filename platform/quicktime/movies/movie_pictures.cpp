// Pictures of a movie: the frame its visual tracks show at a time, or at its poster time,
// decoded from their samples and drawn into the movie's box.
#include <algorithm>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "container/DataReferences.h"
#include "container/FileIO.h"
#include "container/SampleDescriptions.h"
#include "imaging/FrameDecoder.h"
#include "quickdraw/picture_handles.h"
#include "movies/movie_pictures.h"
#include "movies/movie_registry.h"
#include "runtime/movies_error.h"

namespace container = qt::container;
namespace imaging = qt::imaging;
namespace model = qt::model;

namespace {

Rect NaturalBox(const qt::movies::MovieRecord& movie) {
  Rect bounds{};
  GetMovieNaturalBoundsRect(qt::movies::MovieReference(&movie), &bounds);
  return bounds;
}

std::string FileOfReference(const qt::movies::MovieRecord& movie, const model::DataReference& reference) {
  if (reference.isSelf()) return movie.homePath;
  container::ResolvedReference resolved;
  const std::string folder = movie.homePath.empty() ? std::string(".") : container::folderOf(movie.homePath);
  if (!container::resolveDataReference(reference, folder, resolved)) return {};
  return resolved.path;
}

// Decoding a long group of pictures from its sync sample at every call would make stepping
// through a movie cost the square of the group's length: the last few tracks drawn keep
// their decoder, and a later picture of the same group goes on from where the previous one
// stopped.
struct TrackDecoding {
  const qt::movies::MovieRecord* movie = nullptr;
  Track track = nullptr;  // a reference token, never reused
  const model::SampleTable* samples = nullptr;
  uint32_t sampleCount = 0;
  uint32_t timeScale = 0;
  uint32_t descriptionIndex = 0;
  std::string path;
  container::RandomAccessFile file;
  std::unique_ptr<imaging::FrameDecoder> decoder;
  uint32_t nextSample = 0;  // the first sample not yet sent to the decoder
  bool continued = false;   // a later picture went on from this run: the track is being stepped
  bool failed = false;      // the codec gave up on a sample: nothing goes on from it
  int64_t lastTime = 0;     // the media time last drawn
  std::vector<uint8_t> bytes;  // the sample being sent, kept from one to the next

  // Whether the picture at `time`, whose group starts at sample `sync`, is reached by going
  // on: the same samples as before, a time not earlier, and no sync sample skipped. A codec
  // drained at the end of the samples still gives the pictures it already handed out.
  bool reaches(const model::Track& t, uint32_t sync, int64_t time) const {
    return !failed && samples == &t.media.samples && sampleCount == t.media.samples.sampleCount() &&
           timeScale == t.media.timeScale && descriptionIndex == t.media.samples.descriptionIndex(sync) &&
           (decoder->canAdvance() || nextSample >= sampleCount) && time >= lastTime && sync < nextSample;
  }
};

constexpr size_t kKeptDecodings = 4;
// Samples a run may have sent and still start again, with frame threads, from its sync.
constexpr uint32_t kCheapRestart = 16;

// Most recently used last.
std::vector<std::unique_ptr<TrackDecoding>>& KeptDecodings() {
  static std::vector<std::unique_ptr<TrackDecoding>> kept;
  return kept;
}

// A decoder for the group starting at sample `sync`, fresh or kept from an earlier call
// (moved to the back of the kept list), or null when the track cannot be decoded.
TrackDecoding* DecodingFor(const qt::movies::MovieRecord& movie, Track token, const model::Track& track,
                           uint32_t sync, int64_t mediaTime) {
  auto& kept = KeptDecodings();
  auto found = std::find_if(kept.begin(), kept.end(), [&](const auto& d) { return d->track == token; });
  std::unique_ptr<TrackDecoding> decoding;
  if (found != kept.end()) {
    decoding = std::move(*found);
    kept.erase(found);
    if (decoding->reaches(track, sync, mediaTime)) {
      // The second picture of a run: frame threads pay from here on. Starting again with
      // them costs the few samples already sent; further into a group, the next group
      // starts with them instead.
      if (!decoding->decoder->sequential() && decoding->nextSample - sync <= kCheapRestart) {
        if (!decoding->decoder->setSequential(true)) return nullptr;
        decoding->nextSample = sync;
      }
      decoding->continued = true;
      kept.push_back(std::move(decoding));
      return kept.back().get();
    }
  }

  const model::SampleTable& samples = track.media.samples;
  const uint32_t descriptionIndex = samples.descriptionIndex(sync);
  const model::SampleDescription* description = track.media.description(descriptionIndex);
  if (description == nullptr) return nullptr;
  container::VideoDescriptionFields fields;
  if (!container::parseVideoDescription(*description, fields)) return nullptr;
  const model::DataReference* reference = track.media.dataReference(description->dataRefIndex);
  if (reference == nullptr) return nullptr;
  const std::string path = FileOfReference(movie, *reference);

  if (decoding == nullptr || decoding->path != path || decoding->descriptionIndex != descriptionIndex ||
      decoding->samples != &samples) {
    decoding = std::make_unique<TrackDecoding>();
    if (!container::RandomAccessFile::open(path, container::RandomAccessFile::Mode::Read, decoding->file)) return nullptr;
    imaging::DecoderSettings settings;
    settings.codecType = fields.codecType;
    settings.width = fields.width;
    settings.height = fields.height;
    settings.depth = fields.depth;
    for (const container::DescriptionExtension& e : fields.extensions)
      if (e.type != 0 && e.bytes.size() >= 8) settings.extensions.push_back({e.type, {e.bytes.begin() + 8, e.bytes.end()}});
    auto decoder = imaging::FrameDecoder::create(settings);
    if (!decoder) return nullptr;
    decoding->decoder = std::move(decoder.value());
  } else {
    // A track being stepped goes on with frame threads; one that jumps about decodes a
    // single picture at each jump, fastest on one thread.
    if (!decoding->decoder->setSequential(decoding->continued)) return nullptr;
    decoding->decoder->reset();
  }
  decoding->continued = false;
  decoding->failed = false;
  decoding->movie = &movie;
  decoding->track = token;
  decoding->samples = &samples;
  decoding->sampleCount = samples.sampleCount();
  decoding->timeScale = track.media.timeScale;
  decoding->descriptionIndex = descriptionIndex;
  decoding->path = path;
  decoding->nextSample = sync;
  if (kept.size() >= kKeptDecodings) kept.erase(kept.begin());
  kept.push_back(std::move(decoding));
  return kept.back().get();
}

// The sync sample to decode from for the picture shown at a media time: the last one, in
// decode order, presented no later than that time. Sample times are decode times, and in a
// reordered stream the sample decoding at a time may belong to a group whose first picture
// is shown only later; the last pictures are shown after the last decode time.
std::optional<uint32_t> SyncSampleFor(const model::SampleTable& samples, int64_t time) {
  if (samples.sampleCount() == 0 || time < 0) return std::nullopt;
  std::optional<uint32_t> candidate = samples.syncAtOrBefore(samples.sampleAtTime(time).value_or(samples.sampleCount() - 1));
  while (candidate && *candidate > 0) {
    const model::SampleInfo info = samples.sample(*candidate);
    if (info.decodeTime + info.compositionOffset <= time) break;
    candidate = samples.syncAtOrBefore(*candidate - 1).value_or(0);
  }
  return candidate.value_or(0);
}

// Draws what a track shows at a media time into dstRect of the picture; false when it has
// nothing there that can be decoded.
bool DrawTrackFrame(const qt::movies::MovieRecord& movie, Track token, const model::Track& track, int64_t mediaTime,
                    const imaging::PixelView& picture, imaging::PixelRect dstRect) {
  const model::SampleTable& samples = track.media.samples;
  const std::optional<uint32_t> sync = SyncSampleFor(samples, mediaTime);
  if (!sync) return false;
  TrackDecoding* decoding = DecodingFor(movie, token, track, *sync, mediaTime);
  if (decoding == nullptr) return false;

  // The decoding's own buffer: a player drawing frame after frame allocates nothing per frame.
  std::vector<uint8_t>& bytes = decoding->bytes;
  imaging::SampleSource source = [&]() -> std::optional<imaging::CodedSample> {
    if (decoding->nextSample >= samples.sampleCount()) return std::nullopt;
    // Samples of another description are another stream (pictures appended in another
    // format): a reordering decoder drains at the end of its own run instead.
    if (samples.descriptionIndex(decoding->nextSample) != decoding->descriptionIndex) return std::nullopt;
    const model::SampleInfo info = samples.sample(decoding->nextSample++);
    bytes.resize(info.size);
    if (!decoding->file.readAt(info.offset, bytes.data(), bytes.size())) return std::nullopt;
    return imaging::CodedSample{bytes, info.decodeTime, info.decodeTime + info.compositionOffset, info.sync};
  };
  // Edit lists give media times on the presentation time line.
  const bool drawn = decoding->decoder->advanceTo(source, mediaTime, picture, dstRect).ok();
  decoding->lastTime = mediaTime;
  // A failed decode leaves the codec in no state to go on from.
  if (!drawn) decoding->decoder->reset(), decoding->failed = true;
  return drawn;
}

}  // namespace

// Draws every enabled visual track at `time` over what `target` holds, scaled from the
// movie's natural box to the target's size; false when no track drew anything.
bool qt::movies::DrawMovieFrame(MovieRecord& movie, int64_t time, const imaging::PixelView& target) {
  const Rect natural = NaturalBox(movie);
  const int32_t width = target.width, height = target.height;
  const int32_t naturalWidth = natural.right - natural.left, naturalHeight = natural.bottom - natural.top;
  if (width <= 0 || height <= 0 || naturalWidth <= 0 || naturalHeight <= 0) return false;
  // Back to front: the highest layer number lies furthest back. The list is kept from one
  // picture to the next, so a player drawing frame after frame allocates nothing for it.
  thread_local std::vector<model::Track*> visual;
  visual.clear();
  for (const auto& t : movie.model.tracks)
    if (t->enabled() && t->media.type() == model::kVideoMediaType && t->width > 0 && t->height > 0) visual.push_back(t.get());
  std::stable_sort(visual.begin(), visual.end(), [](const model::Track* a, const model::Track* b) { return a->layer > b->layer; });
  bool drewAny = false;
  for (model::Track* track : visual) {
    const std::optional<int64_t> mediaTime = track->mediaTimeAt(time, movie.model.timeScale);
    if (!mediaTime) continue;
    auto place = [&](int32_t v, int32_t origin, int32_t scaled, int32_t natural) {
      return static_cast<int32_t>(static_cast<int64_t>(v - origin) * scaled / natural);
    };
    const int32_t left = track->matrix[6] >> 16, top = track->matrix[7] >> 16;
    const imaging::PixelRect rect{place(left, natural.left, width, naturalWidth), place(top, natural.top, height, naturalHeight),
                                  place(left + (track->width >> 16), natural.left, width, naturalWidth),
                                  place(top + (track->height >> 16), natural.top, height, naturalHeight)};
    drewAny |= DrawTrackFrame(movie, qt::movies::TrackReference(&movie, track), *track, *mediaTime, target, rect);
  }
  return drewAny;
}

bool qt::movies::DrawTrackPicture(MovieRecord& movie, model::Track& track, int64_t mediaTime,
                                  const imaging::PixelView& target) {
  return DrawTrackFrame(movie, TrackReference(&movie, &track), track, mediaTime, target, target.bounds());
}

namespace {

PicHandle PictureAt(qt::movies::MovieRecord& movie, int64_t time, qt::MovieToolboxCall& call) {
  const Rect natural = NaturalBox(movie);
  const Rect box = movie.hasBox ? movie.box : natural;
  const int32_t width = box.right - box.left, height = box.bottom - box.top;
  const int32_t naturalWidth = natural.right - natural.left, naturalHeight = natural.bottom - natural.top;
  if (width <= 0 || height <= 0 || naturalWidth <= 0 || naturalHeight <= 0) return call.Fail(invalidRect), nullptr;
  // Drawn straight into the picture's rows: a frame-sized buffer and a copy fewer per picture.
  imaging::PixelView rows;
  if (PicHandle picture = qt::quickdraw::NewWhitePictureHandle(width, height, rows)) {
    if (qt::movies::DrawMovieFrame(movie, time, rows)) return picture;
    KillPicture(picture);
    return call.Fail(invalidTime), nullptr;
  }
  // Too wide for one pixel map (or no memory, which the buffer meets again).
  auto buffer = imaging::PixelBuffer::create(width, height, imaging::PixelFormat::xrgb32);
  if (!buffer) return call.Fail(memFullErr), nullptr;
  std::fill_n(buffer->data(), buffer->byteCount(), 0xFF);  // a white background
  if (!qt::movies::DrawMovieFrame(movie, time, buffer->view())) return call.Fail(invalidTime), nullptr;
  PicHandle picture = qt::quickdraw::NewPictureHandle(buffer->view());
  if (picture == nullptr) call.Fail(memFullErr);
  return picture;
}

}  // namespace

void qt::movies::ForgetKeptDecodings(const MovieRecord& movie) {
  std::erase_if(KeptDecodings(), [&](const auto& d) { return d->movie == &movie; });
}

extern "C" {

PicHandle GetMoviePict(Movie theMovie, TimeValue time) {
  qt::MovieToolboxCall call("GetMoviePict");
  if (call.Failed()) return nullptr;
  qt::movies::MovieRecord* movie = qt::movies::FindMovie(theMovie);
  if (movie == nullptr) return call.Fail(invalidMovie), nullptr;
  if (time < 0 || time > movie->model.duration()) return call.Fail(invalidTime), nullptr;
  try {
    return PictureAt(*movie, time, call);
  } catch (const std::bad_alloc&) {
    return call.Fail(memFullErr), nullptr;
  }
}

PicHandle GetMoviePosterPict(Movie theMovie) {
  qt::MovieToolboxCall call("GetMoviePosterPict");
  if (call.Failed()) return nullptr;
  qt::movies::MovieRecord* movie = qt::movies::FindMovie(theMovie);
  if (movie == nullptr) return call.Fail(invalidMovie), nullptr;
  try {
    return PictureAt(*movie, movie->model.posterTime, call);
  } catch (const std::bad_alloc&) {
    return call.Fail(memFullErr), nullptr;
  }
}

// There is no screen: a movie draws nowhere until a caller asks it for a picture.
void GetMovieGWorld(Movie theMovie, CGrafPtr* port, GDHandle* gdh) {
  qt::MovieToolboxCall call("GetMovieGWorld");
  if (port) *port = nullptr;
  if (gdh) *gdh = nullptr;
  if (call.Failed()) return;
  if (qt::movies::FindMovie(theMovie) == nullptr) call.Fail(invalidMovie);
}

}  // extern "C"
