#include "sound_mix.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "api/MacMemory.h"
#include "api/Movies.h"
#include "api/SoundConversion.h"
#include "reencoded_span.h"

namespace movietool {
namespace {

constexpr std::uint32_t kLittleEndianPcm = 0x736F7774;  // 'sowt'
constexpr std::int32_t kMaxFrames = 48000 * 3600;
constexpr std::int32_t kContext = 2048;  // frames of sound either side of the span, two AAC packets

// The frames of movie's mixed sound from start on, as the runtime's mixer gives them.
std::vector<std::int16_t> Decode(Context& context, const orva::Ref& movie, double start, std::int32_t frames,
                                 std::int32_t rate, int channels) {
  orva::Runtime& rt = context.runtime;
  std::vector<std::int16_t> samples(static_cast<std::size_t>(frames) * static_cast<std::size_t>(channels));
  // The position goes back where it was: a movie saved later keeps it as its current time,
  // where players open it.
  const double position = rt.get(movie, "Position").asDouble();
  orva::Ref player = rt.newMoviePlayer();
  rt.setMoviePlayerMovie(player, movie);
  rt.set(movie, "Position", start);
  // A clock that stands still: the pull starts exactly at the movie's time, however long the
  // steps between take.
  rt.setClock([] { return std::int64_t{1} << 40; });
  rt.moviePlayerPlay(player, 1.0);
  const std::int32_t got = rt.pullMoviePlayerSound(player, samples.data(), frames, rate, channels);
  rt.moviePlayerStop(player);
  rt.setClock({});
  rt.setMoviePlayerMovie(player, orva::Ref());
  rt.set(movie, "Position", position);
  if (got != frames) samples.clear();
  return samples;
}

class OwnedHandle {
 public:
  explicit OwnedHandle(Handle h) : h_(h) {}
  ~OwnedHandle() {
    if (h_ != nullptr) DisposeHandle(h_);
  }
  OwnedHandle(const OwnedHandle&) = delete;
  OwnedHandle& operator=(const OwnedHandle&) = delete;
  Handle get() const { return h_; }

 private:
  Handle h_;
};

// A new movie file, open for writing, whose movie counts in `scale` units: closed and the
// movie disposed of with the object.
class NewMovieFile {
 public:
  NewMovieFile(const std::filesystem::path& path, TimeScale scale) {
    FSSpec spec{};
    if (NativePathNameToFSSpec(path.c_str(), &spec, 0) != noErr ||
        CreateMovieFile(&spec, QT_FOUR_CHAR('T', 'V', 'O', 'D'), 0,
                        createMovieFileDeleteCurFile | createMovieFileDontCreateResFile, &file_, &movie_) != noErr) {
      movie_ = nullptr;
      return;
    }
    SetMovieTimeScale(movie_, scale);
  }
  ~NewMovieFile() {
    if (movie_ == nullptr) return;
    CloseMovieFile(file_);
    DisposeMovie(movie_);
  }
  NewMovieFile(const NewMovieFile&) = delete;
  NewMovieFile& operator=(const NewMovieFile&) = delete;
  Movie movie() const { return movie_; }
  bool save() {
    SInt16 resId = movieInDataForkResID;
    return AddMovieResource(movie_, file_, &resId, nullptr) == noErr;
  }

 private:
  SInt16 file_ = 0;
  Movie movie_ = nullptr;
};

// A sound track of `movie` (which counts in sample frames) holding the samples as 16-bit PCM.
Track AddPcmTrack(Movie movie, const std::vector<std::int16_t>& samples, int channels, std::int32_t rate) {
  Track track = NewMovieTrack(movie, 0, 0, 0x100);
  Media media = track ? NewTrackMedia(track, SoundMediaType, rate, nullptr, 0) : nullptr;
  if (media == nullptr) return nullptr;
  const Size bytes = static_cast<Size>(samples.size() * sizeof(std::int16_t));
  OwnedHandle data(NewHandle(bytes));
  OwnedHandle description(NewHandleClear(sizeof(SoundDescription)));
  if (data.get() == nullptr || description.get() == nullptr || BeginMediaEdits(media) != noErr) return nullptr;
  std::memcpy(*data.get(), samples.data(), static_cast<std::size_t>(bytes));
  auto* sound = reinterpret_cast<SoundDescription*>(*description.get());
  sound->descSize = sizeof(SoundDescription);
  sound->dataFormat = kLittleEndianPcm;
  sound->numChannels = static_cast<SInt16>(channels);
  sound->sampleSize = 16;
  sound->sampleRate = static_cast<UnsignedFixed>(rate) << 16;
  const auto frames = static_cast<SInt32>(samples.size() / static_cast<std::size_t>(channels));
  bool ok = AddMediaSample(media, data.get(), 0, static_cast<UInt32>(bytes), 1,
                           reinterpret_cast<SampleDescriptionHandle>(description.get()), frames, 0, nullptr) == noErr;
  ok = EndMediaEdits(media) == noErr && ok;
  ok = ok && InsertMediaIntoTrack(track, 0, 0, GetMediaDuration(media), 0x10000) == noErr;
  return ok ? track : nullptr;
}

// A copy of the last sample description of the movie file's track `index`: the one the
// track's end, where the transition starts, is read with. Empty when there is none.
Handle LastDescription(const std::filesystem::path& file, std::int32_t index) {
  const ToolboxMovie movie(file);
  Track track = GetMovieIndTrack(movie.get(), index);
  Media media = track ? GetTrackMedia(track) : nullptr;
  Handle last = NewHandle(0);
  if (media == nullptr || last == nullptr) return last;
  for (SInt32 i = 1;; ++i) {
    OwnedHandle next(NewHandle(0));
    if (next.get() == nullptr) break;
    GetMediaSampleDescription(media, i, reinterpret_cast<SampleDescriptionHandle>(next.get()));
    const Size size = GetHandleSize(next.get());
    if (size == 0) break;
    SetHandleSize(last, size);
    if (MemError() != noErr) break;
    std::memcpy(*last, *next.get(), static_cast<std::size_t>(size));
  }
  return last;
}

// A 16-bit PCM movie at `path` holding `frames` of the movie file's sound track `index` from
// its start, converted to rate and channels by the runtime's converter (libswresample). The
// mixer's pull, at a rate other than the track's, holds each sample until the next, which
// would colour the fade with the images of B's sound.
bool WriteConverted(const std::filesystem::path& file, std::int32_t index, std::int32_t frames, std::int32_t rate,
                    int channels, const std::filesystem::path& path) {
  const ToolboxMovie from(file);
  Track source = GetMovieIndTrack(from.get(), index);
  if (source == nullptr) return false;
  const TimeScale scale = GetMovieTimeScale(from.get());
  const auto duration = static_cast<TimeValue>(std::ceil(static_cast<double>(frames) * scale / rate));
  NewMovieFile made(path, rate);
  Track track = made.movie() ? NewMovieTrack(made.movie(), 0, 0, 0x100) : nullptr;
  Media media = track ? NewTrackMedia(track, SoundMediaType, rate, nullptr, 0) : nullptr;
  OwnedHandle description(NewHandleClear(sizeof(SoundDescription)));
  if (media == nullptr || description.get() == nullptr || BeginMediaEdits(media) != noErr) return false;
  auto* sound = reinterpret_cast<SoundDescription*>(*description.get());
  sound->descSize = sizeof(SoundDescription);
  sound->dataFormat = kLittleEndianPcm;
  sound->numChannels = static_cast<SInt16>(channels);
  sound->sampleSize = 16;
  sound->sampleRate = static_cast<UnsignedFixed>(rate) << 16;
  TimeValue first = 0, shown = 0;
  const OSErr err = QTRuntimeAddConvertedSound(
      source, 0, duration, media, reinterpret_cast<SoundDescriptionHandle>(description.get()), &first, &shown);
  const OSErr ended = EndMediaEdits(media);
  if (err != noErr || ended != noErr || shown <= 0) return false;
  return InsertMediaIntoTrack(track, 0, first, shown, 0x10000) == noErr && made.save();
}

}  // namespace

std::string CrossFadeSound(Context& context, const orva::Ref& movie, const std::filesystem::path& beside,
                           const FadeFrom& a, const FadeFrom& b, double seconds, const orva::TrackSampleFormat& format,
                           const orva::TrackSampleFormat& formatB, std::vector<std::unique_ptr<TemporaryFile>>& keep) {
  orva::Runtime& rt = context.runtime;
  if (format.channels < 1 || format.channels > 2) return "join cross-fades mono and stereo sound only";
  const auto rate = static_cast<std::int32_t>(std::lround(format.sampleRate));
  if (rate <= 0 || std::fabs(format.sampleRate - rate) > 1e-6) return "the sample rate is not a whole number";
  const long frames = std::lround(seconds * rate);
  if (frames < 1 || frames > kMaxFrames) return "the transition is too short or too long for its sound";
  const auto count = static_cast<std::int32_t>(frames);
  // The encoder hears A's sound before the span and B's after it, so that the span's first
  // and last packets code no sudden start or stop (which AAC smears over the samples around
  // it); the track shows the span only.
  const auto lead = static_cast<std::int32_t>(std::clamp<long>(std::lround(a.start * rate) - 1, 0, kContext));
  const std::int32_t tail = kContext;
  // B is read at A's rate and channel count, whatever its own: converted first where they
  // differ.
  std::unique_ptr<TemporaryFile> convertedFile;  // declared first: removed after the movie is gone
  orva::Ref fromB = b.movie;
  if (formatB.sampleRate != format.sampleRate || formatB.channels != format.channels) {
    convertedFile = std::make_unique<TemporaryFile>(beside);
    if (!WriteConverted(b.file, b.soundIndex, count + tail, rate, format.channels, convertedFile->path()))
      return "the sound of " + b.file.string() + " could not be converted to the rate and channels of the other";
    fromB = rt.invoke(rt.folderItem(convertedFile->path()), "OpenEditableMovie").asObject();
    if (!fromB) return "the converted sound could not be read back";
    rt.set(fromB, "SaveOnClose", false);
  }
  const std::vector<std::int16_t> from =
      Decode(context, a.movie, a.start - static_cast<double>(lead) / rate, lead + count, rate, format.channels);
  const std::vector<std::int16_t> to = Decode(context, fromB, 0.0, count + tail, rate, format.channels);
  if (from.empty() || to.empty()) return "the sound could not be decoded";
  const auto ch = static_cast<std::size_t>(format.channels);
  std::vector<std::int16_t> mixed(from.begin(), from.begin() + static_cast<std::ptrdiff_t>(lead * ch));
  for (std::int32_t i = 0; i < count; ++i) {
    // The weight at the middle of each frame: the fade is symmetric, B at exactly half halfway.
    const double w = (i + 0.5) / count;
    for (std::size_t c = 0; c < ch; ++c) {
      const std::size_t at = static_cast<std::size_t>(i) * ch + c;
      const double value = std::lround(from[static_cast<std::size_t>(lead) * ch + at] * (1 - w) + to[at] * w);
      mixed.push_back(static_cast<std::int16_t>(std::clamp(value, -32768.0, 32767.0)));
    }
  }
  mixed.insert(mixed.end(), to.begin() + static_cast<std::ptrdiff_t>(count * ch), to.end());
  const std::int32_t total = lead + count + tail;

  // The mix as 16-bit PCM, then converted into A's format under A's very description, so that
  // the joined track keeps one description (players read one per track). The converter
  // encodes AAC with its priming first; the track shows only the span after it.
  const OwnedHandle description(LastDescription(a.file, a.soundIndex));
  if (description.get() == nullptr || GetHandleSize(description.get()) < Size(sizeof(SoundDescription)))
    return "the sound description of " + a.file.string() + " could not be read";
  const TemporaryFile mixFile(beside);
  NewMovieFile mix(mixFile.path(), rate);
  Track mixTrack = mix.movie() ? AddPcmTrack(mix.movie(), mixed, format.channels, rate) : nullptr;
  if (mixTrack == nullptr || !mix.save()) return "the mixed sound could not be written";

  // The converted movie counts in `movie`'s units, so that its edit ends on one of them: the
  // fade then joins `movie` without raising its time scale to hold a sample's end.
  const std::int32_t scale = rt.get(movie, "TimeScale").asInteger();
  if (scale <= 0) return "the transition's time scale cannot be read";
  auto file = std::make_unique<TemporaryFile>(beside);
  {
    NewMovieFile converted(file->path(), scale);
    Track track = converted.movie() ? NewMovieTrack(converted.movie(), 0, 0, 0x100) : nullptr;
    Media media = track ? NewTrackMedia(track, SoundMediaType, rate, nullptr, 0) : nullptr;
    if (media == nullptr || BeginMediaEdits(media) != noErr) return "the mixed sound could not be written";
    TimeValue first = 0, shown = 0;
    const OSErr err = QTRuntimeAddConvertedSound(
        mixTrack, 0, total, media, reinterpret_cast<SoundDescriptionHandle>(description.get()), &first, &shown);
    const OSErr ended = EndMediaEdits(media);
    if (err == noCodecErr) return "the runtime does not encode its sound format";
    if (err != noErr || ended != noErr || shown != total)
      return "the mixed sound could not be encoded (error " + std::to_string(err != noErr ? err : ended) + ")";
    if (InsertMediaIntoTrack(track, 0, first + lead, count, 0x10000) != noErr || !converted.save())
      return "the mixed sound could not be written";
  }

  const orva::Ref sound = rt.invoke(rt.folderItem(file->path()), "OpenEditableMovie").asObject();
  if (!sound) return "the mixed sound could not be read back";
  rt.set(sound, "SaveOnClose", false);
  const orva::Ref source = rt.invoke(sound, "SoundTrack", {1}).asObject();
  orva::Ref track = rt.invoke(movie, "NewSoundTrack").asObject();
  if (!source || !track) return "the mixed sound could not be added";
  // Seconds become whole units by truncation: half a unit more names the last one whole.
  const double units = static_cast<double>(std::lround(static_cast<double>(count) * scale / rate));
  rt.invoke(track, "AppendSoundTrackSegment", {source, 0.0, (units + 0.5) / scale, true, false});
  keep.push_back(std::move(file));
  return "";
}

}  // namespace movietool
