#include "FilesTestSupport.h"

#include "platform/files/DiskPath.h"
#include "platform/files/FileReader.h"
#include "platform/files/FileWriter.h"
#include "platform/files/PathHash.h"

#include <gtest/gtest.h>

namespace QV4 {
namespace {

using test::Bytes;

TEST(DiskPath, ScriptPathsFindFilesInAnyCase) {
  test::TempDir dir;
  test::WriteFile(dir / "Data/Script/boot.nut", Bytes("x"));
  test::ScopedCurrentDir cwd(dir.Path());
  struct Case {
    const char* given;
    const char* resolved;
  };
  const Case cases[] = {
      {"Data/Script/boot.nut", "Data/Script/boot.nut"},
      {"data\\script\\BOOT.NUT", "Data/Script/boot.nut"},
      {"DATA/script/./boot.nut", "Data/Script/./boot.nut"},
      {"data//script/boot.nut", "Data/Script/boot.nut"},
      {"data/script/new.nut", "Data/Script/new.nut"},  // missing file: folders still resolved
      {"nothing/here.txt", "nothing/here.txt"},        // nothing found: kept as written
      {"data/", "Data/"},
  };
  for (const auto& c : cases) EXPECT_EQ(ResolveDiskPath(c.given), c.resolved) << c.given;
  EXPECT_EQ(ResolveDiskPath((dir.Path() / "DATA/SCRIPT/Boot.nut").string()),
            (dir.Path() / "Data/Script/boot.nut").string());
}

// Japanese names: scripts give code page 932 bytes, the disk holds UTF-8 names
// (or, for files copied from a Windows archive, code page 932 bytes). Both 表 (95 5C)
// and 能 (94 5C) end in a '\\' byte that is not a separator.
constexpr const char* kMapCp932 = "\x83\x7D\x83\x62\x83\x76";  // マップ
constexpr const char* kMapUtf8 = "\xE3\x83\x9E\xE3\x83\x83\xE3\x83\x97";
constexpr const char* kTableCp932 = "\x95\x5C";  // 表
constexpr const char* kTableUtf8 = "\xE8\xA1\xA8";
constexpr const char* kAbilityCp932 = "\x94\x5C\x97\xCD";  // 能力
constexpr const char* kAbilityUtf8 = "\xE8\x83\xBD\xE5\x8A\x9B";

TEST(DiskPath, JapaneseScriptPathsFindUtf8AndCodePage932Names) {
  test::TempDir dir;
  const std::string map = std::string("user_map/") + kMapUtf8 + ".tmx";
  test::WriteFile(dir / map, Bytes("utf8 map"));
  // Copied from a Windows archive: the name on disk is code page 932 bytes.
  test::WriteFile(dir / (std::string("Old/") + kAbilityCp932 + ".csv"), Bytes("cp932 name"));
  // Both forms of one name: the UTF-8 one wins.
  test::WriteFile(dir / (std::string("both/") + kTableUtf8 + ".csv"), Bytes("utf8"));
  test::WriteFile(dir / (std::string("both/") + kTableCp932 + ".csv"), Bytes("cp932"));
  test::ScopedCurrentDir cwd(dir.Path());
  struct Case {
    std::string given, resolved;
  };
  const Case cases[] = {
      {std::string("user_map/") + kMapCp932 + ".tmx", map},
      {std::string("USER_MAP\\") + kMapCp932 + ".TMX", map},
      {std::string("old\\") + kAbilityCp932 + ".CSV", std::string("Old/") + kAbilityCp932 + ".csv"},
      {std::string("both/") + kTableCp932 + ".csv", std::string("both/") + kTableUtf8 + ".csv"},
      // Missing: created under the UTF-8 name, in the folder found.
      {std::string("USER_MAP/") + kTableCp932 + "/" + kAbilityCp932 + ".csv",
       std::string("user_map/") + kTableUtf8 + "/" + kAbilityUtf8 + ".csv"},
      // A disk path in UTF-8 (the program's own folder) that exists is kept.
      {map, map},
  };
  for (const auto& c : cases) EXPECT_EQ(ResolveDiskPath(c.given), c.resolved) << c.given;

  FileReader reader;
  ASSERT_TRUE(reader.Open(std::string("user_map/") + kMapCp932 + ".tmx"));
  EXPECT_EQ(reader.GetSize(), 8u);
  ASSERT_TRUE(reader.Open(std::string("old/") + kAbilityCp932 + ".csv"));
  EXPECT_EQ(reader.GetSize(), 10u);

  FileWriter writer;
  ASSERT_TRUE(writer.Open(std::string("user_map/") + kTableCp932 + ".csv"));
  writer.Close();
  EXPECT_TRUE(std::filesystem::exists(dir / (std::string("user_map/") + kTableUtf8 + ".csv")));
  EXPECT_FALSE(std::filesystem::exists(dir / (std::string("user_map/") + kTableCp932 + ".csv")));
}

TEST(DiskPath, DiskNamesAsScriptsSeeThem) {
  EXPECT_EQ(DiskNameToScript("plain.txt"), "plain.txt");
  EXPECT_EQ(DiskNameToScript(std::string(kAbilityUtf8) + ".csv"), std::string(kAbilityCp932) + ".csv");
  // Already code page 932 (not UTF-8): as it is.
  EXPECT_EQ(DiskNameToScript(std::string(kAbilityCp932) + ".csv"), std::string(kAbilityCp932) + ".csv");
  // No code page 932 form (an emoji): as it is, so it still resolves to itself.
  EXPECT_EQ(DiskNameToScript("\xF0\x9F\x98\x80.txt"), "\xF0\x9F\x98\x80.txt");
}

TEST(FileReader, ReadsSeeksAndHashes) {
  test::TempDir dir;
  const auto content = test::Pattern(1000, 7);
  test::WriteFile(dir / "Saves/Table.bin", content);

  FileReader reader;
  EXPECT_FALSE(reader.Open(static_cast<const char*>(nullptr)));
  EXPECT_FALSE(reader.Open(dir / "missing.bin"));
  EXPECT_FALSE(reader.Open(dir.Path().string())) << "a folder is not a file";
  EXPECT_EQ(reader.GetHash(), 0u) << "closed";
  ASSERT_TRUE(reader.Open(dir / "saves\\table.BIN"));
  EXPECT_EQ(reader.GetSize(), 1000u);

  std::vector<std::uint8_t> buffer(600);
  EXPECT_TRUE(reader.Read(buffer.data(), 600));
  EXPECT_EQ(reader.LastCount(), 600u);
  EXPECT_TRUE(reader.Read(buffer.data(), 600));
  EXPECT_EQ(reader.LastCount(), 400u);
  EXPECT_TRUE(reader.Read(buffer.data(), 600)) << "end of file is not an error";
  EXPECT_EQ(reader.LastCount(), 0u);

  EXPECT_EQ(reader.Seek(10, kSeekBegin), 10);
  EXPECT_EQ(reader.Seek(5, kSeekCurrent), 15);
  EXPECT_EQ(reader.Seek(-1, kSeekEnd), 999);
  EXPECT_EQ(reader.Seek(0, 3), -1);
  EXPECT_EQ(reader.Tell(), 999u);
  EXPECT_EQ(reader.GetHash(), Fnv1Hash(content));
  EXPECT_EQ(reader.Tell(), 999u);
  reader.Close();
  EXPECT_FALSE(reader.IsOpen());
}

TEST(FileWriter, WritesSeeksAndReusesAFileInAnotherCase) {
  test::TempDir dir;
  test::WriteFile(dir / "Save/Slot1.dat", Bytes("old content that is longer"));
  FileWriter writer;
  EXPECT_FALSE(writer.Open(static_cast<const char*>(nullptr)));
  EXPECT_FALSE(writer.Write("x", 1)) << "closed";
  ASSERT_TRUE(writer.Open(dir / "save\\SLOT1.DAT"));
  EXPECT_TRUE(writer.Write("hello", 5));
  EXPECT_EQ(writer.LastCount(), 5u);
  EXPECT_EQ(writer.Tell(), 5u);
  EXPECT_EQ(writer.Seek(1, kSeekBegin), 1);
  EXPECT_TRUE(writer.Write("E", 1));
  EXPECT_EQ(writer.Seek(0, kSeekEnd), 5);
  EXPECT_EQ(writer.Seek(0, 9), -1);
  writer.Close();
  EXPECT_EQ(test::ReadFile(dir / "Save/Slot1.dat"), Bytes("hEllo")) << "truncated and rewritten";
  EXPECT_FALSE(std::filesystem::exists(dir / "save")) << "no second file in another case";

  EXPECT_FALSE(writer.Open(dir / "no/such/folder/x.txt"));
}

}  // namespace
}  // namespace QV4
