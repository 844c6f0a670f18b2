// The settings dialogs of the desktop toolbox, made headless: a dialog is a question to the
// host's responder, or to the person at an interactive terminal, or else it is cancelled.
#pragma once

#include "api/RuntimeHooks.h"

namespace qt {

enum class DialogAnswer { kAccepted, kCancelled };

// Shows request (filled with the current settings) to the responder if one is installed;
// without one, asks on the terminal when standard input and standard error both are one;
// otherwise the dialog is cancelled. On kAccepted, request holds the settings chosen; on
// kCancelled it is as it was, whatever a responder wrote into it. The kind never changes.
DialogAnswer AskDialog(QTDialogRequest& request);

}  // namespace qt
