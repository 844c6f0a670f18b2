#include "edit/chapters.h"

#include <algorithm>
#include <limits>
#include <vector>

#include "bytes/Endian.h"
#include "model/Media.h"

namespace qt::edit {
namespace {

constexpr uint32_t kChapterReference = model::fourcc("chap");
constexpr uint32_t kChapterList = model::fourcc("chpl");
constexpr int64_t kChapterListScale = 10'000'000;  // 'chpl' counts in 100 ns

// Whether a track's 'tref' names `id` among its chapter tracks. A damaged child ends the
// walk: what came before it still counts.
bool NamesChapterTrack(const model::Track& track, uint32_t id) {
  for (const model::KeptAtom& atom : track.kept) {
    const std::vector<uint8_t>& b = atom.bytes;
    if (atom.parent != model::fourcc("trak") || b.size() < 8 || bytes::loadU32(b.data() + 4) != model::fourcc("tref"))
      continue;
    for (size_t at = 8; at + 8 <= b.size();) {
      const uint32_t size = bytes::loadU32(b.data() + at);
      if (size < 8 || size > b.size() - at) break;
      if (bytes::loadU32(b.data() + at + 4) == kChapterReference)
        for (size_t i = at + 8; i + 4 <= at + size; i += 4)
          if (bytes::loadU32(b.data() + i) == id) return true;
      at += size;
    }
  }
  return false;
}

// One chapter as the track shows it: its sample, from start to end in movie time.
struct ShownChapter {
  uint32_t sample = 0;
  int64_t start = 0;
  int64_t end = 0;
};

// The samples the track's edits show, in track order, each run of one sample as one chapter.
// Time no sample covers (empty edits: material inserted without chapters) belongs to the
// chapter before it, or at the start to the first, as a chapter track from a writer always
// begins at 0; the track keeps its length.
std::vector<ShownChapter> ShownChapters(const model::Track& track, uint32_t movieScale) {
  const model::SampleTable& table = track.media.samples;
  const int64_t mediaScale = track.media.timeScale;
  std::vector<ShownChapter> shown;
  int64_t start = 0;
  for (const model::EditSegment& s : track.effectiveEdits(movieScale)) {
    const int64_t end = model::addClamped(start, s.trackDuration);
    auto add = [&](uint32_t sample, int64_t from, int64_t to) {
      from = std::max(from, start);
      to = std::min(to, end);
      if (to <= from) return;
      if (!shown.empty() && shown.back().sample == sample && shown.back().end == from)
        shown.back().end = to;
      else
        shown.push_back({sample, from, to});
    };
    if (s.isEmpty()) {
      // nothing shown
    } else if (s.rate <= 0) {
      // A dwell shows the one sample at its media time throughout.
      if (const std::optional<uint32_t> sample = table.sampleAtTime(s.mediaTime)) add(*sample, start, end);
    } else {
      const int64_t perMovie = static_cast<int64_t>(movieScale) * model::kFixedOne;
      const int64_t perMedia = mediaScale * s.rate;
      const int64_t mediaLength = model::rescale(s.trackDuration, perMedia, perMovie, model::Rounding::Up);
      const auto [first, last] = table.samplesOverlapping(s.mediaTime, mediaLength);
      for (uint32_t i = first; i < last; ++i) {
        const int64_t from = table.decodeTime(i), to = from + table.duration(i);
        add(i, start + model::rescale(from - s.mediaTime, perMovie, perMedia, model::Rounding::Nearest),
            start + model::rescale(to - s.mediaTime, perMovie, perMedia, model::Rounding::Nearest));
      }
    }
    start = end;
  }
  // Uncovered time joins the chapter before it; the same chapter on both sides of it is one.
  std::vector<ShownChapter> chapters;
  for (const ShownChapter& c : shown) {
    if (!chapters.empty() && chapters.back().sample == c.sample) {
      chapters.back().end = c.end;
      continue;
    }
    if (!chapters.empty()) chapters.back().end = c.start;
    chapters.push_back(c);
  }
  if (!chapters.empty()) {
    chapters.front().start = 0;
    chapters.back().end = std::max(chapters.back().end, start);
  }
  return chapters;
}

// 'chpl': version, flags, (from version 1) four reserved bytes, a count, then per chapter a
// 64-bit start and a title with a length byte.
struct ChapterList {
  std::vector<uint8_t> header;  // everything before the count
  struct Entry {
    int64_t start = 0;
    std::vector<uint8_t> title;  // with its length byte
  };
  std::vector<Entry> entries;
};

bool ParseChapterList(const std::vector<uint8_t>& data, ChapterList& list) {
  if (data.empty()) return false;
  const size_t countAt = data[0] == 0 ? 4 : 8;
  if (data.size() <= countAt) return false;
  list.header.assign(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(countAt));
  size_t at = countAt + 1;
  for (uint32_t i = 0; i < data[countAt]; ++i) {
    if (data.size() - at < 9) return false;
    const uint64_t start = bytes::loadU64(data.data() + at);
    const size_t length = data[at + 8];
    if (data.size() - at - 9 < length || start > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
      return false;
    list.entries.push_back({static_cast<int64_t>(start),
                            {data.begin() + static_cast<std::ptrdiff_t>(at + 8),
                             data.begin() + static_cast<std::ptrdiff_t>(at + 9 + length)}});
    at += 9 + length;
  }
  return true;
}

std::vector<uint8_t> WriteChapterList(const ChapterList& list) {
  std::vector<uint8_t> data = list.header;
  data.push_back(static_cast<uint8_t>(std::min<size_t>(list.entries.size(), 255)));
  for (size_t i = 0; i < list.entries.size() && i < 255; ++i) {
    uint8_t start[8];
    const uint64_t at = static_cast<uint64_t>(list.entries[i].start);
    bytes::storeU32(start, static_cast<uint32_t>(at >> 32));
    bytes::storeU32(start + 4, static_cast<uint32_t>(at));
    data.insert(data.end(), start, start + 8);
    data.insert(data.end(), list.entries[i].title.begin(), list.entries[i].title.end());
  }
  return data;
}

// The list's starts moved as the edit moved movie time (in 100 ns, like the list). A chapter
// ends where the next begins, the last at the movie's end.
void MoveChapterList(ChapterList& list, int64_t at, int64_t from, int64_t to, int64_t movieEnd) {
  std::stable_sort(list.entries.begin(), list.entries.end(),
                   [](const ChapterList::Entry& a, const ChapterList::Entry& b) { return a.start < b.start; });
  const int64_t oldEnd = at + from;
  std::vector<ChapterList::Entry> kept;
  for (size_t i = 0; i < list.entries.size(); ++i) {
    ChapterList::Entry e = list.entries[i];
    const int64_t end = i + 1 < list.entries.size() ? list.entries[i + 1].start : std::max(movieEnd, e.start);
    if (from == 0) {
      // Inserted time belongs to the chapter playing where it goes in: one that starts there
      // moves on, except the first, which takes material put in before it.
      if (e.start > at || (e.start == at && at > 0)) e.start += to;
    } else if (e.start >= oldEnd) {
      e.start += to - from;
    } else if (e.start >= at) {
      // Inside the span: a cut keeps only the chapter that goes on after it, from the cut
      // on; a rescale moves each start with the time it named.
      if (to == 0) {
        if (end <= oldEnd) continue;
        e.start = at;
      } else {
        e.start = at + model::rescale(e.start - at, to, from, model::Rounding::Nearest);
      }
    }
    if (!kept.empty() && kept.back().start == e.start) kept.pop_back();
    kept.push_back(std::move(e));
  }
  list.entries = std::move(kept);
}

}  // namespace

bool IsChapterTrack(const model::Movie& movie, const model::Track& track) {
  if (track.media.type() != model::fourcc("text") && track.media.type() != model::fourcc("sbtl")) return false;
  return std::any_of(movie.tracks.begin(), movie.tracks.end(),
                     [&](const auto& other) { return NamesChapterTrack(*other, track.id); });
}

void RestateChapterTrack(const model::Movie& movie, model::Track& track) {
  if (!IsChapterTrack(movie, track) || track.media.timeScale == 0 || track.media.samples.empty()) return;
  const uint32_t movieScale = std::max<uint32_t>(movie.timeScale, 1);
  const std::vector<ShownChapter> chapters = ShownChapters(track, movieScale);
  if (chapters.empty()) return;
  const model::SampleTable& old = track.media.samples;
  model::SampleTable fresh;
  int64_t mediaEnd = 0;
  for (const ShownChapter& c : chapters) {
    const int64_t end = model::rescale(c.end, track.media.timeScale, movieScale, model::Rounding::Nearest);
    // A chapter shorter than a media unit goes; the next one starts where it would have.
    if (end <= mediaEnd) continue;
    if (end - mediaEnd > std::numeric_limits<uint32_t>::max()) return;
    const model::SampleInfo info = old.sample(c.sample);
    model::SampleRun run;
    run.offset = info.offset;
    run.sampleSize = info.size;
    run.duration = static_cast<uint32_t>(end - mediaEnd);
    run.descriptionIndex = info.descriptionIndex;
    if (!fresh.append(run)) return;
    mediaEnd = end;
  }
  if (fresh.empty()) return;
  track.media.samples = std::move(fresh);
  // Copies elsewhere (the clipboard, an edit state) no longer hold the same samples.
  track.media.lineage = 0;
  track.edits = {model::EditSegment{chapters.back().end, 0, model::kFixedOne}};
  track.hasEditList = true;
}

void KeepChaptersTrue(movies::MovieRecord& record, const TimeChange& change) {
  model::Movie& movie = record.model;
  for (auto& track : movie.tracks) RestateChapterTrack(movie, *track);
  if (change.from == change.to) return;
  const int64_t scale = std::max<uint32_t>(movie.timeScale, 1);
  auto inList = [&](int64_t t) { return model::rescale(t, kChapterListScale, scale, model::Rounding::Nearest); };
  // The movie's end before the edit, which the last chapter ran to.
  const int64_t before = movie.duration() - change.to + change.from;
  for (model::UserDataItem& item : movie.userData.items) {
    if (item.type != kChapterList) continue;
    ChapterList list;
    if (!ParseChapterList(item.data, list)) continue;  // a list we cannot read stays as it was
    const int64_t at = inList(change.at);
    MoveChapterList(list, at, inList(change.at + change.from) - at, inList(change.at + change.to) - at, inList(before));
    item.data = WriteChapterList(list);
  }
}

}  // namespace qt::edit
