#pragma once
// A package of small images of every kind the texture loader reads, written by
// the project's own writers and installed as the process-wide package set.
#include "platform/files/PackageFileSystem.h"
#include "platform/graphics/image/Palette.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace QV4::test {

struct FixtureFile {
  std::string name;
  std::vector<std::uint8_t> bytes;
};
// Each image and what it holds is described where it is made (FixtureImages.cpp).
std::vector<FixtureFile> FixtureFiles();

// Written once per test program and installed for its whole run.
class FixturePackage : public ::testing::Environment {
 public:
  FixturePackage();
  ~FixturePackage() override;
  void SetUp() override;
  void TearDown() override;
  const std::filesystem::path& Dir() const { return dir_; }

 private:
  std::filesystem::path dir_;
  std::unique_ptr<PackageFileSystem> set_;
};

// Two palettes that tell the tables apart: kind 16 reads colors16, others colors32.
inline Palette TestPalette(std::uint8_t kind) {
  Palette p;
  p.kind = kind;
  p.colors16[1] = 0xFC00;
  p.colors16[2] = 0x001F;
  p.colors32[1] = 0xFF112233;
  p.colors32[2] = 0x80445566;
  return p;
}

}  // namespace QV4::test
