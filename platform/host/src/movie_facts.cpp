// Facts about a Movie's toolbox movie that host programs need and no plugin member reports:
// the host forwards them from the media runtime so that programs never include its headers.
#include <cmath>
#include <cstring>

#include "api/ImageCompression.h"
#include "api/MacMemory.h"
#include "api/Movies.h"
#include "api/RuntimeHooks.h"
#include "movie_access.h"
#include "state.h"

namespace orva {

// Walks the list by handing each type back to get the next one; 0 both starts the walk and ends
// it. Two items of one type and one of another give two entries, with counts 2 and 1.
std::vector<UserDataTypeCount> Runtime::userDataTypes(const Ref& movie) const {
  UserData userData = GetMovieUserData(toolboxMovieOf(*state_, movie, "userDataTypes"));
  if (!userData) throw Error("userDataTypes: the movie has no user data list");
  std::vector<UserDataTypeCount> types;
  // Each type comes once, so a list of n types ends after n steps; the bound only guards
  // against a runtime that would hand a type back twice.
  for (OSType type = static_cast<OSType>(GetNextUserDataType(userData, 0)); type != 0 && types.size() < 0x10000;
       type = static_cast<OSType>(GetNextUserDataType(userData, type))) {
    types.push_back({type, CountUserDataType(userData, type)});
  }
  return types;
}

// The toolbox answers in 16.16 fixed point: 0x01400000 becomes 320.0.
TrackDimensions Runtime::trackDimensions(const Ref& movie, std::int32_t trackIndex) const {
  Fixed width = 0;
  Fixed height = 0;
  GetTrackDimensions(trackOf(*state_, movie, trackIndex, "trackDimensions"), &width, &height);
  return {width / 65536.0, height / 65536.0};
}

// Collects the start times by searching forward at rate 1.0 (0x10000) from each time found.
// Samples starting at 0, 20 and 40 give those three times, and the search after 40 finds nothing
// and ends the loop.
std::vector<std::int32_t> Runtime::trackSampleTimes(const Ref& movie, std::int32_t trackIndex, bool syncOnly) const {
  Track track = trackOf(*state_, movie, trackIndex, "trackSampleTimes");
  const SInt16 kind = static_cast<SInt16>(syncOnly ? nextTimeSyncSample : nextTimeMediaSample);
  std::vector<std::int32_t> times;
  TimeValue found = -1;
  // nextTimeEdgeOK lets a sample that starts exactly at 0 count. The later searches leave it out,
  // or they would find the sample they start from again.
  GetTrackNextInterestingTime(track, static_cast<SInt16>(kind | nextTimeEdgeOK), 0, 0x10000, &found, nullptr);
  // Times must rise: a search that stands still or goes back would never end.
  while (GetMoviesError() == noErr && found >= 0 && (times.empty() || found > times.back())) {
    times.push_back(found);
    GetTrackNextInterestingTime(track, kind, found, 0x10000, &found, nullptr);
  }
  return times;
}

// Asks twice: a null buffer yields the length, then the text is fetched. The buffer has one byte
// more for the closing zero, which the last resize cuts off: a length of 5 takes 6 bytes and
// returns 5. No warning gives an empty string.
std::string Runtime::movieLoadWarning(const Ref& movie) const {
  ::Movie toolboxMovie = toolboxMovieOf(*state_, movie, "movieLoadWarning");
  const SInt32 length = QTRuntimeGetMovieLoadWarning(toolboxMovie, nullptr, 0);
  if (length <= 0) return {};
  std::string text(static_cast<size_t>(length) + 1, '\0');
  QTRuntimeGetMovieLoadWarning(toolboxMovie, text.data(), static_cast<SInt32>(text.size()));
  text.resize(static_cast<size_t>(length));
  return text;
}

// The same two calls as movieLoadWarning; a length of 0 or less gives an empty name, not an error.
std::string Runtime::codecName(std::uint32_t codecType) const {
  const SInt32 length = QTRuntimeGetCodecName(codecType, nullptr, 0);
  if (length <= 0) return {};
  std::string name(static_cast<size_t>(length) + 1, '\0');
  QTRuntimeGetCodecName(codecType, name.data(), static_cast<SInt32>(name.size()));
  name.resize(static_cast<size_t>(length));
  return name;
}

// Asks about the scrap as a whole, so it needs no Movie. An empty result means the runtime named
// no file.
std::string Runtime::clipboardMissingFile() const {
  const SInt32 length = QTRuntimeGetScrapMissingFile(nullptr, 0);
  if (length <= 0) return {};
  std::string text(static_cast<size_t>(length) + 1, '\0');
  QTRuntimeGetScrapMissingFile(text.data(), static_cast<SInt32>(text.size()));
  text.resize(static_cast<size_t>(length));
  return text;
}

TrackSampleCounts Runtime::trackSampleCounts(const Ref& movie, std::int32_t trackIndex) const {
  Media media = GetTrackMedia(trackOf(*state_, movie, trackIndex, "trackSampleCounts"));
  if (!media) throw Error("trackSampleCounts: track " + std::to_string(trackIndex) + " has no media");
  return {GetMediaSampleCount(media), GetMediaSyncSampleCount(media)};
}

// Reads the sample descriptions in turn into one handle, which the toolbox resizes to fit each.
// Entry 0 of the result belongs to description 1.
std::vector<TrackSampleFormat> Runtime::trackSampleFormats(const Ref& movie, std::int32_t trackIndex) const {
  Media media = GetTrackMedia(trackOf(*state_, movie, trackIndex, "trackSampleFormats"));
  if (!media) throw Error("trackSampleFormats: track " + std::to_string(trackIndex) + " has no media");
  OSType mediaType = 0;
  GetMediaHandlerDescription(media, &mediaType, nullptr, nullptr);
  std::vector<TrackSampleFormat> formats;
  Handle description = NewHandle(0);
  if (!description) throw Error("trackSampleFormats: out of memory");
  // Descriptions are numbered from 1; the first index past the last one fails.
  for (SInt32 index = 1; index < 0x10000; ++index) {
    GetMediaSampleDescription(media, index, reinterpret_cast<SampleDescriptionHandle>(description));
    if (GetMoviesError() != noErr) break;
    const Size size = GetHandleSize(description);
    TrackSampleFormat format;
    // The size is checked before the copy, so a description shorter than its structure is not read
    // past its end; it falls through to the plain format code below.
    if (mediaType == VideoMediaType && size >= static_cast<Size>(sizeof(ImageDescription))) {
      ImageDescription d;
      std::memcpy(&d, *description, sizeof d);
      format = {static_cast<std::uint32_t>(d.cType), d.width, d.height, 0, 0};
    } else if (mediaType == SoundMediaType && size >= static_cast<Size>(sizeof(SoundDescription))) {
      SoundDescription d;
      std::memcpy(&d, *description, sizeof d);
      // The 16.16 rate is taken as unsigned because rates from 32768 up set the top bit: 44100 is
      // stored as 0xAC440000, which would be negative as a signed value.
      format = {static_cast<std::uint32_t>(d.dataFormat), 0, 0, static_cast<std::uint32_t>(d.sampleRate) / 65536.0,
                d.numChannels};
    } else if (size >= 8) {
      std::uint32_t type = 0;
      // Every sample description starts with its 4-byte size, followed by the format code at
      // offset 4; hence the 8 bytes required.
      std::memcpy(&type, *description + 4, sizeof type);
      format.format = type;
    }
    formats.push_back(format);
  }
  DisposeHandle(description);
  return formats;
}

// Looks at the first sample description only. A track without media throws, while a track that is
// not sound, or a rate that can't be read, gives 0.
double Runtime::trackSoundSampleRate(const Ref& movie, std::int32_t trackIndex) const {
  Media media = GetTrackMedia(trackOf(*state_, movie, trackIndex, "trackSoundSampleRate"));
  if (!media) throw Error("trackSoundSampleRate: track " + std::to_string(trackIndex) + " has no media");
  OSType type = 0;
  GetMediaHandlerDescription(media, &type, nullptr, nullptr);
  if (type != SoundMediaType) return 0;
  Handle h = NewHandle(0);
  if (!h) return 0;
  GetMediaSampleDescription(media, 1, reinterpret_cast<SampleDescriptionHandle>(h));
  // The description in machine order: its version at 16, a 16.16 rate at 32 and, from
  // version 2, the exact rate as a double at 40.
  double rate = 0;
  // After a failed call the size counts as 0, which skips the parsing and still reaches
  // DisposeHandle.
  const Size size = GetMoviesError() == noErr ? GetHandleSize(h) : 0;
  // 36 bytes cover the fixed rate at 32 to 35, and 48 cover the double at 40 to 47.
  if (size >= 36) {
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(*h);
    std::uint16_t version = 0;
    std::uint32_t fixedRate = 0;
    std::memcpy(&version, bytes + 16, 2);
    std::memcpy(&fixedRate, bytes + 32, 4);
    rate = fixedRate / 65536.0;
    if (version == 2 && size >= 48) std::memcpy(&rate, bytes + 40, 8);
    // Written as !(rate > 0) so that NaN is caught along with 0 and negative values; isfinite then
    // catches infinity.
    if (version > 2 || !(rate > 0) || !std::isfinite(rate)) rate = 0;
  }
  DisposeHandle(h);
  return rate;
}

}  // namespace orva
