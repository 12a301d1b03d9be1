#pragma once
// Helpers shared by the file tests: a scratch folder, a key pair made once per
// run, and small byte utilities.

#include "platform/files/PackageFileSystem.h"
#include "tools/qvpack/PackageWriter.h"

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace QV4::test {

// A fresh folder under the system's temporary folder, removed with its content.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "qvfiles-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& Path() const { return path_; }
  std::string operator/(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

// Makes dir the current folder for the life of this object.
class ScopedCurrentDir {
 public:
  explicit ScopedCurrentDir(const std::filesystem::path& dir) : saved_(std::filesystem::current_path()) {
    std::filesystem::current_path(dir);
  }
  ~ScopedCurrentDir() { std::filesystem::current_path(saved_); }

 private:
  std::filesystem::path saved_;
};

struct TestKeys {
  PackageKey publicKey;
  PackageSigningKey signingKey;
};

// One key pair for the whole run: generating one costs a prime search.
inline const TestKeys& Keys() {
  static const TestKeys keys = [] {
    const PackageKeyFile file = GeneratePackageKeyPair();
    TestKeys k;
    k.publicKey = PackageKey{file.blockSize, file.exponent, file.modulus};
    k.signingKey = *MakeSigningKey(file);
    return k;
  }();
  return keys;
}

inline std::vector<std::uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

// Deterministic content with every byte value, so masking mistakes show.
inline std::vector<std::uint8_t> Pattern(std::size_t n, std::uint8_t seed = 0) {
  std::vector<std::uint8_t> out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = std::uint8_t(i * 7 + seed + (i >> 8));
  return out;
}

inline void WriteFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  const auto parent = std::filesystem::path(path).parent_path();
  if (!parent.empty()) std::filesystem::create_directories(parent);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

inline std::vector<std::uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Writes the package writer's image to path with the test key.
inline void WritePackage(const std::string& path, const PackageWriter& writer) {
  WriteFile(path, writer.Build(Keys().signingKey));
}

}  // namespace QV4::test
