#include "container/AtomView.h"

namespace qt::container {

Outcome nextAtom(bytes::Reader& reader, AtomView& atom) {
  const size_t start = reader.position();
  const size_t available = reader.remaining();
  std::span<const uint8_t> all = reader.rest();
  if (available < 8) return {Status::badPublicMovieAtom, "an atom header is cut short"};
  uint64_t size = reader.u32();
  atom.type = reader.u32();
  atom.headerSize = 8;
  if (size == 1) {
    if (available < 16) return {Status::badPublicMovieAtom, "a 64-bit atom size is cut short"};
    size = reader.u64();
    atom.headerSize = 16;
  } else if (size == 0) {
    size = available;
  }
  if (size < atom.headerSize) return {Status::badPublicMovieAtom, "an atom smaller than its header"};
  if (size > available) return {Status::badPublicMovieAtom, "an atom runs past its parent"};
  atom.whole = all.subspan(0, static_cast<size_t>(size));
  atom.body = atom.whole.subspan(atom.headerSize);
  reader.skip(static_cast<size_t>(size) - (reader.position() - start));
  return {};
}

}  // namespace qt::container
