// The services that stand in for the desktop: debugger output, settings dialogs and the
// progress procedure, with and without a terminal.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "api/Movies.h"
#include "api/QTML.h"
#include "api/RuntimeHooks.h"
#include "runtime/dialogs.h"
#include "runtime/progress.h"
#include "terminal_fixture.h"

namespace {

using qt::testing::CapturedStandardStreams;
using qt::testing::PseudoTerminal;

// The sink, responder, observer and bar switch are global to the runtime. Tests pass pointers to
// their own local objects as refcon, so every hook is removed after each test; otherwise a later
// test would call into objects that are gone.
class HostServicesTest : public ::testing::Test {
 protected:
  void TearDown() override {
    QTRuntimeSetDebugSink(nullptr, nullptr);
    QTRuntimeSetDialogResponder(nullptr, nullptr);
    QTRuntimeSetProgressObserver(nullptr, nullptr);
    QTRuntimeSetProgressBarEnabled(true);
  }
};

// --- Debugger output ----------------------------------------------------------------

struct DebugCapture {
  std::vector<std::string> lines;
  // The refcon carries the capture object through the C-style callback. push_back copies the text,
  // so the lines do not depend on how long the runtime keeps its pointer valid.
  static void Sink(const char* text, void* refcon) {
    static_cast<DebugCapture*>(refcon)->lines.push_back(text);
  }
};

// Four calls give three lines: an empty string is passed on as an empty line, but a null pointer
// never reaches the sink. The line ending stays as the caller wrote it.
TEST_F(HostServicesTest, DebugOutputGoesToTheInstalledSinkVerbatim) {
  DebugCapture capture;
  QTRuntimeSetDebugSink(&DebugCapture::Sink, &capture);
  CapturedStandardStreams streams;
  OutputDebugStringA("playerGetPosition: ctl == nil\r\n");
  OutputDebugStringA("");
  OutputDebugStringA(nullptr);
  OutputDebugStringA("second");
  EXPECT_EQ(capture.lines,
            std::vector<std::string>({"playerGetPosition: ctl == nil\r\n", "", "second"}));
  EXPECT_EQ(streams.ErrorText(), "") << "a sink replaces standard error";
}

TEST_F(HostServicesTest, DebugOutputGoesToStandardErrorByDefaultAndAfterRemovingTheSink) {
  DebugCapture capture;
  QTRuntimeSetDebugSink(&DebugCapture::Sink, &capture);
  // A null function removes the sink even though the refcon is not null, so the function pointer
  // alone decides whether one is installed.
  QTRuntimeSetDebugSink(nullptr, &capture);
  CapturedStandardStreams streams;
  OutputDebugStringA("playerGetPosition: ctl == nil\r\n");
  OutputDebugStringA(nullptr);
  OutputDebugStringA("x");
  // Nothing is added between or after the texts: the x directly follows the caller's own line
  // ending, and the null call leaves no trace.
  EXPECT_EQ(streams.ErrorText(), "playerGetPosition: ctl == nil\r\nx");
  EXPECT_TRUE(capture.lines.empty());
}

// --- Settings dialogs ---------------------------------------------------------------------

QTDialogRequest CompressionRequest() {
  // Fields not set below start at zero. Tests call this again to get the expected value, so it has
  // to build the same request each time.
  QTDialogRequest request{};
  request.kind = kQTDialogCompressionSettings;
  request.codecType = QT_FOUR_CHAR('j', 'p', 'e', 'g');
  request.depth = 24;
  request.spatialQuality = 0x200;
  request.keyFrameRate = 16;
  return request;
}

// Records what it was asked, then overwrites several fields whether or not it accepts. The tests
// can then tell which changes AskDialog takes over and which it drops.
struct Responder {
  bool accept;
  QTDialogRequest seen{};
  int calls = 0;
  static Boolean Respond(QTDialogRequest* request, void* refcon) {
    auto* self = static_cast<Responder*>(refcon);
    ++self->calls;
    // The copy has to be made before the writes below, or seen would show the responder's own
    // values instead of the current settings.
    self->seen = *request;
    request->kind = kQTDialogExporterSettings;  // must not stick
    request->codecType = QT_FOUR_CHAR('r', 'l', 'e', ' ');
    request->spatialQuality = 0x400;
    request->keyFrameRate = 1;
    return self->accept ? 1 : 0;
  }
};

// Comparing the whole struct means that a change to a field no test names is noticed too.
bool SameRequest(const QTDialogRequest& a, const QTDialogRequest& b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

// After acceptance the codec, quality and key frame rate are taken over from the responder, but
// the kind it wrote is not.
TEST_F(HostServicesTest, AnAcceptingResponderChoosesTheSettings) {
  Responder responder{true};
  QTRuntimeSetDialogResponder(&Responder::Respond, &responder);
  QTDialogRequest request = CompressionRequest();
  EXPECT_EQ(qt::AskDialog(request), qt::DialogAnswer::kAccepted);
  EXPECT_EQ(responder.calls, 1);
  EXPECT_TRUE(SameRequest(responder.seen, CompressionRequest())) << "it sees the current settings";
  EXPECT_EQ(request.codecType, QT_FOUR_CHAR('r', 'l', 'e', ' '));
  EXPECT_EQ(request.spatialQuality, 0x400u);
  EXPECT_EQ(request.keyFrameRate, 1);
  EXPECT_EQ(request.kind, kQTDialogCompressionSettings) << "the dialog stays what it was";
}

// The responder writes its changes here as well, so an unchanged request shows that AskDialog
// discards them when the answer is to cancel.
TEST_F(HostServicesTest, ACancellingResponderLeavesTheSettingsAsTheyWere) {
  Responder responder{false};
  QTRuntimeSetDialogResponder(&Responder::Respond, &responder);
  QTDialogRequest request = CompressionRequest();
  EXPECT_EQ(qt::AskDialog(request), qt::DialogAnswer::kCancelled);
  EXPECT_EQ(responder.calls, 1);
  EXPECT_TRUE(SameRequest(request, CompressionRequest()));
}

TEST_F(HostServicesTest, WithoutResponderOrTerminalTheDialogIsCancelledSilently) {
  // This makes standard input /dev/null and standard error a file, so the result does not depend
  // on whether the tests are run from a terminal.
  CapturedStandardStreams streams;
  QTDialogRequest request = CompressionRequest();
  EXPECT_EQ(qt::AskDialog(request), qt::DialogAnswer::kCancelled);
  EXPECT_TRUE(SameRequest(request, CompressionRequest()));
  EXPECT_EQ(streams.ErrorText(), "");
}

TEST_F(HostServicesTest, AResponderIsAskedEvenWhenATerminalIsThere) {
  PseudoTerminal terminal;
  ASSERT_TRUE(terminal.ok());
  Responder responder{false};
  QTRuntimeSetDialogResponder(&Responder::Respond, &responder);
  // The waiting answer would accept the dialog if the terminal were read, so kCancelled can only
  // be the responder's answer.
  terminal.Type("y\n");
  QTDialogRequest request = CompressionRequest();
  EXPECT_EQ(qt::AskDialog(request), qt::DialogAnswer::kCancelled);
  EXPECT_EQ(responder.calls, 1);
  EXPECT_EQ(terminal.Output(), "") << "nothing is asked on the terminal";
}

struct TypedAnswer {
  const char* typed;
  qt::DialogAnswer answer;
};

TEST_F(HostServicesTest, WithoutResponderTheTerminalIsAsked) {
  // Leading blanks, letter case and a carriage return do not matter, but the answer has to begin
  // with the y: "maybe y" cancels. An empty line takes the default, which is no.
  const TypedAnswer answers[] = {
      {"y\n", qt::DialogAnswer::kAccepted},  {"Y\r\n", qt::DialogAnswer::kAccepted},
      {"  yes\n", qt::DialogAnswer::kAccepted}, {"n\n", qt::DialogAnswer::kCancelled},
      {"\n", qt::DialogAnswer::kCancelled},  {"maybe y\n", qt::DialogAnswer::kCancelled},
  };
  for (const TypedAnswer& typed : answers) {
    SCOPED_TRACE(typed.typed);
    // A new terminal for each row keeps the prompt and any unread input of one answer away from
    // the next.
    PseudoTerminal terminal;
    ASSERT_TRUE(terminal.ok());
    terminal.Type(typed.typed);
    QTDialogRequest request = CompressionRequest();
    EXPECT_EQ(qt::AskDialog(request), typed.answer);
    EXPECT_TRUE(SameRequest(request, CompressionRequest()));
    const std::string prompt = terminal.Output();
    EXPECT_NE(prompt.find("codec 'jpeg'"), std::string::npos) << prompt;
    EXPECT_NE(prompt.find("depth 24"), std::string::npos) << prompt;
    EXPECT_NE(prompt.find("[y/N]"), std::string::npos) << prompt;
  }
}

TEST_F(HostServicesTest, TheTerminalIsOnlyAskedWhenBothEndsAreTerminals) {
  for (bool inputIsTerminal : {true, false}) {
    SCOPED_TRACE(inputIsTerminal ? "only input" : "only error");
    CapturedStandardStreams streams;
    // The terminal takes over just one of the two streams captured above; the other stays a file
    // or /dev/null. The order of declaration matters, because the terminal must give its stream
    // back before the capture restores the originals.
    PseudoTerminal terminal(inputIsTerminal, !inputIsTerminal);
    ASSERT_TRUE(terminal.ok());
    terminal.Type("y\n");
    QTDialogRequest request = CompressionRequest();
    EXPECT_EQ(qt::AskDialog(request), qt::DialogAnswer::kCancelled);
    EXPECT_EQ(terminal.Output(), "");
  }
}

TEST_F(HostServicesTest, TheExporterDialogDescribesTheFormat) {
  PseudoTerminal terminal;
  ASSERT_TRUE(terminal.ok());
  terminal.Type("y\n");
  QTDialogRequest request{};
  request.kind = kQTDialogExporterSettings;
  request.exporterFormat = QT_FOUR_CHAR('P', 'N', 'G', 'f');
  // The prompt shows the quality in decimal, and 0x300 is 768.
  request.exporterQuality = 0x300;
  EXPECT_EQ(qt::AskDialog(request), qt::DialogAnswer::kAccepted);
  const std::string prompt = terminal.Output();
  EXPECT_NE(prompt.find("format 'PNGf'"), std::string::npos) << prompt;
  EXPECT_NE(prompt.find("quality 768"), std::string::npos) << prompt;
}

// --- Progress -------------------------------------------------------------------------------

struct ProgressStep {
  std::string operation;
  SInt16 message;
  Fixed percentDone;
  bool operator==(const ProgressStep&) const = default;
};

// Keeps the steps in the order they arrive. The operation name is copied into a string, so it can
// be compared after the callback has returned.
struct ProgressLog {
  std::vector<ProgressStep> steps;
  static void Observe(const char* operation, int16_t message, Fixed percentDone, void* refcon) {
    static_cast<ProgressLog*>(refcon)->steps.push_back({operation, message, percentDone});
  }
};

// Plays one operation as the toolbox would: open at 0, the given updates, then close at 0x10000.
// Progress is a Fixed with 16 fraction bits, so 0x8000 is one half and 0x10000 is all of it.
void RunOperation(SInt16 operation, const std::vector<Fixed>& updates) {
  qt::DefaultMovieProgressProc(nullptr, movieProgressOpen, operation, 0, 0);
  for (Fixed update : updates) {
    EXPECT_EQ(qt::DefaultMovieProgressProc(nullptr, movieProgressUpdatePercent, operation,
                                           update, 0),
              noErr);
  }
  qt::DefaultMovieProgressProc(nullptr, movieProgressClose, operation, 0x10000, 0);
}

TEST_F(HostServicesTest, TheObserverSeesEveryStepOfTheDefaultProgressProcedure) {
  ProgressLog log;
  QTRuntimeSetProgressObserver(&ProgressLog::Observe, &log);
  CapturedStandardStreams streams;
  // The repeated 0x8000 must reach the observer twice. Leaving out unchanged values is a matter
  // for the bar, not for the observer.
  RunOperation(progressOpFlatten, {0x4000, 0x8000, 0x8000});
  RunOperation(progressOpInsertTrackSegment, {});
  // 99 stands for a code without a name of its own, which is reported as "Operation".
  RunOperation(99, {0x10000});
  const std::vector<ProgressStep> expected = {
      {"Flatten", movieProgressOpen, 0},
      {"Flatten", movieProgressUpdatePercent, 0x4000},
      {"Flatten", movieProgressUpdatePercent, 0x8000},
      {"Flatten", movieProgressUpdatePercent, 0x8000},
      {"Flatten", movieProgressClose, 0x10000},
      {"InsertTrackSegment", movieProgressOpen, 0},
      {"InsertTrackSegment", movieProgressClose, 0x10000},
      {"Operation", movieProgressOpen, 0},
      {"Operation", movieProgressUpdatePercent, 0x10000},
      {"Operation", movieProgressClose, 0x10000},
  };
  EXPECT_EQ(log.steps, expected);
  EXPECT_EQ(streams.ErrorText(), "") << "no bar when standard error is not a terminal";

  QTRuntimeSetProgressObserver(nullptr, &log);
  RunOperation(progressOpCut, {0x100});
  EXPECT_EQ(log.steps.size(), expected.size()) << "a removed observer hears nothing";
}

std::size_t Occurrences(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  // The search resumes one character after each match, so overlapping matches count as well: "aa"
  // is found twice in "aaa".
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

TEST_F(HostServicesTest, ATerminalGetsAProgressBarThatEndsItsLine) {
  PseudoTerminal terminal;
  ASSERT_TRUE(terminal.ok());
  // Opening draws 0% and 0x8000 draws 50%. 0x8001 and the second 0x8000 are still 50% and draw
  // nothing. 0x20000 is held to 100% and -5 to 0%, which makes four drawings. Closing only ends
  // the line, or there would be a fifth.
  RunOperation(progressOpFlatten, {0x8000, 0x8001, 0x8000, 0x20000, -5});
  const std::string bar = terminal.Output();
  // rfind with a start position of 0 can match only at the beginning, so this tests how the output
  // starts.
  EXPECT_EQ(bar.rfind("\rFlatten [", 0), 0u) << bar;
  EXPECT_EQ(Occurrences(bar, "\r"), 4u) << "open, 50%, 100%, 0%; unchanged percentages are "
                                           "not redrawn: "
                                        << bar;
  EXPECT_EQ(Occurrences(bar, "]  50%"), 1u) << bar;
  // The bar is 30 cells wide, so one half fills 15 of them.
  EXPECT_NE(bar.find("[" + std::string(30, '#') + "] 100%"), std::string::npos)
      << "more than all is all: " << bar;
  EXPECT_NE(bar.find("[" + std::string(15, '#') + std::string(15, '-') + "]  50%"),
            std::string::npos)
      << bar;
  EXPECT_NE(bar.find("[" + std::string(30, '-') + "]   0%"), std::string::npos) << bar;
  EXPECT_EQ(bar.back(), '\n');
}

TEST_F(HostServicesTest, ASilencedBarDrawsNothingButTheObserverStillHears) {
  PseudoTerminal terminal;
  ASSERT_TRUE(terminal.ok());
  ProgressLog log;
  QTRuntimeSetProgressObserver(&ProgressLog::Observe, &log);
  QTRuntimeSetProgressBarEnabled(false);
  RunOperation(progressOpPaste, {0x8000});
  EXPECT_EQ(terminal.Output(), "");
  // The three steps are the opening, the one update and the closing.
  EXPECT_EQ(log.steps.size(), 3u);
  QTRuntimeSetProgressBarEnabled(true);
  RunOperation(progressOpPaste, {});
  EXPECT_NE(terminal.Output().find("Paste ["), std::string::npos);
}

}  // namespace
