// What `info` tells of a movie beyond its tracks' shapes: how each track is shown, its
// language, its stream's profile and channels, where its timecode starts and the movie's
// chapters, read through the toolbox's C API from the movie's own bytes.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include "api/ImageCompression.h"
#include "api/MacMemory.h"
#include "api/Movies.h"
#include "api/RuntimeHooks.h"
#include "movie_access.h"
#include "state.h"

namespace orva {
namespace {

constexpr OSType FourChar(const char (&code)[5]) {
  return static_cast<OSType>(static_cast<unsigned char>(code[0])) << 24 |
         static_cast<OSType>(static_cast<unsigned char>(code[1])) << 16 |
         static_cast<OSType>(static_cast<unsigned char>(code[2])) << 8 | static_cast<unsigned char>(code[3]);
}

std::uint32_t Big32(const unsigned char* bytes) {
  return static_cast<std::uint32_t>(bytes[0]) << 24 | static_cast<std::uint32_t>(bytes[1]) << 16 |
         static_cast<std::uint32_t>(bytes[2]) << 8 | bytes[3];
}

// A handle of the Memory Manager for the length of one call.
struct ScopedHandle {
  Handle handle = NewHandle(0);
  ~ScopedHandle() {
    if (handle) DisposeHandle(handle);
  }
  std::string bytes() const {
    const Size size = handle ? GetHandleSize(handle) : 0;
    return size > 0 ? std::string(*handle, static_cast<std::size_t>(size)) : std::string();
  }
};

// Macintosh language codes 0 to 49 and 128 to 131, as ISO 639-2/T codes: the codes QuickTime
// files keep in their media headers from before ISO codes were packed there.
constexpr const char* kMacLanguages[] = {"eng", "fra", "deu", "ita", "nld", "swe", "spa", "dan", "por", "nor",
                                         "heb", "jpn", "ara", "fin", "ell", "isl", "mlt", "tur", "hrv", "zho",
                                         "urd", "hin", "tha", "kor", "lit", "pol", "hun", "est", "lav", "sme",
                                         "fao", "fas", "rus", "zho", "nld", "gle", "sqi", "ron", "ces", "slk",
                                         "slv", "yid", "srp", "mkd", "bul", "ukr", "bel", "uzb", "kaz", "aze"};
constexpr const char* kMacLanguagesFrom128[] = {"cym", "eus", "cat", "lat"};

std::string LanguageCode(std::uint16_t code) {
  if (code < std::size(kMacLanguages)) return kMacLanguages[code];
  if (code >= 128 && code < 128 + std::size(kMacLanguagesFrom128)) return kMacLanguagesFrom128[code - 128];
  if (code < 0x400 || code == 0x7FFF) return "und";
  std::string letters;
  for (int shift = 10; shift >= 0; shift -= 5) {
    const int letter = ((code >> shift) & 0x1F) + 0x60;
    if (letter < 'a' || letter > 'z') return "und";
    letters.push_back(static_cast<char>(letter));
  }
  return letters;
}

// A text sample: a 16-bit length and the text, UTF-8, or UTF-16 after its byte order mark;
// style and other atoms may follow.
std::string SampleText(const std::string& sample) {
  if (sample.size() < 2) return {};
  const std::size_t length = std::min<std::size_t>(
      static_cast<unsigned char>(sample[0]) << 8 | static_cast<unsigned char>(sample[1]), sample.size() - 2);
  const std::string text = sample.substr(2, length);
  const bool big = text.size() >= 2 && text[0] == '\xFE' && text[1] == '\xFF';
  const bool little = text.size() >= 2 && text[0] == '\xFF' && text[1] == '\xFE';
  if (!big && !little) return text;
  std::string utf8;
  auto unit = [&](std::size_t at) -> std::uint32_t {
    const auto a = static_cast<unsigned char>(text[at]), b = static_cast<unsigned char>(text[at + 1]);
    return big ? (a << 8 | b) : (b << 8 | a);
  };
  for (std::size_t at = 2; at + 1 < text.size(); at += 2) {
    std::uint32_t c = unit(at);
    if (c >= 0xD800 && c < 0xDC00 && at + 3 < text.size()) {
      const std::uint32_t low = unit(at + 2);
      if (low >= 0xDC00 && low < 0xE000) {
        c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
        at += 2;
      }
    }
    if (c >= 0xD800 && c < 0xE000) c = 0xFFFD;  // a lone surrogate
    if (c < 0x80) {
      utf8.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      utf8.push_back(static_cast<char>(0xC0 | c >> 6));
      utf8.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      utf8.push_back(static_cast<char>(0xE0 | c >> 12));
      utf8.push_back(static_cast<char>(0x80 | (c >> 6 & 0x3F)));
      utf8.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      utf8.push_back(static_cast<char>(0xF0 | c >> 18));
      utf8.push_back(static_cast<char>(0x80 | (c >> 12 & 0x3F)));
      utf8.push_back(static_cast<char>(0x80 | (c >> 6 & 0x3F)));
      utf8.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return utf8;
}

// The 'chpl' item: version and flags, four more bytes from version 1, a count of one byte,
// then per chapter its start in units of 100 ns and a title of a length byte and UTF-8.
std::vector<Chapter> ChapterList(const std::string& item) {
  std::vector<Chapter> chapters;
  if (item.size() < 5) return chapters;
  std::size_t at = item[0] != 0 ? 8 : 4;
  if (at >= item.size()) return chapters;
  const std::size_t count = static_cast<unsigned char>(item[at++]);
  for (std::size_t i = 0; i < count && at + 9 <= item.size(); ++i) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(item.data() + at);
    const std::uint64_t start = static_cast<std::uint64_t>(Big32(bytes)) << 32 | Big32(bytes + 4);
    const std::size_t length = bytes[8];
    at += 9;
    if (at + length > item.size()) break;
    chapters.push_back({static_cast<double>(start) / 1e7, item.substr(at, length)});
    at += length;
  }
  std::stable_sort(chapters.begin(), chapters.end(),
                   [](const Chapter& a, const Chapter& b) { return a.start < b.start; });
  return chapters;
}

}  // namespace

TrackDisplay Runtime::trackDisplay(const Ref& movie, std::int32_t trackIndex) const {
  Track track = trackOf(*state_, movie, trackIndex, "trackDisplay");
  MatrixRecord record;
  GetTrackMatrix(track, &record);
  TrackDisplay display;
  for (int i = 0; i < 9; ++i) {
    // The third column is 2.30, the others 16.16.
    display.matrix[i] = record.matrix[i / 3][i % 3] / (i % 3 == 2 ? 1073741824.0 : 65536.0);
  }
  const double a = display.matrix[0], b = display.matrix[1], c = display.matrix[3], d = display.matrix[4];
  // With y pointing down, a turn by t clockwise has a = cos t, b = sin t; a mirrored picture
  // (the determinant negative) is a picture with x negated, then turned.
  display.mirrored = a * d - b * c < 0;
  const double cosine = display.mirrored ? -a : a, sine = display.mirrored ? -b : b;
  if (cosine != 0 || sine != 0) {
    const long degrees = std::lround(std::atan2(sine, cosine) * 180 / 3.14159265358979323846);
    display.rotation = static_cast<std::int32_t>((degrees % 360 + 360) % 360);
  }
  Fixed width = 0, height = 0;
  GetTrackDimensions(track, &width, &height);
  const double w = width / 65536.0, h = height / 65536.0;
  display.width = std::abs(a * w) + std::abs(c * h);
  display.height = std::abs(b * w) + std::abs(d * h);
  return display;
}

std::string Runtime::trackLanguage(const Ref& movie, std::int32_t trackIndex) const {
  Media media = GetTrackMedia(trackOf(*state_, movie, trackIndex, "trackLanguage"));
  if (!media) throw Error("trackLanguage: track " + std::to_string(trackIndex) + " has no media");
  return LanguageCode(static_cast<std::uint16_t>(GetMediaLanguage(media)));
}

TrackStreamFacts Runtime::trackStreamFacts(const Ref& movie, std::int32_t trackIndex) const {
  Media media = GetTrackMedia(trackOf(*state_, movie, trackIndex, "trackStreamFacts"));
  if (!media) throw Error("trackStreamFacts: track " + std::to_string(trackIndex) + " has no media");
  QTStreamFacts facts;
  TrackStreamFacts out;
  // A media without descriptions tells nothing.
  if (QTRuntimeGetStreamFacts(media, 1, &facts) != noErr) return out;
  out.profile = facts.profile;
  out.level = facts.level;
  out.pixelAspectHSpacing = facts.pixelAspectHSpacing;
  out.pixelAspectVSpacing = facts.pixelAspectVSpacing;
  out.channels = static_cast<std::int32_t>(std::min<UInt32>(facts.channels, INT32_MAX));
  out.channelLayout = facts.channelLayout;
  return out;
}

TrackTimecode Runtime::trackTimecode(const Ref& movie, std::int32_t trackIndex) const {
  Track track = trackOf(*state_, movie, trackIndex, "trackTimecode");
  TrackTimecode timecode;
  Media media = GetTrackMedia(track);
  OSType type = 0;
  if (media) GetMediaHandlerDescription(media, &type, nullptr, nullptr);
  if (type != FourChar("tmcd")) return timecode;
  // The first media time the track shows.
  TimeValue shown = -1;
  GetTrackNextInterestingTime(track, static_cast<SInt16>(nextTimeMediaSample | nextTimeEdgeOK), 0, 0x10000, &shown,
                              nullptr);
  const TimeValue mediaTime = shown >= 0 ? TrackTimeToMediaTime(shown, track) : -1;
  if (mediaTime < 0) return timecode;
  ScopedHandle sample, description;
  if (!sample.handle || !description.handle) throw Error("trackTimecode: out of memory");
  TimeValue sampleTime = 0;
  if (GetMediaSample(media, sample.handle, 0, nullptr, mediaTime, &sampleTime, nullptr,
                     reinterpret_cast<SampleDescriptionHandle>(description.handle), nullptr, 1, nullptr,
                     nullptr) != noErr) {
    return timecode;
  }
  // The description after its 16-byte header (the rest as the file has it, big-endian): four
  // reserved bytes, the flags, the time scale, a frame's duration and the frames a second.
  const std::string d = description.bytes(), s = sample.bytes();
  OSType format = 0;  // in the header, which is in machine order
  if (d.size() >= 8) std::memcpy(&format, d.data() + 4, sizeof format);
  if (d.size() < 33 || s.size() < 4 || format != FourChar("tmcd")) return timecode;
  const auto* fields = reinterpret_cast<const unsigned char*>(d.data());
  const std::uint32_t flags = Big32(fields + 20);
  timecode.timeScale = static_cast<std::int32_t>(Big32(fields + 24));
  timecode.frameDuration = static_cast<std::int32_t>(Big32(fields + 28));
  timecode.framesPerSecond = fields[32];
  timecode.dropFrame = flags & 0x1;
  timecode.wraps24Hours = flags & 0x2;
  timecode.counter = flags & 0x8;
  if (timecode.timeScale <= 0 || timecode.frameDuration <= 0 || timecode.framesPerSecond == 0) return timecode;
  // The sample holds its first frame's number; a track whose edits begin inside it starts
  // that many frames on.
  const std::int64_t frame = static_cast<std::int32_t>(Big32(reinterpret_cast<const unsigned char*>(s.data())));
  const std::int64_t into =
      static_cast<std::int64_t>(mediaTime - sampleTime) * timecode.timeScale /
      (static_cast<std::int64_t>(std::max<TimeScale>(GetMediaTimeScale(media), 1)) * timecode.frameDuration);
  timecode.frame = frame + std::max<std::int64_t>(into, 0);
  timecode.present = true;
  return timecode;
}

MovieChapters Runtime::movieChapters(const Ref& movie) const {
  ::Movie toolboxMovie = toolboxMovieOf(*state_, movie, "movieChapters");
  MovieChapters result;
  const SInt32 count = GetMovieTrackCount(toolboxMovie);
  // The first track any track names as its chapters.
  Track chapterTrack = nullptr;
  for (SInt32 index = 1; index <= count && !chapterTrack; ++index) {
    Track track = GetMovieIndTrack(toolboxMovie, index);
    if (track && GetTrackReferenceCount(track, FourChar("chap")) > 0)
      chapterTrack = GetTrackReference(track, FourChar("chap"), 1);
  }
  for (SInt32 index = 1; index <= count && chapterTrack; ++index)
    if (GetMovieIndTrack(toolboxMovie, index) == chapterTrack) result.trackIndex = index;
  if (result.trackIndex != 0) {
    Media media = GetTrackMedia(chapterTrack);
    const TimeScale scale = GetMovieTimeScale(toolboxMovie);
    ScopedHandle sample;
    if (!sample.handle) throw Error("movieChapters: out of memory");
    for (const std::int32_t time : trackSampleTimes(movie, result.trackIndex, false)) {
      const TimeValue mediaTime = TrackTimeToMediaTime(time, chapterTrack);
      if (mediaTime < 0 || GetMediaSample(media, sample.handle, 0, nullptr, mediaTime, nullptr, nullptr, nullptr,
                                          nullptr, 1, nullptr, nullptr) != noErr)
        continue;
      result.chapters.push_back({scale > 0 ? static_cast<double>(time) / scale : 0, SampleText(sample.bytes())});
    }
    if (!result.chapters.empty()) return result;
    result.trackIndex = 0;
  }
  UserData userData = GetMovieUserData(toolboxMovie);
  ScopedHandle item;
  if (userData && item.handle && CountUserDataType(userData, FourChar("chpl")) > 0 &&
      GetUserData(userData, item.handle, FourChar("chpl"), 1) == noErr)
    result.chapters = ChapterList(item.bytes());
  return result;
}

}  // namespace orva
