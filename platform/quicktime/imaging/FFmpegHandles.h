// Owning handles for every FFmpeg object the imaging core makes, so that no error path
// can leak a codec, a frame, a packet or a scaler, and the codec and scaler libraries'
// calls, which reach libraries loaded the first time a codec or a scaler is asked for.
#pragma once

#include <memory>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

namespace qt::imaging {

// libavcodec and libswscale are not linked: with what they bring in (libswresample, hardware
// and codec libraries, nearly a hundred in all) they cost a program tens of milliseconds to
// load, which a program that only reads and rewrites movie files never gets back. They are
// loaded the first time one of the calls below that makes something (finds a codec, allocates
// a context or packet, makes a scaler) runs. When they cannot be loaded those calls return
// nullptr, as FFmpeg does for a codec it lacks or memory it cannot get, so every caller's
// existing failure path applies; the others take an object only those calls make.
namespace ffmpeg {

// clang-format off
#define QT_FFMPEG_ENTRIES(X)                                                                      \
  X(avcodec_find_decoder) X(avcodec_find_encoder) X(avcodec_find_encoder_by_name)                 \
  X(avcodec_alloc_context3) X(avcodec_free_context) X(avcodec_open2) X(avcodec_flush_buffers)     \
  X(avcodec_send_packet) X(avcodec_receive_frame) X(avcodec_send_frame) X(avcodec_receive_packet) \
  X(av_packet_alloc) X(av_packet_free) X(av_packet_unref) X(av_new_packet)                        \
  X(av_packet_new_side_data) X(sws_getContext) X(sws_freeContext) X(sws_getCoefficients)          \
  X(sws_setColorspaceDetails) X(sws_scale)
// clang-format on

struct Entries {
#define QT_FFMPEG_ENTRY(name) decltype(&::name) name = nullptr;
  QT_FFMPEG_ENTRIES(QT_FFMPEG_ENTRY)
#undef QT_FFMPEG_ENTRY
};

// The libraries' calls, loading them on the first call; nullptr when they cannot be loaded.
const Entries* load();

inline const AVCodec* avcodec_find_decoder(AVCodecID id) {
  const Entries* e = load();
  return e ? e->avcodec_find_decoder(id) : nullptr;
}
inline const AVCodec* avcodec_find_encoder(AVCodecID id) {
  const Entries* e = load();
  return e ? e->avcodec_find_encoder(id) : nullptr;
}
inline const AVCodec* avcodec_find_encoder_by_name(const char* name) {
  const Entries* e = load();
  return e ? e->avcodec_find_encoder_by_name(name) : nullptr;
}
inline AVCodecContext* avcodec_alloc_context3(const AVCodec* codec) {
  const Entries* e = load();
  return e ? e->avcodec_alloc_context3(codec) : nullptr;
}
inline AVPacket* av_packet_alloc() {
  const Entries* e = load();
  return e ? e->av_packet_alloc() : nullptr;
}
inline SwsContext* sws_getContext(int srcW, int srcH, AVPixelFormat srcFormat, int dstW, int dstH,
                                  AVPixelFormat dstFormat, int flags, SwsFilter* srcFilter, SwsFilter* dstFilter,
                                  const double* param) {
  const Entries* e = load();
  return e ? e->sws_getContext(srcW, srcH, srcFormat, dstW, dstH, dstFormat, flags, srcFilter, dstFilter, param)
           : nullptr;
}

// Given an object from the calls above, the libraries are loaded.
inline void avcodec_free_context(AVCodecContext** c) { load()->avcodec_free_context(c); }
inline int avcodec_open2(AVCodecContext* c, const AVCodec* codec, AVDictionary** options) {
  return load()->avcodec_open2(c, codec, options);
}
inline void avcodec_flush_buffers(AVCodecContext* c) { load()->avcodec_flush_buffers(c); }
inline int avcodec_send_packet(AVCodecContext* c, const AVPacket* p) { return load()->avcodec_send_packet(c, p); }
inline int avcodec_receive_frame(AVCodecContext* c, AVFrame* f) { return load()->avcodec_receive_frame(c, f); }
inline int avcodec_send_frame(AVCodecContext* c, const AVFrame* f) { return load()->avcodec_send_frame(c, f); }
inline int avcodec_receive_packet(AVCodecContext* c, AVPacket* p) { return load()->avcodec_receive_packet(c, p); }
inline void av_packet_free(AVPacket** p) { load()->av_packet_free(p); }
inline void av_packet_unref(AVPacket* p) { load()->av_packet_unref(p); }
inline int av_new_packet(AVPacket* p, int size) { return load()->av_new_packet(p, size); }
inline uint8_t* av_packet_new_side_data(AVPacket* p, AVPacketSideDataType type, size_t size) {
  return load()->av_packet_new_side_data(p, type, size);
}
inline void sws_freeContext(SwsContext* s) { load()->sws_freeContext(s); }
inline const int* sws_getCoefficients(int colorspace) { return load()->sws_getCoefficients(colorspace); }
inline int sws_setColorspaceDetails(SwsContext* s, const int inv_table[4], int srcRange, const int table[4],
                                    int dstRange, int brightness, int contrast, int saturation) {
  return load()->sws_setColorspaceDetails(s, inv_table, srcRange, table, dstRange, brightness, contrast, saturation);
}
inline int sws_scale(SwsContext* s, const uint8_t* const srcSlice[], const int srcStride[], int srcSliceY,
                     int srcSliceH, uint8_t* const dst[], const int dstStride[]) {
  return load()->sws_scale(s, srcSlice, srcStride, srcSliceY, srcSliceH, dst, dstStride);
}

// libswresample, for sound converted to another rate or channel count: loaded (with the
// codec libraries) the first time a resampler is made.
// clang-format off
#define QT_SWRESAMPLE_ENTRIES(X) X(swr_alloc_set_opts2) X(swr_init) X(swr_convert) X(swr_free) X(swr_get_delay)
// clang-format on

struct ResampleEntries {
#define QT_SWRESAMPLE_ENTRY(name) decltype(&::name) name = nullptr;
  QT_SWRESAMPLE_ENTRIES(QT_SWRESAMPLE_ENTRY)
#undef QT_SWRESAMPLE_ENTRY
};

// nullptr when libswresample (or the codec libraries) cannot be loaded.
const ResampleEntries* loadResampler();

}  // namespace ffmpeg

struct SwrContextDeleter {
  void operator()(SwrContext* s) const {
    if (s != nullptr) ffmpeg::loadResampler()->swr_free(&s);
  }
};
using SwrContextPtr = std::unique_ptr<SwrContext, SwrContextDeleter>;

struct CodecContextDeleter {
  void operator()(AVCodecContext* c) const { ffmpeg::avcodec_free_context(&c); }
};
struct FrameDeleter {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketDeleter {
  void operator()(AVPacket* p) const { ffmpeg::av_packet_free(&p); }
};
struct SwsContextDeleter {
  void operator()(SwsContext* s) const { ffmpeg::sws_freeContext(s); }
};

using CodecContextPtr = std::unique_ptr<AVCodecContext, CodecContextDeleter>;
using FramePtr = std::unique_ptr<AVFrame, FrameDeleter>;
using PacketPtr = std::unique_ptr<AVPacket, PacketDeleter>;
using SwsContextPtr = std::unique_ptr<SwsContext, SwsContextDeleter>;

std::string avErrorText(int averror);

// Codec chatter on standard error is no part of a toolbox call's result: every failure
// comes back as an Outcome. Leaves the level alone when the program set one of its own.
void quietCodecLogging();

}  // namespace qt::imaging
