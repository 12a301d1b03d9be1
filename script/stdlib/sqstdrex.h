// Regular expressions of the string library's `regexp` class.
//
// Patterns compile to a small instruction program. Short texts run it as a
// depth-first backtracker that remembers every (instruction, position) pair it
// has tried, so no pair is explored twice; longer texts run it as a
// breadth-first simulation (one thread per program position, highest priority
// first). Either way a search takes time proportional to text length times
// program size whatever the pattern, nothing recurses on the native stack,
// and the result is that of a backtracking matcher: leftmost match, earlier
// alternatives first, and a repetition takes its first copy when it can, then
// stops at the first place where what follows it matches (or takes all it can
// when nothing, or only something that may be empty, must follow it). A
// repetition of one character, followed by nothing or by one character, is
// decided by the next character alone and never taken back. A group inside a
// repetition reports what its first pass matched.
#pragma once

#include <bitset>
#include <cstdint>
#include <string>
#include <vector>

namespace sqstd {

class Regex {
 public:
  // Returns false with `error` set when the pattern is malformed or too large.
  bool Compile(const char* pattern, size_t len, std::string& error);

  // Number of sub-expressions, counting the whole match as the first.
  int SubExpCount() const { return ngroups_ + 1; }

  // Finds the leftmost match in text[from, len). `^` matches at `from`, `$` at
  // `len`. A match starts before `len`, never at it (as in 3.0.3, a search at
  // the end finds nothing, not an empty match). With `whole` the match must
  // start at `from` and end at `len`, which may be the same place.
  // caps receives begin/end pairs for every sub-expression (-1 where a group
  // took no part in the match).
  bool Exec(const char* text, size_t len, size_t from, bool whole, std::vector<int32_t>& caps);

  // Largest instruction-times-position table the backtracker may use before
  // the breadth-first simulation takes over (tests set 0 to force the latter).
  void SetBacktrackLimit(size_t bits) { backtracklimit_ = bits; }

 private:
  // Peek looks at the next byte without taking it: it jumps by y when whether
  // the byte is in class x (false at the end) equals c, else goes on.
  enum Op : uint8_t { Char, Any, Class, Bol, Eol, WordB, NotWordB, Split, Jmp, Save, Match, Peek };
  struct Inst {
    Op op;
    uint8_t c;
    int32_t x;  // jump offset, class index or capture slot
    int32_t y;  // second branch of Split, jump offset of Peek
  };
  using Frag = std::vector<Inst>;
  struct Parser;

  std::vector<Inst> prog_;
  std::vector<std::bitset<256>> classes_;
  int ngroups_ = 0;
  int firstchar_ = -1;  // a literal every match starts with, for fast skipping
  // Bytes a match can start with; empty-width matches disable the skip.
  std::bitset<256> firstset_;
  bool usefirstset_ = false;

  // Match-time scratch, kept between calls to avoid reallocating.
  struct List {
    std::vector<int32_t> pcs;
    std::vector<int32_t> caps;
    size_t n = 0;
  };
  List lists_[2];
  std::vector<uint32_t> marks_;
  uint32_t gen_ = 0;
  std::vector<int32_t> work_;
  std::vector<int32_t> none_;
  struct Pending {
    int32_t pc;  // -1: restore slot to value
    int32_t slot;
    int32_t value;
  };
  std::vector<Pending> stack_;

  bool Backtrack(const char* text, size_t len, size_t from, bool whole, std::vector<int32_t>& caps);
  bool Simulate(const char* text, size_t len, size_t from, bool whole, std::vector<int32_t>& caps);
  // Next position at or after pos where a match can start (len when none).
  size_t SkipToStart(const char* text, size_t len, size_t pos) const;
  size_t backtracklimit_ = 1u << 18;
  std::vector<uint64_t> visited_;
  struct Job {
    int32_t pc;  // -1: restore slot to value
    int32_t pos_or_slot;
    int32_t value;
  };
  std::vector<Job> jobs_;
  void NextGeneration();
  bool PeekJumps(const Inst& in, const char* text, size_t pos, size_t len) const;
  void ComputeFirstSet();
  void AddThread(List& l, int32_t pc, size_t pos, const int32_t* caps, const char* text, size_t bol, size_t len);
};

}  // namespace sqstd
