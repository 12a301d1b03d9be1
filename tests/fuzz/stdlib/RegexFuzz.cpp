// Compiles arbitrary patterns and runs them over arbitrary text: every search
// and whole match must report positions inside the text searched, groups
// inside the match, and on short inputs
// the results must not depend on whether or how repetition tails are
// remembered.
// Input: one byte giving the pattern length, the pattern, then the text.
#include <cstdint>
#include <string>
#include <vector>

#include "script/stdlib/sqstdrex.h"

namespace {

void CheckPositions(const std::vector<int32_t>& caps, size_t from, size_t len, bool whole) {
  if (caps[0] < (int32_t)from || caps[1] < caps[0] || caps[1] > (int32_t)len) __builtin_trap();
  if (whole && (caps[0] != (int32_t)from || caps[1] != (int32_t)len)) __builtin_trap();
  for (size_t k = 2; k + 1 < caps.size(); k += 2) {
    if ((caps[k] < 0) != (caps[k + 1] < 0)) __builtin_trap();
    if (caps[k] >= 0 && (caps[k] < caps[0] || caps[k + 1] < caps[k] || caps[k + 1] > caps[1])) __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  size_t plen = data[0];
  if (plen > size - 1) plen = size - 1;
  const char* pattern = reinterpret_cast<const char*>(data + 1);
  const char* text = pattern + plen;
  size_t tlen = size - 1 - plen;
  sqstd::Regex remembered, blocks, recomputed;
  // Short texts use the plain table; the blocks of long ones are tried too.
  blocks.SetMemoLimit(size_t(8) << 20, 0);
  std::string err1, err2;
  if (!remembered.Compile(pattern, plen, err1)) {
    if (err1.empty()) __builtin_trap();
    return 0;
  }
  // Without the tails remembered nested repetitions take a power of the
  // length, so only short inputs are compared.
  const bool compare = tlen <= 8 && plen <= 32;
  if (compare && (!recomputed.Compile(pattern, plen, err2) || !blocks.Compile(pattern, plen, err2))) __builtin_trap();
  recomputed.SetMemoLimit(0);
  std::vector<int32_t> c1, c2, c3;
  for (size_t from : {(size_t)0, tlen / 2}) {
    for (bool whole : {false, true}) {
      bool m1 = remembered.Exec(text, tlen, from, whole, c1);
      if (remembered.StackExhausted()) __builtin_trap();
      if (m1) CheckPositions(c1, from, tlen, whole);
      if (!compare) continue;
      bool m2 = recomputed.Exec(text, tlen, from, whole, c2);
      if (m1 != m2 || (m1 && c1 != c2)) __builtin_trap();
      bool m3 = blocks.Exec(text, tlen, from, whole, c3);
      if (m1 != m3 || (m1 && c1 != c3)) __builtin_trap();
    }
  }
  return 0;
}
