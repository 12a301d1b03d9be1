// libFuzzer target over the package index reader. The key is the identity
// (exponent 1, modulus 2^512), so index blocks are plain padded messages the
// fuzzer can reach into: counts, offsets, name tables and padding are all
// exercised, not just the first failed decipher.

#include "platform/files/PackageIndex.h"

#include <cstddef>
#include <cstdint>

namespace {

const QV4::PackageKey& IdentityKey() {
  static const QV4::PackageKey key{QV4::kPackageBlockSize, 1, QV4::PackageInteger(1) << 512};
  return key;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  QV4::MemoryPackageSource source(data, size);
  QV4::PackageCipher cipher(IdentityKey());
  QV4::PackageIndex index;
  std::string error;
  if (QV4::ReadPackageIndex(source, cipher, index, error)) {
    // Every accepted entry must lie inside the input.
    for (const auto& entry : index.files)
      if (std::uint64_t(entry.offset) + entry.size > size) __builtin_trap();
  }
  return 0;
}
