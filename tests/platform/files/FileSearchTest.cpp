/*
 * Checks FileSearch listing and pattern matching over a package set and, with a null set, over the
 * disk. The All helpers drive the search: FindFirst starts it for a directory and pattern,
 * FindNext advances it, and Current is read after each success. Patterns are matched against the
 * whole file name without the directory. Broken, back-referencing or oversized patterns match
 * nothing, and the search must finish quickly on patterns that backtrack heavily. Disk listings
 * leave out folders and return names in code page 932.
 */
#include "FilesTestSupport.h"

#include "platform/files/FileReader.h"
#include "platform/files/FileSearch.h"

#include <gtest/gtest.h>

#include <set>

namespace QV4 {
namespace {

using test::Bytes;
using test::Keys;

// Collects names until FindNext first returns false. The search is taken by reference so that a
// caller can run several searches on one FileSearch, which EmptyPatternKeepsThePreviousOne relies
// on.
std::vector<std::string> All(const PackageFileSystem* set, const std::string& directory, const char* pattern,
                             FileSearch& search) {
  std::vector<std::string> out;
  for (bool found = FileSearch::FindFirst(set, search, directory, pattern); found; found = FileSearch::FindNext(search))
    out.push_back(search.Current());
  return out;
}

// Uses a fresh FileSearch, so no pattern or position carries over from an earlier call.
std::vector<std::string> All(const PackageFileSystem* set, const std::string& directory, const char* pattern) {
  FileSearch search;
  return All(set, directory, pattern, search);
}

class FileSearchTest : public ::testing::Test {
 protected:
  // Puts three files directly in data/anim, one in data/anim/sub and one in data, so the tests can
  // check how deep a listing goes. Each file's content is its own name, which MatchesOpenAsFiles
  // compares against. A failed Load stops the test before any search runs.
  void SetUp() override {
    PackageWriter writer;
    for (const char* name :
         {"data/anim/run01.png", "data/anim/run02.png", "data/anim/run.txt", "data/anim/sub/x.png", "data/other.png"})
      writer.AddFile(name, Bytes(name));
    test::WritePackage(dir_ / "p.dat", writer);
    ASSERT_TRUE(set_.Load(dir_ / "p.dat", &Keys().publicKey));
  }
  test::TempDir dir_;
  PackageFileSystem set_;
};

TEST_F(FileSearchTest, PackageDirectory) {
  using Names = std::vector<std::string>;
  // data/anim/sub/x.png is left out because it sits one level deeper than the listed folder.
  EXPECT_EQ(All(&set_, "data/anim", nullptr),
            (Names{"data/anim/run01.png", "data/anim/run02.png", "data/anim/run.txt"}))
      << "in the order the package stores them";
  // Upper case, backslashes and a trailing separator still name data/anim. The pattern keeps both
  // runNN.png names and drops run.txt.
  EXPECT_EQ(All(&set_, "DATA\\Anim\\", "run[0-9]+\\.png"), (Names{"data/anim/run01.png", "data/anim/run02.png"}));
  // "run" does not match "run01.png" because a match must cover the whole name.
  EXPECT_EQ(All(&set_, "data/anim", "run"), Names{}) << "the pattern must match the whole name";
  EXPECT_EQ(All(&set_, "data/anim", "(["), Names{}) << "a broken pattern matches nothing";
  EXPECT_EQ(All(&set_, "data/none", nullptr), Names{});
  // Only data/other.png lies directly in data. The data/anim entries are one level down.
  EXPECT_EQ(All(&set_, "data", nullptr), Names{"data/other.png"}) << "no subfolders";
}

TEST_F(FileSearchTest, MatchesOpenAsFiles) {
  FileSearch search;
  // A name returned by the search must be one that OpenFromPackage accepts.
  ASSERT_TRUE(FileSearch::FindFirst(&set_, search, "data/anim", ".*\\.png"));
  PackageFileReader reader;
  ASSERT_TRUE(reader.OpenFromPackage(search.Current(), &set_));
  std::vector<std::uint8_t> bytes(reader.GetSize());
  reader.Read(bytes.data(), reader.GetSize());
  // SetUp stored each file's own name as its content, so the bytes read back must equal the name.
  EXPECT_EQ(bytes, Bytes(search.Current()));
}

// Patterns come from scripts. Ones that backtrack without end or would build huge matchers
// finish at once: the first matches without backtracking, the others match nothing.
TEST(FileSearchPatterns, SlowPatternsFinishQuickly) {
  test::TempDir dir;
  PackageWriter writer;
  // The names are 40 a's, the same with a trailing b, and 300 a's.
  const std::string as(40, 'a');
  for (const std::string& name : {as, as + "b", std::string(300, 'a')}) writer.AddFile("data/" + name, Bytes(name));
  test::WritePackage(dir / "p.dat", writer);
  PackageFileSystem set;
  ASSERT_TRUE(set.Load(dir / "p.dat", &Keys().publicKey));
  using Names = std::vector<std::string>;
  // Without the b, "(a|a)*b" can try about 2^40 ways to split 40 a's. The search must still
  // return, with only the b name.
  EXPECT_EQ(All(&set, "data", "(a|a)*b"), Names{"data/" + as + "b"});
  EXPECT_EQ(All(&set, "data", "(a*)*"), Names{"data/" + as}) << "a name of 260 bytes or more is not matched";
  // A repeat count of 100000 is over the size budget, so not even the 40-a name matches.
  EXPECT_EQ(All(&set, "data", "(a?){100000}"), Names{});
  // Nested repeats multiply to 99 × 99 = 9801 copies, which is over the budget.
  EXPECT_EQ(All(&set, "data", "((a?){99}){99}"), Names{});
  // The 40-a name would match "(a)\1.*" if the pattern were evaluated, so the empty result shows
  // that it is rejected.
  EXPECT_EQ(All(&set, "data", ("(a)\\1.*")), Names{}) << "no back-references";
  EXPECT_EQ(All(&set, "data", std::string(600, 'a').c_str()), Names{});
  // A bounded repeat well inside the budget matches both 40-a names but not the 300-a one.
  EXPECT_EQ(All(&set, "data", "a{40}b?"), (Names{"data/" + as, "data/" + as + "b"}));
}

// A pattern's size budget counts repeats in sequence once each and multiplies only repeats
// nested inside repeats, as the matcher holds one copy per repetition.
TEST(FileSearchPatterns, RepeatsInSequenceAddAndNestedOnesMultiply) {
  test::TempDir dir;
  PackageWriter writer;
  // One name of 30 letters: 10 a's, 10 b's and 10 c's.
  const std::string abc = std::string(10, 'a') + std::string(10, 'b') + std::string(10, 'c');
  for (const std::string& name : {abc, std::string("ab"), std::string(3, 'a')})
    writer.AddFile("data/" + name, Bytes(name));
  test::WritePackage(dir / "p.dat", writer);
  PackageFileSystem set;
  ASSERT_TRUE(set.Load(dir / "p.dat", &Keys().publicKey));
  using Names = std::vector<std::string>;
  // Worked budget numbers. In sequence, 2000 + 2000 = 4000 passes and 2100 + 2100 = 4200 fails.
  // Nested, 60 × 60 = 3600 passes and 70 × 70 = 4900 fails. Three nested {1,3} repeats give 27
  // copies. Inside brackets "{" is a literal, so "[{]{99}" is a plain 99-copy repeat. The
  // alternation case totals 1000 + 500 + 500, and its two branches between them match all three
  // names.
  struct Case {
    const char* pattern;
    Names found;
  } cases[] = {
      {"a{10}b{10}c{10}", {"data/" + abc}},
      {"a{0,2000}b{0,2000}", {"data/ab", "data/aaa"}},
      {"a{0,2100}b{0,2100}", {}},
      {"a{0,1000}|(a|b){0,500}c{0,500}", {"data/" + abc, "data/ab", "data/aaa"}},
      {"(a{0,60}){0,60}", {"data/aaa"}},
      {"(a{0,70}){0,70}", {}},
      {"((((((((((((a{2}){2}){2}){2}){2}){2}){2}){2}){2}){2}){2}){2})*", {}},
      {"((((a|b){1,3}){1,3}){1,3})+c{10}", {"data/" + abc}},
      {"[{]{99}|a{1,10}b*c*", {"data/" + abc, "data/ab", "data/aaa"}},
  };
  for (const Case& c : cases) EXPECT_EQ(All(&set, "data", c.pattern), c.found) << c.pattern;
}

TEST_F(FileSearchTest, EmptyPatternKeepsThePreviousOne) {
  FileSearch search;
  // The first search runs with ".*\.txt" and leaves that pattern stored in the search.
  EXPECT_EQ(All(&set_, "data/anim", ".*\\.txt", search), std::vector<std::string>{"data/anim/run.txt"});
  // An empty pattern reuses ".*\.txt" on the same FileSearch instead of listing everything.
  EXPECT_EQ(All(&set_, "data/anim", "", search), std::vector<std::string>{"data/anim/run.txt"});
  // All stopped at the first false from FindNext. Further calls must keep returning false and not
  // restart.
  EXPECT_FALSE(FileSearch::FindNext(search));
  EXPECT_FALSE(FileSearch::FindNext(search)) << "stays at the end";
}

TEST(FileSearchDisk, ListsFilesOnly) {
  test::TempDir dir;
  // WriteFile creates sub.png as a folder, so the listing holds a folder whose name also ends in
  // ".png".
  for (const char* name : {"a.png", "b.png", "c.txt", "sub.png/inner.png"}) test::WriteFile(dir / name, Bytes(name));
  const std::string folder = dir.Path().string();
  auto names = All(nullptr, folder, nullptr);
  // Listings are compared as sets, so the test does not depend on the order the disk returns names
  // in.
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()),
            (std::set<std::string>{folder + "/a.png", folder + "/b.png", folder + "/c.txt"}));
  // With a trailing separator the names still join folder and file with a single "/".
  names = All(nullptr, folder + "/", ".*\\.png");
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()),
            (std::set<std::string>{folder + "/a.png", folder + "/b.png"}))
      << "a folder named like a match is not returned";
  EXPECT_TRUE(All(nullptr, folder + "/missing", nullptr).empty());
  // A path that names a regular file lists nothing.
  EXPECT_TRUE(All(nullptr, folder + "/c.txt", nullptr).empty()) << "a file is not a folder";
  // "*" has nothing to repeat, so it is a broken pattern.
  EXPECT_TRUE(All(nullptr, folder, "*").empty()) << "a broken pattern matches nothing";
}

// Disk names come back in code page 932, as package names do, and patterns match
// them in that form.
TEST(FileSearchDisk, JapaneseNamesComeBackInCodePage932) {
  test::TempDir dir;
  // The name is written as UTF-8 bytes.
  test::WriteFile(dir / "\xE8\x83\xBD\xE5\x8A\x9B.csv", Bytes("utf8"));  // 能力.csv
  test::WriteFile(dir / "b.png", Bytes("b"));
  const std::string folder = dir.Path().string();
  const auto names = All(nullptr, folder, ".*\\.csv");
  // Only the .csv file matches. Its name comes back with the folder prefix as given and the file
  // part as code page 932 bytes, which differ from the UTF-8 bytes written above.
  ASSERT_EQ(names, std::vector<std::string>{folder + "/\x94\x5C\x97\xCD.csv"});
  FileReader reader;
  // FileReader::Open takes the code page 932 form back, so listing and opening agree on names.
  EXPECT_TRUE(reader.Open(names[0])) << "a listed name opens";
}

}  // namespace
}  // namespace QV4
