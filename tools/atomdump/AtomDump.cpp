/*
 * Prints a movie file's atoms as an indented outline, notes what is wrong with them, and returns
 * how many faults it noted. DumpFile opens the file; Dumper::dumpFile reads the top-level headers
 * from disk and loads the bodies it can show, and everything below is walked in memory by atom,
 * children, descriptions and extensions. Decode turns a body into a Decoded, which Dumper::print
 * writes out while counting its faults. A Context carries depth, parent and media handler
 * downward, so a 'hdlr' must come before the sample descriptions that depend on it. Last, reader
 * adds the container layer's own verdict on the whole file.
 */
#include "AtomDump.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <span>
#include <vector>

#include "bytes/Endian.h"
#include "bytes/Reader.h"
#include "container/AtomView.h"
#include "container/FileIO.h"
#include "container/MovieFile.h"
#include "container/SampleDescriptions.h"
#include "model/Movie.h"

namespace atomdump {

namespace {

using qt::container::AtomView;
using qt::bytes::Reader;
using qt::bytes::loadU16;
using qt::bytes::loadU32;
using qt::container::Outcome;
using qt::container::RandomAccessFile;
using qt::model::fourcc;

// Deeper than any real movie nests; a file that goes further is built to make a reader recurse.
constexpr int kDeepest = 64;
// The container layer holds no larger movie atom either.
constexpr uint64_t kLargestBody = 256u << 20;
// An edit list longer than this is shown by its first entries.
constexpr uint32_t kEditsShown = 16;

// Spells the four bytes from the highest down. A backslash is escaped too, so that an escape in
// the output cannot be mistaken for literal text: 0xA96E616D becomes \xa9nam.
std::string TypeText(uint32_t type) {
  std::string text;
  for (int shift = 24; shift >= 0; shift -= 8) {
    const auto c = static_cast<uint8_t>(type >> shift);
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      text += static_cast<char>(c);
    } else {
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
      text += escaped;
    }
  }
  return text;
}

std::string Quoted(uint32_t type) { return "'" + TypeText(type) + "'"; }

// Like TypeText, but a double quote is escaped as well, because the result is put between double
// quotes.
std::string Text(std::span<const uint8_t> bytes) {
  std::string text;
  for (uint8_t c : bytes) {
    if (c >= 0x20 && c < 0x7F && c != '\\' && c != '"') {
      text += static_cast<char>(c);
    } else {
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
      text += escaped;
    }
  }
  return "\"" + text + "\"";
}

// Shows a signed 16.16 number, without decimals when it is whole: 65536 gives "1", 98304 gives
// "1.5000" and -32768 gives "-0.5000".
std::string Fixed16(int32_t value) {
  char text[32];
  if (value % 65536 == 0)
    std::snprintf(text, sizeof text, "%d", value / 65536);
  else
    std::snprintf(text, sizeof text, "%.4f", value / 65536.0);
  return text;
}

std::string Plural(uint64_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// Membership has two effects: dumpFile loads the body of such an atom at the top level, and atom
// descends into it. Types whose children start after fixed fields, such as 'stsd' and 'dref', also
// need their own branch in atom.
bool IsContainer(uint32_t type) {
  static constexpr uint32_t kContainers[] = {
      fourcc("moov"), fourcc("trak"), fourcc("edts"), fourcc("mdia"), fourcc("minf"), fourcc("dinf"), fourcc("stbl"),
      fourcc("udta"), fourcc("tref"), fourcc("gmhd"), fourcc("clip"), fourcc("matt"), fourcc("mvex"), fourcc("moof"),
      fourcc("traf"), fourcc("mfra"), fourcc("meta"), fourcc("ilst"), fourcc("wave"), fourcc("stsd"), fourcc("dref")};
  return std::find(std::begin(kContainers), std::end(kContainers), type) != std::end(kContainers);
}

// How the size was written: in the 32-bit field, in the 64-bit field announced by a 32-bit size of
// 1, or as 0 for the rest of the space.
enum class SizeKind { compact, wide, toEnd };

// How a header fits the space it is in. A header that does not fit whole ends the walk of
// its level, since the next sibling cannot be found.
enum class Fit {
  whole,
  pastEnd,  // the header is there, but the size runs past the space: what there is is shown
  broken,   // the header is cut short, or its size is smaller than itself
};

struct Header {
  uint32_t type = 0;
  bool typeKnown = false;
  uint64_t size = 0;  // the whole atom, header included; "to the end" resolved
  size_t headerSize = 8;
  SizeKind kind = SizeKind::compact;
  Fit fit = Fit::whole;
  std::string fault;
};

// The header at the start of `bytes` (what there is of it) in a space of `available` bytes,
// by the rules the container layer reads sizes with.
Header ReadHeader(std::span<const uint8_t> bytes, uint64_t available, const std::string& end) {
  // The caller must pass at least the first 16 bytes, or all of them when fewer are available,
  // since the checks below look at available and not at the length of bytes.
  Header h;
  // Whatever was read before the fault stays in the header, so the type and size can still be
  // printed.
  auto fail = [&h](Fit fit, std::string fault) {
    h.fit = fit;
    h.fault = std::move(fault);
    return h;
  };
  if (available < 8) return fail(Fit::broken, "header cut short: " + std::to_string(available) + " of 8 bytes");
  h.size = loadU32(bytes.data());
  h.type = loadU32(bytes.data() + 4);
  h.typeKnown = true;
  if (h.size == 1) {
    if (available < 16)
      return fail(Fit::broken, "64-bit size cut short: " + std::to_string(available) + " of 16 bytes");
    h.size = static_cast<uint64_t>(loadU32(bytes.data() + 8)) << 32 | loadU32(bytes.data() + 12);
    h.headerSize = 16;
    h.kind = SizeKind::wide;
  } else if (h.size == 0) {
    // Resolved here, so later code can add and compare sizes without treating 0 specially.
    h.size = available;
    h.kind = SizeKind::toEnd;
  }
  // Tested before the check against the space, because callers subtract headerSize from the size
  // or the space. A 32-bit size of 2 to 7 fails here, and so does a 64-bit size below 16.
  if (h.size < h.headerSize) return fail(Fit::broken, "size " + std::to_string(h.size) + " is smaller than its header");
  if (h.size > available)
    return fail(Fit::pastEnd, "size runs past " + end + " (" + std::to_string(h.size - available) + " bytes missing)");
  return h;
}

// Where an atom is and what the atoms above it said that its decoding needs.
struct Context {
  int depth = 0;
  uint32_t parent = 0;   // 0 at the top level
  uint32_t handler = 0;  // the media handler's subtype ('vide', 'soun', ...) inside 'mdia'
};

// What a decoder found in one body. The fields join into the atom's own line, and each fault
// counts toward the total once it is printed.
struct Decoded {
  std::string fields;
  std::vector<std::string> faults;
  std::vector<std::string> lines;  // shown under the atom's own line

  void add(const std::string& field) { fields += (fields.empty() ? "" : ", ") + field; }
};

// The version and flags the movie, track and media headers start with, then their creation
// and modification times, which nobody debugging a file needs. False for a version whose
// layout is unknown (the fault is noted).
bool ReadHeaderStart(Reader& r, Decoded& d, uint8_t& version, uint32_t& flags) {
  version = r.u8();
  flags = r.u24();
  if (version > 1) {
    d.faults.push_back("unknown version " + std::to_string(version));
    return false;
  }
  // Two times of 8 bytes each in version 1, of 4 bytes each in version 0.
  r.skip(version == 1 ? 16 : 8);
  return true;
}

void DecodeMovieHeader(Reader& r, Decoded& d) {
  uint8_t version = 0;
  uint32_t flags = 0;
  if (!ReadHeaderStart(r, d, version, flags)) return;
  const uint32_t timeScale = r.u32();
  const uint64_t duration = version == 1 ? r.u64() : r.u32();
  const int32_t rate = r.s32();
  // Volume, reserved bytes and matrix, then six 32-bit values from the preview time to the current
  // time.
  r.skip(2 + 10 + 36 + 24);
  const uint32_t nextTrackID = r.u32();
  // Failure is checked once after all the reads and before any field is added, so a short header
  // shows its fault and no made-up values. The other decoders keep to the same order.
  if (r.failed()) {
    d.faults.push_back("the movie header is cut short");
    return;
  }
  d.add("version " + std::to_string(version));
  d.add("time scale " + std::to_string(timeScale));
  d.add("duration " + std::to_string(duration));
  d.add("rate " + Fixed16(rate));
  d.add("next track ID " + std::to_string(nextTrackID));
  if (timeScale == 0) d.faults.push_back("time scale 0");
}

void DecodeTrackHeader(Reader& r, Decoded& d) {
  uint8_t version = 0;
  uint32_t flags = 0;
  if (!ReadHeaderStart(r, d, version, flags)) return;
  const uint32_t id = r.u32();
  r.u32();
  const uint64_t duration = version == 1 ? r.u64() : r.u32();
  // Reserved bytes, then layer, alternate group, volume and padding, then the matrix. Width and
  // height follow as 16.16 numbers.
  r.skip(8 + 8 + 36);
  const int32_t width = r.s32();
  const int32_t height = r.s32();
  if (r.failed()) {
    d.faults.push_back("the track header is cut short");
    return;
  }
  d.add("version " + std::to_string(version));
  d.add("track ID " + std::to_string(id));
  // The lowest flag bit marks the track as enabled.
  d.add((flags & 1) ? "enabled" : "disabled");
  d.add("duration " + std::to_string(duration));
  d.add(Fixed16(width) + "x" + Fixed16(height));
  if (id == 0) d.faults.push_back("track ID 0");
}

void DecodeMediaHeader(Reader& r, Decoded& d) {
  uint8_t version = 0;
  uint32_t flags = 0;
  if (!ReadHeaderStart(r, d, version, flags)) return;
  const uint32_t timeScale = r.u32();
  const uint64_t duration = version == 1 ? r.u64() : r.u32();
  const uint16_t language = r.u16();
  if (r.failed()) {
    d.faults.push_back("the media header is cut short");
    return;
  }
  d.add("version " + std::to_string(version));
  d.add("time scale " + std::to_string(timeScale));
  d.add("duration " + std::to_string(duration));
  d.add("language " + std::to_string(language));
  if (timeScale == 0) d.faults.push_back("time scale 0");
}

// Besides filling the fields, this records the media's kind in the caller's context, where the
// later siblings of this atom find it.
void DecodeHandler(Reader& r, Decoded& d, Context& context) {
  r.u32();
  const uint32_t component = r.u32();
  const uint32_t subtype = r.u32();
  // Manufacturer, flags and flags mask, 4 bytes each.
  r.skip(12);
  if (r.failed()) {
    d.faults.push_back("the handler reference is cut short");
    return;
  }
  // The first byte decides: 05 followed by the five letters of "Video" is 6 bytes long, and 5
  // equals 6 - 1, so it is a count and is dropped. Otherwise the name runs to the first zero byte,
  // or to the end if there is none.
  std::span<const uint8_t> name = r.rest();
  // A counted string, or a terminated one.
  if (!name.empty() && name[0] == name.size() - 1)
    name = name.subspan(1);
  else
    name = name.first(static_cast<size_t>(std::find(name.begin(), name.end(), 0) - name.begin()));
  d.add("component " + Quoted(component));
  d.add("subtype " + Quoted(subtype));
  d.add("name " + Text(name));
  // A 'hdlr' can also stand elsewhere, such as in 'minf', where its subtype names a data handler;
  // taking that one would hide the media's kind from the sample descriptions.
  if (context.parent == fourcc("mdia")) context.handler = subtype;
}

void DecodeFileType(Reader& r, Decoded& d) {
  const uint32_t major = r.u32();
  const uint32_t minor = r.u32();
  if (r.failed()) {
    d.faults.push_back("the file type is cut short");
    return;
  }
  char version[16];
  std::snprintf(version, sizeof version, "0x%08x", minor);
  d.add("major brand " + Quoted(major));
  d.add(std::string("minor version ") + version);
  std::string brands;
  while (r.remaining() >= 4) brands += (brands.empty() ? "" : " ") + Quoted(r.u32());
  d.add("compatible " + (brands.empty() ? std::string("none") : brands));
}

// A table of `entrySize`-byte entries after version, flags and an entry count.
void DecodeTable(Reader& r, Decoded& d, uint64_t entrySize) {
  // Leaves the reader at the first entry, where DecodeTimeToSample goes on reading.
  r.u32();
  const uint32_t count = r.u32();
  if (r.failed()) {
    d.faults.push_back("the table is cut short");
    return;
  }
  d.add(Plural(count, "entry", "entries"));
  if (!r.holds(count, entrySize)) d.faults.push_back("holds fewer entries than it counts");
}

void DecodeTimeToSample(Reader& r, Decoded& d) {
  DecodeTable(r, d, 8);
  if (!d.faults.empty()) return;
  // Each entry is a 32-bit sample count and a duration, so the sum is kept in 64 bits. Entries
  // (30, 100) and (1, 50) give 31 samples.
  uint64_t samples = 0;
  while (r.remaining() >= 8) {
    samples += r.u32();
    r.u32();
  }
  d.add(Plural(samples, "sample", "samples"));
}

void DecodeSampleSizes(Reader& r, Decoded& d) {
  r.u32();
  const uint32_t size = r.u32();
  const uint32_t count = r.u32();
  if (r.failed()) {
    d.faults.push_back("the table is cut short");
    return;
  }
  d.add(Plural(count, "sample", "samples"));
  // A size other than 0 applies to all samples and no table follows it. With 0, each sample has
  // its own 4-byte size.
  if (size != 0) {
    d.add("all of " + Plural(size, "byte", "bytes"));
  } else if (!r.holds(count, 4)) {
    d.faults.push_back("holds fewer entries than it counts");
  }
}

void DecodeEditList(Reader& r, Decoded& d) {
  const uint8_t version = r.u8();
  r.u24();
  const uint32_t count = r.u32();
  if (r.failed()) {
    d.faults.push_back("the edit list is cut short");
    return;
  }
  // The width of the entries depends on the version, so nothing after the count can be read for an
  // unknown one.
  if (version > 1) {
    d.faults.push_back("unknown version " + std::to_string(version));
    return;
  }
  d.add(Plural(count, "entry", "entries"));
  // Must come before the loop: a damaged count can be as high as 4294967295, and the loop trusts
  // it.
  if (!r.holds(count, version == 1 ? 20 : 12)) {
    d.faults.push_back("holds fewer entries than it counts");
    return;
  }
  // Goes through all entries, including those past kEditsShown, because the faults are looked for
  // in each one.
  for (uint32_t i = 0; i < count; ++i) {
    const int64_t duration = version == 1 ? static_cast<int64_t>(r.u64()) : r.u32();
    const int64_t mediaTime = version == 1 ? r.s64() : r.s32();
    const int32_t rate = r.s32();
    if (i < kEditsShown) {
      d.lines.push_back("- edit " + std::to_string(i + 1) + ": duration " + std::to_string(duration) + ", media time " +
                        std::to_string(mediaTime) + ", rate " + Fixed16(rate));
    }
    // -1 marks an empty edit, which shows nothing for its duration, so only values below it are
    // faults.
    if (mediaTime < -1) d.faults.push_back("edit " + std::to_string(i + 1) + " starts before its media");
    if (rate < 0) d.faults.push_back("edit " + std::to_string(i + 1) + " plays backward");
  }
  // With 20 edits, 16 are listed and this line says "4 more edits".
  if (count > kEditsShown) d.lines.push_back("- " + std::to_string(count - kEditsShown) + " more edits");
}

// For entries that are atoms of varying size: the count alone cannot tell how many bytes they
// need, so it is shown unchecked and children walks the entries.
void DecodeCountedEntries(Reader& r, Decoded& d) {
  r.u32();
  const uint32_t count = r.u32();
  if (r.failed()) {
    d.faults.push_back("the entry count is cut short");
    return;
  }
  d.add(Plural(count, "entry", "entries"));
}

// A user data item: text items (types starting with the copyright sign) hold counted texts,
// each with a language; others are shown by their size.
void DecodeUserDataItem(uint32_t type, Reader& r, Decoded& d) {
  if ((type >> 24) != 0xA9) {
    d.add(Plural(r.remaining(), "byte", "bytes"));
    return;
  }
  // Several texts may follow one another, for instance one per language. Fewer than 4 bytes cannot
  // hold another length and language, so they end the loop without a fault.
  while (r.remaining() >= 4) {
    const uint16_t length = r.u16();
    const uint16_t language = r.u16();
    std::span<const uint8_t> text = r.take(length);
    if (r.failed()) {
      d.faults.push_back("a text runs past the item");
      return;
    }
    d.add(Text(text) + " (language " + std::to_string(language) + ")");
  }
}

Decoded Decode(uint32_t type, std::span<const uint8_t> body, Context& context) {
  Decoded d;
  Reader r(body);
  // The parent decides before the type does: whatever stands directly in user data is shown as an
  // item. This affects the fields alone, and atom still descends into an item whose type is a
  // container.
  if (context.parent == fourcc("udta")) {
    DecodeUserDataItem(type, r, d);
    return d;
  }
  switch (type) {
    case fourcc("ftyp"): DecodeFileType(r, d); break;
    case fourcc("mvhd"): DecodeMovieHeader(r, d); break;
    case fourcc("tkhd"): DecodeTrackHeader(r, d); break;
    case fourcc("mdhd"): DecodeMediaHeader(r, d); break;
    case fourcc("hdlr"): DecodeHandler(r, d, context); break;
    case fourcc("elst"): DecodeEditList(r, d); break;
    case fourcc("stts"): DecodeTimeToSample(r, d); break;
    case fourcc("ctts"): DecodeTable(r, d, 8); break;
    case fourcc("stss"):
    case fourcc("stps"):
    case fourcc("stco"): DecodeTable(r, d, 4); break;
    case fourcc("stsc"): DecodeTable(r, d, 12); break;
    case fourcc("co64"): DecodeTable(r, d, 8); break;
    case fourcc("stsz"): DecodeSampleSizes(r, d); break;
    case fourcc("stsd"):
      // 16 bytes is the smallest description that descriptions() accepts, so the check here is a
      // lower bound.
      DecodeTable(r, d, 16);
      // Compares with the exact wording of DecodeTable's fault; the two strings must be changed
      // together.
      if (!d.faults.empty() && d.faults.back() == "holds fewer entries than it counts")
        d.faults.back() = "holds fewer descriptions than it counts";
      break;
    case fourcc("dref"): DecodeCountedEntries(r, d); break;
    default: break;
  }
  return d;
}

// The leaf atoms Decode has fields for: at the top level, only these and containers are read.
bool Decodes(uint32_t type) {
  // Must follow the switch in Decode. A leaf type handled there but absent here would reach Decode
  // with an empty body at the top level and be reported as cut short. 'stsd' and 'dref' are absent
  // because IsContainer already gets them loaded.
  static constexpr uint32_t kDecoded[] = {
      fourcc("ftyp"), fourcc("mvhd"), fourcc("tkhd"), fourcc("mdhd"), fourcc("hdlr"), fourcc("elst"), fourcc("stts"),
      fourcc("ctts"), fourcc("stss"), fourcc("stps"), fourcc("stco"), fourcc("stsc"), fourcc("co64"), fourcc("stsz")};
  return std::find(std::begin(kDecoded), std::end(kDecoded), type) != std::end(kDecoded);
}

// Walks one file and writes its outline, adding up the faults in faults_ across dumpFile and
// reader. It keeps a reference to the options, which must therefore outlive it.
class Dumper {
 public:
  Dumper(const Options& options, std::FILE* out) : options_(options), out_(out) {}

  int faults() const { return faults_; }

  // Prints the top level, reading from disk as it goes. It stops at the first header that cannot
  // be read or does not fit, since the next position is then unknown.
  void dumpFile(const RandomAccessFile& file, uint64_t fileSize) {
    Context context;
    uint64_t pos = 0;
    while (pos < fileSize) {
      const uint64_t available = fileSize - pos;
      uint8_t header[16];
      const auto headerBytes = static_cast<size_t>(std::min<uint64_t>(sizeof header, available));
      if (Outcome o = file.readAt(pos, header, headerBytes); !o) {
        print(0, "?? at " + std::to_string(pos), {}, {"cannot read: " + o.detail});
        return;
      }
      const Header h = ReadHeader({header, headerBytes}, available, "end of file");
      if (h.fit == Fit::broken) {
        brokenHeader({header, headerBytes}, pos, h, 0);
        return;
      }
      // For an atom running past the end of the file, this is the part that exists; its header has
      // already been found whole, so the subtraction below cannot go under 0.
      const uint64_t have = std::min(h.size, available);
      std::vector<uint8_t> body;
      std::vector<std::string> faults;
      if (h.fit == Fit::pastEnd) faults.push_back(h.fault);
      // Other atoms, such as 'mdat', are described from their header alone, however large they
      // are.
      if (IsContainer(h.type) || Decodes(h.type)) {
        // Checked before the resize, so a huge size leads to a fault and not to an allocation.
        if (have - h.headerSize > kLargestBody) {
          faults.push_back("too large to read (over " + std::to_string(kLargestBody >> 20) + " MB)");
        } else {
          body.resize(static_cast<size_t>(have - h.headerSize));
          if (Outcome o = file.readAt(pos + h.headerSize, body.data(), body.size()); !o) {
            faults.push_back("cannot read: " + o.detail);
            body.clear();
          }
        }
      }
      atom(h, pos, body, context, faults, "end of file");
      if (h.fit != Fit::whole) return;
      // The size is at least 8 here, so the loop advances; an atom with size 0 was resolved to the
      // rest of the file and ends it.
      pos += h.size;
    }
  }

  // Has the container layer read the whole file, independently of the outline. A refusal counts as
  // one more fault, even when the walk found none.
  void reader(const RandomAccessFile& file) {
    qt::model::Movie movie;
    if (Outcome o = qt::container::readMovieFile(file, movie); !o) {
      print(0, "reader", {},
            {"the runtime does not read this movie: error " + std::to_string(qt::container::toOSErr(o.status)) + ", " +
             o.detail});
      return;
    }
    print(0, "reader",
          "the runtime reads this movie, " + Plural(movie.tracks.size(), "track", "tracks") + ", time scale " +
              std::to_string(movie.timeScale) + ", duration " + std::to_string(movie.duration()),
          {});
  }

 private:
  // The walk and the verdict are both written here, which keeps faults_ equal to the number of "!"
  // marks added. Each level of depth indents by two spaces.
  void print(int depth, const std::string& head, const std::string& fields, const std::vector<std::string>& faults) {
    std::string line(static_cast<size_t>(depth) * 2, ' ');
    line += head;
    if (!fields.empty()) line += ": " + fields;
    for (const std::string& fault : faults) line += "  ! " + fault;
    std::fprintf(out_, "%s\n", line.c_str());
    faults_ += static_cast<int>(faults.size());
  }

  static std::string Head(const Header& h, uint64_t offset, const std::string& end) {
    std::string head = TypeText(h.type) + " at " + std::to_string(offset) + ", " + Plural(h.size, "byte", "bytes");
    if (h.kind == SizeKind::wide) head += " (64-bit size)";
    if (h.kind == SizeKind::toEnd) head += " (size 0: to " + end + ")";
    return head;
  }

  // A header that cannot be read whole, or whose size is smaller than itself: what there is.
  void brokenHeader(std::span<const uint8_t> bytes, uint64_t offset, const Header& h, int depth) {
    std::string head;
    // Without a known type there are fewer than 8 bytes, so all of them are shown in hex.
    if (h.typeKnown) {
      head = TypeText(h.type) + " at " + std::to_string(offset) + ", size field " + std::to_string(h.size);
    } else {
      head = "(" + Plural(bytes.size(), "byte", "bytes") + " at " + std::to_string(offset);
      for (size_t i = 0; i < std::min<size_t>(bytes.size(), 8); ++i) {
        char hex[4];
        std::snprintf(hex, sizeof hex, " %02x", bytes[i]);
        head += hex;
      }
      head += ")";
    }
    print(depth, head, {}, {h.fault});
  }

  // One atom whose body (or, for a size past its space, what there is of it) is in memory.
  void atom(const Header& h, uint64_t offset, std::span<const uint8_t> body, Context& context,
            std::vector<std::string> faults, const std::string& end) {
    const bool container = IsContainer(h.type);
    // May set context.handler. The context is the caller's own, so the change reaches the atoms
    // that follow on the same level.
    const Decoded d = Decode(h.type, body, context);
    faults.insert(faults.end(), d.faults.begin(), d.faults.end());
    const bool descend = container && context.depth < options_.maxDepth;
    // Added before the print so that it appears on this atom's line. A container at depth 63 is
    // the first to get it, and its children are not visited.
    if (descend && context.depth + 1 >= kDeepest)
      faults.push_back("nested deeper than " + std::to_string(kDeepest) + " atoms");
    print(context.depth, Head(h, offset, end), d.fields, faults);
    for (const std::string& line : d.lines) print(context.depth + 1, line, {}, {});
    if (!descend || context.depth + 1 >= kDeepest) return;

    // The children inherit the handler known so far. children takes its context by value, so a
    // handler found below does not leak back up.
    Context inner{context.depth + 1, h.type, context.handler};
    // Inside an atom cut short, children run out where it does.
    const std::string innerEnd = h.fit == Fit::pastEnd ? std::string(end) : "end of its parent " + Quoted(h.type);
    // Offsets are printed as positions in the file, while the walk itself uses positions in the
    // body, so the base is carried along.
    const uint64_t bodyOffset = offset + h.headerSize;
    if (h.type == fourcc("stsd")) {
      descriptions(body, bodyOffset, inner);
    } else if (h.type == fourcc("dref")) {
      // Skips version, flags and the entry count. A shorter body was already reported by
      // DecodeCountedEntries.
      if (body.size() >= 8) children(body.subspan(8), bodyOffset + 8, inner, innerEnd);
    } else if (h.type == fourcc("meta") && body.size() >= 4 && loadU32(body.data()) == 0) {
      // The full-atom form: version and flags before the children.
      children(body.subspan(4), bodyOffset + 4, inner, innerEnd);
    } else {
      // A 'meta' that does not start with four zero bytes comes here too: those bytes are then
      // taken as the size of its first child.
      children(body, bodyOffset, inner, innerEnd);
    }
  }

  // The children of a container, walked as the container layer walks them: the first atom
  // it cannot take ends the walk.
  void children(std::span<const uint8_t> body, uint64_t bodyOffset, Context context, const std::string& end) {
    Reader r(body);
    while (r.remaining() > 0) {
      // Taken before nextAtom moves the reader, because the offset and the remaining bytes refer
      // to this atom.
      const size_t pos = r.position();
      std::span<const uint8_t> rest = body.subspan(pos);
      // User data may end in a 32-bit zero.
      if (context.parent == fourcc("udta") && rest.size() < 8 &&
          std::all_of(rest.begin(), rest.end(), [](uint8_t b) { return b == 0; })) {
        // At most 7 zero bytes count as the end of the list and are no fault. Without this case
        // they would be reported as a header cut short.
        print(context.depth, "(" + Plural(rest.size(), "zero byte", "zero bytes") + " ending the list)", {}, {});
        return;
      }
      // Read alongside nextAtom, which delivers the body: this header supplies the type, size and
      // kind to print, and the reason when the layer refuses the atom.
      Header h = ReadHeader(rest, rest.size(), end);
      AtomView view;
      if (qt::container::nextAtom(r, view)) {
        atom(h, bodyOffset + pos, view.body, context, {}, end);
        continue;
      }
      // The atom is still shown with the bytes that exist, so its intact children appear; nothing
      // can follow it on this level.
      if (h.fit == Fit::pastEnd) {
        atom(h, bodyOffset + pos, rest.subspan(h.headerSize), context, {h.fault}, end);
      } else {
        // The sizes fit, yet the layer did not take the atom. The fault is still empty here, and
        // brokenHeader prints it as the reason.
        if (h.fit == Fit::whole) h.fault = "refused by the container layer";
        brokenHeader(rest, bodyOffset + pos, h, context.depth);
      }
      return;
    }
  }

  // The entries of a sample description atom, as the container layer cuts them, with the
  // fields it reads for the media's kind and the extension atoms after them.
  void descriptions(std::span<const uint8_t> body, uint64_t bodyOffset, const Context& context) {
    // Too short for version, flags and count, which DecodeTable has already reported.
    if (body.size() < 8) return;
    const uint32_t count = loadU32(body.data() + 4);
    size_t pos = 8;
    // Stops at the end of the body as well as at the count, so an overstated count prints nothing
    // extra here.
    for (uint32_t i = 0; i < count && pos < body.size(); ++i) {
      std::span<const uint8_t> rest = body.subspan(pos);
      const uint32_t size = rest.size() >= 4 ? loadU32(rest.data()) : 0;
      const uint64_t offset = bodyOffset + pos;
      // 16 bytes hold the size, the format, six reserved bytes and the data reference index, which
      // description() reads without further checks. The lower limit also keeps pos moving.
      if (rest.size() < 16 || size < 16 || size > rest.size()) {
        Header h;
        h.typeKnown = rest.size() >= 8;
        h.type = h.typeKnown ? loadU32(rest.data() + 4) : 0;
        h.size = size;
        h.fault = "a description of impossible size (" + std::to_string(rest.size()) + " bytes there)";
        brokenHeader(rest, offset, h, context.depth);
        return;
      }
      description(rest.first(size), offset, context);
      pos += size;
    }
  }

  // entry must hold exactly one description of at least 16 bytes. The handler chooses how it is
  // parsed; for media other than video and sound, the data reference is the one field shown.
  void description(std::span<const uint8_t> entry, uint64_t offset, const Context& context) {
    qt::model::SampleDescription d;
    d.format = loadU32(entry.data() + 4);
    d.dataRefIndex = loadU16(entry.data() + 14);
    d.bytes.assign(entry.begin(), entry.end());
    Header h;
    h.type = d.format;
    h.size = entry.size();
    Decoded shown;
    shown.add("data reference " + std::to_string(d.dataRefIndex));
    // Stays 0 while the length of the fixed fields is unknown: for other media, or when parsing
    // fails. The extensions are then not looked for, since their start cannot be told.
    size_t fixed = 0;
    if (context.handler == fourcc("vide")) {
      qt::container::VideoDescriptionFields f;
      if (Outcome o = qt::container::parseVideoDescription(d, f); !o) {
        shown.faults.push_back(o.detail);
      } else {
        shown.add(std::to_string(f.width) + "x" + std::to_string(f.height));
        shown.add("depth " + std::to_string(f.depth));
        shown.add("compressor " +
                  Text({reinterpret_cast<const uint8_t*>(f.compressorName.data()), f.compressorName.size()}));
        fixed = qt::container::kImageDescriptionSize;
      }
    } else if (context.handler == fourcc("soun")) {
      qt::container::SoundDescriptionFields f;
      if (Outcome o = qt::container::parseSoundDescription(d, f); !o) {
        shown.faults.push_back(o.detail);
      } else {
        char rate[32];
        std::snprintf(rate, sizeof rate, "%g Hz", f.sampleRate);
        shown.add("version " + std::to_string(f.version));
        shown.add(Plural(f.channels, "channel", "channels"));
        shown.add(std::to_string(f.sampleSize) + "-bit");
        shown.add(rate);
        // Later sound versions have longer fixed parts, and the extension atoms start after the
        // part that belongs to the version.
        fixed = f.version == 2   ? qt::container::kSoundDescriptionV2Size
                : f.version == 1 ? qt::container::kSoundDescriptionV1Size
                                 : qt::container::kSoundDescriptionV0Size;
      }
    }
    print(context.depth, Head(h, offset, {}), shown.fields, shown.faults);
    // The same limit as in atom: nothing is printed below maxDepth.
    if (fixed == 0 || context.depth + 1 > options_.maxDepth) return;
    // The min keeps the subspan within an entry shorter than its fixed part, which then gives an
    // empty tail.
    extensions(entry.subspan(std::min(fixed, entry.size())), offset + fixed,
               Context{context.depth + 1, d.format, context.handler});
  }

  // The atoms after a description's fixed fields, cut as the container layer cuts them: whole
  // atoms, then whatever follows kept as it is.
  void extensions(std::span<const uint8_t> tail, uint64_t offset, Context context) {
    size_t pos = 0;
    while (tail.size() - pos >= 8) {
      const Header h = ReadHeader(tail.subspan(pos), tail.size() - pos, "");
      // Unlike in children, a header that does not fit is no fault here. It ends the walk, and the
      // bytes from there on are reported as a remainder.
      if (h.fit != Fit::whole || h.kind != SizeKind::compact) break;
      // A compact header is 8 bytes long, so the body starts at pos + 8 and cannot have a negative
      // length.
      atom(h, offset + pos, tail.subspan(pos + 8, static_cast<size_t>(h.size) - 8), context, {}, {});
      pos += static_cast<size_t>(h.size);
    }
    if (pos < tail.size())
      print(context.depth,
            "(" + Plural(tail.size() - pos, "byte", "bytes") + " after the extensions, kept as they are)", {}, {});
  }

  const Options& options_;
  std::FILE* out_;
  int faults_ = 0;
};

}  // namespace

// Returns the number of faults noted, or -1 with error filled in when the file cannot be opened or
// its size cannot be read. Faults inside the movie are printed to out and leave error untouched.
int DumpFile(const std::string& path, const Options& options, std::FILE* out, std::string& error) {
  RandomAccessFile file;
  // Cleared first so that an error left over from an earlier call is not added to the message.
  errno = 0;
  if (Outcome o = RandomAccessFile::open(path, RandomAccessFile::Mode::Read, file); !o) {
    // The layer's message names the file; the system's says why.
    error = o.detail + (errno != 0 ? std::string(": ") + std::strerror(errno) : std::string());
    return -1;
  }
  uint64_t size = 0;
  if (Outcome o = file.size(size); !o) {
    error = "cannot read " + path + ": " + o.detail;
    return -1;
  }
  Dumper dumper(options, out);
  dumper.dumpFile(file, size);
  dumper.reader(file);
  return dumper.faults();
}

}  // namespace atomdump
