// QTRuntimeAddConvertedSound and QTRuntimeAddRetimedSound: a sound track's span decoded as the
// mix decodes it, resampled with libswresample (to another rate, or for another speed) and
// encoded to a track's format under that track's description.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <span>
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

// An empty result, with bytes at 0, means not PCM: Prepare then accepts only 'mp4a', and
// SoundEncoder takes its AAC path.
PcmEncoding PcmEncodingOf(const container::SoundDescriptionFields& f) {
  constexpr uint32_t kFloatFlag = 1, kBigEndianFlag = 2;
  switch (f.format) {
    case model::fourcc("raw "): return {1, false, true, true};
    // For 'twos' and 'sowt' a sample size of 8 gives one byte and any other size gives two.
    case model::fourcc("twos"): return {f.sampleSize == 8 ? 1u : 2u, false, true, false};
    case model::fourcc("sowt"): return {f.sampleSize == 8 ? 1u : 2u, false, false, false};
    // For this format and the three after it, the byte order comes from the description rather
    // than from the format code.
    case model::fourcc("in24"): return {3, false, !container::soundSamplesLittleEndian(f), false};
    case model::fourcc("in32"): return {4, false, !container::soundSamplesLittleEndian(f), false};
    case model::fourcc("fl32"): return {4, true, !container::soundSamplesLittleEndian(f), false};
    case model::fourcc("fl64"): return {8, true, !container::soundSamplesLittleEndian(f), false};
    case model::fourcc("lpcm"): {
      const uint32_t bits = f.bitsPerChannel != 0 ? f.bitsPerChannel : f.sampleSize;
      const bool isFloat = (f.formatFlags & kFloatFlag) != 0;
      // Put writes whole bytes, integers of up to 32 bits and floats of 32 or 64. So 24-bit
      // integers pass as 3 bytes, while 20-bit ones are refused.
      if (bits % 8 != 0 || bits == 0 || bits > 64 || (isFloat && bits != 32 && bits != 64) || (!isFloat && bits > 32))
        return {};
      return {bits / 8, isFloat, (f.formatFlags & kBigEndianFlag) != 0, false};
    }
    default: return {};
  }
}

// Writes one value, with full scale at 1.0, as e.bytes bytes at out. The value is first turned
// into a bit pattern, then stored byte by byte, so the result doesn't depend on the host's byte
// order.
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
    // The positive side has one step less than the negative. In 16 bits full is 32768, so 0.5
    // becomes 16384, -1.0 becomes -32768 and 1.0 is held at 32767 instead of wrapping round.
    const double scaled = std::clamp(std::round(v * full), -full, full - 1);
    // Going through a signed integer gives negative values their two's complement bits, of which
    // the loop below writes the low bytes.
    bits = static_cast<uint64_t>(static_cast<int64_t>(scaled));
    // Flipping the top bit moves the signed range to an unsigned one: in 8 bits silence becomes
    // 0x80 and -128 becomes 0x00.
    if (e.offsetBinary) bits ^= uint64_t{1} << (e.bytes * 8 - 1);
  }
  for (uint32_t i = 0; i < e.bytes; ++i) {
    const uint8_t byte = static_cast<uint8_t>(bits >> (8 * i));
    // Byte i counts from the least significant, so big-endian fills from the back: 0x4000 is
    // stored as 40 00, or as 00 40 in little-endian.
    out[e.bigEndian ? e.bytes - 1 - i : i] = byte;
  }
}

class HandleOf {
 public:
  // Copies the bytes into a new Handle that lives as long as this object. When the allocation
  // fails get() returns nullptr, which users must test before using it.
  explicit HandleOf(std::span<const uint8_t> bytes) : h_(NewHandle(static_cast<Size>(bytes.size()))) {
    if (h_ != nullptr && !bytes.empty()) std::memcpy(*h_, bytes.data(), bytes.size());
  }
  ~HandleOf() {
    if (h_ != nullptr) DisposeHandle(h_);
  }
  // Two copies would dispose of the same Handle twice.
  HandleOf(const HandleOf&) = delete;
  HandleOf& operator=(const HandleOf&) = delete;
  Handle get() const { return h_; }

 private:
  Handle h_;
};

// The track's frames at its media rate from movie time `start`, two channels interleaved,
// read through the track's edits as the mix reads them; silence where the track shows
// nothing. Read in ascending blocks.
class SpanFrames {
 public:
  SpanFrames(SoundReader& reader, const model::Track& track, uint32_t movieScale, int64_t start, uint32_t rate)
      : reader_(reader),
        edits_(track.effectiveEdits(movieScale)),
        movieScale_(movieScale),
        rate_(rate),
        start_(start),
        mediaPerMovie_(static_cast<double>(std::max<uint32_t>(track.media.timeScale, 1)) / movieScale) {}

  // Frames [first, first + count) counted from start; first never goes back.
  void read(int64_t first, size_t count, float* out) {
    for (size_t n = 0; n < count; ++n) {
      // The time in movie units is worked out anew from the frame number, so no rounding error
      // builds up over a long track. From start 600, frame 22050 at rate 44100 and movie scale 600
      // is at 900.
      const double t =
          static_cast<double>(start_) + static_cast<double>(first + static_cast<int64_t>(n)) * movieScale_ / rate_;
      // The cursor only moves forward, which is why reads must ascend. A time exactly at an edit's
      // end belongs to the next edit.
      while (edit_ < edits_.size() && t >= editStart_ + static_cast<double>(edits_[edit_].trackDuration))
        editStart_ += static_cast<double>(edits_[edit_++].trackDuration);
      // Silence is written first, so each continue below leaves a silent frame: past the last
      // edit, in an empty edit, or where the reader has no frame.
      out[2 * n] = out[2 * n + 1] = 0.0f;
      if (edit_ >= edits_.size() || edits_[edit_].isEmpty()) continue;
      // An edit's rate is 16.16 fixed point, so 65536 is normal speed and 32768 advances through
      // the media half as fast.
      const double into = (t - editStart_) * mediaPerMovie_ * (edits_[edit_].rate / 65536.0);
      // The small addition stops a product that falls just short of a whole number, such as
      // 99.9999999, from being floored to the frame before.
      const auto mediaTime = edits_[edit_].mediaTime + static_cast<int64_t>(std::floor(into + 1e-6));
      double left = 0, right = 0;
      if (!reader_.frameAt(mediaTime, left, right)) continue;
      out[2 * n] = static_cast<float>(left);
      out[2 * n + 1] = static_cast<float>(right);
    }
  }

 private:
  SoundReader& reader_;
  std::vector<model::EditSegment> edits_;
  uint32_t movieScale_, rate_;
  int64_t start_;
  // Media units in one movie unit, 73.5 for media at 44100 in a movie at 600.
  double mediaPerMovie_;
  size_t edit_ = 0;
  // The movie time at which the edit numbered edit_ begins; the two must advance together.
  double editStart_ = 0;
};

// Interleaved frames encoded to a PCM or AAC description as they come, and added to a media
// under that description.
class SoundEncoder {
 public:
  SoundEncoder(Media into, SoundDescriptionHandle target, const container::SoundDescriptionFields& fields, int rate,
               int channels)
      : into_(into), target_(target), fields_(fields), pcm_(PcmEncodingOf(fields)), rate_(rate), channels_(channels) {}
  SoundEncoder(const SoundEncoder&) = delete;
  SoundEncoder& operator=(const SoundEncoder&) = delete;

  // Must succeed before the first push, since the AAC path needs the codec context, frame and
  // packet made here. Pushes follow, then a single finish.
  OSErr open() { return pcm_.bytes != 0 ? noErr : openAac(); }
  OSErr push(const float* frames, size_t count) {
    return pcm_.bytes != 0 ? addPcm(frames, count) : addAac(frames, count);
  }
  // The last AAC frame padded with silence (the track's edit ends the sound), and the
  // encoder drained.
  OSErr finish() {
    // PCM is added to the media within each push, so nothing is held back.
    if (pcm_.bytes != 0) return noErr;
    if (!pending_.empty()) {
      // The codec gets whole frames here: with 1024 stereo frames wanted and 300 pending, 600
      // values grow to 2048.
      pending_.resize(static_cast<size_t>(frameSize_) * static_cast<size_t>(channels_), 0.0f);
      if (OSErr err = sendFrame()) return err;
    }
    // A null frame tells the encoder that the input has ended, and drain then collects the packets
    // it still holds. No frame can be sent after it.
    if (imaging::ffmpeg::avcodec_send_frame(context_.get(), nullptr) < 0) return codecErr;
    return drain();
  }
  // Media units before the encoded sound starts (an AAC encoder's priming).
  TimeValue priming() const { return priming_; }

 private:
  OSErr addPcm(const float* frames, size_t count) {
    if (count == 0) return noErr;
    const size_t values = count * static_cast<size_t>(channels_);
    bytes_.resize(values * pcm_.bytes);
    for (size_t i = 0; i < values; ++i) Put(frames[i], pcm_, bytes_.data() + i * pcm_.bytes);
    HandleOf data(bytes_);
    if (data.get() == nullptr) return memFullErr;
    // Each PCM frame is one sample lasting one media unit. That is right only because Prepare
    // demands a media time scale equal to the target's rate.
    return AddMediaSample(into_, data.get(), 0, static_cast<UInt32>(bytes_.size()), 1,
                          reinterpret_cast<SampleDescriptionHandle>(target_), static_cast<SInt32>(count), 0, nullptr);
  }

  OSErr openAac() {
    if (fields_.format != model::fourcc("mp4a")) return noCodecErr;
    const AVCodec* encoder = imaging::ffmpeg::avcodec_find_encoder(AV_CODEC_ID_AAC);
    if (encoder == nullptr) return noCodecErr;
    imaging::quietCodecLogging();
    context_.reset(imaging::ffmpeg::avcodec_alloc_context3(encoder));
    if (!context_) return memFullErr;
    AVCodecContext& c = *context_;
    // Planar float has one plane for each channel, so sendFrame has to take the interleaved values
    // apart.
    c.sample_fmt = AV_SAMPLE_FMT_FLTP;
    c.sample_rate = rate_;
    av_channel_layout_default(&c.ch_layout, channels_);
    c.bit_rate = 96000 * channels_;
    c.time_base = AVRational{1, rate_};
    // Makes the encoder put its configuration in extradata, which is compared with the track's
    // below.
    c.flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (imaging::ffmpeg::avcodec_open2(&c, encoder, nullptr) < 0) return codecErr;
    // The frames go under the track's description, so a decoder set up from it must read
    // them: the same object type, rate and channel configuration (the first 13 bits).
    const std::vector<uint8_t> wanted = container::soundDecoderConfiguration(fields_).value_or(std::vector<uint8_t>{});
    // The 13 bits are the first byte and the top five bits of the second. AAC-LC at 44100 Hz in
    // stereo is 12 10; in mono it is 12 08, which differs under the mask and is refused.
    if (wanted.size() < 2 || c.extradata_size < 2 || wanted[0] != c.extradata[0] ||
        (wanted[1] & 0xF8) != (c.extradata[1] & 0xF8))
      return noCodecErr;
    // The padding is counted in samples at rate_, which equals the media's time scale, so it is
    // already in media units.
    priming_ = c.initial_padding;
    frameSize_ = c.frame_size > 0 ? c.frame_size : 1024;
    frame_.reset(av_frame_alloc());
    packet_.reset(imaging::ffmpeg::av_packet_alloc());
    if (!frame_ || !packet_) return memFullErr;
    return noErr;
  }

  // Blocks from the resampler don't line up with codec frames, so the remainder waits in pending_
  // for the next push. With a frame size of 1024, pushing 1500 frames sends one and keeps 476.
  OSErr addAac(const float* frames, size_t count) {
    const size_t full = static_cast<size_t>(frameSize_) * static_cast<size_t>(channels_);
    for (size_t i = 0; i < count * static_cast<size_t>(channels_); ++i) {
      pending_.push_back(frames[i]);
      if (pending_.size() == full)
        if (OSErr err = sendFrame()) return err;
    }
    return noErr;
  }

  // Needs pending_ to hold exactly one codec frame, as addAac and finish see to, because the copy
  // below reads that many values without checking.
  OSErr sendFrame() {
    AVCodecContext& c = *context_;
    frame_->nb_samples = frameSize_;
    frame_->format = c.sample_fmt;
    if (av_channel_layout_copy(&frame_->ch_layout, &c.ch_layout) < 0) return memFullErr;
    // The buffer is sized from the sample count, format and layout, so those three must be set
    // first.
    if (av_frame_get_buffer(frame_.get(), 0) < 0) return memFullErr;
    for (int ch = 0; ch < channels_; ++ch) {
      float* plane = reinterpret_cast<float*>(frame_->extended_data[ch]);
      for (int n = 0; n < frameSize_; ++n)
        plane[n] = pending_[static_cast<size_t>(n) * static_cast<size_t>(channels_) + static_cast<size_t>(ch)];
    }
    // The time base is one over the rate, so timestamps simply count the audio frames sent before
    // this one.
    frame_->pts = sent_;
    sent_ += frameSize_;
    pending_.clear();
    const int result = imaging::ffmpeg::avcodec_send_frame(&c, frame_.get());
    // Drops this side's hold on the buffer and resets the fields, so that the same AVFrame can be
    // filled again next time.
    av_frame_unref(frame_.get());
    if (result < 0) return codecErr;
    return drain();
  }

  OSErr drain() {
    for (;;) {
      const int r = imaging::ffmpeg::avcodec_receive_packet(context_.get(), packet_.get());
      // Both codes are normal ends: EAGAIN means the encoder wants more input, EOF that it has
      // given everything after the null frame. One frame sent may yield no packet yet.
      if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return noErr;
      if (r < 0) return codecErr;
      HandleOf data(std::span<const uint8_t>(packet_->data, static_cast<size_t>(packet_->size)));
      // The bytes are already in the Handle, so the packet is released before the returns below.
      imaging::ffmpeg::av_packet_unref(packet_.get());
      if (data.get() == nullptr) return memFullErr;
      // One packet is one media sample lasting frameSize_ units, in contrast to PCM, where a whole
      // block goes in as many samples.
      if (OSErr err = AddMediaSample(into_, data.get(), 0, static_cast<UInt32>(GetHandleSize(data.get())), frameSize_,
                                     reinterpret_cast<SampleDescriptionHandle>(target_), 1, 0, nullptr))
        return err;
    }
  }

  Media into_;
  SoundDescriptionHandle target_;
  container::SoundDescriptionFields fields_;
  PcmEncoding pcm_;
  int rate_, channels_;
  std::vector<uint8_t> bytes_;
  imaging::CodecContextPtr context_;
  imaging::FramePtr frame_;
  imaging::PacketPtr packet_;
  int frameSize_ = 1024;
  int64_t sent_ = 0;
  // Interleaved values not yet encoded; between pushes they amount to less than one codec frame.
  std::vector<float> pending_;
  TimeValue priming_ = 0;
};

// Gives the encoder exactly outFrames frames of `channels` at outRate, made from inFrames
// frames of the source at inRate (the resampler's tail flushed, then cut or padded), a block
// at a time, so that a long track costs no more memory than a short one.
OSErr ConvertPiece(SpanFrames& source, int64_t inFrames, int inRate, int outRate, int channels, int64_t outFrames,
                   SoundEncoder& encoder) {
  if (outFrames <= 0) return noErr;
  const imaging::ffmpeg::ResampleEntries* swr = imaging::ffmpeg::loadResampler();
  if (swr == nullptr) return noCodecErr;
  // A mono target takes the mean of the two channels. The resampler's own downmix adds them
  // at -3 dB each, which would raise a mono source (read as two equal channels) by 3 dB.
  const bool mono = channels == 1;
  const AVChannelLayout monoLayout = AV_CHANNEL_LAYOUT_MONO, stereoLayout = AV_CHANNEL_LAYOUT_STEREO;
  // For a mono target the input is declared mono too, because the loop below mixes it down before
  // the resampler sees it.
  AVChannelLayout inLayout = mono ? monoLayout : stereoLayout, outLayout;
  av_channel_layout_default(&outLayout, channels);
  SwrContext* made = nullptr;
  if (swr->swr_alloc_set_opts2(&made, &outLayout, AV_SAMPLE_FMT_FLT, outRate, &inLayout, AV_SAMPLE_FMT_FLT, inRate, 0,
                               nullptr) < 0)
    return codecErr;
  imaging::SwrContextPtr context(made);
  if (swr->swr_init(context.get()) < 0) return codecErr;
  constexpr int64_t kBlock = 16384;
  std::vector<float> in(static_cast<size_t>(kBlock) * 2);
  // Room for what one block becomes, plus a margin for frames the resampler held back: from 44100
  // to 48000 that is 17832 + 4096 = 21928. The upper limit bounds memory at extreme ratios; what
  // doesn't fit stays in the resampler for later calls.
  const int capacity = static_cast<int>(std::min<int64_t>(kBlock * outRate / inRate + 4096, 1 << 22));
  std::vector<float> out(static_cast<size_t>(capacity) * static_cast<size_t>(channels));
  int64_t given = 0;
  // Passes on what the resampler made but never more than outFrames in all; any surplus is
  // dropped.
  auto give = [&](int got) -> OSErr {
    const int64_t take = std::min<int64_t>(got, outFrames - given);
    if (take <= 0) return noErr;
    given += take;
    return encoder.push(out.data(), static_cast<size_t>(take));
  };
  // The last block may be short: 40000 frames are read as 16384, 16384 and 7232.
  for (int64_t at = 0; at < inFrames; at += kBlock) {
    const int count = static_cast<int>(std::min(kBlock, inFrames - at));
    source.read(at, static_cast<size_t>(count), in.data());
    // The mixing is done in place. Frame n is written at n and read from 2n and 2n + 1, so no
    // unread frame is overwritten.
    if (mono)
      for (int n = 0; n < count; ++n)
        in[static_cast<size_t>(n)] = 0.5f * (in[2 * static_cast<size_t>(n)] + in[2 * static_cast<size_t>(n) + 1]);
    const uint8_t* input = reinterpret_cast<const uint8_t*>(in.data());
    uint8_t* output = reinterpret_cast<uint8_t*>(out.data());
    const int got = swr->swr_convert(context.get(), &output, capacity, &input, count);
    if (got < 0) return codecErr;
    if (OSErr err = give(got)) return err;
  }
  // Converting with no input brings out the tail the resampler's filter still holds, until it
  // returns 0.
  for (;;) {
    uint8_t* output = reinterpret_cast<uint8_t*>(out.data());
    const int got = swr->swr_convert(context.get(), &output, capacity, nullptr, 0);
    if (got < 0) return codecErr;
    if (got == 0) break;
    if (OSErr err = give(got)) return err;
  }
  // Rounding can leave the output short of outFrames, so the rest is made up from a zeroed buffer,
  // in as many pushes as needed.
  std::fill(out.begin(), out.end(), 0.0f);
  while (given < outFrames)
    if (OSErr err = give(static_cast<int>(std::min<int64_t>(capacity, outFrames - given)))) return err;
  return noErr;
}

// What both calls check and read of their arguments.
struct Conversion {
  movies::TrackRef from;
  container::SoundDescriptionFields fields;
  // Both are the target's; sourceRate below is the source media's time scale.
  int rate = 0, channels = 0;
  uint32_t movieScale = 1, sourceRate = 1;
  std::unique_ptr<SoundReader> reader;
};

// Fills c or returns an error before anything is added to the media. The caller must have made
// sure that target and *target aren't null, as both are used here without a test.
OSErr Prepare(Track source, Media into, SoundDescriptionHandle target, Conversion& c) {
  c.from = movies::FindTrack(source);
  const movies::TrackRef to = movies::FindMedia(into);
  if (c.from.track == nullptr) return invalidTrack;
  if (to.track == nullptr) return invalidMedia;
  if (c.from.track->media.type() != model::kSoundMediaType || to.track->media.type() != model::kSoundMediaType)
    return paramErr;
  const std::span<const uint8_t> native(reinterpret_cast<const uint8_t*>(*target),
                                        static_cast<size_t>(GetHandleSize(reinterpret_cast<Handle>(target))));
  model::SampleDescription description;
  if (!container::descriptionFromNative(model::kSoundMediaType, native, description) ||
      !container::parseSoundDescription(description, c.fields))
    return paramErr;
  c.rate = static_cast<int>(std::lround(c.fields.sampleRate));
  c.channels = static_cast<int>(c.fields.channels);
  // SoundEncoder counts durations in frames, so one media unit must be one frame of the target;
  // otherwise the sound would play at the wrong speed.
  if (c.rate <= 0 || (c.channels != 1 && c.channels != 2) || to.track->media.timeScale != static_cast<uint32_t>(c.rate))
    return paramErr;
  if (PcmEncodingOf(c.fields).bytes == 0 && c.fields.format != model::fourcc("mp4a")) return noCodecErr;
  c.reader = SoundReader::open(*c.from.movie, *c.from.track);
  if (!c.reader) return noCodecErr;
  // Both scales are divisors later on, so a zero is raised to 1.
  c.movieScale = std::max<uint32_t>(c.from.movie->model.timeScale, 1);
  c.sourceRate = std::max<uint32_t>(c.from.track->media.timeScale, 1);
  return noErr;
}

// A stretch of the source's movie time [start, start + duration) played in `played` movie
// units, which last outFrames frames of the target.
struct Piece {
  int64_t start = 0, duration = 0, played = 0, outFrames = 0;
};

OSErr Convert(Conversion& c, std::span<const Piece> pieces, Media into, SoundDescriptionHandle target,
              TimeValue& priming) {
  // One encoder serves all the pieces, so AAC frames run on across their borders and the priming
  // occurs once, at the start.
  SoundEncoder encoder(into, target, c.fields, c.rate, c.channels);
  if (OSErr err = encoder.open()) return err;
  for (const Piece& piece : pieces) {
    if (piece.outFrames <= 0) continue;
    const int64_t inFrames = model::rescale(piece.duration, c.sourceRate, c.movieScale, model::Rounding::Nearest);
    // The rate the piece's frames are resampled to: the target's, scaled by how much longer
    // the piece plays, so that a slower span sounds lower, as it would played at that speed.
    const int64_t outRate =
        piece.duration > 0
            ? std::clamp<int64_t>(model::rescale(c.rate, piece.played, piece.duration, model::Rounding::Nearest), 1,
                                  INT32_MAX)
            : c.rate;
    // Each piece gets its own reader of the edits, starting again from the first edit, since the
    // cursor can't go back.
    SpanFrames frames(*c.reader, *c.from.track, c.movieScale, piece.start, c.sourceRate);
    if (OSErr err = ConvertPiece(frames, inFrames, static_cast<int>(c.sourceRate), static_cast<int>(outRate),
                                 c.channels, piece.outFrames, encoder))
      return err;
  }
  if (OSErr err = encoder.finish()) return err;
  priming = encoder.priming();
  return noErr;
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
  try {
    Conversion c;
    if (OSErr err = Prepare(source, into, target, c)) return call.Fail(err);
    const int64_t frames =
        model::rescale(duration, static_cast<uint32_t>(c.rate), c.movieScale, model::Rounding::Nearest);
    // Played and duration are the same, so only the sample rate changes and not the speed.
    const Piece piece{start, duration, duration, frames};
    // Handed back as firstShown, the place in the new media where the source's sound begins. With
    // the frame count as shownDuration, the caller can leave out both the priming and the padding
    // of the last AAC frame.
    TimeValue priming = 0;
    if (OSErr err = Convert(c, std::span<const Piece>(&piece, 1), into, target, priming)) return call.Fail(err);
    *firstShown = priming;
    *shownDuration = static_cast<TimeValue>(frames);
  } catch (const std::bad_alloc&) {
    return call.Fail(memFullErr);
  }
  return call.Result();
}

OSErr QTRuntimeAddRetimedSound(Track source, TimeValue startTime, TimeValue oldDuration, TimeValue newDuration,
                               Media into, TimeValue* firstShown, TimeValue* shownDuration) {
  MovieToolboxCall call("QTRuntimeAddRetimedSound");
  if (call.Failed()) return call.Result();
  if (firstShown == nullptr || shownDuration == nullptr) return call.Fail(paramErr);
  if (startTime < 0) return call.Fail(invalidTime);
  if (oldDuration <= 0 || newDuration <= 0) return call.Fail(invalidDuration);
  if (movies::FindTrack(source).track == nullptr) return call.Fail(invalidTrack);
  Handle target = NewHandle(0);
  if (target == nullptr) return call.Fail(memFullErr);
  // Disposes of the description on each return below, and also when an exception passes through.
  struct Gone {
    Handle h;
    ~Gone() { DisposeHandle(h); }
  } gone{target};
  // The source's own first description is the target, so the retimed sound keeps its format. A
  // Handle still empty afterwards means there was none to get.
  GetMediaSampleDescription(GetTrackMedia(source), 1, reinterpret_cast<SampleDescriptionHandle>(target));
  if (GetHandleSize(target) == 0) return call.Fail(paramErr);
  try {
    Conversion c;
    if (OSErr err = Prepare(source, into, reinterpret_cast<SoundDescriptionHandle>(target), c)) return call.Fail(err);
    // The track as it plays: before the span at its speed, the span stretched to its new
    // length, after it at its speed again; each in frames of the target from the track's start.
    const int64_t end = c.from.track->duration(c.movieScale);
    // The span is cut to the track. If it starts past the end, s and e both equal end, and only
    // the first piece has any length.
    const int64_t s = std::min<int64_t>(startTime, end),
                  e = std::min<int64_t>(static_cast<int64_t>(startTime) + oldDuration, end);
    // Only the part inside the track is stretched, by the ratio of new to old. For a track of
    // 3000, a span from 600 to 1200 stretched from 600 to 1200 units ends at 1800, and the track
    // at 3600.
    const int64_t stretchedEnd = s + model::rescale(e - s, newDuration, oldDuration, model::Rounding::Nearest);
    const int64_t newEnd = stretchedEnd + (end - e);
    auto frameAt = [&](int64_t t) {
      return model::rescale(t, static_cast<uint32_t>(c.rate), c.movieScale, model::Rounding::Nearest);
    };
    // Frame counts are differences of rounded positions, so they add up exactly to
    // frameAt(newEnd). In the example above, at scale 600 and rate 44100, they are 44100, 88200
    // and 132300, together 264600.
    const Piece pieces[] = {{0, s, s, frameAt(s)},
                            {s, e - s, stretchedEnd - s, frameAt(stretchedEnd) - frameAt(s)},
                            {e, end - e, end - e, frameAt(newEnd) - frameAt(stretchedEnd)}};
    TimeValue priming = 0;
    if (OSErr err = Convert(c, pieces, into, reinterpret_cast<SoundDescriptionHandle>(target), priming))
      return call.Fail(err);
    if (frameAt(newEnd) > INT32_MAX) return call.Fail(invalidDuration);
    *firstShown = priming;
    *shownDuration = static_cast<TimeValue>(frameAt(newEnd));
  } catch (const std::bad_alloc&) {
    return call.Fail(memFullErr);
  }
  return call.Result();
}

}  // extern "C"
