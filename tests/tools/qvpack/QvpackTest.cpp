// Runs the qvpack program on real folders and checks what it leaves behind.

#include "../../platform/files/FilesTestSupport.h"

#include "platform/files/FileReader.h"
#include "platform/files/PathHash.h"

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

TEST(Qvpack, ClearErrors) {
  test::TempDir dir;
  test::WriteFile(dir / "junk.dat", Bytes("QVPK" + std::string(100, 'j')));
  test::WriteFile(dir / "slash/a\\b.txt", Bytes("x"));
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
