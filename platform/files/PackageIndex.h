#pragma once
// Reading the enciphered index of one package, separate from the set so the
// format can be checked (and fuzzed) over bytes in memory.
//
// Layout, all integers little-endian, B the key's block size:
//   "QVPK", one ignored byte,
//   block D (directory count),
//   D blocks {u32 directory hash, u32 name count},
//   when D > 0: block {u32 packed size P, u32 unpacked size U, u32 block count N}
//               and N blocks whose payloads join into a P-byte zlib stream,
//   block F (file count),
//   F x 3 blocks {u32 size, u32 offset in the data area} {u32 name hash,
//               u32 content hash} {16-byte mask},
//   the data area.
// The inflated name table is zero-terminated names handed to the directory
// records in ascending order of directory hash. Each name is the file's whole
// relative path with '/' separators, in the bytes scripts use for it (so its
// path hash is the file's name hash): a file search can hand its matches
// straight to a loader, and a lister can show every path.

#include "platform/files/PackageKey.h"

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace QV4 {

inline constexpr char kPackageMagic[4] = {'Q', 'V', 'P', 'K'};

struct PackageIndexEntry {
  std::uint32_t nameHash = 0;
  std::uint32_t contentHash = 0;
  std::uint32_t offset = 0;  // absolute, in the package file
  std::uint32_t size = 0;
  std::array<std::uint8_t, 16> mask{};
};

struct PackageIndex {
  std::vector<PackageIndexEntry> files;  // in record order
  // Sorted by directory hash, each with the names the name table gave it.
  std::vector<std::pair<std::uint32_t, std::vector<std::string>>> directories;
  // False when the name table did not inflate to its stated size; the files
  // are still served by hash, the directories list what could be recovered.
  bool namesComplete = true;
};

// Random access to the bytes of one package.
class PackageSource {
 public:
  virtual ~PackageSource() = default;
  virtual std::uint64_t Size() const = 0;
  // Reads n bytes at offset; false when fewer are there.
  virtual bool ReadAt(std::uint64_t offset, void* destination, std::size_t n) const = 0;
};

class MemoryPackageSource final : public PackageSource {
 public:
  MemoryPackageSource(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  std::uint64_t Size() const override { return size_; }
  bool ReadAt(std::uint64_t offset, void* destination, std::size_t n) const override;

 private:
  const std::uint8_t* data_;
  std::size_t size_;
};

// Reads and checks the whole index: every block's padding, every payload
// against the fields read from it, every count against the blocks the file
// can hold, every entry against the data area. false with a reason in error
// when anything does not hold; index is then unspecified.
bool ReadPackageIndex(const PackageSource& source, PackageCipher& cipher, PackageIndex& index, std::string& error);

}  // namespace QV4
