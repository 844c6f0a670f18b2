#include "runtime/state.h"

namespace qt {

RuntimeState& Runtime() {
  static RuntimeState* const state = new RuntimeState;
  return *state;
}

}  // namespace qt
