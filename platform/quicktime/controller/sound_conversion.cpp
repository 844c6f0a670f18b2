// QTRuntimeAddConvertedSound: a sound track's span decoded as the mix decodes it, resampled
// with libswresample and encoded to another track's format under that track's description.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

#include "api/MacMemory.h"
#include "api/SoundConversion.h"
#include "container/AudioConfig.h"
#include "container/ExtensionAtoms.h"
#include "container/SampleDescriptions.h"
#include "controller/sound_reader.h"
#include "imaging/FFmpegHandles.h"
#include "runtime/movies_error.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
#include <libavutil/samplefmt.h>
}

namespace qt::controller {
namespace {

// How a PCM format lays out one sample.
struct PcmEncoding {
  uint32_t bytes = 0;  // 0: not PCM
  bool isFloat = false;
  bool bigEndian = true;
  bool offsetBinary = false;  // 8-bit 'raw ': unsigned
};

PcmEncoding PcmEncodingOf(const container::SoundDescriptionFields& f) {
  constexpr uint32_t kFloatFlag = 1, kBigEndianFlag = 2;
  switch (f.format) {
    case model::fourcc("raw "): return {1, false, true, true};
    case model::fourcc("twos"): return {f.sampleSize == 8 ? 1u : 2u, false, true, false};
    case model::fourcc("sowt"): return {f.sampleSize == 8 ? 1u : 2u, false, false, false};
    case model::fourcc("in24"): return {3, false, true, false};
    case model::fourcc("in32"): return {4, false, true, false};
    case model::fourcc("fl32"): return {4, true, true, false};
    case model::fourcc("fl64"): return {8, true, true, false};
    case model::fourcc("lpcm"): {
      const uint32_t bits = f.bitsPerChannel != 0 ? f.bitsPerChannel : f.sampleSize;
      const bool isFloat = (f.formatFlags & kFloatFlag) != 0;
      if (bits % 8 != 0 || bits == 0 || bits > 64 || (isFloat && bits != 32 && bits != 64) || (!isFloat && bits > 32))
        return {};
      return {bits / 8, isFloat, (f.formatFlags & kBigEndianFlag) != 0, false};
    }
    default: return {};
  }
}

void Put(double v, const PcmEncoding& e, uint8_t* out) {
  uint64_t bits = 0;
  if (e.isFloat && e.bytes == 4) {
    const float f = static_cast<float>(v);
    uint32_t b;
    std::memcpy(&b, &f, 4);
    bits = b;
  } else if (e.isFloat) {
    std::memcpy(&bits, &v, 8);
  } else {
    const double full = std::ldexp(1.0, static_cast<int>(e.bytes * 8 - 1));
    const double scaled = std::clamp(std::round(v * full), -full, full - 1);
    bits = static_cast<uint64_t>(static_cast<int64_t>(scaled));
    if (e.offsetBinary) bits ^= uint64_t{1} << (e.bytes * 8 - 1);
  }
  for (uint32_t i = 0; i < e.bytes; ++i) {
    const uint8_t byte = static_cast<uint8_t>(bits >> (8 * i));
    out[e.bigEndian ? e.bytes - 1 - i : i] = byte;
  }
}

class HandleOf {
 public:
  explicit HandleOf(std::span<const uint8_t> bytes) : h_(NewHandle(static_cast<Size>(bytes.size()))) {
    if (h_ != nullptr && !bytes.empty()) std::memcpy(*h_, bytes.data(), bytes.size());
  }
  ~HandleOf() {
    if (h_ != nullptr) DisposeHandle(h_);
  }
  HandleOf(const HandleOf&) = delete;
  HandleOf& operator=(const HandleOf&) = delete;
  Handle get() const { return h_; }

 private:
  Handle h_;
};

// The span's frames at the track's media rate, two channels interleaved, read through the
// track's edits as the mix reads them; silence where the track shows nothing.
std::vector<float> ReadSpan(SoundReader& reader, const model::Track& track, uint32_t movieScale, int64_t start,
                            int64_t duration, uint32_t rate) {
  const int64_t frames = model::rescale(duration, rate, movieScale, model::Rounding::Nearest);
  std::vector<float> pcm(static_cast<size_t>(std::max<int64_t>(frames, 0)) * 2, 0.0f);
  const double mediaPerMovie = static_cast<double>(std::max<uint32_t>(track.media.timeScale, 1)) / movieScale;
  const std::vector<model::EditSegment> edits = track.effectiveEdits(movieScale);
  size_t edit = 0;
  double editStart = 0;
  for (int64_t i = 0; i < frames; ++i) {
    const double t = static_cast<double>(start) + static_cast<double>(i) * movieScale / rate;
    while (edit < edits.size() && t >= editStart + static_cast<double>(edits[edit].trackDuration))
      editStart += static_cast<double>(edits[edit++].trackDuration);
    if (edit >= edits.size() || edits[edit].isEmpty()) continue;
    const double into = (t - editStart) * mediaPerMovie * (edits[edit].rate / 65536.0);
    const auto mediaTime = edits[edit].mediaTime + static_cast<int64_t>(std::floor(into + 1e-6));
    double left = 0, right = 0;
    if (!reader.frameAt(mediaTime, left, right)) continue;
    pcm[static_cast<size_t>(2 * i)] = static_cast<float>(left);
    pcm[static_cast<size_t>(2 * i + 1)] = static_cast<float>(right);
  }
  return pcm;
}

// Two interleaved channels at `from` Hz to `channels` at `to` Hz, exactly `frames` long
// (the resampler's tail flushed, then cut or padded to the span's length).
OSErr Resample(const std::vector<float>& in, int from, int to, int channels, int64_t frames, std::vector<float>& out) {
  const imaging::ffmpeg::ResampleEntries* swr = imaging::ffmpeg::loadResampler();
  if (swr == nullptr) return noCodecErr;
  AVChannelLayout inLayout = AV_CHANNEL_LAYOUT_STEREO, outLayout;
  av_channel_layout_default(&outLayout, channels);
  SwrContext* made = nullptr;
  if (swr->swr_alloc_set_opts2(&made, &outLayout, AV_SAMPLE_FMT_FLT, to, &inLayout, AV_SAMPLE_FMT_FLT, from, 0,
                               nullptr) < 0)
    return codecErr;
  imaging::SwrContextPtr context(made);
  if (swr->swr_init(context.get()) < 0) return codecErr;
  const int inFrames = static_cast<int>(in.size() / 2);
  const int capacity = static_cast<int>(static_cast<int64_t>(inFrames) * to / from) + 4096;
  out.assign(static_cast<size_t>(capacity) * channels, 0.0f);
  const uint8_t* input = reinterpret_cast<const uint8_t*>(in.data());
  uint8_t* output = reinterpret_cast<uint8_t*>(out.data());
  int done = swr->swr_convert(context.get(), &output, capacity, inFrames > 0 ? &input : nullptr, inFrames);
  if (done < 0) return codecErr;
  uint8_t* rest = reinterpret_cast<uint8_t*>(out.data() + static_cast<size_t>(done) * channels);
  const int tail = swr->swr_convert(context.get(), &rest, capacity - done, nullptr, 0);
  if (tail < 0) return codecErr;
  out.resize(static_cast<size_t>(frames) * channels, 0.0f);
  return noErr;
}

OSErr AddPcm(Media into, SoundDescriptionHandle target, const PcmEncoding& e, const std::vector<float>& pcm,
             int channels) {
  const size_t frames = pcm.size() / static_cast<size_t>(channels);
  if (frames == 0) return noErr;
  std::vector<uint8_t> bytes(pcm.size() * e.bytes);
  for (size_t i = 0; i < pcm.size(); ++i) Put(pcm[i], e, bytes.data() + i * e.bytes);
  HandleOf data(bytes);
  if (data.get() == nullptr) return memFullErr;
  return AddMediaSample(into, data.get(), 0, static_cast<UInt32>(bytes.size()), 1,
                        reinterpret_cast<SampleDescriptionHandle>(target), static_cast<SInt32>(frames), 0, nullptr);
}

OSErr AddAac(Media into, SoundDescriptionHandle target, const container::SoundDescriptionFields& fields,
             const std::vector<float>& pcm, int rate, int channels, TimeValue& priming) {
  const AVCodec* encoder = imaging::ffmpeg::avcodec_find_encoder(AV_CODEC_ID_AAC);
  if (encoder == nullptr) return noCodecErr;
  imaging::quietCodecLogging();
  imaging::CodecContextPtr context(imaging::ffmpeg::avcodec_alloc_context3(encoder));
  if (!context) return memFullErr;
  AVCodecContext& c = *context;
  c.sample_fmt = AV_SAMPLE_FMT_FLTP;
  c.sample_rate = rate;
  av_channel_layout_default(&c.ch_layout, channels);
  c.bit_rate = 96000 * channels;
  c.time_base = AVRational{1, rate};
  c.flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  if (imaging::ffmpeg::avcodec_open2(&c, encoder, nullptr) < 0) return codecErr;
  // The frames go under the track's description, so a decoder set up from it must read
  // them: the same object type, rate and channel configuration (the first 13 bits).
  const std::vector<uint8_t> wanted = container::soundDecoderConfiguration(fields).value_or(std::vector<uint8_t>{});
  if (wanted.size() < 2 || c.extradata_size < 2 || wanted[0] != c.extradata[0] ||
      (wanted[1] & 0xF8) != (c.extradata[1] & 0xF8))
    return noCodecErr;
  priming = c.initial_padding;
  imaging::FramePtr frame(av_frame_alloc());
  imaging::PacketPtr packet(imaging::ffmpeg::av_packet_alloc());
  if (!frame || !packet) return memFullErr;
  const int frameSize = c.frame_size > 0 ? c.frame_size : 1024;
  const size_t frames = pcm.size() / static_cast<size_t>(channels);
  auto drain = [&]() -> OSErr {
    for (;;) {
      const int r = imaging::ffmpeg::avcodec_receive_packet(&c, packet.get());
      if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return noErr;
      if (r < 0) return codecErr;
      HandleOf data(std::span<const uint8_t>(packet->data, static_cast<size_t>(packet->size)));
      imaging::ffmpeg::av_packet_unref(packet.get());
      if (data.get() == nullptr) return memFullErr;
      if (OSErr err = AddMediaSample(into, data.get(), 0, static_cast<UInt32>(GetHandleSize(data.get())), frameSize,
                                     reinterpret_cast<SampleDescriptionHandle>(target), 1, 0, nullptr))
        return err;
    }
  };
  for (size_t at = 0; at < frames; at += static_cast<size_t>(frameSize)) {
    frame->nb_samples = frameSize;  // the last one padded with silence: the track's edit ends the sound
    frame->format = c.sample_fmt;
    if (av_channel_layout_copy(&frame->ch_layout, &c.ch_layout) < 0) return memFullErr;
    if (av_frame_get_buffer(frame.get(), 0) < 0) return memFullErr;
    for (int ch = 0; ch < channels; ++ch) {
      float* plane = reinterpret_cast<float*>(frame->extended_data[ch]);
      for (int n = 0; n < frameSize; ++n) {
        const size_t i = at + static_cast<size_t>(n);
        plane[n] = i < frames ? pcm[i * static_cast<size_t>(channels) + static_cast<size_t>(ch)] : 0.0f;
      }
    }
    frame->pts = static_cast<int64_t>(at);
    const int sent = imaging::ffmpeg::avcodec_send_frame(&c, frame.get());
    av_frame_unref(frame.get());
    if (sent < 0) return codecErr;
    if (OSErr err = drain()) return err;
  }
  if (imaging::ffmpeg::avcodec_send_frame(&c, nullptr) < 0) return codecErr;
  return drain();
}

}  // namespace
}  // namespace qt::controller

using namespace qt;
using namespace qt::controller;

extern "C" {

OSErr QTRuntimeAddConvertedSound(Track source, TimeValue start, TimeValue duration, Media into,
                                 SoundDescriptionHandle target, TimeValue* firstShown, TimeValue* shownDuration) {
  MovieToolboxCall call("QTRuntimeAddConvertedSound");
  if (call.Failed()) return call.Result();
  if (target == nullptr || *target == nullptr || firstShown == nullptr || shownDuration == nullptr || start < 0 ||
      duration < 0)
    return call.Fail(paramErr);
  const movies::TrackRef from = movies::FindTrack(source);
  const movies::TrackRef to = movies::FindMedia(into);
  if (from.track == nullptr) return call.Fail(invalidTrack);
  if (to.track == nullptr) return call.Fail(invalidMedia);
  if (from.track->media.type() != model::kSoundMediaType || to.track->media.type() != model::kSoundMediaType)
    return call.Fail(paramErr);
  try {
    const std::span<const uint8_t> native(reinterpret_cast<const uint8_t*>(*target),
                                          static_cast<size_t>(GetHandleSize(reinterpret_cast<Handle>(target))));
    model::SampleDescription description;
    container::SoundDescriptionFields fields;
    if (!container::descriptionFromNative(model::kSoundMediaType, native, description) ||
        !container::parseSoundDescription(description, fields))
      return call.Fail(paramErr);
    const int rate = static_cast<int>(std::lround(fields.sampleRate));
    const int channels = static_cast<int>(fields.channels);
    if (rate <= 0 || (channels != 1 && channels != 2) || to.track->media.timeScale != static_cast<uint32_t>(rate))
      return call.Fail(paramErr);
    const PcmEncoding pcmEncoding = PcmEncodingOf(fields);
    if (pcmEncoding.bytes == 0 && fields.format != model::fourcc("mp4a")) return call.Fail(noCodecErr);

    std::unique_ptr<SoundReader> reader = SoundReader::open(*from.movie, *from.track);
    if (!reader) return call.Fail(noCodecErr);
    const uint32_t movieScale = std::max<uint32_t>(from.movie->model.timeScale, 1);
    const uint32_t sourceRate = std::max<uint32_t>(from.track->media.timeScale, 1);
    const std::vector<float> read = ReadSpan(*reader, *from.track, movieScale, start, duration, sourceRate);
    const int64_t frames = model::rescale(duration, static_cast<uint32_t>(rate), movieScale, model::Rounding::Nearest);
    std::vector<float> pcm;
    if (OSErr err = Resample(read, static_cast<int>(sourceRate), rate, channels, frames, pcm)) return call.Fail(err);

    TimeValue priming = 0;
    const OSErr err = pcmEncoding.bytes != 0 ? AddPcm(into, target, pcmEncoding, pcm, channels)
                                             : AddAac(into, target, fields, pcm, rate, channels, priming);
    if (err != noErr) return call.Fail(err);
    *firstShown = priming;
    *shownDuration = static_cast<TimeValue>(frames);
  } catch (const std::bad_alloc&) {
    return call.Fail(memFullErr);
  }
  return call.Result();
}

}  // extern "C"
