#pragma once
// Writing data packages: the packer tool's library, also used by tests to
// build fixture packages, deliberately damaged ones included.
//
// The index is a list of blocks (see platform/files/PackageIndex.h); each is
// padded to 00 01 FF.. 00 payload and raised to the private exponent. Callers
// that need a broken package edit the block list between IndexBlocks() and
// Encode(): a payload changed, a block dropped, or a whole padded message of
// their own put in place of the padding.

#include "platform/files/PackageKey.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace QV4 {

struct PackageSigningKey {
  std::uint32_t blockSize = kPackageBlockSize;
  PackageInteger privateExponent;
  PackageInteger modulus;
};

// The private half of a key file; nothing when the file holds no private exponent.
std::optional<PackageSigningKey> MakeSigningKey(const PackageKeyFile& key);
// A fresh key pair: 512-bit modulus, public exponent 65537.
PackageKeyFile GeneratePackageKeyPair();

// Largest payload a block carries: B - 3 bytes of framing - 8 bytes of padding.
inline constexpr std::size_t kMaxBlockPayload = kPackageBlockSize - 11;
// Every file's first byte lies on this boundary of the package file.
inline constexpr std::size_t kDataAlignment = 64;

struct PackageBlock {
  std::vector<std::uint8_t> payload;
  // When set, enciphered as it is instead of the padded payload: B bytes,
  // the leading zero byte included.
  std::optional<std::vector<std::uint8_t>> message;
};

// The padded message of a payload, B bytes with the leading zero.
std::vector<std::uint8_t> PadPayload(const std::vector<std::uint8_t>& payload, std::uint32_t blockSize);
// Raises a B-byte message to the private exponent; false when it is not below the modulus.
bool EncipherBlock(const PackageSigningKey& key, const std::uint8_t* message, std::uint8_t* out);

struct PackageWriterEntry {
  // The path scripts use ('/' or '\\' separators, any case); also what the
  // name table lists, with '/' separators.
  std::string name;
  std::uint32_t size = 0;
  std::uint32_t contentHash = 0;  // 0 stores no hash
  std::array<std::uint8_t, 16> mask{};
  bool listed = true;               // appears in its directory's name table
  std::vector<std::uint8_t> bytes;  // content, when held in memory
  std::filesystem::path source;     // content, when read from disk at Write
};

class PackageWriter {
 public:
  // Adds a file; the content hash is stored and the mask is derived from the
  // name and content, so packing is repeatable. Two files of one name hash
  // are written as two records (the later wins when read); Validate refuses
  // them, Build does not, so tests can make such packages.
  PackageWriterEntry& AddFile(const std::string& name, std::vector<std::uint8_t> bytes);
  PackageWriterEntry& AddDiskFile(const std::string& name, const std::filesystem::path& source, std::uint32_t size,
                                  std::uint32_t contentHash);

  std::vector<PackageWriterEntry>& Entries() { return entries_; }
  const std::vector<PackageWriterEntry>& Entries() const { return entries_; }

  // Checks names (non-empty, hashable, no two with one hash) and sizes (the
  // data area must stay within 32-bit offsets). false with a reason.
  bool Validate(std::string& error) const;

  // The index in file order, before enciphering.
  std::vector<PackageBlock> IndexBlocks() const;

  // The whole package in memory; blocks default to IndexBlocks().
  std::vector<std::uint8_t> Build(const PackageSigningKey& key) const;
  std::vector<std::uint8_t> Build(const PackageSigningKey& key, const std::vector<PackageBlock>& blocks) const;

  // Writes the package to a file, reading disk sources as it goes. progress,
  // when given, is called after each file with the bytes written so far.
  bool Write(const std::filesystem::path& path, const PackageSigningKey& key, std::string& error,
             const std::function<void(std::size_t files, std::uint64_t bytes)>& progress = {}) const;

  static std::array<std::uint8_t, 16> DeriveMask(std::uint32_t nameHash, std::uint32_t contentHash);

 private:
  // Offsets of the files in the data area when it starts at dataStart.
  std::vector<std::uint32_t> DataOffsets(std::uint64_t dataStart) const;
  std::vector<std::uint8_t> EncodeIndex(const PackageSigningKey& key, const std::vector<PackageBlock>& blocks) const;

  std::vector<PackageWriterEntry> entries_;
};

// The listing of a package file, for tools and tests: every file with its
// name when the name table holds it.
struct PackageListing {
  struct File {
    std::string name;  // empty when the name table does not list it
    std::uint32_t nameHash, contentHash, offset, size;
    std::array<std::uint8_t, 16> mask;
  };
  std::vector<File> files;
};
bool ListPackage(const std::filesystem::path& path, const PackageKey& key, PackageListing& listing, std::string& error);

}  // namespace QV4
