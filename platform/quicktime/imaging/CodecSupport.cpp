#include "imaging/CodecSupport.h"

#include <cstring>

#include "imaging/PixelBuffer.h"

namespace qt::imaging {

Outcome codecError(int averror, const std::string& what) {
  if (averror == AVERROR(ENOMEM)) return {ErrorCode::outOfMemory, what + ": out of memory"};
  if (averror == AVERROR_INVALIDDATA) return {ErrorCode::badData, what + ": invalid data"};
  return {ErrorCode::codecFailed, what + ": " + avErrorText(averror)};
}

Result<FramePtr> makeFrame(int width, int height, AVPixelFormat format) {
  FramePtr frame(av_frame_alloc());
  if (!frame) return Error{ErrorCode::outOfMemory, "no memory for a codec frame"};
  frame->width = width;
  frame->height = height;
  frame->format = format;
  if (int r = av_frame_get_buffer(frame.get(), 0); r < 0) return codecError(r, "frame buffer");
  return frame;
}

Result<PacketPtr> makePacket() {
  PacketPtr packet(ffmpeg::av_packet_alloc());
  if (!packet) return Error{ErrorCode::outOfMemory, "no memory for a codec packet"};
  return packet;
}

void setOption(DictionaryPtr& options, const char* name, const std::string& value) {
  AVDictionary* d = options.release();
  av_dict_set(&d, name, value.c_str(), 0);
  options.reset(d);
}

Outcome openCodec(AVCodecContext& context, const AVCodec& codec, DictionaryPtr options) {
  AVDictionary* remaining = options.release();
  int r = ffmpeg::avcodec_open2(&context, &codec, &remaining);
  DictionaryPtr leftover(remaining);
  if (r < 0) return codecError(r, std::string("opening ") + codec.name);
  if (const AVDictionaryEntry* e = av_dict_get(remaining, "", nullptr, AV_DICT_IGNORE_SUFFIX))
    return {ErrorCode::codecFailed, std::string(codec.name) + " has no option " + e->key};
  return {};
}

Outcome fillPacket(AVPacket& packet, std::span<const uint8_t> bytes) {
  ffmpeg::av_packet_unref(&packet);
  if (bytes.empty()) return {ErrorCode::truncated, "empty coded data"};
  if (bytes.size() > static_cast<size_t>(INT32_MAX - AV_INPUT_BUFFER_PADDING_SIZE))
    return {ErrorCode::invalidArgument, "coded data too large"};
  if (int r = ffmpeg::av_new_packet(&packet, static_cast<int>(bytes.size())); r < 0) return codecError(r, "packet");
  std::memcpy(packet.data, bytes.data(), bytes.size());
  return {};
}

void prepareDecoder(AVCodecContext& context, AVCodecID codec) {
  context.thread_count = 1;
  // Refuse a header's claim of a giant picture before the decoder allocates for it.
  context.max_pixels = kMaxPixelBytes / 4;
  context.err_recognition = AV_EF_CRCCHECK | AV_EF_BITSTREAM | AV_EF_BUFFER;
  // The TIFF decoder counts every tag it does not know as an error, and TIFF files are
  // full of harmless ones; every other decoder stops at damage it finds.
  if (codec != AV_CODEC_ID_TIFF) context.err_recognition |= AV_EF_EXPLODE;
}

Outcome checkDecodedFrame(const AVFrame& frame) {
  if (frame.decode_error_flags != 0 || (frame.flags & AV_FRAME_FLAG_CORRUPT))
    return {ErrorCode::badData, "the decoder reported a damaged picture"};
  if (frame.width <= 0 || frame.height <= 0 || !frame.data[0])
    return {ErrorCode::badData, "the decoder produced an empty picture"};
  return {};
}

}  // namespace qt::imaging
