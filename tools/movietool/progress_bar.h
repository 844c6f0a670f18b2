// The progress bar movietool draws on standard error while the media runtime works through a
// long operation (flattening, inserting segments): it follows the host's progress observer.
#pragma once

#include <string>
#include <string_view>

#include "orva/host.h"

namespace movietool {

class ProgressBar {
 public:
  // Draws only when enabled and standard error is a terminal; the runtime's own bar is
  // silenced either way, so that at most one bar shows.
  ProgressBar(orva::Runtime& runtime, bool enabled);
  ~ProgressBar();
  ProgressBar(const ProgressBar&) = delete;
  ProgressBar& operator=(const ProgressBar&) = delete;

  bool drawing() const { return drawing_; }
  // For work of the tool's own (encoding pictures), in the same style.
  void show(std::string_view operation, double fractionDone);
  void finish();

 private:
  orva::Runtime& runtime_;
  bool drawing_ = false;
  bool open_ = false;
  int lastPercent_ = -1;
  std::string lastOperation_;
};

}  // namespace movietool
