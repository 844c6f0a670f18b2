#include "runtime/progress.h"

#include <algorithm>
#include <cstdint>
#include <string>

#include "api/RuntimeHooks.h"
#include "runtime/platform_io.h"
#include "runtime/state.h"

namespace qt {
namespace {

constexpr int kBarWidth = 30;

int WholePercent(Fixed percentDone) {
  const int64_t clamped = std::clamp<int64_t>(percentDone, 0, 0x10000);
  return static_cast<int>(clamped * 100 / 0x10000);
}

void DrawBar(const char* operation, int percent) {
  const int filled = percent * kBarWidth / 100;
  std::string line = "\r";
  line += operation;
  line += " [";
  line.append(static_cast<std::size_t>(filled), '#');
  line.append(static_cast<std::size_t>(kBarWidth - filled), '-');
  line += "] ";
  const std::string number = std::to_string(percent);
  line.append(3 - std::min<std::size_t>(3, number.size()), ' ');
  line += number;
  line += '%';
  platform::WriteStandardError(line);
}

// Redraws only when the whole percentage changes, so frequent updates do not flood the
// terminal; the bar's line is ended when the operation closes.
void UpdateBar(HostHooks& hooks, const char* operation, SInt16 message, Fixed percentDone) {
  if (message == movieProgressClose) {
    if (hooks.progressBarLastPercent >= 0) platform::WriteStandardError("\n");
    hooks.progressBarLastPercent = -1;
    return;
  }
  const int percent = WholePercent(percentDone);
  if (message == movieProgressUpdatePercent && percent == hooks.progressBarLastPercent) return;
  DrawBar(operation, percent);
  hooks.progressBarLastPercent = percent;
}

}  // namespace

void ReportProgress(const char* operation, SInt16 message, Fixed percentDone) {
  HostHooks& hooks = Runtime().hooks;
  if (operation == nullptr) operation = "";
  if (hooks.progressObserver != nullptr) {
    hooks.progressObserver(operation, message, percentDone, hooks.progressRefcon);
  }
  if (hooks.progressBarEnabled && platform::StandardErrorIsTerminal()) {
    try {
      UpdateBar(hooks, operation, message, percentDone);
    } catch (...) {
      // Out of memory for the bar's line: the operation goes on without it.
    }
  }
}

const char* ProgressOperationName(SInt16 whatOperation) {
  switch (whatOperation) {
    case progressOpFlatten: return "Flatten";
    case progressOpInsertTrackSegment: return "InsertTrackSegment";
    case progressOpInsertMovieSegment: return "InsertMovieSegment";
    case progressOpPaste: return "Paste";
    case progressOpAddMovieSelection: return "AddMovieSelection";
    case progressOpCopy: return "Copy";
    case progressOpCut: return "Cut";
    case progressOpLoadMovieIntoRam: return "LoadMovieIntoRam";
    case progressOpLoadTrackIntoRam: return "LoadTrackIntoRam";
    case progressOpLoadMediaIntoRam: return "LoadMediaIntoRam";
    case progressOpImportMovie: return "ImportMovie";
    case progressOpExportMovie: return "ExportMovie";
    default: return "Operation";
  }
}

OSErr DefaultMovieProgressProc(Movie, SInt16 message, SInt16 whatOperation, Fixed percentDone,
                               SInt32) {
  ReportProgress(ProgressOperationName(whatOperation), message, percentDone);
  return noErr;
}

}  // namespace qt

extern "C" {

void QTRuntimeSetProgressObserver(QTProgressObserver observer, void* refcon) {
  auto& hooks = qt::Runtime().hooks;
  hooks.progressObserver = observer;
  hooks.progressRefcon = observer != nullptr ? refcon : nullptr;
}

void QTRuntimeSetProgressBarEnabled(Boolean enabled) {
  qt::Runtime().hooks.progressBarEnabled = enabled != 0;
}

}  // extern "C"
