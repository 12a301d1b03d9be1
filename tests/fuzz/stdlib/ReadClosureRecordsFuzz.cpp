// The compiled-script reader over streams of both formats that stay
// well-formed: the mutator takes a stream apart into its records, changes a
// few of them and writes it back, so the reader's checks (not its framing)
// meet each change. Counts, positions and operands are mostly set to
// boundary values: 0, 1, -1, 255, 256, INT32_MAX, INT32_MIN and one below,
// at and above a count the function holds (its stack size, its literals,
// instructions, functions...). Inputs that do not parse get libFuzzer's
// byte-level mutations. The checks on what is read are those of the two
// byte-level targets.
#include <climits>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "tests/fuzz/stdlib/ClosureChecks.h"
#include "tests/script/StreamRecords.h"

extern "C" size_t LLVMFuzzerMutate(uint8_t* data, size_t size, size_t max);

namespace {

using streamrec::Func;
using Rng = std::minstd_rand;

size_t Pick(Rng& rng, size_t n) { return n == 0 ? 0 : (size_t)(rng() % n); }

// A boundary value for a field of `f`; `current` is the field's value now.
int64_t Boundary(Rng& rng, const Func& f, const Func* parent, size_t at, int64_t current) {
  const int64_t counts[] = {f.stack,
                            (int64_t)f.literals.size(),
                            (int64_t)f.params.size(),
                            (int64_t)f.outers.size(),
                            (int64_t)f.locals.size(),
                            (int64_t)f.lines.size(),
                            (int64_t)f.code.size(),
                            (int64_t)f.children.size(),
                            (int64_t)at,
                            (int64_t)f.code.size() - (int64_t)at,
                            parent ? parent->stack : f.stack,
                            parent ? (int64_t)parent->outers.size() : 0};
  switch (rng() % 14) {
    case 0:
      return 0;
    case 1:
      return 1;
    case 2:
      return -1;
    case 3:
      return 255;
    case 4:
      return 256;
    case 5:
      return INT32_MAX;
    case 6:
      return INT32_MIN;
    case 7:
    case 8:
    case 9: {
      const int64_t c = counts[Pick(rng, sizeof counts / sizeof counts[0])];
      return c + (int64_t)(rng() % 3) - 1;
    }
    case 10:
      return current + 1;
    case 11:
      return current - 1;
    case 12:
      return (int64_t)(rng() % 32);
    default:
      return (int32_t)rng();
  }
}

// Removes a record or repeats one, keeping the stream well-formed.
template <class T>
void Resize(Rng& rng, std::vector<T>& v) {
  if (!v.empty() && rng() % 2) {
    v.erase(v.begin() + (long)Pick(rng, v.size()));
  } else if (!v.empty() && v.size() < 4096) {
    T copy = v[Pick(rng, v.size())];
    v.insert(v.begin() + (long)Pick(rng, v.size() + 1), std::move(copy));
  }
}

void MutateFunction(Rng& rng, Func& f, const Func* parent, const std::vector<Func*>& all) {
  auto value = [&](size_t at, int64_t current) { return Boundary(rng, f, parent, at, current); };
  switch (rng() % 16) {
    case 0: {
      // A count that disagrees with the records that follow.
      const size_t which = Pick(rng, 8);
      f.forced[which] = (uint32_t)value(f.Size((int)which), (int64_t)f.Size((int)which));
      break;
    }
    case 1:
      switch (rng() % 8) {
        case 0:
          Resize(rng, f.literals);
          break;
        case 1:
          Resize(rng, f.params);
          break;
        case 2:
          Resize(rng, f.outers);
          break;
        case 3:
          Resize(rng, f.locals);
          break;
        case 4:
          Resize(rng, f.lines);
          break;
        case 5:
          Resize(rng, f.defaults);
          break;
        case 6:
          Resize(rng, f.code);
          break;
        default:
          if (!f.children.empty() && rng() % 2)
            f.children.erase(f.children.begin() + (long)Pick(rng, f.children.size()));
          else if (f.children.size() < 8)
            f.children.push_back(Func(*all[Pick(rng, all.size())]));
          break;
      }
      break;
    case 2:
    case 3:
    case 4:
    case 5:
    case 6: {
      // An instruction's operand, the commonest change.
      if (f.code.empty()) break;
      size_t pc = Pick(rng, f.code.size());
      if (rng() % 2) {
        // Each opcode the function holds as likely as any other, so rare ones get their turn.
        std::vector<size_t> first(256, SIZE_MAX), kinds;
        for (size_t k = 0; k < f.code.size(); ++k)
          if (first[f.code[k].op] == SIZE_MAX) {
            first[f.code[k].op] = k;
            kinds.push_back(f.code[k].op);
          }
        const uint8_t op = (uint8_t)kinds[Pick(rng, kinds.size())];
        do pc = Pick(rng, f.code.size());
        while (f.code[pc].op != op);
      }
      streamrec::Insn& i = f.code[pc];
      switch (rng() % 6) {
        case 0:
          i.op = (uint8_t)(rng() % 72);
          break;
        case 1:
          i.a = (uint8_t)value(pc, i.a);
          break;
        case 2:
          i.b = (uint8_t)value(pc, i.b);
          break;
        case 3:
          i.c = (uint8_t)value(pc, i.c);
          break;
        default:
          i.d = (int32_t)value(pc, i.d);
          break;
      }
      break;
    }
    case 7: {
      // An instruction of another kind, or one taken from elsewhere.
      const Func& from = *all[Pick(rng, all.size())];
      if (from.code.empty()) break;
      streamrec::Insn i = from.code[Pick(rng, from.code.size())];
      if (rng() % 2) i.d = (int32_t)value(0, i.d);
      f.code.insert(f.code.begin() + (long)Pick(rng, f.code.size() + 1), i);
      break;
    }
    case 8:
    case 9: {
      if (f.locals.empty()) break;
      const size_t k = Pick(rng, f.locals.size());
      streamrec::Local& l = f.locals[k];
      switch (rng() % 4) {
        case 0:
          l.pos = (int32_t)value(k, l.pos);
          break;
        case 1:
          l.start = (int32_t)value(k, l.start);
          break;
        case 2:
          l.end = (int32_t)value(k, l.end);
          break;
        default:
          // Hidden locals (foreach's) are named with a leading '@'.
          if (!l.name.text.empty() && l.name.text[0] == '@')
            l.name.text.erase(0, 1);
          else
            l.name.text.insert(0, "@");
          break;
      }
      break;
    }
    case 10: {
      if (f.lines.empty()) break;
      const size_t k = Pick(rng, f.lines.size());
      if (rng() % 4)
        f.lines[k].op = (int32_t)value(k, f.lines[k].op);
      else
        f.lines[k].line = (int32_t)value(k, f.lines[k].line);
      break;
    }
    case 11: {
      if (f.outers.empty()) break;
      streamrec::Outer& o = f.outers[Pick(rng, f.outers.size())];
      if (rng() % 3)
        o.src.word = (uint32_t)value(0, (int32_t)o.src.word);
      else
        o.kind = (int32_t)value(0, o.kind);
      break;
    }
    case 12: {
      if (f.defaults.empty()) break;
      int32_t& d = f.defaults[Pick(rng, f.defaults.size())];
      d = (int32_t)value(0, d);
      break;
    }
    case 13:
      switch (rng() % 3) {
        case 0:
          f.stack = (int32_t)value(0, f.stack);
          break;
        case 1:
          f.generator = (uint8_t)value(0, f.generator);
          break;
        default:
          f.varargs = (int32_t)value(0, f.varargs);
          break;
      }
      break;
    case 14: {
      if (f.literals.empty()) break;
      streamrec::Obj& o = f.literals[Pick(rng, f.literals.size())];
      if (o.type == streamrec::Obj::kInt || rng() % 4 == 0) {
        o.type = streamrec::Obj::kInt;
        o.word = (uint32_t)value(0, (int32_t)o.word);
      } else {
        static const uint32_t types[] = {streamrec::Obj::kNull, streamrec::Obj::kFloat, streamrec::Obj::kBool,
                                         streamrec::Obj::kString};
        o.type = types[Pick(rng, 4)];
      }
      break;
    }
    default: {
      // Two instructions swapped: jumps and loops land elsewhere.
      if (f.code.size() < 2) break;
      std::swap(f.code[Pick(rng, f.code.size())], f.code[Pick(rng, f.code.size())]);
      break;
    }
  }
}

// The function's parent in the tree, or null for the main function.
const Func* ParentOf(const Func& f, const Func& root) {
  for (const Func& c : root.children) {
    if (&c == &f) return &root;
    if (const Func* p = ParentOf(f, c)) return p;
  }
  return nullptr;
}

}  // namespace

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t max, unsigned int seed) {
  Rng rng(seed);
  streamrec::Stream s;
  if (rng() % 16 == 0 || !streamrec::Parse(std::string(reinterpret_cast<const char*>(data), size), s))
    return LLVMFuzzerMutate(data, size, max);
  for (unsigned n = 1 + (unsigned)(rng() % 3); n > 0; --n) {
    std::vector<Func*> all;
    streamrec::Flatten(s.main, all);
    Func& f = *all[Pick(rng, all.size())];
    MutateFunction(rng, f, ParentOf(f, s.main), all);
  }
  const std::string out = streamrec::Write(s);
  if (out.size() > max) return LLVMFuzzerMutate(data, size, max);
  memcpy(data, out.data(), out.size());
  return out.size();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size >= 6 && memcmp(data + 2, "RIQS", 4) == 0)
    fuzzcheck::Check303Stream(data, size);
  else
    fuzzcheck::CheckOwnStream(data, size);
  return 0;
}
