// The act streams over the package set and plain files, as the program installs them.
#include "act/binding/PackageFileIO.h"

#include "tests/platform/files/FilesTestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

namespace Act {
namespace {

using QV4::test::Bytes;

class PackageFileIOTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QV4::PackageWriter writer;
    writer.AddFile("data/act/a.act", Bytes("ACT1 header and body"));
    const std::string path = dir_ / "p.dat";
    QV4::test::WritePackage(path, writer);
    ASSERT_TRUE(set_.Load(path, &QV4::test::Keys().publicKey)) << set_.LastError();
    QV4::SetPackageFileSystem(&set_);
    InstallPackageFileFactories();
  }
  void TearDown() override {
    QV4::SetPackageFileSystem(nullptr);
    InstallFileFactories(nullptr, nullptr);
  }

  QV4::test::TempDir dir_;
  QV4::PackageFileSystem set_;
};

TEST_F(PackageFileIOTest, ReadsAnEntryWithItsOwnPositionsAndSize) {
  FileIOPtr stream(OpenFileForRead("DATA\\Act\\A.act"));
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(stream->GetSize(), 20u);
  char magic[4];
  ASSERT_TRUE(stream->Read(magic, 4));
  EXPECT_EQ(std::string(magic, 4), "ACT1");
  EXPECT_EQ(stream->Tell(), 4u);
  EXPECT_EQ(stream->Remaining(), 16u);

  // The distance is signed: a stream can step back inside its entry. A target before the
  // entry's start or past its end is refused and the position stays.
  struct Case {
    int offset;
    int origin;
    uint32_t position;
  } cases[] = {
      {5, 0, 5},   {-3, 1, 2},  {-2, 2, 18}, {-18, 1, 0},  {-1, 1, 0},  {10, 1, 10}, {-11, 1, 10},
      {-1, 0, 10}, {11, 1, 10}, {1, 2, 10},  {-21, 2, 10}, {21, 0, 10}, {2, 3, 10},  {0, 2, 20},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(stream->Seek(static_cast<unsigned>(c.offset), c.origin), c.position) << c.offset << " from " << c.origin;
  }
  ASSERT_EQ(stream->Seek(static_cast<unsigned>(-4), 1), 16u);
  char body[2];
  ASSERT_TRUE(stream->Read(body, 2)) << "read after stepping back";
  EXPECT_EQ(std::string(body, 2), "bo");
  EXPECT_FALSE(SkipBytes(*stream, 3)) << "past the end";
  EXPECT_EQ(stream->Tell(), 18u);

  // A read past the entry's end fails instead of delivering part of a value.
  char tail[4];
  EXPECT_FALSE(stream->Read(tail, 4));
  EXPECT_FALSE(stream->Write("x", 1));

  void* inner = nullptr;
  EXPECT_TRUE(stream->GetInner(typeid(QV4::PackageFileReader), &inner));
  EXPECT_NE(inner, nullptr);
  EXPECT_FALSE(stream->GetInner(typeid(QV4::FileWriter), &inner));
}

TEST_F(PackageFileIOTest, NameOutsideThePackagesDoesNotOpenEvenWhenOnDisk) {
  QV4::test::WriteFile(dir_ / "loose.act", Bytes("ACT1"));
  QV4::test::ScopedCurrentDir cwd(dir_.Path());
  EXPECT_EQ(OpenFileForRead("loose.act"), nullptr);
  EXPECT_EQ(OpenFileForRead(nullptr), nullptr);

  // With no package set installed the same reader opens the plain file.
  QV4::SetPackageFileSystem(nullptr);
  FileIOPtr stream(OpenFileForRead("LOOSE.ACT"));
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(stream->GetSize(), 4u);
}

TEST_F(PackageFileIOTest, WriterTruncatesAndReportsNoSize) {
  const std::string path = dir_ / "out.bin";
  QV4::test::WriteFile(path, Bytes("a much longer old content"));
  {
    FileIOPtr stream(OpenFileForWrite(path.c_str()));
    ASSERT_NE(stream, nullptr);
    EXPECT_TRUE(stream->Write("new", 3));
    EXPECT_TRUE(stream->Write("", 0));
    EXPECT_EQ(stream->GetSize(), 0u);
    EXPECT_EQ(stream->Tell(), 3u);
    char c;
    EXPECT_FALSE(stream->Read(&c, 1));
  }
  EXPECT_EQ(QV4::test::ReadFile(path), Bytes("new"));
  EXPECT_EQ(OpenFileForWrite(nullptr), nullptr);
}

// A writer that fills in a length after the body steps back to the header; the file keeps its
// size and gets the patched bytes.
TEST_F(PackageFileIOTest, WriterStepsBackToPatchAHeader) {
  const std::string path = dir_ / "patched.bin";
  {
    FileIOPtr stream(OpenFileForWrite(path.c_str()));
    ASSERT_NE(stream, nullptr);
    const uint32_t placeholder = 0;
    ASSERT_TRUE(stream->WriteInt32(&placeholder));
    ASSERT_TRUE(stream->Write("body", 4));
    EXPECT_EQ(stream->Seek(static_cast<unsigned>(-8), 1), 0u);
    const uint32_t length = 4;
    ASSERT_TRUE(stream->WriteInt32(&length));
    EXPECT_EQ(stream->Seek(static_cast<unsigned>(-2), 2), 6u) << "from the end";
    ASSERT_TRUE(stream->Write("BY", 2));
    EXPECT_EQ(stream->Seek(static_cast<unsigned>(-9), 1), 8u) << "before the start: refused";
  }
  ASSERT_EQ(std::filesystem::file_size(path), 8u);
  EXPECT_EQ(QV4::test::ReadFile(path), Bytes(std::string("\x04\0\0\0boBY", 8)));
}

}  // namespace
}  // namespace Act
