// Regular expressions of the string library's `regexp` class.
//
// The matcher never goes back on a choice: each part of a pattern, matched at
// a position, gives one end or fails, and what follows starts from that end.
// A sequence matches its parts in order. `x|y` takes the left side if it
// matches from the position, else the right side; within a side nothing is
// thought to follow its last part. A repetition takes one copy at a time (never
// at the end of the subject) and, once it has its minimum, stops after a copy
// where the part that follows it matches; with nothing after it, or a
// repetition that may match nothing, it takes all it can.
//
// Because every part gives one result per position, results are a function of
// (part, position) for a whole search: where an unbounded repetition's tail
// ends is remembered per position (within a memory budget), so the starts of
// a search do not redo each other's work. Matching recurses on the native
// stack, so patterns are refused when the deepest chain of nested parts
// exceeds a fixed bound.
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

  // Without `whole`, finds the first start in [from, len) where the pattern
  // matches (never a match starting at `len`). With `whole`, the pattern must
  // match at `from` and end at `len`. `^` matches at `from`, `$` at `len`.
  // caps receives begin/end pairs for every sub-expression (-1 where a group
  // took no part in the match); a group inside a repetition reports its first
  // pass.
  bool Exec(const char* text, size_t len, size_t from, bool whole, std::vector<int32_t>& caps);

  // Most positions remembered for repetition tails in one call (tests set 0
  // to check the results do not depend on it).
  void SetMemoLimit(size_t entries) { memolimit_ = entries; }

 private:
  enum Kind : uint8_t { Char, Any, Class, Bol, Eol, WordB, NotWordB, Group, Seq, Alt, Repeat };
  struct Node {
    Kind kind;
    uint8_t c = 0;
    bool groups = false;           // a capturing group lies in this subtree
    int32_t x = -1;                // class index, capture group (-1: none) or memo row (-1: none)
    int32_t lo = 0, hi = 0;        // repetition bounds, hi -1: unbounded
    int32_t follow = -1;           // part tried after each copy of a repetition (-1: none)
    int32_t first = 0, count = 0;  // children in kids_
  };
  struct Parser;

  std::vector<Node> nodes_;
  std::vector<int32_t> kids_;
  std::vector<std::bitset<256>> classes_;
  int32_t root_ = -1;
  int ngroups_ = 0;
  int nmemo_ = 0;  // unbounded repetitions, each with a memo row
  // Where a match can start: -1 anywhere, else the bytes in firstset_ (one
  // byte, firstchar_, uses memchr); anchored: only at the search start.
  int firstchar_ = -1;
  bool usefirstset_ = false;
  bool anchored_ = false;
  std::bitset<256> firstset_;

  // State of one Exec call.
  const char* text_ = nullptr;
  int32_t len_ = 0;
  int32_t from_ = 0;
  int32_t* caps_ = nullptr;
  // memo_[row * stride_ + pos]: where an unbounded repetition's tail from pos
  // ends, valid when its gen is this call's.
  struct MemoEntry {
    uint32_t gen = 0;
    int32_t value = 0;
  };
  std::vector<MemoEntry> memo_;
  uint32_t gen_ = 0;
  size_t stride_ = 0;
  int memorows_ = 0;  // rows usable in this call
  size_t memolimit_ = size_t(1) << 20;

  int32_t End(int32_t n, int32_t pos);
  int32_t RepeatEnd(const Node& nd, int32_t pos);
  int32_t Tail(const Node& nd, int32_t pos);
  bool Follows(const Node& nd, int32_t pos) { return nd.follow >= 0 && End(nd.follow, pos) >= 0; }
  int32_t Walk(int32_t n, int32_t pos);
  bool Prepare(const char* text, size_t len, size_t from);
};

}  // namespace sqstd
