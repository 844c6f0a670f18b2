// The 'ftyp' atom: the brands a movie file declares, and which brands a file we write gets.
//
// A movie read from an ISO file (an MP4, M4A, M4V, 3GP) is written back with the brands it
// came with, so that it stays the kind of file it was. Two things override that:
// - The movie uses something only QuickTime files carry; such a movie is written as a
//   QuickTime file whatever its name. Only QuickTime files carry tracks of media kinds ISO
//   files do not know (text, timecode, sprites, effects, VR: anything but video, sound,
//   hint, timed metadata and subtitles) and media whose samples lie in another file.
// - The new file's name asks for a kind: .mp4, .m4v, .m4a, .3gp or .3g2 an ISO file (the
//   source's brands if it was one, else 'isom', or 'M4A ' for .m4a), .mov or .qt a QuickTime
//   file. Any other name keeps the kind of the source; a movie from nothing is QuickTime.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "model/Movie.h"

namespace qt::container {

// False when the atom (header included) is no 'ftyp' of whole brands.
bool parseFileType(std::span<const uint8_t> atom, model::FileType& out);
std::vector<uint8_t> fileTypeAtom(const model::FileType& type);
// The brands of the QuickTime files we make.
model::FileType quickTimeFileType();

bool usesQuickTimeOnly(const model::Movie& movie);
// The brands for a new file at path holding movie, by the rules above.
model::FileType fileTypeForWriting(const model::Movie& movie, const std::string& path);

}  // namespace qt::container
