#include "script/stdlib/sqstdrex.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

namespace sqstd {

namespace {

// Bounds that keep a hostile pattern from exhausting memory or the stack.
constexpr size_t kMaxNodes = 100000;
constexpr int kMaxDepth = 200;
constexpr int kMaxGroups = 250;
// Native frames the deepest match may need (each part one, a repetition three).
constexpr int kMaxFrames = 3000;
// Repetition counts are 16-bit; a larger one is refused rather than wrapped.
constexpr int kMaxCount = 65535;

bool IsWord(unsigned char c) { return c == '_' || (c >= '0' && c <= '9') || ((c | 32) >= 'a' && (c | 32) <= 'z'); }
bool IsAlpha(unsigned char c) { return (c | 32) >= 'a' && (c | 32) <= 'z'; }
bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }
bool IsSpace(unsigned char c) { return c == ' ' || (c >= 9 && c <= 13); }
bool IsXDigit(unsigned char c) { return IsDigit(c) || ((c | 32) >= 'a' && (c | 32) <= 'f'); }
bool IsCntrl(unsigned char c) { return c < 32 || c == 127; }
// C's punctuation class: printable, not a space, not a letter or digit ('_' is in).
bool IsPunct(unsigned char c) { return c > 32 && c < 127 && !IsDigit(c) && !IsAlpha(c); }
bool IsLower(unsigned char c) { return c >= 'a' && c <= 'z'; }
bool IsUpper(unsigned char c) { return c >= 'A' && c <= 'Z'; }

// Fills `set` for a predefined class letter; false when the letter names none.
bool PredefinedClass(char letter, std::bitset<256>& set) {
  bool (*pred)(unsigned char) = nullptr;
  bool negate = false;
  switch (letter) {
    case 'a':
      pred = IsAlpha;
      break;
    case 'A':
      pred = IsAlpha;
      negate = true;
      break;
    case 'w':
      pred = IsWord;
      break;
    case 'W':
      pred = IsWord;
      negate = true;
      break;
    case 's':
      pred = IsSpace;
      break;
    case 'S':
      pred = IsSpace;
      negate = true;
      break;
    case 'd':
      pred = IsDigit;
      break;
    case 'D':
      pred = IsDigit;
      negate = true;
      break;
    case 'x':
      pred = IsXDigit;
      break;
    case 'X':
      pred = IsXDigit;
      negate = true;
      break;
    case 'c':
      pred = IsCntrl;
      break;
    case 'C':
      pred = IsCntrl;
      negate = true;
      break;
    case 'p':
      pred = IsPunct;
      break;
    case 'P':
      pred = IsPunct;
      negate = true;
      break;
    case 'l':
      pred = IsLower;
      break;
    case 'u':
      pred = IsUpper;
      break;
    default:
      return false;
  }
  for (int c = 0; c < 256; ++c)
    if (pred((unsigned char)c) != negate) set.set((size_t)c);
  return true;
}

int EscapedChar(char c) {
  switch (c) {
    case 't':
      return '\t';
    case 'n':
      return '\n';
    case 'r':
      return '\r';
    case 'f':
      return '\f';
    case 'v':
      return '\v';
    default:
      return -1;
  }
}

constexpr int32_t kFail = -1;

}  // namespace

struct Regex::Parser {
  const char* p;
  const char* end;
  Regex& re;
  std::string& error;
  int depth = 0;

  bool Fail(const char* msg) {
    if (error.empty()) error = msg;
    return false;
  }
  bool Add(int32_t& out, Kind k, uint8_t c = 0, int32_t x = -1) {
    if (re.nodes_.size() >= kMaxNodes) return Fail("the expression is too large");
    Node n;
    n.kind = k;
    n.c = c;
    n.x = x;
    re.nodes_.push_back(n);
    out = (int32_t)re.nodes_.size() - 1;
    return true;
  }
  // A node over the given children, which are complete by now.
  bool AddParent(int32_t& out, Kind k, const std::vector<int32_t>& kids, int32_t x = -1) {
    if (!Add(out, k, 0, x)) return false;
    Node& n = re.nodes_[(size_t)out];
    n.first = (int32_t)re.kids_.size();
    n.count = (int32_t)kids.size();
    re.kids_.insert(re.kids_.end(), kids.begin(), kids.end());
    return true;
  }

  // ---- reading

  // `required`: the pattern may not end here (inside a group, after '|').
  bool Alternation(int32_t& out, bool required) {
    if (++depth > kMaxDepth) return Fail("the expression is nested too deeply");
    int32_t first;
    if (!Sequence(first, required)) return false;
    if (p < end && *p == '|') {
      std::vector<int32_t> sides{first};
      while (p < end && *p == '|') {
        ++p;
        int32_t next;
        if (!Sequence(next, true)) return false;
        sides.push_back(next);
      }
      if (!AddParent(first, Alt, sides)) return false;
    }
    --depth;
    out = first;
    return true;
  }

  // '^' is an anchor only where a sequence starts, and the item after it must
  // come. The first item of a sequence may be ')', a literal there. A
  // quantifier right after a quantifier ends the sequence, and whoever reads
  // on finds a character it does not expect.
  bool Sequence(int32_t& out, bool required) {
    std::vector<int32_t> parts;
    if (p < end && *p == '^') {
      ++p;
      int32_t bol;
      if (!Add(bol, Bol)) return false;
      parts.push_back(bol);
      required = true;
    }
    if (required && p >= end) return Fail("letter expected");
    bool first = true;
    while (p < end && *p != '|' && (*p != ')' || first)) {
      first = false;
      int32_t atom;
      if (!Atom(atom)) return false;
      if (p < end && (*p == '*' || *p == '+' || *p == '?' || *p == '{')) {
        if (!Quantify(atom)) return false;
        if (p < end && (*p == '*' || *p == '+')) {
          parts.push_back(atom);
          break;
        }
      }
      parts.push_back(atom);
    }
    if (parts.size() == 1) {
      out = parts[0];
      return true;
    }
    return AddParent(out, Seq, parts);
  }

  bool ReadNumber(int& n) {
    if (p >= end || !IsDigit((unsigned char)*p)) return Fail("number expected");
    n = 0;
    while (p < end && IsDigit((unsigned char)*p)) {
      n = n * 10 + (*p++ - '0');
      if (n > kMaxCount) return Fail("overflow in numeric constant");
    }
    return true;
  }

  bool Quantify(int32_t& atom) {
    char q = *p++;
    int lo, hi;
    switch (q) {
      case '*':
        lo = 0;
        hi = -1;
        break;
      case '+':
        lo = 1;
        hi = -1;
        break;
      case '?':
        lo = 0;
        hi = 1;
        break;
      default:
        if (!ReadNumber(lo)) return false;
        hi = lo;
        if (p < end && *p == ',') {
          ++p;
          hi = -1;
          if (p < end && IsDigit((unsigned char)*p) && !ReadNumber(hi)) return false;
          if (p >= end || *p != '}') return Fail("expected paren");
        }
        if (p >= end || *p != '}') return Fail(", or } expected");
        ++p;
        if (hi >= 0 && hi < lo) return Fail("the repetition range is inverted");
    }
    int32_t r;
    if (!AddParent(r, Repeat, {atom})) return false;
    re.nodes_[(size_t)r].lo = lo;
    re.nodes_[(size_t)r].hi = hi;
    atom = r;
    return true;
  }

  bool ClassExpr(int32_t& out) {
    std::bitset<256> set;
    bool negate = false;
    if (p < end && *p == '^') {
      negate = true;
      ++p;
    }
    bool any = false;
    while (true) {
      if (p >= end) return Fail("letter expected");
      if (*p == ']') {
        ++p;
        break;
      }
      int c;
      if (*p == '\\') {
        if (++p >= end) return Fail("the expression ends with '\\'");
        char e = *p++;
        if (PredefinedClass(e, set)) {
          any = true;
          continue;
        }
        int ec = EscapedChar(e);
        c = ec >= 0 ? ec : (unsigned char)e;
      } else {
        c = (unsigned char)*p++;
      }
      int hi = c;
      // A range cut off by the end of the pattern.
      if (p + 1 == end && *p == '-') return Fail("invalid range");
      if (p + 1 < end && *p == '-' && p[1] != ']') {
        ++p;
        if (*p == '\\') {
          if (++p >= end) return Fail("the expression ends with '\\'");
          std::bitset<256> unused;
          if (PredefinedClass(*p, unused)) return Fail("invalid range");
          int ec = EscapedChar(*p);
          hi = ec >= 0 ? ec : (unsigned char)*p;
          ++p;
        } else {
          hi = (unsigned char)*p++;
        }
        if (hi < c) return Fail("invalid range");
      }
      for (int k = c; k <= hi; ++k) set.set((size_t)k);
      any = true;
    }
    if (!any) return Fail("empty class");
    if (negate) set.flip();
    re.classes_.push_back(set);
    return Add(out, Class, 0, (int32_t)re.classes_.size() - 1);
  }

  bool Atom(int32_t& out) {
    char c = *p++;
    switch (c) {
      case '(': {
        int group = -1;
        if (p < end && *p == '?') {
          if (p + 1 >= end || p[1] != ':') return Fail("expected paren");
          p += 2;
        } else {
          if (re.ngroups_ >= kMaxGroups) return Fail("too many sub-expressions");
          group = ++re.ngroups_;
        }
        int32_t inner;
        if (!Alternation(inner, true)) return false;
        if (p >= end || *p != ')') return Fail("expected paren");
        ++p;
        return AddParent(out, Group, {inner}, group);
      }
      case '[':
        return ClassExpr(out);
      case '.':
        return Add(out, Any);
      case '$':
        return Add(out, Eol);
      case '\\': {
        if (p >= end) return Fail("the expression ends with '\\'");
        char e = *p++;
        if (e == 'b') return Add(out, WordB);
        if (e == 'B') return Add(out, NotWordB);
        std::bitset<256> set;
        if (PredefinedClass(e, set)) {
          re.classes_.push_back(set);
          return Add(out, Class, 0, (int32_t)re.classes_.size() - 1);
        }
        int ec = EscapedChar(e);
        return Add(out, Char, (uint8_t)(ec >= 0 ? ec : (unsigned char)e));
      }
      default:
        // Where an item is expected, '*', '+', '?', '{', '^' and ')' stand for
        // themselves. Control characters must be escaped; bytes above ASCII are ordinary.
        if ((unsigned char)c < 0x20 || (unsigned char)c == 0x7F) return Fail("letter expected");
        return Add(out, Char, (uint8_t)c);
    }
  }

  // ---- linking

  // Gives each repetition the part it tries after each copy. `follow` is what
  // comes after n: the next part of its sequence, else what comes after the
  // enclosing group or repetition; nothing after the last part of a side of
  // '|'. A repetition that may match nothing is never tried.
  void Link(int32_t n, int32_t follow) {
    Node& nd = re.nodes_[(size_t)n];
    const int32_t* kids = re.kids_.data() + nd.first;
    switch (nd.kind) {
      case Seq:
        for (int32_t i = 0; i < nd.count; ++i) Link(kids[i], i + 1 < nd.count ? kids[i + 1] : follow);
        break;
      case Alt:
        for (int32_t i = 0; i < nd.count; ++i) Link(kids[i], -1);
        break;
      case Group:
        Link(kids[0], follow);
        break;
      case Repeat: {
        const bool tried =
            follow >= 0 && !(re.nodes_[(size_t)follow].kind == Repeat && re.nodes_[(size_t)follow].lo == 0);
        nd.follow = tried ? follow : -1;
        if (nd.hi < 0) nd.x = re.nmemo_++;
        Link(kids[0], follow);
        break;
      }
      default:
        break;
    }
    for (int32_t i = 0; i < nd.count; ++i) nd.groups |= re.nodes_[(size_t)kids[i]].groups;
    if (nd.kind == Group && nd.x >= 0) nd.groups = true;
  }

  // Frames the deepest match from n needs. A follower comes after the whole
  // of its repetition in pattern order, so visiting nodes in reverse order of
  // a pre-order walk sees every child and follower first.
  bool CheckFrames(int32_t root) {
    std::vector<int32_t> order, todo{root};
    while (!todo.empty()) {
      int32_t n = todo.back();
      todo.pop_back();
      order.push_back(n);
      const Node& nd = re.nodes_[(size_t)n];
      for (int32_t i = nd.count - 1; i >= 0; --i) todo.push_back(re.kids_[(size_t)(nd.first + i)]);
    }
    std::vector<int32_t> frames(re.nodes_.size(), 0);
    for (size_t i = order.size(); i-- > 0;) {
      const Node& nd = re.nodes_[(size_t)order[i]];
      int32_t most = 0;
      for (int32_t k = 0; k < nd.count; ++k) most = std::max(most, frames[(size_t)re.kids_[(size_t)(nd.first + k)]]);
      if (nd.kind == Repeat && nd.follow >= 0) most = std::max(most, frames[(size_t)nd.follow]);
      frames[(size_t)order[i]] = most + (nd.kind == Repeat ? 3 : 1);
    }
    return frames[(size_t)root] <= kMaxFrames || Fail("the expression is too large");
  }

  // Adds the bytes a match of n can start with to `set`; true when n can
  // match without taking a byte.
  bool First(int32_t n, std::bitset<256>& set) const {
    const Node& nd = re.nodes_[(size_t)n];
    const int32_t* kids = re.kids_.data() + nd.first;
    switch (nd.kind) {
      case Char:
        set.set(nd.c);
        return false;
      case Any:
        set.set();
        return false;
      case Class:
        set |= re.classes_[(size_t)nd.x];
        return false;
      case Group:
        return First(kids[0], set);
      case Seq:
        for (int32_t i = 0; i < nd.count; ++i)
          if (!First(kids[i], set)) return false;
        return true;
      case Alt: {
        bool empty = false;
        for (int32_t i = 0; i < nd.count; ++i) empty |= First(kids[i], set);
        return empty;
      }
      case Repeat:
        return First(kids[0], set) || nd.lo == 0;
      default:
        return true;  // anchors take nothing
    }
  }
};

bool Regex::Compile(const char* pattern, size_t len, std::string& error) {
  nodes_.clear();
  kids_.clear();
  classes_.clear();
  root_ = -1;
  ngroups_ = 0;
  nmemo_ = 0;
  firstchar_ = -1;
  usefirstset_ = anchored_ = false;
  error.clear();
  Parser ps{pattern, pattern + len, *this, error, 0};
  int32_t root;
  if (!ps.Alternation(root, false)) return false;
  if (ps.p != ps.end) {
    error = "unexpected character";
    return false;
  }
  ps.Link(root, -1);
  if (!ps.CheckFrames(root)) return false;
  firstset_.reset();
  usefirstset_ = !ps.First(root, firstset_) && !firstset_.all();
  if (usefirstset_ && firstset_.count() == 1)
    for (int c = 0; c < 256; ++c)
      if (firstset_.test((size_t)c)) firstchar_ = c;
  const Node& r = nodes_[(size_t)root];
  anchored_ = r.kind == Bol || (r.kind == Seq && r.count > 0 && nodes_[(size_t)kids_[(size_t)r.first]].kind == Bol);
  root_ = root;
  return true;
}

int32_t Regex::End(int32_t n, int32_t pos) {
  const Node& nd = nodes_[(size_t)n];
  switch (nd.kind) {
    case Char:
      return pos < len_ && (unsigned char)text_[pos] == nd.c ? pos + 1 : kFail;
    case Any:
      return pos < len_ ? pos + 1 : kFail;
    case Class:
      return pos < len_ && classes_[(size_t)nd.x].test((unsigned char)text_[pos]) ? pos + 1 : kFail;
    case Bol:
      return pos == from_ ? pos : kFail;
    case Eol:
      return pos == len_ ? pos : kFail;
    case WordB:
    case NotWordB: {
      bool before = pos > 0 && IsWord((unsigned char)text_[pos - 1]);
      bool after = pos < len_ && IsWord((unsigned char)text_[pos]);
      return (before != after) == (nd.kind == WordB) ? pos : kFail;
    }
    case Group:
      return End(kids_[(size_t)nd.first], pos);
    case Seq:
      for (int32_t i = 0; i < nd.count && pos >= 0; ++i) pos = End(kids_[(size_t)(nd.first + i)], pos);
      return pos;
    case Alt:
      for (int32_t i = 0; i < nd.count; ++i) {
        int32_t e = End(kids_[(size_t)(nd.first + i)], pos);
        if (e >= 0) return e;
      }
      return kFail;
    case Repeat:
      return RepeatEnd(nd, pos);
  }
  return kFail;
}

// Copies up to the minimum must all match; a copy that takes nothing would be
// taken again at the same place, so it ends the repetition there.
int32_t Regex::RepeatEnd(const Node& nd, int32_t pos) {
  const int32_t body = kids_[(size_t)nd.first];
  int32_t k = 0;
  for (; k < nd.lo; ++k) {
    if (pos == len_) return kFail;
    int32_t e = End(body, pos);
    if (e < 0) return kFail;
    if (e == pos) return pos;
    pos = e;
  }
  if (k == nd.hi || (k > 0 && Follows(nd, pos))) return pos;
  if (nd.hi < 0) return Tail(nd, pos);
  for (; k < nd.hi && pos < len_; ++k) {
    int32_t e = End(body, pos);
    if (e < 0 || e == pos) break;
    pos = e;
    if (Follows(nd, pos)) break;
  }
  return pos;
}

// Past its minimum, an unbounded repetition ends at the same place from a
// given position whatever it took before, so each position's end is computed
// once per call: the positions passed on the way are linked (stored as
// -2 - next) and all get the end found.
int32_t Regex::Tail(const Node& nd, int32_t pos) {
  const int32_t body = kids_[(size_t)nd.first];
  MemoEntry* row = nd.x < memorows_ ? memo_.data() + (size_t)nd.x * stride_ : nullptr;
  const int32_t start = pos;
  int32_t result;
  for (;;) {
    if (row && row[pos].gen == gen_) {
      result = row[pos].value;
      break;
    }
    if (pos == len_) {
      result = pos;
      break;
    }
    int32_t e = End(body, pos);
    if (e < 0 || e == pos) {
      result = pos;
      break;
    }
    if (Follows(nd, e)) {
      result = e;
      break;
    }
    if (row) row[pos] = {gen_, -2 - e};
    pos = e;
  }
  if (row) {
    row[pos] = {gen_, result};
    for (int32_t q = start; q != pos;) {
      int32_t next = -2 - row[q].value;
      row[q].value = result;
      q = next;
    }
  }
  return result;
}

// Matches n again at pos, where it is known to match, recording the groups
// on the way; a group keeps the first place it is recorded at.
int32_t Regex::Walk(int32_t n, int32_t pos) {
  const Node& nd = nodes_[(size_t)n];
  if (!nd.groups) return End(n, pos);
  const int32_t* kids = kids_.data() + nd.first;
  switch (nd.kind) {
    case Group: {
      int32_t e = Walk(kids[0], pos);
      if (nd.x >= 0 && caps_[2 * nd.x] < 0) {
        caps_[2 * nd.x] = pos;
        caps_[2 * nd.x + 1] = e;
      }
      return e;
    }
    case Seq:
      for (int32_t i = 0; i < nd.count; ++i) pos = Walk(kids[i], pos);
      return pos;
    case Alt:
      for (int32_t i = 0; i < nd.count; ++i)
        if (End(kids[i], pos) >= 0) return Walk(kids[i], pos);
      return kFail;
    case Repeat:
      for (int32_t k = 0; (nd.hi < 0 || k < nd.hi) && pos < len_; ++k) {
        int32_t e = End(kids[0], pos);
        if (e < 0) break;
        Walk(kids[0], pos);
        if (e == pos) break;
        pos = e;
        if (k + 1 >= nd.lo && Follows(nd, pos)) break;
      }
      return pos;
    default:
      return End(n, pos);
  }
}

bool Regex::Prepare(const char* text, size_t len, size_t from) {
  if (len >= (size_t)std::numeric_limits<int32_t>::max()) return false;
  text_ = text;
  len_ = (int32_t)len;
  from_ = (int32_t)from;
  stride_ = len + 1;
  memorows_ = (int)std::min((size_t)nmemo_, memolimit_ / stride_);
  size_t need = (size_t)memorows_ * stride_;
  if (memo_.size() < need) {
    try {
      memo_.resize(need);
    } catch (const std::bad_alloc&) {
      memorows_ = 0;
    }
  }
  if (++gen_ == 0) {  // wrapped: stale entries could alias the new generation
    std::fill(memo_.begin(), memo_.end(), MemoEntry{});
    gen_ = 1;
  }
  return true;
}

bool Regex::Exec(const char* text, size_t len, size_t from, bool whole, std::vector<int32_t>& caps) {
  caps.assign((size_t)(ngroups_ + 1) * 2, -1);
  if (root_ < 0 || from > len || (!whole && from == len) || !Prepare(text, len, from)) return false;
  int32_t start = from_, end = kFail;
  if (whole) {
    end = End(root_, start);
    if (end != len_) return false;
  } else {
    for (; start < len_; ++start) {
      if (usefirstset_) {
        if (firstchar_ >= 0) {
          const void* hit = memchr(text_ + start, firstchar_, (size_t)(len_ - start));
          if (!hit) return false;
          start = (int32_t)((const char*)hit - text_);
        } else {
          while (start < len_ && !firstset_.test((unsigned char)text_[start])) ++start;
          if (start == len_) return false;
        }
      }
      if (anchored_ && start != from_) return false;
      end = End(root_, start);
      if (end >= 0) break;
    }
    if (end < 0) return false;
  }
  caps_ = caps.data();
  Walk(root_, start);
  caps[0] = start;
  caps[1] = end;
  return true;
}

}  // namespace sqstd
