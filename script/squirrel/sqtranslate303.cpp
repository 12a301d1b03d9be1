#include "script/squirrel/sqbytecode303format.h"

#include <algorithm>
#include <bitset>
#include <climits>
#include <cstring>

#include "script/squirrel/sqopcodes.h"

namespace bc303 {
namespace {

// Where each 3.0.3 register of one function lives here. This VM iterates a
// foreach loop over a block of four registers (container, iterator, key,
// value); a call's frame overlays every register above its arguments, so the
// block must sit below the loop body's temporaries. Four registers are
// therefore inserted just below each foreach key register, shifting the
// registers above; parameters never move.
struct RegMap {
  std::vector<int> to;  // 3.0.3 register (up to the stack size) -> register here

  void Build(const Func& fn) {
    const int n = (int)fn.stacksize;
    std::vector<bool> gap((size_t)n + 1, false);
    for (auto& i : fn.code)
      if (i.op == op::FOREACH) gap[(size_t)std::max<int>(i.a2, (int)fn.params.size())] = true;
    to.resize((size_t)n + 1);
    int shift = 0;
    for (int r = 0; r <= n; ++r) {
      if (gap[(size_t)r]) shift += 4;
      to[(size_t)r] = r + shift;
    }
  }
  int operator()(SQInteger r) const { return to[(size_t)r]; }
  // The block of the loop whose key is `key`: the four registers inserted below it.
  int Block(const Func& fn, int key) const { return to[(size_t)std::max<int>(key, (int)fn.params.size())] - 4; }
};

// What the translation may leave out or fold. The 3.0.3 compiler loads a
// key or number into a temporary and then uses it (LOAD + GET, LOADINT +
// ADD); this VM has instructions that take the constant directly. A use is
// folded when a forward pass knows the register's constant at that point,
// and the load is dropped when nothing else reads the temporary: a backward
// liveness pass over the 3.0.3 code (exception handlers counted as
// successors of every instruction) tells. Named locals and captured
// registers are never dropped or tracked.
struct Analysis {
  using Regs = std::bitset<256>;
  enum Kind : uint8_t { kNone, kLiteral, kInt, kFloat };
  struct Const {
    Kind kind = kNone;
    int32_t v = 0;
  };

  const Func& fn;
  size_t n = 0;
  Regs captured;
  std::vector<Regs> liveout;
  std::vector<bool> blockstart;
  std::vector<Regs> named;    // named locals (not compiler-internal ones) live at each instruction
  std::vector<Const> folded;  // per instruction: the constant its folded operand holds
  std::vector<uint8_t> drop;  // per instruction: bit 0 drops the (first) load, bit 1 the second of a DLOAD

  explicit Analysis(const Func& f) : fn(f), n(f.code.size()) {}

  static bool IsBranch(uint8_t o) {
    return o == op::JMP || o == op::JZ || o == op::JCMP || o == op::AND || o == op::OR || o == op::FOREACH ||
           o == op::POSTFOREACH || o == op::PUSHTRAP || o == op::RETURN || o == op::THROW;
  }

  // Registers read and (surely) written. A call's callee may write any
  // register above its window, which no liveness needs to know.
  void UseDef(size_t pc, Regs& use, Regs& def, Regs& maydef) const {
    const Insn& i = fn.code[pc];
    const int a0 = i.a0, a2 = i.a2, a3 = i.a3, a1 = (int)std::clamp<int32_t>(i.a1, -1, 255);
    auto u = [&](int r) {
      if (r >= 0 && r < 256) use.set((size_t)r);
    };
    auto d = [&](int r) {
      if (r >= 0 && r < 255) def.set((size_t)r);
    };
    auto m = [&](int r) {
      if (r >= 0 && r < 256) maydef.set((size_t)r);
    };
    switch (i.op) {
      case op::LOAD:
      case op::LOADINT:
      case op::LOADFLOAT:
      case op::LOADBOOL:
      case op::LOADROOT:
      case op::GETBASE:
      case op::GETOUTER:
        d(a0);
        break;
      case op::DLOAD:
        d(a0);
        d(a2);
        break;
      case op::TAILCALL:
      case op::CALL:
        u(a1);
        for (int k = 0; k < a3; ++k) u(a2 + k);
        d(a0);
        maydef |= ~Regs() << (size_t)a2;
        break;
      case op::PREPCALL:
        u(a1);
        [[fallthrough]];
      case op::PREPCALLK:
        u(a2);
        d(a0);
        d(a3);
        break;
      case op::GETK:
        u(a2);
        d(a0);
        break;
      case op::MOVE:
      case op::NEG:
      case op::NOT:
      case op::BWNOT:
      case op::CLONE:
      case op::TYPEOF:
      case op::RESUME:
        u(a1);
        d(a0);
        break;
      case op::NEWSLOT:
      case op::SET:
        u(a1);
        u(a2);
        u(a3);
        d(a0);
        break;
      case op::DELETE:
      case op::GET:
      case op::ADD:
      case op::SUB:
      case op::MUL:
      case op::DIV:
      case op::MOD:
      case op::BITW:
      case op::CMP:
      case op::EXISTS:
      case op::INSTANCEOF:
        u(a1);
        u(a2);
        d(a0);
        break;
      case op::EQ:
      case op::NE:
        if (!a3) u(a1);
        u(a2);
        d(a0);
        break;
      case op::RETURN:
      case op::YIELD:
        if (a0 != 255) u(a1);
        break;
      case op::LOADNULLS:
        for (int k = 0; k < a1; ++k) d(a0 + k);
        break;
      case op::DMOVE:
        u(a1);
        u(a3);
        d(a0);
        d(a2);
        break;
      case op::JCMP:
        u(a0);
        u(a2);
        break;
      case op::JZ:
      case op::THROW:
        u(a0);
        break;
      case op::SETOUTER:
        u(a2);
        d(a0);
        break;
      case op::NEWOBJ:
        if (a3 == 2) {
          u(a1);
          if (a2 != 255) u(a2);
        }
        d(a0);
        break;
      case op::APPENDARRAY:
        u(a0);
        if (a2 == 0) u(a1);
        break;
      case op::COMPARITH:
        u(i.a1 >> 16);
        u(i.a1 & 0xFFFF);
        u(a2);
        d(a0);
        break;
      case op::INC:
      case op::PINC:
        u(a1);
        u(a2);
        d(a0);
        break;
      case op::INCL:
        u(a1);
        d(a1);
        break;
      case op::PINCL:
        u(a1);
        d(a0);
        d(a1);
        break;
      case op::AND:
      case op::OR:
        u(a2);
        m(a0);
        break;
      case op::CLOSURE:
        for (SQInteger r : fn.children[(size_t)i.a1]->defaults) u((int)r);
        d(a0);
        break;
      case op::FOREACH:
        u(a0);
        u(a2 + 2);
        m(a2);
        m(a2 + 1);
        m(a2 + 2);
        break;
      case op::NEWSLOTA:
        u(a1);
        u(a2);
        u(a3);
        if (a0 & 1) u(a2 - 1);
        break;
      default:
        break;
    }
    maydef |= def;
  }

  void Successors(size_t pc, const std::vector<size_t>& handlers, std::vector<size_t>& out) const {
    out.clear();
    const Insn& i = fn.code[pc];
    const int64_t t = (int64_t)pc + 1 + i.a1;
    switch (i.op) {
      case op::RETURN:
      case op::THROW:
        break;
      case op::JMP:
        out.push_back((size_t)t);
        break;
      case op::JZ:
      case op::JCMP:
      case op::AND:
      case op::OR:
      case op::FOREACH:
      case op::PUSHTRAP:
        out.push_back((size_t)t);
        if (pc + 1 < n) out.push_back(pc + 1);
        break;
      case op::POSTFOREACH:
        out.push_back((size_t)(t - 1));
        if (pc + 1 < n) out.push_back(pc + 1);
        break;
      default:
        if (pc + 1 < n) out.push_back(pc + 1);
        break;
    }
    out.insert(out.end(), handlers.begin(), handlers.end());
  }

  void Run() {
    for (auto& c : fn.children)
      for (auto& o : c->outers)
        if (o.kind == SQOuterVarInfo::FromLocal && o.index < 256) captured.set((size_t)o.index);
    std::vector<size_t> handlers;
    blockstart.assign(n + 1, false);
    blockstart[0] = true;
    for (size_t pc = 0; pc < n; ++pc) {
      const Insn& i = fn.code[pc];
      if (IsBranch(i.op) || i.op == op::TAILCALL) blockstart[pc + 1] = true;
      if (i.op == op::JMP || i.op == op::JZ || i.op == op::JCMP || i.op == op::AND || i.op == op::OR ||
          i.op == op::FOREACH || i.op == op::PUSHTRAP)
        blockstart[(size_t)((int64_t)pc + 1 + i.a1)] = true;
      if (i.op == op::POSTFOREACH) blockstart[(size_t)((int64_t)pc + i.a1)] = true;
      if (i.op == op::FOREACH) blockstart[pc] = true;
      if (i.op == op::PUSHTRAP) handlers.push_back((size_t)((int64_t)pc + 1 + i.a1));
    }
    Liveness(handlers);
    NamedLocals();
    Fold();
  }

  void Liveness(const std::vector<size_t>& handlers) {
    // Every instruction may reach every handler; past a few handlers that
    // costs more than it saves, and everything counts as live.
    if (handlers.size() > 32) {
      liveout.assign(n, ~Regs());
      return;
    }
    std::vector<Regs> livein(n);
    liveout.assign(n, Regs());
    std::vector<Regs> use(n), def(n);
    std::vector<std::vector<size_t>> preds(n);
    std::vector<size_t> succ;
    for (size_t pc = 0; pc < n; ++pc) {
      Regs md;
      UseDef(pc, use[pc], def[pc], md);
      use[pc] |= captured;
      Successors(pc, handlers, succ);
      for (size_t s : succ) preds[s].push_back(pc);
    }
    std::vector<size_t> work;
    std::vector<bool> queued(n, true);
    for (size_t pc = 0; pc < n; ++pc) work.push_back(pc);
    while (!work.empty()) {
      size_t pc = work.back();
      work.pop_back();
      queued[pc] = false;
      Successors(pc, handlers, succ);
      Regs out;
      for (size_t s : succ) out |= livein[s];
      liveout[pc] = out;
      Regs in = use[pc] | (out & ~def[pc]);
      if (in != livein[pc]) {
        livein[pc] = in;
        for (size_t p : preds[pc])
          if (!queued[p]) {
            queued[p] = true;
            work.push_back(p);
          }
      }
    }
  }

  // A sweep over the local variable ranges: linear in the code and the infos.
  void NamedLocals() {
    named.assign(n, Regs());
    std::vector<std::vector<std::pair<size_t, int>>> events(n + 1);
    for (auto& l : fn.locals) {
      if (l.name._type == OT_STRING && _string(l.name)->len > 0 && _string(l.name)->val[0] == '@') continue;
      if (l.start_op > l.end_op || l.end_op < 0 || l.start_op >= (SQInteger)n) continue;
      size_t s = (size_t)std::max<SQInteger>(l.start_op, 0),
             e = (size_t)std::min<int64_t>((int64_t)l.end_op + 1, (int64_t)n);
      events[s].push_back({(size_t)l.pos, 1});
      events[e].push_back({(size_t)l.pos, -1});
    }
    std::vector<int> count(256, 0);
    Regs cur;
    for (size_t pc = 0; pc < n; ++pc) {
      for (auto& [r, dlt] : events[pc]) {
        count[r] += dlt;
        cur.set(r, count[r] > 0);
      }
      named[pc] = cur;
    }
  }

  // The register a folded operand would read, or -1 when the instruction has none.
  int FoldedReg(size_t pc) const {
    const Insn& i = fn.code[pc];
    switch (i.op) {
      case op::GET:
      case op::SET:
      case op::COMPARITH:
      case op::INC:
      case op::PINC:
        return i.a2;
      case op::PREPCALL:
        return i.a1;
      case op::ADD:
      case op::SUB:
      case op::MUL:
      case op::DIV:
      case op::MOD:
      case op::BITW:
        return i.a1 != i.a2 ? i.a1 : -1;
      case op::JCMP:
        return i.a3 != 5 && i.a0 != i.a2 ? i.a0 : -1;
      default:
        return -1;
    }
  }
  bool Foldable(size_t pc, Const c) const {
    const Insn& i = fn.code[pc];
    const int reg = FoldedReg(pc);
    if (reg < 0 || c.kind == kNone) return false;
    // The key or number must not be another operand of the same instruction.
    int others = 0;
    switch (i.op) {
      case op::SET:
        others = (i.a1 == reg) + (i.a3 == reg);
        break;
      case op::COMPARITH:
        others = ((i.a1 >> 16) == reg) + ((i.a1 & 0xFFFF) == reg);
        break;
      case op::GET:
      case op::INC:
      case op::PINC:
        others = i.a1 == reg;
        break;
      case op::PREPCALL:
        others = i.a2 == reg;
        break;
      default:
        break;
    }
    if (others) return false;
    switch (i.op) {
      case op::ADD:
      case op::SUB:
        return c.kind == kInt || c.kind == kFloat;
      case op::MUL:
      case op::DIV:
        return c.kind == kInt || c.kind == kFloat;
      case op::MOD:
      case op::BITW:
        return c.kind == kInt;
      case op::JCMP:
        return c.kind == kInt;
      default:
        return c.kind == kLiteral && fn.literals[(size_t)c.v]._type == OT_STRING;
    }
  }

  void Fold() {
    folded.assign(n, Const());
    drop.assign(n, 0);
    std::vector<Const> known(256);
    std::vector<int> loadedat(256, -1);  // the load that put the known constant there
    for (size_t pc = 0; pc < n; ++pc) {
      if (blockstart[pc]) std::fill(known.begin(), known.end(), Const());
      const Insn& i = fn.code[pc];
      const int reg = FoldedReg(pc);
      if (reg >= 0 && Foldable(pc, known[(size_t)reg])) folded[pc] = known[(size_t)reg];
      Regs use, def, md;
      UseDef(pc, use, def, md);
      for (size_t r = md._Find_first(); r < 256; r = md._Find_next(r)) known[r] = Const();
      auto learn = [&](int r, Kind k, int32_t v) {
        if (!captured.test((size_t)r)) known[(size_t)r] = Const{k, v};
      };
      if (i.op == op::LOAD) learn(i.a0, kLiteral, i.a1);
      if (i.op == op::LOADINT) learn(i.a0, kInt, i.a1);
      if (i.op == op::LOADFLOAT) learn(i.a0, kFloat, i.a1);
      if (i.op == op::DLOAD) {
        learn(i.a0, kLiteral, i.a1);
        learn(i.a2, kLiteral, i.a3);
      }
    }
    for (size_t pc = 0; pc < n; ++pc) {
      const Insn& i = fn.code[pc];
      if (i.op == op::LOAD || i.op == op::LOADINT || i.op == op::LOADFLOAT) {
        if (Unread(i.a0, pc, pc + 1)) drop[pc] |= 1;
      } else if (i.op == op::DLOAD) {
        if (i.a0 == i.a2 || Unread(i.a0, pc, pc + 1)) drop[pc] |= 1;
        if (Unread(i.a2, pc, pc + 1)) drop[pc] |= 2;
      }
    }
  }

  // True when nothing reads register r, written at `at`, from `from` on:
  // folded uses do not count; the scan stops at a write of r or at the end
  // of the block, where liveness decides.
  bool Unread(int r, size_t at, size_t from) const {
    if (captured.test((size_t)r) || named[at].test((size_t)r) || (at + 1 < n && named[at + 1].test((size_t)r)))
      return false;
    // Bounded, so loading stays linear however long a block is.
    for (size_t j = from; j < n && j < from + 64; ++j) {
      if (blockstart[j]) return !liveout[j - 1].test((size_t)r);
      Regs use, def, md;
      UseDef(j, use, def, md);
      if (folded[j].kind != kNone) use.reset((size_t)FoldedReg(j));
      if (use.test((size_t)r)) return false;
      if (def.test((size_t)r)) return true;
      if (IsBranch(fn.code[j].op) || fn.code[j].op == op::TAILCALL) return !liveout[j].test((size_t)r);
    }
    return from + 64 > n;
  }
  // True when the result a translation would copy into r is never read.
  bool Dead(int r, size_t pc) const {
    return !captured.test((size_t)r) && !named[pc].test((size_t)r) && !(pc + 1 < n && named[pc + 1].test((size_t)r)) &&
           !liveout[pc].test((size_t)r);
  }
};

// Lowest value over a range of slots, for the closes a jump owes: a jump
// may leave any number of blocks, and a function may hold many of them.
struct MinTree {
  size_t size = 1;
  std::vector<int> v;
  explicit MinTree(size_t n) {
    while (size < n) size <<= 1;
    v.assign(2 * size, INT_MAX);
  }
  void Lower(size_t at, int x) {
    for (at += size; at > 0; at >>= 1) v[at] = std::min(v[at], x);
  }
  // Over [lo, hi).
  int Min(size_t lo, size_t hi) const {
    int m = INT_MAX;
    for (lo += size, hi += size; lo < hi; lo >>= 1, hi >>= 1) {
      if (lo & 1) m = std::min(m, v[lo++]);
      if (hi & 1) m = std::min(m, v[--hi]);
    }
    return m;
  }
};

// Emits this VM's instructions for one checked 3.0.3 function. A few scratch
// registers above the frame hold what this VM wants in another layout for the
// span of one 3.0.3 instruction (a call window when the callee is not just
// below the arguments, a literal operand).
struct Translator {
  Translator(const Func& f, const RegMap& m, const RegMap* pm, const Analysis& a, std::string& e)
      : fn(f), R(m), parentmap(pm), A(a), error(e) {}
  const Func& fn;
  const RegMap& R;
  const RegMap* parentmap;
  const Analysis& A;
  std::string& error;
  std::vector<SQInstruction> out;
  std::vector<SQInteger> newpc;           // first translated instruction of each 3.0.3 one
  std::vector<SQInteger> loopentry;       // for a foreach: where its back jumps land
  std::vector<std::vector<int>> release;  // per 3.0.3 instruction: the foreach blocks to empty before it
  struct Fixup {
    size_t at;
    size_t from;
    SQInteger target;
  };
  std::vector<Fixup> fixups;
  std::vector<size_t> closes;  // where the CLOSE instructions are
  MinTree closed{0};           // per CLOSE (in that order): the register it closes from
  std::vector<int> backclose;  // per backward jump: the register it must close from, or -1
  int temps = 0;               // scratch registers used
  int tempbase = 0;            // first scratch register

  size_t Emit(uint8_t o, int a = 0, int b = 0, int c = 0, SQInteger d = 0) {
    out.push_back(SQInstruction{o, (uint8_t)a, (uint8_t)b, (uint8_t)c, (int32_t)d});
    return out.size() - 1;
  }
  void EmitJump(uint8_t o, int a, int b, int c, size_t from, SQInteger target) {
    fixups.push_back({Emit(o, a, b, c), from, target});
  }
  int Temp(int k) {
    if (k + 1 > temps) temps = k + 1;
    return tempbase + k;
  }
  // A callee slot the VM may write (a tail call puts the new closure there)
  // must not be a named local.
  bool IsLocal(SQInteger reg, size_t pc) const { return A.named[pc].test((size_t)reg); }
  void Nulls(int first, int count) {
    // Runs of registers that stayed adjacent.
    for (int k = 0; k < count;) {
      int run = 1;
      while (k + run < count && R(first + k + run) == R(first + k) + run) ++run;
      Emit(OP_LOADNULLS, R(first + k), run);
      k += run;
    }
  }

  static uint8_t CmpOp(uint8_t sub) {
    switch (sub) {
      case 0:
        return OP_GT;
      case 2:
        return OP_GE;
      case 3:
        return OP_LT;
      default:
        return OP_LE;
    }
  }
  static uint8_t ArithOp(uint8_t o) {
    switch (o) {
      case op::ADD:
      case '+':
        return OP_ADD;
      case op::SUB:
      case '-':
        return OP_SUB;
      case op::MUL:
      case '*':
        return OP_MUL;
      case op::DIV:
      case '/':
        return OP_DIV;
      default:
        return OP_MOD;
    }
  }
  static uint8_t BitOp(uint8_t sub) {
    static const uint8_t ops[7] = {OP_BAND, OP_BAND, OP_BOR, OP_BXOR, OP_SHL, OP_SHR, OP_USHR};
    return ops[sub];
  }

  // Slot access by a key register, or by the constant it is known to hold.
  void Get(int dst, int obj, int key, Analysis::Const fold) {
    if (fold.kind == Analysis::kNone)
      Emit(OP_GET, dst, obj, R(key));
    else if (obj == 0)
      Emit(OP_GETGLOBAL, dst, 0, 0, fold.v);
    else
      Emit(OP_GETK, dst, obj, 0, fold.v);
  }
  void Set(int obj, int key, int val, Analysis::Const fold) {
    if (fold.kind == Analysis::kNone)
      Emit(OP_SET, obj, R(key), val);
    else if (obj == 0)
      Emit(OP_SETGLOBAL, val, 0, 0, fold.v);
    else
      Emit(OP_SETK, obj, 0, val, fold.v);
  }

  // The lowest register a jump must close because 3.0.3 left it open, or -1.
  // A forward jump past a CLOSE leaves that block: a local in scope on both
  // sides of a CLOSE sits below the registers it closes, so nothing still in
  // scope at the target is closed.
  int SkippedClose(size_t pc, SQInteger target) const {
    const size_t lo = (size_t)(std::upper_bound(closes.begin(), closes.end(), pc) - closes.begin());
    const size_t hi = (size_t)(std::lower_bound(closes.begin(), closes.end(), (size_t)std::max<SQInteger>(target, 0)) -
                               closes.begin());
    int first = lo < hi ? closed.Min(lo, hi) : -1;
    if (target <= (SQInteger)pc && backclose[pc] >= 0 && (first < 0 || backclose[pc] < first)) first = backclose[pc];
    return first;
  }

  // A jump back (a continue in a while loop) leaves the scope of the
  // captured locals whose range holds the jump but not its target: those
  // starting after the target and ending at the jump or later. One sweep
  // from the end, the locals entered by their end as it passes.
  void BackwardCloses() {
    const size_t n = fn.code.size();
    backclose.assign(n, -1);
    std::vector<const SQLocalVarInfo*> locals;
    for (auto& l : fn.locals)
      if (l.pos >= 0 && l.pos < 256 && A.captured.test((size_t)l.pos) && l.start_op >= 0 && l.start_op < (SQInteger)n &&
          l.end_op >= l.start_op)
        locals.push_back(&l);
    if (locals.empty()) return;
    std::sort(locals.begin(), locals.end(),
              [](const SQLocalVarInfo* x, const SQLocalVarInfo* y) { return x->end_op > y->end_op; });
    MinTree bystart(n);
    size_t k = 0;
    for (size_t pc = n; pc-- > 0;) {
      for (; k < locals.size() && locals[k]->end_op >= (SQInteger)pc; ++k)
        bystart.Lower((size_t)locals[k]->start_op, (int)locals[k]->pos);
      const Insn& i = fn.code[pc];
      const int64_t target = (int64_t)pc + 1 + i.a1;
      if (i.op != op::JMP || target > (int64_t)pc) continue;
      const int m = bystart.Min((size_t)target + 1, pc + 1);
      if (m != INT_MAX) backclose[pc] = m;
    }
  }

  void Call(const Insn& i, size_t pc, bool tail) {
    const int fnreg = i.a1, base = i.a2, n = i.a3;
    const int dst = i.a0 == 255 ? -1 : R(i.a0);
    if (fnreg == base - 1 && R(base + n - 1) - R(fnreg) == n && !IsLocal(fnreg, pc)) {
      // A result nobody keeps goes to the `this` slot, a temporary of the call.
      Emit(tail ? OP_TAILCALL : OP_CALL, dst < 0 ? R(base) : dst, R(fnreg), n);
      return;
    }
    // The VM wants the callee just below `this`, in a slot no local holds: copy
    // the window up. A tail call from there replaces the frame as well.
    const int t = Temp(0);
    Temp(n);
    Emit(OP_MOVE, t, R(fnreg));
    for (int k = 0; k < n; ++k) Emit(OP_MOVE, t + 1 + k, R(base + k));
    Emit(tail ? OP_TAILCALL : OP_CALL, dst < 0 ? t : dst, t, n);
  }

  // A loop's block is never reused by later locals, so it would hold the
  // container and the last key and value until the function returns: it is
  // emptied where the loop is left, at its end (where a break lands too) and,
  // for a loop inside a try, at the handler of the innermost try around it.
  void Releases() {
    const size_t n = fn.code.size();
    release.assign(n, {});
    std::vector<size_t> handlers;  // of the trys open at pc, innermost last
    auto add = [&](size_t at, int block) {
      auto& r = release[at];
      if (std::find(r.begin(), r.end(), block) == r.end()) r.push_back(block);
    };
    for (size_t pc = 0; pc < n; ++pc) {
      while (!handlers.empty() && handlers.back() <= pc) handlers.pop_back();
      const Insn& i = fn.code[pc];
      const size_t target = (size_t)((int64_t)pc + 1 + i.a1);
      if (i.op == op::PUSHTRAP && target > pc) handlers.push_back(target);
      if (i.op != op::FOREACH) continue;
      const int block = R.Block(fn, i.a2);
      add(target, block);
      if (!handlers.empty()) add(handlers.back(), block);
    }
  }

  bool Run(SQFunctionProto* p) {
    const size_t n = fn.code.size();
    if (n == 0 || n > kMaxCount) return false;  // checked on reading; said again for the compiler's sake
    tempbase = R((int)fn.stacksize);
    for (size_t pc = 0; pc < n; ++pc)
      if (fn.code[pc].op == op::CLOSE) closes.push_back(pc);
    closed = MinTree(closes.size());
    for (size_t k = 0; k < closes.size(); ++k) closed.Lower(k, (int)fn.code[closes[k]].a1);
    BackwardCloses();
    Releases();
    newpc.assign(n + 1, 0);
    loopentry.assign(n, -1);
    // A call whose window is copied costs a move per argument: real code has
    // few, a forged stream could ask for hundreds per instruction.
    const size_t limit = 16 * n + 256;
    for (size_t pc = 0; pc < n; ++pc) {
      if (out.size() > limit) {
        error = Invalid("a function that grows too large once translated");
        return false;
      }
      newpc[pc] = (SQInteger)out.size();
      for (int block : release[pc]) Emit(OP_LOADNULLS, block, 4);
      const Insn& i = fn.code[pc];
      const int a0 = i.a0, a2 = i.a2, a3 = i.a3;
      const SQInteger a1 = i.a1;
      const SQInteger target = (SQInteger)((int64_t)pc + 1 + a1);  // only meaningful for jumps, which are checked
      const Analysis::Const fold = A.folded[pc];
      const bool folded = fold.kind != Analysis::kNone;
      switch (i.op) {
        case op::LINE:
          Emit(OP_LINE, 0, 0, 0, a1);
          break;
        case op::POSTFOREACH:  // the VM's foreach leaves the loop itself when a generator returns
          break;
        case op::LOAD:
          if (!(A.drop[pc] & 1)) Emit(OP_LOAD, R(a0), 0, 0, a1);
          break;
        case op::LOADINT:
          if (!(A.drop[pc] & 1)) Emit(OP_LOADINT, R(a0), 0, 0, a1);
          break;
        case op::LOADFLOAT:
          if (!(A.drop[pc] & 1)) Emit(OP_LOADFLOAT, R(a0), 0, 0, a1);
          break;
        case op::DLOAD:
          if (!(A.drop[pc] & 1)) Emit(OP_LOAD, R(a0), 0, 0, a1);
          if (!(A.drop[pc] & 2)) Emit(OP_LOAD, R(a2), 0, 0, a3);
          break;
        case op::TAILCALL: {
          // The frame is only replaced where the next instruction returns the
          // result; one with a trap set when it runs stays (the VM decides).
          const bool tail = pc + 1 < n && fn.code[pc + 1].op == op::RETURN && fn.code[pc + 1].a0 != 255 &&
                            fn.code[pc + 1].a1 == a0 && a0 != 255;
          Call(i, pc, tail);
          break;
        }
        case op::CALL:
          Call(i, pc, false);
          break;
        case op::PREPCALLK:
        case op::PREPCALL: {
          const bool k = i.op == op::PREPCALLK || folded;
          const SQInteger key = i.op == op::PREPCALLK ? a1 : fold.v;
          const int dst = R(a0), obj = R(a2), self = R(a3);
          if (self == dst + 1 && dst != 0 && self != 0 && obj != 0) {
            if (k)
              Emit(OP_PREPCALLK, dst, obj, 0, key);
            else
              Emit(OP_PREPCALL, dst, obj, R(a1));
          } else if (self == dst + 1 && dst != 0 && self != 0) {
            // A bare name: looked up on `this`, then the root table.
            if (k)
              Emit(OP_GETGLOBAL, dst, 0, 0, key);
            else
              Emit(OP_GET, dst, 0, R(a1));
            Emit(OP_MOVE, self, 0);
          } else {
            const int t = Temp(0), kt = Temp(1);
            Emit(OP_MOVE, t, obj);
            if (!k) Emit(OP_MOVE, kt, R(a1));
            if (obj == 0)
              k ? Emit(OP_GETGLOBAL, dst, 0, 0, key) : Emit(OP_GET, dst, 0, kt);
            else
              k ? Emit(OP_GETK, dst, t, 0, key) : Emit(OP_GET, dst, t, kt);
            Emit(OP_MOVE, self, t);
          }
          break;
        }
        case op::GETK:
          if (a2 == 0)
            Emit(OP_GETGLOBAL, R(a0), 0, 0, a1);
          else
            Emit(OP_GETK, R(a0), R(a2), 0, a1);
          break;
        case op::MOVE:
          Emit(OP_MOVE, R(a0), R(a1));
          break;
        case op::DMOVE:
          Emit(OP_MOVE, R(a0), R(a1));
          Emit(OP_MOVE, R(a2), R(a3));
          break;
        case op::NEWSLOT:
        case op::SET:
          if (folded)
            a1 == 0 ? Emit(OP_SETGLOBAL, R(a3), 0, 0, fold.v) : Emit(OP_SETK, R(a1), 0, R(a3), fold.v);
          else
            Emit(i.op == op::SET ? OP_SET : OP_NEWSLOT, R(a1), R(a2), R(a3));
          if (a0 != 255 && !A.Dead(a0, pc)) Emit(OP_MOVE, R(a0), R(a3));
          break;
        case op::DELETE:
          Emit(OP_DELETE, R(a0), R(a1), R(a2));
          break;
        case op::GET:
          if (folded)
            a1 == 0 ? Emit(OP_GETGLOBAL, R(a0), 0, 0, fold.v) : Emit(OP_GETK, R(a0), R(a1), 0, fold.v);
          else
            Emit(OP_GET, R(a0), R(a1), R(a2));
          break;
        case op::EQ:
        case op::NE: {
          int right;
          if (a3) {
            right = Temp(0);
            Emit(OP_LOAD, right, 0, 0, a1);
          } else {
            right = R(a1);
          }
          Emit(i.op == op::EQ ? OP_EQ : OP_NE, R(a0), R(a2), right);
          break;
        }
        case op::ADD:
        case op::SUB:
        case op::MUL:
        case op::DIV:
        case op::MOD:
        case op::BITW: {
          const uint8_t o = i.op == op::BITW ? BitOp((uint8_t)a3) : ArithOp(i.op);
          if (folded && fold.kind == Analysis::kFloat)
            Emit(OP_ARITHF, R(a0), R(a2), o, fold.v);
          else if (folded && o == OP_ADD)
            Emit(OP_ADDI, R(a0), R(a2), 0, fold.v);
          else if (folded && o == OP_SUB)  // the flag keeps a subtraction's meaning for strings and metamethods
            Emit(OP_ADDI, R(a0), R(a2), 1, (int32_t)(0u - (uint32_t)fold.v));
          else if (folded)
            Emit(OP_ARITHI, R(a0), R(a2), o, fold.v);
          else
            Emit(o, R(a0), R(a2), R(a1));
          break;
        }
        case op::RETURN:
          if (a0 == 255)
            Emit(OP_RETURN, 0, 0);
          else
            Emit(OP_RETURN, R(a1), 1);
          break;
        case op::YIELD:
          if (a0 == 255)
            Emit(OP_YIELD, 0, 0);
          else
            Emit(OP_YIELD, R(a1), 1);
          break;
        case op::LOADNULLS:
          Nulls(a0, (int)a1);
          break;
        case op::LOADROOT:
          Emit(OP_LOADROOT, R(a0));
          break;
        case op::LOADBOOL:
          Emit(OP_LOADBOOL, R(a0), a1 != 0);
          break;
        case op::JMP: {
          // A break or continue from a block nested in the loop body jumps
          // past the body's CLOSE without closing the captured locals: close
          // them here, as the end of their block would.
          const int first = SkippedClose(pc, target);
          if (first >= 0 && !(pc > 0 && fn.code[pc - 1].op == op::CLOSE && fn.code[pc - 1].a1 <= first))
            Emit(OP_CLOSE, R(first));
          EmitJump(OP_JMP, 0, 0, 0, pc, target);
          break;
        }
        case op::JZ:
          EmitJump(OP_JZ, R(a0), 0, 0, pc, target);
          break;
        case op::JCMP:
          if (a3 == 5) {
            const int t = Temp(0);
            Emit(OP_CMP3, t, R(a2), R(a0));
            EmitJump(OP_JZ, t, 0, 0, pc, target);
          } else if (folded) {
            // Compares with the number and skips the jump that leaves.
            Emit(OP_JCMPI, R(a2), 0, CmpOp((uint8_t)a3), fold.v);
            EmitJump(OP_JMP, 0, 0, 0, pc, target);
          } else {
            EmitJump(OP_JCMP, R(a2), R(a0), CmpOp((uint8_t)a3), pc, target);
          }
          break;
        case op::AND:
        case op::OR: {
          // Keeps the deciding operand and jumps, else falls into the right operand.
          const bool isand = i.op == op::AND;
          if (a0 == a2) {
            EmitJump(isand ? OP_JZ : OP_JNZ, R(a2), 0, 0, pc, target);
          } else {
            Emit(isand ? OP_JNZ : OP_JZ, R(a2), 0, 0, 2);
            Emit(OP_MOVE, R(a0), R(a2));
            EmitJump(OP_JMP, 0, 0, 0, pc, target);
          }
          break;
        }
        case op::SETOUTER:
          Emit(OP_SETOUTER, R(a2), 0, 0, a1);
          if (a0 != 255) Emit(OP_MOVE, R(a0), R(a2));
          break;
        case op::GETOUTER:
          Emit(OP_GETOUTER, R(a0), 0, 0, a1);
          break;
        case op::NEWOBJ:
          if (a3 == 0)
            Emit(OP_NEWTABLE, R(a0), 0, 0, std::max<SQInteger>(a1, 0));
          else if (a3 == 1)
            Emit(OP_NEWARRAY, R(a0), 0, 0, std::max<SQInteger>(a1, 0));
          else
            Emit(OP_NEWCLASS, R(a0), a1 == -1 ? 255 : R(a1), a2 == 255 ? 255 : R(a2));
          break;
        case op::APPENDARRAY: {
          int v;
          if (a2 != 0) {
            v = Temp(0);
            if (a2 == 1)
              Emit(OP_LOAD, v, 0, 0, a1);
            else if (a2 == 2)
              Emit(OP_LOADINT, v, 0, 0, a1);
            else if (a2 == 3)
              Emit(OP_LOADFLOAT, v, 0, 0, a1);
            else
              Emit(OP_LOADBOOL, v, a1 != 0);
          } else {
            v = R(a1);
          }
          Emit(OP_APPEND, R(a0), v);
          break;
        }
        case op::COMPARITH: {
          const int obj = R(a1 >> 16), val = R(a1 & 0xFFFF), t = Temp(0);
          Get(t, obj, a2, fold);
          Emit(ArithOp((uint8_t)a3), t, t, val);
          Set(obj, a2, t, fold);
          if (!A.Dead(a0, pc)) Emit(OP_MOVE, R(a0), t);
          break;
        }
        case op::INC:
        case op::PINC: {
          const int t = Temp(0), nv = i.op == op::INC ? t : Temp(1);
          Get(t, R(a1), a2, fold);
          Emit(OP_ADDI, nv, t, 0, (int8_t)a3);
          Set(R(a1), a2, nv, fold);
          if (!A.Dead(a0, pc)) Emit(OP_MOVE, R(a0), t);
          break;
        }
        case op::INCL:
          Emit(OP_ADDI, R(a1), R(a1), 0, (int8_t)a3);
          break;
        case op::PINCL:
          if (a0 != a1 && !A.Dead(a0, pc)) Emit(OP_MOVE, R(a0), R(a1));
          Emit(OP_ADDI, R(a1), R(a1), 0, (int8_t)a3);
          break;
        case op::CMP:
          Emit(a3 == 5 ? (uint8_t)OP_CMP3 : CmpOp((uint8_t)a3), R(a0), R(a2), R(a1));
          break;
        case op::EXISTS:
          Emit(OP_IN, R(a0), R(a2), R(a1));
          break;
        case op::INSTANCEOF:
          Emit(OP_INSTANCEOF, R(a0), R(a2), R(a1));
          break;
        case op::NEG:
          Emit(OP_UNM, R(a0), R(a1));
          break;
        case op::NOT:
          Emit(OP_NOT, R(a0), R(a1));
          break;
        case op::BWNOT:
          Emit(OP_BNOT, R(a0), R(a1));
          break;
        case op::CLONE:
          Emit(OP_CLONE, R(a0), R(a1));
          break;
        case op::TYPEOF:
          Emit(OP_TYPEOF, R(a0), R(a1));
          break;
        case op::RESUME:
          Emit(OP_RESUME, R(a0), R(a1));
          break;
        case op::CLOSURE:
          Emit(OP_CLOSURE, R(a0), 0, 0, a1);
          break;
        case op::FOREACH: {
          // The 3.0.3 key and value registers are copied out of the block each
          // step. The container is taken once, as a loop compiled here does.
          const int s = R.Block(fn, a2);
          Emit(OP_MOVE, s, R(a0));
          Emit(OP_LOADNULLS, s + 1, 1);
          loopentry[pc] = (SQInteger)out.size();
          // The key variable is named to the VM too: a generator's body sees its new key.
          const bool key = !A.Dead(a2, pc);
          EmitJump(OP_FOREACH, s, key ? R(a2) : 0, key ? 1 : 0, pc, target);
          if (key) Emit(OP_MOVE, R(a2), s + 2);
          if (!A.Dead(a2 + 1, pc)) Emit(OP_MOVE, R(a2 + 1), s + 3);
          break;
        }
        case op::PUSHTRAP:
          EmitJump(OP_PUSHTRAP, R(a0), 0, 0, pc, target);
          break;
        case op::POPTRAP:
          Emit(OP_POPTRAP, 0, a0);
          break;
        case op::THROW:
          Emit(OP_THROW, R(a0));
          break;
        case op::NEWSLOTA:
          Emit(OP_NEWMEMBER, R(a1), R(a2), R(a3), ((a0 & 2) ? 1 : 0) | ((a0 & 1) ? (R(a2 - 1) + 1) << 1 : 0));
          break;
        case op::GETBASE:
          Emit(OP_GETBASE, R(a0));
          break;
        case op::CLOSE:
          Emit(OP_CLOSE, R(a1));
          break;
      }
    }
    newpc[n] = (SQInteger)out.size();
    if (tempbase + temps > kMaxFrame) {
      error = Invalid("a function that needs more registers than a frame holds once translated");
      return false;
    }
    for (auto& fx : fixups) {
      const size_t t = (size_t)fx.target;
      SQInteger to = newpc[t];
      // Jumps back from inside a foreach loop go to the step itself, past the container copy.
      if (loopentry[t] >= 0 && fx.from > t && (int64_t)fx.from < (int64_t)t + 1 + fn.code[t].a1) to = loopentry[t];
      out[fx.at].d = (int32_t)(to - (SQInteger)(fx.at + 1));
    }
    // Size hints never exceed what the function could fill.
    for (auto& ins : out)
      if ((ins.op == OP_NEWTABLE || ins.op == OP_NEWARRAY) && ins.d > (int32_t)out.size()) ins.d = (int32_t)out.size();

    p->sourcename = fn.source;
    p->name = fn.name;
    p->literals = fn.literals;
    p->parameters = fn.params;
    // Here `vargv` is the slot after the parameters, not one of them.
    if (fn.varargs) p->parameters.pop_back();
    // Captured locals and default values name registers of the enclosing function.
    p->outervalues = fn.outers;
    for (auto& o : p->outervalues)
      if (o.kind == SQOuterVarInfo::FromLocal && parentmap) o.index = (*parentmap)(o.index);
    for (SQInteger d : fn.defaults) p->defaultparams.push_back(parentmap ? (*parentmap)(d) : R(d));
    auto mapop = [&](int64_t op) { return newpc[(size_t)std::clamp<int64_t>(op, 0, (int64_t)n)]; };
    // A keyless foreach's hidden key, listed to debuggers as @INDEX@, is read from its loop block,
    // which holds the key however the translation treats the 3.0.3 register.
    std::bitset<256> keys;
    for (auto& i : fn.code)
      if (i.op == op::FOREACH) keys.set(i.a2);
    for (auto& l : fn.locals) {
      SQLocalVarInfo m = l;
      m.pos = R(l.pos);
      if (l.pos < 256 && keys.test((size_t)l.pos) && l.name._type == OT_STRING &&
          strcmp(_string(l.name)->val, "@INDEX@") == 0)
        m.pos = R.Block(fn, (int)l.pos) + 2;
      m.start_op = mapop(l.start_op);
      m.end_op = mapop((int64_t)l.end_op + 1) - 1;
      p->localvarinfos.push_back(std::move(m));
    }
    // 3.0.3 records a lambda's line after the code of its expression; the code before a
    // function's first record belongs to that record's line (see GetLine).
    for (auto& l : fn.lines) p->lineinfos.push_back(SQLineInfo{l.line, mapop(l.op)});
    p->instructions = std::move(out);
    p->stacksize = tempbase + temps;
    p->bgenerator = fn.generator;
    p->varparams = fn.varargs;
    return true;
  }
};

bool TranslateTree(const Func& fn, const RegMap* parentmap, Value& out, std::string& error) {
  SQFunctionProto* p = new SQFunctionProto();
  out = Value(OT_FUNCPROTO, p);
  RegMap map;
  map.Build(fn);
  Analysis analysis(fn);
  analysis.Run();
  if (!Translator(fn, map, parentmap, analysis, error).Run(p)) return false;
  for (auto& c : fn.children) {
    Value cv;
    if (!TranslateTree(*c, &map, cv, error)) return false;
    p->functions.push_back(std::move(cv));
  }
  return true;
}

}  // namespace

bool Translate(const Func& main, Value& out, std::string& error) { return TranslateTree(main, nullptr, out, error); }

}  // namespace bc303
