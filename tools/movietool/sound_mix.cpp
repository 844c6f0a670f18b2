#include "sound_mix.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "api/MacMemory.h"
#include "api/Movies.h"

namespace movietool {
namespace {

constexpr std::uint32_t kLittleEndianPcm = 0x736F7774;  // 'sowt'
constexpr std::uint32_t kBigEndianPcm = 0x74776F73;     // 'twos'
constexpr std::int32_t kMaxFrames = 48000 * 3600;

// The frames of movie's mixed sound from start on, as the runtime's mixer gives them.
std::vector<std::int16_t> Decode(Context& context, const orva::Ref& movie, double start, std::int32_t frames,
                                 std::int32_t rate, int channels) {
  orva::Runtime& rt = context.runtime;
  std::vector<std::int16_t> samples(static_cast<std::size_t>(frames) * static_cast<std::size_t>(channels));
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
  if (got != frames) samples.clear();
  return samples;
}

// A movie file of one sound track holding the samples (interleaved, native order) as format.
bool WriteSoundMovie(const std::filesystem::path& path, const std::vector<std::int16_t>& samples,
                     const orva::TrackSampleFormat& format, std::int32_t rate) {
  FSSpec spec{};
  if (NativePathNameToFSSpec(path.c_str(), &spec, 0) != noErr) return false;
  SInt16 file = 0;
  Movie movie = nullptr;
  if (CreateMovieFile(&spec, QT_FOUR_CHAR('T', 'V', 'O', 'D'), 0,
                      createMovieFileDeleteCurFile | createMovieFileDontCreateResFile, &file, &movie) != noErr) {
    return false;
  }
  bool ok = false;
  Track track = NewMovieTrack(movie, 0, 0, 0x100);
  Media media = track ? NewTrackMedia(track, SoundMediaType, rate, nullptr, 0) : nullptr;
  const Size bytes = static_cast<Size>(samples.size() * sizeof(std::int16_t));
  Handle data = NewHandle(bytes);
  Handle description = NewHandleClear(sizeof(SoundDescription));
  if (media && data && description && BeginMediaEdits(media) == noErr) {
    std::memcpy(*data, samples.data(), static_cast<std::size_t>(bytes));
    if (format.format == kBigEndianPcm) {
      auto* words = reinterpret_cast<std::uint16_t*>(*data);
      for (std::size_t i = 0; i < samples.size(); ++i)
        words[i] = static_cast<std::uint16_t>(words[i] << 8 | words[i] >> 8);
    }
    auto* sound = reinterpret_cast<SoundDescription*>(*description);
    sound->descSize = sizeof(SoundDescription);
    sound->dataFormat = format.format;
    sound->numChannels = static_cast<SInt16>(format.channels);
    sound->sampleSize = 16;
    sound->sampleRate = static_cast<UnsignedFixed>(rate) << 16;
    const auto frames = static_cast<SInt32>(samples.size() / static_cast<std::size_t>(format.channels));
    ok = AddMediaSample(media, data, 0, static_cast<UInt32>(bytes), 1,
                        reinterpret_cast<SampleDescriptionHandle>(description), frames, 0, nullptr) == noErr;
    ok = EndMediaEdits(media) == noErr && ok;
    ok = ok && InsertMediaIntoTrack(track, 0, 0, GetMediaDuration(media), 0x10000) == noErr;
    SInt16 resId = movieInDataForkResID;
    ok = ok && AddMovieResource(movie, file, &resId, nullptr) == noErr;
  }
  if (data) DisposeHandle(data);
  if (description) DisposeHandle(description);
  CloseMovieFile(file);
  DisposeMovie(movie);
  return ok;
}

}  // namespace

std::string CrossFadeSound(Context& context, const orva::Ref& movie, const std::filesystem::path& beside,
                           const orva::Ref& a, double startA, const orva::Ref& b, double seconds,
                           const orva::TrackSampleFormat& format, std::vector<std::unique_ptr<TemporaryFile>>& keep) {
  orva::Runtime& rt = context.runtime;
  // AAC and other compressed sound would need an encoder here; 16-bit PCM is written as is.
  if (format.format != kLittleEndianPcm && format.format != kBigEndianPcm) {
    return "join writes a cross-fade only in 16-bit PCM ('sowt', 'twos')";
  }
  if (format.channels < 1 || format.channels > 2) return "join cross-fades mono and stereo sound only";
  const auto rate = static_cast<std::int32_t>(std::lround(format.sampleRate));
  if (rate <= 0 || std::fabs(format.sampleRate - rate) > 1e-6) return "the sample rate is not a whole number";
  const long frames = std::lround(seconds * rate);
  if (frames < 1 || frames > kMaxFrames) return "the transition is too short or too long for its sound";
  const auto count = static_cast<std::int32_t>(frames);
  const std::vector<std::int16_t> from = Decode(context, a, startA, count, rate, format.channels);
  const std::vector<std::int16_t> to = Decode(context, b, 0.0, count, rate, format.channels);
  if (from.empty() || to.empty()) return "the sound could not be decoded";
  std::vector<std::int16_t> mixed(from.size());
  for (std::int32_t i = 0; i < count; ++i) {
    // The weight at the middle of each frame: the fade is symmetric, B at exactly half halfway.
    const double w = (i + 0.5) / count;
    for (int c = 0; c < format.channels; ++c) {
      const std::size_t at =
          static_cast<std::size_t>(i) * static_cast<std::size_t>(format.channels) + static_cast<std::size_t>(c);
      const double value = std::lround(from[at] * (1 - w) + to[at] * w);
      mixed[at] = static_cast<std::int16_t>(std::clamp(value, -32768.0, 32767.0));
    }
  }
  auto file = std::make_unique<TemporaryFile>(beside);
  if (!WriteSoundMovie(file->path(), mixed, format, rate)) return "the mixed sound could not be written";
  const orva::Ref sound = rt.invoke(rt.folderItem(file->path()), "OpenEditableMovie").asObject();
  if (!sound) return "the mixed sound could not be read back";
  rt.set(sound, "SaveOnClose", false);
  const orva::Ref source = rt.invoke(sound, "SoundTrack", {1}).asObject();
  orva::Ref track = rt.invoke(movie, "NewSoundTrack").asObject();
  if (!source || !track) return "the mixed sound could not be added";
  rt.invoke(track, "AppendSoundTrackSegment", {source, 0.0, rt.get(source, "Duration").asDouble(), true, false});
  keep.push_back(std::move(file));
  return "";
}

}  // namespace movietool
