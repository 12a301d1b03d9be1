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
      {"data/script/new.nut", "Data/Script/new.nut"},     // missing file: folders still resolved
      {"nothing/here.txt", "nothing/here.txt"},           // nothing found: kept as written
      {"data/", "Data/"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ResolveDiskPath(c.given), c.resolved) << c.given;
  EXPECT_EQ(ResolveDiskPath((dir.Path() / "DATA/SCRIPT/Boot.nut").string()), (dir.Path() / "Data/Script/boot.nut").string());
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
