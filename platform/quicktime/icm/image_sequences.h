// Compression and decompression sequences share one reference type and one ending call, so
// both derive from ImageSequenceObject and live in one table: a reference that is not in it
// is refused before anything reads it.
#pragma once

#include <memory>

#include "api/ImageCompression.h"

struct ImageSequenceObject {
  virtual ~ImageSequenceObject() = default;
  TimeBase timeBase = nullptr;  // CDSequenceSetTimeBase; the sequence only refers to it
};

namespace qt::icm {

// Takes the sequence into the table and gives the reference callers hold; nil when memory
// runs out (the sequence is then destroyed).
ImageSequence RegisterSequence(std::unique_ptr<ImageSequenceObject> sequence);

ImageSequenceObject* LiveSequence(ImageSequence sequence);

template <class Sequence>
Sequence* LiveSequenceOf(ImageSequence sequence) {
  return dynamic_cast<Sequence*>(LiveSequence(sequence));
}

// Destroys a live sequence; false for one that is not.
bool EndSequence(ImageSequence sequence);

}  // namespace qt::icm
