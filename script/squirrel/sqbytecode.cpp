/*
 * Writes a script closure's function prototype tree to a caller-supplied write callback as a
 * little-endian byte stream, and rebuilds such a tree from a read callback. Writer::Proto emits
 * names, eight counts, the arrays, the nested prototypes and then the trailing fields, and
 * Reader::Proto consumes them in exactly that order, so the two must change together.
 * sq_writeclosure wraps the tree in a header and a tail marker. sq_readclosure checks that
 * framing, sends streams that sq_is303closure recognizes to a separate reader, and verifies the
 * rebuilt tree before pushing a new closure.
 */
#include "script/squirrel/sqbytecode.h"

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

// sq_readclosure first tests only the first two bytes, because the format handled by
// sq_is303closure starts with them too.
constexpr unsigned char kMagic[6] = {0xFA, 0xFA, 'Q', 'V', 'B', 'C'};
// Written after the root prototype and checked on reading only after the whole tree has been
// verified.
constexpr unsigned char kTail[4] = {'T', 'A', 'I', 'L'};

// Limits far above anything the compiler produces; they keep a forged count
// from turning into a huge allocation or a deep recursion.
constexpr uint32_t kMaxCount = 1u << 20;
constexpr uint32_t kMaxString = 1u << 24;
// The root is depth 0 and only depth above this fails, so 201 levels of prototypes are accepted.
constexpr int kMaxNesting = 200;

/* ---------------- writing ---------------- */

struct Writer {
  SQWRITEFUNC f;
  SQUserPointer up;
  // Sticky: once a write fails, Bytes makes no further callback calls, and the caller checks the
  // flag once at the end.
  bool ok = true;
  void Bytes(const void* p, size_t n) {
    // The callback must report all n bytes written, or the stream is marked failed; zero-length
    // writes, such as an empty string, never reach it.
    if (ok && n > 0 && f(up, const_cast<void*>(p), (SQInteger)n) != (SQInteger)n) ok = false;
  }
  void U8(uint8_t x) { Bytes(&x, 1); }
  void U32(uint32_t x) {
    // Least significant byte first: 0x01020304 goes out as 04 03 02 01.
    unsigned char b[4] = {(unsigned char)x, (unsigned char)(x >> 8), (unsigned char)(x >> 16),
                          (unsigned char)(x >> 24)};
    Bytes(b, 4);
  }
  void I32(int32_t x) { U32((uint32_t)x); }
  // A type tag, then a payload only for strings, integers, bools and floats; null and any other
  // type is the bare tag.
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
        // The raw bit pattern is copied, not converted, and Reader::Obj copies it back the same
        // way.
        memcpy(&bits, &_float(o), 4);
        U32(bits);
        break;
      }
      default:
        break;
    }
  }
  // The eight counts all come before any array so the reader can bound each loop up front.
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
      // Each instruction takes eight bytes: op, a, b, c, then d as 32 bits.
      unsigned char b[4] = {i.op, i.a, i.b, i.c};
      Bytes(b, 4);
      I32(i.d);
    }
    // Children are written depth-first, each completely before the next.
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
  // While this equals OP_COUNT, Proto does no opcode check of its own; sq_readclosure sets it from
  // the header.
  uint8_t nopcodes = OP_COUNT;  // the instruction set the stream was written for

  bool Fail(const std::string& msg) {
    // Only the first message is kept, so the error reported is the one nearest the cause.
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
  // A count over kMaxCount fails at once; a smaller forged count still fails on truncation, since
  // elements are appended one by one as they are read.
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
        // A length of 10000 is read in chunks of 4096, 4096 and 1808.
        char buf[4096];
        while (s.size() < len) {
          size_t n = std::min(sizeof buf, (size_t)len - s.size());
          if (!Bytes(buf, n)) return false;
          s.append(buf, n);
        }
        // The bytes are turned into a VM string through the shared state only after all have
        // arrived.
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
        // Only 0 and 1 are accepted, matching what Writer::Obj emits for a bool.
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
        // Constants in the stream are limited to null, string, integer, bool and float.
        return Fail("the compiled script has a constant of an invalid type");
    }
  }
  // Names must be strings; nullable also admits null.
  bool Str(Value& out, bool nullable) {
    if (!Obj(out)) return false;
    if (out._type == OT_STRING || (nullable && out._type == OT_NULL)) return true;
    return Fail("the compiled script has a name that is not a string");
  }

  bool Proto(SQFunctionProto* p, const SQFunctionProto* parent, int depth);
};

bool Reader::Proto(SQFunctionProto* p, const SQFunctionProto* parent, int depth) {
  if (depth > kMaxNesting) return Fail("the compiled script nests functions too deeply");
  // The source name and the function name may be null, unlike the parameter and variable names
  // read below.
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
    // All three fields are read before the kind is checked; any kind above FromOuter is rejected.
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
    // The verifier knows the current set; a stream of the older set must not use what it lacked.
    if (nopcodes != OP_COUNT && i.op >= nopcodes) return Fail("the compiled script has an unknown opcode");
    p->instructions.push_back(i);
  }
  uint8_t gen, varp;
  // Each child is put in nested as soon as it is created, before its contents are read.
  std::vector<Value> nested;
  for (uint32_t k = 0; k < nfunc; ++k) {
    SQFunctionProto* c = new SQFunctionProto();
    Value cv(OT_FUNCPROTO, c);
    nested.push_back(cv);
    if (!Proto(c, nullptr, depth + 1)) return false;
  }
  if (!I32(p->stacksize) || !U8(gen) || !U8(varp)) return false;
  // Both flags must be 0 or 1, as the writer emits them.
  if (gen > 1 || varp > 1) return Fail("the compiled script has an invalid flag");
  p->bgenerator = gen != 0;
  p->varparams = varp != 0;
  // The children are attached only after every field of this prototype has been read.
  p->functions = std::move(nested);
  return true;
}

}  // namespace

extern "C" SQRESULT sq_writeclosure(HSQUIRRELVM v, SQWRITEFUNC writef, SQUserPointer up) {
  // The closure to write is the top of the stack; it is not popped.
  if (sq_gettop(v) < 1) return sq_throwerror(v, "no closure to write");
  const Value& top = v->Top();
  if (top._type != OT_CLOSURE) {
    // A native function is named as 3.0.3 names it, both types being 'function'.
    v->RaiseError("wrong argument type, expected 'function' got '%s'", sq_typename(top._type));
    return SQ_ERROR;
  }
  SQClosure* cl = _closure(top);
  // Only the prototype is written, so values captured by the closure would be lost.
  if (!cl->outervalues.empty()) return sq_throwerror(v, "a closure with outer variables cannot be written");
  Writer w{writef, up};
  w.Bytes(kMagic, sizeof kMagic);
  w.U32(SQ_BYTECODE_VERSION);
  // These widths let the reader reject a stream made for other type sizes.
  w.U8(sizeof(SQChar));
  w.U8(sizeof(SQInteger));
  w.U8(sizeof(SQFloat));
  w.U8(OP_COUNT);
  w.Proto(cl->proto);
  w.Bytes(kTail, sizeof kTail);
  // Checked once because ok is sticky; part of the stream may already have been written.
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
  // The 3.0.3 reader consumes the rest of the stream through the same callback and reports into
  // r.error.
  if (sq_is303closure(magic)) {
    Value main;
    if (!sq_read303closure(v->ss, readf, up, main, r.error)) return sq_throwerror(v, r.error.c_str());
    v->Push(Value(OT_CLOSURE, SQClosure::Create(v->ss, _funcproto(main))));
    return SQ_OK;
  }
  if (memcmp(magic, kMagic, sizeof kMagic) != 0) return sq_throwerror(v, "the compiled script is of another format");
  if (!r.U32(version) || !r.Bytes(sizes, 3) || !r.U8(nopcodes)) return sq_throwerror(v, r.error.c_str());
  // The version is checked only after all header fields have been read, so a short header reports
  // truncation first.
  if (version != SQ_BYTECODE_VERSION) return sq_throwerror(v, "the compiled script is of another version");
  if (sizes[0] != sizeof(SQChar) || sizes[1] != sizeof(SQInteger) || sizes[2] != sizeof(SQFloat))
    return sq_throwerror(v, "the compiled script was made for other number sizes");
  // Instructions are added at the end of the set; a stream from another set is not trusted,
  // except one from the set before line marks, which this set holds whole.
  if (nopcodes != OP_COUNT && nopcodes != OP_LINE)
    return sq_throwerror(v, "the compiled script was made for another instruction set");
  // From here on, a stream from the older set that holds any opcode at or above its count is
  // rejected in Proto.
  r.nopcodes = nopcodes;
  SQFunctionProto* p;
  // This allocation is guarded on its own because it happens before the prototype is wrapped in
  // pv.
  try {
    p = new SQFunctionProto();
  } catch (const std::bad_alloc&) {
    return sq_throwerror(v, "out of memory");
  }
  Value pv(OT_FUNCPROTO, p);
  bool ok;
  try {
    // Verification runs only when reading succeeded, and writes any failure to the same error
    // string.
    ok = r.Proto(p, nullptr, 0) && sq_verifyfunctiontree(p, r.error);
  } catch (const std::bad_alloc&) {
    return sq_throwerror(v, "out of memory reading the compiled script");
  }
  if (!ok) return sq_throwerror(v, r.error.c_str());
  unsigned char tail[sizeof kTail];
  // The tail is read last; a stream lacking the exact four marker bytes fails even if its tree was
  // valid.
  if (!r.Bytes(tail, sizeof tail) || memcmp(tail, kTail, sizeof kTail) != 0)
    return sq_throwerror(v, "the compiled script has no proper end");
  // On success the new closure is left on top of the stack.
  v->Push(Value(OT_CLOSURE, SQClosure::Create(v->ss, p)));
  return SQ_OK;
}
