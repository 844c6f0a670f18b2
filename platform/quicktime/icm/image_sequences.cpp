/*
 * Owns the registered sequences in one table keyed by their addresses, which are also the
 * references callers hold. RegisterSequence takes a sequence in, LiveSequence lends it out, and
 * EndSequence destroys it, after which the entry points here answer that reference with paramErr.
 */
#include "icm/image_sequences.h"

#include <new>
#include <unordered_map>

#include "runtime/failpoints.h"

namespace qt::icm {
namespace {

using SequenceTable = std::unordered_map<const ImageSequenceObject*, std::unique_ptr<ImageSequenceObject>>;

// Not destroyed at exit, so sequences left open do not run their destructors during static
// destruction.
SequenceTable& Sequences() {
  static SequenceTable* const table = new SequenceTable;
  return *table;
}

}  // namespace

ImageSequence RegisterSequence(std::unique_ptr<ImageSequenceObject> sequence) {
  if (!sequence) return nullptr;
  try {
    // Read before the move, which empties the pointer.
    ImageSequenceObject* reference = sequence.get();
    Sequences().emplace(reference, std::move(sequence));
    return reference;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

ImageSequenceObject* LiveSequence(ImageSequence sequence) {
  if (sequence == nullptr) return nullptr;
  auto& table = Sequences();
  auto found = table.find(sequence);
  return found != table.end() ? found->second.get() : nullptr;
}

// Nil needs no test of its own, since RegisterSequence stores no nil key.
bool EndSequence(ImageSequence sequence) {
  auto& table = Sequences();
  auto found = table.find(sequence);
  if (found == table.end()) return false;
  // Out of the table before its destructor runs, so nothing it calls can find it half gone.
  std::unique_ptr<ImageSequenceObject> ending = std::move(found->second);
  table.erase(found);
  return true;
}

}  // namespace qt::icm

extern "C" {

OSErr CDSequenceEnd(ImageSequence seqID) {
  if (OSErr injected = qt::InjectedFailure("CDSequenceEnd")) return injected;
  return qt::icm::EndSequence(seqID) ? noErr : paramErr;
}

OSErr CDSequenceSetTimeBase(ImageSequence seqID, TimeBase base) {
  if (OSErr injected = qt::InjectedFailure("CDSequenceSetTimeBase")) return injected;
  ImageSequenceObject* sequence = qt::icm::LiveSequence(seqID);
  if (sequence == nullptr) return paramErr;
  // The next frame drawn picks this up.
  sequence->timeBase = base;
  return noErr;
}

}  // extern "C"
