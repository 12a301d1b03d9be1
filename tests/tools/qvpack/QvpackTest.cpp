// Runs the qvpack program on real folders and checks what it leaves behind.

#include "../../platform/files/FilesTestSupport.h"

#include "platform/files/FileReader.h"
#include "platform/files/PathHash.h"
#include "tools/qvpack/PackageNames.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>

namespace QV4 {
namespace {

using test::Bytes;

struct RunResult {
  int status;
  std::string output;  // standard output and error together
};

RunResult Qvpack(const std::string& arguments) {
  const std::string command = std::string(QV_TEST_QVPACK) + " --key " + QV_TEST_PRIVATE_KEY + " " + arguments + " 2>&1";
  RunResult result{-1, {}};
  std::FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return result;
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, pipe)) result.output += buffer;
  const int status = ::pclose(pipe);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

PackageKey ConfiguredPublicKey() {
  const auto text = test::ReadFile(QV_TEST_PRIVATE_KEY);
  const auto file = ParsePackageKeyFile(std::string(text.begin(), text.end()));
  return PackageKey{file->blockSize, file->exponent, file->modulus};
}

TEST(Qvpack, PackListExtractRoundTrip) {
  test::TempDir dir;
  const std::string source = dir / "src";
  const auto big = test::Pattern(200000, 1);
  test::WriteFile(source + "/script/boot.nut", Bytes("VERSION <- \"1\";\n"));
  test::WriteFile(source + "/image/title.png", big);
  test::WriteFile(source + "/image/\xE3\x82\xBD.txt", Bytes("so"));  // UTF-8 katakana "so"
  test::WriteFile(source + "/empty.bin", {});

  RunResult run = Qvpack("--prefix data pack " + source + " " + (dir / "out.dat"));
  ASSERT_EQ(run.status, 0) << run.output;

  PackageFileSystem set;
  const PackageKey key = ConfiguredPublicKey();
  ASSERT_TRUE(set.Load(dir / "out.dat", &key)) << set.LastError();
  EXPECT_EQ(set.Files().size(), 4u);
  PackageFileReader reader;
  ASSERT_TRUE(reader.OpenFromPackage("DATA\\image\\title.png", &set));
  std::vector<std::uint8_t> got(reader.GetSize());
  reader.Read(got.data(), reader.GetSize());
  EXPECT_EQ(got, big);
  // Scripts name the file in code page 932, where the katakana is 0x83 0x5C.
  EXPECT_NE(set.FindFileInfo(std::string("data/image/\x83\x5C.txt")), nullptr);
  PackageFileSystem::NameRange range;
  ASSERT_TRUE(set.FindDirectory(range, "data/script"));
  EXPECT_EQ(std::vector<std::string>(range.first, range.last), std::vector<std::string>{"data/script/boot.nut"});

  run = Qvpack("list " + (dir / "out.dat"));
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_NE(run.output.find("0x5CF86515"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("data/script/boot.nut"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("data/image/\xE3\x82\xBD.txt"), std::string::npos) << run.output;

  run = Qvpack("extract " + (dir / "out.dat") + " " + (dir / "back"));
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(test::ReadFile(dir / "back/data/image/title.png"), big);
  EXPECT_EQ(test::ReadFile(dir / "back/data/image/\xE3\x82\xBD.txt"), Bytes("so"));
  EXPECT_TRUE(std::filesystem::exists(dir / "back/data/empty.bin"));
}

// Stored names are code page 932 throughout, the prefix included: データ/表 is
// 83 66 81 5B 83 5E / 95 5C.
TEST(Qvpack, JapanesePrefixIsStoredInCodePage932) {
  test::TempDir dir;
  test::WriteFile(dir / "src/a.txt", Bytes("a"));
  const RunResult run = Qvpack("--prefix '\xE3\x83\x87\xE3\x83\xBC\xE3\x82\xBF/\xE8\xA1\xA8/' pack " + (dir / "src") +
                               " " + (dir / "out.dat"));
  ASSERT_EQ(run.status, 0) << run.output;
  PackageFileSystem set;
  const PackageKey key = ConfiguredPublicKey();
  ASSERT_TRUE(set.Load(dir / "out.dat", &key)) << set.LastError();
  EXPECT_NE(set.FindFileInfo(std::string("\x83\x66\x81\x5B\x83\x5E/\x95\x5C/a.txt")), nullptr);
}

// A package made on Windows separates folders with '\\'; extracting makes folders
// of them, and UTF-8 names. 表 (95 5C) and 能 (94 5C) hold a '\\' byte of their own.
TEST(Qvpack, ExtractTreatsBackslashesAsSeparators) {
  test::TempDir dir;
  const auto text = test::ReadFile(QV_TEST_PRIVATE_KEY);
  const auto keys = ParsePackageKeyFile(std::string(text.begin(), text.end()));
  ASSERT_TRUE(keys);
  PackageWriter writer;
  writer.AddFile("data\\\x95\x5C\\\x94\x5C\x97\xCD.csv", Bytes("ability"));
  writer.AddFile("data\\plain.txt", Bytes("plain"));
  test::WriteFile(dir / "win.dat", writer.Build(*MakeSigningKey(*keys)));

  const RunResult run = Qvpack("extract " + (dir / "win.dat") + " " + (dir / "back"));
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(test::ReadFile(dir / "back/data/\xE8\xA1\xA8/\xE8\x83\xBD\xE5\x8A\x9B.csv"), Bytes("ability"));
  EXPECT_EQ(test::ReadFile(dir / "back/data/plain.txt"), Bytes("plain"));
}

PackageSigningKey ConfiguredSigningKey() {
  const auto text = test::ReadFile(QV_TEST_PRIVATE_KEY);
  return *MakeSigningKey(*ParsePackageKeyFile(std::string(text.begin(), text.end())));
}

// Every one- and two-byte stored name shows as a name that reads back as the same bytes: in
// the listing form (which --prefix takes) all of them, in the disk form all but those holding
// a separator, which it shows as '/'.
TEST(PackageNames, EveryShortNameReadsBackFromItsShownForms) {
  using Parse = bool (*)(std::string_view, std::string&, std::vector<std::string>&, std::string&);
  const struct {
    NameForm form;
    Parse parse;
    bool separators;
  } forms[] = {{NameForm::Disk, ParseDiskName, false}, {NameForm::Listing, ParseListedName, true}};
  for (const auto& f : forms) {
    auto roundTrips = [&](const std::string& stored) {
      std::string back, error;
      std::vector<std::string> verbatim;
      const std::string shown = ShowPackageName(stored, f.form);
      return f.parse(shown, back, verbatim, error) && back == stored && verbatim.empty();
    };
    int failures = 0;
    for (int a = 1; a < 256; ++a)
      for (int b = 0; b < 256; ++b) {
        if (!f.separators && (a == '/' || a == '\\' || b == '/' || b == '\\')) continue;
        std::string stored(1, char(a));
        if (b != 0) stored += char(b);
        if (!roundTrips(stored) && ++failures < 10) ADD_FAILURE() << int(f.form) << ": " << std::hex << a << " " << b;
      }
    EXPECT_EQ(failures, 0);
    // Separators next to escapes.
    for (const char* stored : {"a\\x41", "a\\\\b", "\\", "a\\x4", "\\\x83\\\\"})
      if (f.separators) EXPECT_TRUE(roundTrips(stored)) << stored;
  }
}

TEST(PackageNames, ShownForms) {
  struct Case {
    std::string stored, listing, disk;
  };
  const Case cases[] = {
      {"\xA0"
       "ABC.bin",
       "\\xA0ABC.bin", "\\xA0ABC.bin"},  // no code page 932 form
      {"\xFD"
       "ABC.bin",
       "\\xFDABC.bin", "\\xFDABC.bin"},
      {"\x83\x5C.txt", "\xE3\x82\xBD.txt", "\xE3\x82\xBD.txt"},  // katakana so, trail byte '\\'
      {"\xED\x40", "\\xED\\x40", "\\xED\\x40"},                  // the NEC code of a character that converts to FA 5C
      {"\xFA\x5C", "\xE7\xBA\x8A", "\xE7\xBA\x8A"},
      {"\x81 a", "\\x81 a", "\\x81 a"},  // a lead byte without its trail byte
      {"tab\tend", "tab\\x09end", "tab\\x09end"},
      {"dir\\x41", "dir\\x5Cx41", "dir/x41"},  // a separator that looks like an escape
      {"dir\\y", "dir\\y", "dir/y"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ShowPackageName(c.stored, NameForm::Listing), c.listing) << c.stored;
    EXPECT_EQ(ShowPackageName(c.stored, NameForm::Disk), c.disk) << c.stored;
  }
}

// A prefix is a package path: '\' separates its folders as '/' does (the name list stores
// '/').
TEST(Qvpack, PrefixTakesBackslashesAsSeparators) {
  test::TempDir dir;
  test::WriteFile(dir / "src/a.txt", Bytes("a"));
  test::WriteFile(dir / "src/sub/b.txt", Bytes("b"));
  RunResult run = Qvpack("--prefix 'Pre\\FIX\\' pack " + (dir / "src") + " " + (dir / "out.dat"));
  ASSERT_EQ(run.status, 0) << run.output;
  PackageFileSystem set;
  const PackageKey key = ConfiguredPublicKey();
  ASSERT_TRUE(set.Load(dir / "out.dat", &key)) << set.LastError();
  EXPECT_NE(set.FindFileInfo(std::string("Pre\\FIX/sub/b.txt")), nullptr);
  PackageFileReader reader;
  EXPECT_TRUE(reader.OpenFromPackage("pre/fix/a.txt", &set));

  run = Qvpack("list " + (dir / "out.dat"));
  ASSERT_EQ(run.status, 0) << run.output;
  for (const char* name : {"  Pre/FIX/a.txt\n", "  Pre/FIX/sub/b.txt\n"})
    EXPECT_NE(run.output.find(name), std::string::npos) << name << "\n" << run.output;

  run = Qvpack("extract " + (dir / "out.dat") + " " + (dir / "back"));
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(test::ReadFile(dir / "back/Pre/FIX/sub/b.txt"), Bytes("b"));
}

// Names with bytes of no code page 932 form: list shows them apart, extract writes each to
// its own file, and packing what extract wrote gives the package again, byte for byte.
TEST(Qvpack, NamesWithoutCodePage932FormSurviveExtractAndPack) {
  test::TempDir dir;
  const std::string source = dir / "src";
  test::WriteFile(source +
                      "/\xA0"
                      "ABC.bin",
                  Bytes("a0"));  // raw bytes in the disk name
  test::WriteFile(source +
                      "/\xFD"
                      "ABC.bin",
                  Bytes("fd"));
  test::WriteFile(source + "/\\xED\\x40.txt", Bytes("nec"));  // escapes
  test::WriteFile(source + "/sub/\xE3\x82\xBD.txt", Bytes("so"));

  RunResult run = Qvpack("pack " + source + " " + (dir / "one.dat"));
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_NE(run.output.find("warning"), std::string::npos) << run.output;

  run = Qvpack("list " + (dir / "one.dat"));
  ASSERT_EQ(run.status, 0) << run.output;
  for (const char* name : {"\\xA0ABC.bin", "\\xFDABC.bin", "\\xED\\x40.txt", "sub/\xE3\x82\xBD.txt"})
    EXPECT_NE(run.output.find(name), std::string::npos) << name << "\n" << run.output;

  run = Qvpack("extract " + (dir / "one.dat") + " " + (dir / "back"));
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(test::ReadFile(dir / "back/\\xA0ABC.bin"), Bytes("a0"));
  EXPECT_EQ(test::ReadFile(dir / "back/\\xFDABC.bin"), Bytes("fd"));
  EXPECT_EQ(test::ReadFile(dir / "back/\\xED\\x40.txt"), Bytes("nec"));

  run = Qvpack("pack " + (dir / "back") + " " + (dir / "two.dat"));
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(test::ReadFile(dir / "two.dat"), test::ReadFile(dir / "one.dat"));
}

// Stored names that would end in one file, or in a file where a folder must go, stop the
// extraction before anything is written, naming both entries.
TEST(Qvpack, ExtractRefusesNamesThatMeetOnDisk) {
  struct Case {
    std::string first, second, message;
  };
  const Case cases[] = {
      {"data/x.txt", "data/./x.txt", "'data/x.txt' and 'data/./x.txt' would be extracted to one file"},
      {"data//x.txt", "data/x.txt", "would be extracted to one file"},
      {"data", "data/x.txt", "'data' is a file and 'data/x.txt' needs a folder"},
  };
  for (const auto& c : cases) {
    test::TempDir dir;
    PackageWriter writer;
    writer.AddFile(c.first, Bytes("1"));
    writer.AddFile(c.second, Bytes("2"));
    test::WriteFile(dir / "p.dat", writer.Build(ConfiguredSigningKey()));
    const RunResult run = Qvpack("extract " + (dir / "p.dat") + " " + (dir / "out"));
    EXPECT_NE(run.status, 0) << c.second;
    EXPECT_NE(run.output.find(c.message), std::string::npos) << run.output;
    EXPECT_FALSE(std::filesystem::exists(dir / "out")) << c.second;
  }
}

TEST(Qvpack, ClearErrors) {
  test::TempDir dir;
  test::WriteFile(dir / "junk.dat", Bytes("QVPK" + std::string(100, 'j')));
  test::WriteFile(dir / "slash/a\\b.txt", Bytes("x"));
  test::WriteFile(dir / "escaped/a\\x5Cb.txt", Bytes("x"));
  test::WriteFile(dir / "good/a.txt", Bytes("x"));
  std::filesystem::create_directories(dir / "empty");
  struct Case {
    std::string arguments;
    std::string message;
  };
  const Case cases[] = {
      {"pack " + (dir / "missing") + " " + (dir / "o.dat"), "not a readable directory"},
      {"pack " + (dir / "empty") + " " + (dir / "o.dat"), "holds no files"},
      {"pack " + (dir / "slash") + " " + (dir / "o.dat"),
       "'a\\b.txt': a '\\' in a file or folder name cannot be stored"},
      {"pack " + (dir / "escaped") + " " + (dir / "o.dat"), "\\x5C cannot be stored"},
      {"--prefix 'a\\x00' pack " + (dir / "good") + " " + (dir / "o.dat"), "\\x00 cannot be stored"},
      {"list " + (dir / "missing.dat"), "cannot be opened"},
      {"list " + (dir / "junk.dat"), "does not decipher"},
      {"extract " + (dir / "junk.dat") + " " + (dir / "x"), "does not decipher"},
      {"frobnicate", "usage"},
  };
  for (const auto& c : cases) {
    const RunResult run = Qvpack(c.arguments);
    EXPECT_NE(run.status, 0) << c.arguments;
    EXPECT_NE(run.output.find(c.message), std::string::npos) << c.arguments << "\n" << run.output;
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "o.dat"));
}

TEST(Qvpack, ProgressLineOnLargeInputs) {
  test::TempDir dir;
  test::WriteFile(dir / "src/large.bin", std::vector<std::uint8_t>(40u << 20, 0x5A));
  const RunResult run = Qvpack("pack " + (dir / "src") + " " + (dir / "out.dat"));
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_NE(run.output.find("1/1 files"), std::string::npos) << run.output;
}

}  // namespace
}  // namespace QV4
