/*
 * Settles a settings request on a copy of it, which goes to the host's responder or is printed as
 * one line on standard error and answered with y or N. The caller's request is overwritten only
 * after acceptance, so every refusal or failed prompt leaves it alone. The responder and its
 * refcon sit in the runtime's shared hooks and are looked up afresh for each dialog.
 */
#include "runtime/dialogs.h"

#include <cctype>
#include <cstdio>
#include <string>

#include "runtime/platform_io.h"
#include "runtime/state.h"

namespace qt {
namespace {

std::string PrintableCode(OSType code) {
  std::string text = "'";
  for (int shift = 24; shift >= 0; shift -= 8) {
    // The cast keeps the low byte, so 0x6A706567 yields j, p, e, g in turn; isprint also needs an
    // unsigned value.
    const auto c = static_cast<unsigned char>(code >> shift);
    text.push_back(std::isprint(c) ? static_cast<char>(c) : '?');
  }
  text.push_back('\'');
  return text;
}

std::string DescribeRequest(const QTDialogRequest& request) {
  char line[256];
  switch (request.kind) {
    case kQTDialogCompressionSettings:
      // The temporary string behind c_str() lives until this whole call ends; snprintf cuts an
      // overlong line and still terminates it.
      std::snprintf(line, sizeof line,
                    "Compression settings: codec %s, depth %d, spatial quality %u, "
                    "temporal quality %u, key frame every %d frames, data rate %d bytes/s\n",
                    PrintableCode(request.codecType).c_str(), request.depth,
                    static_cast<unsigned>(request.spatialQuality),
                    static_cast<unsigned>(request.temporalQuality),
                    static_cast<int>(request.keyFrameRate), static_cast<int>(request.dataRate));
      break;
    case kQTDialogExporterSettings:
      std::snprintf(line, sizeof line, "Export settings: format %s, quality %u, target size %u bytes\n",
                    PrintableCode(request.exporterFormat).c_str(), static_cast<unsigned>(request.exporterQuality),
                    static_cast<unsigned>(request.exporterTargetDataSize));
      break;
    default:
      std::snprintf(line, sizeof line, "Settings dialog %d\n", static_cast<int>(request.kind));
      break;
  }
  return line;
}

// The person at the terminal can take the settings as they stand or cancel; choosing other
// settings is what a responder is for.
bool AskOnTerminal(const QTDialogRequest& request) {
  platform::WriteStandardError(DescribeRequest(request));
  platform::WriteStandardError("Use these settings? [y/N] ");
  const auto answer = platform::ReadStandardInputLine(64);
  if (!answer) {
    platform::WriteStandardError("\n");
    return false;
  }
  // The first non-blank character decides: "  yes" accepts, while "no" or an empty line declines.
  for (char c : *answer) {
    if (std::isspace(static_cast<unsigned char>(c))) continue;
    return c == 'y' || c == 'Y';
  }
  return false;
}

}  // namespace

DialogAnswer AskDialog(QTDialogRequest& request) {
  const HostHooks& hooks = Runtime().hooks;
  QTDialogRequest proposal = request;
  bool accepted = false;
  if (hooks.dialogResponder != nullptr) {
    accepted = hooks.dialogResponder(&proposal, hooks.dialogRefcon) != 0;
  } else if (platform::StandardInputIsTerminal() && platform::StandardErrorIsTerminal()) {
    try {
      accepted = AskOnTerminal(proposal);
    } catch (...) {
      accepted = false;  // out of memory for the prompt: the dialog could not be shown
    }
  }
  if (!accepted) return DialogAnswer::kCancelled;
  // A responder may have changed the kind in its copy, so the caller's is put back before the copy
  // is taken over.
  proposal.kind = request.kind;
  request = proposal;
  return DialogAnswer::kAccepted;
}

}  // namespace qt

extern "C" void QTRuntimeSetDialogResponder(QTDialogResponder responder, void* refcon) {
  auto& hooks = qt::Runtime().hooks;
  hooks.dialogResponder = responder;
  hooks.dialogRefcon = responder != nullptr ? refcon : nullptr;
}
