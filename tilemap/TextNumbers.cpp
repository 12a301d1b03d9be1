/*
 * Reads decimal numbers from C strings by hand. Each reader skips C white space and one sign, then
 * takes characters until the first one that does not fit, and a null pointer gives 0. ReadInt
 * saturates through an int64, ReadGid wraps in a uint32, and ReadFloat passes the rest to
 * std::from_chars, turning its failures into 0 or infinity.
 */
#include "tilemap/TextNumbers.h"

#include <charconv>
#include <cstring>
#include <limits>

namespace ActEx {
namespace {

// Skips white space and a sign; true for '-'.
const char* SkipToDigits(const char* p, bool& negative) {
  while (IsCSpace(*p)) ++p;
  // A sign followed by no digits, such as "-x", still gives 0, because the loops below then read
  // nothing.
  negative = *p == '-';
  if (*p == '-' || *p == '+') ++p;
  return p;
}

}  // namespace

int32_t ReadInt(const char* text) {
  if (!text) return 0;
  bool negative = false;
  const char* p = SkipToDigits(text, negative);
  int64_t value = 0;
  // The limit is 2^31 rather than 2^31-1 so that "-2147483648" lands exactly on INT32_MIN. For
  // example, "99999999999" stops at 2147483648, which becomes 2147483647 at the clamp, or
  // -2147483648 with a '-'.
  constexpr int64_t kLimit = int64_t{std::numeric_limits<int32_t>::max()} + 1;
  for (; *p >= '0' && *p <= '9'; ++p) {
    value = value * 10 + (*p - '0');
    if (value > kLimit) value = kLimit;
  }
  if (negative) value = -value;
  if (value > std::numeric_limits<int32_t>::max()) value = std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(value);
}

int32_t ReadGid(const char* text) {
  if (!text) return 0;
  bool negative = false;
  const char* p = SkipToDigits(text, negative);
  uint32_t value = 0;
  for (; *p >= '0' && *p <= '9'; ++p) value = value * 10u + static_cast<uint32_t>(*p - '0');
  // For example, "-1" becomes 0xFFFFFFFF, which is returned as -1, and "4294967295" also returns
  // -1.
  if (negative) value = 0u - value;
  return static_cast<int32_t>(value);
}

float ReadFloat(const char* text) {
  if (!text) return 0.0f;
  bool negative = false;
  const char* p = SkipToDigits(text, negative);
  float value = 0.0f;
  const auto result = std::from_chars(p, p + std::strlen(p), value, std::chars_format::general);
  if (result.ec == std::errc::result_out_of_range) {
    // from_chars leaves the value alone when it does not fit; atof gives inf, or 0 when a
    // negative exponent made it too small.
    const char* e = p;
    while (e < result.ptr && *e != 'e' && *e != 'E') ++e;
    // The sign was already stripped, so "1e-60" gives 0 and "-1e60" gives -infinity once the sign
    // is put back.
    value = (e + 1 < result.ptr && e[1] == '-') ? 0.0f : std::numeric_limits<float>::infinity();
  } else if (result.ec != std::errc()) {
    // Text with no number at all, such as "abc", gives 0.
    value = 0.0f;
  }
  return negative ? -value : value;
}

}  // namespace ActEx
