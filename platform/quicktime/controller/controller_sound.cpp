// The controller's sound: the enabled sound tracks at the movie's time, decoded, scaled by
// the controller's and the tracks' volumes, panned, summed, for a host to pull.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <vector>

#include "api/MovieSound.h"
#include "container/DataReferences.h"
#include "container/FileIO.h"
#include "container/SampleDescriptions.h"
#include "controller/controller_record.h"

namespace qt::controller {
namespace {

enum class PcmKind { None, U8, S8, S16BE, S16LE, S24BE, S24LE, S32BE, S32LE, F32BE, F32LE, F64BE, F64LE };

struct PcmLayout {
  PcmKind kind = PcmKind::None;
  uint32_t channels = 0;
  uint32_t bytesPerSample = 0;
};

PcmLayout LayoutOf(const container::SoundDescriptionFields& f) {
  constexpr uint32_t kFloat = 1, kBigEndian = 2;
  PcmLayout l;
  l.channels = std::max<uint32_t>(f.channels, 1);
  switch (f.format) {
    case model::fourcc("raw "): l.kind = PcmKind::U8; break;
    case model::fourcc("twos"): l.kind = f.sampleSize == 8 ? PcmKind::S8 : PcmKind::S16BE; break;
    case model::fourcc("sowt"): l.kind = f.sampleSize == 8 ? PcmKind::S8 : PcmKind::S16LE; break;
    case model::fourcc("in24"): l.kind = PcmKind::S24BE; break;
    case model::fourcc("in32"): l.kind = PcmKind::S32BE; break;
    case model::fourcc("fl32"): l.kind = PcmKind::F32BE; break;
    case model::fourcc("fl64"): l.kind = PcmKind::F64BE; break;
    case model::fourcc("lpcm"): {
      const bool big = (f.formatFlags & kBigEndian) != 0;
      const uint32_t bits = f.bitsPerChannel != 0 ? f.bitsPerChannel : f.sampleSize;
      if (f.formatFlags & kFloat) {
        l.kind = bits == 64 ? (big ? PcmKind::F64BE : PcmKind::F64LE) : (big ? PcmKind::F32BE : PcmKind::F32LE);
      } else if (bits == 8) {
        l.kind = PcmKind::S8;
      } else if (bits == 24) {
        l.kind = big ? PcmKind::S24BE : PcmKind::S24LE;
      } else if (bits == 32) {
        l.kind = big ? PcmKind::S32BE : PcmKind::S32LE;
      } else {
        l.kind = big ? PcmKind::S16BE : PcmKind::S16LE;
      }
      break;
    }
    default: break;
  }
  switch (l.kind) {
    case PcmKind::None: break;
    case PcmKind::U8: case PcmKind::S8: l.bytesPerSample = 1; break;
    case PcmKind::S16BE: case PcmKind::S16LE: l.bytesPerSample = 2; break;
    case PcmKind::S24BE: case PcmKind::S24LE: l.bytesPerSample = 3; break;
    case PcmKind::F64BE: case PcmKind::F64LE: l.bytesPerSample = 8; break;
    default: l.bytesPerSample = 4; break;
  }
  return l;
}

// One sample as a fraction of full scale, -1 .. 1.
double Decode(const uint8_t* p, PcmKind kind) {
  auto be = [&](int n) { uint64_t v = 0; for (int i = 0; i < n; ++i) v = v << 8 | p[i]; return v; };
  auto le = [&](int n) { uint64_t v = 0; for (int i = n - 1; i >= 0; --i) v = v << 8 | p[i]; return v; };
  auto asFloat = [](uint64_t bits) { float f; uint32_t b = static_cast<uint32_t>(bits); std::memcpy(&f, &b, 4); return double{f}; };
  auto asDouble = [](uint64_t bits) { double d; std::memcpy(&d, &bits, 8); return d; };
  switch (kind) {
    case PcmKind::U8: return (p[0] - 128) / 128.0;
    case PcmKind::S8: return static_cast<int8_t>(p[0]) / 128.0;
    case PcmKind::S16BE: return static_cast<int16_t>(be(2)) / 32768.0;
    case PcmKind::S16LE: return static_cast<int16_t>(le(2)) / 32768.0;
    case PcmKind::S24BE: return static_cast<int32_t>(be(3) << 8) / 2147483648.0;
    case PcmKind::S24LE: return static_cast<int32_t>(le(3) << 8) / 2147483648.0;
    case PcmKind::S32BE: return static_cast<int32_t>(be(4)) / 2147483648.0;
    case PcmKind::S32LE: return static_cast<int32_t>(le(4)) / 2147483648.0;
    case PcmKind::F32BE: return asFloat(be(4));
    case PcmKind::F32LE: return asFloat(le(4));
    case PcmKind::F64BE: return asDouble(be(8));
    case PcmKind::F64LE: return asDouble(le(8));
    case PcmKind::None: break;
  }
  return 0.0;
}

// A sound track's samples as the mixer reads them: the file they lie in and a window of its
// bytes, so that a pull reads the file once per window rather than once per frame.
struct TrackSound {
  const model::SampleTable* samples = nullptr;
  uint32_t descriptionIndex = 0;
  std::string path;
  container::RandomAccessFile file;
  PcmLayout layout;
  uint64_t windowOffset = 0;
  std::vector<uint8_t> window;
  bool usable = false;

  // The frame's bytes at a media time, or nil where the track has none.
  const uint8_t* frameAt(int64_t mediaTime) {
    const std::optional<uint32_t> index = samples->sampleAtTime(mediaTime);
    if (!index) return nullptr;
    const model::SampleInfo info = samples->sample(*index);
    const uint64_t frameBytes = uint64_t{layout.bytesPerSample} * layout.channels;
    const uint64_t offset = info.offset + static_cast<uint64_t>(std::max<int64_t>(mediaTime - info.decodeTime, 0)) * frameBytes;
    if (offset + frameBytes > info.offset + std::max<uint64_t>(info.size, frameBytes)) return nullptr;
    if (offset < windowOffset || offset + frameBytes > windowOffset + window.size()) {
      constexpr uint64_t kWindow = 64 * 1024;
      uint64_t size = 0;
      if (!file.size(size) || offset + frameBytes > size) return nullptr;
      window.resize(static_cast<size_t>(std::min<uint64_t>(kWindow, size - offset)));
      windowOffset = offset;
      if (!file.readAt(offset, window.data(), window.size())) {
        window.clear();
        return nullptr;
      }
    }
    return window.data() + (offset - windowOffset);
  }
};

using SoundKey = std::pair<const ControllerRecord*, const model::Track*>;

std::map<SoundKey, std::unique_ptr<TrackSound>>& Sounds() {
  static auto* const sounds = new std::map<SoundKey, std::unique_ptr<TrackSound>>;
  return *sounds;
}

std::string FileOf(const movies::MovieRecord& movie, const model::DataReference& reference) {
  if (reference.isSelf()) return movie.homePath;
  container::ResolvedReference resolved;
  const std::string folder = movie.homePath.empty() ? std::string(".") : container::folderOf(movie.homePath);
  if (!container::resolveDataReference(reference, folder, resolved)) return {};
  return resolved.path;
}

TrackSound* SoundOf(const ControllerRecord& controller, const movies::MovieRecord& movie, const model::Track& track) {
  auto& sound = Sounds()[{&controller, &track}];
  const model::SampleTable& samples = track.media.samples;
  const uint32_t descriptionIndex = samples.sampleCount() > 0 ? samples.descriptionIndex(0) : 0;
  if (sound && sound->samples == &samples && sound->descriptionIndex == descriptionIndex) return sound->usable ? sound.get() : nullptr;
  sound = std::make_unique<TrackSound>();
  sound->samples = &samples;
  sound->descriptionIndex = descriptionIndex;
  const model::SampleDescription* description = track.media.description(descriptionIndex);
  container::SoundDescriptionFields fields;
  if (description == nullptr || !container::parseSoundDescription(*description, fields)) return nullptr;
  sound->layout = LayoutOf(fields);
  if (sound->layout.kind == PcmKind::None) return nullptr;
  const model::DataReference* reference = track.media.dataReference(description->dataRefIndex);
  if (reference == nullptr) return nullptr;
  sound->path = FileOf(movie, *reference);
  if (!container::RandomAccessFile::open(sound->path, container::RandomAccessFile::Mode::Read, sound->file)) return nullptr;
  sound->usable = true;
  return sound.get();
}

}  // namespace

void ForgetSound(const ControllerRecord& controller) {
  std::erase_if(Sounds(), [&](const auto& entry) { return entry.first.first == &controller; });
}

}  // namespace qt::controller

using namespace qt::controller;

extern "C" {

SInt32 QTRuntimePullControllerSound(MovieController mc, SInt16* samples, SInt32 frameCount, SInt32 sampleRate,
                                    SInt16 channels) {
  ControllerRecord* controller = FindController(mc);
  if (controller == nullptr) return invalidComponentID;
  if (samples == nullptr || frameCount < 0 || sampleRate <= 0 || (channels != 1 && channels != 2)) return paramErr;
  std::fill_n(samples, static_cast<size_t>(frameCount) * channels, SInt16{0});
  qt::movies::MovieRecord* movie = MovieOf(*controller);
  if (movie == nullptr) return frameCount;
  const int64_t now = SettledTime(*controller, *movie);
  qt::movies::TimeBaseRecord* tb = qt::movies::MovieTimeBase(movie);
  if (tb == nullptr || tb->rate == 0) {
    controller->soundFollowed = -1;
    return frameCount;
  }
  if (controller->soundFollowed < 0) controller->soundTime = static_cast<double>(now);
  controller->soundFollowed = now;
  const uint32_t movieScale = std::max<uint32_t>(movie->model.timeScale, 1);
  // Movie time units per output frame.
  const double step = tb->rate / 65536.0 * movieScale / sampleRate;
  const double volume = controller->volume < 0 ? 0.0 : controller->volume / 256.0;
  try {
    std::vector<double> mix(static_cast<size_t>(frameCount) * 2, 0.0);
    for (const auto& trackPtr : movie->model.tracks) {
      const qt::model::Track& track = *trackPtr;
      if (!track.enabled() || track.media.type() != qt::model::kSoundMediaType || volume == 0.0) continue;
      TrackSound* sound = SoundOf(*controller, *movie, track);
      if (sound == nullptr) continue;
      const double gain = volume * track.volume / 256.0;
      const double balance = std::clamp(track.media.infoHeader.balance / 128.0, -1.0, 1.0);
      const double leftGain = gain * (balance > 0 ? 1.0 - balance : 1.0);
      const double rightGain = gain * (balance < 0 ? 1.0 + balance : 1.0);
      const double mediaPerMovie = static_cast<double>(std::max<uint32_t>(track.media.timeScale, 1)) / movieScale;
      int64_t baseTime = INT64_MIN;
      std::optional<int64_t> baseMedia;
      for (SInt32 i = 0; i < frameCount; ++i) {
        const double t = controller->soundTime + step * i;
        if (t < 0) continue;
        const auto whole = static_cast<int64_t>(std::floor(t));
        if (whole != baseTime) baseTime = whole, baseMedia = track.mediaTimeAt(whole, movieScale);
        if (!baseMedia) continue;
        // Frames between two movie time units: edits are cut at whole movie units, so the
        // media runs on from the unit's start at the edit's pace (rate 1 within a unit).
        const auto mediaTime = static_cast<int64_t>(std::floor(*baseMedia + (t - whole) * mediaPerMovie + 1e-9));
        const uint8_t* frame = sound->frameAt(mediaTime);
        if (frame == nullptr) continue;
        const PcmLayout& l = sound->layout;
        const double left = Decode(frame, l.kind);
        const double right = l.channels > 1 ? Decode(frame + l.bytesPerSample, l.kind) : left;
        mix[2 * i] += left * leftGain;
        mix[2 * i + 1] += right * rightGain;
      }
    }
    for (SInt32 i = 0; i < frameCount; ++i) {
      auto toSample = [](double v) { return static_cast<SInt16>(std::lround(std::clamp(v * 32768.0, -32768.0, 32767.0))); };
      if (channels == 2) {
        samples[2 * i] = toSample(mix[2 * i]);
        samples[2 * i + 1] = toSample(mix[2 * i + 1]);
      } else {
        samples[i] = toSample((mix[2 * i] + mix[2 * i + 1]) / 2.0);
      }
    }
  } catch (const std::bad_alloc&) {
    return memFullErr;
  }
  controller->soundTime += step * frameCount;
  return frameCount;
}

}  // extern "C"
