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
        ok = reg(i.a) && reg(i.a + 3) && Jump(pc, i.d);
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
      case OP_RETURN:
      case OP_YIELD:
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
  // analysis over the control flow. Registers a nested function captures, or
  // that a call's frame overlays, are treated as overwritten.
  bool ArraysAppendedSafely() {
    const size_t n = p->instructions.size();
    bool any = false;
    for (auto& i : p->instructions) any |= i.op == OP_APPEND;
    if (!any) return true;
    using Regs = std::bitset<256>;
    Regs captured;
    for (auto& fv : p->functions)
      for (auto& o : _funcproto(fv)->outervalues)
        if (o.kind == SQOuterVarInfo::FromLocal && o.index < 256) captured.set((size_t)o.index);
    std::vector<Regs> in(n);
    std::vector<bool> seen(n, false);
    std::vector<size_t> work;
    auto flow = [&](size_t to, const Regs& s) {
      Regs merged = seen[to] ? (in[to] & s) : s;
      if (!seen[to] || merged != in[to]) {
        seen[to] = true;
        in[to] = merged;
        work.push_back(to);
      }
    };
    flow(0, Regs());
    while (!work.empty()) {
      size_t pc = work.back();
      work.pop_back();
      const SQInstruction& i = p->instructions[pc];
      Regs s = in[pc];
      auto kill = [&](SQInteger r) {
        if (r >= 0 && r < 256) s.reset((size_t)r);
      };
      bool next = true;
      switch ((SQOpcode)i.op) {
        case OP_APPEND:
        case OP_SETK:
        case OP_SET:
        case OP_NEWSLOT:
        case OP_NEWMEMBER:
        case OP_SETOUTER:
        case OP_SETGLOBAL:
        case OP_JZ:
        case OP_JNZ:
        case OP_JCMP:
        case OP_JCMPI:
        case OP_POPTRAP:
        case OP_CLOSE:
          break;
        case OP_JMP:
        case OP_RETURN:
        case OP_THROW:
          next = false;
          break;
        case OP_YIELD:
          break;
        case OP_PUSHTRAP:
          flow((size_t)((int64_t)pc + 1 + i.d), Regs());
          break;
        case OP_NEWARRAY:
          s.set(i.a);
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
          break;
        case OP_CALL:
        case OP_TAILCALL:
          kill(i.a);
          for (SQInteger r = i.b + 1; r < 256; ++r) kill(r);
          break;
        default:
          kill(i.a);
          break;
      }
      s &= ~captured;
      if (i.op == OP_APPEND && !in[pc].test(i.a)) return Fail("an append to a register that may not hold an array", pc);
      if (i.op == OP_JMP || i.op == OP_JZ || i.op == OP_JNZ || i.op == OP_JCMP || i.op == OP_FOREACH)
        flow((size_t)((int64_t)pc + 1 + i.d), s);
      if (i.op == OP_JCMPI) flow(pc + 2, s);
      if (next && pc + 1 < n) flow(pc + 1, s);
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
