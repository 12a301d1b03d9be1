/*
 * Tests the script-facing save and load of tables, along with the pack and unpack helpers that
 * frame entry bytes as a four-byte length followed by a zlib stream. Each test gets a fresh
 * temporary directory, set as the current directory, and a script VM with the "corvel" functions
 * bound. Entry bytes are built by hand with U32s and Cat, packed with PackSavedTable, and then
 * loaded through corvel.LoadTable. Saved files are checked either by unpacking their entries or by
 * loading them back into a script table.
 */
#include <gtest/gtest.h>

#include <zlib.h>

#include <filesystem>

#include "scripthost/script/SavedTable.h"
#include "tests/platform/files/FilesTestSupport.h"
#include "tests/scripthost/script/ScriptTestSupport.h"

namespace Corvel::test {
namespace {

using QV4::test::Bytes;
using QV4::test::ReadFile;
using QV4::test::ScopedCurrentDir;
using QV4::test::TempDir;
using QV4::test::WriteFile;

// Writes each value as four little-endian bytes, so U32s({0x05000002}) gives 02 00 00 05; values
// are laid out in the order given.
std::vector<std::uint8_t> U32s(std::initializer_list<std::uint32_t> values) {
  std::vector<std::uint8_t> out;
  for (std::uint32_t v : values)
    for (int i = 0; i < 4; ++i) out.push_back(std::uint8_t(v >> (8 * i)));
  return out;
}

// Takes the first vector by value and appends the second to that copy, so nested calls can build a
// buffer without touching their arguments.
std::vector<std::uint8_t> Cat(std::vector<std::uint8_t> a, const std::vector<std::uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Members are built in declaration order, so dir exists before cd reads its path; cd makes
// relative script paths resolve inside the temporary directory.
class SavedTableTest : public ::testing::Test {
 protected:
  // The entry data of a saved file.
  std::vector<std::uint8_t> Entries(const std::string& name) {
    // Uses EXPECT rather than ASSERT because this helper returns a value; if unpacking fails, the
    // test goes on with whatever the call left in entries.
    const std::vector<std::uint8_t> file = ReadFile(dir / name);
    std::vector<std::uint8_t> entries;
    EXPECT_TRUE(UnpackSavedTable(file.data(), file.size(), entries));
    return entries;
  }
  // Writes a file holding the given entry data.
  void WriteEntries(const std::string& name, const std::vector<std::uint8_t>& entries) {
    std::vector<std::uint8_t> file;
    // If packing fails, ASSERT returns from this helper before the file is written, so no stale
    // file is left under the name.
    ASSERT_TRUE(PackSavedTable(entries, file));
    WriteFile(dir / name, file);
  }

  TempDir dir;
  ScopedCurrentDir cd{dir.Path()};
  ScriptVM vm;
};

TEST_F(SavedTableTest, WritesTheEntryFormat) {
  ASSERT_TRUE(vm.Eval<bool>("corvel.SaveTable(\"empty.sav\", {})"));
  // An empty table still produces four entry bytes rather than an empty buffer.
  EXPECT_EQ(Entries("empty.sav"), std::vector<std::uint8_t>({0x01, 0x00, 0x00, 0x01}));

  ASSERT_TRUE(vm.Eval<bool>("corvel.SaveTable(\"a.sav\", {a = 1})"));
  EXPECT_EQ(Entries("a.sav"), Cat(Cat(U32s({0x08000010, 1}), {'a'}), U32s({0x05000002, 1, 0x01000001})));
  // The length field holds the size of the zlib stream after it.
  const std::vector<std::uint8_t> file = ReadFile(dir / "a.sav");
  // Reads the first four file bytes as a little-endian length; the file size must be exactly that
  // length plus the four bytes of the field itself.
  EXPECT_EQ(file.size(), 4 + (file[0] | file[1] << 8 | file[2] << 16 | std::size_t(file[3]) << 24));

  ASSERT_TRUE(vm.Eval<bool>("corvel.SaveTable(\"kinds.sav\", {[3] = [], f = 0.5, b = true, n = null})"));
  const std::vector<std::uint8_t> kinds = Entries("kinds.sav");
  // Only the total size is compared, so the check does not depend on the order in which the four
  // entries are written.
  EXPECT_EQ(kinds.size(), (4 + 4 + 4 + 4) + (4 + 5 + 4 + 4) + (4 + 5 + 4 + 1) + (4 + 5 + 4) + 4);
}

TEST_F(SavedTableTest, ValuesComeBackFromSavingAndLoading) {
  ASSERT_EQ(vm.Run("src <- {i = -5, f = 0.1, b = true, s = \"\x82\xa0 text\", e = [],"
                   "        nested = {deep = {list = [1, \"two\", [3.0], {four = 4}]}},"
                   "        n = null, fn = function() {}, [42] = \"int key\"};"
                   "ok <- corvel.SaveTable(\"save.dat\", src);"
                   "dst <- {keep = \"me\", i = 0};"
                   "loaded <- corvel.LoadTable(\"save.dat\", dst);"),
            "");
  EXPECT_TRUE(vm.Eval<bool>("ok && loaded"));
  // dst.i started at 0 and must now be -5, which shows that loading overwrites existing keys
  // rather than skipping them.
  EXPECT_TRUE(vm.Eval<bool>("dst.i == -5 && dst.f == 0.1 && dst.b == true && dst.s == \"\x82\xa0 text\""));
  EXPECT_TRUE(vm.Eval<bool>("typeof dst.e == \"array\" && dst.e.len() == 0"));
  EXPECT_TRUE(vm.Eval<bool>("dst.nested.deep.list[1] == \"two\" && dst.nested.deep.list[2][0] == 3.0"));
  EXPECT_TRUE(vm.Eval<bool>("dst.nested.deep.list[3].four == 4 && dst[42] == \"int key\""));
  // Null and function values are left out of the file, while keys that only dst held, such as
  // keep, survive the load.
  EXPECT_TRUE(vm.Eval<bool>("!(\"n\" in dst) && !(\"fn\" in dst) && dst.keep == \"me\""));
}

// Scripts name files in code page 932; the disk holds UTF-8 names. マップ is
// 83 7D 83 62 83 76 in code page 932.
TEST_F(SavedTableTest, JapaneseNamesAreUtf8OnDiskAndFoundByTheScriptPath) {
  // The save uses "User_Map/" and the load uses "user_map\\" with ".SAV", so both the case and the
  // separator differ from the folder created here.
  const std::string utf8Folder = "user_map";
  const std::string utf8Name = "\xE3\x83\x9E\xE3\x83\x83\xE3\x83\x97.sav";
  std::filesystem::create_directory(dir.Path() / utf8Folder);
  ASSERT_EQ(vm.Run("ok <- corvel.SaveTable(\"User_Map/\x83\x7D\x83\x62\x83\x76.sav\", {v = 7});"
                   "dst <- {}; loaded <- corvel.LoadTable(\"user_map\\\\\x83\x7D\x83\x62\x83\x76.SAV\", dst);"),
            "");
  EXPECT_TRUE(vm.Eval<bool>("ok && loaded && dst.v == 7"));
  EXPECT_TRUE(std::filesystem::exists(dir.Path() / utf8Folder / utf8Name));
  // Exactly one directory entry must remain, the saved file itself.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path() / utf8Folder),
                          std::filesystem::directory_iterator{}),
            1)
      << "one file, and no temporary left";
}

TEST_F(SavedTableTest, LargeTablesSaveAndLoadCompletely) {
  // Well past the 1,024,000 bytes a fixed read buffer would hold, and
  // incompressible enough that n + 1024 bytes would not hold the stream.
  ASSERT_EQ(vm.Run("src <- []; local x = 12345;"
                   "for (local i = 0; i < 60000; ++i) { x = x * 1103515245 + 12345; src.append(x); }"
                   "src.append(\"end\");"
                   "ok <- corvel.SaveTable(\"big.sav\", {data = src});"
                   "dst <- {}; loaded <- corvel.LoadTable(\"big.sav\", dst);"),
            "");
  // 60000 generated integers plus the trailing "end" give the expected length of 60001.
  EXPECT_TRUE(vm.Eval<bool>("ok && loaded && dst.data.len() == 60001 && dst.data[60000] == \"end\""));
  // Comparing the last integer element checks that the tail of the large stream was read and not
  // cut off.
  EXPECT_TRUE(vm.Eval<bool>("dst.data[59999] == src[59999]"));
}

TEST_F(SavedTableTest, RefusedSavesLeaveThePreviousFile) {
  ASSERT_TRUE(vm.Eval<bool>("corvel.SaveTable(\"keep.sav\", {v = 1})"));
  const std::vector<std::uint8_t> before = ReadFile(dir / "keep.sav");
  struct Case {
    const char* what;
    const char* value;
  } cases[] = {
      {"table holding itself", "(function() { local t = {}; t.self <- t; return t; })()"},
      {"cycle further down", "(function() { local t = {a = [{}]}; t.a[0].up <- t; return t; })()"},
      {"too deep", "(function() { local t = {}; for (local i = 0; i < 1000; ++i) t = {n = t}; return t; })()"},
  };
  for (const Case& c : cases) {
    // Each refused save must return false and leave the bytes saved before it unchanged.
    EXPECT_FALSE(vm.Eval<bool>(std::string("corvel.SaveTable(\"keep.sav\", ") + c.value + ")")) << c.what;
    EXPECT_EQ(ReadFile(dir / "keep.sav"), before) << c.what;
  }
  std::filesystem::create_directory(dir.Path() / "locked");
  std::filesystem::permissions(dir.Path() / "locked",
                               std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
  // Root ignores permission bits, so the refusal is only checked when the process does not run as
  // root.
  if (::geteuid() != 0) {
    EXPECT_FALSE(vm.Eval<bool>("corvel.SaveTable(\"locked/x.sav\", {})"));
  }
  // Gives owner write permission back to the locked directory before the test continues.
  std::filesystem::permissions(dir.Path() / "locked", std::filesystem::perms::owner_all);
  // Shared containers that do not hold themselves are fine.
  EXPECT_TRUE(
      vm.Eval<bool>("(function() { local s = [1]; return corvel.SaveTable(\"keep.sav\", {a = s, b = s}); })()"));
  // After both the refused saves and the successful one, no ".saving" file may be left next to
  // keep.sav.
  EXPECT_FALSE(std::filesystem::exists(dir.Path() / "keep.sav.saving"));
}

TEST_F(SavedTableTest, LoadTableFailsOnlyWhenItCannotRead) {
  EXPECT_FALSE(
      vm.Eval<bool>("(function() { local t = {k = 1}; return corvel.LoadTable(\"missing.sav\", t) || t.k != 1; })()"));
  ASSERT_TRUE(vm.Eval<bool>("corvel.SaveTable(\"t.sav\", {a = 1})"));
  // A target that is not a table makes the load fail even though the file reads correctly.
  EXPECT_FALSE(vm.Eval<bool>("corvel.LoadTable(\"t.sav\", 5)"));
}

TEST_F(SavedTableTest, DamagedDataKeepsWhatCameBeforeTheDamage) {
  // Two complete single-entry encodings, keys a and b, used as the intact part before each kind of
  // damage.
  const std::vector<std::uint8_t> a = Cat(Cat(U32s({0x08000010, 1}), {'a'}), U32s({0x05000002, 1}));
  const std::vector<std::uint8_t> b = Cat(Cat(U32s({0x08000010, 1}), {'b'}), U32s({0x05000002, 2}));
  struct Case {
    const char* what;
    std::vector<std::uint8_t> entries;
    const char* check;
  } cases[] = {
      {"cut after an entry", Cat(a, b), "t.a == 1 && t.b == 2"},
      {"cut inside a key", Cat(a, {0x10, 0x00, 0x00, 0x08, 9}), "t.a == 1 && t.len() == 2"},
      {"string longer than the data",
       Cat(a, Cat(Cat(U32s({0x08000010, 1}), {'s'}), U32s({0x08000010, 0xFFFFFFFF, 0x41424344}))),
       "t.a == 1 && t.s == \"DCBA\""},
      {"array count beyond the data", Cat(a, Cat(Cat(U32s({0x08000010, 1}), {'r'}), U32s({0x08000040, 0xFFFFFFFF}))),
       "t.a == 1 && t.r.len() == 0"},
      {"array index out of range",
       Cat(Cat(U32s({0x08000010, 1}), {'r'}),
           Cat(U32s({0x08000040, 1, 0x05000002, 5, 0x05000002, 9}), U32s({0x01000001, 0x01000001}))),
       "t.r.len() == 1 && t.r[0] == null"},
      {"unknown value tag", Cat(Cat(U32s({0x08000010, 1}), {'u'}), Cat(U32s({0x08008000}), a)),
       "t.a == 1 && !(\"u\" in t)"},
      {"unknown key tag ends the table", Cat(U32s({0x12345678}), a), "t.len() == 1"},
  };
  for (const Case& c : cases) {
    WriteEntries("damaged.sav", c.entries);
    // The target starts with old = 0, so the counts in the checks include it: "t.len() == 1" means
    // nothing from the file was added, and 2 means only a was.
    ASSERT_EQ(vm.Run("t <- {old = 0}; ok <- corvel.LoadTable(\"damaged.sav\", t);"), "") << c.what;
    // The load still returns true on damaged data; only the entries before the damage are expected
    // to be kept.
    EXPECT_TRUE(vm.Eval<bool>(std::string("ok && (") + c.check + ")")) << c.what;
  }
}

TEST_F(SavedTableTest, UntrustedLengthsAndSizesAreBounded) {
  std::vector<std::uint8_t> file;
  // A valid packed file whose stream is reused to build the broken variants below.
  ASSERT_TRUE(PackSavedTable(Cat(Cat(U32s({0x08000010, 1}), {'a'}), U32s({0x05000002, 1, 0x01000001})), file));
  struct Case {
    const char* what;
    std::vector<std::uint8_t> bytes;
    const char* check;
  } cases[] = {
      {"shorter than the length field", {1, 0}, "t.len() == 1"},
      {"length beyond the file", Cat(U32s({0xFFFFFFF0}), std::vector<std::uint8_t>(file.begin() + 4, file.end())),
       "t.a == 1"},
      {"stream cut in half", std::vector<std::uint8_t>(file.begin(), file.begin() + 4 + (file.size() - 4) / 2),
       "t.len() >= 1"},
      {"not zlib", Cat(U32s({4}), {1, 2, 3, 4}), "t.len() == 1"},
  };
  for (const Case& c : cases) {
    WriteFile(dir / "odd.sav", c.bytes);
    // As above, t starts with old, so "t.len() == 1" means the bad file added nothing but the load
    // still reported success.
    ASSERT_EQ(vm.Run("t <- {old = 0}; ok <- corvel.LoadTable(\"odd.sav\", t);"), "") << c.what;
    EXPECT_TRUE(vm.Eval<bool>(std::string("ok && (") + c.check + ")")) << c.what;
  }

  // Nesting beyond the limit is refused, not followed down the native stack.
  std::vector<std::uint8_t> deep;
  // Each level is a key 'n' followed by a value that opens another level, so 5000 copies nest 5000
  // levels deep.
  const std::vector<std::uint8_t> level = Cat(Cat(U32s({0x08000010, 1}), {'n'}), U32s({0x0A000020}));
  for (int i = 0; i < 5000; ++i) deep.insert(deep.end(), level.begin(), level.end());
  WriteEntries("deep.sav", deep);
  EXPECT_FALSE(vm.Eval<bool>("corvel.LoadTable(\"deep.sav\", {})"));

  // Arrays nested in arrays, each claiming every element the rest of the data
  // could hold, in a few kilobytes of zeros-padded stream: the counts share one
  // budget, so the load is refused instead of allocating each claim anew.
  std::vector<std::uint8_t> claims;
  // 199 groups of 16 bytes, padded with zeros to 4 MiB (4 << 20 = 4,194,304 bytes); the zeros
  // compress to under 8192 bytes of file.
  for (int i = 0; i < 199; ++i) claims = Cat(claims, U32s({0x05000002, 0, 0x08000040, 0xFFFFFFFF}));
  claims.resize(std::size_t(4) << 20, 0);
  WriteEntries("claims.sav", claims);
  EXPECT_LT(ReadFile(dir / "claims.sav").size(), 8192u);
  EXPECT_FALSE(vm.Eval<bool>("corvel.LoadTable(\"claims.sav\", {})"));

  // Inflating past the cap is refused instead of cut.
  const std::size_t limit = 100000;
  std::vector<std::uint8_t> zeros(limit + 1, 0);
  std::vector<std::uint8_t> bomb;
  ASSERT_TRUE(PackSavedTable(zeros, bomb));
  std::vector<std::uint8_t> out;
  // With a cap of 100000, a stream that inflates to 100001 bytes makes the unpack fail rather than
  // return a truncated result.
  EXPECT_FALSE(UnpackSavedTable(bomb.data(), bomb.size(), out, limit));
  zeros.resize(limit);
  ASSERT_TRUE(PackSavedTable(zeros, bomb));
  // A stream that inflates to exactly the cap is accepted, so the limit is inclusive.
  EXPECT_TRUE(UnpackSavedTable(bomb.data(), bomb.size(), out, limit));
  EXPECT_EQ(out.size(), limit);
}

}  // namespace
}  // namespace Corvel::test
