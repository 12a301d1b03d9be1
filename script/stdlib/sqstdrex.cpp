#include "script/stdlib/sqstdrex.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <unordered_map>

#include "script/squirrel/sqstackguard.h"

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

constexpr size_t kMemoKept = 32 << 10;  // what a regexp keeps between calls
constexpr size_t kPathMax = 1 << 16;    // positions of the walks in progress kept on the way

// The one position of a block whose end is kept when another end holds the block.
uint32_t SampleOffset(int32_t row, size_t block) {
  uint32_t h = (uint32_t)block * 0x9E3779B1u ^ (uint32_t)row * 0x85EBCA77u;
  h ^= h >> 15;
  h *= 0x2C1B3C6Du;
  return h >> 27;
}

// Groups numbered within a subtree: numbers follow the opening parentheses,
// so they are a contiguous run [first, end).
struct GroupRun {
  int32_t first = std::numeric_limits<int32_t>::max();
  int32_t end = 0;
  void Add(const GroupRun& o) {
    first = std::min(first, o.first);
    end = std::max(end, o.end);
  }
};

}  // namespace

struct Regex::Parser {
  const char* p;
  const char* end;
  Regex& re;
  std::string& error;
  int depth = 0;
  // Parts the pattern may have; copies made for tries have a budget of
  // their own on top of the parts, so they never refuse a pattern whose
  // parts fit.
  size_t maxnodes = kMaxNodes;
  // Linking, per part of the pattern: what it was linked with after it, and
  // whether a repetition ends it (so that its matching depends on what comes
  // after it); the copies made of parts as they are tried, by part and what
  // comes after it.
  std::vector<int32_t> linked;
  std::vector<uint8_t> ends;
  std::unordered_map<uint64_t, int32_t> copies;

  bool Fail(const char* msg) {
    if (error.empty()) error = msg;
    return false;
  }
  bool Add(int32_t& out, Kind k, uint8_t c = 0, int32_t x = -1) {
    if (re.nodes_.size() >= maxnodes) return Fail("the expression is too large");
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
  // '|' (`side`: n is such a side), and nothing after the contents of a group
  // that is a part of the side. A repetition that may match nothing is never
  // tried. A part tried after a copy has after it only the rest of its own
  // sequence, never what follows the sequence's group: a repetition's
  // follower, tried as a stop, is matched with nothing after it when it is
  // last in its group, and a group that is a part of a side with the parts
  // after it. Where that differs from how the part is linked, the repetition
  // tries a copy of it (Tried).
  void Link(int32_t n, int32_t follow, bool side = false) {
    if (Untried(follow)) follow = -1;
    linked[(size_t)n] = follow;
    const Node& nd = re.nodes_[(size_t)n];
    const Kind kind = nd.kind;
    const int32_t first = nd.first, count = nd.count;
    auto kid = [&](int32_t i) { return re.kids_[(size_t)(first + i)]; };
    switch (kind) {
      case Seq: {
        // From the last part back: a part tried has the rest, tried, after it.
        int32_t tried = -1;
        for (int32_t i = count - 1; i >= 0; --i) {
          const int32_t part = kid(i);
          const bool cut = side && re.nodes_[(size_t)part].kind == Group;
          Link(part, cut ? -1 : i + 1 < count ? tried : follow);
          if (i > 0) tried = Tried(part, i + 1 < count ? tried : -1);
        }
        if (count > 0) ends[(size_t)n] = ends[(size_t)kid(count - 1)];
        break;
      }
      case Alt:
        for (int32_t i = 0; i < count; ++i) Link(kid(i), -1, true);
        break;
      case Group:
        Link(kid(0), follow);
        ends[(size_t)n] = ends[(size_t)kid(0)];
        break;
      case Repeat: {
        re.nodes_[(size_t)n].follow = follow;
        Link(kid(0), follow);
        ends[(size_t)n] = 1;
        break;
      }
      default:
        break;
    }
  }

  // A part that may match nothing stops no repetition: it is not tried.
  bool Untried(int32_t n) const {
    return n >= 0 && re.nodes_[(size_t)n].kind == Repeat && re.nodes_[(size_t)n].lo == 0;
  }

  // n (a linked part of the pattern) as matched with `follow` after it: n
  // itself when it is linked so or no repetition ends it, else a copy of the
  // parts that end it linked with `follow`, sharing the parts before them
  // (whose followers lie inside n). Copies are only tried, never walked for
  // groups; their unbounded repetitions get memo rows of their own.
  int32_t Tried(int32_t n, int32_t follow) {
    if (Untried(follow)) follow = -1;
    if (linked[(size_t)n] == follow || !ends[(size_t)n]) return n;
    const uint64_t key = (uint64_t)n << 32 | (uint32_t)(follow + 1);
    auto known = copies.find(key);
    if (known != copies.end()) return known->second;
    const Node nd = re.nodes_[(size_t)n];
    std::vector<int32_t> kids(re.kids_.begin() + nd.first, re.kids_.begin() + nd.first + nd.count);
    kids.back() = Tried(kids.back(), follow);
    int32_t copy;
    if (!AddParent(copy, nd.kind, kids, nd.x)) return n;
    Node& c = re.nodes_[(size_t)copy];
    c.lo = nd.lo;
    c.hi = nd.hi;
    c.follow = nd.kind == Repeat ? follow : -1;
    copies.emplace(key, copy);
    return copy;
  }

  // Marks the parts with capturing groups inside, and for each repetition
  // the groups its later copies record again. Returns the groups inside n.
  GroupRun MarkGroups(int32_t n) {
    GroupRun run;
    const int32_t first = re.nodes_[(size_t)n].first, count = re.nodes_[(size_t)n].count;
    bool groups = false;
    for (int32_t i = 0; i < count; ++i) {
      const int32_t kid = re.kids_[(size_t)(first + i)];
      run.Add(MarkGroups(kid));
      groups |= re.nodes_[(size_t)kid].groups;
    }
    Node& nd = re.nodes_[(size_t)n];
    if (nd.kind == Group && nd.x >= 0) {
      run.Add({nd.x, nd.x + 1});
      groups = true;
    }
    nd.groups = groups;
    if (nd.kind == Repeat) {
      const Node& part = re.nodes_[(size_t)re.kids_[(size_t)first]];
      const int32_t renew = part.kind == Group && part.x >= 0 ? part.x + 1 : run.first;
      if (renew < run.end) {
        nd.renewfirst = renew;
        nd.renewend = run.end;
        re.renews_ = true;
      }
    }
    return run;
  }

  // Whether a repetition ends n, so that matching it may walk a tail.
  bool EndsInRepeat(int32_t n) const {
    const Node& nd = re.nodes_[(size_t)n];
    const int32_t* kids = re.kids_.data() + nd.first;
    switch (nd.kind) {
      case Repeat:
        return true;
      case Group:
        return EndsInRepeat(kids[0]);
      case Seq:
        return nd.count > 0 && EndsInRepeat(kids[nd.count - 1]);
      case Alt:
        for (int32_t i = 0; i < nd.count; ++i)
          if (EndsInRepeat(kids[i])) return true;
        return false;
      default:
        return false;
    }
  }

  // Numbers the unbounded repetitions' memo rows: the pattern's in order, then
  // the copies; and marks the repetitions whose followers a repetition ends.
  void NumberRows(int32_t root, size_t parts) {
    std::vector<int32_t> todo{root};
    while (!todo.empty()) {
      Node& nd = re.nodes_[(size_t)todo.back()];
      todo.pop_back();
      if (nd.kind == Repeat && nd.hi < 0) nd.x = re.nmemo_++;
      for (int32_t i = nd.count - 1; i >= 0; --i) todo.push_back(re.kids_[(size_t)(nd.first + i)]);
    }
    for (size_t n = parts; n < re.nodes_.size(); ++n)
      if (re.nodes_[n].kind == Repeat && re.nodes_[n].hi < 0) re.nodes_[n].x = re.nmemo_++;
    for (Node& nd : re.nodes_)
      if (nd.kind == Repeat && nd.follow >= 0) nd.followtail = EndsInRepeat(nd.follow);
  }

  // Frames the deepest match from n needs, over children and followers,
  // copies among them. A follower lies after its repetition in pattern order
  // and a child inside its parent, so no chain comes back to where it started.
  bool CheckFrames(int32_t root) {
    std::vector<int32_t> frames(re.nodes_.size(), 0), todo{root};
    while (!todo.empty()) {
      const int32_t n = todo.back();
      const Node& nd = re.nodes_[(size_t)n];
      if (frames[(size_t)n]) {
        todo.pop_back();
        continue;
      }
      int32_t most = 0;
      bool ready = true;
      auto need = [&](int32_t m) {
        if (!frames[(size_t)m]) {
          todo.push_back(m);
          ready = false;
        }
        most = std::max(most, frames[(size_t)m]);
      };
      for (int32_t k = 0; k < nd.count; ++k) need(re.kids_[(size_t)(nd.first + k)]);
      if (nd.kind == Repeat && nd.follow >= 0) need(nd.follow);
      if (!ready) continue;
      todo.pop_back();
      frames[(size_t)n] = most + (nd.kind == Repeat ? 3 : 1);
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
  renews_ = false;
  firstchar_ = -1;
  usefirstset_ = anchored_ = false;
  error.clear();
  Parser ps{pattern, pattern + len, *this, error, 0, kMaxNodes, {}, {}, {}};
  int32_t root;
  if (!ps.Alternation(root, false)) return false;
  if (ps.p != ps.end) {
    error = "unexpected character";
    return false;
  }
  const size_t parts = nodes_.size();
  ps.MarkGroups(root);
  ps.linked.assign(parts, -1);
  ps.ends.assign(parts, 0);
  ps.maxnodes = parts + kMaxNodes;
  ps.Link(root, -1);
  if (!error.empty()) return false;
  ps.NumberRows(root, parts);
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
    case Group:  // every nesting passes a group or a repetition: they check the stack
      CheckStack();
      return End(kids_[(size_t)nd.first], pos);
    case Seq:
      for (int32_t i = 0; i < nd.count && pos >= 0; ++i) {
        const int32_t kid = kids_[(size_t)(nd.first + i)];
        pos = kid == tried_.node && pos == tried_.pos ? tried_.end : End(kid, pos);
      }
      return pos;
    case Alt:
      for (int32_t i = 0; i < nd.count; ++i) {
        int32_t e = End(kids_[(size_t)(nd.first + i)], pos);
        if (e >= 0) return e;
      }
      return kFail;
    case Repeat:
      CheckStack();
      return RepeatEnd(nd, pos);
  }
  return kFail;
}

// A repetition past its minimum always matches, and so does one that may
// take no copy: a test need not walk such a tail, which may run far when
// nothing follows it.
bool Regex::Matches(int32_t n, int32_t pos) {
  const Node& nd = nodes_[(size_t)n];
  const int32_t* kids = kids_.data() + nd.first;
  switch (nd.kind) {
    case Group:
      CheckStack();
      return Matches(kids[0], pos);
    case Seq: {
      int32_t last = nd.count - 1;
      while (last >= 0 && nodes_[(size_t)kids[last]].kind == Repeat && nodes_[(size_t)kids[last]].lo == 0) --last;
      for (int32_t i = 0; i < last && pos >= 0; ++i) pos = End(kids[i], pos);
      return pos >= 0 && (last < 0 || Matches(kids[last], pos));
    }
    case Alt:
      for (int32_t i = 0; i < nd.count; ++i)
        if (Matches(kids[i], pos)) return true;
      return false;
    case Repeat:
      CheckStack();
      for (int32_t k = 0; k < nd.lo; ++k) {
        if (pos == len_) return k == 0 && nd.lo == 1 && Matches(kids[0], pos);
        if (k + 1 == nd.lo) return Matches(kids[0], pos);
        const int32_t e = End(kids[0], pos);
        if (e < 0) return false;
        if (e == pos) return true;
        pos = e;
      }
      return true;
    default:
      return End(n, pos) >= 0;
  }
}

// Copies up to the minimum must all match; a copy that takes nothing would be
// taken again at the same place, so it ends the repetition there. At the
// subject's end a repetition takes a copy only when it starts there, and that
// one copy (which takes nothing) counts.
int32_t Regex::RepeatEnd(const Node& nd, int32_t pos) {
  const int32_t body = kids_[(size_t)nd.first];
  int32_t k = 0;
  for (; k < nd.lo; ++k) {
    if (pos == len_) return k == 0 && nd.lo == 1 && End(body, pos) >= 0 ? pos : kFail;
    int32_t e = End(body, pos);
    if (e < 0) return kFail;
    if (e == pos) return pos;
    pos = e;
  }
  if (k == nd.hi || (k > 0 && Follows(nd, pos))) return pos;
  if (nd.hi < 0) return TailEnd(nd, pos);
  for (; k < nd.hi && pos < len_; ++k) {
    int32_t e = End(body, pos);
    if (e < 0 || e == pos) break;
    pos = e;
    if (Follows(nd, pos)) break;
  }
  return pos;
}

// Past its minimum, an unbounded repetition ends at the same place from a
// given position whatever it took before, so every position a long enough
// walk passes is remembered with the end found. The positions are kept on the
// way up to a bound (a walk may cross the whole subject) and walked again
// past it.
int32_t Regex::Tail(const Node& nd, int32_t pos) {
  const int32_t body = kids_[(size_t)nd.first];
  const int32_t start = pos;
  const size_t base = path_.size();
  int32_t copies = 0, result;
  for (;; ++copies) {
    result = Remembered(nd.x, pos);
    if (result >= 0) break;
    int32_t e = pos == len_ ? kFail : End(body, pos);
    if (e < 0 || e == pos) {
      result = pos;
      break;
    }
    if (Follows(nd, e)) {
      result = e;
      break;
    }
    if (path_.size() < kPathMax) path_.push_back(pos);
    pos = e;
  }
  if (copies > 0 && memolimit_ > 0) {
    // Positions rise along the walk: each block is written once.
    size_t block = Offset(pos) >> 5;
    uint32_t bits = 0;
    auto add = [&](int32_t q) {
      const size_t at = Offset(q);
      if (at >> 5 != block) {
        if (bits) Remember(nd.x, block, bits, result);
        block = at >> 5;
        bits = 0;
      }
      bits |= 1u << (at & 31);
    };
    const size_t kept = path_.size() - base;
    for (size_t i = base; i < path_.size(); ++i) add(path_[i]);
    if (kept < (size_t)copies)
      for (int32_t q = kept ? End(body, path_.back()) : start; q >= 0 && q < pos; q = End(body, q)) add(q);
    add(pos);
    Remember(nd.x, block, bits, result);
  }
  path_.resize(base);
  return result;
}

int32_t Regex::PlainTail(const Node& nd, int32_t pos) {
  const int32_t body = kids_[(size_t)nd.first], follow = nd.follow;
  const bool tail = nd.followtail;
  PlainEntry* row = plain_.data() + (size_t)nd.x * stride_;
  const int32_t start = pos;
  int32_t result;
  for (;;) {
    if (row[Offset(pos)].gen == gen_) {
      result = row[Offset(pos)].end;
      break;
    }
    int32_t e = pos == len_ ? kFail : End(body, pos);
    if (e < 0 || e == pos) {
      result = pos;
      break;
    }
    if (FollowsAt(follow, tail, e)) {
      result = e;
      break;
    }
    row[Offset(pos)] = {gen_, -2 - e};
    pos = e;
  }
  row[Offset(pos)] = {gen_, result};
  for (int32_t q = start; q != pos;) {
    int32_t next = -2 - row[Offset(q)].end;
    row[Offset(q)].end = result;
    q = next;
  }
  return result;
}

// Past the memory budget positions are not remembered, and walks are repeated.
void Regex::Remember(int32_t row, size_t block, uint32_t bits, int32_t end) {
  const size_t slot = block / kPageBlocks * (size_t)nmemo_ + (size_t)row;
  if (slot >= pages_.size()) {
    const size_t grown = (block / kPageBlocks + 1) * (size_t)nmemo_;
    const size_t bytes = (grown - pages_.size()) * sizeof(pages_[0]);
    if (memoused_ + bytes > memolimit_) return;
    try {
      pages_.resize(grown);
    } catch (const std::bad_alloc&) {
      return;
    }
    memoused_ += bytes;
  }
  std::unique_ptr<MemoBlock[]>& page = pages_[slot];
  if (!page) {
    if (memoused_ + kPageBlocks * sizeof(MemoBlock) > memolimit_) return;
    page.reset(new (std::nothrow) MemoBlock[kPageBlocks]());
    if (!page) return;
    memoused_ += kPageBlocks * sizeof(MemoBlock);
  }
  MemoBlock& b = page[block % kPageBlocks];
  if (b.gen != gen_ || b.mask == 0) {
    b = {gen_, end, bits};
  } else if (b.end == end) {
    b.mask |= bits;
  } else if (bits >> SampleOffset(row, block) & 1) {
    b.end = end;
    b.mask = bits;
  }
}

// Matches n again at pos, where it is known to match, taking the choices
// the search took and recording the groups on the way: a group keeps the
// first place it is recorded at, unless a later copy of a repetition around
// it asks for it again. Only the match is walked, never what was tried.
int32_t Regex::Walk(int32_t n, int32_t pos) {
  const Node& nd = nodes_[(size_t)n];
  if (!nd.groups) return End(n, pos);
  CheckStack();
  const int32_t* kids = kids_.data() + nd.first;
  switch (nd.kind) {
    case Group: {
      const int32_t e = Walk(kids[0], pos);
      if (nd.x >= 0 && (caps_[2 * nd.x] < 0 || (renews_ && renew_[(size_t)nd.x]))) {
        caps_[2 * nd.x] = pos;
        caps_[2 * nd.x + 1] = e;
        if (renews_) renew_[(size_t)nd.x] = 0;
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
      for (int32_t k = 0; (nd.hi < 0 || k < nd.hi) && (pos < len_ || k == 0); ++k) {
        const int32_t e = End(kids[0], pos);
        if (e < 0) break;
        if (k > 0) std::fill(renew_.begin() + nd.renewfirst, renew_.begin() + nd.renewend, 1);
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

bool Regex::Search(bool whole, int32_t& start, int32_t& end) {
  start = from_;
  end = kFail;
  if (whole) {
    end = End(root_, start);
    return end == len_;
  }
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
    if (end >= 0) return true;
  }
  return false;
}

bool Regex::Exec(const char* text, size_t len, size_t from, bool whole, std::vector<int32_t>& caps, bool groups) {
  caps.assign((size_t)(ngroups_ + 1) * 2, -1);
  stackexhausted_ = false;
  if (root_ < 0 || from > len || (!whole && from == len) || len >= (size_t)std::numeric_limits<int32_t>::max())
    return false;
  text_ = text;
  len_ = (int32_t)len;
  from_ = (int32_t)from;
  caps_ = caps.data();
  stackfloor_ = sqstack::t_floor ? sqstack::t_floor : sqstack::FindFloor();
  if (++gen_ == 0) {  // wrapped: stale entries could pass for this call's
    for (auto& page : pages_)
      if (page) std::fill(page.get(), page.get() + kPageBlocks, MemoBlock{});
    std::fill(plain_.begin(), plain_.end(), PlainEntry{});
    gen_ = 1;
  }
  stride_ = 0;
  tried_ = {};
  const size_t span = len - from + 1, plain = (size_t)nmemo_ * span;
  if (memolimit_ > 0 && plain * sizeof(PlainEntry) <= std::min(plainlimit_, memolimit_)) {
    if (plain_.size() < plain) plain_.resize(plain);
    stride_ = span;
  }
  int32_t start = 0, end = kFail;
  bool found = false;
  try {
    found = Search(whole, start, end);
    if (found && groups && ngroups_ > 0) {
      if (renews_) renew_.assign((size_t)ngroups_ + 1, 0);
      Walk(root_, start);
    }
  } catch (const StackShort&) {
    stackexhausted_ = true;
    found = false;
  }
  memobytes_ = memoused_ + stride_ * (size_t)nmemo_ * sizeof(PlainEntry);
  // Kept past the call, a long walk's memory would outlive the search unseen
  // by the collector; a short one's is reused by the next call.
  if (memoused_ > kMemoKept) {
    std::vector<std::unique_ptr<MemoBlock[]>>().swap(pages_);
    memoused_ = 0;
  }
  if (path_.capacity() * sizeof(path_[0]) > kMemoKept) std::vector<int32_t>().swap(path_);
  if (!found) {
    std::fill(caps.begin(), caps.end(), -1);
    return false;
  }
  caps[0] = start;
  caps[1] = end;
  return true;
}

}  // namespace sqstd
