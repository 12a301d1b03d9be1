// libFuzzer target over the package key-file parser: whatever it accepts must
// format and parse back to the same key, and nothing may crash on the way.

#include "platform/files/PackageKey.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::string error;
  const auto key = QV4::ParsePackageKeyFile(text, &error);
  if (!key) {
    if (error.empty()) __builtin_trap();  // every refusal says why
    return 0;
  }
  const auto again = QV4::ParsePackageKeyFile(QV4::FormatPackageKeyFile(*key, key->privateExponent.has_value()));
  if (!again || again->blockSize != key->blockSize || again->modulus != key->modulus ||
      again->exponent != key->exponent || again->privateExponent != key->privateExponent)
    __builtin_trap();
  return 0;
}
