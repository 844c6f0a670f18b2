/*
 * Redraws one line on standard error from a carriage return, fed by the runtime's progress
 * observer or by direct show() calls, until finish() ends it with a newline. The observer captures
 * this, so the destructor clears it before the object goes.
 */
#include "progress_bar.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>

namespace movietool {
namespace {
constexpr int kBarWidth = 30;
}

ProgressBar::ProgressBar(orva::Runtime& runtime, bool enabled)
    : runtime_(runtime), drawing_(enabled && isatty(STDERR_FILENO) == 1) {
  runtime_.setProgressBarEnabled(false);
  if (!drawing_) return;
  runtime_.setProgressObserver([this](std::string_view operation, orva::ProgressStep step, double fraction) {
    if (step == orva::ProgressStep::Close) {
      finish();
    } else {
      show(operation, fraction);
    }
  });
}

ProgressBar::~ProgressBar() {
  finish();
  if (drawing_) runtime_.setProgressObserver({});
}

void ProgressBar::show(std::string_view operation, double fractionDone) {
  if (!drawing_) return;
  const int percent = static_cast<int>(std::clamp(fractionDone, 0.0, 1.0) * 100.0);
  if (open_ && percent == lastPercent_ && operation == lastOperation_) return;
  lastPercent_ = percent;
  lastOperation_ = std::string(operation);
  // Rounded down to whole cells: 50 percent fills 15 of 30, 99 percent 29. The literal must hold
  // at least kBarWidth marks, since the precision can only shorten it.
  const int filled = percent * kBarWidth / 100;
  std::fprintf(stderr, "\r%-12.12s [%.*s%*s] %3d%%", lastOperation_.c_str(), filled,
               "##############################", kBarWidth - filled, "", percent);
  std::fflush(stderr);
  open_ = true;
}

void ProgressBar::finish() {
  if (!open_) return;
  std::fputc('\n', stderr);
  open_ = false;
  lastPercent_ = -1;
}

}  // namespace movietool
