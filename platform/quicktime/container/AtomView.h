// One atom at a time out of a movie atom's bytes: the size and type header every atom starts
// with, checked against the parent it sits in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "bytes/Reader.h"
#include "container/Status.h"

namespace qt::container {

// One atom inside a span: its type, its whole bytes and its body.
struct AtomView {
  uint32_t type = 0;
  size_t headerSize = 0;
  std::span<const uint8_t> whole;
  std::span<const uint8_t> body;
};

// Reads the atom at the reader's position and moves past it. Sizes are checked against what
// remains of the parent: a size below the header, or past the parent, is badPublicMovieAtom.
// Size 1 takes a 64-bit size; size 0 runs to the end of the parent.
Outcome nextAtom(bytes::Reader& reader, AtomView& atom);

}  // namespace qt::container
