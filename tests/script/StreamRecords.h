#pragma once
// Compiled-script streams of either format (the engine's own, "QVBC", and
// Squirrel 3.0.3's 32-bit one, "SQIR") taken apart into their records and
// written back byte for byte. Tests and the structure-aware fuzz target
// change one field of a valid stream this way, so the rest stays well-formed
// and the reader's checks, not its framing, meet the change.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace streamrec {

enum class Format { kOwn, k303 };

// A value: the type tag and its payload (a string's bytes, or one 32-bit word).
struct Obj {
  static constexpr uint32_t kNull = 0x01000001, kInt = 0x05000002, kFloat = 0x05000004, kBool = 0x01000008,
                            kString = 0x08000010;
  uint32_t type = kNull;
  uint32_t word = 0;
  std::string text;
};

struct Outer {
  int32_t kind = 0;
  Obj src;  // 3.0.3: a value holding the index; the engine's format: src.word is the index
  Obj name;
};
struct Local {
  Obj name;
  int32_t pos = 0, start = 0, end = 0;
};
struct Line {
  int32_t line = 0, op = 0;
};
// One instruction; for 3.0.3, a/b/c are arg0/arg2/arg3 and d is arg1.
struct Insn {
  uint8_t op = 0, a = 0, b = 0, c = 0;
  int32_t d = 0;
};

struct Func {
  Obj source, name;
  std::vector<Obj> literals, params;
  std::vector<Outer> outers;
  std::vector<Local> locals;
  std::vector<Line> lines;
  std::vector<int32_t> defaults;
  std::vector<Insn> code;
  std::vector<Func> children;
  int32_t stack = 0;
  uint8_t generator = 0;
  int32_t varargs = 0;
  // The eight counts in stream order (literals, parameters, outers, locals,
  // lines, defaults, instructions, functions): written as the sizes unless
  // one is forced to a value that disagrees with what follows.
  std::array<std::optional<uint32_t>, 8> forced;

  size_t Size(int k) const {
    const size_t sizes[8] = {literals.size(), params.size(),   outers.size(), locals.size(),
                             lines.size(),    defaults.size(), code.size(),   children.size()};
    return sizes[k];
  }
};

struct Stream {
  Format format = Format::kOwn;
  std::string head;  // everything before the main function
  Func main;
  std::string tail;  // the end tag and whatever follows it
};

namespace detail {

constexpr uint32_t kPart = 0x50415254;  // 'PART' as 3.0.3 writes it
constexpr size_t kMaxCount = 1u << 20;
constexpr int kMaxDepth = 200;

struct In {
  const std::string& s;
  size_t pos = 0;
  bool ok = true;

  bool Take(size_t n) {
    if (!ok || s.size() - pos < n) return ok = false;
    return true;
  }
  uint32_t U32() {
    if (!Take(4)) return 0;
    uint32_t x = 0;
    for (int k = 0; k < 4; ++k) x |= (uint32_t)(uint8_t)s[pos + (size_t)k] << (8 * k);
    pos += 4;
    return x;
  }
  int32_t I32() { return (int32_t)U32(); }
  uint8_t U8() {
    if (!Take(1)) return 0;
    return (uint8_t)s[pos++];
  }
  void Part() {
    if (U32() != kPart) ok = false;
  }
  size_t Count() {
    uint32_t n = U32();
    if (n > kMaxCount) ok = false;
    return ok ? n : 0;
  }
  Obj Value() {
    Obj o;
    o.type = U32();
    if (o.type == Obj::kString) {
      uint32_t n = U32();
      if (Take(n)) {
        o.text = s.substr(pos, n);
        pos += n;
      }
    } else if (o.type == Obj::kInt || o.type == Obj::kFloat || o.type == Obj::kBool) {
      o.word = U32();
    } else if (o.type != Obj::kNull) {
      ok = false;
    }
    return o;
  }

  void Function(Func& f, bool v303, int depth) {
    if (depth > kMaxDepth) ok = false;
    if (v303) Part();
    f.source = Value();
    f.name = Value();
    if (v303) Part();
    size_t n[8];
    for (size_t& c : n) c = Count();
    if (!ok) return;
    if (v303) Part();
    for (size_t k = 0; k < n[0] && ok; ++k) f.literals.push_back(Value());
    if (v303) Part();
    for (size_t k = 0; k < n[1] && ok; ++k) f.params.push_back(Value());
    if (v303) Part();
    for (size_t k = 0; k < n[2] && ok; ++k) {
      Outer o;
      if (v303) {
        o.kind = I32();
        o.src = Value();
      } else {
        o.kind = U8();
        o.src.type = Obj::kInt;
        o.src.word = U32();
      }
      o.name = Value();
      f.outers.push_back(o);
    }
    if (v303) Part();
    for (size_t k = 0; k < n[3] && ok; ++k) {
      Local l;
      l.name = Value();
      l.pos = I32();
      l.start = I32();
      l.end = I32();
      f.locals.push_back(l);
    }
    if (v303) Part();
    for (size_t k = 0; k < n[4] && ok; ++k) {
      Line l;
      l.line = I32();
      l.op = I32();
      f.lines.push_back(l);
    }
    if (v303) Part();
    for (size_t k = 0; k < n[5] && ok; ++k) f.defaults.push_back(I32());
    if (v303) Part();
    for (size_t k = 0; k < n[6] && ok; ++k) {
      Insn i;
      if (v303) {
        i.d = I32();
        i.op = U8();
        i.a = U8();
        i.b = U8();
        i.c = U8();
      } else {
        i.op = U8();
        i.a = U8();
        i.b = U8();
        i.c = U8();
        i.d = I32();
      }
      f.code.push_back(i);
    }
    if (v303) Part();
    for (size_t k = 0; k < n[7] && ok; ++k) {
      f.children.emplace_back();
      Function(f.children.back(), v303, depth + 1);
    }
    f.stack = I32();
    f.generator = U8();
    f.varargs = v303 ? I32() : U8();
  }
};

struct Out {
  std::string s;
  void U32(uint32_t x) {
    for (int k = 0; k < 4; ++k) s.push_back((char)(x >> (8 * k)));
  }
  void U8(uint8_t x) { s.push_back((char)x); }
  void Value(const Obj& o) {
    U32(o.type);
    if (o.type == Obj::kString) {
      U32((uint32_t)o.text.size());
      s += o.text;
    } else if (o.type != Obj::kNull) {
      U32(o.word);
    }
  }
  void Function(const Func& f, bool v303) {
    if (v303) U32(kPart);
    Value(f.source);
    Value(f.name);
    if (v303) U32(kPart);
    for (int k = 0; k < 8; ++k) U32(f.forced[(size_t)k] ? *f.forced[(size_t)k] : (uint32_t)f.Size(k));
    if (v303) U32(kPart);
    for (auto& l : f.literals) Value(l);
    if (v303) U32(kPart);
    for (auto& p : f.params) Value(p);
    if (v303) U32(kPart);
    for (auto& o : f.outers) {
      if (v303) {
        U32((uint32_t)o.kind);
        Value(o.src);
      } else {
        U8((uint8_t)o.kind);
        U32(o.src.word);
      }
      Value(o.name);
    }
    if (v303) U32(kPart);
    for (auto& l : f.locals) {
      Value(l.name);
      U32((uint32_t)l.pos);
      U32((uint32_t)l.start);
      U32((uint32_t)l.end);
    }
    if (v303) U32(kPart);
    for (auto& l : f.lines) {
      U32((uint32_t)l.line);
      U32((uint32_t)l.op);
    }
    if (v303) U32(kPart);
    for (int32_t d : f.defaults) U32((uint32_t)d);
    if (v303) U32(kPart);
    for (auto& i : f.code) {
      if (v303) {
        U32((uint32_t)i.d);
        for (uint8_t b : {i.op, i.a, i.b, i.c}) U8(b);
      } else {
        for (uint8_t b : {i.op, i.a, i.b, i.c}) U8(b);
        U32((uint32_t)i.d);
      }
    }
    if (v303) U32(kPart);
    for (auto& c : f.children) Function(c, v303);
    U32((uint32_t)f.stack);
    U8(f.generator);
    if (v303)
      U32((uint32_t)f.varargs);
    else
      U8((uint8_t)f.varargs);
  }
};

}  // namespace detail

// Takes a stream apart; false when it is not one of the two formats or its
// framing is broken (its content is not checked).
inline bool Parse(const std::string& bytes, Stream& out) {
  static const char kOwn[6] = {'\xFA', '\xFA', 'Q', 'V', 'B', 'C'};
  static const char k303[6] = {'\xFA', '\xFA', 'R', 'I', 'Q', 'S'};
  size_t headsize;
  if (bytes.compare(0, 6, kOwn, 6) == 0) {
    out.format = Format::kOwn;
    headsize = 14;  // magic, version, three sizes, opcode count
  } else if (bytes.compare(0, 6, k303, 6) == 0) {
    out.format = Format::k303;
    headsize = 18;  // magic, three sizes
  } else {
    return false;
  }
  if (bytes.size() < headsize) return false;
  detail::In in{bytes, headsize};
  out.head = bytes.substr(0, headsize);
  out.main = Func();
  in.Function(out.main, out.format == Format::k303, 0);
  if (!in.Take(4)) return false;
  out.tail = bytes.substr(in.pos);
  return in.ok;
}

inline std::string Write(const Stream& s) {
  detail::Out out;
  out.s = s.head;
  out.Function(s.main, s.format == Format::k303);
  return out.s + s.tail;
}

// Every function of the tree, the main one first, each before its children.
inline void Flatten(Func& f, std::vector<Func*>& out) {
  out.push_back(&f);
  for (auto& c : f.children) Flatten(c, out);
}

}  // namespace streamrec
