#include "imaging/FFmpegHandles.h"

extern "C" {
#include <libavutil/error.h>
#include <libavutil/log.h>
}

namespace qt::imaging {

std::string avErrorText(int averror) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(averror, text, sizeof text);
  return text;
}

void quietCodecLogging() {
  static const bool done = [] {
    if (av_log_get_level() == AV_LOG_INFO) av_log_set_level(AV_LOG_FATAL);
    return true;
  }();
  (void)done;
}

}  // namespace qt::imaging
