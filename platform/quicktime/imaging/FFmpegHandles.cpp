/*
 * Resolves the codec, scaler and resampler calls at run time with dlopen and dlsym and hands them
 * out as tables of function pointers. A table is given out only when each of its entries was
 * found; otherwise callers get nullptr. Each table is built in a function-local static, so
 * concurrent first callers wait for one load, and a failed load is remembered, not tried again.
 * The resampler's table also needs the codec and scaler table to have loaded.
 */
#include "imaging/FFmpegHandles.h"

#include <dlfcn.h>

#include <optional>
#include <type_traits>

extern "C" {
#include <libavutil/error.h>
#include <libavutil/log.h>
#include <libavutil/macros.h>
#include <libswresample/version.h>
#include <libswscale/version.h>
}

namespace qt::imaging {
namespace ffmpeg {
namespace {

// The major versions the headers were compiled against: another major is another ABI.
constexpr const char* kCodecLibrary = "libavcodec.so." AV_STRINGIFY(LIBAVCODEC_VERSION_MAJOR);
constexpr const char* kScaleLibrary = "libswscale.so." AV_STRINGIFY(LIBSWSCALE_VERSION_MAJOR);
constexpr const char* kResampleLibrary = "libswresample.so." AV_STRINGIFY(LIBSWRESAMPLE_VERSION_MAJOR);

struct Loaded {
  Entries entries;
  bool complete = false;
};

// Loaded once and never unloaded: codecs made from them may live until the process ends.
const Loaded& loadOnce() {
  static const Loaded loaded = [] {
    Loaded result;
    void* codec = dlopen(kCodecLibrary, RTLD_NOW | RTLD_LOCAL);
    // Not tried when the codec library is missing, as the table needs names from both.
    void* scale = codec ? dlopen(kScaleLibrary, RTLD_NOW | RTLD_LOCAL) : nullptr;
    if (!codec || !scale) return result;
    bool complete = true;
    // Looks in the codec library first and the scaler second, so one list of names serves both; a
    // single name found in neither makes the whole table incomplete.
    auto bind = [&](auto& slot, const char* name) {
      void* found = dlsym(codec, name);
      if (!found) found = dlsym(scale, name);
      slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(found);
      complete = complete && found;
    };
#define QT_FFMPEG_BIND(name) bind(result.entries.name, #name);
    QT_FFMPEG_ENTRIES(QT_FFMPEG_BIND)
#undef QT_FFMPEG_BIND
    result.complete = complete;
    return result;
  }();
  return loaded;
}

}  // namespace

const Entries* load() {
  const Loaded& loaded = loadOnce();
  return loaded.complete ? &loaded.entries : nullptr;
}

const ResampleEntries* loadResampler() {
  static const std::optional<ResampleEntries> loaded = []() -> std::optional<ResampleEntries> {
    if (load() == nullptr) return std::nullopt;
    void* library = dlopen(kResampleLibrary, RTLD_NOW | RTLD_LOCAL);
    if (!library) return std::nullopt;
    ResampleEntries entries;
    bool complete = true;
    auto bind = [&](auto& slot, const char* name) {
      void* found = dlsym(library, name);
      slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(found);
      complete = complete && found;
    };
#define QT_SWRESAMPLE_BIND(name) bind(entries.name, #name);
    QT_SWRESAMPLE_ENTRIES(QT_SWRESAMPLE_BIND)
#undef QT_SWRESAMPLE_BIND
    if (!complete) return std::nullopt;
    return entries;
  }();
  return loaded ? &*loaded : nullptr;
}

}  // namespace ffmpeg

std::string avErrorText(int averror) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(averror, text, sizeof text);
  return text;
}

void quietCodecLogging() {
  static const bool done = [] {
    // AV_LOG_INFO is libavutil's default, so another level counts as the program's own choice.
    // This runs once, so a level set later stays.
    if (av_log_get_level() == AV_LOG_INFO) av_log_set_level(AV_LOG_FATAL);
    return true;
  }();
  (void)done;
}

}  // namespace qt::imaging
