// Objects as the host keeps them: constructors and destructors in order, zero-filled and
// distinct data blocks, reference counts and accounting, host classes and their extensions,
// and the entry points a plugin calls directly.
#include <cstring>

#include "host_fixture.h"

using orva::Ref;
using orva::Value;

namespace {

TEST_F(HostTest, ConstructorsRunSuperclassFirstDestructorsSubclassFirst) {
  // The log keeps growing until it is cleared, which is why the second check repeats the
  // constructor entries. The inner block drops the only reference and so runs the destructors.
  clearEvents();
  {
    Ref gadget = rt().newInstance("Gadget");
    EXPECT_EQ(events(), "Widget.ctor;Gadget.ctor;");
  }
  EXPECT_EQ(events(), "Widget.ctor;Gadget.ctor;Gadget.dtor;Widget.dtor;");
}

TEST_F(HostTest, DataBlocksAreZeroFilledAndDistinct) {
  Ref first = rt().newInstance("Gadget");
  EXPECT_EQ(rt().get(first, "WasZeroed"), Value(true));
  EXPECT_EQ(rt().get(first, "GadgetZeroed"), Value(true));
  // Count and Level live in different data blocks, one for each class of the Gadget. Writing both
  // and then reading both shows whether one write spilled into the other block.
  rt().set(first, "Count", 5);
  rt().set(first, "Level", 7);
  EXPECT_EQ(rt().get(first, "Count"), Value(5)) << "the Gadget block overlaps the Widget block";
  EXPECT_EQ(rt().get(first, "Level"), Value(7));
  // Destroys the Gadget while its Level is 7, so memory reused without clearing would show that 7
  // in the next instance.
  first.reset();
  // A new instance, quite possibly in the memory just freed, starts from zero again.
  Ref second = rt().newInstance("Gadget");
  EXPECT_EQ(rt().get(second, "WasZeroed"), Value(true));
  EXPECT_EQ(rt().get(second, "GadgetZeroed"), Value(true));
  EXPECT_EQ(rt().get(second, "Level"), Value(0));
}

TEST_F(HostTest, ReferencesAreCountedAndObjectsAccountedPerClass) {
  Ref widget = rt().newInstance("Widget");
  EXPECT_EQ(widget.referenceCount(), 1);
  EXPECT_EQ(rt().liveInstances("Widget"), 1);
  {
    // Copying a Ref adds a reference. The move below hands that reference on without adding
    // another, so the count stays at 2 until the block ends.
    Ref copy = widget;
    EXPECT_EQ(widget.referenceCount(), 2);
    Ref moved = std::move(copy);
    EXPECT_EQ(widget.referenceCount(), 2);
  }
  EXPECT_EQ(widget.referenceCount(), 1);
  Ref gadget = rt().newInstance("Gadget");
  // A Gadget is also a Widget by inheritance, yet it does not raise the Widget count.
  EXPECT_EQ(rt().liveInstances("Widget"), 1) << "counted per exact class";
  EXPECT_EQ(rt().liveInstances("Gadget"), 1);
  EXPECT_EQ(rt().liveObjects(), 2);
  Ref text = rt().string("text");
  EXPECT_EQ(rt().liveStrings(), 1);
  EXPECT_EQ(rt().liveObjects(), 2) << "Strings are counted apart";
  widget.reset();
  EXPECT_EQ(rt().liveInstances("Widget"), 0);
}

TEST_F(HostTest, PluginLocksAndUnlocksThroughTheEntryPoints) {
  auto lock = entry<void (*)(void*)>("ORVALockObject");
  auto unlock = entry<void (*)(void*)>("ORVAUnlockObject");
  Ref widget = rt().newInstance("Widget");
  // The lock adds a reference that no Ref owns, so the unlock must follow it. Without the unlock
  // the object would outlive widget.
  lock(widget.get());
  EXPECT_EQ(widget.referenceCount(), 2);
  unlock(widget.get());
  EXPECT_EQ(widget.referenceCount(), 1);
  clearEvents();
  // The entry point returns a reference that the caller owns, and adopt takes it over without
  // adding one. The temporary Ref dies at the end of the statement, so the whole life of the
  // object is in the log.
  Ref::adopt(entry<void* (*)(const char*)>("PluginNewInstance")("gadget"));  // dropped at once
  EXPECT_EQ(events(), "Widget.ctor;Gadget.ctor;Gadget.dtor;Widget.dtor;");
}

TEST_F(HostTest, EntryPointsRefuseWhatIsNoLiveObject) {
  auto lock = entry<void (*)(void*)>("ORVALockObject");
  auto unlockString = entry<void (*)(void*)>("ORVAUnlockString");
  auto cString = entry<const char* (*)(void*)>("StringGetCString");
  auto buildString = entry<void* (*)(const void*, std::int32_t)>("ORVABuildString");
  auto getMovie = entry<void* (*)(void*)>("getMovieMovie");
  // A readable address that the host never handed out as an object. The entry point has to report
  // it and carry on.
  int notAnObject[8] = {};
  lock(notAnObject);
  EXPECT_TRUE(diagnosed("ORVALockObject: 0x")) << "no report of a foreign address";
  Ref widget = rt().newInstance("Widget");
  // A live object of the wrong class. The count must stay at 1, or the Ref would later release a
  // reference that is already gone.
  unlockString(widget.get());
  EXPECT_EQ(widget.referenceCount(), 1) << "a Widget was dropped as a String";
  EXPECT_TRUE(diagnosed("ORVAUnlockString: expected a String, got a Widget"));
  // Both nil and a wrong class give an empty C string instead of a null pointer, so the result can
  // be read either way.
  EXPECT_STREQ(cString(nullptr), "");
  EXPECT_STREQ(cString(widget.get()), "");
  EXPECT_EQ(getMovie(widget.get()), nullptr);
  // Null bytes with a positive length and a negative length are both refused with nil, and the
  // last check shows that neither left a String behind.
  EXPECT_EQ(buildString(nullptr, 3), nullptr);
  EXPECT_EQ(buildString("abc", -1), nullptr);
  EXPECT_EQ(rt().liveStrings(), 0);
}

TEST_F(HostTest, BuiltStringsKeepTheRecordLayoutPluginsRead) {
  auto buildString = entry<void* (*)(const void*, std::int32_t)>("ORVABuildString");
  auto cString = entry<const char* (*)(void*)>("StringGetCString");
  // The zero byte in the middle shows that the length comes from the argument and not from a
  // search for the terminator.
  const char bytes[] = {'a', '\0', 'b'};
  Ref string = Ref::adopt(buildString(bytes, 3));
  ASSERT_TRUE(string);
  EXPECT_EQ(string.className(), "String");
  // Reads the record as 32-bit words: word 1 is the buffer's address and word 3 the length. The
  // text starts one byte into the buffer, so three bytes fill positions 1 to 3 and the terminator
  // is at 4. Turning word 1 into a pointer relies on addresses that fit in 32 bits.
  const auto* words = static_cast<const std::uint32_t*>(string.get());
  const char* buffer = reinterpret_cast<const char*>(words[1]);
  EXPECT_EQ(words[3], 3u);
  EXPECT_EQ(std::memcmp(buffer + 1, bytes, 3), 0);
  EXPECT_EQ(buffer[4], '\0');
  // The pointers themselves are compared: the C string is the String's own buffer and not a copy.
  EXPECT_EQ(cString(string.get()), buffer + 1);
  EXPECT_EQ(rt().stringBytes(string), std::string(bytes, 3));
}

TEST_F(HostTest, ConstructorMethodRunsAfterTheRegisteredConstructor) {
  clearEvents();
  // The class name matches in lower case, and the integer 1 passed for the step is read back as
  // the Double 1.0.
  Ref sequence = rt().newInstance("sequence", {3, 1, "steps"});
  EXPECT_EQ(events(), "Sequence.ctor;Sequence.init;");
  EXPECT_EQ(rt().get(sequence, "First"), Value(3));
  EXPECT_EQ(rt().get(sequence, "Step"), Value(1.0));
  EXPECT_EQ(rt().get(sequence, "Name"), Value("steps"));
  // The constructor method runs only as part of making the instance; invoked by name later, it is
  // not found.
  EXPECT_NE(errorOf([&] { rt().invoke(sequence, "Sequence", {1, 2.0, "x"}); }).find("has no method"),
            std::string::npos);
}

TEST_F(HostTest, ConstructorArgumentsAreCheckedBeforeAnythingIsMade) {
  clearEvents();
  // Too few arguments and a wrong type are separate errors. Arguments are numbered from 1, so the
  // text passed for step is argument 2.
  EXPECT_NE(errorOf([&] { rt().newInstance("Sequence"); }).find("Sequence.Sequence takes 3 arguments, got 0"),
            std::string::npos);
  EXPECT_NE(errorOf([&] { rt().newInstance("Sequence", {1, "x", "y"}); }).find("argument 2 (step) expects Double"),
            std::string::npos);
  // An empty log and no live objects show that both calls failed before any constructor ran.
  EXPECT_EQ(events(), "");
  EXPECT_EQ(rt().liveObjects(), 0);
}

TEST_F(HostTest, MovieSubclassFindsChangeCountBeforeItsBlock) {
  Ref clip = rt().newInstance("Clip");
  EXPECT_TRUE(clip.isA("Movie"));
  EXPECT_EQ(rt().movieChangeCount(clip), 0);
  // Each Touch raises the change count by one, and the host reads the result through its own call.
  for (int i = 0; i < 3; ++i) rt().invoke(clip, "Touch");
  EXPECT_EQ(rt().movieChangeCount(clip), 3);
  const orva::ClassInfo movie = rt().classInfo("Movie");
  const orva::ClassInfo subclass = rt().classInfo("Clip");
  EXPECT_EQ(subclass.superclass, "Movie");
  // The subclass data must start at or after the end of Movie's data. If the blocks overlapped,
  // writes by the subclass could change the count checked above.
  EXPECT_GE(subclass.dataOffset, movie.dataOffset + movie.dataSize);
}

TEST_F(HostTest, MovieKeepsTheMovieThePluginAttaches) {
  Ref clip = rt().newInstance("Clip");
  EXPECT_EQ(rt().invoke(clip, "AttachedMovie"), Value(0));
  // An arbitrary number does as the movie here, because the test only checks that the same value
  // comes back.
  rt().invoke(clip, "Attach", {0x1234560});
  EXPECT_EQ(rt().invoke(clip, "AttachedMovie"), Value(0x1234560));
  clearEvents();
  clip.reset();
  EXPECT_EQ(events(), "Clip.dtor;");
}

TEST_F(HostTest, FolderItemLendsItsPathString) {
  // The path is normalised: the folder and the .. after it cancel out. What is left,
  // /tmp/clip.mov, has 5 + 8 = 13 characters, the length checked below.
  Ref folder = rt().folderItem("/tmp/some dir/../clip.mov");
  EXPECT_EQ(rt().folderItemPath(folder), "/tmp/clip.mov");
  EXPECT_EQ(rt().invoke(folder, "PathText"), Value("/tmp/clip.mov"));
  EXPECT_EQ(rt().invoke(folder, "PathLength"), Value(13));
  EXPECT_EQ(rt().invoke(folder, "SamePathString"), Value(true));
  // The plugin has asked for the path three times by now. One live String shows that those calls
  // neither kept a copy nor left a reference behind.
  EXPECT_EQ(rt().liveStrings(), 1) << "the FolderItem holds exactly its path";
  folder.reset();
  EXPECT_EQ(rt().liveStrings(), 0);
  Ref relative = rt().folderItem("clip.mov");
  EXPECT_TRUE(rt().folderItemPath(relative).is_absolute());
}

TEST_F(HostTest, FolderItemMadeByThePluginHasNoPath) {
  auto pathOf = entry<void* (*)(void*)>("ORVApathFromFolderItem");
  // Made by class name alone, so no path was ever given. The host returns nil for it, and the
  // plugin's length method gives 0.
  Ref folder = Ref::adopt(entry<void* (*)(const char*)>("PluginNewInstance")("FOLDERITEM"));
  ASSERT_EQ(folder.className(), "FolderItem");
  EXPECT_EQ(pathOf(folder.get()), nullptr);
  EXPECT_EQ(rt().invoke(folder, "PathLength"), Value(0));
}

TEST_F(HostTest, MoviePlayerExtensionAddsMembers) {
  Ref player = rt().newInstance("MoviePlayer");
  // Set as spin and read as Spin: property names match without regard to case.
  rt().set(player, "spin", 9);
  EXPECT_EQ(rt().get(player, "Spin"), Value(9));
  // A control has its movie controller from the start; one made not shown has none.
  EXPECT_EQ(rt().invoke(player, "HasController"), Value(true));
  EXPECT_EQ(rt().invoke(rt().newMoviePlayer(false), "HasController"), Value(false));
  const orva::ClassInfo info = rt().classInfo("MoviePlayer");
  // Fatal, because the checks below index the first property.
  ASSERT_EQ(info.properties.size(), 1u);
  EXPECT_TRUE(info.properties[0].fromExtension);
  EXPECT_EQ(info.properties[0].access, orva::PropertyAccess::ReadWrite);
}

struct NewInstanceCase {
  const char* requested;
  const char* made;  // "" for nil
};

class PluginNewInstance : public HostTest, public testing::WithParamInterface<NewInstanceCase> {};

TEST_P(PluginNewInstance, MatchesClassNamesWithoutRegardToCase) {
  const NewInstanceCase& c = GetParam();
  // Adopting nil gives an empty Ref whose class name is the empty string, so one comparison covers
  // both the names that work and those that must give nil.
  Ref made = Ref::adopt(entry<void* (*)(const char*)>("PluginNewInstance")(c.requested));
  EXPECT_EQ(made.className(), c.made);
}

// Besides mixed case, the list has names that must give nil: unknown, empty, with a trailing
// space, and two the entry point will not make, String and Orphan.
INSTANTIATE_TEST_SUITE_P(Names, PluginNewInstance,
                         testing::Values(NewInstanceCase{"Widget", "Widget"}, NewInstanceCase{"gADGET", "Gadget"},
                                         NewInstanceCase{"clip", "Clip"}, NewInstanceCase{"movie", "Movie"},
                                         NewInstanceCase{"moviePlayer", "MoviePlayer"},
                                         NewInstanceCase{"picture", "Picture"}, NewInstanceCase{"NoSuchClass", ""},
                                         NewInstanceCase{"Orphan", ""}, NewInstanceCase{"", ""},
                                         NewInstanceCase{"String", ""}, NewInstanceCase{"Widget ", ""}));

TEST_F(HostTest, PluginNewInstanceOfNilIsNil) {
  EXPECT_EQ(entry<void* (*)(const char*)>("PluginNewInstance")(nullptr), nullptr);
}

TEST_F(HostTest, PluginMakesInstancesByName) {
  Ref gadget = rt().call("NewByName", {"GaDgEt"}).asObject();
  EXPECT_EQ(gadget.className(), "Gadget");
  // An unknown name comes back through the plugin as a nil value and not as an error.
  EXPECT_TRUE(rt().call("NewByName", {"NoSuchClass"}).isNil());
}

}  // namespace
