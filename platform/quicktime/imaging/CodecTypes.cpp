#include "imaging/CodecTypes.h"

extern "C" {
#include <libavformat/avformat.h>
}

namespace qt::imaging {

std::string fourCharText(OSType code) {
  std::string text(4, ' ');
  for (int i = 0; i < 4; ++i) {
    char c = static_cast<char>(code >> (24 - 8 * i));
    text[i] = (c >= 32 && c < 127) ? c : '?';
  }
  return text;
}

AVCodecID codecIdForCodecType(OSType codecType) {
  // The movie reader's own table knows every video codec type libavcodec can decode.
  const AVCodecTag* tables[] = {avformat_get_mov_video_tags(), nullptr};
  return av_codec_get_id(tables, codecTagOf(codecType));
}

}  // namespace qt::imaging
