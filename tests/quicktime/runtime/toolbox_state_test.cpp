// Gestalt, failure injection and the Movie Toolbox's error word.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "api/Gestalt.h"
#include "api/Movies.h"
#include "api/RuntimeHooks.h"
#include "runtime/failpoints.h"
#include "runtime/movies_error.h"

namespace {

// An unlikely value placed in the response beforehand, so that a write by a failing call is
// noticed.
constexpr SInt32 kUntouched = 0x5A5A5A5A;

class ToolboxStateTest : public ::testing::Test {
 protected:
  // Undoes what a test may have left in global state. Injections go first, so that a leftover one
  // cannot make EnterMovies fail. EnterMovies is needed after the test that calls ExitMovies, and
  // reading the error last resets it for the next test.
  void TearDown() override {
    QTRuntimeClearInjectedFailures();
    QTRuntimeSetReportedVersion(0);
    EnterMovies();
    GetMoviesError();
  }
};

TEST_F(ToolboxStateTest, GestaltReportsAVersionOfAtLeastThree) {
  SInt32 version = kUntouched;
  ASSERT_EQ(Gestalt(gestaltQuickTime, &version), noErr);
  EXPECT_GE(version, 0x03000000);
  EXPECT_EQ(version, kQTRuntimeQuickTimeVersion);
}

TEST_F(ToolboxStateTest, GestaltReportsWhatTheHostSetUntilZeroRestoresIt) {
  // The values lie on both sides of version 3 and include a negative one, and all come back as
  // they were set. Only 0 cannot be reported, since it restores the default.
  for (int32_t reported : {0x02100000, 0x020FFFFF, 0x03000000, 0x7FFFFFFF,
                           static_cast<int32_t>(0x80000000), 1}) {
    SCOPED_TRACE(reported);
    QTRuntimeSetReportedVersion(reported);
    SInt32 version = kUntouched;
    ASSERT_EQ(Gestalt(gestaltQuickTime, &version), noErr);
    EXPECT_EQ(version, reported);
  }
  QTRuntimeSetReportedVersion(0);
  SInt32 version = kUntouched;
  ASSERT_EQ(Gestalt(gestaltQuickTime, &version), noErr);
  EXPECT_EQ(version, kQTRuntimeQuickTimeVersion);
}

TEST_F(ToolboxStateTest, GestaltRefusesUnknownSelectorsAndLeavesTheResponseAlone) {
  // Two of these are near misses of the QuickTime selector 'qtim', one with a capital letter and
  // one with its bytes reversed, so only an exact match may count.
  for (OSType selector : {OSType{0}, QT_FOUR_CHAR('s', 'y', 's', 'v'),
                          QT_FOUR_CHAR('q', 't', 'i', 'M'), QT_FOUR_CHAR('m', 'i', 't', 'q'),
                          OSType{0xFFFFFFFF}}) {
    SCOPED_TRACE(selector);
    SInt32 response = kUntouched;
    EXPECT_EQ(Gestalt(selector, &response), gestaltUndefSelectorErr);
    EXPECT_EQ(response, kUntouched);
  }
  EXPECT_EQ(Gestalt(gestaltQuickTime, nullptr), paramErr);
}

TEST_F(ToolboxStateTest, AFailingGestaltLeavesTheResponseAlone) {
  // The failure is used up by one call, so the same question succeeds at the end of the test.
  QTRuntimeInjectFailure("Gestalt", gestaltUnknownErr, 0, 1);
  SInt32 response = kUntouched;
  EXPECT_EQ(Gestalt(gestaltQuickTime, &response), gestaltUnknownErr);
  EXPECT_EQ(response, kUntouched);
  EXPECT_EQ(Gestalt(gestaltQuickTime, &response), noErr);
}

// What InjectedFailure answers to eight questions in a row, as '.' (go on) and 'E' (fail).
std::string Answers(const char* name, OSErr error) {
  std::string answers;
  for (int i = 0; i < 8; ++i) {
    const OSErr answer = qt::InjectedFailure(name);
    // An error other than the expected one becomes '?', which appears in none of the expected
    // strings, so a wrong code cannot pass as a failure.
    answers += answer == noErr ? '.' : answer == error ? 'E' : '?';
  }
  return answers;
}

struct InjectionCase {
  int32_t skip;
  int32_t fail;
  const char* answers;
};

TEST_F(ToolboxStateTest, InjectionsSkipThenFailAsOftenAsTold) {
  // With skip 1 and fail 3, the first question passes, the next three fail and the last four pass
  // again. A negative fail count never runs out, and a negative skip counts as 0.
  const InjectionCase cases[] = {
      {0, 1, "E......."},  {2, 1, "..E....."}, {1, 3, ".EEE...."}, {0, -1, "EEEEEEEE"},
      {3, -7, "...EEEEE"}, {0, 0, "........"}, {-5, 2, "EE......"}, {7, 1, ".......E"},
  };
  for (const InjectionCase& injection : cases) {
    SCOPED_TRACE(testing::Message() << "skip " << injection.skip << " fail " << injection.fail);
    QTRuntimeInjectFailure("file.write", ioErr, injection.skip, injection.fail);
    EXPECT_EQ(Answers("file.write", ioErr), injection.answers);
    QTRuntimeClearInjectedFailures();
  }
}

TEST_F(ToolboxStateTest, InjectionsAreKeptPerExactName) {
  QTRuntimeInjectFailure("AddMovieResource", invalidMovie, 0, -1);
  QTRuntimeInjectFailure("file.write", ioErr, 1, -1);
  EXPECT_EQ(Answers("UpdateMovieResource", invalidMovie), "........");
  EXPECT_EQ(Answers("addmovieresource", invalidMovie), "........");
  EXPECT_EQ(Answers("AddMovieResource", invalidMovie), "EEEEEEEE");
  // The one skipped call is still unused here: the questions about other names above have not
  // counted against it.
  EXPECT_EQ(Answers("file.write", ioErr), ".EEEEEEE");
  EXPECT_EQ(qt::InjectedFailure(nullptr), noErr);

  // Injecting a name again replaces it; an error of 0 or no failures removes it.
  QTRuntimeInjectFailure("AddMovieResource", dupFNErr, 1, 1);
  EXPECT_EQ(Answers("AddMovieResource", dupFNErr), ".E......");
  QTRuntimeInjectFailure("file.write", noErr, 0, 5);
  EXPECT_EQ(Answers("file.write", ioErr), "........");
  QTRuntimeInjectFailure("AddMovieResource", invalidMovie, 0, -1);
  QTRuntimeInjectFailure("AddMovieResource", invalidMovie, 0, 0);
  EXPECT_EQ(Answers("AddMovieResource", invalidMovie), "........");
  QTRuntimeInjectFailure(nullptr, invalidMovie, 0, -1);  // ignored

  QTRuntimeInjectFailure("A", paramErr, 0, -1);
  QTRuntimeInjectFailure("B", paramErr, 0, -1);
  QTRuntimeClearInjectedFailures();
  EXPECT_EQ(Answers("A", paramErr) + Answers("B", paramErr), std::string(16, '.'));
}

TEST_F(ToolboxStateTest, EveryToolboxCallPublishesItsOutcome) {
  // Sets an old error, so that the noErr below must come from the successful call and not from a
  // word that was already clear.
  qt::SetMoviesError(invalidTrack);
  { qt::MovieToolboxCall succeeding("GetMovieDuration"); }
  EXPECT_EQ(GetMoviesError(), noErr) << "a successful call clears an earlier error";

  {
    qt::MovieToolboxCall failing("GetMovieDuration");
    EXPECT_FALSE(failing.Failed());
    // Fail hands back the error it is given, so a function can record and return it in one
    // statement. The toolbox's error word is set when the call object goes out of scope.
    EXPECT_EQ(failing.Fail(invalidMovie), invalidMovie);
  }
  EXPECT_EQ(GetMoviesError(), invalidMovie);
  EXPECT_EQ(GetMoviesError(), noErr) << "reading the error resets it";

  // Skip 1 and fail 1 hit only the second of the three calls, and the third clears its error
  // again.
  QTRuntimeInjectFailure("UpdateMovie", internalQuickTimeError, 1, 1);
  for (OSErr expected : {noErr, internalQuickTimeError, noErr}) {
    {
      qt::MovieToolboxCall call("UpdateMovie");
      EXPECT_EQ(call.Failed(), expected != noErr);
      EXPECT_EQ(call.Result(), expected);
    }
    EXPECT_EQ(GetMoviesError(), expected);
  }
}

TEST_F(ToolboxStateTest, TheOuterCallsOutcomeIsTheOneReported) {
  {
    qt::MovieToolboxCall outer("FlattenMovieData");
    {
      qt::MovieToolboxCall inner("AddMovieResource");
      inner.Fail(dupFNErr);
    }
    // The inner call has already published its error when its scope ends. The outer call publishes
    // later and therefore has the last word, here with ioErr.
    EXPECT_EQ(GetMoviesError(), dupFNErr);
    outer.Fail(ioErr);
  }
  EXPECT_EQ(GetMoviesError(), ioErr);
}

TEST_F(ToolboxStateTest, CallsThatNeedEnterMoviesFailBeforeIt) {
  ExitMovies();
  EXPECT_FALSE(qt::MoviesEntered());
  {
    qt::MovieToolboxCall call("NewMovieFromScrap", qt::EnteredCheck::kRequireEnterMovies);
    EXPECT_EQ(call.Result(), movieToolboxUninitialized);
    // Objects are destroyed in reverse order, so this successful call publishes noErr first and
    // the failed call then sets movieToolboxUninitialized, which is what the check after the block
    // reads.
    qt::MovieToolboxCall unchecked("GetMovieDuration");
    EXPECT_FALSE(unchecked.Failed());
  }
  EXPECT_EQ(GetMoviesError(), movieToolboxUninitialized);

  // An EnterMovies that fails must leave the toolbox not entered, and a later call can still enter
  // it.
  QTRuntimeInjectFailure("EnterMovies", memFullErr, 0, 1);
  EXPECT_EQ(EnterMovies(), memFullErr);
  EXPECT_EQ(GetMoviesError(), memFullErr);
  EXPECT_FALSE(qt::MoviesEntered());

  EXPECT_EQ(EnterMovies(), noErr);
  EXPECT_EQ(EnterMovies(), noErr) << "entering twice is harmless";
  EXPECT_TRUE(qt::MoviesEntered());
  {
    qt::MovieToolboxCall call("NewMovieFromScrap", qt::EnteredCheck::kRequireEnterMovies);
    EXPECT_FALSE(call.Failed());
  }
  QTRuntimeInjectFailure("NewMovieFromScrap", invalidMovie, 0, 1);
  {
    qt::MovieToolboxCall call("NewMovieFromScrap", qt::EnteredCheck::kRequireEnterMovies);
    EXPECT_EQ(call.Result(), invalidMovie) << "an injected failure comes first";
  }
  EXPECT_EQ(GetMoviesError(), invalidMovie);
}

}  // namespace
