#include "container/MovieFile.h"

#include <cstring>
#include <limits>
#include <new>
#include <utility>

#include "bytes/Endian.h"
#include "bytes/Writer.h"
#include "container/FileIO.h"
#include "container/FileTypes.h"
#include "container/MovieAtom.h"
#include "container/MovieFragments.h"

namespace qt::container {

using model::fourcc;

namespace {

// A movie atom larger than this is not a movie we could hold (tens of millions of samples).
constexpr uint64_t kLargestMovieAtom = 256u << 20;

// More brands than any writer gives; a larger 'ftyp' is stepped over unread.
constexpr uint64_t kLargestFileType = 4096;

constexpr uint32_t kMovieType = fourcc("moov");
constexpr uint32_t kMediaDataType = fourcc("mdat");
constexpr uint32_t kFreeType = fourcc("free");
constexpr uint32_t kMovieFragmentType = fourcc("moof");
constexpr uint32_t kSegmentIndexType = fourcc("sidx");
constexpr uint32_t kFragmentRandomAccessType = fourcc("mfra");

class MemorySource {
 public:
  explicit MemorySource(std::span<const uint8_t> bytes) : bytes_(bytes) {}
  uint64_t size() const { return bytes_.size(); }
  Outcome readAt(uint64_t offset, void* out, size_t n) const {
    if (offset > bytes_.size() || n > bytes_.size() - offset) return {Status::eofErr, "a read ran past the end"};
    std::memcpy(out, bytes_.data() + offset, n);
    return {};
  }

 private:
  std::span<const uint8_t> bytes_;
};

class FileSource {
 public:
  FileSource(const RandomAccessFile& file, uint64_t size) : file_(file), size_(size) {}
  uint64_t size() const { return size_; }
  Outcome readAt(uint64_t offset, void* out, size_t n) const { return file_.readAt(offset, out, n); }

 private:
  const RandomAccessFile& file_;
  uint64_t size_;
};

template <class Source>
Outcome scanTopLevel(const Source& source, MovieFileLayout& layout) {
  layout = MovieFileLayout{};
  layout.fileSize = source.size();
  uint64_t pos = 0;
  uint64_t wideEnd = std::numeric_limits<uint64_t>::max();
  while (pos < layout.fileSize) {
    const uint64_t remaining = layout.fileSize - pos;
    // Fewer bytes than a header at the end: what a write cut off at its start leaves.
    if (remaining < 8) {
      layout.tornEnd = {{pos, remaining}, 0, 8, 8 - remaining};
      break;
    }
    uint8_t header[16];
    if (Outcome o = source.readAt(pos, header, 8); !o) return o;
    uint64_t size = bytes::loadU32(header);
    const uint32_t type = bytes::loadU32(header + 4);
    uint64_t headerSize = 8;
    if (size == 1) {
      if (remaining < 16) {
        layout.tornEnd = {{pos, remaining}, type, 16, 16 - remaining};
        break;
      }
      if (Outcome o = source.readAt(pos + 8, header + 8, 8); !o) return o;
      size = static_cast<uint64_t>(bytes::loadU32(header + 8)) << 32 | bytes::loadU32(header + 12);
      headerSize = 16;
    } else if (size == 0) {
      size = remaining;
      layout.openEndedAtom = {pos, size};
      layout.wideBeforeOpenEndedAtom = wideEnd == pos;
    }
    if (size < headerSize) return {Status::badPublicMovieAtom, "a top-level atom smaller than its header"};
    if (size > remaining && type == kMediaDataType) {
      // Media data cut off at the end of the file: what is there can still be shown.
      layout.cutShort.mediaData = {pos, remaining};
      layout.cutShort.headerSize = static_cast<uint32_t>(headerSize);
      layout.cutShort.missingBytes = size - remaining;
      size = remaining;
    }
    if (size > remaining) {
      // Any other atom running past the end is the last one, and left out: a file whose new
      // movie atom was being appended when the disk filled or the process died still holds
      // the movie it had, and a file damaged at its end reads as far as it is whole.
      layout.tornEnd = {{pos, remaining}, type, static_cast<uint32_t>(headerSize), size - remaining};
      break;
    }
    if (type == kMovieType) {
      if (!layout.movieAtom.present()) layout.movieAtom = {pos, size};
      layout.movieAtoms.push_back({pos, size});
    }
    if (type == kMediaDataType) layout.mediaData.push_back({pos, size});
    if (type == kMovieFragmentType) layout.movieFragments.push_back({pos, size});
    if (type == kSegmentIndexType || type == kFragmentRandomAccessType) layout.fragmentIndexes.push_back({pos, size});
    if (type == fourcc("ftyp") && !layout.hasFileType) {
      layout.hasFileType = true;
      layout.fileType = {pos, size};
    }
    if (type == kFreeType && headerSize == 8 && size >= 8) layout.freeSpace.push_back({pos, size});
    if (type == fourcc("wide") && size == 8) wideEnd = pos + size;
    pos += size;
  }
  if (!layout.movieAtom.present()) {
    // Without a movie, the end cut off is the likelier fault to name.
    if (layout.tornEnd.present() && layout.tornEnd.type == 0)
      return {Status::badPublicMovieAtom, "the file ends inside an atom header"};
    if (layout.tornEnd.present())
      return {Status::badPublicMovieAtom, "the file ends inside its '" + fourccText(layout.tornEnd.type) + "' atom"};
    return {Status::noMovieFound, "the file holds no movie atom"};
  }
  return {};
}

// A file cut short keeps, in each track whose media lies in it, the samples before the first
// one that is not wholly in the file; the edits then end where the media does. Returns how
// many samples were left out.
uint32_t keepSamplesInFile(model::Movie& movie, uint64_t fileSize) {
  uint32_t leftOut = 0;
  for (auto& track : movie.tracks) {
    model::Media& media = track->media;
    const uint32_t count = media.samples.sampleCount();
    uint32_t present = 0;
    for (; present < count; ++present) {
      const model::SampleDescription* d = media.description(media.samples.descriptionIndex(present));
      const model::DataReference* ref = d ? media.dataReference(d->dataRefIndex) : nullptr;
      if (!ref || !ref->isSelf()) continue;
      const uint64_t offset = media.samples.offset(present);
      if (offset > fileSize || media.samples.size(present) > fileSize - offset) break;
    }
    if (present == count) continue;
    model::SampleTable kept;
    if (!kept.assign(model::firstSamplesOf(media.samples.tables(), present),
                     static_cast<uint32_t>(media.descriptions.size()), nullptr))
      continue;  // left as it was: the check of the chunks below refuses it
    media.samples = std::move(kept);
    track->clipEditsToMedia(movie.timeScale);
    leftOut += count - present;
  }
  return leftOut;
}

// Edits that show media past its end would have every later step work with times no sample
// has (and, at the limits of 64-bit time, overflow): they end where the media does. Edits that
// reach past it by less than a movie time unit, as rounding leaves them, stay. Media without
// samples keeps its edits, which show nothing either way. Returns the tracks changed.
uint32_t clampEditsToMedia(model::Movie& movie) {
  uint32_t changed = 0;
  for (auto& track : movie.tracks) {
    if (!track->hasEditList || track->media.samples.empty()) continue;
    const model::EditList before = track->edits;
    track->clipEditsToMedia(movie.timeScale);
    if (!(std::as_const(track->edits) == before)) ++changed;
  }
  return changed;
}

// Chunks in the file itself must lie inside it: anything else is a cut-off file.
Outcome checkOwnChunks(const model::Movie& movie, uint64_t fileSize) {
  for (const auto& track : movie.tracks) {
    const model::Media& media = track->media;
    const uint32_t chunks = media.samples.chunkCount();
    for (uint32_t c = 0; c < chunks; ++c) {
      model::ChunkInfo chunk = media.samples.chunk(c);
      const model::SampleDescription* d = media.description(chunk.descriptionIndex);
      const model::DataReference* ref = d ? media.dataReference(d->dataRefIndex) : nullptr;
      if (ref && ref->isSelf() && (chunk.offset > fileSize || chunk.byteSize > fileSize - chunk.offset))
        return {Status::badPublicMovieAtom, "sample data lies past the end of the file"};
    }
  }
  return {};
}

template <class Source>
Outcome readFragments(const Source& source, const MovieFileLayout& layout, model::Movie& movie) {
  FragmentReader reader;
  if (Outcome o = reader.begin(movie); !o) return o;
  if (!reader.fragmented()) return {};
  // A file cut short in its last media data keeps what it still holds, fragments' samples
  // as the movie atom's: those past the end are left out after reading, not refused.
  const uint64_t dataEnd = layout.cutShort.present() ? std::numeric_limits<uint64_t>::max() : layout.fileSize;
  std::vector<uint8_t> bytes;
  for (const AtomLocation& fragment : layout.movieFragments) {
    if (fragment.size > kLargestMovieAtom) return {Status::memFullErr, "a movie fragment atom is too large to hold"};
    try {
      bytes.resize(static_cast<size_t>(fragment.size));
    } catch (const std::bad_alloc&) {
      return {Status::memFullErr, "no memory for a movie fragment atom"};
    }
    if (Outcome o = source.readAt(fragment.offset, bytes.data(), bytes.size()); !o) return o;
    if (Outcome o = reader.read(bytes, fragment.offset, dataEnd, movie); !o) return o;
  }
  reader.finish(movie);
  return {};
}

template <class Source>
Outcome readMovieAt(const Source& source, MovieFileLayout& layout, AtomLocation atom, model::Movie& parsed) {
  if (atom.size > kLargestMovieAtom) return {Status::memFullErr, "the movie atom is too large to hold"};
  std::vector<uint8_t> bytes;
  try {
    bytes.resize(static_cast<size_t>(atom.size));
  } catch (const std::bad_alloc&) {
    return {Status::memFullErr, "no memory for the movie atom"};
  }
  if (Outcome o = source.readAt(atom.offset, bytes.data(), bytes.size()); !o) return o;
  if (Outcome o = parseMovieAtom(bytes, parsed); !o) return o;
  if (layout.fileType.present() && layout.fileType.size <= kLargestFileType) {
    // Brands that do not read are no reason to refuse the movie: it is then written as ours.
    std::vector<uint8_t> fileType(static_cast<size_t>(layout.fileType.size));
    if (source.readAt(layout.fileType.offset, fileType.data(), fileType.size()))
      parseFileType(fileType, parsed.fileType);
  }
  if (Outcome o = readFragments(source, layout, parsed); !o) return o;
  if (layout.cutShort.present()) layout.cutShort.samplesLeftOut = keepSamplesInFile(parsed, layout.fileSize);
  layout.tracksWithEditsPastMedia = clampEditsToMedia(parsed);
  return checkOwnChunks(parsed, layout.fileSize);
}

template <class Source>
Outcome readMovie(const Source& source, model::Movie& movie, MovieFileLayout* layoutOut) {
  MovieFileLayout layout;
  if (Outcome o = scanTopLevel(source, layout); !o) return o;
  // The first movie atom that reads is the movie; one that does not (a junk copy left before
  // the real one) does not hide a later one. With none, the first one's fault is the answer.
  Outcome first;
  for (size_t i = 0; i < layout.movieAtoms.size(); ++i) {
    model::Movie parsed;
    Outcome o = readMovieAt(source, layout, layout.movieAtoms[i], parsed);
    if (o) {
      layout.movieAtom = layout.movieAtoms[i];
      movie = std::move(parsed);
      if (layoutOut) *layoutOut = layout;
      return {};
    }
    if (i == 0) first = o;
  }
  return first;
}

// The changes one commit makes to a file, kept so that a failure at any step puts the file
// back byte for byte at its old length: what each write covers of the file as it was is read
// first. Every write a commit makes goes through it.
class FileChanges {
 public:
  explicit FileChanges(RandomAccessFile& file) : file_(file) {}
  Outcome begin() {
    if (Outcome o = file_.size(oldSize_); !o) return o;
    keptUpTo_ = oldSize_;
    return {};
  }

  RandomAccessFile& file() { return file_; }

  Outcome write(uint64_t offset, const void* data, size_t n) {
    if (Outcome o = keep(offset, n); !o) return o;
    return file_.writeAt(offset, data, n);
  }
  Outcome truncate(uint64_t size) {
    if (size < keptUpTo_) {
      if (Outcome o = keep(size, static_cast<size_t>(keptUpTo_ - size)); !o) return o;
      keptUpTo_ = size;  // what lay past it is kept already
    }
    return file_.truncate(size);
  }

  // Passes a failure on, once the file is as it was; a failure to put it back (the disk gone)
  // cannot be helped, and the first failure is still the one the caller hears of.
  Outcome undo(Outcome failure) {
    announceRollback();
    file_.truncate(oldSize_);
    for (auto kept = saved_.rbegin(); kept != saved_.rend(); ++kept)
      file_.putBack(kept->offset, kept->bytes.data(), kept->bytes.size());
    file_.syncUngated();
    saved_.clear();
    return failure;
  }

 private:
  struct Saved {
    uint64_t offset;
    std::vector<uint8_t> bytes;
  };

  Outcome keep(uint64_t offset, size_t n) {
    if (offset >= keptUpTo_ || n == 0) return {};
    Saved saved{offset, std::vector<uint8_t>(static_cast<size_t>(std::min<uint64_t>(n, keptUpTo_ - offset)))};
    if (Outcome o = file_.readAt(offset, saved.bytes.data(), saved.bytes.size()); !o) return o;
    saved_.push_back(std::move(saved));
    return {};
  }

  RandomAccessFile& file_;
  uint64_t oldSize_ = 0;
  uint64_t keptUpTo_ = 0;  // the old bytes from here on are saved (a truncation cut them off)
  std::vector<Saved> saved_;
};

Outcome closeCutShortMediaData(FileChanges& changes, MovieFileLayout& layout) {
  MovieFileLayout::CutShort& cut = layout.cutShort;
  if (!cut.present()) return {};
  uint8_t size[8];
  if (cut.headerSize == 16) {
    bytes::storeU32(size, static_cast<uint32_t>(cut.mediaData.size >> 32));
    bytes::storeU32(size + 4, static_cast<uint32_t>(cut.mediaData.size));
    if (Outcome o = changes.write(cut.mediaData.offset + 8, size, 8); !o) return o;
  } else {
    bytes::storeU32(size, static_cast<uint32_t>(cut.mediaData.size));
    if (Outcome o = changes.write(cut.mediaData.offset, size, 4); !o) return o;
  }
  cut = {};
  return {};
}

// A torn last atom becomes free space of the size the file holds of it; a few bytes that do
// not make a header (or a 64-bit header cut off) are cut off, no reader could use them.
Outcome closeTornEnd(FileChanges& changes, MovieFileLayout& layout) {
  MovieFileLayout::TornEnd& torn = layout.tornEnd;
  if (!torn.present()) return {};
  if (torn.type == 0 || torn.atom.size < torn.headerSize) {
    if (Outcome o = changes.truncate(torn.atom.offset); !o) return o;
    layout.fileSize = torn.atom.offset;
  } else if (torn.headerSize == 16) {
    uint8_t header[12];
    bytes::storeU32(header, kFreeType);
    bytes::storeU32(header + 4, static_cast<uint32_t>(torn.atom.size >> 32));
    bytes::storeU32(header + 8, static_cast<uint32_t>(torn.atom.size));
    if (Outcome o = changes.write(torn.atom.offset + 4, header, 12); !o) return o;
  } else {
    uint8_t header[8];
    bytes::storeU32(header, static_cast<uint32_t>(torn.atom.size));
    bytes::storeU32(header + 4, kFreeType);
    if (Outcome o = changes.write(torn.atom.offset, header, 8); !o) return o;
  }
  torn = {};
  return {};
}

Outcome closeCutShortEnd(FileChanges& changes, MovieFileLayout& layout) {
  if (Outcome o = closeCutShortMediaData(changes, layout); !o) return o;
  return closeTornEnd(changes, layout);
}

Outcome closeOpenEndedAtom(FileChanges& changes, MovieFileLayout& layout) {
  const AtomLocation atom = layout.openEndedAtom;
  if (!atom.present()) return {};
  if (atom.size <= std::numeric_limits<uint32_t>::max()) {
    uint8_t size[4];
    bytes::storeU32(size, static_cast<uint32_t>(atom.size));
    if (Outcome o = changes.write(atom.offset, size, 4); !o) return o;
  } else {
    if (!layout.wideBeforeOpenEndedAtom || atom.offset < 8)
      return {Status::ioErr, "an open-ended atom over 4 GB with no 'wide' atom before it cannot be closed in place"};
    // Its contents stay where they are: 'wide' and the old header make the new header.
    uint8_t header[16];
    if (Outcome o = changes.file().readAt(atom.offset + 4, header + 4, 4); !o) return o;  // its type
    bytes::storeU32(header, 1);
    bytes::storeU32(header + 8, static_cast<uint32_t>((atom.size + 8) >> 32));
    bytes::storeU32(header + 12, static_cast<uint32_t>(atom.size + 8));
    if (Outcome o = changes.write(atom.offset - 8, header, 16); !o) return o;
    for (AtomLocation& media : layout.mediaData)
      if (media.offset == atom.offset) media = {atom.offset - 8, atom.size + 8};
  }
  layout.openEndedAtom = {};
  layout.wideBeforeOpenEndedAtom = false;
  return {};
}

// The media appended before a movie atom that refers to it must reach the disk first: the
// disk may write blocks in any order, and an atom that lands without its media names bytes
// that are not there.
Outcome appendMovieAtom(FileChanges& changes, const std::vector<uint8_t>& atom, MovieFileLayout& layout) {
  if (Outcome o = changes.file().sync(); !o) return o;
  if (Outcome o = closeOpenEndedAtom(changes, layout); !o) return o;
  if (Outcome o = changes.write(layout.fileSize, atom.data(), atom.size()); !o) return o;
  layout.movieAtom = {layout.fileSize, atom.size()};
  layout.movieAtoms.push_back(layout.movieAtom);
  layout.fileSize += atom.size();
  return changes.file().sync();
}

// An ISO file whose movie now holds what only QuickTime files carry says it is a QuickTime
// file: its major brand and minor version are rewritten where they are, so that the atom
// keeps its size; the compatible brands stay. Done after the movie is written, so that a
// crash here leaves a readable file that only names the older kind.
Outcome markQuickTimeIfNeeded(FileChanges& changes, const model::Movie& movie, const MovieFileLayout& layout) {
  if (!layout.fileType.present() || layout.fileType.size < 16 || !usesQuickTimeOnly(movie)) return {};
  uint8_t brands[8];
  if (Outcome o = changes.file().readAt(layout.fileType.offset + 8, brands, 8); !o) return o;
  if (bytes::loadU32(brands) == fourcc("qt  ")) return {};
  const model::FileType quickTime = quickTimeFileType();
  bytes::storeU32(brands, quickTime.majorBrand);
  bytes::storeU32(brands + 4, quickTime.minorVersion);
  if (Outcome o = changes.write(layout.fileType.offset + 8, brands, 8); !o) return o;
  return changes.file().sync();
}

// Runs a commit's steps; on a failure the file is put back and the layout is as it was.
template <class Steps>
Outcome commitChanges(RandomAccessFile& file, MovieFileLayout& layout, Steps steps) {
  FileChanges changes(file);
  if (Outcome o = changes.begin(); !o) return o;
  const MovieFileLayout before = layout;
  Outcome o = steps(changes);
  if (!o) {
    layout = before;
    return changes.undo(o);
  }
  return o;
}

}  // namespace

Outcome closeOpenEndedAtom(RandomAccessFile& file, MovieFileLayout& layout) {
  return commitChanges(file, layout, [&](FileChanges& changes) { return closeOpenEndedAtom(changes, layout); });
}

Outcome closeCutShortEnd(RandomAccessFile& file, MovieFileLayout& layout) {
  return commitChanges(file, layout, [&](FileChanges& changes) { return closeCutShortEnd(changes, layout); });
}

Outcome readMovieFile(const std::string& path, model::Movie& movie, MovieFileLayout* layout) {
  RandomAccessFile file;
  if (Outcome o = RandomAccessFile::open(path, RandomAccessFile::Mode::Read, file); !o) return o;
  uint64_t size = 0;
  if (Outcome o = file.size(size); !o) return o;
  return readMovie(FileSource(file, size), movie, layout);
}

Outcome readMovieFile(const RandomAccessFile& file, model::Movie& movie, MovieFileLayout* layout) {
  uint64_t size = 0;
  if (Outcome o = file.size(size); !o) return o;
  return readMovie(FileSource(file, size), movie, layout);
}

Outcome readMovieFileBytes(std::span<const uint8_t> bytes, model::Movie& movie, MovieFileLayout* layout) {
  return readMovie(MemorySource(bytes), movie, layout);
}

namespace {

// Whether any sample data in the movie's own file lies inside the span: writers are not
// bound to keep media out of atoms they call free.
bool holdsSamples(const model::Movie& movie, const AtomLocation& span) {
  for (const auto& track : movie.tracks) {
    const model::Media& media = track->media;
    for (uint32_t c = 0; c < media.samples.chunkCount(); ++c) {
      const model::ChunkInfo chunk = media.samples.chunk(c);
      const model::SampleDescription* d = media.description(chunk.descriptionIndex);
      const model::DataReference* ref = d ? media.dataReference(d->dataRefIndex) : nullptr;
      if (ref && ref->isSelf() && chunk.byteSize > 0 && chunk.offset < span.offset + span.size &&
          span.offset < chunk.offset + chunk.byteSize)
        return true;
    }
  }
  return false;
}

// A free atom the new movie atom can take: all of it, or its start with at least a free
// atom's header left over.
const AtomLocation* freeSpaceFor(const MovieFileLayout& layout, const model::Movie& movie, uint64_t size) {
  const AtomLocation* best = nullptr;
  for (const AtomLocation& space : layout.freeSpace) {
    if (space.size != size && space.size < size + 8) continue;
    if (best != nullptr && space.size >= best->size) continue;
    if (holdsSamples(movie, space)) continue;
    best = &space;
  }
  return best;
}

// Writes the atom into free space so that the space reads as free until its last step, a
// header write of eight bytes, makes it a movie atom.
Outcome writeIntoFreeSpace(FileChanges& changes, const std::vector<uint8_t>& atom, AtomLocation space) {
  if (atom.size() < space.size) {
    uint8_t rest[8];
    bytes::storeU32(rest, static_cast<uint32_t>(space.size - atom.size()));
    bytes::storeU32(rest + 4, kFreeType);
    if (Outcome o = changes.write(space.offset + atom.size(), rest, 8); !o) return o;
  }
  if (Outcome o = changes.write(space.offset + 8, atom.data() + 8, atom.size() - 8); !o) return o;
  if (atom.size() < space.size) {
    // The space's own header first shrinks it to the new atom's size, still free...
    uint8_t header[8];
    bytes::storeU32(header, static_cast<uint32_t>(atom.size()));
    bytes::storeU32(header + 4, kFreeType);
    if (Outcome o = changes.write(space.offset, header, 8); !o) return o;
  }
  // ...then one write names it, once the body is on the disk.
  if (Outcome o = changes.file().sync(); !o) return o;
  return changes.write(space.offset, atom.data(), 8);
}

// The atoms of a fragmented file that describe samples apart from the movie atom: its
// fragments, and the indexes that lead readers to them (only where there are fragments).
std::vector<AtomLocation> fragmentAtoms(const MovieFileLayout& layout) {
  std::vector<AtomLocation> atoms;
  if (layout.movieFragments.empty()) return atoms;
  atoms = layout.movieFragments;
  atoms.insert(atoms.end(), layout.fragmentIndexes.begin(), layout.fragmentIndexes.end());
  return atoms;
}

bool isFragmentAtomType(uint32_t type) {
  return type == kMovieFragmentType || type == kSegmentIndexType || type == kFragmentRandomAccessType;
}

Outcome checkFragmentsInPlace(const RandomAccessFile& file, const MovieFileLayout& layout) {
  for (const AtomLocation& atom : fragmentAtoms(layout)) {
    uint8_t header[8];
    if (atom.offset > layout.fileSize || atom.size > layout.fileSize - atom.offset ||
        !file.readAt(atom.offset, header, 8) || !isFragmentAtomType(bytes::loadU32(header + 4)))
      return {Status::paramErr, "the file no longer has its movie fragments where they were read"};
  }
  return {};
}

// After the new movie atom took over every sample: each fragment becomes free space with one
// write of four bytes, so that a crash part way leaves a file whose movie atom still holds
// every sample (readers take no 'moof' for samples without an 'mvex').
Outcome retireFragments(FileChanges& changes, MovieFileLayout& layout) {
  RandomAccessFile& file = changes.file();
  uint8_t freeType[4];
  bytes::storeU32(freeType, kFreeType);
  for (const AtomLocation& atom : fragmentAtoms(layout)) {
    uint8_t header[8];
    if (Outcome o = file.readAt(atom.offset, header, 8); !o) return o;
    if (Outcome o = changes.write(atom.offset + 4, freeType, 4); !o) return o;
    if (atom.size <= std::numeric_limits<uint32_t>::max() && bytes::loadU32(header) == atom.size)
      layout.freeSpace.push_back(atom);
  }
  if (layout.movieFragments.empty()) return {};
  layout.movieFragments.clear();
  layout.fragmentIndexes.clear();
  return file.sync();
}

// Whether another movie atom that readers would take before the one at `written` parses: the
// movie read was the first that did, so only one after it can.
bool hiddenByAnotherMovie(const RandomAccessFile& file, const MovieFileLayout& layout, AtomLocation old,
                          AtomLocation written) {
  for (const AtomLocation& other : layout.movieAtoms) {
    if (other.offset <= old.offset || other.offset >= written.offset) continue;
    MovieFileLayout scratch = layout;
    model::Movie parsed;
    if (readMovieAt(FileSource(file, layout.fileSize), scratch, other, parsed)) return true;
  }
  return false;
}

Outcome writeMovieAtomIntoFile(FileChanges& changes, const model::Movie& movie, MovieFileLayout& layout) {
  RandomAccessFile& file = changes.file();
  const std::vector<uint8_t> atom = serializeMovieAtom(movie);
  if (!layout.movieAtom.present()) return appendMovieAtom(changes, atom, layout);

  const AtomLocation old = layout.movieAtom;
  uint8_t header[8];
  if (old.offset > layout.fileSize || old.size > layout.fileSize - old.offset ||
      !file.readAt(old.offset, header, 8) || bytes::loadU32(header + 4) != kMovieType)
    return {Status::paramErr, "the file no longer has its movie atom where it was read"};
  if (Outcome o = checkFragmentsInPlace(file, layout); !o) return o;
  if (atom.size() > std::numeric_limits<uint32_t>::max()) return {Status::memFullErr, "the movie atom is too large"};
  if (atom.size() == old.size) {
    // Saving what the file already holds changes nothing (but fragments a stopped save left).
    std::vector<uint8_t> current(atom.size());
    if (file.readAt(old.offset, current.data(), current.size()) && current == atom)
      return retireFragments(changes, layout);
  }

  const AtomLocation* space = freeSpaceFor(layout, movie, atom.size());
  const AtomLocation target =
      space ? AtomLocation{space->offset, atom.size()} : AtomLocation{layout.fileSize, atom.size()};
  if (hiddenByAnotherMovie(file, layout, old, target))
    return {Status::paramErr, "the file holds a second movie after the one read, which readers would take instead"};

  // The media this movie refers to is on the disk before the atom that refers to it; the
  // new atom is before the old one is retired; and the retiring before the save returns.
  if (Outcome o = file.sync(); !o) return o;
  if (space) {
    const AtomLocation taken = *space;
    if (Outcome o = writeIntoFreeSpace(changes, atom, taken); !o) return o;
    std::erase_if(layout.freeSpace, [&](const AtomLocation& s) { return s.offset == taken.offset; });
    if (taken.size > atom.size()) layout.freeSpace.push_back({taken.offset + atom.size(), taken.size - atom.size()});
  } else {
    if (Outcome o = closeOpenEndedAtom(changes, layout); !o) return o;
    if (Outcome o = changes.write(target.offset, atom.data(), atom.size()); !o) return o;
    layout.fileSize = target.offset + atom.size();
  }
  // The new movie is whole in the file: the old one may go, and only it.
  if (Outcome o = file.sync(); !o) return o;
  uint8_t freeType[4];
  bytes::storeU32(freeType, kFreeType);
  if (Outcome o = changes.write(old.offset + 4, freeType, 4); !o) return o;
  if (old.size <= std::numeric_limits<uint32_t>::max() && bytes::loadU32(header) == old.size) layout.freeSpace.push_back(old);
  if (layout.openEndedAtom.offset == old.offset) layout.openEndedAtom = {};
  std::erase_if(layout.movieAtoms, [&](const AtomLocation& a) { return a.offset == old.offset; });
  layout.movieAtoms.push_back(target);
  layout.movieAtom = target;
  if (Outcome o = file.sync(); !o) return o;
  return retireFragments(changes, layout);
}

}  // namespace

Outcome writeMovieIntoFile(const std::string& path, const model::Movie& movie, MovieFileLayout& layout) {
  RandomAccessFile file;
  if (Outcome o = RandomAccessFile::open(path, RandomAccessFile::Mode::ReadWrite, file); !o) return o;
  return writeMovieIntoFile(file, movie, layout);
}

Outcome writeMovieIntoFile(RandomAccessFile& file, const model::Movie& movie, MovieFileLayout& layout) {
  if (Outcome o = file.size(layout.fileSize); !o) return o;
  return commitChanges(file, layout, [&](FileChanges& changes) {
    if (Outcome o = closeCutShortEnd(changes, layout); !o) return o;
    if (Outcome o = writeMovieAtomIntoFile(changes, movie, layout); !o) return o;
    return markQuickTimeIfNeeded(changes, movie, layout);
  });
}

Outcome appendMovieToFile(const std::string& path, const model::Movie& movie, MovieFileLayout& layout) {
  RandomAccessFile file;
  if (Outcome o = RandomAccessFile::open(path, RandomAccessFile::Mode::ReadWrite, file); !o) return o;
  return appendMovieToFile(file, movie, layout);
}

Outcome appendMovieToFile(RandomAccessFile& file, const model::Movie& movie, MovieFileLayout& layout) {
  if (Outcome o = file.size(layout.fileSize); !o) return o;
  return commitChanges(file, layout, [&](FileChanges& changes) {
    if (Outcome o = closeCutShortEnd(changes, layout); !o) return o;
    if (Outcome o = appendMovieAtom(changes, serializeMovieAtom(movie), layout); !o) return o;
    return markQuickTimeIfNeeded(changes, movie, layout);
  });
}

std::vector<uint8_t> fileTypeAtom() { return fileTypeAtom(quickTimeFileType()); }

std::vector<uint8_t> mediaDataHeader(uint64_t payload) {
  bytes::Writer w;
  if (payload <= std::numeric_limits<uint32_t>::max() - 8) {
    w.u32(static_cast<uint32_t>(payload + 8));
    w.u32(kMediaDataType);
  } else {
    w.u32(1);
    w.u32(kMediaDataType);
    w.u64(payload + 16);
  }
  return w.release();
}

}  // namespace qt::container
