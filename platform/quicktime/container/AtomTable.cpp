#include "container/AtomTable.h"

namespace qt::container {

KeptAtomWriter::KeptAtomWriter(bytes::Writer& out, const std::vector<model::KeptAtom>& kept, uint32_t parent)
    : out_(out), kept_(kept), parent_(parent), written_(kept.size(), false) {}

void KeptAtomWriter::emit(uint32_t after) {
  for (size_t i = 0; i < kept_.size(); ++i) {
    if (written_[i] || kept_[i].parent != parent_ || kept_[i].after != after) continue;
    out_.bytes(kept_[i].bytes);
    written_[i] = true;
  }
}

void KeptAtomWriter::finish() {
  for (size_t i = 0; i < kept_.size(); ++i) {
    if (written_[i] || kept_[i].parent != parent_) continue;
    out_.bytes(kept_[i].bytes);
    written_[i] = true;
  }
}

}  // namespace qt::container
