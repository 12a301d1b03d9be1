/*
 * Tests the padded block cipher that package index blocks use, and the text form of package keys.
 * Decipher enciphers a hand-built block with the run's signing key and deciphers it with
 * PackageCipher and the public key. DecryptBlock returns 0 and a payload length when the padding
 * holds, and -1 when it refuses. Message builds 00 01, 0xFF bytes, a separator and filler, so each
 * padding rule can be broken on its own. The key file tests cover round trips, rejected text and
 * the build's program key.
 */
#include "FilesTestSupport.h"

#include "platform/files/PackageKey.h"

#include <gtest/gtest.h>

namespace QV4 {
namespace {

using test::Keys;

// Enciphers a padded message of our own and deciphers it with the public key.
int Decipher(const std::vector<std::uint8_t>& message, std::vector<std::uint8_t>* payload = nullptr) {
  std::vector<std::uint8_t> block(kPackageBlockSize);
  // The message is exactly one block long, so enciphering must succeed.
  EXPECT_TRUE(EncipherBlock(Keys().signingKey, message.data(), block.data()));
  PackageCipher cipher(Keys().publicKey);
  std::vector<std::uint8_t> out(kPackageBlockSize);
  std::size_t length = 0;
  // The payload is placed at the start of out, and length receives its size.
  const int result = cipher.DecryptBlock(block.data(), out.data(), &length);
  if (payload) payload->assign(out.begin(), out.begin() + std::ptrdiff_t(length));
  return result;
}

// 00 01, `ff` bytes of 0xFF, a separator, then filler up to the block size.
std::vector<std::uint8_t> Message(std::size_t ff, std::uint8_t type = 1, std::uint8_t top = 0,
                                  std::uint8_t separator = 0) {
  // Every byte past the separator is the 0x42 filler. With ff = 8 that gives 0xFF at indices 2 to
  // 9, the separator at 10 and filler from 11 to 63.
  std::vector<std::uint8_t> m(kPackageBlockSize, 0x42);
  m[0] = top;
  m[1] = type;
  std::fill(m.begin() + 2, m.begin() + 2 + std::ptrdiff_t(ff), 0xFF);
  // When the 0xFF bytes reach the end of the block, no separator is written.
  if (2 + ff < m.size()) m[2 + ff] = separator;
  return m;
}

TEST(PackageCipher, PayloadsOfEveryLengthComeBack) {
  // A 64-byte block holds at most 64 − 2 − 8 − 1 = 53 payload bytes, so 53 is the largest length
  // and 0 the smallest.
  for (std::size_t n : {0u, 1u, 8u, 52u, 53u}) {
    const auto payload = test::Pattern(n, 3);
    std::vector<std::uint8_t> out;
    ASSERT_EQ(Decipher(PadPayload(payload, kPackageBlockSize), &out), 0) << n;
    EXPECT_EQ(out, payload) << n;
  }
}

TEST(PackageCipher, BadPaddingIsRefused) {
  struct Case {
    const char* what;
    std::vector<std::uint8_t> message;
    int result;
  };
  // 00 01 followed by 62 bytes of 0xFF, with no zero anywhere after the type byte.
  std::vector<std::uint8_t> noSeparator(kPackageBlockSize, 0xFF);
  noSeparator[0] = 0;
  noSeparator[1] = 1;
  // The cases require at least eight 0xFF bytes, type byte 1, a zero top byte and a zero
  // separator.
  const Case cases[] = {
      {"eight 0xFF bytes", Message(8), 0},
      {"seven 0xFF bytes", Message(7), -1},
      {"type byte 2", Message(8, 2), -1},
      {"type byte 0", Message(8, 0), -1},
      {"non-zero top byte", Message(8, 1, 0x01), -1},
      {"separator not zero", Message(8, 1, 0, 0x7F), -1},
      {"no separator at all", noSeparator, -1},
  };
  for (const auto& c : cases) EXPECT_EQ(Decipher(c.message), c.result) << c.what;
}

TEST(PackageCipher, NumbersOutsideTheKeyAreRefused) {
  PackageCipher cipher(Keys().publicKey);
  std::vector<std::uint8_t> out(kPackageBlockSize);
  // At or above the modulus: not a block this key produced.
  std::vector<std::uint8_t> block(kPackageBlockSize, 0xFF);
  EXPECT_EQ(cipher.DecryptBlock(block.data(), out.data()), -1);
  // A key with a zero modulus deciphers nothing instead of dividing by zero.
  PackageKey broken{kPackageBlockSize, 3, 0};
  PackageCipher brokenCipher(broken);
  std::fill(block.begin(), block.end(), 0x01);
  EXPECT_EQ(brokenCipher.DecryptBlock(block.data(), out.data()), -1);
}

TEST(PackageKeyFile, ParsesAndRejects) {
  const PackageKeyFile key = GeneratePackageKeyPair();
  // The true argument includes the private exponent. Parsing must bring back the same modulus,
  // exponent 65537 and private exponent.
  const auto back = ParsePackageKeyFile(FormatPackageKeyFile(key, true));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->modulus, key.modulus);
  EXPECT_EQ(back->exponent, 65537);
  ASSERT_TRUE(back->privateExponent);
  EXPECT_EQ(*back->privateExponent, *key.privateExponent);
  // Formatting with false leaves the private exponent out, so the parsed key has none.
  EXPECT_FALSE(ParsePackageKeyFile(FormatPackageKeyFile(key, false))->privateExponent);

  const char* bad[] = {
      "",                                    // nothing
      "modulus 7\nexponent 3\n",             // modulus far too small for 64-byte blocks
      "block 20\nmodulus ff\nexponent 3\n",  // other block size
      "modulus zz\nexponent 3\n",            // not hexadecimal
      "colour 3\n",                          // unknown name
  };
  // Each bad text must fail and also fill in a non-empty error message.
  for (const char* text : bad) {
    std::string error;
    EXPECT_FALSE(ParsePackageKeyFile(text, &error)) << text;
    EXPECT_FALSE(error.empty()) << text;
  }
}

TEST(PackageKeyFile, ProgramKeyMatchesTheConfiguredPrivateKey) {
  PackageKey key;
  // MakePackageKey gives the key built into the program. It must match the private key file at
  // QV_TEST_PRIVATE_KEY, because StartUpLoadsRequiredAndOptionalPackages signs with that file and
  // loads with the program key.
  ASSERT_TRUE(MakePackageKey(key));
  EXPECT_EQ(key.blockSize, kPackageBlockSize);
  const auto file = ParsePackageKeyFile([] {
    const auto bytes = test::ReadFile(QV_TEST_PRIVATE_KEY);
    return std::string(bytes.begin(), bytes.end());
  }());
  ASSERT_TRUE(file);
  EXPECT_EQ(file->modulus, key.modulus);
  EXPECT_EQ(file->exponent, key.exponent);
}

}  // namespace
}  // namespace QV4
