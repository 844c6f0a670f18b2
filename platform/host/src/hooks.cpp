// The media runtime's hooks, installed for host programs so that they never include the
// toolbox's headers. Each trampoline is a C boundary: an exception a host program's function
// throws ends there.
#include <exception>

#include "api/RuntimeHooks.h"
#include "state.h"

namespace orva {
namespace {

// Copies the request into a DialogRequest, lets the responder edit that copy, and answers 1 only
// when it accepts. A missing responder, a refusal and an exception all answer 0.
Boolean answerDialog(QTDialogRequest* request, void* refcon) {
  auto* state = static_cast<Runtime::State*>(refcon);
  if (!state || !request || !state->dialogResponder) return 0;
  DialogRequest asked;
  asked.kind = static_cast<DialogKind>(request->kind);
  asked.codecType = request->codecType;
  asked.depth = request->depth;
  asked.spatialQuality = request->spatialQuality;
  asked.temporalQuality = request->temporalQuality;
  asked.keyFrameRate = request->keyFrameRate;
  asked.frameRate = request->frameRate;
  asked.dataRate = request->dataRate;
  asked.exporterQuality = request->exporterQuality;
  asked.exporterFormat = request->exporterFormat;
  asked.exporterTargetDataSize = request->exporterTargetDataSize;
  bool accepted = false;
  try {
    accepted = state->dialogResponder(asked);
  } catch (const std::exception& e) {
    state->report(std::string("dialog responder failed, the dialog counts as cancelled: ") + e.what());
    return 0;
  } catch (...) {
    state->report("dialog responder failed, the dialog counts as cancelled");
    return 0;
  }
  // The edits reach the request only past this point, so a refused or failed dialog leaves it as
  // it came. The kind is not copied back.
  if (!accepted) return 0;
  request->codecType = asked.codecType;
  request->depth = asked.depth;
  request->spatialQuality = asked.spatialQuality;
  request->temporalQuality = asked.temporalQuality;
  request->keyFrameRate = asked.keyFrameRate;
  request->frameRate = asked.frameRate;
  request->dataRate = asked.dataRate;
  request->exporterQuality = asked.exporterQuality;
  request->exporterFormat = asked.exporterFormat;
  request->exporterTargetDataSize = asked.exporterTargetDataSize;
  return 1;
}

// percentDone is 16.16 fixed point: 0x8000 reaches the observer as 0.5 and 0x10000 as 1.0. A null
// operation becomes an empty string.
void observeProgress(const char* operation, int16_t message, Fixed percentDone, void* refcon) {
  auto* state = static_cast<Runtime::State*>(refcon);
  if (!state || !state->progressObserver) return;
  try {
    state->progressObserver(operation ? operation : "", static_cast<ProgressStep>(message),
                            percentDone / 65536.0);
  } catch (...) {
    state->report("progress observer failed");
  }
}

void sinkDebugText(const char* text, void* refcon) {
  auto* state = static_cast<Runtime::State*>(refcon);
  if (!state || !state->debugSink) return;
  try {
    state->debugSink(text ? text : "");
  } catch (...) {
    state->report("debug sink failed");
  }
}

}  // namespace

// Call it again whenever dialogResponder is set or cleared: an empty function, like a null state,
// takes the trampoline out. The runtime keeps the bare state pointer as refcon, so the State must
// outlive the hook.
void installDialogResponder(Runtime::State* state) {
  QTRuntimeSetDialogResponder(state && state->dialogResponder ? &answerDialog : nullptr, state);
}

void installProgressObserver(Runtime::State* state) {
  QTRuntimeSetProgressObserver(state && state->progressObserver ? &observeProgress : nullptr, state);
}

void installDebugSink(Runtime::State* state) {
  QTRuntimeSetDebugSink(state && state->debugSink ? &sinkDebugText : nullptr, state);
}

// A null state makes each installer pass a null callback and a null refcon. The clock is cleared
// directly, as its installer is Runtime::setClock. Run this before the State goes away, since the
// trampolines dereference it.
void removeMediaHooks() {
  installDialogResponder(nullptr);
  installProgressObserver(nullptr);
  installDebugSink(nullptr);
  QTRuntimeSetClock(nullptr, nullptr);
}

}  // namespace orva
