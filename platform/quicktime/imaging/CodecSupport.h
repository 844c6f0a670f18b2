// The libavcodec steps that image files, encoders and decoders share: frames with their
// own pixel memory, codecs opened with their options, one packet in and its pictures out.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "imaging/FFmpegHandles.h"
#include "imaging/ImagingError.h"

extern "C" {
#include <libavutil/dict.h>
}

namespace qt::imaging {

struct DictionaryDeleter {
  void operator()(AVDictionary* d) const { av_dict_free(&d); }
};
using DictionaryPtr = std::unique_ptr<AVDictionary, DictionaryDeleter>;
// Adds name=value to a dictionary that may still be empty.
void setOption(DictionaryPtr& options, const char* name, const std::string& value);

Outcome codecError(int averror, const std::string& what);

Result<FramePtr> makeFrame(int width, int height, AVPixelFormat format);
Result<PacketPtr> makePacket();

// Opens `context` with `options` (name=value strings); an option the codec does not know
// is an error here, so a misspelt setting cannot silently fall back to a default.
Outcome openCodec(AVCodecContext& context, const AVCodec& codec, DictionaryPtr options);

// Copies outside bytes into a packet with the zeroed padding every decoder may read past
// its end.
Outcome fillPacket(AVPacket& packet, std::span<const uint8_t> bytes);

// Settings every decoder we open gets: strict error reporting, one thread.
void prepareDecoder(AVCodecContext& context, AVCodecID codec);
// A decoded picture we can trust: the decoder flagged no damage.
Outcome checkDecodedFrame(const AVFrame& frame);

}  // namespace qt::imaging
