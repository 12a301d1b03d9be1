/*
 * Reads a compiled script in the 3.0.3 stream format into a tree of Func records, checks each
 * function against its parent, then translates the tree and verifies the result. Reader pulls
 * little-endian values through the caller's read function and keeps `where` pointing at the
 * section being read, so errors name it. Checker validates one function's counts, debug records
 * and every instruction operand. CheckTree runs Checker on a parent before its children.
 * sq_read303closure drives the steps in order: sizes, main function, end tag, check, Translate,
 * then sq_verifyfunctiontree, so translation only ever sees operands already checked.
 */
#include "script/squirrel/sqbytecode303.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "script/squirrel/sqbytecode303format.h"
#include "script/squirrel/sqbytecodeverify.h"
#include "script/squirrel/sqvm.h"

namespace bc303 {
namespace {

// Four-character tags are written as 32-bit values, first character highest.
constexpr uint32_t kHead = 0x53514952;  // 'SQIR'
// Written before every section of a function record, so a misaligned stream fails at the next
// section boundary instead of reading garbage as counts.
constexpr uint32_t kPart = 0x50415254;  // 'PART'
constexpr uint32_t kTail = 0x5441494C;  // 'TAIL'
// Type words that prefix each value in Obj; any other word fails the read.
constexpr uint32_t kTypeNull = 0x01000001, kTypeInt = 0x05000002, kTypeFloat = 0x05000004, kTypeString = 0x08000010;

/* ---------------- reading ---------------- */

struct Reader {
  SQREADFUNC f;
  SQUserPointer up;
  SQSharedState* ss;
  // Shared with the caller, which reports it after any false return.
  std::string& error;
  // Names the section being read; only used to word error messages.
  const char* where = "the header";

  // Keeps the first error: a later failure on the way out does not overwrite the reason already
  // recorded.
  bool Fail(const std::string& what) {
    if (error.empty()) error = Invalid(what);
    return false;
  }
  // A short read counts as the end of the stream; a zero length never calls the read function.
  bool Bytes(void* p, size_t n) {
    if (n == 0) return true;
    if (f(up, p, (SQInteger)n) != (SQInteger)n) return Fail(std::string("the stream ends in ") + where);
    return true;
  }
  // Least significant byte first: the bytes 01 00 00 00 give 1.
  bool U32(uint32_t& x) {
    unsigned char b[4];
    if (!Bytes(b, 4)) return false;
    x = (uint32_t)b[0] | ((uint32_t)b[1] << 8) | ((uint32_t)b[2] << 16) | ((uint32_t)b[3] << 24);
    return true;
  }
  // Reinterprets the 32 bits as signed, so FF FF FF FF gives -1; negative counts are then caught
  // by Count.
  bool I32(SQInteger& x) {
    uint32_t u;
    if (!U32(u)) return false;
    x = (SQInteger)(int32_t)u;
    return true;
  }
  bool Tag(uint32_t want) {
    uint32_t t;
    if (!U32(t)) return false;
    if (t != want) return Fail(std::string("a section tag is missing before ") + where);
    return true;
  }
  // Bounds every section length to kMaxCount before any loop uses it, so the loops in Function can
  // never run away on a forged count.
  bool Count(SQInteger& n, const char* what) {
    if (!I32(n)) return false;
    if (n < 0) return Fail(std::string("a negative count of ") + what);
    if ((uint32_t)n > kMaxCount) return Fail(std::string("too many ") + what);
    return true;
  }
  bool Obj(Value& out) {
    uint32_t t;
    if (!U32(t)) return false;
    switch (t) {
      case kTypeNull:
        out.Null();
        return true;
      case kTypeInt: {
        SQInteger i;
        if (!I32(i)) return false;
        out = Value::Int(i);
        return true;
      }
      case kTypeFloat: {
        uint32_t bits;
        if (!U32(bits)) return false;
        SQFloat fl;
        // The stored 32 bits are copied as a raw bit pattern, not converted from an integer.
        std::memcpy(&fl, &bits, 4);
        out = Value::Float(fl);
        return true;
      }
      case kTypeString: {
        SQInteger len;
        if (!I32(len)) return false;
        if (len < 0 || (uint32_t)len > kMaxString) return Fail(std::string("a string of bad length in ") + where);
        // Grown as bytes arrive so a forged length costs no more than the stream holds.
        std::string s;
        char buf[4096];
        // A length of 10000 arrives in three reads of 4096, 4096 and 1808 bytes; a short read
        // stops at once.
        while (s.size() < (size_t)len) {
          size_t n = std::min(sizeof buf, (size_t)len - s.size());
          if (!Bytes(buf, n)) return false;
          s.append(buf, n);
        }
        out = ss->Str(s.data(), (SQInteger)s.size());
        return true;
      }
      default:
        return Fail(std::string("a value of unknown type in ") + where);
    }
  }
  // Names must be strings; `nullable` also allows null, which only the function's source and name
  // use.
  bool Str(Value& out, bool nullable) {
    if (!Obj(out)) return false;
    if (out._type == OT_STRING || (nullable && out._type == OT_NULL)) return true;
    return Fail(std::string("a name that is not a string in ") + where);
  }

  bool Function(Func& fn, int depth) {
    // Caps recursion through nested functions at kMaxNesting levels, so a forged tree cannot
    // exhaust the native stack.
    if (depth > kMaxNesting) return Fail("functions nested too deeply");
    where = "a function's names";
    if (!Tag(kPart) || !Str(fn.source, true) || !Str(fn.name, true)) return false;
    where = "a function's counts";
    SQInteger nlit, nparam, nouter, nlocal, nline, ndef, ninst, nfunc;
    // All eight counts precede the sections they size, and each section then reads exactly that
    // many entries.
    if (!Tag(kPart) || !Count(nlit, "literals") || !Count(nparam, "parameters") || !Count(nouter, "outer variables") ||
        !Count(nlocal, "local variables") || !Count(nline, "line infos") || !Count(ndef, "default parameters") ||
        !Count(ninst, "instructions") || !Count(nfunc, "functions"))
      return false;
    where = "the literals";
    if (!Tag(kPart)) return false;
    for (SQInteger k = 0; k < nlit; ++k) {
      Value o;
      if (!Obj(o)) return false;
      if (o._type != OT_STRING && o._type != OT_INTEGER && o._type != OT_FLOAT && o._type != OT_NULL)
        return Fail("a literal of a bad type");
      fn.literals.push_back(std::move(o));
    }
    where = "the parameters";
    if (!Tag(kPart)) return false;
    for (SQInteger k = 0; k < nparam; ++k) {
      Value o;
      if (!Str(o, false)) return false;
      fn.params.push_back(std::move(o));
    }
    where = "the outer variables";
    if (!Tag(kPart)) return false;
    for (SQInteger k = 0; k < nouter; ++k) {
      SQInteger kind;
      Value src;
      SQOuterVarInfo o{};
      if (!I32(kind) || !Obj(src) || !Str(o.name, false)) return false;
      // 0 maps to FromLocal and 1 to FromOuter; whether the index fits the parent is left to
      // Checker.
      if (kind != 0 && kind != 1) return Fail("an outer variable of unknown kind");
      if (src._type != OT_INTEGER) return Fail("an outer variable whose source is not an integer");
      o.kind = kind == 0 ? SQOuterVarInfo::FromLocal : SQOuterVarInfo::FromOuter;
      o.index = _integer(src);
      fn.outers.push_back(std::move(o));
    }
    where = "the local variable infos";
    if (!Tag(kPart)) return false;
    for (SQInteger k = 0; k < nlocal; ++k) {
      SQLocalVarInfo l;
      // Positions and instruction ranges are taken as they stand here; Checker bounds them against
      // the stack and code.
      if (!Str(l.name, false) || !I32(l.pos) || !I32(l.start_op) || !I32(l.end_op)) return false;
      fn.locals.push_back(std::move(l));
    }
    where = "the line infos";
    if (!Tag(kPart)) return false;
    for (SQInteger k = 0; k < nline; ++k) {
      SQLineInfo l;
      if (!I32(l.line) || !I32(l.op)) return false;
      fn.lines.push_back(l);
    }
    where = "the default parameters";
    if (!Tag(kPart)) return false;
    for (SQInteger k = 0; k < ndef; ++k) {
      SQInteger d;
      if (!I32(d)) return false;
      fn.defaults.push_back(d);
    }
    where = "the instructions";
    if (!Tag(kPart)) return false;
    for (SQInteger k = 0; k < ninst; ++k) {
      unsigned char b[8];
      if (!Bytes(b, 8)) return false;
      Insn i;
      // Eight bytes per instruction: a signed 32-bit a1 first, then the four one-byte fields.
      i.a1 = (int32_t)((uint32_t)b[0] | ((uint32_t)b[1] << 8) | ((uint32_t)b[2] << 16) | ((uint32_t)b[3] << 24));
      i.op = b[4];
      i.a0 = b[5];
      i.a2 = b[6];
      i.a3 = b[7];
      fn.code.push_back(i);
    }
    where = "the nested functions";
    if (!Tag(kPart)) return false;
    for (SQInteger k = 0; k < nfunc; ++k) {
      // The child is owned by the tree before it is read, so a failure part-way through it leaves
      // nothing to free by hand.
      fn.children.push_back(std::make_unique<Func>());
      if (!Function(*fn.children.back(), depth + 1)) return false;
    }
    where = "a function's stack size and flags";
    SQInteger varargs;
    unsigned char gen;
    if (!I32(fn.stacksize) || !Bytes(&gen, 1) || !I32(varargs)) return false;
    // The generator flag is one byte and varargs a 32-bit word; each must be exactly 0 or 1.
    if (gen > 1 || varargs < 0 || varargs > 1) return Fail("a function flag that is neither 0 nor 1");
    fn.generator = gen != 0;
    fn.varargs = varargs != 0;
    return true;
  }
};

/* ---------------- checking ---------------- */

// Checks one 3.0.3 function against the stream's rules and its parent, so
// the translation below can rely on every operand.
struct Checker {
  const Func& fn;
  const Func* parent;
  std::string& error;

  // Quotes the function's name for messages, or uses (anonymous) when it is null.
  std::string Name() const {
    return fn.name._type == OT_STRING
               ? std::string("'").append(_string(fn.name)->val, (size_t)_string(fn.name)->len) + "'"
               : std::string("(anonymous)");
  }
  // Unlike Reader::Fail this overwrites, but CheckTree stops at the first failure, so only one
  // message is ever written.
  bool Fail(const std::string& what) {
    error = Invalid(what + " in function " + Name());
    return false;
  }
  bool FailAt(const char* what, size_t pc) { return Fail(std::string(what) + " at instruction " + std::to_string(pc)); }

  // Checks the function-wide facts first, then each instruction in order, stopping at the first
  // failure.
  bool Run() {
    const SQInteger np = (SQInteger)fn.params.size();
    // The parameter list includes `this`, so at least one entry is required.
    if (np < 1) return Fail("a function without `this`");
    if (fn.varargs && np < 2) return Fail("a varargs function without `vargv`");
    if (fn.stacksize < np || fn.stacksize > kMaxFrame) return Fail("a bad stack size");
    // `this` and, for varargs, `vargv` take no default: four parameters with varargs allow at most
    // two defaults.
    if ((SQInteger)fn.defaults.size() > np - 1 - (fn.varargs ? 1 : 0)) return Fail("too many default parameters");
    // Default values and captured locals are registers of the function that creates the closure.
    const SQInteger creatorstack = parent ? parent->stacksize : fn.stacksize;
    for (SQInteger d : fn.defaults)
      if (d < 0 || d >= creatorstack) return Fail("a default parameter outside the stack");
    for (auto& o : fn.outers) {
      if (!parent) return Fail("outer variables in the main function");
      if (o.kind == SQOuterVarInfo::FromLocal) {
        if (o.index < 0 || o.index >= parent->stacksize) return Fail("an outer variable naming no slot");
      } else if (o.index < 0 || o.index >= (SQInteger)parent->outers.size()) {
        return Fail("an outer variable naming no outer of the enclosing function");
      }
    }
    const SQInteger n = (SQInteger)fn.code.size();
    // A local's range runs from its first instruction to its last, which is
    // one before the first when the local is never in scope.
    for (auto& l : fn.locals) {
      if (l.pos < 0 || l.pos >= fn.stacksize) return Fail("a local variable outside the stack");
      // end_op may be -1 for a local never in scope; both ends may equal the instruction count.
      if (l.start_op < 0 || l.start_op > n || l.end_op < -1 || l.end_op > n)
        return Fail("a local variable info outside the code");
    }
    SQInteger lastop = 0;
    for (auto& l : fn.lines) {
      // Line records must name non-decreasing instructions: ops 0, 3, 3, 7 pass, while 0, 5, 2
      // fails.
      if (l.op < lastop || l.op > n) return Fail("line infos out of order or range");
      lastop = l.op;
    }
    if (n == 0) return Fail("a function without instructions");
    // The last instruction must end control flow, so execution can never run past the end of the
    // code.
    switch (fn.code.back().op) {
      case op::RETURN:
      case op::JMP:
      case op::THROW:
        break;
      default:
        return Fail("a last instruction that falls through the end");
    }
    for (size_t pc = 0; pc < fn.code.size(); ++pc)
      if (!Instruction(pc)) return false;
    return true;
  }

  bool Reg(SQInteger r) const { return r >= 0 && r < fn.stacksize; }
  // Subtraction first: a forged count near INT32_MAX must not wrap.
  bool Regs(SQInteger first, SQInteger count) const {
    return count == 0 || (count > 0 && Reg(first) && count <= fn.stacksize - first);
  }
  bool K(SQInteger k) const { return k >= 0 && k < (SQInteger)fn.literals.size(); }
  // Offsets count from the next instruction: at pc 5 an offset of -6 lands on 0, and the result
  // must name an existing instruction.
  bool Target(size_t pc, int64_t off) const {
    int64_t t = (int64_t)pc + 1 + off;
    return t >= 0 && t < (int64_t)fn.code.size();
  }
  bool Cmp(uint8_t sub) const { return sub == 0 || (sub >= 2 && sub <= 5); }

  // Each case sets `ok` and, where it differs from the default, a more specific `what` for the
  // message.
  bool Instruction(size_t pc) {
    const Insn& i = fn.code[pc];
    const SQInteger a1 = i.a1;
    bool ok = true;
    const char* what = "an operand out of range";
    switch (i.op) {
      case op::LINE:
        break;
      case op::LOAD:
        ok = Reg(i.a0) && K(a1);
        what = "a register or literal index out of range";
        break;
      case op::LOADINT:
      case op::LOADFLOAT:
      case op::LOADBOOL:
      case op::LOADROOT:
      case op::GETBASE:
      case op::THROW:
        ok = Reg(i.a0);
        what = "a register past the stack size";
        break;
      case op::DLOAD:
        ok = Reg(i.a0) && Reg(i.a2) && K(a1) && K(i.a3);
        what = "a register or literal index out of range";
        break;
      case op::TAILCALL:
      case op::CALL:
        // a0 of 255 means the result is discarded; the a3 arguments start at register a2 and must
        // all lie in the frame, with at least one for `this`.
        ok = (i.a0 == 255 || Reg(i.a0)) && Reg(a1) && i.a3 >= 1 && Regs(i.a2, i.a3);
        what = "a call operand out of range";
        break;
      case op::PREPCALL:
        ok = Reg(i.a0) && Reg(a1) && Reg(i.a2) && Reg(i.a3);
        break;
      case op::PREPCALLK:
      case op::GETK:
        // GETK has no fourth register, so a3 is only checked for PREPCALLK.
        ok = Reg(i.a0) && K(a1) && Reg(i.a2) && (i.op == op::GETK || Reg(i.a3));
        what = "a register or literal index out of range";
        break;
      case op::MOVE:
      case op::NEG:
      case op::NOT:
      case op::BWNOT:
      case op::CLONE:
      case op::TYPEOF:
      case op::RESUME:
        ok = Reg(i.a0) && Reg(a1);
        break;
      case op::NEWSLOT:
      case op::SET:
        ok = (i.a0 == 255 || Reg(i.a0)) && Reg(a1) && Reg(i.a2) && Reg(i.a3);
        break;
      case op::DELETE:
      case op::GET:
      case op::ADD:
      case op::SUB:
      case op::MUL:
      case op::DIV:
      case op::MOD:
      case op::EXISTS:
      case op::INSTANCEOF:
        ok = Reg(i.a0) && Reg(a1) && Reg(i.a2);
        break;
      case op::EQ:
      case op::NE:
        // A nonzero a3 makes a1 a literal index; otherwise a1 is a register.
        ok = Reg(i.a0) && Reg(i.a2) && (i.a3 ? K(a1) : Reg(a1));
        break;
      case op::BITW:
        // Accepts a3 of 0 or 2 through 6.
        ok = Reg(i.a0) && Reg(a1) && Reg(i.a2) && i.a3 != 1 && i.a3 <= 6;
        what = "a bad operand or bitwise operator";
        break;
      case op::CMP:
        ok = Reg(i.a0) && Reg(a1) && Reg(i.a2) && Cmp(i.a3);
        what = "a bad operand or comparison";
        break;
      case op::RETURN:
      case op::YIELD:
        // a0 of 255 returns no value, so a1 is only checked as a register otherwise.
        ok = i.a0 == 255 || Reg(a1);
        if (ok && i.op == op::YIELD && !fn.generator) return FailAt("a yield outside a generator", pc);
        break;
      case op::LOADNULLS:
        // a1 is the count of registers cleared starting at a0.
        ok = Regs(i.a0, a1);
        break;
      case op::DMOVE:
        ok = Reg(i.a0) && Reg(a1) && Reg(i.a2) && Reg(i.a3);
        break;
      case op::JMP:
        ok = Target(pc, a1);
        what = "a jump outside the function";
        break;
      case op::JCMP:
        ok = Reg(i.a0) && Reg(i.a2) && Cmp(i.a3) && Target(pc, a1);
        what = "a bad compare-and-jump";
        break;
      case op::JZ:
      case op::AND:
      case op::OR:
        ok = Reg(i.a0) && (i.op == op::JZ || Reg(i.a2)) && Target(pc, a1);
        what = "a bad conditional jump";
        break;
      case op::PUSHTRAP:
        ok = Reg(i.a0) && Target(pc, a1);
        what = "a bad exception handler";
        break;
      case op::SETOUTER:
      case op::GETOUTER:
        // GETOUTER writes register a0; SETOUTER reads register a2 and may discard its result with
        // a0 of 255.
        ok = a1 >= 0 && a1 < (SQInteger)fn.outers.size() && (i.op == op::GETOUTER ? Reg(i.a0) : Reg(i.a2)) &&
             (i.op == op::GETOUTER || i.a0 == 255 || Reg(i.a0));
        what = "an outer variable index out of range";
        break;
      case op::NEWOBJ:
        // With a3 of 2, a1 may be -1 and a2 may be 255 as the two "none" values; every other form
        // allows a3 of 0 or 1 and uses only a0.
        if (i.a3 == 2)
          ok = Reg(i.a0) && (a1 == -1 || Reg(a1)) && (i.a2 == 255 || Reg(i.a2));
        else
          ok = Reg(i.a0) && i.a3 <= 1;
        what = "a bad object creation";
        break;
      case op::APPENDARRAY:
        // a2 selects what a1 is: 0 a register, 1 a literal, 2 to 4 nothing checked here; any other
        // a2 fails.
        switch (i.a2) {
          case 0:
            ok = Reg(a1);
            break;
          case 1:
            ok = K(a1);
            break;
          case 2:
          case 3:
          case 4:
            break;
          default:
            ok = false;
        }
        ok = ok && Reg(i.a0);
        what = "a bad array append";
        break;
      case op::COMPARITH:
        // a1 packs two registers, the high 16 bits and the low 16: 0x00030004 names registers 3
        // and 4. Rejecting negative a1 first keeps the shift from yielding a negative register.
        ok = Reg(i.a0) && a1 >= 0 && Reg(a1 >> 16) && Reg(a1 & 0xFFFF) && Reg(i.a2) &&
             (i.a3 == '+' || i.a3 == '-' || i.a3 == '*' || i.a3 == '/' || i.a3 == '%');
        what = "a bad compound assignment";
        break;
      case op::INC:
      case op::PINC:
        ok = Reg(i.a0) && Reg(a1) && Reg(i.a2);
        break;
      case op::INCL:
      case op::PINCL:
        ok = Reg(i.a0) && Reg(a1);
        break;
      case op::CLOSURE:
        ok = Reg(i.a0) && a1 >= 0 && a1 < (SQInteger)fn.children.size();
        what = "a function index out of range";
        break;
      case op::FOREACH:
      case op::POSTFOREACH:
        // The loop state is three registers from a2; POSTFOREACH's jump is checked one instruction
        // earlier than its encoded offset.
        ok = Reg(i.a0) && Regs(i.a2, 3) && (i.op == op::FOREACH ? Target(pc, a1) : Target(pc, (int64_t)a1 - 1));
        what = "a bad foreach";
        break;
      case op::POPTRAP:
        break;
      case op::NEWSLOTA:
        // a0 is limited to 0 through 3; when its low bit is set, register a2 - 1 must exist too,
        // so an a2 of 0 fails.
        ok = i.a0 <= 3 && Reg(a1) && Reg(i.a2) && Reg(i.a3) && (!(i.a0 & 1) || Reg(i.a2 - 1));
        what = "a bad class member";
        break;
      case op::CLOSE:
        // a1 may equal the stack size, closing nothing.
        ok = a1 >= 0 && a1 <= fn.stacksize;
        break;
      default:
        return FailAt("an unknown opcode", pc);
    }
    if (!ok) return FailAt(what, pc);
    return true;
  }
};

// Depth-first, parent before children, so each child is checked against a parent already known to
// be consistent; the first failure ends the walk.
bool CheckTree(const Func& fn, const Func* parent, std::string& error) {
  if (!Checker{fn, parent, error}.Run()) return false;
  for (auto& c : fn.children)
    if (!bc303::CheckTree(*c, &fn, error)) return false;
  return true;
}
}  // namespace
}  // namespace bc303

// FA FA followed by kHead's bytes least significant first, the order in which U32 reads a tag.
bool sq_is303closure(const unsigned char head[6]) {
  return head[0] == 0xFA && head[1] == 0xFA && head[2] == (bc303::kHead & 0xFF) &&
         head[3] == ((bc303::kHead >> 8) & 0xFF) && head[4] == ((bc303::kHead >> 16) & 0xFF) &&
         head[5] == (bc303::kHead >> 24);
}

bool sq_read303closure(SQSharedState* ss, SQREADFUNC readf, SQUserPointer up, Value& main, std::string& error) {
  // Allocation failures in the vectors, strings or Translate are turned into an error instead of
  // escaping to the caller.
  try {
    bc303::Reader r{readf, up, ss, error};
    uint32_t sizes[3];
    if (!r.U32(sizes[0]) || !r.U32(sizes[1]) || !r.U32(sizes[2])) return false;
    // Only the 32-bit layout is accepted: 1-byte characters, 4-byte integers and 4-byte floats.
    if (sizes[0] != 1 || sizes[1] != 4 || sizes[2] != 4)
      return r.Fail(std::string("made by a build with other sizes (character ") + std::to_string(sizes[0]) +
                    ", integer " + std::to_string(sizes[1]) + ", float " + std::to_string(sizes[2]) + " bytes)");
    bc303::Func top;
    if (!r.Function(top, 0)) return false;
    r.where = "the end tag";
    uint32_t tail;
    if (!r.U32(tail)) return false;
    if (tail != bc303::kTail) return r.Fail("the end tag is missing");
    // Reading stops at the end tag, as for the engine's own streams: acts keep
    // their script bytes with a terminating zero, and files may be padded.
    if (!bc303::CheckTree(top, nullptr, error)) return false;
    if (!bc303::Translate(top, main, error)) return false;
    // The translated tree must still pass the same verifier as native streams, including its
    // array-append analysis, before the caller receives it.
    return sq_verifyfunctiontree(_funcproto(main), error);
  } catch (const std::bad_alloc&) {
    error = "out of memory reading the compiled script";
    return false;
  }
}
