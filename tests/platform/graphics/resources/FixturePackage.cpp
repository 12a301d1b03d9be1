/*
 * Builds the fixture package for a whole test run: SetUp writes every fixture file into images.dat
 * in a fresh temporary directory, loads it with the test public key and installs it; TearDown
 * uninstalls it before freeing it and deleting the directory.
 */
#include "tests/platform/graphics/resources/TextureFixtures.h"

#include "tests/platform/files/FilesTestSupport.h"

namespace QV4::test {

FixturePackage::FixturePackage() = default;
FixturePackage::~FixturePackage() = default;

void FixturePackage::SetUp() {
  std::string pattern = (std::filesystem::temp_directory_path() / "qvtextures-XXXXXX").string();
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  dir_ = pattern;
  PackageWriter writer;
  for (auto& file : FixtureFiles()) writer.AddFile(file.name, std::move(file.bytes));
  const std::string path = (dir_ / "images.dat").string();
  WritePackage(path, writer);
  set_ = std::make_unique<PackageFileSystem>();
  ASSERT_TRUE(set_->Load(path, &Keys().publicKey)) << set_->LastError();
  SetPackageFileSystem(set_.get());
}

void FixturePackage::TearDown() {
  SetPackageFileSystem(nullptr);
  set_.reset();
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

}  // namespace QV4::test
