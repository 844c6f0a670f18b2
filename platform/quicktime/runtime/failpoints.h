// Failure injection: tests make a named toolbox call, or a named internal step such as
// "file.write", fail, to reach the failure paths callers must handle.
#pragma once

#include "api/MacTypes.h"

namespace qt {

// Asked once at the start of every call or step that can be made to fail, by its published
// name. Returns the error the call must fail with now, or 0 to go on. Each question counts:
// an injection set with QTRuntimeInjectFailure(name, error, skip, fail) answers 0 to the
// first `skip` questions, then `error` to the next `fail` (for ever when negative), and is
// forgotten once it has failed that often.
OSErr InjectedFailure(const char* name);

}  // namespace qt
