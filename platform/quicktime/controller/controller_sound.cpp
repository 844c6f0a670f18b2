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
#include "container/AudioConfig.h"
#include "container/DataReferences.h"
#include "container/ExtensionAtoms.h"
#include "container/FileIO.h"
#include "container/SampleDescriptions.h"
#include "controller/controller_record.h"
#include "controller/sound_reader.h"
#include "imaging/FFmpegHandles.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/mem.h>
#include <libavutil/samplefmt.h>
}

namespace qt::controller {
namespace {

// How one stored sample is laid out: signedness, width and byte order. None means the bytes cannot
// be read in place, which sends OpenSound to OpenDecoder.
enum class PcmKind { None, U8, S8, S16BE, S16LE, S24BE, S24LE, S32BE, S32LE, F32BE, F32LE, F64BE, F64LE };

// Channels lie interleaved, so one frame takes channels * bytesPerSample bytes; 16-bit stereo
// takes 4.
struct PcmLayout {
  PcmKind kind = PcmKind::None;
  uint32_t channels = 0;
  uint32_t bytesPerSample = 0;
};

// Works in two steps: the format chooses the kind, then the kind alone fixes the byte width, so
// the width always agrees with what Decode reads. A format not listed keeps None and a width of 0.
PcmLayout LayoutOf(const container::SoundDescriptionFields& f) {
  constexpr uint32_t kFloat = 1, kBigEndian = 2;
  PcmLayout l;
  // At least one channel, so that a PCM frame never has zero bytes.
  l.channels = std::max<uint32_t>(f.channels, 1);
  switch (f.format) {
    case model::fourcc("raw "): l.kind = PcmKind::U8; break;
    // This format and the next differ just in byte order, which means nothing for 8-bit samples,
    // so both then become S8.
    case model::fourcc("twos"): l.kind = f.sampleSize == 8 ? PcmKind::S8 : PcmKind::S16BE; break;
    case model::fourcc("sowt"): l.kind = f.sampleSize == 8 ? PcmKind::S8 : PcmKind::S16LE; break;
    case model::fourcc("in24"):
      l.kind = container::soundSamplesLittleEndian(f) ? PcmKind::S24LE : PcmKind::S24BE;
      break;
    case model::fourcc("in32"):
      l.kind = container::soundSamplesLittleEndian(f) ? PcmKind::S32LE : PcmKind::S32BE;
      break;
    case model::fourcc("fl32"):
      l.kind = container::soundSamplesLittleEndian(f) ? PcmKind::F32LE : PcmKind::F32BE;
      break;
    case model::fourcc("fl64"):
      l.kind = container::soundSamplesLittleEndian(f) ? PcmKind::F64LE : PcmKind::F64BE;
      break;
    case model::fourcc("lpcm"): {
      const bool big = (f.formatFlags & kBigEndian) != 0;
      // Descriptions that leave bitsPerChannel at zero fall back on the older sampleSize field.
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
    case PcmKind::U8:
    case PcmKind::S8: l.bytesPerSample = 1; break;
    case PcmKind::S16BE:
    case PcmKind::S16LE: l.bytesPerSample = 2; break;
    case PcmKind::S24BE:
    case PcmKind::S24LE: l.bytesPerSample = 3; break;
    case PcmKind::F64BE:
    case PcmKind::F64LE: l.bytesPerSample = 8; break;
    default: l.bytesPerSample = 4; break;
  }
  return l;
}

// One sample as a fraction of full scale, -1 .. 1.
double Decode(const uint8_t* p, PcmKind kind) {
  // Both readers gather n bytes into the low end of a 64-bit value without sign extension; the
  // casts in the switch below restore the sign.
  auto be = [&](int n) {
    uint64_t v = 0;
    for (int i = 0; i < n; ++i) v = v << 8 | p[i];
    return v;
  };
  auto le = [&](int n) {
    uint64_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = v << 8 | p[i];
    return v;
  };
  // The bits are copied rather than the pointer cast, because a sample may start at any byte of
  // the window and need not be aligned for a float.
  auto asFloat = [](uint64_t bits) {
    float f;
    uint32_t b = static_cast<uint32_t>(bits);
    std::memcpy(&f, &b, 4);
    return double{f};
  };
  auto asDouble = [](uint64_t bits) {
    double d;
    std::memcpy(&d, &bits, 8);
    return d;
  };
  switch (kind) {
    // Unsigned samples rest at 128: 0 gives -1.0, 128 gives 0.0 and 255 gives about 0.992.
    case PcmKind::U8: return (p[0] - 128) / 128.0;
    case PcmKind::S8: return static_cast<int8_t>(p[0]) / 128.0;
    case PcmKind::S16BE: return static_cast<int16_t>(be(2)) / 32768.0;
    case PcmKind::S16LE: return static_cast<int16_t>(le(2)) / 32768.0;
    // Shifting the 24 bits to the top of a 32-bit word puts their sign bit where the cast expects
    // it: bytes 80 00 00 become 0x80000000, which is -1.0.
    case PcmKind::S24BE: return static_cast<int32_t>(be(3) << 8) / 2147483648.0;
    case PcmKind::S24LE: return static_cast<int32_t>(le(3) << 8) / 2147483648.0;
    case PcmKind::S32BE: return static_cast<int32_t>(be(4)) / 2147483648.0;
    case PcmKind::S32LE: return static_cast<int32_t>(le(4)) / 2147483648.0;
    // Floating-point samples pass unscaled and may lie beyond full scale; the pull limits them
    // after mixing.
    case PcmKind::F32BE: return asFloat(be(4));
    case PcmKind::F32LE: return asFloat(le(4));
    case PcmKind::F64BE: return asDouble(be(8));
    case PcmKind::F64LE: return asDouble(le(8));
    case PcmKind::None: break;
  }
  return 0.0;
}

// A sound track's samples as the mixer reads them: the file they lie in and a window of its
// bytes, so that a pull reads the file once per window rather than once per frame. PCM is
// read where it lies; other formats go through the codec library one packet at a time,
// decoding on from the packet before (and from one packet earlier after a jump, which a
// codec with overlapping blocks needs to rebuild the first).
struct TrackSound {
  // Borrowed from the track's media, not owned, so a reader must not be used after its track is
  // gone.
  const model::SampleTable* samples = nullptr;
  // Together with `samples`, tells SoundOf whether this reader still fits the track.
  uint32_t descriptionIndex = 0;
  std::string path;
  container::RandomAccessFile file;
  PcmLayout layout;
  // The window holds the file's bytes from windowOffset up to windowOffset + window.size(). An
  // empty window holds nothing yet.
  uint64_t windowOffset = 0;
  std::vector<uint8_t> window;
  // False in the placeholder SoundOf keeps for a track that could not be opened.
  bool usable = false;
  // Compressed formats.
  imaging::CodecContextPtr codec;
  imaging::FramePtr decoded;
  imaging::PacketPtr packet;
  int64_t decodedIndex = -1;  // the sample whose frames `pcm` holds; -1: none
  int64_t decodedStart = 0;   // its media time
  uint32_t decodedChannels = 0;
  std::vector<float> pcm;  // interleaved
  std::vector<uint8_t> bytes;

  // Makes the asked range present in the window, loading it when needed. A load starts at the
  // asked offset, so reading forward is served from memory and a step backward past the start
  // loads again.
  bool read(uint64_t offset, uint64_t length) {
    if (offset >= windowOffset && offset + length <= windowOffset + window.size()) return true;
    constexpr uint64_t kWindow = 64 * 1024;
    uint64_t size = 0;
    if (!file.size(size) || offset + length > size) return false;
    // At least 64 KB, more for a larger request, less near the end of the file. Example: 4 bytes
    // at offset 100000 of a 110000-byte file load the remaining 10000.
    window.resize(static_cast<size_t>(std::min<uint64_t>(std::max(kWindow, length), size - offset)));
    windowOffset = offset;
    if (!file.readAt(offset, window.data(), window.size())) {
      // windowOffset has already moved, so the old bytes no longer match it; emptying the window
      // keeps a later call from taking them for valid.
      window.clear();
      return false;
    }
    return true;
  }

  // The frame (left, right, as fractions of full scale) at a media time; false where the
  // track has none.
  bool frameAt(int64_t mediaTime, double& left, double& right) {
    const std::optional<uint32_t> index = samples->sampleAtTime(mediaTime);
    if (!index) return false;
    if (codec) return decodedFrameAt(*index, mediaTime, left, right);
    const model::SampleInfo info = samples->sample(*index);
    // For PCM a unit of media time is taken as one frame. With 16-bit stereo, 10 units into a
    // sample lie 40 bytes past its offset.
    const uint64_t frameBytes = uint64_t{layout.bytesPerSample} * layout.channels;
    const uint64_t offset =
        info.offset + static_cast<uint64_t>(std::max<int64_t>(mediaTime - info.decodeTime, 0)) * frameBytes;
    // Stays within the sample's own bytes, so that what follows it in the file is not played as
    // sound. A sample recorded as smaller than one frame still gives its first frame.
    if (offset + frameBytes > info.offset + std::max<uint64_t>(info.size, frameBytes)) return false;
    if (!read(offset, frameBytes)) return false;
    // Valid until the next read, which may resize or refill the window.
    const uint8_t* frame = window.data() + (offset - windowOffset);
    left = Decode(frame, layout.kind);
    // Mono goes to both sides; channels after the second are not heard.
    right = layout.channels > 1 ? Decode(frame + layout.bytesPerSample, layout.kind) : left;
    return true;
  }

  // Replaces `pcm` with what the decoder gives for one sample. An early failure leaves the
  // previous sample's state in place, so the caller has to mark it invalid.
  bool decodeSample(uint32_t index) {
    const model::SampleInfo info = samples->sample(index);
    if (!read(info.offset, info.size)) return false;
    // The packet gets its own copy because decoders may read past the end of the data, and
    // av_new_packet allocates the padding they need.
    if (imaging::ffmpeg::av_new_packet(packet.get(), static_cast<int>(info.size)) < 0) return false;
    std::memcpy(packet->data, window.data() + (info.offset - windowOffset), info.size);
    const int sent = imaging::ffmpeg::avcodec_send_packet(codec.get(), packet.get());
    // Releases the payload but keeps the packet itself for the next sample.
    imaging::ffmpeg::av_packet_unref(packet.get());
    if (sent < 0) return false;
    pcm.clear();
    decodedIndex = index;
    decodedStart = info.decodeTime;
    // One packet may give several frames or none, so the decoder is drained until it asks for more
    // input. Whatever comes out is appended in order.
    while (imaging::ffmpeg::avcodec_receive_frame(codec.get(), decoded.get()) >= 0) {
      const AVFrame& f = *decoded;
      const int channels = f.ch_layout.nb_channels;
      if (channels <= 0) continue;
      decodedChannels = static_cast<uint32_t>(channels);
      const auto format = static_cast<AVSampleFormat>(f.format);
      // Planar formats keep each channel in its own plane, packed ones interleave them in plane 0.
      // For stereo, the second channel's sample 5 is at index 5 of plane 1 or index 11 of plane 0.
      const bool planar = av_sample_fmt_is_planar(format) != 0;
      for (int n = 0; n < f.nb_samples; ++n) {
        for (int c = 0; c < channels; ++c) {
          const uint8_t* plane = f.extended_data[planar ? c : 0];
          const int at = planar ? n : n * channels + c;
          float v = 0.0f;
          // Asking for the packed equivalent lets one case serve both the planar and the packed
          // form of a type.
          switch (av_get_packed_sample_fmt(format)) {
            case AV_SAMPLE_FMT_FLT: v = reinterpret_cast<const float*>(plane)[at]; break;
            case AV_SAMPLE_FMT_DBL: v = static_cast<float>(reinterpret_cast<const double*>(plane)[at]); break;
            case AV_SAMPLE_FMT_S16: v = reinterpret_cast<const int16_t*>(plane)[at] / 32768.0f; break;
            case AV_SAMPLE_FMT_S32:
              v = static_cast<float>(reinterpret_cast<const int32_t*>(plane)[at] / 2147483648.0);
              break;
            case AV_SAMPLE_FMT_U8: v = (plane[at] - 128) / 128.0f; break;
            // An unlisted type adds silence rather than nothing, which keeps the channels in `pcm`
            // aligned.
            default: break;
          }
          pcm.push_back(v);
        }
      }
    }
    return true;
  }

  bool decodedFrameAt(uint32_t index, int64_t mediaTime, double& left, double& right) {
    if (decodedIndex != static_cast<int64_t>(index)) {
      // Example: while holding sample 7, asking for 8 simply decodes on. Asking for 20 flushes the
      // decoder, decodes 19 to prepare it, then decodes 20, whose output replaces that of 19.
      if (decodedIndex < 0 || static_cast<int64_t>(index) != decodedIndex + 1) {
        imaging::ffmpeg::avcodec_flush_buffers(codec.get());
        if (index > 0) decodeSample(index - 1);
      }
      if (!decodeSample(index)) {
        // Forgetting the position makes the next request flush and start afresh instead of
        // trusting a decoder that stopped midway.
        decodedIndex = -1;
        return false;
      }
    }
    if (decodedChannels == 0) return false;
    const int rate = codec->sample_rate > 0 ? codec->sample_rate : static_cast<int>(samples->duration(index));
    const uint32_t mediaScale = mediaTimeScale != 0 ? mediaTimeScale : static_cast<uint32_t>(rate);
    // Turns media units since the sample's start into frames: 3 units in a media scale of 600 at
    // 48000 Hz are frame 240.
    const int64_t frame = model::rescale(mediaTime - decodedStart, static_cast<uint32_t>(rate), mediaScale);
    // A decoder may give fewer frames than the sample's duration promises; the rest counts as
    // having no sound.
    if (frame < 0 || static_cast<size_t>(frame) >= pcm.size() / decodedChannels) return false;
    left = pcm[static_cast<size_t>(frame) * decodedChannels];
    right = decodedChannels > 1 ? pcm[static_cast<size_t>(frame) * decodedChannels + 1] : left;
    return true;
  }

  // Units per second of the media, set by OpenSound. When zero, decodedFrameAt takes one unit as
  // one decoded frame.
  uint32_t mediaTimeScale = 0;
};

// A decoder for a compressed format the codec library knows; false for none.
bool OpenDecoder(TrackSound& sound, const container::SoundDescriptionFields& fields) {
  AVCodecID id = AV_CODEC_ID_NONE;
  switch (fields.format) {
    case model::fourcc("mp4a"): id = AV_CODEC_ID_AAC; break;
    case model::fourcc(".mp3"): id = AV_CODEC_ID_MP3; break;
    case model::fourcc("alac"): id = AV_CODEC_ID_ALAC; break;
    case model::fourcc("ulaw"): id = AV_CODEC_ID_PCM_MULAW; break;
    case model::fourcc("alaw"): id = AV_CODEC_ID_PCM_ALAW; break;
    case model::fourcc("ima4"): id = AV_CODEC_ID_ADPCM_IMA_QT; break;
    default: return false;
  }
  const AVCodec* decoder = imaging::ffmpeg::avcodec_find_decoder(id);
  if (decoder == nullptr) return false;
  imaging::quietCodecLogging();
  sound.codec.reset(imaging::ffmpeg::avcodec_alloc_context3(decoder));
  if (!sound.codec) return false;
  AVCodecContext& c = *sound.codec;
  // Rate and channels are set before the decoder opens, because formats such as ulaw and ima4
  // carry no configuration of their own to supply them.
  c.sample_rate = static_cast<int>(fields.sampleRate);
  av_channel_layout_default(&c.ch_layout, static_cast<int>(std::max<uint32_t>(fields.channels, 1)));
  if (auto config = container::soundDecoderConfiguration(fields)) {
    // Allocated with the codec library's allocator because the library frees it along with the
    // context. The zeroed padding is required, as its parsers may read past the end.
    c.extradata = static_cast<uint8_t*>(av_mallocz(config->size() + AV_INPUT_BUFFER_PADDING_SIZE));
    if (c.extradata == nullptr) return false;
    std::memcpy(c.extradata, config->data(), config->size());
    c.extradata_size = static_cast<int>(config->size());
  }
  if (imaging::ffmpeg::avcodec_open2(&c, decoder, nullptr) < 0) return false;
  sound.decoded.reset(av_frame_alloc());
  sound.packet.reset(imaging::ffmpeg::av_packet_alloc());
  return sound.decoded && sound.packet;
}

using SoundKey = std::pair<const ControllerRecord*, const model::Track*>;

// Keyed by addresses, so a controller's entries must go through ForgetSound before it is freed, or
// a new one at the same address could inherit them. The map is never destroyed, so it remains
// usable during program exit.
std::map<SoundKey, std::unique_ptr<TrackSound>>& Sounds() {
  static auto* const sounds = new std::map<SoundKey, std::unique_ptr<TrackSound>>;
  return *sounds;
}

// References other than to the movie itself are resolved against the folder of the movie's file,
// or the current directory for a movie without one.
std::string FileOf(const movies::MovieRecord& movie, const model::DataReference& reference) {
  if (reference.isSelf()) return movie.homePath;
  container::ResolvedReference resolved;
  const std::string folder = movie.homePath.empty() ? std::string(".") : container::folderOf(movie.homePath);
  if (!container::resolveDataReference(reference, folder, resolved)) return {};
  return resolved.path;
}

// A reader of the track's first description's samples; nullptr for a format the mix cannot
// decode or a file it cannot open.
std::unique_ptr<TrackSound> OpenSound(const movies::MovieRecord& movie, const model::Track& track) {
  auto sound = std::make_unique<TrackSound>();
  const model::SampleTable& samples = track.media.samples;
  sound->samples = &samples;
  // The first sample's description is taken to hold for the whole track.
  sound->descriptionIndex = samples.sampleCount() > 0 ? samples.descriptionIndex(0) : 0;
  const model::SampleDescription* description = track.media.description(sound->descriptionIndex);
  container::SoundDescriptionFields fields;
  if (description == nullptr || !container::parseSoundDescription(*description, fields)) return nullptr;
  sound->layout = LayoutOf(fields);
  sound->mediaTimeScale = track.media.timeScale;
  if (sound->layout.kind == PcmKind::None && !OpenDecoder(*sound, fields)) return nullptr;
  const model::DataReference* reference = track.media.dataReference(description->dataRefIndex);
  if (reference == nullptr) return nullptr;
  sound->path = FileOf(movie, *reference);
  if (!container::RandomAccessFile::open(sound->path, container::RandomAccessFile::Mode::Read, sound->file))
    return nullptr;
  // Set last, once the format, the decoder if one is needed, and the file are ready.
  sound->usable = true;
  return sound;
}

TrackSound* SoundOf(const ControllerRecord& controller, const movies::MovieRecord& movie, const model::Track& track) {
  // Indexing creates an empty slot on first use, which the test below treats as not yet opened.
  auto& sound = Sounds()[{&controller, &track}];
  const model::SampleTable& samples = track.media.samples;
  const uint32_t descriptionIndex = samples.sampleCount() > 0 ? samples.descriptionIndex(0) : 0;
  // A changed first description makes the reader stale, since its layout or decoder was chosen for
  // the old one; it is then opened anew.
  if (sound && sound->samples == &samples && sound->descriptionIndex == descriptionIndex)
    return sound->usable ? sound.get() : nullptr;
  sound = OpenSound(movie, track);
  if (!sound) {
    // Remembered as unusable, so that the next pull does not try again.
    sound = std::make_unique<TrackSound>();
    // The placeholder records what was tried, so the test above matches it until the track's first
    // description changes or ForgetSound drops it.
    sound->samples = &samples;
    sound->descriptionIndex = descriptionIndex;
  }
  return sound->usable ? sound.get() : nullptr;
}

}  // namespace

// Drops the controller's entries for whatever track, placeholders included; playing afterwards
// opens them again.
void ForgetSound(const ControllerRecord& controller) {
  std::erase_if(Sounds(), [&](const auto& entry) { return entry.first.first == &controller; });
}

// Keeps TrackSound, and with it the codec library's types, inside this source file.
struct SoundReader::Impl {
  std::unique_ptr<TrackSound> sound;
};

SoundReader::SoundReader() = default;
// Defined here because destroying the implementation needs Impl to be a complete type.
SoundReader::~SoundReader() = default;

// The reader owns its TrackSound outside the shared map, so its window and decoder position are
// independent of playback and ForgetSound does not touch it. It still borrows the track's sample
// table.
std::unique_ptr<SoundReader> SoundReader::open(const movies::MovieRecord& movie, const model::Track& track) {
  std::unique_ptr<TrackSound> sound = OpenSound(movie, track);
  if (!sound) return nullptr;
  std::unique_ptr<SoundReader> reader(new SoundReader);
  reader->impl_ = std::make_unique<Impl>();
  reader->impl_->sound = std::move(sound);
  return reader;
}

bool SoundReader::frameAt(int64_t mediaTime, double& left, double& right) {
  return impl_->sound->frameAt(mediaTime, left, right);
}

}  // namespace qt::controller

using namespace qt::controller;

extern "C" {

SInt32 QTRuntimePullControllerSound(MovieController mc, SInt16* samples, SInt32 frameCount, SInt32 sampleRate,
                                    SInt16 channels) {
  ControllerRecord* controller = FindController(mc);
  if (controller == nullptr) return invalidComponentID;
  if (samples == nullptr || frameCount < 0 || sampleRate <= 0 || (channels != 1 && channels != 2)) return paramErr;
  // Silence is written first, so the early returns below leave a valid buffer and still answer
  // frameCount.
  std::fill_n(samples, static_cast<size_t>(frameCount) * channels, SInt16{0});
  qt::movies::MovieRecord* movie = MovieOf(*controller);
  if (movie == nullptr) return frameCount;
  const int64_t now = SettledTime(*controller, *movie);
  qt::movies::TimeBaseRecord* tb = qt::movies::MovieTimeBase(movie);
  if (tb == nullptr || tb->rate == 0) {
    // While stopped the place is dropped, so the first pull after a restart takes it from the
    // movie's time.
    controller->soundFollowed = -1;
    return frameCount;
  }
  // The clock sets the place just once per run of playing. After that soundTime advances by frames
  // delivered, so successive pulls join without gaps or repeats even when the clock reading is
  // uneven.
  if (controller->soundFollowed < 0) controller->soundTime = static_cast<double>(now);
  controller->soundFollowed = now;
  // Example for the step below: at normal rate, scale 600 and 48000 Hz, each output frame advances
  // 0.0125 movie units. A negative rate gives a negative step, which plays backward.
  const uint32_t movieScale = std::max<uint32_t>(movie->model.timeScale, 1);
  // Movie time units per output frame.
  const double step = tb->rate / 65536.0 * movieScale / sampleRate;
  const double volume = controller->volume < 0 ? 0.0 : controller->volume / 256.0;
  try {
    // Always stereo and in floating point, so tracks may add up beyond full scale and are limited
    // once, at the end.
    std::vector<double> mix(static_cast<size_t>(frameCount) * 2, 0.0);
    for (const auto& trackPtr : movie->model.tracks) {
      const qt::model::Track& track = *trackPtr;
      if (!track.enabled() || track.media.type() != qt::model::kSoundMediaType || volume == 0.0) continue;
      TrackSound* sound = SoundOf(*controller, *movie, track);
      if (sound == nullptr) continue;
      const double gain = volume * track.volume / 256.0;
      // Balance dims the opposite side and never boosts: 64 gives 0.5, so left plays at half gain
      // and right at full. At 0 both are full.
      const double balance = std::clamp(track.media.infoHeader.balance / 128.0, -1.0, 1.0);
      const double leftGain = gain * (balance > 0 ? 1.0 - balance : 1.0);
      const double rightGain = gain * (balance < 0 ? 1.0 + balance : 1.0);
      // Media time from the edit holding each frame's movie time, in floating point: a
      // movie unit holds many frames, and rounding at each unit would repeat or skip one.
      const double mediaPerMovie = static_cast<double>(std::max<uint32_t>(track.media.timeScale, 1)) / movieScale;
      // Edits are walked in movie time, each lasting trackDuration units; `edit` and editStart
      // carry over from frame to frame, so the list is not searched again each time.
      const std::vector<qt::model::EditSegment> edits = track.effectiveEdits(movieScale);
      size_t edit = 0;
      double editStart = 0;
      for (SInt32 i = 0; i < frameCount; ++i) {
        // Multiplied out from the start of the pull rather than added up, so rounding errors do
        // not build up.
        const double t = controller->soundTime + step * i;
        if (t < 0) continue;
        // Happens when playing backward into an earlier edit: the walk restarts from the first
        // one.
        if (edit < edits.size() && t < editStart) edit = 0, editStart = 0;
        // Example: edits of 600 and 300 units, time 700. The first is passed, editStart becomes
        // 600, and the frame lies 100 units into the second.
        while (edit < edits.size() && t >= editStart + static_cast<double>(edits[edit].trackDuration))
          editStart += static_cast<double>(edits[edit++].trackDuration);
        if (edit >= edits.size() || edits[edit].isEmpty()) continue;
        const double into = (t - editStart) * mediaPerMovie * (edits[edit].rate / 65536.0);
        // The small addition keeps a product that should be whole, but came out as 79.9999999,
        // from falling back to 79 and repeating a frame.
        const auto mediaTime = edits[edit].mediaTime + static_cast<int64_t>(std::floor(into + 1e-6));
        double left = 0, right = 0;
        if (!sound->frameAt(mediaTime, left, right)) continue;
        mix[2 * i] += left * leftGain;
        mix[2 * i + 1] += right * rightGain;
      }
    }
    for (SInt32 i = 0; i < frameCount; ++i) {
      auto toSample = [](double v) {
        // Full scale 1.0 would be 32768, one more than fits, so it is limited to 32767 before
        // rounding.
        return static_cast<SInt16>(std::lround(std::clamp(v * 32768.0, -32768.0, 32767.0)));
      };
      if (channels == 2) {
        samples[2 * i] = toSample(mix[2 * i]);
        samples[2 * i + 1] = toSample(mix[2 * i + 1]);
      } else {
        // Averaged rather than summed, so equal sound on both sides keeps its level in mono.
        samples[i] = toSample((mix[2 * i] + mix[2 * i + 1]) / 2.0);
      }
    }
  } catch (const std::bad_alloc&) {
    // Nothing has been written over the silence at this point and soundTime has not moved, so a
    // later pull takes up at the same place.
    return memFullErr;
  }
  // Advances by the whole request, including frames where no track had sound, to keep in step with
  // what the host plays.
  controller->soundTime += step * frameCount;
  return frameCount;
}

}  // extern "C"
