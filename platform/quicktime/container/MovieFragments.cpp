// The movie fragment atoms: mvex, trex and mehd in the movie atom; moof, mfhd, traf, tfhd,
// tfdt and trun at the top level of the file. Every count is checked against the bytes really
// there, and every sample against the file, before anything is appended.
#include "container/MovieFragments.h"

#include <limits>
#include <new>
#include <optional>
#include <string>

#include "container/AtomTable.h"

namespace qt::container {

using model::fourcc;

namespace {

// As many samples as a movie atom of the largest size we read could list (four bytes each in
// 'stsz'): more, and the tables could not be written back.
constexpr uint64_t kMostSamplesPerTrack = (256u << 20) / 4;

// tfhd flags.
constexpr uint32_t kBaseDataOffsetPresent = 0x000001;
// Each flag here down to kDefaultFlagsPresent says that one optional field is in the track
// fragment header. kDefaultBaseIsMoof adds no field; it only changes where data offsets count
// from.
constexpr uint32_t kDescriptionIndexPresent = 0x000002;
constexpr uint32_t kDefaultDurationPresent = 0x000008;
constexpr uint32_t kDefaultSizePresent = 0x000010;
constexpr uint32_t kDefaultFlagsPresent = 0x000020;
constexpr uint32_t kDefaultBaseIsMoof = 0x020000;
// trun flags.
constexpr uint32_t kDataOffsetPresent = 0x000001;
// The data offset and the first sample's flags appear once, ahead of the entries. The four flags
// from kSampleDurationPresent on each add four bytes to every entry of the run.
constexpr uint32_t kFirstSampleFlagsPresent = 0x000004;
constexpr uint32_t kSampleDurationPresent = 0x000100;
constexpr uint32_t kSampleSizePresent = 0x000200;
constexpr uint32_t kSampleFlagsPresent = 0x000400;
constexpr uint32_t kSampleCompositionOffsetPresent = 0x000800;
// Sample flags: the one bit that tells a sync sample from the others.
constexpr uint32_t kSampleIsNonSync = 0x010000;

// Fragment defaults for one track, used wherever a track fragment header does not give its own
// value.
struct TrackExtendsAtom {
  static constexpr uint32_t kType = fourcc("trex");

  static Outcome read(const AtomView& atom, MovieExtends& extends) {
    bytes::Reader r(atom.body);
    // Version and flags, which change nothing in the layout read here.
    r.u32();
    TrackExtends t;
    t.trackID = r.u32();
    t.descriptionIndex = r.u32();
    t.duration = r.u32();
    t.size = r.u32();
    t.flags = r.u32();
    if (r.failed()) return {Status::badPublicMovieAtom, "a track's fragment defaults ('trex') are cut short"};
    // FragmentPlacer::place() looks defaults up by track ID alone, so a second set for the same
    // track would leave it unclear which one counts.
    for (const TrackExtends& other : extends.tracks)
      if (other.trackID == t.trackID)
        return {Status::badPublicMovieAtom, "two sets of fragment defaults for track " + std::to_string(t.trackID)};
    extends.tracks.push_back(t);
    return {};
  }
};

struct MovieExtendsHeaderAtom {
  static constexpr uint32_t kType = fourcc("mehd");

  // Nothing is kept from this atom; it is only checked for being whole and of a known version.
  static Outcome read(const AtomView& atom, MovieExtends&) {
    bytes::Reader r(atom.body);
    const uint8_t version = r.u8();
    r.u24();
    // The version has to be known before the skip, since it decides whether the duration takes 4
    // or 8 bytes.
    if (version > 1) return {Status::badPublicMovieAtom, "a movie extends header of unknown version"};
    // The whole movie's duration, as the writer expected it: it follows from the samples.
    r.skip(version == 1 ? 8 : 4);
    if (r.failed()) return {Status::badPublicMovieAtom, "the movie extends header is cut short"};
    return {};
  }
};

struct MovieExtendsAtom {
  static constexpr uint32_t kType = fourcc("mvex");
  static constexpr std::array<ChildKind<MovieExtends>, 2> kChildren = {
      childKind<TrackExtendsAtom, MovieExtends>(true), childKind<MovieExtendsHeaderAtom, MovieExtends>()};

  static Outcome read(const AtomView& atom, MovieExtends& extends) {
    std::vector<model::KeptAtom> ignored;  // 'leva', 'trep': nothing that places samples
    uint32_t seen = 0;
    return readChildren(atom.body, kType, kChildren, extends, ignored, seen);
  }
};

// One 'trun' as the file has it; its entries are read when its track's defaults are known.
struct TrackRun {
  uint8_t version = 0;
  uint32_t flags = 0;
  uint32_t sampleCount = 0;
  // Signed, and counted from the track fragment's base rather than from the run before. Its 0
  // means nothing unless kDataOffsetPresent is set.
  int32_t dataOffset = 0;
  uint32_t firstSampleFlags = 0;
  // A view into the bytes given to FragmentReader::read(), not a copy, so a run must not outlive
  // them. Empty when the run has no per-sample fields.
  std::span<const uint8_t> entries;
};

// One 'traf' as read. A field whose bit is not set in headerFlags stays 0, which is not a value to
// use: place() tests the bit and otherwise goes to the track's 'trex'.
struct TrackFragment {
  uint32_t headerFlags = 0;
  uint32_t trackID = 0;
  uint64_t baseDataOffset = 0;
  uint32_t descriptionIndex = 0;
  uint32_t duration = 0;
  uint32_t size = 0;
  uint32_t flags = 0;
  // Optional, so that a stated time of 0 differs from no 'tfdt' at all.
  std::optional<uint64_t> decodeTime;
  std::vector<TrackRun> runs;
};

// The tracks stay in file order, because a track fragment's data may start where the one before it
// ended. The sequence number serves messages only.
struct MovieFragment {
  uint32_t sequenceNumber = 0;
  std::vector<TrackFragment> tracks;
};

struct TrackFragmentHeaderAtom {
  static constexpr uint32_t kType = fourcc("tfhd");

  static Outcome read(const AtomView& atom, TrackFragment& t) {
    bytes::Reader r(atom.body);
    r.u8();
    t.headerFlags = r.u24();
    t.trackID = r.u32();
    // The optional fields are packed with no gaps in this order, so one left out moves all the
    // later ones up. The reads must keep the order, and failure is tested once after the last.
    if (t.headerFlags & kBaseDataOffsetPresent) t.baseDataOffset = r.u64();
    if (t.headerFlags & kDescriptionIndexPresent) t.descriptionIndex = r.u32();
    if (t.headerFlags & kDefaultDurationPresent) t.duration = r.u32();
    if (t.headerFlags & kDefaultSizePresent) t.size = r.u32();
    if (t.headerFlags & kDefaultFlagsPresent) t.flags = r.u32();
    if (r.failed()) return {Status::badPublicMovieAtom, "a track fragment header is cut short"};
    return {};
  }
};

struct TrackFragmentDecodeTimeAtom {
  static constexpr uint32_t kType = fourcc("tfdt");

  static Outcome read(const AtomView& atom, TrackFragment& t) {
    bytes::Reader r(atom.body);
    const uint8_t version = r.u8();
    r.u24();
    if (version > 1) return {Status::badPublicMovieAtom, "a track fragment decode time of unknown version"};
    const uint64_t time = version == 1 ? r.u64() : r.u32();
    if (r.failed()) return {Status::badPublicMovieAtom, "a track fragment decode time is cut short"};
    // Keeps the later conversion to a signed 64-bit value in meetDecodeTime() from turning
    // negative.
    if (time > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
      return {Status::badPublicMovieAtom, "a track fragment decode time too large"};
    t.decodeTime = time;
    return {};
  }
};

struct TrackRunAtom {
  static constexpr uint32_t kType = fourcc("trun");

  static Outcome read(const AtomView& atom, TrackFragment& t) {
    bytes::Reader r(atom.body);
    TrackRun run;
    run.version = r.u8();
    run.flags = r.u24();
    run.sampleCount = r.u32();
    if (run.flags & kDataOffsetPresent) run.dataOffset = r.s32();
    if (run.flags & kFirstSampleFlagsPresent) run.firstSampleFlags = r.u32();
    if (r.failed()) return {Status::badPublicMovieAtom, "a track run is cut short"};
    if (run.version > 1) return {Status::badPublicMovieAtom, "a track run of unknown version"};
    // Bytes per entry, four for each field present. With flags 0x000301 the entries hold duration
    // and size, 8 bytes each, so 100 samples need 800 bytes.
    uint32_t entrySize = 0;
    for (uint32_t field :
         {kSampleDurationPresent, kSampleSizePresent, kSampleFlagsPresent, kSampleCompositionOffsetPresent})
      if (run.flags & field) entrySize += 4;
    // Checked before the entries are taken, so a count larger than the atom can back is refused
    // here. Where the entry size is 0 there are no entry bytes to measure the count against; the
    // limit on samples per track in place() bounds it instead.
    if (!r.holds(run.sampleCount, entrySize))
      return {Status::badPublicMovieAtom, "a track run holds fewer samples than it counts"};
    run.entries = r.take(static_cast<size_t>(run.sampleCount) * entrySize);
    t.runs.push_back(run);
    return {};
  }
};

struct TrackFragmentAtom {
  static constexpr uint32_t kType = fourcc("traf");
  static constexpr std::array<ChildKind<TrackFragment>, 3> kChildren = {
      childKind<TrackFragmentHeaderAtom, TrackFragment>(), childKind<TrackFragmentDecodeTimeAtom, TrackFragment>(),
      childKind<TrackRunAtom, TrackFragment>(true)};

  static Outcome read(const AtomView& atom, MovieFragment& fragment) {
    TrackFragment t;
    // Sample groups, auxiliary information and the like describe samples; what places them
    // is all that reading needs.
    std::vector<model::KeptAtom> ignored;
    uint32_t seen = 0;
    if (Outcome o = readChildren(atom.body, kType, kChildren, t, ignored, seen); !o) return o;
    // Without the header there is no track ID, and so no way to tell whose samples these are.
    if (!sawKind(kChildren, seen, TrackFragmentHeaderAtom::kType))
      return {Status::badPublicMovieAtom, "a track fragment without its header"};
    fragment.tracks.push_back(std::move(t));
    return {};
  }
};

struct MovieFragmentHeaderAtom {
  static constexpr uint32_t kType = fourcc("mfhd");

  static Outcome read(const AtomView& atom, MovieFragment& fragment) {
    bytes::Reader r(atom.body);
    r.u32();
    fragment.sequenceNumber = r.u32();
    if (r.failed()) return {Status::badPublicMovieAtom, "a movie fragment header is cut short"};
    return {};
  }
};

// A missing 'mfhd' is accepted: the sequence number then stays 0 and messages leave it out.
struct MovieFragmentAtom {
  static constexpr uint32_t kType = fourcc("moof");
  static constexpr std::array<ChildKind<MovieFragment>, 2> kChildren = {
      childKind<MovieFragmentHeaderAtom, MovieFragment>(), childKind<TrackFragmentAtom, MovieFragment>(true)};

  static Outcome read(const AtomView& atom, MovieFragment& fragment) {
    std::vector<model::KeptAtom> ignored;
    uint32_t seen = 0;
    return readChildren(atom.body, kType, kChildren, fragment, ignored, seen);
  }
};

// Samples of a run that can go to the sample table as one: the same size, duration, sync and
// composition offset, one after the other in the file.
class SampleRunBuilder {
 public:
  explicit SampleRunBuilder(model::Media& media) : media_(media) {}

  // Extends the pending run or, when the sample does not continue it, appends that run to the
  // table and starts a new one. A pending run at offset 1000 with 3 samples of 200 bytes is
  // continued only by a sample at 1600. The argument must stand for a single sample, since merging
  // adds one to the count whatever its own count is. False means the table refused the run.
  bool add(const model::SampleRun& sample) {
    if (pending_.count > 0 && pending_.count < std::numeric_limits<uint32_t>::max() &&
        sample.offset == pending_.offset + static_cast<uint64_t>(pending_.count) * pending_.sampleSize &&
        sample.sampleSize == pending_.sampleSize && sample.duration == pending_.duration &&
        sample.sync == pending_.sync && sample.compositionOffset == pending_.compositionOffset &&
        sample.descriptionIndex == pending_.descriptionIndex) {
      ++pending_.count;
      return true;
    }
    if (!flush()) return false;
    pending_ = sample;
    return true;
  }

  // Must be called after the last add(), as nothing else hands over the final run. Calling it with
  // nothing pending does no harm.
  bool flush() {
    if (pending_.count == 0) return true;
    const bool ok = media_.samples.append(pending_);
    pending_.count = 0;
    return ok;
  }

 private:
  model::Media& media_;
  model::SampleRun pending_{0, 0, 0};
};

// Turns the track fragments of one 'moof' into samples at the end of their tracks' tables. An
// instance serves a single fragment, and place() must be called in file order, because where one
// track's data ends can be where the next one's starts.
class FragmentPlacer {
 public:
  FragmentPlacer(const MovieExtends& extends, uint64_t moofOffset, uint64_t dataEnd, std::string where)
      : extends_(extends), moofOffset_(moofOffset), dataEnd_(dataEnd), where_(std::move(where)) {}

  Outcome place(const TrackFragment& t, model::Movie& movie) {
    model::Track* track = movie.trackByID(t.trackID);
    if (track == nullptr)
      return {Status::invalidTrack,
              where_ + " has samples for track " + std::to_string(t.trackID) + ", which the movie does not have"};
    const TrackExtends* defaults = nullptr;
    // A track needs its 'trex' even if the fragment header states every value itself.
    for (const TrackExtends& e : extends_.tracks)
      if (e.trackID == t.trackID) defaults = &e;
    if (defaults == nullptr)
      return {Status::badPublicMovieAtom, where_ + " has samples for track " + std::to_string(t.trackID) +
                                              ", which has no fragment defaults ('trex')"};
    model::Media& media = track->media;

    // The same precedence holds for all four values: the fragment header's if its flag is set,
    // otherwise the track's 'trex'.
    const uint32_t descriptionIndex =
        (t.headerFlags & kDescriptionIndexPresent) ? t.descriptionIndex : defaults->descriptionIndex;
    const model::SampleDescription* description = media.description(descriptionIndex);
    if (description == nullptr)
      return {Status::invalidSampleDescIndex,
              where_ + " names a sample description that track " + std::to_string(t.trackID) + " does not have"};
    const model::DataReference* reference = media.dataReference(description->dataRefIndex);
    // Only samples in this file can be checked against dataEnd_; it says nothing about the length
    // of another file.
    const bool inThisFile = reference != nullptr && reference->isSelf();
    const uint32_t defaultDuration = (t.headerFlags & kDefaultDurationPresent) ? t.duration : defaults->duration;
    const uint32_t defaultSize = (t.headerFlags & kDefaultSizePresent) ? t.size : defaults->size;
    const uint32_t defaultFlags = (t.headerFlags & kDefaultFlagsPresent) ? t.flags : defaults->flags;

    // This comes before any run is added, since it adjusts the last sample already in the table,
    // which must still be the one from before this fragment.
    if (t.decodeTime) {
      if (Outcome o = meetDecodeTime(*t.decodeTime, media.samples, t.trackID); !o) return o;
    }

    // An explicit offset wins, then the start of the 'moof' if the flag asks for it or this is the
    // first track fragment; otherwise data goes on from the previous track fragment. With the
    // 'moof' at 5000, a first run with data offset 108 and 3 samples of 200 bytes covers 5108 to
    // 5708, and a second track fragment without either flag has base 5708.
    uint64_t base = previousTrackEnd_;
    if (t.headerFlags & kBaseDataOffsetPresent)
      base = t.baseDataOffset;
    else if ((t.headerFlags & kDefaultBaseIsMoof) || first_)
      base = moofOffset_;
    first_ = false;

    // Carried from run to run, so a run without a data offset starts where the one before it
    // ended.
    uint64_t position = base;
    SampleRunBuilder builder(media);
    for (size_t k = 0; k < t.runs.size(); ++k) {
      const TrackRun& run = t.runs[k];
      const std::string runName =
          "track run " + std::to_string(k + 1) + " of track " + std::to_string(t.trackID) + " in " + where_;
      if (run.flags & kDataOffsetPresent) {
        const int64_t start = static_cast<int64_t>(base) + run.dataOffset;
        if (base > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) || start < 0)
          return {Status::badPublicMovieAtom, runName + " starts before the file"};
        position = static_cast<uint64_t>(start);
      }
      // Tested before the loop, so that a huge count is refused without going through its samples.
      // The limit is 67,108,864 samples, those already in the table included.
      if (media.samples.sampleCount() + static_cast<uint64_t>(run.sampleCount) > kMostSamplesPerTrack)
        return {Status::memFullErr, "track " + std::to_string(t.trackID) + " has more samples than a movie can list"};
      bytes::Reader r(run.entries);
      for (uint32_t i = 0; i < run.sampleCount; ++i) {
        model::SampleRun sample;
        sample.offset = position;
        sample.descriptionIndex = descriptionIndex;
        // The entry fields are read in their stored order: duration, size, flags, composition
        // offset. No failure test is needed, as TrackRunAtom::read() took exactly the bytes that
        // these flags call for.
        sample.duration = (run.flags & kSampleDurationPresent) ? r.u32() : defaultDuration;
        sample.sampleSize = (run.flags & kSampleSizePresent) ? r.u32() : defaultSize;
        uint32_t flags = (i == 0 && (run.flags & kFirstSampleFlagsPresent)) ? run.firstSampleFlags : defaultFlags;
        // Flags in the entry also replace the first-sample flags when a run has both.
        if (run.flags & kSampleFlagsPresent) flags = r.u32();
        sample.sync = (flags & kSampleIsNonSync) == 0;
        // Signed in both versions, as composition offsets in 'ctts' are read.
        if (run.flags & kSampleCompositionOffsetPresent) sample.compositionOffset = r.s32();
        // Written as a subtraction so that a large size cannot wrap the sum; the first test keeps
        // the subtraction from going below 0. With the end at 6000 and a position of 5900, 100
        // bytes pass and 101 do not.
        if (inThisFile && (position > dataEnd_ || sample.sampleSize > dataEnd_ - position))
          return {Status::badPublicMovieAtom, runName + " has sample data past the end of the file"};
        if (!builder.add(sample)) return {Status::invalidSampleTable, runName + " makes the sample table overflow"};
        position += sample.sampleSize;
      }
      // Flushed after each run, so that the sample count tested for the next run and the last
      // duration used by the next decode time include these samples.
      if (!builder.flush()) return {Status::invalidSampleTable, runName + " makes the sample table overflow"};
    }
    previousTrackEnd_ = position;
    return {};
  }

 private:
  // A fragment's stated decode time wins over the durations before it, as players time it:
  // the gap or overlap goes into the sample before.
  Outcome meetDecodeTime(uint64_t decodeTime, model::SampleTable& samples, uint32_t trackID) {
    // A stream that starts at a later time starts at the media's beginning here.
    if (samples.empty()) return {};
    const int64_t expected = samples.totalDuration();
    const int64_t last = samples.duration(samples.sampleCount() - 1);
    // Both are at least 0, so the difference cannot overflow; a sample lasts at most 2^32 - 1.
    const int64_t difference = static_cast<int64_t>(decodeTime) - expected;
    // If the samples so far last 3000 and the last of them 1000, a decode time of 3200 makes the
    // last 1200 and one of 2500 makes it 500. A time of 1900 would need -100 and is refused. The
    // -1 stands for a gap too long for any sample and avoids adding to a difference that may be
    // close to the 64-bit limit.
    const int64_t wanted = difference > std::numeric_limits<uint32_t>::max() ? -1 : last + difference;
    if (wanted < 0 || wanted > std::numeric_limits<uint32_t>::max())
      return {Status::badPublicMovieAtom, where_ + " starts track " + std::to_string(trackID) +
                                              " at a time its earlier samples do not reach or pass"};
    if (!samples.setLastDuration(static_cast<uint32_t>(wanted)))
      return {Status::invalidSampleTable, where_ + " makes the sample table overflow"};
    return {};
  }

  // Held by reference: the defaults belong to the FragmentReader, which outlives the placer.
  const MovieExtends& extends_;
  uint64_t moofOffset_;
  uint64_t dataEnd_;
  std::string where_;
  bool first_ = true;
  uint64_t previousTrackEnd_ = 0;
};

}  // namespace

// Takes the fragment defaults out of the movie's kept atoms, and must run before read(), which
// needs them to place samples. State from an earlier movie is cleared first. A movie without
// 'mvex' succeeds too and stays marked as not fragmented.
Outcome FragmentReader::begin(model::Movie& movie) {
  fragmented_ = false;
  extends_ = {};
  fragmentsRead_ = 0;
  for (auto it = movie.kept.begin(); it != movie.kept.end(); ++it) {
    // A kept atom's bytes include its header, so the type is at byte 4; the size test must come
    // first for that load to stay inside the bytes.
    if (it->parent != fourcc("moov") || it->bytes.size() < 8 ||
        bytes::loadU32(it->bytes.data() + 4) != MovieExtendsAtom::kType)
      continue;
    bytes::Reader r(it->bytes);
    AtomView atom;
    if (Outcome o = nextAtom(r, atom); !o) return o;
    // The atom is a view into the kept bytes, so it has to be read before the erase below frees
    // them.
    if (Outcome o = MovieExtendsAtom::read(atom, extends_); !o) return o;
    // Once the fragments are in the sample tables the movie is an ordinary one.
    movie.kept.erase(it);
    fragmented_ = true;
    return {};
  }
  return {};
}

// Adds the samples of one 'moof' to the movie. The bytes hold the whole atom, offset is where it
// starts in the file, and dataEnd is the limit for sample data in the file. Samples are added as
// they are checked, so after an error the movie may already hold those of earlier runs.
Outcome FragmentReader::read(std::span<const uint8_t> bytes, uint64_t offset, uint64_t dataEnd, model::Movie& movie) {
  ++fragmentsRead_;
  // Writers number their fragments too; the number helps find the one a message is about.
  auto named = [&](uint32_t number) {
    // Gives, for example, "movie fragment 3 (numbered 7, at byte 5000)". The first number counts
    // calls to read() since begin(), starting at 1.
    return "movie fragment " + std::to_string(fragmentsRead_) + " (" +
           (number ? "numbered " + std::to_string(number) + ", " : std::string()) + "at byte " +
           std::to_string(offset) + ")";
  };
  const std::string where = named(0);
  bytes::Reader r(bytes);
  AtomView atom;
  if (Outcome o = nextAtom(r, atom); !o) return {o.status, o.detail + " (" + where + ")"};
  if (atom.type != MovieFragmentAtom::kType)
    return {Status::badPublicMovieAtom, where + " is not a movie fragment atom"};
  try {
    MovieFragment fragment;
    if (Outcome o = MovieFragmentAtom::read(atom, fragment); !o) return {o.status, o.detail + " (" + where + ")"};
    // A new placer for each fragment, so that no data position carries over from the 'moof'
    // before.
    FragmentPlacer placer(extends_, offset, dataEnd, named(fragment.sequenceNumber));
    for (const TrackFragment& t : fragment.tracks)
      if (Outcome o = placer.place(t, movie); !o) return o;
  } catch (const std::bad_alloc&) {
    return {Status::memFullErr, "the samples of " + where + " do not fit in memory"};
  }
  return {};
}

// Gives a last edit of duration 0 the length of the media it shows, which is known only once every
// fragment has been read; call it after the last read().
void FragmentReader::finish(model::Movie& movie) const {
  if (!fragmented_) return;
  for (auto& track : movie.tracks) {
    if (!track->hasEditList || track->edits.empty()) continue;
    model::EditSegment& last = track->edits.back();
    const model::Media& media = track->media;
    // Empty edits show no media, and at a rate other than one the media's length is not the edit's
    // length. The time scale is tested because the conversion below divides by it.
    if (last.trackDuration != 0 || last.isEmpty() || last.rate != model::kFixedOne || media.timeScale == 0) continue;
    const int64_t shown = media.samples.presentationEnd() - last.mediaTime;
    // With a media time scale of 90000, a movie time scale of 600, media ending at 900000 and an
    // edit starting at 90000, 810000 units are shown and the duration becomes 5400. Rounding up
    // keeps the end of the last sample inside the edit. An edit starting at or past the media's
    // end keeps its 0.
    if (shown > 0) last.trackDuration = model::rescale(shown, movie.timeScale, media.timeScale, model::Rounding::Up);
  }
}

}  // namespace qt::container
