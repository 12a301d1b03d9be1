// The act streams over the package set and plain files, as the program installs them.
#include "act/binding/PackageFileIO.h"

#include "tests/platform/files/FilesTestSupport.h"

#include <gtest/gtest.h>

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
  EXPECT_EQ(stream->Seek(5, 0), 5u);
  // The distance is unsigned: a move past the entry's end is refused and the position stays,
  // also for a distance the package reader underneath would take as a step back.
  EXPECT_EQ(stream->Seek(100, 1), 5u);
  EXPECT_EQ(stream->Seek(static_cast<unsigned>(-2), 2), 5u);
  EXPECT_EQ(stream->Seek(static_cast<unsigned>(-4), 1), 5u);
  EXPECT_EQ(stream->Seek(15, 1), 20u);
  EXPECT_EQ(stream->Seek(0, 2), 20u);
  EXPECT_EQ(stream->Seek(18, 0), 18u);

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

}  // namespace
}  // namespace Act
