#pragma once
// The key of a data package index and the block cipher that reads it.
//
// Every index block is B bytes: the big-endian number c = m^d mod n written by
// the packer with the private exponent d. The runtime raises c to the public
// exponent e and checks that m is a block-type-1 padded message
// (00 01 FF.. 00 payload, at least eight FF bytes) before it trusts a byte of
// the payload. The key pair is a build setting; nothing here holds its values.

#include <boost/multiprecision/gmp.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace QV4 {

// Arbitrary-precision unsigned integers over GMP: one modular exponentiation
// per index block sets how fast a package loads.
using PackageInteger = boost::multiprecision::mpz_int;

inline constexpr std::uint32_t kPackageBlockSize = 64;

struct PackageKey {
  std::uint32_t blockSize = 0;
  PackageInteger exponent;
  PackageInteger modulus;
};

// Fills key with the program's key (the public half chosen when the build was
// configured). Returns false only when that text could not be read, which a
// configured build rules out.
bool MakePackageKey(PackageKey& key);

// Key files are text: one "name value" pair a line, numbers in hexadecimal,
// '#' starts a comment. A public key names "block", "modulus" and "exponent";
// a private key also names "private_exponent". Returns nothing on any error.
struct PackageKeyFile {
  std::uint32_t blockSize = kPackageBlockSize;
  PackageInteger modulus;
  PackageInteger exponent;
  std::optional<PackageInteger> privateExponent;
};
std::optional<PackageKeyFile> ParsePackageKeyFile(std::string_view text, std::string* error = nullptr);
std::string FormatPackageKeyFile(const PackageKeyFile& key, bool withPrivate);

// Deciphers index blocks for one load.
class PackageCipher {
 public:
  explicit PackageCipher(const PackageKey& key);

  std::uint32_t BlockSize() const { return blockSize_; }

  // Deciphers one block of BlockSize() bytes. On success returns 0 and the
  // payload is in output[0, payloadLength); on a bad padding or a number out
  // of range returns -1. output must hold BlockSize() bytes.
  int DecryptBlock(const std::uint8_t* input, std::uint8_t* output, std::size_t* payloadLength = nullptr);

 private:
  std::uint32_t blockSize_;
  std::vector<std::uint8_t> buffer_;
  PackageInteger cipherNumber_;
  PackageInteger plainNumber_;
  PackageInteger exponent_;
  PackageInteger modulus_;
};

// Big-endian conversion of a number to exactly n bytes; false when it does not fit.
bool PackageIntegerToBytes(const PackageInteger& value, std::uint8_t* out, std::size_t n);
PackageInteger PackageIntegerFromBytes(const std::uint8_t* bytes, std::size_t n);

}  // namespace QV4
