// The atom classes that one file of atom kinds needs from another: a track's media atom
// and a media's sample table atom.
#pragma once

#include "container/AtomTable.h"
#include "model/Movie.h"

namespace qt::container {

struct MediaAtom {
  static constexpr uint32_t kType = model::fourcc("mdia");
  static Outcome read(const AtomView& atom, model::Track& track);
  static void write(bytes::Writer& out, const model::Media& media, const WriteContext& context);
};

struct SampleTableAtom {
  static constexpr uint32_t kType = model::fourcc("stbl");
  static Outcome read(const AtomView& atom, model::Media& media);
  static void write(bytes::Writer& out, const model::Media& media, const WriteContext& context);
};

}  // namespace qt::container
