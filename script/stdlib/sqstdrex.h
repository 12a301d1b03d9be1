// Regular expressions of the string library's `regexp` class.
//
// The matcher never goes back on a choice: each part of a pattern, matched at
// a position, gives one end or fails, and what follows starts from that end.
// A sequence matches its parts in order. `x|y` takes the left side if it
// matches from the position, else the right side; within a side nothing is
// thought to follow its last part, nor the contents of a group that is a part
// of the side. A repetition takes one copy at a time (at the subject's end
// only when it starts there) and, once it has its minimum, stops after a copy
// where the part that follows it matches; with nothing after it, or a
// repetition that may match nothing, it takes all it can. Tried there, that
// part has after it only the rest of its own sequence: a repetition ending it
// sees nothing after it when the part is the last of its group, where matched
// for real it sees what follows the group; a group that is a part of a side
// of '|' sees the parts after it.
//
// Because every part gives one result per position, results are a function of
// (part, position) for a whole search: where an unbounded repetition's tail
// ends is remembered per position, so the starts of a search do not redo each
// other's work. Positions count from where the search starts, so what it sets
// up follows the part of the subject it walks: a short rest of the subject's
// ends in a small table the regexp keeps, a long one's in a few bits a position
// freed when the search returns. Matching recurses on the native stack:
// patterns are refused when the deepest chain of nested parts exceeds a fixed
// bound, and a search stops when the thread's stack guard says too little is
// left.
#pragma once

#include <bitset>
#include <cstdint>
#include <memory>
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
  // took no part in the match). A repeated group reports its first copy; a
  // group inside a repeated part reports the last copy it matched in. Parts
  // that were only tried (a repetition's follower, a side of '|' that failed)
  // leave no trace. Without `groups` only the whole match is reported (the
  // groups stay -1).
  // False also when the thread ran short of native stack (StackExhausted()).
  bool Exec(const char* text, size_t len, size_t from, bool whole, std::vector<int32_t>& caps, bool groups = true);

  // Whether the last Exec stopped for want of native stack.
  bool StackExhausted() const { return stackexhausted_; }

  // Bytes held for remembering repetition tails when the last Exec ended
  // (some of them from earlier calls, which a regexp reuses).
  size_t MemoBytes() const { return memobytes_; }

  // Most bytes one call may spend remembering repetition tails, and the most
  // the plain table of ends over a short rest of the subject may take (tests
  // change both to check that the results do not depend on them).
  void SetMemoLimit(size_t bytes, size_t plain = size_t(32) << 10) {
    memolimit_ = bytes;
    plainlimit_ = plain;
  }

 private:
  enum Kind : uint8_t { Char, Any, Class, Bol, Eol, WordB, NotWordB, Group, Seq, Alt, Repeat };
  struct Node {
    Kind kind;
    uint8_t c = 0;
    bool followtail = false;       // a repetition ends the follower: a test need not walk its tail
    int32_t x = -1;                // class index, capture group (-1: none) or memo row (-1: none)
    int32_t lo = 0, hi = 0;        // repetition bounds, hi -1: unbounded
    int32_t follow = -1;           // part tried after each copy of a repetition, linked as tried (-1: none)
    int32_t first = 0, count = 0;  // children in kids_
    bool groups = false;           // a capturing group lies in this part
    // Groups a repetition's later copies record again: those inside its part,
    // but not the part itself when it is a group.
    int32_t renewfirst = 0, renewend = 0;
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
  uintptr_t stackfloor_ = 0;
  bool stackexhausted_ = false;
  std::vector<uint8_t> renew_;  // per group: the next match of it is recorded over the last
  bool renews_ = false;         // some repetition has groups inside its part

  // Where an unbounded repetition's tail ends from a position, for each
  // repetition (a row) in blocks of 32 positions: one end and a mask of the
  // positions known to share it. A tail walked from one position passes
  // others that end where it does, so a block most often holds one end; a
  // position with another end is kept only at the block's sample position,
  // which is spread by a hash so every chain of positions meets some. About
  // three bits a position, in pages allocated as the walks reach them; a
  // block counts only in the call its stamp names. Pages past a small size
  // are freed when the call returns.
  struct MemoBlock {
    uint32_t gen = 0;
    int32_t end = 0;
    uint32_t mask = 0;
  };
  static constexpr size_t kPageBlocks = 128;         // 1.5 KB pages
  std::vector<std::unique_ptr<MemoBlock[]>> pages_;  // page * nmemo_ + row
  std::vector<int32_t> path_;                        // positions of the tail walks in progress
  size_t memoused_ = 0;
  size_t memobytes_ = 0;
  size_t memolimit_ = size_t(8) << 20;
  uint32_t gen_ = 0;
  // Ends over a short rest of the subject in a plain table, a position each:
  // a walk's positions are linked through it (-2 - next) until the end is
  // known. Kept between calls.
  struct PlainEntry {
    uint32_t gen = 0;
    int32_t end = 0;
  };
  std::vector<PlainEntry> plain_;
  size_t plainlimit_ = size_t(32) << 10;
  size_t stride_ = 0;  // len - from + 1 while the plain table is in use, else 0

  int32_t End(int32_t n, int32_t pos);
  int32_t RepeatEnd(const Node& nd, int32_t pos);
  int32_t Tail(const Node& nd, int32_t pos);
  int32_t PlainTail(const Node& nd, int32_t pos);
  // Where an unbounded repetition past its minimum ends, from the table in use.
  int32_t TailEnd(const Node& nd, int32_t pos) { return stride_ ? PlainTail(nd, pos) : Tail(nd, pos); }
  // Whether n matches at pos: End(n, pos) >= 0, without walking the tails of
  // repetitions whose end nothing after them needs.
  bool Matches(int32_t n, int32_t pos);
  bool Follows(const Node& nd, int32_t pos) { return FollowsAt(nd.follow, nd.followtail, pos); }
  // The same with the follower's fields read once, for loops over copies.
  bool FollowsAt(int32_t follow, bool tail, int32_t pos) {
    if (follow < 0) return false;
    if (tail) return Matches(follow, pos);
    const int32_t end = End(follow, pos);
    tried_ = {follow, pos, end};
    return end >= 0;
  }
  // The last follower tried and where it ended: a repetition that stops
  // where its follower matches is most often followed by that same part at
  // that same place, which then need not be matched again. Without this,
  // repetitions nested in each other's followers match each one twice a
  // level, a power of two in the depth.
  struct TriedFollower {
    int32_t node = -1, pos = -1, end = -1;
  };
  TriedFollower tried_;
  int32_t Walk(int32_t n, int32_t pos);
  bool Search(bool whole, int32_t& start, int32_t& end);
  // Thrown where the native stack runs short; the search is abandoned.
  struct StackShort {};
  void CheckStack() const {
    if ((uintptr_t)__builtin_frame_address(0) <= stackfloor_) throw StackShort{};
  }
  // Where pos lies in the tables, which start at the search's start.
  size_t Offset(int32_t pos) const { return (size_t)(pos - from_); }
  int32_t Remembered(int32_t row, int32_t pos) const {
    const size_t block = Offset(pos) >> 5, slot = block / kPageBlocks * (size_t)nmemo_ + (size_t)row;
    if (slot >= pages_.size() || !pages_[slot]) return -1;
    const MemoBlock& b = pages_[slot][block % kPageBlocks];
    return b.gen == gen_ && (b.mask >> (Offset(pos) & 31) & 1) ? b.end : -1;
  }
  void Remember(int32_t row, size_t block, uint32_t bits, int32_t end);
};

}  // namespace sqstd
