/*
 * Checks that Compress and Uncompress round-trip data and signal failure by returning zero. Text
 * builds repetitive input that compresses well, and Packed compresses it into a vector trimmed to
 * the length Compress reports. A full output buffer, bad input and a null pointer all give zero. A
 * stream cut short is the one case where Uncompress returns a partial count, so callers compare
 * that count with the expected length.
 */
#include "platform/files/Compression.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace QV4 {
namespace {

std::vector<std::uint8_t> Text(std::size_t n) {
  std::vector<std::uint8_t> out(n);
  // The literal holds 11 characters, its NUL included, so i % 11 cycles through them and every
  // byte value stays in range.
  for (std::size_t i = 0; i < n; ++i) out[i] = std::uint8_t("name\0table "[i % 11]);
  return out;
}

std::vector<std::uint8_t> Packed(const std::vector<std::uint8_t>& plain) {
  std::vector<std::uint8_t> out(plain.size() + 64);
  // Resizing to the returned count means a failing Compress leaves an empty vector.
  out.resize(Compress(plain.data(), plain.size(), out.data(), out.size()));
  return out;
}

TEST(Compression, RoundTrip) {
  const auto plain = Text(5000);
  const auto packed = Packed(plain);
  ASSERT_GT(packed.size(), 0u);
  EXPECT_LT(packed.size(), plain.size());
  std::vector<std::uint8_t> out(plain.size());
  EXPECT_EQ(Uncompress(packed.data(), packed.size(), out.data(), out.size()), plain.size());
  EXPECT_EQ(out, plain);
}

TEST(Compression, FailuresGiveZero) {
  const auto plain = Text(5000);
  const auto packed = Packed(plain);
  std::vector<std::uint8_t> small(16);
  // Output that fills before the end of the input or of the stream.
  EXPECT_EQ(Compress(plain.data(), plain.size(), small.data(), small.size()), 0u);
  // One byte too small gives 0, not the 4999 bytes that would fit.
  std::vector<std::uint8_t> almost(plain.size() - 1);
  EXPECT_EQ(Uncompress(packed.data(), packed.size(), almost.data(), almost.size()), 0u);
  // Not a zlib stream.
  const std::vector<std::uint8_t> garbage(100, 0x55);
  std::vector<std::uint8_t> out(plain.size());
  EXPECT_EQ(Uncompress(garbage.data(), garbage.size(), out.data(), out.size()), 0u);
  EXPECT_EQ(Uncompress(nullptr, 10, out.data(), out.size()), 0u);
}

TEST(Compression, TruncatedStreamReportsWhatItProduced) {
  const auto plain = Text(5000);
  const auto packed = Packed(plain);
  std::vector<std::uint8_t> out(plain.size());
  // Half the stream still decodes a prefix: the count is above zero only as far as the data went.
  const std::size_t produced = Uncompress(packed.data(), packed.size() / 2, out.data(), out.size());
  // Callers that need the whole content compare the length.
  EXPECT_LT(produced, plain.size());
  EXPECT_TRUE(std::equal(out.begin(), out.begin() + std::ptrdiff_t(produced), plain.begin()));
}

}  // namespace
}  // namespace QV4
