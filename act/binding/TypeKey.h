#pragma once
// The 32-bit type key that act files store in front of each object to name its class.

#include <cstdint>
#include <string_view>

namespace Act {

// Part of the file format, so written out here rather than taken from a hash library (whose
// string hash has changed width and algorithm between versions). Each byte counts as a signed
// 8-bit value, sign-extended.
constexpr uint32_t TypeKey(std::string_view key) {
  uint32_t seed = 0;
  for (char ch : key) {
    const uint32_t c = static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(ch)));
    seed ^= c + 0x9E3779B9u + (seed << 6) + (seed >> 2);
  }
  return seed;
}

}  // namespace Act
