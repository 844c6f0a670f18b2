// Fragmented files as ffmpeg writes them for streaming and recording: the samples of every
// fragment read into the sample tables as ffprobe reads them, the movie saved back into the
// file as an ordinary one that ffmpeg decodes to the same frames, and damaged fragments read
// to a clear error.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <sstream>

#include "bytes/Endian.h"
#include "container/MovieAtom.h"
#include "container/MovieFile.h"
#include "model/Movie.h"
#include "support/TestSupport.h"

namespace qt::container::test {
namespace {

using Bytes = std::vector<uint8_t>;

struct FragmentedCase {
  const char* name;
  const char* arguments;
};

// 125 frames of H.264 with B-frames, in each kind of fragment layout ffmpeg makes (one-second
// fragments unless said otherwise).
constexpr FragmentedCase kCases[] = {
    // Nothing in the movie atom; track fragments give absolute base offsets.
    {"empty_moov",
     "-f lavfi -i testsrc=size=64x48:rate=25:duration=5 -c:v libx264 -bf 2 -g 25 "
     "-movflags frag_keyframe+empty_moov"},
    // With AAC sound; data offsets count from each fragment's start.
    {"sound_base_moof",
     "-f lavfi -i testsrc=size=64x48:rate=25:duration=5 -f lavfi -i sine=sample_rate=44100:duration=5 "
     "-c:v libx264 -bf 2 -g 25 -c:a aac -movflags frag_keyframe+empty_moov+default_base_moof"},
    // Signed composition offsets (so that the first frame shows at once) and description
    // indices in each track fragment.
    {"cmaf",
     "-f lavfi -i testsrc=size=64x48:rate=25:duration=5 -f lavfi -i sine=sample_rate=44100:duration=5 "
     "-c:v libx264 -bf 2 -g 25 -c:a aac -movflags cmaf"},
    // A fragment per frame.
    {"every_frame",
     "-f lavfi -i testsrc=size=64x48:rate=25:duration=5 -c:v libx264 -bf 2 -g 25 "
     "-movflags frag_every_frame+empty_moov"},
    // A segment index before each fragment, as for streaming.
    {"dash",
     "-f lavfi -i testsrc=size=64x48:rate=25:duration=5 -f lavfi -i sine=sample_rate=44100:duration=5 "
     "-c:v libx264 -bf 2 -g 25 -c:a aac -movflags dash+empty_moov"},
    // The movie atom holds the first second's samples, fragments the rest.
    {"moov_first",
     "-f lavfi -i testsrc=size=64x48:rate=25:duration=5 -f lavfi -i sine=sample_rate=44100:duration=5 "
     "-c:v libx264 -bf 2 -g 25 -c:a aac -movflags frag_keyframe"},
};

const std::string& fragmentedFile(const std::string& name) {
  static ScratchFolder folder;
  static std::map<std::string, std::string> made = [] {
    std::map<std::string, std::string> files;
    for (const FragmentedCase& c : kCases) {
      const std::string path = folder.file(std::string(c.name) + ".mp4");
      CommandResult r = run(std::string("ffmpeg -v error -y ") + c.arguments + " " + shellQuoted(path) + " 2>&1");
      if (!r.ok) throw std::runtime_error("ffmpeg could not make " + std::string(c.name) + ": " + r.output);
      files[c.name] = path;
    }
    return files;
  }();
  return made.at(name);
}

std::string typeText(uint32_t type) {
  std::string s;
  for (int shift = 24; shift >= 0; shift -= 8) s += static_cast<char>((type >> shift) & 0xFF);
  return s;
}

struct FoundAtom {
  size_t offset = 0;  // of the header
  size_t size = 0;
};

// The children of the atoms spanning [begin, end) of `bytes`, as (type, place) pairs.
std::vector<std::pair<std::string, FoundAtom>> atomsIn(const Bytes& bytes, size_t begin, size_t end) {
  std::vector<std::pair<std::string, FoundAtom>> list;
  for (size_t at = begin; at + 8 <= end;) {
    size_t size = bytes::loadU32(bytes.data() + at);
    if (size == 0) size = end - at;
    if (size < 8 || size > end - at) break;
    list.push_back({typeText(bytes::loadU32(bytes.data() + at + 4)), {at, size}});
    at += size;
  }
  return list;
}

// The body of the atom reached by `path` from the top, taking the `occurrence`-th top-level
// atom of the first type (from 0) and the first child of each type after it.
size_t bodyAt(const Bytes& bytes, const std::vector<std::string>& path, int occurrence = 0) {
  size_t begin = 0, end = bytes.size();
  for (size_t level = 0; level < path.size(); ++level) {
    bool found = false;
    for (const auto& [type, place] : atomsIn(bytes, begin, end)) {
      if (type != path[level] || (level == 0 && occurrence-- > 0)) continue;
      begin = place.offset + 8;
      end = place.offset + place.size;
      found = true;
      break;
    }
    if (!found) throw std::runtime_error("no '" + path[level] + "' atom where the test expects it");
  }
  return begin;
}

bool hasNegativeOffsets(const model::Movie& movie) {
  for (const auto& track : movie.tracks)
    for (const model::CompositionOffsetEntry& e : track->media.samples.tables().compositionOffsets)
      if (e.offset < 0) return true;
  return false;
}

// framemd5's lines without their times: each stream's frames (size and checksum) in order.
std::map<std::string, std::vector<std::string>> untimed(const std::string& checksums) {
  std::map<std::string, std::vector<std::string>> streams;
  std::istringstream lines(checksums);
  for (std::string line; std::getline(lines, line);) {
    if (line.empty() || line[0] == '#') continue;
    const size_t checksum = line.rfind(','), size = line.rfind(',', checksum - 1);
    streams[line.substr(0, line.find(','))].push_back(line.substr(size));
  }
  return streams;
}

class FragmentedMovie : public ::testing::TestWithParam<std::string> {};

TEST_P(FragmentedMovie, EveryFragmentsSamplesAreInTheTablesAsFfprobeReadsThem) {
  const std::string& path = fragmentedFile(GetParam());
  model::Movie movie;
  MovieFileLayout layout;
  Outcome o = readMovieFile(path, movie, &layout);
  ASSERT_TRUE(o.ok()) << o.detail;
  EXPECT_GE(layout.movieFragments.size(), 4u);

  Json probed = probe(path);
  const Json& streams = probed["streams"];
  ASSERT_EQ(movie.trackCount(), streams.items.size());
  for (size_t s = 0; s < streams.items.size(); ++s) {
    SCOPED_TRACE("track " + std::to_string(s + 1));
    const model::SampleTable& table = movie.tracks[s]->media.samples;
    std::vector<const Json*> packets;
    for (const Json& p : probed["packets"].items)
      if (static_cast<size_t>(p["stream_index"].asInteger()) == s) packets.push_back(&p);
    ASSERT_EQ(table.sampleCount(), packets.size());
    if (streams[s]["codec_type"].text == "video") {
      EXPECT_EQ(table.sampleCount(), 125u);
    }
    // ffmpeg shows a fragmented stream with negative composition offsets later by the
    // largest of them, so that no frame is shown before it is decoded.
    int32_t shift = 0;
    for (uint32_t i = 0; i < table.sampleCount(); ++i) shift = std::max(shift, -table.compositionOffset(i));
    // Decode times pin every duration but the last, which ffprobe makes up for sound.
    for (uint32_t i = 0; i < table.sampleCount(); ++i) {
      const Json& p = *packets[i];
      const model::SampleInfo info = table.sample(i);
      ASSERT_EQ(info.decodeTime, p["dts"].asInteger()) << "sample " << i;
      EXPECT_EQ(info.decodeTime + info.compositionOffset + shift, p["pts"].asInteger()) << "sample " << i;
      EXPECT_EQ(info.size, p["size"].asInteger()) << "sample " << i;
      EXPECT_EQ(info.offset, static_cast<uint64_t>(p["pos"].asInteger())) << "sample " << i;
      EXPECT_EQ(info.sync, p["flags"].text.find('K') != std::string::npos) << "sample " << i;
    }
  }

  // What the movie atom says now is all there is to say: no 'mvex' promises fragments.
  const Bytes atom = serializeMovieAtom(movie);
  for (const auto& [type, place] : atomsIn(atom, 8, atom.size())) EXPECT_NE(type, "mvex");
}

TEST_P(FragmentedMovie, SavingIntoTheFileLeavesAnOrdinaryMovieWithTheSameFrames) {
  ScratchFolder folder;
  const std::string& source = fragmentedFile(GetParam());
  const std::string copy = folder.file("saved.mp4");
  std::filesystem::copy_file(source, copy);
  model::Movie movie;
  MovieFileLayout layout;
  ASSERT_TRUE(readMovieFile(copy, movie, &layout).ok());
  Outcome o = writeMovieIntoFile(copy, movie, layout);
  ASSERT_TRUE(o.ok()) << o.detail;

  const std::vector<std::string> types = topLevelAtoms(copy);
  EXPECT_EQ(std::count(types.begin(), types.end(), "moov"), 1);
  for (const char* gone : {"moof", "mfra", "sidx"})
    EXPECT_EQ(std::find(types.begin(), types.end(), gone), types.end()) << gone << " is still in the file";
  if (hasNegativeOffsets(movie))
    EXPECT_EQ(untimed(frameChecksums(copy)), untimed(frameChecksums(source)));  // shifted as above
  else
    EXPECT_EQ(frameChecksums(copy), frameChecksums(source));

  model::Movie again;
  MovieFileLayout againLayout;
  ASSERT_TRUE(readMovieFile(copy, again, &againLayout).ok());
  EXPECT_TRUE(againLayout.movieFragments.empty());
  ASSERT_EQ(again.trackCount(), movie.trackCount());
  for (size_t t = 0; t < movie.tracks.size(); ++t)
    EXPECT_TRUE(again.tracks[t]->media.samples.tables() == movie.tracks[t]->media.samples.tables())
        << "track " << t + 1;
  // Saved once more, the file keeps its movie in place: nothing more to retire.
  const Bytes before = readFile(copy);
  ASSERT_TRUE(writeMovieIntoFile(copy, again, againLayout).ok());
  EXPECT_EQ(readFile(copy), before);
}

INSTANTIATE_TEST_SUITE_P(EveryLayout, FragmentedMovie,
                         ::testing::Values("empty_moov", "sound_base_moof", "moov_first", "cmaf", "every_frame",
                                           "dash"));

// An edit list of one edit from media time 1024 with duration 0 in the first track, as
// writers of fragmented files give an edit whose end they do not know yet. The fragments
// count their offsets from themselves, so the longer movie atom moves no sample.
TEST(FragmentedMovieEdits, AnEditOfDurationZeroRunsToTheEndOfTheFragments) {
  Bytes file = readFile(fragmentedFile("sound_base_moof"));
  const size_t moov = bodyAt(file, {"moov"}) - 8, trak = bodyAt(file, {"moov", "trak"}) - 8;
  const size_t tkhd = bodyAt(file, {"moov", "trak", "tkhd"}) - 8;
  Bytes edits(36);
  bytes::storeU32(edits.data(), 36);
  bytes::storeU32(edits.data() + 4, model::fourcc("edts"));
  bytes::storeU32(edits.data() + 8, 28);
  bytes::storeU32(edits.data() + 12, model::fourcc("elst"));
  bytes::storeU32(edits.data() + 20, 1);           // one edit: duration 0,
  bytes::storeU32(edits.data() + 28, 1024);        // from media time 1024,
  bytes::storeU32(edits.data() + 32, 0x00010000);  // at rate 1
  file.insert(file.begin() + static_cast<std::ptrdiff_t>(tkhd + bytes::loadU32(file.data() + tkhd)), edits.begin(),
              edits.end());
  for (size_t at : {moov, trak}) bytes::storeU32(file.data() + at, bytes::loadU32(file.data() + at) + 36);
  ScratchFolder folder;
  const std::string source = folder.file("edited.mp4"), saved = folder.file("saved.mp4");
  writeFile(source, file);
  writeFile(saved, file);

  model::Movie movie;
  MovieFileLayout layout;
  ASSERT_TRUE(readMovieFile(saved, movie, &layout).ok());
  const model::Track& video = *movie.tracks[0];
  ASSERT_EQ(video.edits.size(), 1u);
  EXPECT_EQ(video.edits[0].mediaTime, 1024);
  // 125 frames of 512 units at 12800 a second, shown from the first, whose time is 1024.
  EXPECT_EQ(video.duration(movie.timeScale), model::rescale(125 * 512, movie.timeScale, 12800));
  ASSERT_TRUE(writeMovieIntoFile(saved, movie, layout).ok());
  EXPECT_EQ(frameChecksums(saved), frameChecksums(source));
}

// A recording that stopped in the middle of its last fragment's media data: the samples the
// file holds open, the rest are left out, and saving into it makes a whole file again.
TEST(FragmentedMovieEdits, ARecordingCutShortOpensWithTheSamplesItHolds) {
  const Bytes whole = readFile(fragmentedFile("empty_moov"));
  // The last 'mdat' (a finished recording ends in a fragment index after it).
  FoundAtom last;
  for (const auto& [type, place] : atomsIn(whole, 0, whole.size()))
    if (type == "mdat") last = place;
  ASSERT_GT(last.size, 0u);
  ScratchFolder folder;
  const std::string cut = folder.file("cut.mp4");
  writeFile(cut, Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(last.offset + last.size / 2)));

  model::Movie movie;
  MovieFileLayout layout;
  Outcome o = readMovieFile(cut, movie, &layout);
  ASSERT_TRUE(o.ok()) << o.detail;
  ASSERT_TRUE(layout.cutShort.present());
  const uint32_t count = movie.tracks[0]->media.samples.sampleCount();
  EXPECT_GE(count, 100u) << "four whole fragments of 25";
  EXPECT_LT(count, 125u);
  EXPECT_EQ(count + layout.cutShort.samplesLeftOut, 125u);

  ASSERT_TRUE(writeMovieIntoFile(cut, movie, layout).ok());
  const auto saved = untimed(frameChecksums(cut))["0"];
  EXPECT_EQ(saved.size(), count);
  const auto source = untimed(frameChecksums(fragmentedFile("empty_moov")))["0"];
  for (const std::string& frame : saved)
    EXPECT_NE(std::find(source.begin(), source.end(), frame), source.end()) << "a frame the recording does not have";
}

// Damage to one field of a fragmented file, each read to its own error; the movie handed in
// stays as it was.
TEST(FragmentedMovieDamage, FragmentsTheRuntimeCannotPlaceAreErrors) {
  // In the empty_moov file: 'tfhd' gives track, base offset and defaults; 'trun' a data
  // offset, the first sample's flags, then each sample's size and composition offset.
  struct Damage {
    const char* name;
    std::function<void(Bytes&)> apply;
    Status status;
    const char* says;
  };
  const Damage damages[] = {
      {"a sample runs past the end of the file",
       [](Bytes& b) {
         bytes::storeU32(b.data() + bodyAt(b, {"moof", "traf", "trun"}, 4) + 16, 0x7FFFFFFF);
       },
       Status::badPublicMovieAtom, "past the end of the file"},
      {"a track the movie does not have",
       [](Bytes& b) {
         bytes::storeU32(b.data() + bodyAt(b, {"moof", "traf", "tfhd"}, 2) + 4, 7);
       },
       Status::invalidTrack, "track 7, which the movie does not have"},
      {"no defaults for the track",
       [](Bytes& b) {
         bytes::storeU32(b.data() + bodyAt(b, {"moov", "mvex", "trex"}) + 4, 5);
       },
       Status::badPublicMovieAtom, "no fragment defaults"},
      {"a run counting more samples than it holds",
       [](Bytes& b) {
         bytes::storeU32(b.data() + bodyAt(b, {"moof", "traf", "trun"}, 1) + 4, 1000);
       },
       Status::badPublicMovieAtom, "fewer samples than it counts"},
      {"a sample description the track lacks",
       [](Bytes& b) {
         bytes::storeU32(b.data() + bodyAt(b, {"moov", "mvex", "trex"}) + 8, 2);
       },
       Status::invalidSampleDescIndex, "sample description"},
      {"a fragment starting before the samples before it",
       [](Bytes& b) {
         bytes::storeU32(b.data() + bodyAt(b, {"moof", "traf", "tfdt"}, 2) + 8, 100);
       },
       Status::badPublicMovieAtom, "earlier samples do not reach"},
      {"data before the start of the file",
       [](Bytes& b) {
         bytes::storeU32(b.data() + bodyAt(b, {"moof", "traf", "trun"}, 3) + 8, 0xFFF00000);
       },
       Status::badPublicMovieAtom, "starts before the file"},
      {"a track fragment without its header",
       [](Bytes& b) {
         bytes::storeU32(b.data() + bodyAt(b, {"moof", "traf", "tfhd"}) - 4, model::fourcc("tfhx"));
       },
       Status::badPublicMovieAtom, "without its header"},
  };
  const Bytes file = readFile(fragmentedFile("empty_moov"));
  for (const Damage& d : damages) {
    SCOPED_TRACE(d.name);
    Bytes damaged = file;
    d.apply(damaged);
    ASSERT_NE(damaged, file);
    model::Movie movie;
    movie.timeScale = 1234;
    Outcome o = readMovieFileBytes(damaged, movie);
    EXPECT_EQ(o.status, d.status) << o.detail;
    EXPECT_NE(o.detail.find(d.says), std::string::npos) << o.detail;
    EXPECT_EQ(movie.timeScale, 1234u);
    EXPECT_EQ(movie.trackCount(), 0u);
  }
}

// A file whose new movie atom was written and whose old one was retired, but whose fragments
// were not (a save that stopped there): the movie atom, without 'mvex', holds every sample,
// and the fragments are not read a second time.
TEST(FragmentedMovieDamage, FragmentsLeftByAStoppedSaveAreNotReadAgain) {
  ScratchFolder folder;
  const std::string copy = folder.file("stopped.mp4");
  std::filesystem::copy_file(fragmentedFile("empty_moov"), copy);
  model::Movie movie;
  MovieFileLayout layout;
  ASSERT_TRUE(readMovieFile(copy, movie, &layout).ok());
  MovieFileLayout kept = layout;
  kept.movieFragments.clear();  // as if the save stopped before it came to them
  kept.fragmentIndexes.clear();
  ASSERT_TRUE(writeMovieIntoFile(copy, movie, kept).ok());
  const std::vector<std::string> types = topLevelAtoms(copy);
  ASSERT_NE(std::find(types.begin(), types.end(), "moof"), types.end());

  model::Movie reread;
  MovieFileLayout rereadLayout;
  ASSERT_TRUE(readMovieFile(copy, reread, &rereadLayout).ok());
  EXPECT_EQ(reread.tracks[0]->media.samples.sampleCount(), 125u);
  // The next save finishes the job.
  ASSERT_TRUE(writeMovieIntoFile(copy, reread, rereadLayout).ok());
  const std::vector<std::string> after = topLevelAtoms(copy);
  EXPECT_EQ(std::find(after.begin(), after.end(), "moof"), after.end());
  EXPECT_EQ(frameChecksums(copy), frameChecksums(fragmentedFile("empty_moov")));
}

}  // namespace
}  // namespace qt::container::test
