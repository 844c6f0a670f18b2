// Movie files: finding and reading the movie atom without loading media data, and writing
// the movie atom back into a file.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "container/FileIO.h"
#include "container/Status.h"
#include "model/Movie.h"

namespace qt::container {

struct AtomLocation {
  uint64_t offset = 0;
  uint64_t size = 0;  // whole atom, header included
  bool present() const { return size != 0; }
};

// What reading learned about a file's top level, for writing back into it.
struct MovieFileLayout {
  uint64_t fileSize = 0;
  AtomLocation movieAtom;              // the movie atom read
  std::vector<AtomLocation> movieAtoms;  // every whole top-level 'moov', the one read among them
  std::vector<AtomLocation> mediaData;  // every 'mdat'
  std::vector<AtomLocation> freeSpace;  // every top-level 'free' atom
  AtomLocation openEndedAtom;          // a last atom whose size field said "to the end of the file"
  bool wideBeforeOpenEndedAtom = false;  // an 8-byte 'wide' atom just before it, room for a 64-bit size
  std::vector<AtomLocation> movieFragments;   // every top-level 'moof', in file order
  std::vector<AtomLocation> fragmentIndexes;  // 'sidx' and 'mfra': where fragments start
  bool hasFileType = false;            // an 'ftyp' atom
  AtomLocation fileType;               // the first 'ftyp'
  // A file cut short: its last atom, an 'mdat', claims more bytes than the file has.
  // Reading then keeps the samples that lie wholly in the file and leaves out the rest.
  struct CutShort {
    AtomLocation mediaData;   // the 'mdat' as far as it is in the file
    uint32_t headerSize = 8;  // 16 for a 64-bit size field
    uint64_t missingBytes = 0;
    uint32_t samplesLeftOut = 0;
    bool present() const { return mediaData.present(); }
  } cutShort;
  // A file whose last atom, of another type, claims more bytes than the file has (a movie
  // atom whose writing was cut off, say), or that ends in fewer bytes than an atom's header:
  // that atom is left out. Writing into the file first makes it free space (or cuts the few
  // bytes off), so that what is written after it is found again.
  struct TornEnd {
    AtomLocation atom;        // as far as it is in the file
    uint32_t type = 0;        // 0 when not even its header is there
    uint32_t headerSize = 8;  // 16 for a 64-bit size field
    uint64_t missingBytes = 0;
    bool present() const { return atom.present(); }
  } tornEnd;
  // Tracks whose edits showed media past its end (or from past it): reading cut those edits
  // to the media's end, and left out the ones that start past it.
  uint32_t tracksWithEditsPastMedia = 0;
};

// Reads the movie of a movie file: walks the top-level atoms by their headers (the movie
// atom may come before or after the media data; 'free', 'skip', 'wide' and anything else
// are stepped over), reads the first whole movie atom that parses (a later one is tried
// when an earlier one does not, whose error is the one given when none does), adds the samples of every
// movie fragment when the movie atom says the file is fragmented ('mvex'), and checks that
// every chunk in the file itself lies inside the file. A file whose last atom, an 'mdat', is
// cut short reads with the samples it still holds (layout->cutShort says what was left out);
// any other last atom cut short is left out (layout->tornEnd). On failure `movie` is left as
// it was.
Outcome readMovieFile(const std::string& path, model::Movie& movie, MovieFileLayout* layout = nullptr);
// The same through a file already open, as the toolbox's open movie files are.
Outcome readMovieFile(const RandomAccessFile& file, model::Movie& movie, MovieFileLayout* layout = nullptr);
Outcome readMovieFileBytes(std::span<const uint8_t> file, model::Movie& movie, MovieFileLayout* layout = nullptr);

// Both writes below keep the file's brands unless the movie now uses something only
// QuickTime files carry (FileTypes.h): an ISO file's major brand then becomes 'qt  ', in
// place, after the movie atom is written.
//
// Before either writes, a cut-short 'mdat' is given the size the file holds, so that the
// movie atom written after it is found again.
//
// Both put the file back as it was, byte for byte and at its old length, when any step fails
// (the Status says why: dskFulErr for a full disk), and leave `layout` as it was.
//
// UpdateMovieResource: replaces the movie atom that `layout` names, so that a failure or a
// crash at any point leaves either the old or the new movie readable. Other movie atoms stay
// as they were; one after the movie read that parses and would come before the new one is
// refused (paramErr), since readers would take it instead. The new atom is
// written whole first, into a top-level 'free' atom it fits (the rest of that space staying
// free; never a space that sample data lies in) or at the end of the file; only then is
// the old one retired by turning its type into 'free', a single write of four bytes. Nothing
// else in the file changes (but a fragmented file's fragments, below), and a movie atom the
// same as the one in the file is not written at all. Without a movie atom in `layout` the
// new one is appended. In a fragmented file the new movie atom holds every sample, so last
// of all the movie fragments and their indexes are retired the same way: readers that met
// them would take them for more samples, or fail. Each of these steps is flushed to the
// disk before the next (the media appended before it first), so that a power cut keeps
// their order too. `layout` is updated to the file as written.
Outcome writeMovieIntoFile(const std::string& path, const model::Movie& movie, MovieFileLayout& layout);
Outcome writeMovieIntoFile(RandomAccessFile& file, const model::Movie& movie, MovieFileLayout& layout);

// AddMovieResource: appends a movie atom to a file (after closing an open-ended last atom),
// the media before it flushed to the disk first and the atom after.
Outcome appendMovieToFile(const std::string& path, const model::Movie& movie, MovieFileLayout& layout);
Outcome appendMovieToFile(RandomAccessFile& file, const model::Movie& movie, MovieFileLayout& layout);

// Gives the open-ended last atom of `layout` (if any) the size it has now, so that what is
// written after it stays outside it. Past 4 GiB the size takes 64 bits: the 'wide' atom
// before it, which writers leave there for this, becomes the start of its header in one
// write; without one the atom cannot be closed in place (ioErr).
Outcome closeOpenEndedAtom(RandomAccessFile& file, MovieFileLayout& layout);
// Gives a cut-short last 'mdat' the size the file holds and makes any other cut-short last
// atom free space (or cuts off a header's worth of bytes or fewer), so that bytes appended
// after it are found again.
Outcome closeCutShortEnd(RandomAccessFile& file, MovieFileLayout& layout);

// The 'ftyp' atom our QuickTime movie files start with (FileTypes.h has the others).
std::vector<uint8_t> fileTypeAtom();
// An 'mdat' header for `payload` bytes of media: 8 bytes, or 16 with a 64-bit size.
std::vector<uint8_t> mediaDataHeader(uint64_t payload);

}  // namespace qt::container
