// QTUserData through the host: items of any bytes and text items read and written on the
// movie's live list, kept by a commit, seen by ffprobe; and a QTUserData whose movie is gone.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "plugin/movie_test_support.h"

namespace movietest {
namespace {

// Builds a movie file with ffmpeg, opens it as editable and exercises the user data list that the
// movie's UserData property hands out. The tests write with invoke(), then check through count()
// and read(), so a value passes through the host in both directions. gtest's fatal assertions
// cannot be used in a constructor, so a failed open shows up as a nil `movie`, which the tests
// that use it assert before touching the list.
class UserDataTest : public MovieTest {
 protected:
  UserDataTest() {
    path = file("movie.mov");
    makeFfmpegMovie(path, "png", 5);
    movie = openEditable(path);
  }

  orva::Ref userData() { return get(movie, "UserData").asObject(); }
  int32_t count(const orva::Ref& list, const std::string& type) {
    return invoke(list, "UserDataCount", {type}).asInteger();
  }
  // GetUserData or GetUserDataText; `value` is the ByRef slot, in and out.
  bool read(const orva::Ref& list, const std::string& type, int32_t index, orva::Value& value,
            const orva::Value& region = orva::Value()) {
    // A nil `region` is the marker for the plain read. Region 0 is not nil, so passing 0 still
    // selects GetUserDataText with a fourth argument.
    std::vector<orva::Value> args = {type, index, value};
    if (!region.isNil()) args.push_back(region);
    const bool found = runtime.invoke(list, region.isNil() ? "GetUserData" : "GetUserDataText", args).asBoolean();
    // Copied back even when nothing was found, so that callers can check that a failed read left
    // the slot as it was.
    value = args[2];
    return found;
  }

  std::string path;
  orva::Ref movie;
};

std::string EveryByte() {
  std::string bytes;
  // The counter is an int because a char could not reach 256 and the loop would not end.
  for (int b = 0; b < 256; ++b) bytes.push_back(static_cast<char>(b));
  return bytes;
}

TEST_F(UserDataTest, ItemsOfAnyBytesSurviveACommitAndAReopen) {
  ASSERT_TRUE(movie);
  const std::vector<std::string> items = {EveryByte(), "", std::string("\0\0\0", 3), "plain text"};
  {
    // The inner block releases the list object before the commit.
    orva::Ref list = userData();
    for (const std::string& item : items) invoke(list, "AddUserData", {"bin!", item});
    invoke(list, "AddUserData", {"bin!", orva::Value()});  // nil: an item of no bytes
  }
  ASSERT_TRUE(invoke(movie, "CommitChanges").asBoolean());
  // Let go of the movie before reopening the path, so that the items checked below come from the
  // file and not from the list they were added to.
  movie.reset();
  movie = openEditable(path);
  ASSERT_TRUE(movie);
  orva::Ref list = userData();
  // Four entries of `items` plus the nil one.
  ASSERT_EQ(count(list, "bin!"), 5);
  for (size_t i = 0; i < items.size(); ++i) {
    orva::Value value;
    // Item indexes start at 1, so items[0] is read back as item 1.
    ASSERT_TRUE(read(list, "bin!", static_cast<int32_t>(i + 1), value)) << i;
    EXPECT_EQ(value.asString(), items[i]) << "item " << i + 1;
  }
  // A non-empty start value separates an empty item, which overwrites it with "", from a miss,
  // which would leave it.
  orva::Value empty = "was here";
  EXPECT_TRUE(read(list, "bin!", 5, empty));
  EXPECT_EQ(empty.asString(), "");
}

TEST_F(UserDataTest, TextItemsAreMetadataToFfprobe) {
  ASSERT_TRUE(movie);
  orva::Ref list = userData();
  invoke(list, "SetUserDataText", {"\xA9nam", 1, "A title of our own", 0});
  // The literal is split because a hex escape takes in every hex digit that follows: with "cmt"
  // attached, the c would become part of the escape. The n of "nam" is no hex digit, so the line
  // above needs no split.
  invoke(list, "SetUserDataText", {"\xA9" "cmt", 1, "and a comment", 0});
  ASSERT_TRUE(invoke(movie, "CommitChanges").asBoolean());
  const Json tags = probe(path)["format"]["tags"];
  EXPECT_EQ(tags["title"].text, "A title of our own");
  EXPECT_EQ(tags["comment"].text, "and a comment");
}

TEST_F(UserDataTest, TextItemsKeepOneTextPerRegionAndUseTheRegionsLow16Bits) {
  ASSERT_TRUE(movie);
  orva::Ref list = userData();
  // The cases run in order on the same item. 65536 is 0x10000, whose low 16 bits are 0, so its
  // text replaces "region zero"; 65535 is 0xFFFF, the same 16 bits as -1.
  const struct {
    int32_t setRegion;
    int32_t readRegion;
    const char* text;
  } cases[] = {{0, 0, "region zero"}, {65536, 0, "65536 is region 0"}, {65535, -1, "65535 is -1"},
               {3, 3, "region three"}};
  for (const auto& c : cases) {
    invoke(list, "SetUserDataText", {"txt ", 1, c.text, c.setRegion});
    orva::Value value;
    ASSERT_TRUE(read(list, "txt ", 1, value, c.readRegion)) << c.text;
    EXPECT_EQ(value.asString(), c.text);
  }
  EXPECT_EQ(count(list, "txt "), 1) << "every text went into item 1";
  orva::Value absent = "unchanged";
  EXPECT_FALSE(read(list, "txt ", 1, absent, 7)) << "no text for region 7";
  EXPECT_EQ(absent.asString(), "unchanged");
}

TEST_F(UserDataTest, TypesAreTheirFirstFourCharactersPaddedWithSpaces) {
  ASSERT_TRUE(movie);
  orva::Ref list = userData();
  // "abc" is stored as "abc " and "wxyz-and-more" as "wxyz", so either spelling finds the item.
  // "ab" pads to "ab  ", which is another type and no prefix match.
  invoke(list, "AddUserData", {"abc", "three"});
  invoke(list, "AddUserData", {"wxyz-and-more", "long"});
  EXPECT_EQ(count(list, "abc "), 1);
  EXPECT_EQ(count(list, "abc"), 1);
  EXPECT_EQ(count(list, "wxyz"), 1);
  EXPECT_EQ(count(list, "wxyz!"), 1);
  EXPECT_EQ(count(list, "ab"), 0);
  EXPECT_EQ(count(list, "none"), 0);
}

TEST_F(UserDataTest, FailedReadsLeaveTheValueAndSuccessfulOnesReplaceIt) {
  ASSERT_TRUE(movie);
  orva::Ref list = userData();
  invoke(list, "AddUserData", {"one ", "first"});
  // One item of type "one " exists, so index 2 is just past the end, 0 and -1 lie below the first
  // index, and the last case has a valid index but an unknown type.
  const struct {
    const char* type;
    int32_t index;
  } misses[] = {{"one ", 2}, {"one ", 0}, {"one ", -1}, {"two ", 1}};
  for (const auto& m : misses) {
    orva::Value value = "kept";
    EXPECT_FALSE(read(list, m.type, m.index, value)) << m.type << m.index;
    EXPECT_EQ(value.asString(), "kept");
  }
  orva::Value value = "replaced";  // the host accounts for the String the read drops
  EXPECT_TRUE(read(list, "one ", 1, value));
  EXPECT_EQ(value.asString(), "first");
  orva::Value fromNil;
  EXPECT_TRUE(read(list, "one ", 1, fromNil));
  EXPECT_EQ(fromNil.asString(), "first");
}

TEST_F(UserDataTest, RemovingAnItemRenumbersTheRest) {
  ASSERT_TRUE(movie);
  orva::Ref list = userData();
  for (const char* item : {"1st", "2nd", "3rd"}) invoke(list, "AddUserData", {"list", item});
  // Removing item 1 moves "2nd" from index 2 to index 1.
  invoke(list, "RemoveUserData", {"list", 1});
  EXPECT_EQ(count(list, "list"), 2);
  orva::Value value;
  ASSERT_TRUE(read(list, "list", 1, value));
  EXPECT_EQ(value.asString(), "2nd");
  invoke(list, "RemoveUserData", {"list", 9});  // no such item: nothing happens
  EXPECT_EQ(count(list, "list"), 2);
}

TEST_F(UserDataTest, EveryReadMakesANewObjectOnTheSameList) {
  ASSERT_TRUE(movie);
  orva::Ref first = userData();
  orva::Ref second = userData();
  EXPECT_NE(first, second);
  // Written through one object and counted through the other: the objects differ, the list does
  // not.
  invoke(first, "AddUserData", {"seen", "through both"});
  EXPECT_EQ(count(second, "seen"), 1);
  EXPECT_EQ(runtime.movieChangeCount(movie), 0) << "user data is not the movie's change tracking";
}

// The list belongs to the movie; once the movie is gone, a QTUserData still held reads
// nothing and changes nothing (the toolbox no longer knows the list it names).
TEST_F(UserDataTest, UserDataOutlivingItsMovieReadsNothing) {
  ASSERT_TRUE(movie);
  orva::Ref list = userData();
  invoke(list, "AddUserData", {"gone", "before the movie went"});
  set(movie, "SaveOnClose", false);
  // The fixture's reference has to go while `list` stays held; the calls below then run on a list
  // without a movie.
  movie.reset();
  EXPECT_EQ(count(list, "gone"), 0);
  orva::Value value = "kept";
  EXPECT_FALSE(read(list, "gone", 1, value));
  EXPECT_EQ(value.asString(), "kept");
  // The region argument sends this read through GetUserDataText, so both kinds of read are
  // covered.
  EXPECT_FALSE(read(list, "gone", 1, value, 0));
  invoke(list, "AddUserData", {"gone", "into nothing"});
  invoke(list, "SetUserDataText", {"gone", 1, "into nothing", 0});
  invoke(list, "RemoveUserData", {"gone", 1});
  EXPECT_EQ(count(list, "gone"), 0);
  // A movie made afterwards gets a list of its own, never the old one.
  orva::Ref other = openEditable(path);
  ASSERT_TRUE(other);
  invoke(list, "AddUserData", {"gone", "still nothing"});
  // `other` opens the same path, so a count of 0 also needs the very first item to have stayed out
  // of the file. That is why SaveOnClose was turned off above.
  EXPECT_EQ(count(get(other, "UserData").asObject(), "gone"), 0);
}

TEST_F(UserDataTest, QTUserDataNoMovieFilledDoesNothing) {
  // Created directly instead of through a movie's UserData property, so it has no list behind it.
  orva::Ref list = runtime.newInstance("QTUserData");
  EXPECT_EQ(count(list, "any "), 0);
  orva::Value value = "kept";
  EXPECT_FALSE(read(list, "any ", 1, value));
  EXPECT_FALSE(read(list, "any ", 1, value, 0));
  EXPECT_EQ(value.asString(), "kept");
  invoke(list, "AddUserData", {"any ", "x"});
  invoke(list, "SetUserDataText", {"any ", 1, "x", 0});
  invoke(list, "RemoveUserData", {"any ", 1});
  EXPECT_EQ(count(list, "any "), 0);
}

// Restoring an edit state rebuilds the movie's tracks; a QTUserData taken before still
// names the movie's one list.
TEST_F(UserDataTest, ListSurvivesEditStatesBeingRestored) {
  ASSERT_TRUE(movie);
  orva::Ref list = userData();
  // The order matters: `list` is taken before the state is captured, and the Clear gives the
  // restore a change to undo.
  invoke(movie, "SetUndoEditState");
  set(movie, "SelLength", 0.2);
  invoke(movie, "Clear");
  invoke(movie, "RestoreUndoEditState");
  invoke(list, "AddUserData", {"edit", "after the restore"});
  // Reading through a new object shows that the old one wrote to the list the movie uses now.
  orva::Ref fresh = userData();
  EXPECT_EQ(count(fresh, "edit"), 1);
  orva::Value value;
  EXPECT_TRUE(read(fresh, "edit", 1, value));
  EXPECT_EQ(value.asString(), "after the restore");
}

}  // namespace
}  // namespace movietest
