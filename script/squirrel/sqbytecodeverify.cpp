#include "script/squirrel/sqbytecodeverify.h"

#include <bitset>
#include <cstdint>
#include <string>
#include <vector>

#include "script/squirrel/sqobject.h"
#include "script/squirrel/sqopcodes.h"

namespace {

// A frame larger than this is no function the compiler writes.
constexpr SQInteger kMaxStack = 512;

// Checks one function against itself and its parent (the function whose
// locals and outers its closure captures at creation).
struct Verifier {
  const SQFunctionProto* p;
  const SQFunctionProto* parent;
  std::string& error;

  bool Fail(const char* what, size_t pc) {
    error = std::string("the compiled script is invalid: ") + what + " at instruction " + std::to_string(pc);
    return false;
  }
  bool Fail(const char* what) {
    error = std::string("the compiled script is invalid: ") + what;
    return false;
  }
  bool Reg(SQInteger r) const { return r >= 0 && r < p->stacksize; }

  bool Run() {
    SQInteger np = p->nparameters();
    if (np < 1) return Fail("a function without `this`");
    if (p->stacksize < np + (p->varparams ? 1 : 0) || p->stacksize > kMaxStack) return Fail("bad stack size");
    if ((SQInteger)p->defaultparams.size() > np - 1) return Fail("too many default parameters");
    // Default values are read from the registers of the function that creates
    // the closure. A written closure's own registers name its creator's frame,
    // which the reader never has: its closure is made with the values unset.
    if (parent)
      for (SQInteger d : p->defaultparams)
        if (d < 0 || d >= parent->stacksize) return Fail("a default parameter outside the stack");
    // Debug records name instructions: a local's range runs from its first to
    // its last (one before the first when never in scope), a line record
    // names the first instruction of its line.
    const SQInteger ninst = (SQInteger)p->instructions.size();
    for (auto& l : p->localvarinfos) {
      if (!Reg(l.pos)) return Fail("a local variable outside the stack");
      if (l.start_op < 0 || l.start_op > ninst || l.end_op < -1 || l.end_op > ninst)
        return Fail("a local variable info outside the code");
    }
    for (auto& l : p->lineinfos)
      if (l.op < 0 || l.op > ninst) return Fail("a line info outside the code");
    for (auto& o : p->outervalues) {
      if (!parent) return Fail("a top-level function with outer variables");
      if (o.kind == SQOuterVarInfo::FromLocal) {
        if (o.index < 0 || o.index >= parent->stacksize) return Fail("an outer variable outside the stack");
      } else if (o.kind == SQOuterVarInfo::FromOuter) {
        if (o.index < 0 || o.index >= (SQInteger)parent->outervalues.size())
          return Fail("an outer variable index out of range");
      } else {
        return Fail("an outer variable of unknown kind");
      }
    }
    const size_t n = p->instructions.size();
    if (n == 0) return Fail("a function without instructions");
    switch (p->instructions[n - 1].op) {
      case OP_RETURN:
      case OP_JMP:
      case OP_THROW:
        break;
      default:
        return Fail("the last instruction falls through the end");
    }
    for (size_t pc = 0; pc < n; ++pc)
      if (!Instruction(pc)) return false;
    // Nested functions are checked after this one, but the analysis below
    // reads the registers they capture.
    for (auto& fv : p->functions)
      for (auto& o : _funcproto(fv)->outervalues)
        if (o.kind == SQOuterVarInfo::FromLocal && (o.index < 0 || o.index >= p->stacksize))
          return Fail("an outer variable outside the stack");
    return ArraysAppendedSafely();
  }

  bool Jump(size_t pc, SQInteger d) const {
    int64_t t = (int64_t)pc + 1 + d;
    return t >= 0 && t < (int64_t)p->instructions.size();
  }

  bool Instruction(size_t pc) {
    const SQInstruction& i = p->instructions[pc];
    const SQInteger nk = (SQInteger)p->literals.size();
    auto reg = [&](SQInteger r) { return Reg(r); };
    auto K = [&]() { return i.d >= 0 && i.d < nk; };
    bool ok;
    switch ((SQOpcode)i.op) {
      case OP_LOAD:
      case OP_GETGLOBAL:
      case OP_SETGLOBAL:
        ok = reg(i.a) && K();
        break;
      case OP_LOADINT:
      case OP_LOADFLOAT:
      case OP_LOADBOOL:
      case OP_LOADROOT:
      case OP_THROW:
      case OP_GETBASE:
        ok = reg(i.a);
        break;
      case OP_LOADNULLS:
        ok = i.b == 0 || (reg(i.a) && reg(i.a + i.b - 1));
        break;
      case OP_MOVE:
      case OP_ADDI:
      case OP_UNM:
      case OP_NOT:
      case OP_BNOT:
      case OP_TYPEOF:
      case OP_CLONE:
      case OP_RESUME:
      case OP_APPEND:
        ok = reg(i.a) && reg(i.b);
        break;
      case OP_GETK:
        ok = reg(i.a) && reg(i.b) && K();
        break;
      case OP_SETK:
        ok = reg(i.a) && reg(i.c) && K();
        break;
      case OP_GET:
      case OP_SET:
      case OP_NEWSLOT:
      case OP_DELETE:
      case OP_ADD:
      case OP_SUB:
      case OP_MUL:
      case OP_DIV:
      case OP_MOD:
      case OP_BAND:
      case OP_BOR:
      case OP_BXOR:
      case OP_SHL:
      case OP_SHR:
      case OP_USHR:
      case OP_EQ:
      case OP_NE:
      case OP_LT:
      case OP_LE:
      case OP_GT:
      case OP_GE:
      case OP_CMP3:
      case OP_INSTANCEOF:
      case OP_IN:
        ok = reg(i.a) && reg(i.b) && reg(i.c);
        break;
      case OP_NEWMEMBER:
        ok = reg(i.a) && reg(i.b) && reg(i.c) && i.d >= 0 && ((i.d >> 1) == 0 || reg((i.d >> 1) - 1));
        break;
      case OP_GETOUTER:
      case OP_SETOUTER:
        ok = reg(i.a) && i.d >= 0 && i.d < (SQInteger)p->outervalues.size();
        break;
      case OP_JMP:
        ok = Jump(pc, i.d);
        break;
      case OP_JZ:
      case OP_JNZ:
      case OP_PUSHTRAP:
        ok = reg(i.a) && Jump(pc, i.d);
        break;
      case OP_JCMP:
        ok = reg(i.a) && reg(i.b) && Jump(pc, i.d) &&
             (i.c == OP_LT || i.c == OP_LE || i.c == OP_GT || i.c == OP_GE || i.c == OP_EQ || i.c == OP_NE);
        break;
      case OP_FOREACH:
        ok = reg(i.a) && reg(i.a + 3) && (i.c == 0 || reg(i.b)) && Jump(pc, i.d);
        break;
      case OP_JCMPI:
        // Skips the next instruction when the comparison holds.
        ok = reg(i.a) && pc + 2 < p->instructions.size() &&
             (i.c == OP_LT || i.c == OP_LE || i.c == OP_GT || i.c == OP_GE || i.c == OP_EQ || i.c == OP_NE);
        break;
      case OP_ARITHI:
        ok = reg(i.a) && reg(i.b) && i.c >= OP_ADD && i.c <= OP_USHR;
        break;
      case OP_ARITHF:
        ok = reg(i.a) && reg(i.b) && i.c >= OP_ADD && i.c <= OP_DIV;
        break;
      case OP_CALL:
      case OP_TAILCALL:
        ok = reg(i.a) && reg(i.b) && reg(i.b + i.c);
        break;
      case OP_PREPCALLK:
        ok = reg(i.a) && reg(i.a + 1) && reg(i.b) && K();
        break;
      case OP_PREPCALL:
        ok = reg(i.a) && reg(i.a + 1) && reg(i.b) && reg(i.c);
        break;
      case OP_YIELD:
        // Only a generator's own frame may yield: a frame that took its place by
        // a tail call runs a function that is none.
        if (!p->bgenerator) return Fail("a yield outside a generator", pc);
        [[fallthrough]];
      case OP_RETURN:
        ok = i.b == 0 || reg(i.a);
        break;
      case OP_NEWTABLE:
      case OP_NEWARRAY:
        // The size hint never exceeds what the function could fill.
        ok = reg(i.a) && i.d >= 0 && i.d <= (SQInteger)p->instructions.size();
        break;
      case OP_CLOSURE:
        ok = reg(i.a) && i.d >= 0 && i.d < (SQInteger)p->functions.size();
        break;
      case OP_NEWCLASS:
        ok = reg(i.a) && (i.b == 255 || reg(i.b)) && (i.c == 255 || reg(i.c));
        break;
      case OP_POPTRAP:
      case OP_LINE:
        ok = true;
        break;
      case OP_CLOSE:
        ok = i.a <= p->stacksize;
        break;
      default:
        return Fail("an unknown opcode", pc);
    }
    if (!ok) return Fail("an operand out of range", pc);
    return true;
  }

  // OP_APPEND trusts its register to hold an array. It must hold, on every
  // path, the array an OP_NEWARRAY made and nothing since overwrote: a must-
  // analysis over the control flow. A call's frame overlays the registers
  // above its arguments. A register a nested closure captured stays open from
  // that OP_CLOSURE until an OP_CLOSE (or the function's end) closes it: while
  // open, any code the function runs may write it through the closure, so it
  // holds nothing known; once closed, a store makes it known again. Which
  // registers are open is a may-analysis over the same flow. A call's frame
  // must not hold an open register either: the callee's own analysis could
  // not see it change.
  using Regs = std::bitset<256>;
  struct Flow {
    Regs arrays;        // surely the array an OP_NEWARRAY made
    Regs open;          // possibly captured by a closure and not closed since
    bool high = false;  // the same for a register past 255, which only a callee's frame reaches
  };
  static Regs Below(SQInteger r) {
    if (r <= 0) return Regs();
    if (r >= 256) return ~Regs();
    return ~Regs() >> (size_t)(256 - r);
  }

  // The traps active at an instruction, as a node of the tree of nested
  // PUSHTRAPs (node 0: none).
  struct Trap {
    int parent;
    size_t handler;
    SQInteger reg;  // the register the error goes to; the VM closes from it up
  };

  // Where a jump-like instruction goes besides the next one, or -1.
  int64_t Target(size_t pc) const {
    const SQInstruction& i = p->instructions[pc];
    switch ((SQOpcode)i.op) {
      case OP_JMP:
      case OP_JZ:
      case OP_JNZ:
      case OP_JCMP:
      case OP_FOREACH:
        return (int64_t)pc + 1 + i.d;
      case OP_JCMPI:
        return (int64_t)pc + 2;
      default:
        return -1;
    }
  }
  bool FallsThrough(size_t pc) const {
    const uint8_t op = p->instructions[pc].op;
    return op != OP_JMP && op != OP_RETURN && op != OP_THROW && pc + 1 < p->instructions.size();
  }

  // Gives every reachable instruction its trap node. False when two paths
  // reach one instruction with different traps, which no compiler writes:
  // then every PUSHTRAP is a trap of its own and the caller lets every
  // handler see every register ever open.
  bool NestTraps(std::vector<Trap>& traps, std::vector<int>& at, std::vector<int>& pushed) const {
    const size_t n = p->instructions.size();
    traps.assign(1, Trap{-1, 0, 0});
    at.assign(n, -1);
    pushed.assign(n, -1);
    std::vector<size_t> work;
    bool consistent = true;
    auto reach = [&](int64_t to, int node) {
      int& t = at[(size_t)to];
      if (t < 0) {
        t = node;
        work.push_back((size_t)to);
      } else if (t != node) {
        consistent = false;
      }
    };
    reach(0, 0);
    while (!work.empty() && consistent) {
      const size_t pc = work.back();
      work.pop_back();
      const SQInstruction& i = p->instructions[pc];
      int node = at[pc];
      if (i.op == OP_PUSHTRAP) {
        if (pushed[pc] < 0) {
          pushed[pc] = (int)traps.size();
          traps.push_back(Trap{node, (size_t)((int64_t)pc + 1 + i.d), i.a});
        }
        reach((int64_t)traps[(size_t)pushed[pc]].handler, node);
        node = pushed[pc];
      } else if (i.op == OP_POPTRAP) {
        // Popping more than were pushed here only drops a caller's traps.
        for (int k = 0; k < i.b && node > 0; ++k) node = traps[(size_t)node].parent;
      }
      const int64_t t = Target(pc);
      if (t >= 0) reach(t, node);
      if (FallsThrough(pc)) reach((int64_t)pc + 1, node);
    }
    if (consistent) return true;
    traps.resize(1);
    for (size_t pc = 0; pc < n; ++pc) {
      const SQInstruction& i = p->instructions[pc];
      pushed[pc] = -1;
      if (i.op != OP_PUSHTRAP) continue;
      pushed[pc] = (int)traps.size();
      traps.push_back(Trap{0, (size_t)((int64_t)pc + 1 + i.d), i.a});
    }
    return false;
  }

  bool ArraysAppendedSafely() {
    const size_t n = p->instructions.size();
    bool any = false;
    for (auto& i : p->instructions) any |= i.op == OP_APPEND;
    for (auto& fv : p->functions)
      for (auto& o : _funcproto(fv)->outervalues) any |= o.kind == SQOuterVarInfo::FromLocal;
    if (!any) return true;
    std::vector<Trap> traps;
    std::vector<int> at, pushed;
    const bool nested = NestTraps(traps, at, pushed);
    // Per trap: every register open anywhere while it was active. Traps
    // nest, so a trap holds at least what the traps inside it hold.
    std::vector<Regs> caught(traps.size());
    Regs everopen;
    std::vector<Flow> in(n);
    std::vector<bool> seen(n, false), queued(n, false);
    std::vector<size_t> work;
    auto flow = [&](size_t to, const Flow& s) {
      Flow& t = in[to];
      if (seen[to]) {
        const Regs arrays = t.arrays & s.arrays, open = t.open | s.open;
        const bool high = t.high || s.high;
        if (arrays == t.arrays && open == t.open && high == t.high) return;
        t.arrays = arrays;
        t.open = open;
        t.high = high;
      } else {
        seen[to] = true;
        t = s;
      }
      if (!queued[to]) {
        queued[to] = true;
        work.push_back(to);
      }
    };
    // A handler is entered with what its try left open, less the registers
    // the VM closes when it catches; entered again whenever that grows.
    auto enter = [&](size_t t) {
      flow(traps[t].handler, Flow{Regs(), (nested ? caught[t] : everopen) & Below(traps[t].reg)});
    };
    flow(0, Flow());
    while (!work.empty()) {
      const size_t pc = work.back();
      work.pop_back();
      queued[pc] = false;
      const SQInstruction& i = p->instructions[pc];
      Flow s = in[pc];
      s.arrays &= ~s.open;
      if (i.op == OP_APPEND && !s.arrays.test(i.a))
        return Fail("an append to a register that may not hold an array", pc);
      auto kill = [&](SQInteger r) {
        if (r >= 0 && r < 256) s.arrays.reset((size_t)r);
      };
      switch ((SQOpcode)i.op) {
        case OP_APPEND:
        case OP_SETK:
        case OP_SET:
        case OP_NEWSLOT:
        case OP_NEWMEMBER:
        case OP_SETOUTER:
        case OP_SETGLOBAL:
        case OP_JMP:
        case OP_JZ:
        case OP_JNZ:
        case OP_JCMP:
        case OP_JCMPI:
        case OP_POPTRAP:
        case OP_LINE:
        case OP_RETURN:
        case OP_YIELD:
        case OP_THROW:
          break;
        case OP_PUSHTRAP:
          enter((size_t)pushed[pc]);
          break;
        case OP_CLOSE:
          s.open &= Below(i.a);
          s.high = false;
          break;
        case OP_NEWARRAY:
          s.arrays.set(i.a);
          break;
        case OP_CLOSURE:
          kill(i.a);
          // Run checked these indices against this frame before the analysis.
          for (auto& o : _funcproto(p->functions[(size_t)i.d])->outervalues)
            if (o.kind == SQOuterVarInfo::FromLocal) {
              if (o.index < 256)
                s.open.set((size_t)o.index);
              else
                s.high = true;
            }
          break;
        case OP_LOADNULLS:
          for (int k = 0; k < i.b; ++k) kill(i.a + k);
          break;
        case OP_PREPCALL:
        case OP_PREPCALLK:
          kill(i.a);
          kill(i.a + 1);
          break;
        case OP_FOREACH:
          for (int k = 1; k <= 3; ++k) kill(i.a + k);
          if (i.c) kill(i.b);
          break;
        case OP_CALL:
        case OP_TAILCALL:
          if (s.high || (s.open & ~Below(i.b + 1)).any())
            return Fail("a call whose frame holds a captured register", pc);
          kill(i.a);
          s.arrays &= Below(i.b + 1);
          break;
        default:
          kill(i.a);
          break;
      }
      s.arrays &= ~s.open;
      const Regs open = in[pc].open | s.open;
      if (nested) {
        // The walk out stops at the first trap that holds it all already.
        for (int t = at[pc]; t > 0 && (caught[(size_t)t] | open) != caught[(size_t)t]; t = traps[(size_t)t].parent) {
          caught[(size_t)t] |= open;
          enter((size_t)t);
        }
      } else if ((everopen | open) != everopen) {
        everopen |= open;
        for (size_t t = 1; t < traps.size(); ++t) enter(t);
      }
      const int64_t t = Target(pc);
      if (t >= 0) flow((size_t)t, s);
      if (FallsThrough(pc)) flow(pc + 1, s);
    }
    // Unreachable appends never run.
    return true;
  }
};

// Checks a function, then its nested functions against it.
bool VerifyTree(const SQFunctionProto* p, const SQFunctionProto* parent, std::string& error) {
  if (!Verifier{p, parent, error}.Run()) return false;
  for (auto& fv : p->functions)
    if (!VerifyTree(_funcproto(fv), p, error)) return false;
  return true;
}

}  // namespace

bool sq_verifyfunctiontree(const SQFunctionProto* p, std::string& error) { return VerifyTree(p, nullptr, error); }
