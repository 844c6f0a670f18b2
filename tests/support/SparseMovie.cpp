/*
 * Copies a small movie into a sparse file with a large unwritten gap before its media, and
 * corrects the chunk offsets to match. walk splits bytes into atoms; makeSparseMovie picks out the
 * three it needs and has rewrite rebuild the movie atom, while a Rewrite carries the offsets in
 * and the failure flags out. The rebuild runs twice, because the movie atom's own size can move
 * the media. The pieces are then written at computed positions with writeAt.
 */
#include "support/SparseMovie.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <limits>
#include <span>
#include <vector>

namespace qt::container::test {
namespace {

using Bytes = std::vector<uint8_t>;

uint32_t load32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 |
         p[3];
}
uint64_t load64(const uint8_t* p) { return static_cast<uint64_t>(load32(p)) << 32 | load32(p + 4); }
void put32(Bytes& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(v >> shift));
}
void put64(Bytes& out, uint64_t v) {
  put32(out, static_cast<uint32_t>(v >> 32));
  put32(out, static_cast<uint32_t>(v));
}
constexpr uint32_t code(const char (&c)[5]) {
  return static_cast<uint32_t>(c[0]) << 24 | static_cast<uint32_t>(c[1]) << 16 | static_cast<uint32_t>(c[2]) << 8 |
         static_cast<uint32_t>(c[3]);
}

struct Atom {
  uint32_t type = 0;
  uint64_t offset = 0;  // in the span walked
  std::span<const uint8_t> whole, body;
};

// Splits one level of atoms, without going into them. The spans point into bytes, which must
// outlive the list; after a false return the list can still hold the atoms found before the bad
// one.
bool walk(std::span<const uint8_t> bytes, std::vector<Atom>& atoms) {
  for (uint64_t pos = 0; pos < bytes.size();) {
    if (bytes.size() - pos < 8) return false;
    uint64_t size = load32(&bytes[pos]);
    size_t header = 8;
    if (size == 1) {
      if (bytes.size() - pos < 16) return false;
      size = load64(&bytes[pos + 8]);
      header = 16;
    } else if (size == 0) {
      size = bytes.size() - pos;
    }
    if (size < header || size > bytes.size() - pos) return false;
    const auto whole = bytes.subspan(pos, size);
    atoms.push_back({load32(&bytes[pos + 4]), pos, whole, whole.subspan(header)});
    pos += size;
  }
  return true;
}

Bytes atomOf(uint32_t type, const Bytes& body) {
  Bytes out;
  put32(out, static_cast<uint32_t>(body.size() + 8));
  put32(out, type);
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

struct Rewrite {
  uint64_t delta = 0;      // what every chunk offset moves by
  uint64_t holeStart = 0;  // where the hole begins in the new file
  SparseMovieLayout layout;
  bool timecodeTookHole = false;
  bool failed = false;
};

// Takes the body of a 'trak', not the whole atom. The type sits 8 bytes into the 'hdlr' body, and
// only an 'hdlr' directly under 'mdia' is looked at, not one deeper in 'minf'. 0 means none was
// found.
uint32_t handlerOf(std::span<const uint8_t> trak) {
  std::vector<Atom> atoms;
  if (!walk(trak, atoms)) return 0;
  for (const Atom& a : atoms) {
    if (a.type != code("mdia")) continue;
    std::vector<Atom> media;
    if (!walk(a.body, media)) return 0;
    for (const Atom& m : media)
      if (m.type == code("hdlr") && m.body.size() >= 12) return load32(&m.body[8]);
  }
  return 0;
}

Bytes rewrite(const Atom& atom, Rewrite& r, bool ownsHole);

Bytes rewriteChildren(std::span<const uint8_t> body, Rewrite& r, bool ownsHole) {
  std::vector<Atom> atoms;
  if (!walk(body, atoms)) {
    // The empty result looks like an atom without children, so r.failed must be checked before the
    // rebuilt bytes are used.
    r.failed = true;
    return {};
  }
  Bytes out;
  for (const Atom& a : atoms) {
    const Bytes child = rewrite(a, r, ownsHole);
    out.insert(out.end(), child.begin(), child.end());
  }
  return out;
}

Bytes rewrite(const Atom& atom, Rewrite& r, bool ownsHole) {
  const uint32_t t = atom.type;
  if (t == code("trak")) {
    // Ownership is decided once per track and passed down to its sample tables. It needs a nonzero
    // timecodeSamples, which keeps the divisions by n below from dividing by zero.
    const bool owns = r.layout.timecodeSamples != 0 && handlerOf(atom.body) == code("tmcd");
    return atomOf(t, rewriteChildren(atom.body, r, owns));
  }
  if (t == code("moov") || t == code("mdia") || t == code("minf") || t == code("stbl"))
    return atomOf(t, rewriteChildren(atom.body, r, ownsHole));
  const uint32_t n = r.layout.timecodeSamples;
  if (t == code("stco") || t == code("co64")) {
    const size_t width = t == code("stco") ? 4 : 8;
    const uint32_t count = atom.body.size() >= 8 ? load32(&atom.body[4]) : 0;
    // The 64-bit arithmetic keeps a huge count from wrapping and passing the size test. A track
    // that owns the hole must have a single chunk, as its one offset becomes the start of the
    // hole.
    if (atom.body.size() < 8 + uint64_t{count} * width || (ownsHole && count != 1)) {
      r.failed = true;
      return {};
    }
    std::vector<uint64_t> offsets;
    for (uint32_t i = 0; i < count; ++i) {
      const uint8_t* p = &atom.body[8 + i * width];
      // delta is unsigned and wraps when media moves toward the start of the file; adding it wraps
      // back to the right offset.
      offsets.push_back(ownsHole ? r.holeStart : (width == 4 ? load32(p) : load64(p)) + r.delta);
    }
    r.timecodeTookHole = r.timecodeTookHole || ownsHole;
    // One offset above 4294967295 switches the whole table to 8-byte entries; a 'co64' source
    // whose new offsets all fit comes back as 'stco'.
    bool wide = false;
    for (uint64_t o : offsets) wide = wide || o > std::numeric_limits<uint32_t>::max();
    Bytes body;
    put32(body, 0);
    put32(body, count);
    for (uint64_t o : offsets) wide ? put64(body, o) : put32(body, static_cast<uint32_t>(o));
    return atomOf(wide ? code("co64") : code("stco"), body);
  }
  if (ownsHole && t == code("stts")) {
    // The track keeps its total duration, shared evenly: 600 units over 4 samples gives one entry
    // of 4 samples at 150 each. A total that is zero or does not divide sets failed.
    uint64_t duration = 0;
    const uint32_t entries = atom.body.size() >= 8 ? load32(&atom.body[4]) : 0;
    for (uint32_t i = 0; i < entries && 8 + (i + 1) * 8 <= atom.body.size(); ++i)
      duration += uint64_t{load32(&atom.body[8 + i * 8])} * load32(&atom.body[12 + i * 8]);
    if (duration == 0 || duration % n != 0) r.failed = true;
    Bytes body;
    put32(body, 0);
    put32(body, 1);
    put32(body, n);
    put32(body, static_cast<uint32_t>(duration / n));
    return atomOf(t, body);
  }
  if (ownsHole && t == code("stsz")) {
    Bytes body;
    put32(body, 0);
    put32(body, static_cast<uint32_t>(r.layout.hole / n));
    put32(body, n);
    return atomOf(t, body);
  }
  if (ownsHole && t == code("stsc")) {
    Bytes body;
    put32(body, 0);
    put32(body, 1);
    put32(body, 1);
    put32(body, n);
    put32(body, 1);
    return atomOf(t, body);
  }
  return Bytes(atom.whole.begin(), atom.whole.end());
}

// pwrite may write less than asked, so the loop goes on from where it stopped. Writing past the
// end of the file leaves the skipped bytes as a hole.
bool writeAt(int fd, uint64_t offset, const uint8_t* data, size_t n) {
  while (n > 0) {
    const ssize_t put = ::pwrite(fd, data, n, static_cast<off_t>(offset));
    if (put <= 0) return false;
    data += put;
    offset += static_cast<uint64_t>(put);
    n -= static_cast<size_t>(put);
  }
  return true;
}

}  // namespace

bool makeSparseMovie(const std::string& source, const std::string& target, const SparseMovieLayout& layout) {
  std::ifstream in(source, std::ios::binary);
  const Bytes file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<Atom> top;
  if (file.empty() || !walk(file, top)) return ADD_FAILURE() << source << ": not a file of atoms", false;
  const Atom *fileType = nullptr, *mediaData = nullptr, *movie = nullptr;
  // 'wide' and 'free' are dropped from the copy. A second 'mdat' falls through to the last branch
  // and is refused.
  for (const Atom& a : top) {
    if (a.type == code("ftyp"))
      fileType = &a;
    else if (a.type == code("moov"))
      movie = &a;
    else if (a.type == code("mdat") && mediaData == nullptr)
      mediaData = &a;
    else if (a.type != code("wide") && a.type != code("free"))
      return ADD_FAILURE() << source << ": a top-level atom this fixture cannot move", false;
  }
  if (!fileType || !mediaData || !movie) return ADD_FAILURE() << source << ": needs 'ftyp', 'mdat' and 'moov'", false;
  if (layout.timecodeSamples != 0 &&
      (layout.hole % layout.timecodeSamples != 0 || layout.hole / layout.timecodeSamples > 0x3FFFFFFF))
    return ADD_FAILURE() << "the hole does not split into samples ffmpeg reads", false;

  // ftyp | mdat with a 64-bit size: the hole, then the media as it was | moov
  // or: ftyp | moov | wide | mdat of size 0: the hole, the media
  const uint64_t media = mediaData->body.size();
  const uint64_t oldPayloadStart = mediaData->offset + (mediaData->whole.size() - mediaData->body.size());
  Rewrite r;
  Bytes movieAtom;
  // The movie atom's size (32- or 64-bit offsets) moves the media when it comes first; the
  // second round has it.
  for (int round = 0; round < 2; ++round) {
    // The first round counts no movie atom, since its size is not known yet. With a 20-byte 'ftyp'
    // and a movie atom of 1000 bytes, the open-ended layout puts the payload at 36, then at 1036.
    // r is made afresh below so that nothing of the first round lingers.
    const uint64_t payloadStart = fileType->whole.size() + 16 + (layout.openEndedMediaData ? movieAtom.size() : 0);
    r = Rewrite{};
    r.layout = layout;
    r.holeStart = payloadStart;
    r.delta = payloadStart + layout.hole - oldPayloadStart;
    movieAtom = rewrite(*movie, r, false);
  }
  if (r.failed) return ADD_FAILURE() << source << ": a sample table this fixture cannot move", false;
  // Moving the offsets by the movie atom's size can itself push one past 4 GiB and enlarge the
  // table, which would leave holeStart wrong.
  if (layout.openEndedMediaData && r.holeStart != fileType->whole.size() + 16 + movieAtom.size())
    return ADD_FAILURE() << "the movie atom's size did not settle", false;
  if (layout.timecodeSamples != 0 && !r.timecodeTookHole)
    return ADD_FAILURE() << source << ": has no one-chunk 'tmcd' track to own the hole", false;

  // Both forms take 16 bytes, which payloadStart and headerAt count on.
  Bytes header;
  if (layout.openEndedMediaData) {
    put32(header, 8);
    put32(header, code("wide"));
    put32(header, 0);
    put32(header, code("mdat"));
  } else {
    put32(header, 1);
    put32(header, code("mdat"));
    put64(header, 16 + layout.hole + media);
  }
  const uint64_t movieAt = layout.openEndedMediaData ? fileType->whole.size() : r.holeStart + layout.hole + media;
  const uint64_t headerAt = r.holeStart - 16;
  const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return ADD_FAILURE() << "cannot make " << target, false;
  // Nothing is written between the 'mdat' header and the media, so those bytes stay a hole. In the
  // open-ended layout the media ends the file, as a size field of 0 requires.
  const bool written = writeAt(fd, 0, fileType->whole.data(), fileType->whole.size()) &&
                       writeAt(fd, headerAt, header.data(), header.size()) &&
                       writeAt(fd, r.holeStart + layout.hole, mediaData->body.data(), media) &&
                       writeAt(fd, movieAt, movieAtom.data(), movieAtom.size());
  ::close(fd);
  if (!written) return ADD_FAILURE() << "cannot write " << target, false;
  return true;
}

uint64_t diskUsage(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return 0;
  // st_blocks counts units of 512 bytes, whatever block size the file system uses.
  return static_cast<uint64_t>(info.st_blocks) * 512;
}

}  // namespace qt::container::test
