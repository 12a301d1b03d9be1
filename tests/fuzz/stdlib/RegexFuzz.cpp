// Compiles arbitrary patterns and runs them over arbitrary text with both
// matching strategies, which must agree on every search and whole match.
// Input: one byte giving the pattern length, the pattern, then the text.
#include <cstdint>
#include <string>
#include <vector>

#include "script/stdlib/sqstdrex.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  size_t plen = data[0];
  if (plen > size - 1) plen = size - 1;
  const char* pattern = reinterpret_cast<const char*>(data + 1);
  const char* text = pattern + plen;
  size_t tlen = size - 1 - plen;
  sqstd::Regex backtracking, simulation;
  std::string err1, err2;
  bool ok1 = backtracking.Compile(pattern, plen, err1);
  bool ok2 = simulation.Compile(pattern, plen, err2);
  if (ok1 != ok2 || err1 != err2) __builtin_trap();
  if (!ok1) return 0;
  backtracking.SetBacktrackLimit(SIZE_MAX);
  simulation.SetBacktrackLimit(0);
  std::vector<int32_t> c1, c2;
  for (size_t from : {(size_t)0, tlen / 2}) {
    for (bool whole : {false, true}) {
      bool m1 = backtracking.Exec(text, tlen, from, whole, c1);
      bool m2 = simulation.Exec(text, tlen, from, whole, c2);
      if (m1 != m2 || (m1 && c1 != c2)) __builtin_trap();
    }
  }
  return 0;
}
