/*
 * Parses and formats the text key files, loads the program's configured public key, and deciphers
 * index blocks. ParsePackageKeyFile reads the text line by line, then checks that the modulus
 * suits the block size and that the exponents are positive. MakePackageKey keeps only the public
 * half of the configured text. PackageCipher raises each block to the public exponent modulo the
 * modulus and accepts the result only as a type-1 padded message. DecryptBlock reuses member
 * buffers and numbers on every call, so calls on one cipher must not overlap.
 */
#include "platform/files/PackageKey.h"

#include <cctype>
#include <sstream>

namespace QV4 {

// Text of the configured public key file, in a source the build generates.
extern const char* const kConfiguredPackageKeyText;

namespace {

// Block-type-1 padding needs at least this many 0xFF bytes.
constexpr std::size_t kMinPaddingBytes = 8;

// Only hex digits may follow the optional 0x. The bare text "0x" keeps its prefix and fails on the
// 'x'. The prefix is put back so the integer's string constructor reads the digits as hexadecimal.
bool ParseHex(std::string_view text, PackageInteger& out) {
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text.remove_prefix(2);
  if (text.empty()) return false;
  for (char c : text)
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  out = PackageInteger(std::string("0x") + std::string(text));
  return true;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

// error may be null; the result is always false, so callers can return it directly.
bool Fail(std::string* error, std::string message) {
  if (error) *error = std::move(message);
  return false;
}

}  // namespace

PackageInteger PackageIntegerFromBytes(const std::uint8_t* bytes, std::size_t n) {
  PackageInteger value;
  // One-byte words, most significant first: the bytes are read as an unsigned big-endian number.
  mpz_import(value.backend().data(), n, 1, 1, 1, 0, bytes);
  return value;
}

bool PackageIntegerToBytes(const PackageInteger& value, std::uint8_t* out, std::size_t n) {
  if (value < 0) return false;
  // Significant bytes of the value, e.g. 0x1234 needs 2; with n = 4 the output becomes 00 00 12
  // 34.
  const std::size_t bytes = (mpz_sizeinbase(value.backend().data(), 2) + 7) / 8;
  if (value != 0 && bytes > n) return false;
  std::fill(out, out + n, 0);
  // Zero is finished here because export writes no bytes for it, which the written == bytes check
  // would reject.
  if (value == 0) return true;
  std::size_t written = 0;
  mpz_export(out + (n - bytes), &written, 1, 1, 1, 0, value.backend().data());
  return written == bytes;
}

std::optional<PackageKeyFile> ParsePackageKeyFile(std::string_view text, std::string* error) {
  PackageKeyFile key;
  bool haveModulus = false, haveExponent = false;
  std::size_t lineNumber = 0;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // A last line without a newline is still read; the text then becomes empty and the loop ends.
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    ++lineNumber;
    if (const std::size_t hash = line.find('#'); hash != std::string_view::npos) line = line.substr(0, hash);
    line = Trim(line);
    if (line.empty()) continue;
    const std::size_t space = line.find_first_of(" \t");
    if (space == std::string_view::npos) {
      Fail(error, "line " + std::to_string(lineNumber) + ": expected a name and a value");
      return std::nullopt;
    }
    const std::string_view name = line.substr(0, space);
    // Trimming the value allows several spaces or tabs after the name; a value with inner spaces
    // fails ParseHex.
    const std::string_view value = Trim(line.substr(space));
    PackageInteger number;
    if (!ParseHex(value, number)) {
      Fail(error, "line " + std::to_string(lineNumber) + ": '" + std::string(value) + "' is not a hexadecimal number");
      return std::nullopt;
    }
    // A name given twice keeps its last value. "block" may be left out, since blockSize already
    // defaults to 64.
    if (name == "block") {
      if (number != kPackageBlockSize) {
        Fail(error, "block size must be 0x40 (64)");
        return std::nullopt;
      }
      key.blockSize = kPackageBlockSize;
    } else if (name == "modulus") {
      key.modulus = number;
      haveModulus = true;
    } else if (name == "exponent") {
      key.exponent = number;
      haveExponent = true;
    } else if (name == "private_exponent") {
      key.privateExponent = number;
    } else {
      Fail(error, "line " + std::to_string(lineNumber) + ": unknown name '" + std::string(name) + "'");
      return std::nullopt;
    }
  }
  if (!haveModulus || !haveExponent) {
    Fail(error, "the key needs a modulus and an exponent");
    return std::nullopt;
  }
  // A block must be a number below the modulus, and the modulus must need
  // exactly the block's bytes, or padded messages would not fit.
  const std::size_t modulusBits = mpz_sizeinbase(key.modulus.backend().data(), 2);
  // For a 64-byte block, a modulus of 505 bits passes and one of 504 bits fails.
  if (key.modulus < 2 || modulusBits > key.blockSize * 8 + 1 || modulusBits <= (key.blockSize - 1) * 8) {
    Fail(error, "the modulus does not match the block size");
    return std::nullopt;
  }
  // The private exponent is checked only when the file names one.
  if (key.exponent < 1 || (key.privateExponent && *key.privateExponent < 1)) {
    Fail(error, "exponents must be positive");
    return std::nullopt;
  }
  return key;
}

std::string FormatPackageKeyFile(const PackageKeyFile& key, bool withPrivate) {
  std::ostringstream out;
  // Numbers are written in hex without a 0x prefix, which ParseHex accepts, so the output parses
  // back to the same key.
  out << std::hex;
  out << "block " << key.blockSize << '\n';
  out << "modulus " << key.modulus << '\n';
  out << "exponent " << key.exponent << '\n';
  if (withPrivate && key.privateExponent) out << "private_exponent " << *key.privateExponent << '\n';
  return out.str();
}

bool MakePackageKey(PackageKey& key) {
  // The private exponent of the configured text, if any, is dropped; on failure key is left as it
  // was.
  const auto parsed = ParsePackageKeyFile(kConfiguredPackageKeyText);
  if (!parsed) return false;
  key.blockSize = parsed->blockSize;
  key.exponent = parsed->exponent;
  key.modulus = parsed->modulus;
  return true;
}

PackageCipher::PackageCipher(const PackageKey& key)
    : blockSize_(key.blockSize), buffer_(key.blockSize), exponent_(key.exponent), modulus_(key.modulus) {}

int PackageCipher::DecryptBlock(const std::uint8_t* input, std::uint8_t* output, std::size_t* payloadLength) {
  const std::size_t b = blockSize_;
  // A key that cannot carry a padded message deciphers nothing (and a zero
  // modulus must never reach the exponentiation).
  if (b < 3 + kMinPaddingBytes || modulus_ < 2 || exponent_ < 1) return -1;
  mpz_import(cipherNumber_.backend().data(), b, 1, 1, 1, 0, input);
  // Rejecting c >= modulus leaves each block with a single valid number.
  if (cipherNumber_ >= modulus_) return -1;
  mpz_powm(plainNumber_.backend().data(), cipherNumber_.backend().data(), exponent_.backend().data(),
           modulus_.backend().data());
  // m as b big-endian bytes: the first must be 0, so m fits in b - 1 bytes.
  if (!PackageIntegerToBytes(plainNumber_, buffer_.data(), b - 1)) return -1;
  // After the leading 00 that did not fit, buffer_ holds m from its 01 marker on.
  const std::uint8_t* m = buffer_.data();
  const std::size_t n = b - 1;
  if (m[0] != 1) return -1;
  std::size_t i = 1;
  while (i < n && m[i] == 0xFF) ++i;
  const std::size_t padding = i - 1;
  // For B = 64, n = 63: eight FF bytes then 00 stop the loop at i = 9. The payload starts at 10
  // and is 53 bytes long, the largest a 64-byte block carries.
  if (i == n || m[i] != 0 || padding < kMinPaddingBytes) return -1;
  ++i;
  const std::size_t length = n - i;
  std::copy(m + i, m + n, output);
  if (payloadLength) *payloadLength = length;
  return 0;
}

}  // namespace QV4
