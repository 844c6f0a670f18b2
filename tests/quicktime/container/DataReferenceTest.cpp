// Data references resolved against the movie's folder: aliases by their relative levels and
// by their absolute path, URLs relative and file://, and the references that cannot work.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/TestSupport.h"
#include "bytes/Endian.h"
#include "container/DataReferences.h"
#include "container/FileIO.h"

namespace qt::container::test {
namespace {

namespace fs = std::filesystem;

// The folder tree the reference tests work in. Everything sits under one top folder, a, so a
// single rename moves the movie's folder and its media together. root is declared before movies
// because members are initialised in that order and movies is built from root.
struct Layout {
  ScratchFolder root;
  std::string movies = root.file("a/movies");
  Layout() {
    for (const char* file : {"a/movies/same.raw", "a/movies/sub/deeper.raw", "a/other/sibling.raw", "a/movies/with space%.raw"}) {
      // Two of the files share a folder; create_directories accepts one that already exists, so
      // the repeat does no harm.
      fs::create_directories(fs::path(root.file(file)).parent_path());
      writeFile(root.file(file), {1, 2, 3});
    }
  }
};

using Maker = model::DataReference (*)(const std::string&, const std::string&);

// One way of making a reference and one target to make it for. The maker takes the target file
// first and the movie's folder second.
struct ReferenceCase {
  const char* name;
  Maker make;
  const char* target;  // under the scratch folder
  bool followsMove;    // still found after the movie and its media move together
};

class References : public ::testing::TestWithParam<ReferenceCase> {};

// The reference is made once, before the move, and the same bytes are resolved twice, each time
// against the folder the movie is in at that moment. Each case builds its own Layout, since the
// rename uses the tree up.
TEST_P(References, ResolveFromTheMoviesFolderAlsoAfterBothMove) {
  Layout layout;
  const ReferenceCase& c = GetParam();
  const model::DataReference ref = c.make(layout.root.file(c.target), layout.movies);
  EXPECT_FALSE(ref.isSelf());
  ResolvedReference resolved;
  Outcome o = resolveDataReference(ref, layout.movies, resolved);
  ASSERT_TRUE(o.ok()) << o.detail;
  EXPECT_EQ(resolved.path, absolutePath(layout.root.file(c.target)));

  // Move the whole tree: a relative reference follows; an absolute one now misses.
  fs::rename(layout.root.file("a"), layout.root.file("b"));
  // Skips the target's leading a and puts b in its place: a/movies/same.raw becomes
  // b/movies/same.raw. This works only while every target in the table begins with the folder a.
  const std::string movedTarget = absolutePath(layout.root.file(std::string("b") + (c.target + 1)));
  o = resolveDataReference(ref, layout.root.file("b/movies"), resolved);
  if (c.followsMove) {
    ASSERT_TRUE(o.ok()) << o.detail;
    EXPECT_EQ(absolutePath(resolved.path), movedTarget);
  } else {
    // The stored path still names the folder a, which the rename took away.
    EXPECT_EQ(o.status, Status::couldNotResolveDataRef);
  }
}

// The sibling folder is where the two kinds differ: an alias records how many levels to climb, so
// it follows the move, while a URL for a file outside the movie's folder is written absolute and
// does not.
INSTANTIATE_TEST_SUITE_P(
    Cases, References,
    ::testing::Values(ReferenceCase{"AliasSameFolder", &makeAliasReference, "a/movies/same.raw", true},
                      ReferenceCase{"AliasSubfolder", &makeAliasReference, "a/movies/sub/deeper.raw", true},
                      ReferenceCase{"AliasSiblingFolder", &makeAliasReference, "a/other/sibling.raw", true},
                      ReferenceCase{"AliasOddName", &makeAliasReference, "a/movies/with space%.raw", true},
                      ReferenceCase{"UrlSameFolder", &makeUrlReference, "a/movies/same.raw", true},
                      ReferenceCase{"UrlSubfolder", &makeUrlReference, "a/movies/sub/deeper.raw", true},
                      ReferenceCase{"UrlOutsideIsAbsolute", &makeUrlReference, "a/other/sibling.raw", false},
                      ReferenceCase{"UrlOddNameIsEscaped", &makeUrlReference, "a/movies/with space%.raw", true}),
    [](const ::testing::TestParamInfo<ReferenceCase>& info) { return std::string(info.param.name); });

TEST(ReferenceRecords, AliasCarriesLevelsAndPathsOtherReadersUse) {
  Layout layout;
  model::DataReference ref = makeAliasReference(layout.root.file("a/other/sibling.raw"), layout.movies);
  AliasRecord alias;
  ASSERT_TRUE(parseAliasRecord(ref.data, alias).ok());
  EXPECT_EQ(alias.fileName, "sibling.raw");
  EXPECT_EQ(alias.levelsFrom, 2) << "up one folder from the movie's, plus one";
  EXPECT_EQ(alias.levelsTo, 2) << "down into other, then the file";
  EXPECT_EQ(alias.posixPath, absolutePath(layout.root.file("a/other/sibling.raw")));
  // 18 is the length of ":other:sibling.raw". Only the tail is compared, as what precedes it
  // depends on where the scratch folder lies.
  EXPECT_EQ(alias.macPath.substr(alias.macPath.size() - 18), ":other:sibling.raw");
  EXPECT_EQ(bytes::loadU16(ref.data.data() + 4), ref.data.size()) << "the record's own size field";

  model::DataReference escaped = makeUrlReference(layout.root.file("a/movies/with space%.raw"), layout.movies);
  // The data is read as a C string, so this also relies on the zero byte that ends the URL. The
  // space becomes %20 and the percent sign itself %25.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(escaped.data.data())), "with%20space%25.raw");
}

struct Unresolvable {
  const char* name;
  model::DataReference reference;
  Status expected;
};

// Builds the reference by hand instead of through makeUrlReference, so that malformed text reaches
// the resolver unescaped.
model::DataReference url(const std::string& text) {
  std::vector<uint8_t> data(text.begin(), text.end());
  data.push_back(0);
  return {model::kUrlDataRefType, 0, 0, data};
}

class UnresolvableReferences : public ::testing::TestWithParam<Unresolvable> {};

TEST_P(UnresolvableReferences, GiveTheirError) {
  ScratchFolder folder;
  ResolvedReference resolved;
  EXPECT_EQ(resolveDataReference(GetParam().reference, folder.path(), resolved).status, GetParam().expected);
}

// couldNotResolveDataRef answers references that lead to no usable file: a missing one, another
// scheme or host, an unknown kind. invalidDataRef answers data that is itself malformed, such as
// a%2, where one digit follows the percent sign instead of two.
INSTANTIATE_TEST_SUITE_P(
    Cases, UnresolvableReferences,
    ::testing::Values(Unresolvable{"MissingFile", url("nothing-here.raw"), Status::couldNotResolveDataRef},
                      Unresolvable{"OtherScheme", url("http://example.com/a.mov"), Status::couldNotResolveDataRef},
                      Unresolvable{"OtherHost", url("file://server/share/a.mov"), Status::couldNotResolveDataRef},
                      Unresolvable{"BrokenEscape", url("a%2"), Status::invalidDataRef},
                      Unresolvable{"EmptyUrl", url(""), Status::invalidDataRef},
                      Unresolvable{"ShortAlias", {model::kAliasDataRefType, 0, 0, std::vector<uint8_t>(100, 0)}, Status::invalidDataRef},
                      Unresolvable{"AliasNamingNothing", {model::kAliasDataRefType, 0, 0, std::vector<uint8_t>(150, 0)}, Status::invalidDataRef},
                      Unresolvable{"UnknownKind", {model::fourcc("rsrc"), 0, 0, {}}, Status::couldNotResolveDataRef}),
    [](const ::testing::TestParamInfo<Unresolvable>& info) { return std::string(info.param.name); });

TEST(ReferenceRecords, SelfReferenceNeedsNoFile) {
  ResolvedReference resolved;
  // The folder does not exist, so success here shows that a self reference resolves without
  // looking for it.
  ASSERT_TRUE(resolveDataReference(makeSelfReference(), "/nonexistent", resolved).ok());
  EXPECT_TRUE(resolved.self);
}

}  // namespace
}  // namespace qt::container::test
