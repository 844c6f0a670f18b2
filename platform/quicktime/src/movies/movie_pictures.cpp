// Pictures of a movie: the frame its visual tracks show at a time, or at its poster time,
// decoded from their samples and drawn into the movie's box.
#include <algorithm>
#include <memory>
#include <new>
#include <vector>

#include "container/ByteIO.h"
#include "container/DataReferences.h"
#include "container/FileIO.h"
#include "container/SampleDescriptions.h"
#include "imaging/FrameDecoder.h"
#include "imaging/picture_handles.h"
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

// Draws what a track shows at a media time into dstRect of the picture; false when it has
// nothing there that can be decoded.
bool DrawTrackFrame(const qt::movies::MovieRecord& movie, const model::Track& track, int64_t mediaTime,
                    const imaging::PixelView& picture, imaging::PixelRect dstRect) {
  const model::SampleTable& samples = track.media.samples;
  const std::optional<uint32_t> shown = samples.sampleAtTime(mediaTime);
  if (!shown) return false;
  const uint32_t first = samples.syncAtOrBefore(*shown).value_or(0);
  const model::SampleDescription* description = track.media.description(samples.descriptionIndex(first));
  if (description == nullptr) return false;
  container::VideoDescriptionFields fields;
  if (!container::parseVideoDescription(*description, fields)) return false;
  const model::DataReference* reference = track.media.dataReference(description->dataRefIndex);
  if (reference == nullptr) return false;
  container::RandomAccessFile file;
  if (!container::RandomAccessFile::open(FileOfReference(movie, *reference), container::RandomAccessFile::Mode::Read, file))
    return false;

  imaging::DecoderSettings settings;
  settings.codecType = fields.codecType;
  settings.width = fields.width;
  settings.height = fields.height;
  settings.depth = fields.depth;
  for (const container::DescriptionExtension& e : fields.extensions)
    if (e.type != 0 && e.bytes.size() >= 8) settings.extensions.push_back({e.type, {e.bytes.begin() + 8, e.bytes.end()}});
  auto decoder = imaging::FrameDecoder::create(settings);
  if (!decoder) return false;

  std::vector<uint8_t> bytes;
  uint32_t next = first;
  imaging::SampleSource source = [&]() -> std::optional<imaging::CodedSample> {
    if (next >= samples.sampleCount()) return std::nullopt;
    const model::SampleInfo info = samples.sample(next++);
    bytes.resize(info.size);
    if (!file.readAt(info.offset, bytes.data(), bytes.size())) return std::nullopt;
    return imaging::CodedSample{bytes, info.decodeTime, info.decodeTime + info.compositionOffset, info.sync};
  };
  // Edit lists give media times on the presentation time line.
  const int64_t presentation = mediaTime;
  return (*decoder)->decodeFrameAt(source, presentation, picture, dstRect).ok();
}

PicHandle PictureAt(qt::movies::MovieRecord& movie, int64_t time, qt::MovieToolboxCall& call) {
  const Rect natural = NaturalBox(movie);
  const Rect box = movie.hasBox ? movie.box : natural;
  const int32_t width = box.right - box.left, height = box.bottom - box.top;
  const int32_t naturalWidth = natural.right - natural.left, naturalHeight = natural.bottom - natural.top;
  if (width <= 0 || height <= 0 || naturalWidth <= 0 || naturalHeight <= 0) return call.Fail(invalidRect), nullptr;
  auto buffer = imaging::PixelBuffer::create(width, height, imaging::PixelFormat::xrgb32);
  if (!buffer) return call.Fail(memFullErr), nullptr;
  std::fill_n(buffer->data(), buffer->byteCount(), 0xFF);  // a white background

  // Back to front: the highest layer number lies furthest back.
  std::vector<const model::Track*> visual;
  for (const auto& t : movie.model.tracks)
    if (t->enabled() && t->media.type() == model::kVideoMediaType && t->width > 0 && t->height > 0) visual.push_back(t.get());
  std::stable_sort(visual.begin(), visual.end(), [](const model::Track* a, const model::Track* b) { return a->layer > b->layer; });
  bool drewAny = false;
  for (const model::Track* track : visual) {
    const std::optional<int64_t> mediaTime = track->mediaTimeAt(time, movie.model.timeScale);
    if (!mediaTime) continue;
    auto place = [&](int32_t v, int32_t origin, int32_t scaled, int32_t natural) {
      return static_cast<int32_t>(static_cast<int64_t>(v - origin) * scaled / natural);
    };
    const int32_t left = track->matrix[6] >> 16, top = track->matrix[7] >> 16;
    const imaging::PixelRect rect{place(left, natural.left, width, naturalWidth), place(top, natural.top, height, naturalHeight),
                                  place(left + (track->width >> 16), natural.left, width, naturalWidth),
                                  place(top + (track->height >> 16), natural.top, height, naturalHeight)};
    drewAny |= DrawTrackFrame(movie, *track, *mediaTime, buffer->view(), rect);
  }
  if (!drewAny) return call.Fail(invalidTime), nullptr;
  PicHandle picture = qt::quickdraw::NewPictureHandle(buffer->view());
  if (picture == nullptr) call.Fail(memFullErr);
  return picture;
}

}  // namespace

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
