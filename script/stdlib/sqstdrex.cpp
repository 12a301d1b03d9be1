#include "script/stdlib/sqstdrex.h"

#include <algorithm>
#include <cstring>

namespace sqstd {

namespace {

// Bounds that keep a hostile pattern from exhausting memory or the stack.
constexpr size_t kMaxProgram = 20000;
constexpr int kMaxDepth = 200;
constexpr int kMaxRepeat = 1000;
constexpr int kMaxGroups = 250;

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
    default:
      return -1;
  }
}

}  // namespace

// The pattern is read into a tree first: how a repetition is compiled depends
// on what follows it, which for the last item of a group lies past the ')'.
struct Regex::Parser {
  enum Kind : uint8_t { NChar, NAny, NClass, NBol, NEol, NWordB, NNotWordB, NGroup, NSeq, NAlt, NRepeat };
  struct Node {
    Kind kind;
    uint8_t c = 0;
    int32_t x = -1;      // class index, or capture group (-1: none)
    int lo = 0, hi = 0;  // repetition bounds, hi -1: unbounded
    std::vector<int32_t> kids;
  };
  // What comes after an item: the node that follows it, or kNothing at the
  // end of the pattern and, for every item, within an alternative.
  static constexpr int32_t kNothing = -1;

  const char* p;
  const char* end;
  Regex& re;
  std::string& error;
  int depth = 0;
  std::vector<Node> nodes;

  bool Fail(const char* msg) {
    if (error.empty()) error = msg;
    return false;
  }
  static Inst Make(Op op, uint8_t c = 0, int32_t x = 0, int32_t y = 0) { return Inst{op, c, x, y}; }
  int32_t Add(Kind k, uint8_t c = 0, int32_t x = -1) {
    Node n;
    n.kind = k;
    n.c = c;
    n.x = x;
    nodes.push_back(std::move(n));
    return (int32_t)nodes.size() - 1;
  }

  // ---- reading

  // `required`: an alternative must begin here (after '(' or '|'), so the
  // pattern may not end yet.
  bool Alternation(int32_t& out, bool required) {
    if (++depth > kMaxDepth) return Fail("the expression is nested too deeply");
    int32_t first;
    if (!Sequence(first, required)) return false;
    if (p < end && *p == '|') {
      int32_t alt = Add(NAlt);
      nodes[(size_t)alt].kids.push_back(first);
      while (p < end && *p == '|') {
        ++p;
        int32_t next;
        if (!Sequence(next, true)) return false;
        nodes[(size_t)alt].kids.push_back(next);
      }
      first = alt;
    }
    --depth;
    out = first;
    return true;
  }

  bool Sequence(int32_t& out, bool required) {
    if (required && p >= end) return Fail("letter expected");
    out = Add(NSeq);
    // Where an alternative must begin, a ')' is a letter as in 3.0.3: "()" leaves its group
    // open ("expected paren") and "a|)" matches a ')'.
    bool letter = required;
    while (p < end && *p != '|' && (*p != ')' || letter)) {
      letter = false;
      int32_t atom;
      if (!Atom(atom)) return false;
      if (p < end && (*p == '*' || *p == '+' || *p == '?' || *p == '{')) {
        if (!Quantify(atom)) return false;
      }
      nodes[(size_t)out].kids.push_back(atom);
    }
    return true;
  }

  bool ReadNumber(int& n) {
    if (p >= end || !IsDigit((unsigned char)*p)) return Fail("number expected");
    n = 0;
    while (p < end && IsDigit((unsigned char)*p)) {
      n = n * 10 + (*p++ - '0');
      if (n > kMaxRepeat) return Fail("the repetition count is too large");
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
          if (p < end && *p != '}' && !ReadNumber(hi)) return false;
        }
        if (p >= end || *p != '}') return Fail(", or } expected");
        ++p;
        if (hi >= 0 && hi < lo) return Fail("the repetition range is inverted");
    }
    int32_t r = Add(NRepeat);
    nodes[(size_t)r].lo = lo;
    nodes[(size_t)r].hi = hi;
    nodes[(size_t)r].kids.push_back(atom);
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
    out = Add(NClass, 0, (int32_t)re.classes_.size() - 1);
    return true;
  }

  bool Atom(int32_t& out) {
    char c = *p++;
    switch (c) {
      case '(': {
        int group = -1;
        if (end - p >= 2 && p[0] == '?' && p[1] == ':') {
          p += 2;
        } else {
          if (re.ngroups_ >= kMaxGroups) return Fail("too many sub-expressions");
          group = ++re.ngroups_;
        }
        int32_t inner;
        if (!Alternation(inner, true)) return false;
        if (p >= end || *p != ')') return Fail("expected paren");
        ++p;
        out = Add(NGroup, 0, group);
        nodes[(size_t)out].kids.push_back(inner);
        return true;
      }
      case '[':
        return ClassExpr(out);
      case '.':
        out = Add(NAny);
        return true;
      case '^':
        out = Add(NBol);
        return true;
      case '$':
        out = Add(NEol);
        return true;
      case '*':
      case '+':
      case '?':
      case '{':
        // Where an atom is expected a repetition sign stands for itself.
        out = Add(NChar, (uint8_t)c);
        return true;
      case '\\': {
        if (p >= end) return Fail("the expression ends with '\\'");
        char e = *p++;
        if (e == 'b') {
          out = Add(NWordB);
          return true;
        }
        if (e == 'B') {
          out = Add(NNotWordB);
          return true;
        }
        std::bitset<256> set;
        if (PredefinedClass(e, set)) {
          re.classes_.push_back(set);
          out = Add(NClass, 0, (int32_t)re.classes_.size() - 1);
          return true;
        }
        int ec = EscapedChar(e);
        out = Add(NChar, (uint8_t)(ec >= 0 ? ec : (unsigned char)e));
        return true;
      }
      default:
        // Control characters must be escaped; bytes above ASCII are ordinary.
        if ((unsigned char)c < 0x20 || (unsigned char)c == 0x7F) return Fail("letter expected");
        out = Add(NChar, (uint8_t)c);
        return true;
    }
  }

  // ---- compiling

  bool Append(Frag& dst, const Frag& src) {
    if (dst.size() + src.size() > kMaxProgram) return Fail("the expression is too large");
    dst.insert(dst.end(), src.begin(), src.end());
    return true;
  }

  // Whether a repetition followed by node f stops as soon as f can match:
  // not at the end, nor before a repetition that may match nothing.
  bool StopsEarly(int32_t f) const {
    return f != kNothing && !(nodes[(size_t)f].kind == NRepeat && nodes[(size_t)f].lo == 0);
  }

  // The class of bytes node n starts with when whether it can match at a
  // place is decided by that one byte (a character, class or '.', or a
  // repetition of one that needs one copy); -1 otherwise.
  int32_t ByteClass(int32_t n) {
    Node& nd = nodes[(size_t)n];
    switch (nd.kind) {
      case NClass:
        return nd.x;
      case NChar:
      case NAny: {
        if (nd.x < 0) {
          std::bitset<256> set;
          if (nd.kind == NChar)
            set.set(nd.c);
          else
            set.set();
          re.classes_.push_back(set);
          nd.x = (int32_t)re.classes_.size() - 1;
        }
        return nd.x;
      }
      case NRepeat:
        return nd.lo == 1 ? ByteClass(nd.kids[0]) : -1;
      default:
        return -1;
    }
  }

  // Appends the code for node n, followed by node `follow`.
  bool Emit(int32_t n, int32_t follow, Frag& out) {
    const Node& nd = nodes[(size_t)n];
    switch (nd.kind) {
      case NChar:
        out.push_back(Make(Char, nd.c));
        break;
      case NAny:
        out.push_back(Make(Any));
        break;
      case NClass:
        out.push_back(Make(Class, 0, nd.x));
        break;
      case NBol:
        out.push_back(Make(Bol));
        break;
      case NEol:
        out.push_back(Make(Eol));
        break;
      case NWordB:
        out.push_back(Make(WordB));
        break;
      case NNotWordB:
        out.push_back(Make(NotWordB));
        break;
      case NGroup:
        if (nd.x >= 0) out.push_back(Make(Save, 0, nd.x * 2));
        if (!Emit(nd.kids[0], follow, out)) return false;
        if (nd.x >= 0) out.push_back(Make(Save, 0, nd.x * 2 + 1));
        break;
      case NSeq:
        for (size_t i = 0; i < nd.kids.size(); ++i) {
          int32_t f = i + 1 < nd.kids.size() ? nd.kids[i + 1] : follow;
          if (!Emit(nd.kids[i], f, out)) return false;
        }
        break;
      case NAlt:
        return EmitAlternation(nd, out);
      case NRepeat:
        return EmitRepeat(nd, follow, out);
    }
    if (out.size() > kMaxProgram) return Fail("the expression is too large");
    return true;
  }

  // Within an alternative nothing counts as following an item: each one
  // takes what it can.
  bool EmitBranch(int32_t n, Frag& out) {
    const Node& nd = nodes[(size_t)n];
    if (nd.kind != NSeq) return Emit(n, kNothing, out);
    for (int32_t k : nd.kids)
      if (!Emit(k, kNothing, out)) return false;
    return true;
  }

  bool EmitAlternation(const Node& nd, Frag& out) {
    Frag left;
    if (!EmitBranch(nd.kids[0], left)) return false;
    for (size_t i = 1; i < nd.kids.size(); ++i) {
      Frag right;
      if (!EmitBranch(nd.kids[i], right)) return false;
      if (left.size() + right.size() + 2 > kMaxProgram) return Fail("the expression is too large");
      Frag alt;
      alt.reserve(left.size() + right.size() + 2);
      alt.push_back(Make(Split, 0, 1, (int32_t)left.size() + 2));
      alt.insert(alt.end(), left.begin(), left.end());
      alt.push_back(Make(Jmp, 0, (int32_t)right.size() + 1));
      alt.insert(alt.end(), right.begin(), right.end());
      left = std::move(alt);
    }
    return Append(out, left);
  }

  // A split whose preferred branch is `first`; a lazy one prefers `second`.
  static Inst Choice(bool lazy, int32_t first, int32_t second) {
    return lazy ? Make(Split, 0, second, first) : Make(Split, 0, first, second);
  }
  // Up to k optional copies of a, each taken only when the one before was.
  static Frag Optional(const Frag& a, int k, bool lazy) {
    Frag opt;
    for (int i = 0; i < k; ++i) {
      Frag inner = a;
      inner.insert(inner.end(), opt.begin(), opt.end());
      opt.clear();
      opt.push_back(Choice(lazy, 1, (int32_t)inner.size() + 1));
      opt.insert(opt.end(), inner.begin(), inner.end());
    }
    return opt;
  }

  // A repetition takes one more copy while it can. Followed by something that
  // must match (not the end, nor a repetition that may match nothing), it
  // stops after each copy past the minimum where the rest matches, and only
  // takes more when the rest does not: a repetition gives the following item
  // the first place it can start, but never leaves out a copy it could take
  // before the minimum is reached or before its first copy.
  bool EmitRepeat(const Node& nd, int32_t follow, Frag& out) {
    Frag a;
    if (!Emit(nd.kids[0], follow, a)) return false;
    const int lo = nd.lo, hi = nd.hi;
    size_t copies = (size_t)lo + (hi < 0 ? 1 : (size_t)(hi - lo));
    if ((copies + 1) * (a.size() + 4) > kMaxProgram) return Fail("the expression is too large");
    const bool early = StopsEarly(follow);
    const int32_t item = ByteClass(nd.kids[0]);
    const int32_t next = early ? ByteClass(follow) : -1;
    if (item >= 0 && (!early || next >= 0)) return EmitByteRepeat(a, lo, hi, item, next, out);
    Frag f;
    for (int i = 0; i < lo; ++i) f.insert(f.end(), a.begin(), a.end());
    const int32_t n = (int32_t)a.size();
    if (hi < 0) {
      if (lo > 0) {
        // Loop back over the last mandatory copy instead of adding another.
        f.push_back(Choice(early, -n, 1));
      } else if (early) {
        // The first copy is taken if it can be, further ones only as needed.
        f.push_back(Make(Split, 0, 1, n + 2));
        f.insert(f.end(), a.begin(), a.end());
        f.push_back(Choice(true, -n, 1));
      } else {
        f.push_back(Make(Split, 0, 1, n + 2));
        f.insert(f.end(), a.begin(), a.end());
        f.push_back(Make(Jmp, 0, -n - 1));
      }
    } else if (hi > lo) {
      if (early && lo == 0) {
        Frag first = a;
        Frag more = Optional(a, hi - 1, true);
        first.insert(first.end(), more.begin(), more.end());
        f.push_back(Make(Split, 0, 1, (int32_t)first.size() + 1));
        f.insert(f.end(), first.begin(), first.end());
      } else {
        Frag more = Optional(a, hi - lo, early);
        f.insert(f.end(), more.begin(), more.end());
      }
    }
    return Append(out, f);
  }

  // A repetition of a one-byte item, decided one byte at a time and never
  // revisited: it takes a copy whenever the next byte allows one, except that
  // after a copy past the minimum it stops if the next byte can start the
  // following item (`next`, -1 when it takes all it can).
  bool EmitByteRepeat(const Frag& a, int lo, int hi, int32_t item, int32_t next, Frag& out) {
    Frag f;
    for (int i = 0; i < lo; ++i) f.insert(f.end(), a.begin(), a.end());
    // Jumps to the end are patched once its place is known.
    std::vector<size_t> exits;
    auto exitIf = [&](int32_t cls, bool inside) {
      exits.push_back(f.size());
      f.push_back(Make(Peek, inside ? 1 : 0, cls));
    };
    if (next >= 0 && lo > 0 && hi != lo) exitIf(next, true);
    const int more = hi < 0 ? 1 : hi - lo;
    const size_t loop = f.size();
    for (int i = 0; i < more; ++i) {
      exitIf(item, false);
      f.insert(f.end(), a.begin(), a.end());
      if (next >= 0) exitIf(next, true);
    }
    if (hi < 0) f.push_back(Make(Jmp, 0, (int32_t)loop - (int32_t)f.size()));
    for (size_t e : exits) f[e].y = (int32_t)(f.size() - e);
    return Append(out, f);
  }
};

bool Regex::Compile(const char* pattern, size_t len, std::string& error) {
  prog_.clear();
  classes_.clear();
  ngroups_ = 0;
  firstchar_ = -1;
  error.clear();
  Parser ps{pattern, pattern + len, *this, error, 0, {}};
  int32_t root;
  if (!ps.Alternation(root, false)) return false;
  if (ps.p != ps.end) {
    error = "unexpected character";
    return false;
  }
  Frag body;
  if (!ps.Emit(root, Parser::kNothing, body)) return false;
  prog_.push_back(Parser::Make(Save, 0, 0));
  prog_.insert(prog_.end(), body.begin(), body.end());
  prog_.push_back(Parser::Make(Save, 0, 1));
  prog_.push_back(Parser::Make(Match));
  if (prog_[1].op == Char) firstchar_ = prog_[1].c;
  ComputeFirstSet();
  size_t ncap = (size_t)(ngroups_ + 1) * 2;
  for (List& l : lists_) {
    l.pcs.clear();
    l.caps.clear();
  }
  marks_.assign(prog_.size(), 0);
  gen_ = 0;
  work_.assign(ncap, -1);
  none_.assign(ncap, -1);
  return true;
}

bool Regex::PeekJumps(const Inst& in, const char* text, size_t pos, size_t len) const {
  const bool inside = pos < len && classes_[(size_t)in.x].test((unsigned char)text[pos]);
  return inside == (in.c != 0);
}

void Regex::AddThread(List& l, int32_t pc0, size_t pos, const int32_t* caps, const char* text, size_t bol, size_t len) {
  size_t ncap = work_.size();
  memcpy(work_.data(), caps, ncap * sizeof(int32_t));
  stack_.clear();
  stack_.push_back({pc0, 0, 0});
  while (!stack_.empty()) {
    Pending it = stack_.back();
    stack_.pop_back();
    if (it.pc < 0) {
      work_[(size_t)it.slot] = it.value;
      continue;
    }
    int32_t pc = it.pc;
    if (marks_[(size_t)pc] == gen_) continue;
    marks_[(size_t)pc] = gen_;
    const Inst& in = prog_[(size_t)pc];
    switch (in.op) {
      case Jmp:
        stack_.push_back({pc + in.x, 0, 0});
        break;
      case Split:
        stack_.push_back({pc + in.y, 0, 0});
        stack_.push_back({pc + in.x, 0, 0});
        break;
      case Peek:
        stack_.push_back({pc + (PeekJumps(in, text, pos, len) ? in.y : 1), 0, 0});
        break;
      case Save:
        // A group's first pass is the one reported: a repetition does not overwrite it.
        if (work_[(size_t)in.x] < 0) {
          stack_.push_back({-1, in.x, -1});
          work_[(size_t)in.x] = (int32_t)pos;
        }
        stack_.push_back({pc + 1, 0, 0});
        break;
      case Bol:
        if (pos == bol) stack_.push_back({pc + 1, 0, 0});
        break;
      case Eol:
        if (pos == len) stack_.push_back({pc + 1, 0, 0});
        break;
      case WordB:
      case NotWordB: {
        bool before = pos > 0 && IsWord((unsigned char)text[pos - 1]);
        bool after = pos < len && IsWord((unsigned char)text[pos]);
        if ((before != after) == (in.op == WordB)) stack_.push_back({pc + 1, 0, 0});
        break;
      }
      default:
        l.pcs[l.n] = pc;
        memcpy(&l.caps[l.n * ncap], work_.data(), ncap * sizeof(int32_t));
        ++l.n;
        break;
    }
  }
}

void Regex::ComputeFirstSet() {
  firstset_.reset();
  usefirstset_ = false;
  std::vector<bool> seen(prog_.size(), false);
  std::vector<int32_t> todo = {0};
  while (!todo.empty()) {
    int32_t pc = todo.back();
    todo.pop_back();
    if (seen[(size_t)pc]) continue;
    seen[(size_t)pc] = true;
    const Inst& in = prog_[(size_t)pc];
    switch (in.op) {
      case Char:
        firstset_.set(in.c);
        break;
      case Class:
        firstset_ |= classes_[(size_t)in.x];
        break;
      case Any:
        return;
      case Match:
        return;  // an empty match is possible anywhere
      case Jmp:
        todo.push_back(pc + in.x);
        break;
      case Split:
        todo.push_back(pc + in.x);
        todo.push_back(pc + in.y);
        break;
      case Peek:
        todo.push_back(pc + 1);
        todo.push_back(pc + in.y);
        break;
      default:
        todo.push_back(pc + 1);
        break;  // saves and assertions consume nothing
    }
  }
  usefirstset_ = true;
}

void Regex::NextGeneration() {
  if (++gen_ == 0) {  // wrapped: stale marks could alias the new generation
    std::fill(marks_.begin(), marks_.end(), 0);
    gen_ = 1;
  }
}

size_t Regex::SkipToStart(const char* text, size_t len, size_t pos) const {
  if (!usefirstset_) return pos;
  if (firstchar_ >= 0) {
    const void* hit = pos < len ? memchr(text + pos, firstchar_, len - pos) : nullptr;
    return hit ? (size_t)((const char*)hit - text) : len;
  }
  while (pos < len && !firstset_.test((unsigned char)text[pos])) ++pos;
  return pos;
}

bool Regex::Exec(const char* text, size_t len, size_t from, bool whole, std::vector<int32_t>& caps) {
  caps.assign(work_.size(), -1);
  if (prog_.empty() || from > len || (!whole && from == len)) return false;
  if (prog_.size() * (len - from + 1) <= backtracklimit_) return Backtrack(text, len, from, whole, caps);
  return Simulate(text, len, from, whole, caps);
}

bool Regex::Backtrack(const char* text, size_t len, size_t from, bool whole, std::vector<int32_t>& caps) {
  const size_t width = len - from + 1;
  const size_t bits = prog_.size() * width;
  visited_.assign((bits + 63) / 64, 0);
  std::vector<int32_t>& cap = work_;
  for (size_t start = from; start <= len; ++start) {
    if (!whole) {
      start = SkipToStart(text, len, start);
      if (start >= len) return false;
    }
    std::fill(cap.begin(), cap.end(), -1);
    jobs_.clear();
    jobs_.push_back({0, (int32_t)start, 0});
    while (!jobs_.empty()) {
      Job job = jobs_.back();
      jobs_.pop_back();
      if (job.pc < 0) {
        cap[(size_t)job.pos_or_slot] = job.value;
        continue;
      }
      int32_t pc = job.pc;
      size_t pos = (size_t)job.pos_or_slot;
      for (;;) {
        size_t bit = (size_t)pc * width + (pos - from);
        uint64_t mask = 1ull << (bit & 63);
        if (visited_[bit >> 6] & mask) break;
        visited_[bit >> 6] |= mask;
        const Inst& in = prog_[(size_t)pc];
        bool ok = true;
        switch (in.op) {
          case Char:
            ok = pos < len && (unsigned char)text[pos] == in.c;
            ++pos;
            ++pc;
            break;
          case Any:
            ok = pos < len;
            ++pos;
            ++pc;
            break;
          case Class:
            ok = pos < len && classes_[(size_t)in.x].test((unsigned char)text[pos]);
            ++pos;
            ++pc;
            break;
          case Bol:
            ok = pos == from;
            ++pc;
            break;
          case Eol:
            ok = pos == len;
            ++pc;
            break;
          case WordB:
          case NotWordB: {
            bool before = pos > 0 && IsWord((unsigned char)text[pos - 1]);
            bool after = pos < len && IsWord((unsigned char)text[pos]);
            ok = (before != after) == (in.op == WordB);
            ++pc;
            break;
          }
          case Jmp:
            pc += in.x;
            break;
          case Split:
            jobs_.push_back({pc + in.y, (int32_t)pos, 0});
            pc += in.x;
            break;
          case Peek:
            pc += PeekJumps(in, text, pos, len) ? in.y : 1;
            break;
          case Save:
            // A group's first pass is the one reported: a repetition does not overwrite it.
            if (cap[(size_t)in.x] < 0) {
              jobs_.push_back({-1, in.x, -1});
              cap[(size_t)in.x] = (int32_t)pos;
            }
            ++pc;
            break;
          case Match:
            if (whole && pos != len) {
              ok = false;
              break;
            }
            caps = cap;
            return true;
        }
        if (!ok) break;
      }
    }
    if (whole) break;
  }
  return false;
}

bool Regex::Simulate(const char* text, size_t len, size_t from, bool whole, std::vector<int32_t>& caps) {
  size_t ncap = work_.size();
  if (lists_[0].pcs.empty()) {
    // A list holds at most one thread per instruction that consumes or matches.
    size_t most = 0;
    for (const Inst& in : prog_) most += in.op == Char || in.op == Any || in.op == Class || in.op == Match;
    for (List& l : lists_) {
      l.pcs.assign(most, 0);
      l.caps.assign(most * ncap, -1);
    }
  }
  List* cur = &lists_[0];
  List* next = &lists_[1];
  cur->n = next->n = 0;
  bool matched = false;
  NextGeneration();
  for (size_t pos = from;; ++pos) {
    // cur holds the threads at pos, deduplicated by the current generation's marks.
    if (!matched && (whole ? pos == from : pos < len)) {
      if (cur->n == 0 && usefirstset_ && !whole) {
        size_t np = SkipToStart(text, len, pos);
        if (np >= len) break;
        if (np != pos) {
          pos = np;
          NextGeneration();
        }
      }
      AddThread(*cur, 0, pos, none_.data(), text, from, len);
    }
    if (cur->n == 0) {
      if (matched || whole || pos >= len) break;
      NextGeneration();
      continue;
    }
    NextGeneration();
    next->n = 0;
    unsigned char ch = pos < len ? (unsigned char)text[pos] : 0;
    for (size_t i = 0; i < cur->n; ++i) {
      const Inst& in = prog_[(size_t)cur->pcs[i]];
      const int32_t* tc = &cur->caps[i * ncap];
      bool step = false;
      switch (in.op) {
        case Char:
          step = pos < len && ch == in.c;
          break;
        case Any:
          step = pos < len;
          break;
        case Class:
          step = pos < len && classes_[(size_t)in.x].test(ch);
          break;
        case Match:
          if (whole && pos != len) break;
          matched = true;
          caps.assign(tc, tc + ncap);
          i = cur->n;  // lower-priority threads are cut off
          continue;
        default:
          break;
      }
      if (step) AddThread(*next, cur->pcs[i] + 1, pos + 1, tc, text, from, len);
    }
    std::swap(cur, next);
    if (pos >= len) break;
  }
  return matched;
}

}  // namespace sqstd
