#include "script/squirrel/sqbytecode.h"

#include <bitset>
#include <cstring>
#include <new>
#include <string>
#include <vector>
#include "script/squirrel/sqbytecode303.h"
#include "script/squirrel/sqbytecodeverify.h"

#include "script/squirrel/sqobject.h"
#include "script/squirrel/sqopcodes.h"
#include "script/squirrel/sqvm.h"

namespace {

constexpr unsigned char kMagic[6] = {0xFA, 0xFA, 'Q', 'V', 'B', 'C'};
constexpr unsigned char kTail[4] = {'T', 'A', 'I', 'L'};

// Limits far above anything the compiler produces; they keep a forged count
// from turning into a huge allocation or a deep recursion.
constexpr uint32_t kMaxCount = 1u << 20;
constexpr uint32_t kMaxString = 1u << 24;
constexpr int kMaxNesting = 200;
constexpr SQInteger kMaxStack = 512;

/* ---------------- writing ---------------- */

struct Writer {
  SQWRITEFUNC f;
  SQUserPointer up;
  bool ok = true;
  void Bytes(const void* p, size_t n) {
    if (ok && n > 0 && f(up, const_cast<void*>(p), (SQInteger)n) != (SQInteger)n) ok = false;
  }
  void U8(uint8_t x) { Bytes(&x, 1); }
  void U32(uint32_t x) {
    unsigned char b[4] = {(unsigned char)x, (unsigned char)(x >> 8), (unsigned char)(x >> 16),
                          (unsigned char)(x >> 24)};
    Bytes(b, 4);
  }
  void I32(int32_t x) { U32((uint32_t)x); }
  void Obj(const SQObject& o) {
    U32((uint32_t)o._type);
    switch (o._type) {
      case OT_STRING:
        U32((uint32_t)_string(o)->len);
        Bytes(_string(o)->val, (size_t)_string(o)->len);
        break;
      case OT_INTEGER:
      case OT_BOOL:
        I32(_integer(o));
        break;
      case OT_FLOAT: {
        uint32_t bits;
        memcpy(&bits, &_float(o), 4);
        U32(bits);
        break;
      }
      default:
        break;
    }
  }
  void Proto(const SQFunctionProto* p) {
    Obj(p->sourcename);
    Obj(p->name);
    U32((uint32_t)p->literals.size());
    U32((uint32_t)p->parameters.size());
    U32((uint32_t)p->outervalues.size());
    U32((uint32_t)p->localvarinfos.size());
    U32((uint32_t)p->lineinfos.size());
    U32((uint32_t)p->defaultparams.size());
    U32((uint32_t)p->instructions.size());
    U32((uint32_t)p->functions.size());
    for (auto& l : p->literals) Obj(l);
    for (auto& n : p->parameters) Obj(n);
    for (auto& o : p->outervalues) {
      U8((uint8_t)o.kind);
      I32(o.index);
      Obj(o.name);
    }
    for (auto& l : p->localvarinfos) {
      Obj(l.name);
      I32(l.pos);
      I32(l.start_op);
      I32(l.end_op);
    }
    for (auto& l : p->lineinfos) {
      I32(l.line);
      I32(l.op);
    }
    for (SQInteger d : p->defaultparams) I32(d);
    for (auto& i : p->instructions) {
      unsigned char b[4] = {i.op, i.a, i.b, i.c};
      Bytes(b, 4);
      I32(i.d);
    }
    for (auto& f : p->functions) Proto(_funcproto(f));
    I32(p->stacksize);
    U8(p->bgenerator ? 1 : 0);
    U8(p->varparams ? 1 : 0);
  }
};

/* ---------------- reading ---------------- */

struct Reader {
  SQREADFUNC f;
  SQUserPointer up;
  SQSharedState* ss;
  std::string error;

  bool Fail(const std::string& msg) {
    if (error.empty()) error = msg;
    return false;
  }
  bool Bytes(void* p, size_t n) {
    if (n == 0) return true;
    if (f(up, p, (SQInteger)n) != (SQInteger)n) return Fail("the compiled script is truncated");
    return true;
  }
  bool U8(uint8_t& x) { return Bytes(&x, 1); }
  bool U32(uint32_t& x) {
    unsigned char b[4];
    if (!Bytes(b, 4)) return false;
    x = (uint32_t)b[0] | ((uint32_t)b[1] << 8) | ((uint32_t)b[2] << 16) | ((uint32_t)b[3] << 24);
    return true;
  }
  bool I32(SQInteger& x) {
    uint32_t u;
    if (!U32(u)) return false;
    x = (SQInteger)u;
    return true;
  }
  bool Count(uint32_t& n, const char* what) {
    if (!U32(n)) return false;
    if (n > kMaxCount) return Fail(std::string("the compiled script has too many ") + what);
    return true;
  }
  bool Obj(Value& out) {
    uint32_t t;
    if (!U32(t)) return false;
    switch ((SQObjectType)t) {
      case OT_NULL:
        out.Null();
        return true;
      case OT_STRING: {
        uint32_t len;
        if (!U32(len)) return false;
        if (len > kMaxString) return Fail("the compiled script has an oversized string");
        // Grown as bytes arrive so a forged length costs no more than the stream holds.
        std::string s;
        char buf[4096];
        while (s.size() < len) {
          size_t n = std::min(sizeof buf, (size_t)len - s.size());
          if (!Bytes(buf, n)) return false;
          s.append(buf, n);
        }
        out = ss->Str(s.data(), (SQInteger)s.size());
        return true;
      }
      case OT_INTEGER: {
        SQInteger i;
        if (!I32(i)) return false;
        out = Value::Int(i);
        return true;
      }
      case OT_BOOL: {
        SQInteger i;
        if (!I32(i)) return false;
        if (i != 0 && i != 1) return Fail("the compiled script has an invalid boolean");
        out = Value::Bool(i != 0);
        return true;
      }
      case OT_FLOAT: {
        uint32_t bits;
        if (!U32(bits)) return false;
        SQFloat fl;
        memcpy(&fl, &bits, 4);
        out = Value::Float(fl);
        return true;
      }
      default:
        return Fail("the compiled script has a constant of an invalid type");
    }
  }
  bool Str(Value& out, bool nullable) {
    if (!Obj(out)) return false;
    if (out._type == OT_STRING || (nullable && out._type == OT_NULL)) return true;
    return Fail("the compiled script has a name that is not a string");
  }

  bool Proto(SQFunctionProto* p, const SQFunctionProto* parent, int depth);
};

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
    // Default values are read from the registers of the function that creates the closure.
    const SQFunctionProto* creator = parent ? parent : p;
    for (SQInteger d : p->defaultparams)
      if (d < 0 || d >= creator->stacksize) return Fail("a default parameter outside the stack");
    for (auto& l : p->localvarinfos)
      if (!Reg(l.pos)) return Fail("a local variable outside the stack");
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

bool Reader::Proto(SQFunctionProto* p, const SQFunctionProto* parent, int depth) {
  if (depth > kMaxNesting) return Fail("the compiled script nests functions too deeply");
  if (!Str(p->sourcename, true) || !Str(p->name, true)) return false;
  uint32_t nlit, nparam, nouter, nlocal, nline, ndef, ninst, nfunc;
  if (!Count(nlit, "literals") || !Count(nparam, "parameters") || !Count(nouter, "outer variables") ||
      !Count(nlocal, "local variables") || !Count(nline, "line infos") || !Count(ndef, "default parameters") ||
      !Count(ninst, "instructions") || !Count(nfunc, "functions"))
    return false;
  for (uint32_t k = 0; k < nlit; ++k) {
    Value o;
    if (!Obj(o)) return false;
    p->literals.push_back(std::move(o));
  }
  for (uint32_t k = 0; k < nparam; ++k) {
    Value o;
    if (!Str(o, false)) return false;
    p->parameters.push_back(std::move(o));
  }
  for (uint32_t k = 0; k < nouter; ++k) {
    uint8_t kind;
    SQOuterVarInfo o{};
    if (!U8(kind) || !I32(o.index) || !Str(o.name, false)) return false;
    if (kind > SQOuterVarInfo::FromOuter) return Fail("the compiled script has an outer variable of unknown kind");
    o.kind = (SQOuterVarInfo::Kind)kind;
    p->outervalues.push_back(std::move(o));
  }
  for (uint32_t k = 0; k < nlocal; ++k) {
    SQLocalVarInfo l;
    if (!Str(l.name, false) || !I32(l.pos) || !I32(l.start_op) || !I32(l.end_op)) return false;
    p->localvarinfos.push_back(std::move(l));
  }
  for (uint32_t k = 0; k < nline; ++k) {
    SQLineInfo l;
    if (!I32(l.line) || !I32(l.op)) return false;
    p->lineinfos.push_back(l);
  }
  for (uint32_t k = 0; k < ndef; ++k) {
    SQInteger d;
    if (!I32(d)) return false;
    p->defaultparams.push_back(d);
  }
  for (uint32_t k = 0; k < ninst; ++k) {
    unsigned char b[4];
    SQInstruction i;
    if (!Bytes(b, 4) || !I32(i.d)) return false;
    i.op = b[0];
    i.a = b[1];
    i.b = b[2];
    i.c = b[3];
    p->instructions.push_back(i);
  }
  uint8_t gen, varp;
  std::vector<Value> nested;
  for (uint32_t k = 0; k < nfunc; ++k) {
    SQFunctionProto* c = new SQFunctionProto();
    Value cv(OT_FUNCPROTO, c);
    nested.push_back(cv);
    if (!Proto(c, nullptr, depth + 1)) return false;
  }
  if (!I32(p->stacksize) || !U8(gen) || !U8(varp)) return false;
  if (gen > 1 || varp > 1) return Fail("the compiled script has an invalid flag");
  p->bgenerator = gen != 0;
  p->varparams = varp != 0;
  p->functions = std::move(nested);
  return true;
}

// Checks a function, then its nested functions against it.
bool VerifyTree(const SQFunctionProto* p, const SQFunctionProto* parent, std::string& error) {
  if (!Verifier{p, parent, error}.Run()) return false;
  for (auto& fv : p->functions)
    if (!VerifyTree(_funcproto(fv), p, error)) return false;
  return true;
}

}  // namespace

bool sq_verifyfunctiontree(const SQFunctionProto* p, std::string& error) { return VerifyTree(p, nullptr, error); }

extern "C" SQRESULT sq_writeclosure(HSQUIRRELVM v, SQWRITEFUNC writef, SQUserPointer up) {
  if (sq_gettop(v) < 1) return sq_throwerror(v, "no closure to write");
  const Value& top = v->Top();
  if (top._type != OT_CLOSURE) return sq_throwerror(v, "only script closures can be written");
  SQClosure* cl = _closure(top);
  if (!cl->outervalues.empty()) return sq_throwerror(v, "a closure with outer variables cannot be written");
  Writer w{writef, up};
  w.Bytes(kMagic, sizeof kMagic);
  w.U32(SQ_BYTECODE_VERSION);
  w.U8(sizeof(SQChar));
  w.U8(sizeof(SQInteger));
  w.U8(sizeof(SQFloat));
  w.U8(OP_COUNT);
  w.Proto(cl->proto);
  w.Bytes(kTail, sizeof kTail);
  if (!w.ok) return sq_throwerror(v, "cannot write the compiled script");
  return SQ_OK;
}

extern "C" SQRESULT sq_readclosure(HSQUIRRELVM v, SQREADFUNC readf, SQUserPointer up) {
  Reader r{readf, up, v->ss, {}};
  unsigned char magic[sizeof kMagic];
  uint32_t version = 0;
  uint8_t sizes[3], nopcodes;
  if (!r.Bytes(magic, sizeof magic)) return sq_throwerror(v, r.error.c_str());
  if (magic[0] != 0xFA || magic[1] != 0xFA) return sq_throwerror(v, "not a compiled script");
  if (sq_is303closure(magic)) {
    Value main;
    if (!sq_read303closure(v->ss, readf, up, main, r.error)) return sq_throwerror(v, r.error.c_str());
    v->Push(Value(OT_CLOSURE, SQClosure::Create(v->ss, _funcproto(main))));
    return SQ_OK;
  }
  if (memcmp(magic, kMagic, sizeof kMagic) != 0) return sq_throwerror(v, "the compiled script is of another format");
  if (!r.U32(version) || !r.Bytes(sizes, 3) || !r.U8(nopcodes)) return sq_throwerror(v, r.error.c_str());
  if (version != SQ_BYTECODE_VERSION) return sq_throwerror(v, "the compiled script is of another version");
  if (sizes[0] != sizeof(SQChar) || sizes[1] != sizeof(SQInteger) || sizes[2] != sizeof(SQFloat))
    return sq_throwerror(v, "the compiled script was made for other number sizes");
  // Instructions are added at the end of the set; a stream from another set is not trusted.
  if (nopcodes != OP_COUNT) return sq_throwerror(v, "the compiled script was made for another instruction set");
  SQFunctionProto* p;
  try {
    p = new SQFunctionProto();
  } catch (const std::bad_alloc&) {
    return sq_throwerror(v, "out of memory");
  }
  Value pv(OT_FUNCPROTO, p);
  bool ok;
  try {
    ok = r.Proto(p, nullptr, 0) && VerifyTree(p, nullptr, r.error);
  } catch (const std::bad_alloc&) {
    return sq_throwerror(v, "out of memory reading the compiled script");
  }
  if (!ok) return sq_throwerror(v, r.error.c_str());
  unsigned char tail[sizeof kTail];
  if (!r.Bytes(tail, sizeof tail) || memcmp(tail, kTail, sizeof kTail) != 0)
    return sq_throwerror(v, "the compiled script has no proper end");
  v->Push(Value(OT_CLOSURE, SQClosure::Create(v->ss, p)));
  return SQ_OK;
}
