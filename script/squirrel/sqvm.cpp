// The interpreter loop and the object protocol (get/set/arith with
// metamethods and default delegates).
//
// Script-to-script calls never recurse on the C++ stack: a call pushes a
// frame and the same loop continues. Native code that calls back into
// scripts (metamethods, sq_call from a native, generators) does re-enter;
// that depth is bounded per OS thread so deep re-entry is a script error.
#include "script/squirrel/sqvm.h"

#include "script/squirrel/sqstackguard.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <new>

namespace {
constexpr SQInteger kMaxStackSlots = 1 << 20;
constexpr size_t kMaxCallDepth = 60000;
// The error handler may go past both limits by this much, so that an error
// raised at a limit (a stack overflow) still reaches it.
constexpr SQInteger kHandlerStackSlots = 1 << 14;
constexpr size_t kHandlerCallDepth = 256;
// Native re-entry: each Execute and each native call counts one, so recursion through a native
// such as f.call() gets 49 levels deep below a host's call, as in 3.0.3. The native stack guard
// stops it earlier only on a thread with a small stack. The error handler has a few more.
constexpr int kMaxReentry = 100;
constexpr int kHandlerReentry = 16;
// Longer strings are refused: lengths are SQInteger, and no real script comes near.
constexpr int64_t kMaxStringLength = (int64_t{1} << 30) - 1;
thread_local int t_reentry = 0;

struct ReentryGuard {
  bool ok;
  explicit ReentryGuard(const SQVM* v) : ok(++t_reentry <= kMaxReentry && sqstack::HasRoom()) {
    if (!ok && v->inerrorhandler) [[unlikely]]
      ok = t_reentry <= kMaxReentry + kHandlerReentry && sqstack::HasRoom();
  }
  ~ReentryGuard() { --t_reentry; }
};

enum { GET_OK, GET_NOTFOUND, GET_ERROR };

// Whether one more frame would pass the call-depth limit.
SQ_FORCEINLINE bool TooDeep(const SQVM* v) {
  const size_t n = v->cis.size();
  if (n < kMaxCallDepth) [[likely]]
    return false;
  return !v->inerrorhandler || n >= kMaxCallDepth + kHandlerCallDepth;
}

// Drops the count a root frame replaced by a tail call holds on its closure.
inline void ReleaseOwnedFn(SQCallInfo& ci) {
  if (ci.ownsfn) [[unlikely]] {
    ci.ownsfn = false;
    sq_refdec(ci.fn);
  }
}
}  // namespace

/* ---------------- life ---------------- */
SQVM* SQVM::Create(SQSharedState* ss, SQInteger stacksize) {
  SQVM* v = new SQVM();
  v->Link(ss);
  if (stacksize < 16) stacksize = 16;
  v->stack = new Value[(size_t)stacksize];
  v->stacksize = stacksize;
  v->cis.reserve(16);
  return v;
}

SQVM::~SQVM() { delete[] stack; }

void SQVM::Destroy() {
  Clear();
  Unlink();
  delete this;
}

void SQVM::Clear() {
  CloseOuters(0);
  // A generator suspended along with this thread can never run again.
  for (SQCallInfo& ci : cis) {
    if (ci.gen) ci.gen->state = SQGenerator::Dead;
    ReleaseOwnedFn(ci);
  }
  for (SQInteger i = 0; i < stacksize; ++i) stack[i].Null();
  top = 0;
  cis.clear();
  hookframes.clear();
  traps.clear();
  roottable.Null();
  lasterror.Null();
  errorhandler.Null();
  debughook.Null();
  suspendvalue.Null();
  refusedat = -1;
  refusederror.Null();
}

void SQVM::Traverse(GCVisitor visit, void* ctx) {
  // Every slot counts, including stale ones above top: each holds a counted reference.
  for (SQInteger i = 0; i < stacksize; ++i) sq_visit(stack[i], visit, ctx);
  for (const SQCallInfo& ci : cis)
    if (ci.ownsfn) visit(ci.fn, ctx);
  sq_visit(roottable, visit, ctx);
  sq_visit(lasterror, visit, ctx);
  sq_visit(errorhandler, visit, ctx);
  sq_visit(debughook, visit, ctx);
  sq_visit(suspendvalue, visit, ctx);
  sq_visit(refusederror, visit, ctx);
}

bool SQVM::GrowStack(SQInteger needed) {
  const SQInteger limit = kMaxStackSlots + (inerrorhandler ? kHandlerStackSlots : 0);
  if (needed > limit) {
    RaiseError("stack overflow");
    return false;
  }
  SQInteger ns = stacksize * 2;
  while (ns < needed) ns *= 2;
  if (ns > limit) ns = limit;
  Value* n = new Value[(size_t)ns];
  for (SQInteger i = 0; i < stacksize; ++i) n[i] = std::move(stack[i]);
  delete[] stack;
  stack = n;
  stacksize = ns;
  return true;
}

Value& SQVM::NullSlot() {
  static thread_local Value dummy;
  dummy.Null();
  return dummy;
}

/* ---------------- errors ---------------- */
void SQVM::RaiseError(const char* fmt, ...) {
  char buf[512];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  lasterror = ss->Str(buf);
}

// The comparison of a compare-and-jump between two numbers of one kind; op is the
// comparison opcode the instruction carries.
template <typename Number>
inline bool CompareNumbers(int op, Number a, Number b) {
  switch (op) {
    case OP_LT:
      return a < b;
    case OP_LE:
      return a <= b;
    case OP_GT:
      return a > b;
    case OP_GE:
      return a >= b;
    case OP_EQ:
      return a == b;
    default:
      return a != b;
  }
}

// A comparison with a number as the general path (ObjCmp) makes it, where two
// unordered floats compare as equal.
inline bool CompareAsObjCmp(int op, SQFloat a, SQFloat b) {
  const int c = a < b ? -1 : a > b ? 1 : 0;
  switch (op) {
    case OP_LT:
      return c < 0;
    case OP_LE:
      return c <= 0;
    case OP_GT:
      return c > 0;
    case OP_GE:
      return c >= 0;
    case OP_EQ:
      return a == b;
    default:
      return a != b;
  }
}

// Error texts show numbers and strings by value, anything else by its type name.
static std::string CompareOperandText(const SQObject& o) {
  if (o._type == OT_STRING) return std::string(_string(o)->val, (size_t)std::min<SQInteger>(_string(o)->len, 200));
  if (o._type == OT_INTEGER || o._type == OT_FLOAT) return sq_plaintostring(o);
  return sq_typename(o._type);
}

void SQVM::RaiseIdxError(const SQObject& key) {
  RaiseError("the index '%s' does not exist", CompareOperandText(key).c_str());
}

void SQVM::RaiseCompareError(const SQObject& a, const SQObject& b) {
  RaiseError("comparison between '%s' and '%s'", CompareOperandText(a).c_str(), CompareOperandText(b).c_str());
}

void SQVM::CallErrorHandler(const SQObject& err) {
  if (errorhandler._type != OT_CLOSURE && errorhandler._type != OT_NATIVECLOSURE) return;
  Value h = errorhandler;
  Value e(err);
  Value saved = lasterror;
  const bool outer = inerrorhandler;
  inerrorhandler = true;
  Push(roottable);
  Push(e);
  Value r;
  Call(h, 2, top - 2, r, false);
  Pop(2);
  inerrorhandler = outer;
  lasterror = saved;
}

void SQVM::CallRefused(bool raiseerror) {
  if (refusedat >= 0) ReportRefusal();  // the native went on past an earlier one: it kept that
  if (cis.empty()) {
    // Nothing below to hand it to: a host's call, or a thread's start.
    if (raiseerror || reportrefusal) CallErrorHandler(lasterror);
  } else if (raiseerror) {
    refusedat = (SQInteger)cis.size() - 1;
    refusederror = lasterror;
  }
}

void SQVM::ReportRefusal() {
  refusedat = -1;
  Value err = std::move(refusederror);
  refusederror.Null();
  CallErrorHandler(err);
}

void SQVM::NativeReturns(SQInteger ciindex, bool failed) {
  if (refusedat < ciindex) return;  // a native further down made the refused call
  if (!failed) {
    ReportRefusal();
    return;
  }
  // Passed on: the script that called the native reports it if it leaves uncaught.
  refusedat = -1;
  refusederror.Null();
}

/* ---------------- outers ---------------- */
SQOuter* SQVM::FindOuter(SQInteger absidx) {
  SQOuter** pp = &openouters;
  while (*pp && (*pp)->idx > absidx) pp = &(*pp)->nextopen;
  if (*pp && (*pp)->idx == absidx) return *pp;
  SQOuter* o = new SQOuter();
  o->Link(ss);
  o->vm = this;
  o->idx = absidx;
  o->nextopen = *pp;
  *pp = o;
  return o;
}

void SQVM::CloseOuters(SQInteger fromidx) {
  while (openouters && openouters->idx >= fromidx) {
    SQOuter* o = openouters;
    openouters = o->nextopen;
    o->nextopen = nullptr;
    o->value = stack[o->idx];
    o->idx = -1;
  }
}

void SQVM::LeaveFrame() {
  SQCallInfo& ci = cis.back();
  CloseOuters(ci.base);
  for (SQInteger i = ci.base; i < top; ++i) stack[i].Null();
  top = ci.prevtop;
  SQGenerator* gen = ci.gen;
  SQInteger hold = ci.base - 1;
  SQCallInfo left = ci;
  cis.pop_back();
  ReleaseOwnedFn(left);
  if (gen) stack[hold].Null();  // may end the generator
}

// Moves n values from src to dst, leaving src null, with no count touched:
// dst must hold nothing counted (null or plain values).
static inline void MoveValuesOver(Value* dst, Value* src, SQInteger n) {
  for (SQInteger k = 0; k < n; ++k) static_cast<SQObject&>(dst[k]) = static_cast<const SQObject&>(src[k]);
  for (SQInteger k = 0; k < n; ++k) {
    src[k]._type = OT_NULL;
    src[k]._unVal.raw = nullptr;
  }
}

/* ---------------- calls ---------------- */
// A generator suspended at a yield holds its `this` weakly, so a generator kept
// in the object it walks does not keep that object alive. The weak reference waits in
// the generator while it runs: a yield and a resume only move it and count
// `this` down and up.
static SQ_FORCEINLINE void HoldThisWeakly(SQGenerator* g, Value& self) {
  if (!sq_isref(self._type)) return;
  SQObject& w = g->weakthis;
  if (w._type == OT_WEAKREF && _weakref(w)->obj._unVal.raw == self._unVal.raw) [[likely]] {
    SQRefCounted* strong = self._unVal.pRefCounted;
    static_cast<SQObject&>(self) = w;  // the generator's count on the reference moves with it
    w._type = OT_NULL;
    w._unVal.raw = nullptr;
    sq_refdec(strong);  // may end `this`, which clears the reference
    return;
  }
  g->weakthis.Null();
  self = sq_makeweakref(self);
}

bool SQVM::StartCall(SQClosure* cl, SQInteger target, SQInteger nargs, SQInteger newbase, bool& isgenerator) {
  SQFunctionProto* p = cl->proto;
  SQInteger np = p->nparameters();
  isgenerator = false;
  if (TooDeep(this) || !EnsureStack(newbase + p->stacksize + 1)) {
    RaiseError("stack overflow");
    return false;
  }
  if (nargs != np) {
    SQInteger ndef = (SQInteger)p->defaultparams.size();
    if (nargs < np && nargs >= np - ndef) {
      for (SQInteger k = nargs; k < np; ++k) stack[newbase + k] = cl->defaultparams[(size_t)(k - (np - ndef))];
    } else if (!(p->varparams && nargs > np)) {
      RaiseError("wrong number of parameters");
      return false;
    }
  }
  if (p->varparams) {
    SQInteger nv = nargs > np ? nargs - np : 0;
    SQArray* a = SQArray::Create(ss, nv);
    for (SQInteger k = 0; k < nv; ++k) a->values[(size_t)k] = std::move(stack[newbase + np + k]);
    stack[newbase + np] = Value(OT_ARRAY, a);
  }
  // A bound environment is `this` whatever the caller passed; null once it has died.
  if (cl->env._type == OT_WEAKREF) stack[newbase] = _weakref(cl->env)->obj;
  SQInteger prevtop = top;
  if (p->bgenerator) {
    SQGenerator* g = SQGenerator::Create(ss, Value(OT_CLOSURE, cl));
    Value gv(OT_GENERATOR, g);
    g->stack.resize((size_t)p->stacksize);
    // A generator that has not run yet holds `this` strongly, so
    // `foreach (v in Tree(list).walk())` walks a tree nothing else holds; it
    // lets go at its first yield.
    for (SQInteger k = 0; k < p->stacksize; ++k) g->stack[(size_t)k] = std::move(stack[newbase + k]);
    g->ip = p->instructions.data();
    isgenerator = true;
    if (debughook._type != OT_NULL && !inhook) [[unlikely]] {
      // Making the generator is a call that returns at once, at the body's first line.
      SQInteger line = p->HookLine(0);
      CallDebugHook('c', line, p);
      if (debughook._type != OT_NULL) CallDebugHook('r', line, p);
    }
    if (target >= 0)
      stack[target] = std::move(gv);
    else
      suspendvalue = std::move(gv);
    return true;
  }
  SQCallInfo ci;
  ci.ip = p->instructions.data();
  ci.fn = cl;
  ci.closure = cl;
  ci.base = newbase;
  ci.target = target;
  ci.prevtop = prevtop;
  cis.push_back(ci);
  top = newbase + p->stacksize;
  return true;
}

bool SQVM::CallNative(SQNativeClosure* nc, SQInteger nargs, SQInteger newbase, Value& ret, bool& suspend) {
  suspend = false;
  ReentryGuard rg(this);
  if (!rg.ok) {
    RaiseError("Native stack overflow");
    return false;
  }
  if ((nc->nparamscheck > 0 && nargs != nc->nparamscheck) || (nc->nparamscheck < 0 && nargs < -nc->nparamscheck)) {
    RaiseError("wrong number of parameters");
    return false;
  }
  SQInteger ntc = (SQInteger)nc->typecheck.size();
  for (SQInteger i = 0; i < nargs && i < ntc; ++i) {
    SQInteger mask = nc->typecheck[(size_t)i];
    if (mask != -1 && !(stack[newbase + i]._type & mask & 0x00FFFFFF)) {
      // The expected types are named in type order, joined with '|'.
      static const SQObjectType kTypes[] = {
          OT_NULL,    OT_INTEGER,       OT_FLOAT,     OT_BOOL,        OT_STRING, OT_TABLE,     OT_ARRAY, OT_USERDATA,
          OT_CLOSURE, OT_NATIVECLOSURE, OT_GENERATOR, OT_USERPOINTER, OT_THREAD, OT_FUNCPROTO, OT_CLASS, OT_INSTANCE};
      std::string expected;
      for (SQObjectType t : kTypes) {
        if (!(mask & t & 0x00FFFFFF)) continue;
        if (!expected.empty()) expected += '|';
        expected += sq_typename(t);
      }
      RaiseError("parameter %d has an invalid type '%s' ; expected: '%s'", (int)i,
                 sq_typename(stack[newbase + i]._type), expected.c_str());
      return false;
    }
  }
  if (TooDeep(this) || !EnsureStack(newbase + nargs + (SQInteger)nc->outervalues.size() + 32)) {
    RaiseError("stack overflow");
    return false;
  }
  SQInteger prevtop = top;
  top = newbase + nargs;
  for (auto& o : nc->outervalues) stack[top++] = o;
  // A bound environment is `this` whatever the caller passed; null once it has died.
  if (nc->env._type == OT_WEAKREF) stack[newbase] = _weakref(nc->env)->obj;
  SQCallInfo ci;
  ci.fn = nc;
  ci.base = newbase;
  ci.prevtop = prevtop;
  cis.push_back(ci);
  size_t myci = cis.size();
  ++nnativecalls;
  SQInteger r;
  try {
    r = nc->function(this);
  } catch (const std::bad_alloc&) {
    // A script asking for an absurd size (array(1e9)) fails instead of ending the process.
    r = sq_throwerror(this, "out of memory");
  }
  --nnativecalls;
  // A native that left extra frames behind (misuse) is cut back here.
  while (cis.size() > myci) LeaveFrame();
  if (refusedat >= 0) [[unlikely]]
    NativeReturns((SQInteger)myci - 1, r < 0 && r != SQ_SUSPEND_FLAG);
  bool ok = true;
  if (r == SQ_SUSPEND_FLAG) {
    suspend = true;
    ret = suspendvalue;
    suspendvalue.Null();
  } else if (r < 0) {
    ok = false;
  } else {
    if (r > 0 && top > newbase)
      ret = stack[top - 1];
    else
      ret.Null();
  }
  SQCallInfo& c = cis.back();
  for (SQInteger i = c.base; i < top; ++i) stack[i].Null();
  top = c.prevtop;
  cis.pop_back();
  return ok;
}

bool SQVM::Call(const SQObject& callee, SQInteger nargs, SQInteger stackbase, Value& ret, bool raiseerror) {
  switch (callee._type) {
    case OT_CLOSURE:
      return Execute(callee, nargs, stackbase, ret, raiseerror);
    case OT_NATIVECLOSURE: {
      bool susp;
      bool ok = CallNative(_nativeclosure(callee), nargs, stackbase, ret, susp);
      if (susp) {
        RaiseError("cannot suspend through native calls/metamethods");
        return false;
      }
      return ok;
    }
    case OT_CLASS: {
      Value inst, ctor;
      if (!CreateInstance(_class(callee), inst, ctor)) return false;
      if (ctor._type != OT_NULL) {
        stack[stackbase] = inst;
        Value r;
        if (!Call(ctor, nargs, stackbase, r, raiseerror)) return false;
      }
      ret = inst;
      return true;
    }
    case OT_TABLE:
    case OT_INSTANCE:
    case OT_USERDATA: {
      Value mm;
      if (GetMetaMethod(callee, MT_CALL, mm)) {
        Value self(callee);
        SQInteger base = top;
        Push(self);
        for (SQInteger i = 0; i < nargs; ++i) Push(Value(stack[stackbase + i]));
        bool ok = Call(mm, nargs + 1, base, ret, raiseerror);
        Pop(nargs + 1);
        return ok;
      }
      break;
    }
    default:
      break;
  }
  RaiseError("attempt to call '%s'", sq_typename(callee._type));
  return false;
}

bool SQVM::CallMetaMethod(const Value& closure, SQInteger nargs, Value& ret) {
  // The metamethod's error is reported, if at all, by the code that applied the operator.
  bool ok = Call(closure, nargs, top - nargs, ret, false);
  Pop(nargs);
  return ok;
}

bool SQVM::Resume(SQGenerator* gen, Value& ret, bool raiseerror) {
  if (gen->state == SQGenerator::Dead) {
    RaiseError("resuming dead generator");
    return false;
  }
  if (gen->state == SQGenerator::Running) {
    RaiseError("resuming active generator");
    return false;
  }
  Value hold(OT_GENERATOR, gen);
  SQInteger prevtop = top;
  if (!EnterGenerator(gen, -1, true, false)) return false;
  bool ok = Execute(gen->closure, 0, prevtop + 1, ret, raiseerror, ET_RESUME_GENERATOR);
  if (!ok) gen->state = SQGenerator::Dead;
  stack[prevtop].Null();
  top = prevtop;
  return ok;
}

bool SQVM::EnterGenerator(SQGenerator* gen, SQInteger target, bool root, bool foreach) {
  SQClosure* cl = _closure(gen->closure);
  SQInteger prevtop = top;
  if (!EnsureStack(top + 1 + cl->proto->stacksize + 1) || TooDeep(this)) {
    RaiseError("stack overflow");
    return false;
  }
  stack[top] = Value(OT_GENERATOR, gen);
  SQInteger newbase = top + 1;
  // The saved registers keep their slots in the generator (all null while it runs).
  // One pass: each slot is released, then filled (this runs on every resume).
  const SQInteger n = (SQInteger)gen->stack.size();
  Value* dst = stack + newbase;
  Value* src = gen->stack.data();
  for (SQInteger k = 0; k < n; ++k) {
    if (sq_isref(dst[k]._type)) [[unlikely]]
      dst[k].Null();
    static_cast<SQObject&>(dst[k]) = static_cast<const SQObject&>(src[k]);
    src[k]._type = OT_NULL;
    src[k]._unVal.raw = nullptr;
  }
  // A running generator holds its `this` strongly again (null if it has gone).
  if (n > 0 && stack[newbase]._type == OT_WEAKREF) {
    // The reference moves to the generator (which holds none while suspended).
    SQObject& self = stack[newbase];
    static_cast<SQObject&>(gen->weakthis) = self;
    self = _weakref(self)->obj;
    if (sq_isref(self._type)) sq_refinc(self._unVal.pRefCounted);
  }
  SQCallInfo& ci = cis.emplace_back();
  ci.ip = gen->ip;
  ci.fn = cl;
  ci.closure = cl;
  ci.base = newbase;
  ci.target = target;
  ci.prevtop = prevtop;
  ci.gen = gen;
  ci.root = root;
  ci.foreach = foreach;
  top = newbase + cl->proto->stacksize;
  if (!gen->traps.empty()) {
    for (auto& t : gen->traps) traps.push_back({(SQInteger)cis.size() - 1, t.catchip, newbase, t.target});
    gen->traps.clear();
  }
  if (!gen->parked.empty()) {
    // Parked outers become open again at the frame's new place (above every other open outer).
    std::vector<SQOuter*> parked;
    parked.swap(gen->parked);
    std::sort(parked.begin(), parked.end(), [](SQOuter* a, SQOuter* b) { return a->idx < b->idx; });
    for (SQOuter* o : parked) {
      o->gen = nullptr;
      o->vm = this;
      o->idx += newbase;
      o->nextopen = openouters;
      openouters = o;
    }
  }
  gen->state = SQGenerator::Running;
  return true;
}

void SQVM::LeaveGenerator(size_t entrytraps) {
  // The yield's return event; here rather than in the loop, whose code
  // it would make slower.
  if (debughook._type != OT_NULL && !inhook) [[unlikely]] {
    const SQCallInfo& c = cis.back();
    const SQFunctionProto* p = c.closure->proto;
    HookReturn(p->HookLine(c.gen->ip - p->instructions.data()));
  }
  SQCallInfo& ci = cis.back();
  SQGenerator* g = ci.gen;
  SQInteger sz = ci.closure->proto->stacksize;
  if (g->stack.size() != (size_t)sz) {  // first yield: null slots to move into
    g->stack.clear();
    g->stack.resize((size_t)sz);
  }
  MoveValuesOver(g->stack.data(), stack + ci.base, sz);
  // Captured locals follow the frame into the generator instead of being closed.
  while (openouters && openouters->idx >= ci.base) {
    SQOuter* o = openouters;
    openouters = o->nextopen;
    o->nextopen = nullptr;
    if (o->idx >= ci.base + sz) {
      o->value = stack[o->idx];
      o->idx = -1;
      continue;
    }
    o->idx -= ci.base;
    o->gen = g;
    g->parked.push_back(o);
  }
  SQInteger me = (SQInteger)cis.size() - 1;
  if (traps.size() > entrytraps && traps.back().ciindex >= me) {
    std::vector<SQGenerator::SavedTrap> saved;
    while (traps.size() > entrytraps && traps.back().ciindex >= me) {
      saved.insert(saved.begin(), {traps.back().catchip, traps.back().target});
      traps.pop_back();
    }
    g->traps = std::move(saved);
  }
  g->state = SQGenerator::Suspended;
  // The frame's registers are null now, and its outers gone: what is left of LeaveFrame.
  for (SQInteger k = ci.base + sz; k < top; ++k) stack[k].Null();
  top = ci.prevtop;
  SQInteger hold = ci.base - 1;
  cis.pop_back();
  HoldThisWeakly(g, g->stack[0]);  // may end `this`; the generator is still held
  stack[hold].Null();              // may end the generator
}

// Replaces the frame on top by a call of cl, its arguments in the registers
// from fnreg + 1. False (error set, the frame left to report from) when the
// call cannot start.
bool SQVM::TailCall(SQClosure* cl, SQInteger fnreg, SQInteger nargs) {
  SQCallInfo saved = cis.back();
  const SQInteger base = saved.base;
  // A generator ends here as at a return. The callee takes its place: the
  // slot below keeps the dead generator until the callee returns, and that
  // return finishes the resume or the foreach as the generator's would.
  if (saved.gen) saved.gen->state = SQGenerator::Dead;
  if (openouters && openouters->idx >= base) CloseOuters(base);
  const SQInteger src = base + fnreg + 1;
  Value clv(OT_CLOSURE, cl);  // held: the old frame's registers, which hold it, go
  for (SQInteger k = 0; k < nargs; ++k) stack[base + k] = std::move(stack[src + k]);
  // The frame a native called, or a generator's, keeps the closure itself:
  // the slot below is not the caller's callee slot.
  const bool ownsfn = saved.root || saved.gen;
  if (!ownsfn) stack[base - 1] = clv;
  for (SQInteger k = base + nargs; k < top; ++k) stack[k].Null();
  top = base + nargs;
  cis.pop_back();
  bool isgen;
  if (!StartCall(cl, saved.target, nargs, base, isgen)) {
    cis.push_back(saved);
    return false;
  }
  SQCallInfo& c = cis.back();
  c.prevtop = saved.prevtop;
  if (ownsfn) {
    c.root = saved.root;
    c.gen = saved.gen;
    c.foreach = saved.foreach;
    c.ownsfn = true;
    sq_refinc(cl);
    ReleaseOwnedFn(saved);  // the replaced closure's code is not read again
  }
  return true;
}

/* ---------------- object protocol ---------------- */
bool SQVM::GetMetaMethod(const SQObject& o, SQMetaMethod mm, Value& closure) {
  switch (o._type) {
    case OT_TABLE:
    case OT_USERDATA: {
      // Operators and the rest look in the object's own delegate only; a read or write that
      // missed the whole delegate chain asks the chain for _get/_set.
      SQTable* d = o._type == OT_TABLE ? _table(o)->delegate : _userdata(o)->delegate;
      if (mm != MT_GET && mm != MT_SET) return d && d->mmkeys && d->Get(ss->metamethodnames[mm], closure);
      for (; d; d = d->delegate)
        if (d->mmkeys && d->Get(ss->metamethodnames[mm], closure)) return true;
      return false;
    }
    case OT_INSTANCE:
      closure = _instance(o)->cls->metamethods[mm];
      return closure._type != OT_NULL;
    case OT_CLASS:
      closure = _class(o)->metamethods[mm];
      return closure._type != OT_NULL;
    default:
      return false;
  }
}

bool SQVM::GetDefaultDelegate(const SQObject& self, const SQObject& key, Value& dest) {
  const Value* dd = nullptr;
  switch (self._type) {
    case OT_TABLE:
      dd = &ss->table_ddel;
      break;
    case OT_ARRAY:
      dd = &ss->array_ddel;
      break;
    case OT_STRING:
      dd = &ss->string_ddel;
      break;
    case OT_INTEGER:
    case OT_FLOAT:
    case OT_BOOL:
      dd = &ss->number_ddel;
      break;
    case OT_CLOSURE:
    case OT_NATIVECLOSURE:
      dd = &ss->closure_ddel;
      break;
    case OT_GENERATOR:
      dd = &ss->generator_ddel;
      break;
    case OT_THREAD:
      dd = &ss->thread_ddel;
      break;
    case OT_CLASS:
      dd = &ss->class_ddel;
      break;
    case OT_INSTANCE:
      dd = &ss->instance_ddel;
      break;
    case OT_WEAKREF:
      dd = &ss->weakref_ddel;
      break;
    default:
      return false;
  }
  if (dd->_type != OT_TABLE) return false;
  return _table(*dd)->Get(key, dest);
}

static int GetImpl(SQVM* v, const SQObject& self, const SQObject& key, Value& dest, bool raw, bool ddel, int depth);

static int FallbackGet(SQVM* v, const SQObject& self, const SQObject& key, Value& dest) {
  Value mm;
  if (!v->GetMetaMethod(self, MT_GET, mm)) return GET_NOTFOUND;
  Value s(self), k(key);
  v->Push(s);
  v->Push(k);
  v->lasterror.Null();
  if (v->CallMetaMethod(mm, 2, dest)) return GET_OK;
  // A _get that throws null reports a clean miss.
  return v->lasterror._type == OT_NULL ? GET_NOTFOUND : GET_ERROR;
}

// A member the instance's class reads natively (sqnativemember.h): found in the class's
// accessor table or its delegates (no script runs, so the chain needs no references), and
// read without calling _get.
static bool NativeMemberGet(const SQInstance* inst, const SQObject& key, Value& dest) {
  const SQClass* cls = inst->cls;
  if (!cls->nativeread || key._type != OT_STRING || cls->metamethods[MT_GET]._unVal.raw != cls->nativeget) return false;
  Value found;
  int level = 0;
  for (const SQTable* t = _table(cls->nativemembers); t && level < 64; t = t->delegate, ++level) {
    if (!t->Get(key, found)) continue;
    if (found._type != OT_USERDATA || _userdata(found)->typetag != cls->nativetag) return false;
    SQObject out;
    out._type = OT_NULL;
    out._unVal.raw = nullptr;
    if (!cls->nativeread(_userdata(found)->data, inst->up, &out)) return false;
    switch (out._type) {
      case OT_INTEGER:
        dest = Value::Int(out._unVal.nInteger);
        return true;
      case OT_FLOAT:
        dest = Value::Float(out._unVal.fFloat);
        return true;
      case OT_BOOL:
        dest = Value::Bool(out._unVal.nInteger != 0);
        return true;
      default:
        return false;
    }
  }
  return false;
}

// The interpreter's read of an instance member by a constant name: a plain member, else
// (the class has no such member) one the class reads natively, as GetImpl would find it
// next. False leaves the read to the general path.
static inline bool FastInstanceGet(const SQInstance* inst, const SQObject& key, Value& dest) {
  SQInteger e;
  if (inst->cls->FindMember(key, e)) return inst->GetPlainEntry(e, dest);
  return inst->cls->nativeread && NativeMemberGet(inst, key, dest);
}

static int GetImpl(SQVM* v, const SQObject& self, const SQObject& key, Value& dest, bool raw, bool ddel, int depth) {
  switch (self._type) {
    case OT_TABLE: {
      SQTable* t = _table(self);
      if (t->Get(key, dest)) return GET_OK;
      if (raw) return GET_NOTFOUND;
      // The delegate chain, at most 64 deep. A raw read runs no script, so the chain cannot
      // change during the walk and needs no references of its own.
      int level = depth;
      bool mm = false;  // a delegate that may hold _get was passed
      SQTable* d = t->delegate;
      for (; d && level < 64; d = d->delegate, ++level) {
        if (d->Get(key, dest)) return GET_OK;
        mm |= d->mmkeys;
      }
      if (depth == 0) {
        // The default delegate's methods (len, rawget...) come before a delegate's _get.
        if (ddel && v->GetDefaultDelegate(self, key, dest)) return GET_OK;
        // No delegate can hold _get when the walk saw the whole chain and none that could.
        if (!mm && !d) return GET_NOTFOUND;
        int r = FallbackGet(v, self, key, dest);
        if (r != GET_NOTFOUND) return r;
      }
      return GET_NOTFOUND;  // the default delegate has been asked (or was not to be)
    }
    case OT_ARRAY:
      if (key._type == OT_INTEGER || key._type == OT_FLOAT) {
        SQInteger i = sq_tointv(key);
        auto& vals = _array(self)->values;
        if (i >= 0 && (size_t)i < vals.size()) {
          sq_getreal(dest, vals[(size_t)i]);
          return GET_OK;
        }
        return GET_NOTFOUND;
      }
      break;
    case OT_STRING:
      if (key._type == OT_INTEGER || key._type == OT_FLOAT) {
        SQInteger i = sq_tointv(key);
        SQString* s = _string(self);
        if (i >= 0 && i < s->len) {
          dest = Value::Int((SQInteger)(signed char)s->val[i]);
          return GET_OK;
        }
        return GET_NOTFOUND;
      }
      break;
    case OT_INSTANCE:
      if (_instance(self)->Get(key, dest)) return GET_OK;
      if (!raw) {
        if (NativeMemberGet(_instance(self), key, dest)) return GET_OK;
        int r = FallbackGet(v, self, key, dest);
        if (r != GET_NOTFOUND) return r;
      }
      break;
    case OT_CLASS:
      if (_class(self)->Get(key, dest)) return GET_OK;
      break;
    case OT_USERDATA:
      if (!raw) {
        if (_userdata(self)->delegate) {
          Value d(OT_TABLE, _userdata(self)->delegate);
          int r = GetImpl(v, d, key, dest, false, false, depth + 1);
          if (r != GET_NOTFOUND) return r;
        }
        int r = FallbackGet(v, self, key, dest);
        if (r != GET_NOTFOUND) return r;
      }
      break;
    default:
      break;
  }
  if (ddel && !raw && v->GetDefaultDelegate(self, key, dest)) return GET_OK;
  return GET_NOTFOUND;
}

bool SQVM::Get(const SQObject& self, const SQObject& key, Value& dest, bool raw, bool ddel) {
  int r = GetImpl(this, self, key, dest, raw, ddel, 0);
  if (r == GET_OK) return true;
  if (r == GET_NOTFOUND) RaiseIdxError(key);
  return false;
}

bool SQVM::GetQuiet(const SQObject& self, const SQObject& key, Value& dest) {
  return GetImpl(this, self, key, dest, false, true, 0) == GET_OK;
}

bool SQVM::GetGlobal(const SQObject& self, const SQObject& key, Value& dest) {
  int r = GetImpl(this, self, key, dest, false, true, 0);
  if (r == GET_OK) return true;
  if (r == GET_ERROR) return false;
  if (roottable._type == OT_TABLE && !(self._type == OT_TABLE && _table(self) == _table(roottable))) {
    r = GetImpl(this, roottable, key, dest, false, false, 0);
    if (r == GET_OK) return true;
    if (r == GET_ERROR) return false;
  }
  RaiseIdxError(key);
  return false;
}

static int SetImpl(SQVM* v, const SQObject& self, const SQObject& key, const SQObject& val, bool raw, int depth = 0) {
  switch (self._type) {
    case OT_TABLE:
      if (_table(self)->Set(key, val)) return GET_OK;
      // A key found only in a delegate is updated there.
      if (!raw && _table(self)->delegate && depth < 64) {
        Value d(OT_TABLE, _table(self)->delegate);
        int r = SetImpl(v, d, key, val, false, depth + 1);
        if (r != GET_NOTFOUND) return r;
      }
      if (depth > 0) return GET_NOTFOUND;
      break;
    case OT_ARRAY:
      if (key._type == OT_INTEGER || key._type == OT_FLOAT) {
        SQInteger i = sq_tointv(key);
        auto& vals = _array(self)->values;
        if (i >= 0 && (size_t)i < vals.size()) {
          vals[(size_t)i] = val;
          return GET_OK;
        }
      }
      return GET_NOTFOUND;
    case OT_INSTANCE:
      if (_instance(self)->Set(key, val)) return GET_OK;
      break;
    case OT_USERDATA:
      break;
    default:
      // Classes, strings and the rest take no assignments.
      v->RaiseError("trying to set '%s'", sq_typename(self._type));
      return GET_ERROR;
  }
  if (raw) return GET_NOTFOUND;
  Value mm;
  if (v->GetMetaMethod(self, MT_SET, mm)) {
    Value s(self), k(key), vv(val), r;
    v->Push(s);
    v->Push(k);
    v->Push(vv);
    v->lasterror.Null();
    if (v->CallMetaMethod(mm, 3, r)) return GET_OK;
    return v->lasterror._type == OT_NULL ? GET_NOTFOUND : GET_ERROR;
  }
  return GET_NOTFOUND;
}

bool SQVM::Set(const SQObject& self, const SQObject& key, const SQObject& val, bool raw) {
  if (key._type == OT_NULL) {
    RaiseError("null cannot be used as index");
    return false;
  }
  int r = SetImpl(this, self, key, val, raw);
  if (r == GET_OK) return true;
  if (r == GET_NOTFOUND) RaiseIdxError(key);
  return false;
}

bool SQVM::SetGlobal(const SQObject& self, const SQObject& key, const SQObject& val) {
  int r = SetImpl(this, self, key, val, false);
  if (r == GET_OK) return true;
  if (r == GET_ERROR) return false;
  if (roottable._type == OT_TABLE && _table(roottable)->Set(key, val)) return true;
  RaiseIdxError(key);
  return false;
}

bool SQVM::NewSlot(const SQObject& self, const SQObject& key, const SQObject& val, bool bstatic, bool raw) {
  if (key._type == OT_NULL) {
    RaiseError("null cannot be used as index");
    return false;
  }
  switch (self._type) {
    case OT_TABLE: {
      Value mm;
      // _newslot only hears of keys the table does not have yet.
      if (!raw && GetMetaMethod(self, MT_NEWSLOT, mm) && !_table(self)->Find(key)) {
        Value s(self), k(key), vv(val), r;
        Push(s);
        Push(k);
        Push(vv);
        return CallMetaMethod(mm, 3, r);
      }
      _table(self)->NewSlot(key, val);
      return true;
    }
    case OT_CLASS:
      if (!_class(self)->NewSlot(ss, key, val, bstatic)) {
        RaiseError("trying to modify a class that has already been instantiated");
        return false;
      }
      return true;
    case OT_INSTANCE: {
      Value mm;
      if (!raw && GetMetaMethod(self, MT_NEWSLOT, mm)) {
        Value s(self), k(key), vv(val), r;
        Push(s);
        Push(k);
        Push(vv);
        return CallMetaMethod(mm, 3, r);
      }
      RaiseError("class instances do not support the new slot operator");
      return false;
    }
    default:
      RaiseError("indexing %s with %s", sq_typename(self._type), sq_typename(key._type));
      return false;
  }
}

bool SQVM::NewMember(const SQObject& cls, const SQObject& key, const SQObject& val, const SQObject& attrs, bool bstatic,
                     bool raw) {
  Value cv(cls), kv(key), vv(val), av(attrs);
  Value mm = _class(cv)->metamethods[MT_NEWMEMBER];
  if (!raw && mm._type != OT_NULL) {
    // Both (key, value, isstatic) and (key, value, attributes, isstatic) handlers are accepted.
    bool withattrs = !(mm._type == OT_CLOSURE && _closure(mm)->proto->nparameters() == 4);
    Value r;
    Push(cv);
    Push(kv);
    Push(vv);
    if (withattrs) Push(av);
    Push(Value::Bool(bstatic));
    return CallMetaMethod(mm, withattrs ? 5 : 4, r);
  }
  if (!NewSlot(cv, kv, vv, bstatic)) return false;
  if (av._type != OT_NULL) _class(cv)->SetAttributes(kv, av);
  return true;
}

bool SQVM::DeleteSlot(const SQObject& self, const SQObject& key, Value& res, bool raw) {
  switch (self._type) {
    case OT_TABLE:
    case OT_INSTANCE:
    case OT_USERDATA: {
      Value mm;
      if (!raw && GetMetaMethod(self, MT_DELSLOT, mm)) {
        Value s(self), k(key);
        Push(s);
        Push(k);
        return CallMetaMethod(mm, 2, res);
      }
      if (self._type == OT_TABLE) {
        if (!_table(self)->Remove(key, &res)) {
          RaiseIdxError(key);
          return false;
        }
        return true;
      }
      RaiseError("cannot delete a slot from %s", sq_typename(self._type));
      return false;
    }
    default:
      RaiseError("attempt to delete a slot from a %s", sq_typename(self._type));
      return false;
  }
}

bool SQVM::ToString(const SQObject& o, Value& res) {
  if (o._type == OT_STRING) {
    res = o;
    return true;
  }
  Value mm;
  if ((o._type == OT_INSTANCE || o._type == OT_TABLE || o._type == OT_USERDATA) && GetMetaMethod(o, MT_TOSTRING, mm)) {
    Value s(o);
    Push(s);
    if (!CallMetaMethod(mm, 1, res)) return false;
    if (res._type == OT_STRING) return true;
    // A _tostring that returns no string leaves the plain form of the object.
    std::string str = sq_plaintostring(s);
    res = ss->Str(str.data(), (SQInteger)str.size());
    return true;
  }
  std::string str = sq_plaintostring(o);
  res = ss->Str(str.data(), (SQInteger)str.size());
  return true;
}

bool SQVM::TypeOf(const SQObject& o, Value& res) {
  Value mm;
  if ((o._type == OT_INSTANCE || o._type == OT_TABLE || o._type == OT_USERDATA) && GetMetaMethod(o, MT_TYPEOF, mm)) {
    Value s(o);
    Push(s);
    return CallMetaMethod(mm, 1, res);
  }
  res = ss->Str(sq_typename(o._type));
  return true;
}

bool SQVM::Arith(SQOpcode op, Value& dest, const SQObject& a, const SQObject& b) {
  SQObjectType ta = a._type, tb = b._type;
  if (ta == OT_INTEGER && tb == OT_INTEGER) {
    SQInteger x = a._unVal.nInteger, y = b._unVal.nInteger;
    switch (op) {
      case OP_ADD:
        dest.SetInt(sq_iadd(x, y));
        return true;
      case OP_SUB:
        dest.SetInt(sq_isub(x, y));
        return true;
      case OP_MUL:
        dest.SetInt(sq_imul(x, y));
        return true;
      case OP_DIV:
        if (y == 0) {
          RaiseError("division by zero");
          return false;
        }
        dest.SetInt(y == -1 ? sq_isub(0, x) : x / y);
        return true;
      case OP_MOD:
        if (y == 0) {
          RaiseError("modulo by zero");
          return false;
        }
        dest.SetInt(y == -1 ? 0 : x % y);
        return true;
      default:
        break;
    }
  } else if ((ta & SQOBJECT_NUMERIC) && (tb & SQOBJECT_NUMERIC)) {
    SQFloat x = sq_tofloatv(a), y = sq_tofloatv(b);
    switch (op) {
      case OP_ADD:
        dest.SetFloat(x + y);
        return true;
      case OP_SUB:
        dest.SetFloat(x - y);
        return true;
      case OP_MUL:
        dest.SetFloat(x * y);
        return true;
      case OP_DIV:
        dest.SetFloat(x / y);
        return true;
      case OP_MOD:
        dest.SetFloat(std::fmod(x, y));
        return true;
      default:
        break;
    }
  }
  if (op == OP_ADD && (ta == OT_STRING || tb == OT_STRING)) {
    // Numbers are formatted straight into the result so only the final string is interned.
    char num[2][64];
    const char* part[2];
    SQInteger len[2];
    Value keep[2];
    const SQObject* in[2] = {&a, &b};
    for (int k = 0; k < 2; ++k) {
      const SQObject& o = *in[k];
      switch (o._type) {
        case OT_STRING:
          part[k] = _string(o)->val;
          len[k] = _string(o)->len;
          break;
        case OT_INTEGER: {
          // Hand-rolled: formatting integers dominates building string keys.
          uint32_t u = o._unVal.nInteger < 0 ? 0u - (uint32_t)o._unVal.nInteger : (uint32_t)o._unVal.nInteger;
          char* end = num[k] + sizeof num[k];
          char* q = end;
          do {
            *--q = (char)('0' + u % 10);
            u /= 10;
          } while (u);
          if (o._unVal.nInteger < 0) *--q = '-';
          part[k] = q;
          len[k] = end - q;
          break;
        }
        case OT_FLOAT:
          len[k] = std::snprintf(num[k], sizeof num[k], "%g", (double)o._unVal.fFloat);
          part[k] = num[k];
          break;
        default:
          if (!ToString(o, keep[k])) return false;
          part[k] = _string(keep[k])->val;
          len[k] = _string(keep[k])->len;
      }
    }
    if ((int64_t)len[0] + len[1] > kMaxStringLength) {
      RaiseError("string too long");
      return false;
    }
    try {
      dest = Value(OT_STRING, ss->Concat(part[0], len[0], part[1], len[1]));
    } catch (const std::bad_alloc&) {
      RaiseError("out of memory");
      return false;
    }
    return true;
  }
  if (ta == OT_TABLE || ta == OT_INSTANCE || ta == OT_USERDATA) {
    SQMetaMethod mmi = op == OP_ADD   ? MT_ADD
                       : op == OP_SUB ? MT_SUB
                       : op == OP_MUL ? MT_MUL
                       : op == OP_DIV ? MT_DIV
                                      : MT_MODULO;
    Value mm;
    if (GetMetaMethod(a, mmi, mm)) {
      Value s(a), o(b), r;
      Push(s);
      Push(o);
      if (!CallMetaMethod(mm, 2, r)) return false;
      dest = std::move(r);
      return true;
    }
  }
  static const char kOps[] = {'+', '-', '*', '/', '%'};
  RaiseError("arith op %c on between '%s' and '%s'", kOps[op - OP_ADD], sq_typename(ta), sq_typename(tb));
  return false;
}

bool SQVM::BitOp(SQOpcode op, Value& dest, const SQObject& a, const SQObject& b) {
  if (a._type != OT_INTEGER || b._type != OT_INTEGER) {
    RaiseError("bitwise op between '%s' and '%s'", sq_typename(a._type), sq_typename(b._type));
    return false;
  }
  uint32_t x = (uint32_t)a._unVal.nInteger, y = (uint32_t)b._unVal.nInteger;
  switch (op) {
    case OP_BAND:
      dest.SetInt((SQInteger)(x & y));
      break;
    case OP_BOR:
      dest.SetInt((SQInteger)(x | y));
      break;
    case OP_BXOR:
      dest.SetInt((SQInteger)(x ^ y));
      break;
    case OP_SHL:
      dest.SetInt((SQInteger)(x << (y & 31)));
      break;
    case OP_SHR:
      dest.SetInt(a._unVal.nInteger >> (y & 31));
      break;
    case OP_USHR:
      dest.SetInt((SQInteger)(x >> (y & 31)));
      break;
    default:
      break;
  }
  return true;
}

bool SQVM::Unm(Value& dest, const SQObject& a) {
  switch (a._type) {
    case OT_INTEGER:
      dest.SetInt(sq_isub(0, a._unVal.nInteger));
      return true;
    case OT_FLOAT:
      dest.SetFloat(-a._unVal.fFloat);
      return true;
    case OT_TABLE:
    case OT_INSTANCE:
    case OT_USERDATA: {
      Value mm;
      if (GetMetaMethod(a, MT_UNM, mm)) {
        Value s(a), r;
        Push(s);
        if (!CallMetaMethod(mm, 1, r)) return false;
        dest = std::move(r);
        return true;
      }
      break;
    }
    default:
      break;
  }
  RaiseError("attempt to negate a %s", sq_typename(a._type));
  return false;
}

bool sq_isequal(const SQObject& a, const SQObject& b) {
  if (a._type == b._type) {
    switch (a._type) {
      case OT_INTEGER:
      case OT_BOOL:
        return a._unVal.nInteger == b._unVal.nInteger;
      case OT_FLOAT:
        return a._unVal.fFloat == b._unVal.fFloat;
      case OT_NULL:
        return true;
      default:
        return a._unVal.raw == b._unVal.raw;
    }
  }
  if ((a._type & SQOBJECT_NUMERIC) && (b._type & SQOBJECT_NUMERIC)) return sq_tofloatv(a) == sq_tofloatv(b);
  return false;
}

bool SQVM::ObjCmp(const SQObject& a, const SQObject& b, SQInteger& res) {
  if (a._type == OT_INTEGER && b._type == OT_INTEGER) {
    res = a._unVal.nInteger < b._unVal.nInteger ? -1 : a._unVal.nInteger > b._unVal.nInteger ? 1 : 0;
    return true;
  }
  if ((a._type & SQOBJECT_NUMERIC) && (b._type & SQOBJECT_NUMERIC)) {
    SQFloat x = sq_tofloatv(a), y = sq_tofloatv(b);
    res = x < y ? -1 : x > y ? 1 : 0;
    return true;
  }
  if (a._type == OT_STRING && b._type == OT_STRING) {
    SQString* x = _string(a);
    SQString* y = _string(b);
    int c = std::memcmp(x->val, y->val, (size_t)(x->len < y->len ? x->len : y->len));
    res = c < 0 ? -1 : c > 0 ? 1 : x->len < y->len ? -1 : x->len > y->len ? 1 : 0;
    return true;
  }
  if (a._type == b._type) {
    Value mm;
    if (a._unVal.raw == b._unVal.raw) {
      res = 0;
      return true;
    }
    if ((a._type == OT_TABLE || a._type == OT_INSTANCE || a._type == OT_USERDATA) && GetMetaMethod(a, MT_CMP, mm)) {
      Value s(a), o(b), r;
      Push(s);
      Push(o);
      if (!CallMetaMethod(mm, 2, r)) return false;
      if (r._type != OT_INTEGER) {
        RaiseError("_cmp must return an integer");
        return false;
      }
      res = sq_tointv(r);
      return true;
    }
    if (a._type == OT_NULL || a._type == OT_BOOL) {
      res = a._unVal.nInteger < b._unVal.nInteger ? -1 : a._unVal.nInteger > b._unVal.nInteger ? 1 : 0;
      return true;
    }
    // Other objects without a comparison order by address.
    res = (uintptr_t)a._unVal.raw < (uintptr_t)b._unVal.raw ? -1 : 1;
    return true;
  }
  // null orders below every other value.
  if (a._type == OT_NULL) {
    res = -1;
    return true;
  }
  if (b._type == OT_NULL) {
    res = 1;
    return true;
  }
  RaiseCompareError(a, b);
  return false;
}

bool SQVM::CmpOp(SQOpcode op, const SQObject& a, const SQObject& b, bool& res) {
  if (op == OP_EQ) {
    res = sq_isequal(a, b);
    return true;
  }
  if (op == OP_NE) {
    res = !sq_isequal(a, b);
    return true;
  }
  SQInteger c;
  if (!ObjCmp(a, b, c)) return false;
  switch (op) {
    case OP_LT:
      res = c < 0;
      break;
    case OP_LE:
      res = c <= 0;
      break;
    case OP_GT:
      res = c > 0;
      break;
    case OP_GE:
      res = c >= 0;
      break;
    default:
      res = false;
  }
  return true;
}

bool SQVM::Clone(const SQObject& o, Value& res) {
  switch (o._type) {
    case OT_TABLE: {
      Value n(OT_TABLE, _table(o)->CloneTable());
      Value mm;
      if (GetMetaMethod(n, MT_CLONED, mm)) {
        Value orig(o), r;
        Push(n);
        Push(orig);
        if (!CallMetaMethod(mm, 2, r)) return false;
      }
      res = std::move(n);
      return true;
    }
    case OT_ARRAY: {
      SQArray* a = SQArray::Create(ss, 0);
      a->values = _array(o)->values;
      res = Value(OT_ARRAY, a);
      return true;
    }
    case OT_INSTANCE: {
      SQInstance* src = _instance(o);
      SQInstance* n = SQInstance::Create(ss, src->cls);
      Value nv(OT_INSTANCE, n);
      for (size_t k = 0; k < n->values.size() && k < src->values.size(); ++k) n->values[k] = src->values[k];
      Value mm;
      if (GetMetaMethod(nv, MT_CLONED, mm)) {
        Value orig(o), r;
        Push(nv);
        Push(orig);
        if (!CallMetaMethod(mm, 2, r)) return false;
      }
      res = std::move(nv);
      return true;
    }
    case OT_CLOSURE:
    case OT_NATIVECLOSURE:
    case OT_GENERATOR:
    case OT_CLASS:
    case OT_THREAD:
    case OT_USERDATA:
      RaiseError("cloning a %s", sq_typename(o._type));
      return false;
    default:
      RaiseError("cloning a %s", sq_typename(o._type));
      return false;
  }
}

bool SQVM::InstanceOf(const SQObject& a, const SQObject& cls, bool& res) {
  if (cls._type != OT_CLASS) {
    // The right operand is named first.
    RaiseError("cannot apply instanceof between a %s and a %s", sq_typename(cls._type), sq_typename(a._type));
    return false;
  }
  res = a._type == OT_INSTANCE && _instance(a)->InstanceOf(_class(cls));
  return true;
}

bool SQVM::Exists(const SQObject& obj, const SQObject& key, bool& res) {
  Value tmp;
  switch (obj._type) {
    case OT_TABLE:
    case OT_INSTANCE:
    case OT_CLASS:
    case OT_ARRAY:
    case OT_STRING:
    case OT_USERDATA: {
      // `in` looks at the object itself: no delegates, no _get.
      int r = GetImpl(this, obj, key, tmp, true, false, 0);
      if (r == GET_ERROR) return false;
      res = r == GET_OK;
      return true;
    }
    default:
      // A value without slots has no key either: `k in maybeNull` is false.
      res = false;
      return true;
  }
}

bool SQVM::CreateClass(const SQObject* base, const SQObject* attrs, Value& res) {
  SQClass* b = nullptr;
  if (base) {
    if (base->_type != OT_CLASS) {
      RaiseError("trying to inherit from a %s", sq_typename(base->_type));
      return false;
    }
    b = _class(*base);
  }
  SQClass* c = SQClass::Create(ss, b);
  res = Value(OT_CLASS, c);
  if (attrs) c->attributes = *attrs;
  if (b && b->metamethods[MT_INHERITED]._type != OT_NULL) {
    Value mm = b->metamethods[MT_INHERITED], r;
    // A handler taking no parameters is called without the attributes.
    bool withattrs = !(mm._type == OT_CLOSURE && _closure(mm)->proto->nparameters() == 1);
    Push(res);
    if (withattrs) Push(attrs ? Value(*attrs) : Value());
    // The class is made whatever the handler does: an error it raises is dropped.
    if (!CallMetaMethod(mm, withattrs ? 2 : 1, r)) lasterror.Null();
  }
  return true;
}

bool SQVM::CreateInstance(SQClass* cls, Value& inst, Value& ctor) {
  inst = Value(OT_INSTANCE, SQInstance::Create(ss, cls));
  ctor = cls->constructor;
  return true;
}

// Advances the iterator of a foreach loop whose container is at absreg.
bool SQVM::ForEach(SQInteger absreg, bool& done) {
  done = false;
  Value cont = stack[absreg];
  Value& it = stack[absreg + 1];
  switch (cont._type) {
    case OT_ARRAY: {
      SQInteger i = it._type == OT_INTEGER ? it._unVal.nInteger : 0;
      auto& vals = _array(cont)->values;
      if (i < 0 || (size_t)i >= vals.size()) {
        done = true;
        return true;
      }
      stack[absreg + 2].SetInt(i);
      sq_getreal(stack[absreg + 3], vals[(size_t)i]);
      stack[absreg + 1].SetInt(i + 1);
      return true;
    }
    case OT_TABLE: {
      SQInteger pos = it._type == OT_INTEGER ? it._unVal.nInteger : 0;
      Value k, v;
      pos = _table(cont)->Next(pos, k, v);
      if (pos < 0) {
        done = true;
        return true;
      }
      stack[absreg + 1].SetInt(pos);
      stack[absreg + 2] = std::move(k);
      stack[absreg + 3] = std::move(v);
      return true;
    }
    case OT_STRING: {
      SQInteger i = it._type == OT_INTEGER ? it._unVal.nInteger : 0;
      if (i >= _string(cont)->len) {
        done = true;
        return true;
      }
      stack[absreg + 2].SetInt(i);
      stack[absreg + 3].SetInt((SQInteger)(signed char)_string(cont)->val[i]);
      stack[absreg + 1].SetInt(i + 1);
      return true;
    }
    case OT_CLASS: {
      SQInteger pos = it._type == OT_INTEGER ? it._unVal.nInteger : 0;
      Value k, v;
      pos = _class(cont)->members->Next(pos, k, v);
      if (pos < 0) {
        done = true;
        return true;
      }
      stack[absreg + 1].SetInt(pos);
      Value val;
      _class(cont)->Get(k, val);
      stack[absreg + 2] = std::move(k);
      stack[absreg + 3] = std::move(val);
      return true;
    }
    case OT_INSTANCE:
    case OT_USERDATA: {
      Value mm;
      if (!GetMetaMethod(cont, MT_NEXTI, mm)) {
        if (cont._type == OT_INSTANCE) {
          RaiseError("_nexti failed");
          return false;
        }
        RaiseError("cannot iterate %s", sq_typename(cont._type));
        return false;
      }
      Value prev = stack[absreg + 1], next;
      Push(cont);
      Push(prev);
      if (!CallMetaMethod(mm, 2, next)) return false;
      if (next._type == OT_NULL) {
        done = true;
        return true;
      }
      Value val;
      // An index the container cannot read, _get failing on it included, is _nexti's fault.
      if (GetImpl(this, cont, next, val, false, true, 0) != GET_OK) {
        RaiseError("_nexti returned an invalid idx");
        return false;
      }
      stack[absreg + 1] = next;
      stack[absreg + 2] = std::move(next);
      stack[absreg + 3] = std::move(val);
      return true;
    }
    case OT_GENERATOR: {
      SQGenerator* g = _generator(cont);
      if (g->state == SQGenerator::Dead) {
        done = true;
        return true;
      }
      Value r;
      if (!Resume(g, r)) return false;
      if (g->state == SQGenerator::Dead) {
        done = true;
        return true;
      }
      SQInteger i = stack[absreg + 1]._type == OT_INTEGER ? stack[absreg + 1]._unVal.nInteger : 0;
      stack[absreg + 2].SetInt(i);
      stack[absreg + 3] = std::move(r);
      stack[absreg + 1].SetInt(i + 1);
      return true;
    }
    default:
      RaiseError("cannot iterate %s", sq_typename(cont._type));
      return false;
  }
}

/* ---------------- debug hook ---------------- */
// The hook gets (event, source, line, function name): 'c' on entering a
// script function or resuming a generator, 'l' at each line mark of code
// compiled with debug information, 'r' on returning, yielding or being left
// by an error. A frame that took tail calls returns once for itself and once
// for each caller it replaced.
void SQVM::CallDebugHook(SQInteger type, SQInteger line, const SQFunctionProto* p) {
  if (!p) p = cis.back().closure->proto;
  Value hook = debughook, r;
  inhook = true;
  Push(roottable);
  Push(Value::Int(type));
  Push(p->sourcename);
  Push(Value::Int(line));
  Push(p->name);
  Value saved = lasterror;
  Call(hook, 5, top - 5, r, false);
  Pop(5);
  lasterror = saved;
  inhook = false;
}

SQHookFrame* SQVM::HookFrameOnTop(bool tailcalled) {
  const SQInteger k = (SQInteger)cis.size() - 1;
  while (!hookframes.empty() && hookframes.back().ci > k) hookframes.pop_back();
  if (hookframes.empty() || k < 0) return nullptr;
  SQHookFrame& h = hookframes.back();
  const SQCallInfo& ci = cis.back();
  if (h.ci != k || h.base != ci.base || (h.closure != ci.closure && !h.owed && !tailcalled)) return nullptr;
  return &h;
}

void SQVM::HookErrorReturn() {
  if (debughook._type == OT_NULL || inhook) return;
  const SQCallInfo& ci = cis.back();
  if (!ci.closure) return;
  const SQFunctionProto* p = ci.closure->proto;
  HookReturn(p->HookLine(ci.ip - p->instructions.data()));
}

void SQVM::HookReturn(SQInteger line) {
  uint32_t n = 1;
  if (SQHookFrame* h = HookFrameOnTop()) {
    n += h->tailcalls;
    hookframes.pop_back();
  }
  while (n-- > 0) CallDebugHook('r', line);
}

void SQVM::HookTailCall() {
  if (debughook._type == OT_NULL || inhook) return;
  if (SQHookFrame* h = HookFrameOnTop(true)) {
    if (h->tailcalls != UINT32_MAX) ++h->tailcalls;
    h->owed = true;
  }
}

bool SQVM::CheckedStep(const SQInstruction* i) {
  if (ss->steplimited && --ss->stepsleft < 0) {
    // Stays spent: every later instruction fails too, so a catch cannot go on.
    ss->stepsleft = 0;
    RaiseError("step limit exceeded: the script ran more than %d instructions", (int)ss->steplimit);
    return false;
  }
  if (debughook._type != OT_NULL && !inhook) return DebugHookStep(i);
  return true;
}

bool SQVM::DebugHookStep(const SQInstruction* i) {
  SQCallInfo& ci = cis.back();
  SQFunctionProto* p = ci.closure->proto;
  SQInteger line = p->HookLine(i - p->instructions.data());
  if (SQHookFrame* h = HookFrameOnTop()) {
    if (h->owed) {
      h->owed = false;
      h->closure = ci.closure;
      CallDebugHook('c', line);
    }
  } else {
    hookframes.push_back({(SQInteger)cis.size() - 1, ci.base, ci.closure});
    CallDebugHook('c', line);
  }
  return true;
}

/* ---------------- the loop ---------------- */
#define R(x) sb[(x)]
#define RESYNC()           \
  do {                     \
    ci = &cis.back();      \
    sb = stack + ci->base; \
    hooked = SlowSteps();  \
  } while (0)
// The frame is reached through the call stack, not `ci`: a failed nested call
// may have grown the call stack and moved the frames.
#define THROW()         \
  do {                  \
    cis.back().ip = ip; \
    goto exception;     \
  } while (0)
// Handlers end with NEXT(). Computed-goto dispatch is not used: it would skip
// the destructors of handler locals and leak references.
#define NEXT() continue
#define LOADFRAME()                          \
  do {                                       \
    ci = &cis.back();                        \
    sb = stack + ci->base;                   \
    ip = ci->ip;                             \
    K = ci->closure->proto->literals.data(); \
    hooked = SlowSteps();                    \
  } while (0)
// As LOADFRAME, between script frames of this loop with no native code run in
// between: the hook and step limit cannot have changed.
#define SWITCHFRAME()                        \
  do {                                       \
    ci = &cis.back();                        \
    sb = stack + ci->base;                   \
    ip = ci->ip;                             \
    K = ci->closure->proto->literals.data(); \
  } while (0)

bool SQVM::Execute(const SQObject& closure, SQInteger nargs, SQInteger stackbase, Value& ret, bool raiseerror,
                   ExecType et) {
  if (refusedat >= 0) [[unlikely]]
    ReportRefusal();  // the native that had a call refused goes on: it kept that error
  ReentryGuard rg(this);
  if (!rg.ok) {
    RaiseError("Native stack overflow");
    if (et == ET_CALL) CallRefused(raiseerror);
    return false;
  }
  size_t entryci = cis.size();
  size_t entrytraps = traps.size();
  switch (et) {
    case ET_CALL: {
      bool isgen;
      SQInteger prevtop = top;
      if (!StartCall(_closure(closure), -1, nargs, stackbase, isgen)) {
        CallRefused(raiseerror);  // refused before it ran (its arguments, the stack)
        return false;
      }
      if (isgen) {
        ret = std::move(suspendvalue);
        suspendvalue.Null();
        return true;
      }
      cis.back().root = true;
      cis.back().prevtop = prevtop;
      break;
    }
    case ET_RESUME_GENERATOR:
      entryci = cis.size() - 1;
      entrytraps = traps.size();
      while (entrytraps > 0 && traps[entrytraps - 1].ciindex == (SQInteger)entryci) --entrytraps;
      break;
    case ET_RESUME_VM:
      entryci = 0;
      entrytraps = 0;
      break;
  }
  ++nexecs;
  state = SQ_VMSTATE_RUNNING;
  SQCallInfo* ci;
  Value* sb;
  const SQInstruction* ip;
  const Value* K;
  bool hooked;
  LOADFRAME();

  const SQInstruction* i;
  for (;;) {
    i = ip++;
    // One flag covers the debug hook and the step limit, so a VM with
    // neither pays a single well-predicted branch per instruction.
    if (hooked) {
      ci->ip = ip;
      if (!CheckedStep(i)) THROW();
      RESYNC();
    }
    switch ((SQOpcode)i->op) {
      case OP_LOAD:
        R(i->a) = K[i->d];
        NEXT();
      case OP_LOADINT:
        R(i->a).SetInt(i->d);
        NEXT();
      case OP_LOADFLOAT: {
        SQFloat f;
        std::memcpy(&f, &i->d, 4);
        R(i->a).SetFloat(f);
        NEXT();
      }
      case OP_LOADNULLS:
        for (int k = 0; k < i->b; ++k) R(i->a + k).Null();
        NEXT();
      case OP_LOADBOOL:
        R(i->a).SetBool(i->b != 0);
        NEXT();
      case OP_LOADROOT:
        R(i->a) = roottable;
        NEXT();
      case OP_MOVE:
        R(i->a) = R(i->b);
        NEXT();
      case OP_GETK: {
        const Value& o = R(i->b);
        if (o._type == OT_TABLE) {
          if (SQTable::Node* n = _table(o)->Find(K[i->d])) {
            sq_getreal(R(i->a), n->val);
            NEXT();
          }
        } else if (o._type == OT_INSTANCE) {
          if (FastInstanceGet(_instance(o), K[i->d], R(i->a))) NEXT();
        }
        ci->ip = ip;
        Value ov(o), tmp;
        // Register 0 is `this`: its misses fall back to the root table as bare names do.
        if (!(i->b == 0 ? GetGlobal(ov, K[i->d], tmp) : Get(ov, K[i->d], tmp))) THROW();
        RESYNC();
        R(i->a) = std::move(tmp);
        NEXT();
      }
      case OP_GET: {
        const Value& o = R(i->b);
        const Value& k = R(i->c);
        if (o._type == OT_ARRAY && k._type == OT_INTEGER) {
          auto& vals = _array(o)->values;
          if ((uint32_t)k._unVal.nInteger < vals.size()) {
            sq_getreal(R(i->a), vals[(size_t)k._unVal.nInteger]);
            NEXT();
          }
        } else if (o._type == OT_TABLE) {
          if (SQTable::Node* n = _table(o)->Find(k)) {
            sq_getreal(R(i->a), n->val);
            NEXT();
          }
        }
        ci->ip = ip;
        Value ov(o), kv(k), tmp;
        if (!(i->b == 0 ? GetGlobal(ov, kv, tmp) : Get(ov, kv, tmp))) THROW();
        RESYNC();
        R(i->a) = std::move(tmp);
        NEXT();
      }
      case OP_SETK: {
        const Value& o = R(i->a);
        if (o._type == OT_TABLE) {
          if (SQTable::Node* n = _table(o)->Find(K[i->d])) {
            n->val = R(i->c);
            NEXT();
          }
        } else if (o._type == OT_INSTANCE) {
          if (_instance(o)->Set(K[i->d], R(i->c))) NEXT();
        }
        ci->ip = ip;
        Value ov(o), vv(R(i->c));
        if (!(i->a == 0 ? SetGlobal(ov, K[i->d], vv) : Set(ov, K[i->d], vv))) THROW();
        RESYNC();
        NEXT();
      }
      case OP_SET: {
        const Value& o = R(i->a);
        const Value& k = R(i->b);
        if (o._type == OT_ARRAY && k._type == OT_INTEGER) {
          auto& vals = _array(o)->values;
          if ((uint32_t)k._unVal.nInteger < vals.size()) {
            vals[(size_t)k._unVal.nInteger] = R(i->c);
            NEXT();
          }
        } else if (o._type == OT_TABLE) {
          if (SQTable::Node* n = _table(o)->Find(k)) {
            n->val = R(i->c);
            NEXT();
          }
        }
        ci->ip = ip;
        Value ov(o), kv(k), vv(R(i->c));
        if (!(i->a == 0 ? SetGlobal(ov, kv, vv) : Set(ov, kv, vv))) THROW();
        RESYNC();
        NEXT();
      }
      case OP_NEWSLOT: {
        ci->ip = ip;
        Value ov(R(i->a)), kv(R(i->b)), vv(R(i->c));
        if (!NewSlot(ov, kv, vv, false)) THROW();
        RESYNC();
        NEXT();
      }
      case OP_NEWMEMBER: {
        ci->ip = ip;
        Value cv(R(i->a)), kv(R(i->b)), vv(R(i->c));
        bool bstatic = (i->d & 1) != 0;
        int attrreg = (i->d >> 1) - 1;
        Value attrs;
        if (attrreg >= 0) attrs = R(attrreg);
        if (cv._type != OT_CLASS) {
          RaiseError("members can only be added to classes");
          THROW();
        }
        // NewMember spelled out: calling it from here made the compiler give this
        // loop a frame pointer and spill the instruction pointer (every opcode paid).
        Value mm = _class(cv)->metamethods[MT_NEWMEMBER];
        if (mm._type != OT_NULL) {
          bool withattrs = !(mm._type == OT_CLOSURE && _closure(mm)->proto->nparameters() == 4);
          Value r;
          Push(cv);
          Push(kv);
          Push(vv);
          if (withattrs) Push(attrs);
          Push(Value::Bool(bstatic));
          if (!CallMetaMethod(mm, withattrs ? 5 : 4, r)) THROW();
          RESYNC();
          NEXT();
        }
        if (!NewSlot(cv, kv, vv, bstatic)) THROW();
        if (attrreg >= 0) _class(cv)->SetAttributes(kv, attrs);
        RESYNC();
        NEXT();
      }
      case OP_DELETE: {
        ci->ip = ip;
        Value ov(R(i->b)), kv(R(i->c)), res;
        if (!DeleteSlot(ov, kv, res)) THROW();
        RESYNC();
        R(i->a) = std::move(res);
        NEXT();
      }
      case OP_GETOUTER:
        R(i->a) = *_outer(ci->closure->outervalues[(size_t)i->d])->Ptr();
        NEXT();
      case OP_SETOUTER:
        *_outer(ci->closure->outervalues[(size_t)i->d])->Ptr() = R(i->a);
        NEXT();
      case OP_GETGLOBAL: {
        const Value& self = R(0);
        if (self._type == OT_TABLE) {
          if (SQTable::Node* n = _table(self)->Find(K[i->d])) {
            sq_getreal(R(i->a), n->val);
            NEXT();
          }
          if (!_table(self)->delegate && roottable._type == OT_TABLE) {
            if (SQTable::Node* n = _table(roottable)->Find(K[i->d])) {
              sq_getreal(R(i->a), n->val);
              NEXT();
            }
          }
        } else if (self._type == OT_INSTANCE) {
          if (FastInstanceGet(_instance(self), K[i->d], R(i->a))) NEXT();
        }
        ci->ip = ip;
        Value sv(self), tmp;
        if (!GetGlobal(sv, K[i->d], tmp)) THROW();
        RESYNC();
        R(i->a) = std::move(tmp);
        NEXT();
      }
      case OP_SETGLOBAL: {
        const Value& self = R(0);
        if (self._type == OT_INSTANCE) {
          if (_instance(self)->Set(K[i->d], R(i->a))) NEXT();
        } else if (self._type == OT_TABLE) {
          if (SQTable::Node* n = _table(self)->Find(K[i->d])) {
            n->val = R(i->a);
            NEXT();
          }
        }
        ci->ip = ip;
        Value sv(R(0)), vv(R(i->a));
        if (!SetGlobal(sv, K[i->d], vv)) THROW();
        RESYNC();
        NEXT();
      }
      case OP_ADD: {
        const Value& x = R(i->b);
        const Value& y = R(i->c);
        if (x._type == OT_INTEGER && y._type == OT_INTEGER) {
          R(i->a).SetInt(sq_iadd(x._unVal.nInteger, y._unVal.nInteger));
          NEXT();
        }
        if (x._type == OT_FLOAT && y._type == OT_FLOAT) {
          R(i->a).SetFloat(x._unVal.fFloat + y._unVal.fFloat);
          NEXT();
        }

        // `s += t` where the register holds the only reference to s: the text
        // grows in place instead of being copied whole for every append.
        if (i->a == i->b && x._type == OT_STRING && y._type == OT_STRING && x._unVal.pString->refs == 1 &&
            !x._unVal.pString->weak && x._unVal.pString != y._unVal.pString &&
            (int64_t)_string(x)->len + _string(y)->len <= kMaxStringLength) {
          try {
            R(i->a)._unVal.pString = ss->AppendInPlace(x._unVal.pString, _string(y)->val, _string(y)->len);
          } catch (const std::bad_alloc&) {  // the string is left as it was
            RaiseError("out of memory");
            THROW();
          }
          NEXT();
        }
        goto arith;
      }
      case OP_SUB: {
        const Value& x = R(i->b);
        const Value& y = R(i->c);
        if (x._type == OT_INTEGER && y._type == OT_INTEGER) {
          R(i->a).SetInt(sq_isub(x._unVal.nInteger, y._unVal.nInteger));
          NEXT();
        }
        if (x._type == OT_FLOAT && y._type == OT_FLOAT) {
          R(i->a).SetFloat(x._unVal.fFloat - y._unVal.fFloat);
          NEXT();
        }
        if (x._type & y._type & SQOBJECT_NUMERIC) {  // a float with an integer
          R(i->a).SetFloat(sq_tofloatv(x) - sq_tofloatv(y));
          NEXT();
        }
        goto arith;
      }
      case OP_MUL: {
        const Value& x = R(i->b);
        const Value& y = R(i->c);
        if (x._type == OT_INTEGER && y._type == OT_INTEGER) {
          R(i->a).SetInt(sq_imul(x._unVal.nInteger, y._unVal.nInteger));
          NEXT();
        }
        if (x._type == OT_FLOAT && y._type == OT_FLOAT) {
          R(i->a).SetFloat(x._unVal.fFloat * y._unVal.fFloat);
          NEXT();
        }
        if (x._type & y._type & SQOBJECT_NUMERIC) {  // a float with an integer
          R(i->a).SetFloat(sq_tofloatv(x) * sq_tofloatv(y));
          NEXT();
        }
        goto arith;
      }
      case OP_DIV:
      case OP_MOD: {
        const Value& x = R(i->b);
        const Value& y = R(i->c);
        if (x._type == OT_INTEGER && y._type == OT_INTEGER) {
          // Zero and -1 divisors take the general path (error, wrap-around).
          SQInteger a = x._unVal.nInteger, b = y._unVal.nInteger;
          if (b != 0 && b != -1) {
            R(i->a).SetInt(i->op == OP_DIV ? a / b : a % b);
            NEXT();
          }
        } else if (x._type & y._type & SQOBJECT_NUMERIC) {
          SQFloat a = sq_tofloatv(x), b = sq_tofloatv(y);
          R(i->a).SetFloat(i->op == OP_DIV ? a / b : std::fmod(a, b));
          NEXT();
        }
      }
      arith : {
        if (i->op == OP_ADD && (R(i->b)._type & R(i->c)._type & SQOBJECT_NUMERIC)) {  // a float with an integer
          R(i->a).SetFloat(sq_tofloatv(R(i->b)) + sq_tofloatv(R(i->c)));
          NEXT();
        }
        ci->ip = ip;
        if (!sq_hasmetamethods(R(i->b)._type) && !sq_hasmetamethods(R(i->c)._type)) {
          // No script can run (string forms included), so the operands stay in place.
          Value res;
          if (!Arith((SQOpcode)i->op, res, R(i->b), R(i->c))) THROW();
          R(i->a) = std::move(res);
          NEXT();
        }
        Value x(R(i->b)), y(R(i->c)), res;
        if (!Arith((SQOpcode)i->op, res, x, y)) THROW();
        RESYNC();
        R(i->a) = std::move(res);
        NEXT();
      }
      case OP_BAND:
      case OP_BOR:
      case OP_BXOR:
      case OP_SHL:
      case OP_SHR:
      case OP_USHR: {
        const Value& x = R(i->b);
        const Value& y = R(i->c);
        if (x._type == OT_INTEGER && y._type == OT_INTEGER) {
          uint32_t a = (uint32_t)x._unVal.nInteger, b = (uint32_t)y._unVal.nInteger;
          SQInteger r;
          switch (i->op) {
            case OP_BAND:
              r = (SQInteger)(a & b);
              break;
            case OP_BOR:
              r = (SQInteger)(a | b);
              break;
            case OP_BXOR:
              r = (SQInteger)(a ^ b);
              break;
            case OP_SHL:
              r = (SQInteger)(a << (b & 31));
              break;
            case OP_SHR:
              r = x._unVal.nInteger >> (b & 31);
              break;
            default:
              r = (SQInteger)(a >> (b & 31));
              break;
          }
          R(i->a).SetInt(r);
          NEXT();
        }
        ci->ip = ip;
        Value xv(x), yv(y), res;
        if (!BitOp((SQOpcode)i->op, res, xv, yv)) THROW();
        R(i->a) = std::move(res);
        NEXT();
      }
      case OP_ADDI: {
        const Value& x = R(i->b);
        if (x._type == OT_INTEGER) {
          R(i->a).SetInt(sq_iadd(x._unVal.nInteger, i->d));
          NEXT();
        }
        if (x._type == OT_FLOAT) {
          R(i->a).SetFloat(x._unVal.fFloat + (SQFloat)i->d);
          NEXT();
        }
        ci->ip = ip;
        Value xv(x), res;
        // A subtraction keeps its meaning for strings and metamethods.
        bool ok =
            i->c ? Arith(OP_SUB, res, xv, Value::Int(sq_isub(0, i->d))) : Arith(OP_ADD, res, xv, Value::Int(i->d));
        if (!ok) THROW();
        RESYNC();
        R(i->a) = std::move(res);
        NEXT();
      }
      case OP_UNM: {
        if (R(i->b)._type == OT_FLOAT) {
          R(i->a).SetFloat(-R(i->b)._unVal.fFloat);
          NEXT();
        }
        if (R(i->b)._type == OT_INTEGER) {
          R(i->a).SetInt(sq_isub(0, R(i->b)._unVal.nInteger));
          NEXT();
        }
        ci->ip = ip;
        Value x(R(i->b)), res;
        if (!Unm(res, x)) THROW();
        RESYNC();
        R(i->a) = std::move(res);
        NEXT();
      }
      case OP_NOT:
        R(i->a).SetBool(sq_isfalse(R(i->b)));
        NEXT();
      case OP_BNOT:
        if (R(i->b)._type != OT_INTEGER) {
          RaiseError("attempt to perform a bitwise op on a %s", sq_typename(R(i->b)._type));
          THROW();
        }
        R(i->a).SetInt(~R(i->b)._unVal.nInteger);
        NEXT();
      case OP_EQ:
        R(i->a).SetBool(sq_isequal(R(i->b), R(i->c)));
        NEXT();
      case OP_NE:
        R(i->a).SetBool(!sq_isequal(R(i->b), R(i->c)));
        NEXT();
      case OP_LT:
      case OP_LE:
      case OP_GT:
      case OP_GE: {
        const Value& x = R(i->b);
        const Value& y = R(i->c);
        bool res;
        if (x._type == OT_INTEGER && y._type == OT_INTEGER) {
          SQInteger a = x._unVal.nInteger, b = y._unVal.nInteger;
          res = i->op == OP_LT ? a < b : i->op == OP_LE ? a <= b : i->op == OP_GT ? a > b : a >= b;
        } else if ((x._type & SQOBJECT_NUMERIC) && (y._type & SQOBJECT_NUMERIC)) {
          SQFloat a = sq_tofloatv(x), b = sq_tofloatv(y);
          res = i->op == OP_LT ? a < b : i->op == OP_LE ? a <= b : i->op == OP_GT ? a > b : a >= b;
        } else {
          ci->ip = ip;
          Value xv(x), yv(y);
          if (!CmpOp((SQOpcode)i->op, xv, yv, res)) THROW();
          RESYNC();
        }
        R(i->a).SetBool(res);
        NEXT();
      }
      case OP_CMP3: {
        ci->ip = ip;
        Value xv(R(i->b)), yv(R(i->c));
        SQInteger r;
        if (!ObjCmp(xv, yv, r)) THROW();
        RESYNC();
        R(i->a).SetInt(r);
        NEXT();
      }
      case OP_JMP:
        ip += i->d;
        NEXT();
      case OP_JZ:
        if (sq_isfalse(R(i->a))) ip += i->d;
        NEXT();
      case OP_JNZ:
        if (!sq_isfalse(R(i->a))) ip += i->d;
        NEXT();
      case OP_JCMP: {
        const Value& x = R(i->a);
        const Value& y = R(i->b);
        bool res;
        if (x._type == OT_INTEGER && y._type == OT_INTEGER) {
          res = CompareNumbers(i->c, x._unVal.nInteger, y._unVal.nInteger);
        } else if ((x._type & SQOBJECT_NUMERIC) && (y._type & SQOBJECT_NUMERIC)) {
          res = CompareNumbers(i->c, sq_tofloatv(x), sq_tofloatv(y));
        } else {
          ci->ip = ip;
          Value xv(x), yv(y);
          if (!CmpOp((SQOpcode)i->c, xv, yv, res)) THROW();
          RESYNC();
        }
        if (!res) ip += i->d;
        NEXT();
      }
      case OP_PREPCALLK:
      case OP_PREPCALL: {
        const Value& o = R(i->b);
        const SQObject& key = i->op == OP_PREPCALLK ? (const SQObject&)K[i->d] : (const SQObject&)R(i->c);
        if (o._type == OT_INSTANCE) {
          Value f;
          if (_instance(o)->GetPlain(key, f)) {
            R(i->a + 1) = o;
            R(i->a) = std::move(f);
            NEXT();
          }
        } else if (o._type == OT_TABLE) {
          if (SQTable::Node* n = _table(o)->Find(key)) {
            Value f;
            sq_getreal(f, n->val);
            R(i->a + 1) = o;
            R(i->a) = std::move(f);
            NEXT();
          }
        } else if (o._type == OT_ARRAY || o._type == OT_STRING) {
          const Value& dd = o._type == OT_ARRAY ? ss->array_ddel : ss->string_ddel;
          if (SQTable::Node* n = _table(dd)->Find(key)) {
            Value f = n->val;
            R(i->a + 1) = o;
            R(i->a) = std::move(f);
            NEXT();
          }
        }
        ci->ip = ip;
        Value ov(o), kv(key), tmp;
        if (!Get(ov, kv, tmp)) THROW();
        RESYNC();
        R(i->a + 1) = std::move(ov);
        R(i->a) = std::move(tmp);
        NEXT();
      }
      case OP_TAILCALL: {
        // Replace the running frame when nothing needs it afterwards: not a
        // constructor's (its result is the instance), nor one with a trap set
        // (an error in the callee must land in its handler). Otherwise run as
        // a plain call; the next RETURN finishes.
        const Value& fn = R(i->b);
        if (fn._type == OT_CLOSURE && (ci->target >= 0 || ci->root) &&
            (traps.empty() || traps.back().ciindex < (SQInteger)cis.size() - 1)) {
          SQClosure* cl = _closure(fn);
          SQFunctionProto* p = cl->proto;
          SQInteger np = p->nparameters(), nargs = i->c;
          SQInteger ndef = (SQInteger)p->defaultparams.size();
          bool argsok = nargs == np || (nargs < np && nargs >= np - ndef) || (p->varparams && nargs > np);
          if (argsok && !p->bgenerator) {
            ci->ip = ip;
            const bool ok = TailCall(cl, i->b, nargs);
            LOADFRAME();
            if (!ok) THROW();
            if (hooked) HookTailCall();
            NEXT();
          }
        }
      }
        [[fallthrough]];
      case OP_CALL: {
        const Value& fn = R(i->b);
        ci->ip = ip;
        if (fn._type == OT_CLOSURE) {
          SQClosure* cl = _closure(fn);
          SQFunctionProto* p = cl->proto;
          SQInteger newbase = ci->base + i->b + 1;
          // Common case inline: exact arguments, no varargs, environment or generator.
          if (i->c == p->nparameters() && !p->varparams && !p->bgenerator && cl->env._type == OT_NULL &&
              newbase + p->stacksize + 1 <= stacksize && cis.size() < kMaxCallDepth) {
            ci = &cis.emplace_back(SQCallInfo{.ip = p->instructions.data(),
                                              .fn = cl,
                                              .closure = cl,
                                              .base = newbase,
                                              .target = newbase - i->b - 1 + i->a,
                                              .prevtop = top});
            top = newbase + p->stacksize;
            sb = stack + newbase;
            ip = ci->ip;
            K = p->literals.data();
            NEXT();
          }
          bool isgen;
          if (!StartCall(cl, ci->base + i->a, i->c, newbase, isgen)) {
            RESYNC();
            THROW();
          }
          LOADFRAME();
          NEXT();
        }
        if (fn._type == OT_CLASS) {
          Value inst, ctor;
          CreateInstance(_class(fn), inst, ctor);
          R(i->b + 1) = inst;
          if (ctor._type == OT_CLOSURE) {
            R(i->a) = inst;
            bool isgen;
            Value c(ctor);
            if (!StartCall(_closure(c), -1, i->c, ci->base + i->b + 1, isgen)) {
              RESYNC();
              THROW();
            }
            LOADFRAME();
            NEXT();
          }
          if (ctor._type != OT_NULL) {
            Value r;
            if (!Call(ctor, i->c, ci->base + i->b + 1, r, true)) {
              RESYNC();
              THROW();
            }
            RESYNC();
          }
          R(i->a) = std::move(inst);
          NEXT();
        }
        if (fn._type == OT_NATIVECLOSURE) {
          if (SQFloat(*ff)(SQFloat) = _nativeclosure(fn)->floatfn) {
            const Value& arg = R(i->b + 2);
            if (i->c == 2 && (arg._type & SQOBJECT_NUMERIC)) {
              R(i->a).SetFloat(ff(sq_tofloatv(arg)));
              NEXT();
            }
          }
        }
        Value f(fn), res;
        if (fn._type == OT_NATIVECLOSURE) {
          bool susp;
          bool ok = CallNative(_nativeclosure(f), i->c, ci->base + i->b + 1, res, susp);
          RESYNC();
          if (!ok) THROW();
          if (susp) {
            // A generator resumed in this loop is a frame like any other: the
            // thread suspends with it and a wake-up runs on from there.
            if (nexecs != 1 || InResumedGenerator()) {
              RaiseError("cannot suspend through native calls/metamethods");
              THROW();
            }
            suspendtarget = ci->base + i->a;
            state = SQ_VMSTATE_SUSPENDED;
            ret = std::move(res);
            --nexecs;
            return true;
          }
          R(i->a) = std::move(res);
          NEXT();
        }
        // An object's _call runs like its other metamethods: its error is this loop's to report.
        if (!Call(f, i->c, ci->base + i->b + 1, res, false)) {
          RESYNC();
          THROW();
        }
        RESYNC();
        R(i->a) = std::move(res);
        NEXT();
      }
      case OP_RETURN: {
        if (hooked && debughook._type != OT_NULL && !inhook) {
          ci->ip = ip;
          HookReturn(ci->closure->proto->HookLine(ip - ci->closure->proto->instructions.data()));
          RESYNC();
        }
        SQInteger fbase = ci->base;
        if (openouters && openouters->idx >= fbase) CloseOuters(fbase);
        Value res;
        if (i->b) res = std::move(R(i->a));
        if (!traps.empty()) {
          SQInteger me = (SQInteger)cis.size() - 1;
          while (traps.size() > entrytraps && traps.back().ciindex >= me) traps.pop_back();
        }
        bool root = ci->root;
        SQInteger target = ci->target;  // negative for constructors: the instance is already in place
        if (ci->gen) {
          ci->gen->state = SQGenerator::Dead;
          if (!root) {
            const bool foreach = ci->foreach;
            LeaveFrame();  // drops the frame's hold on the generator
            SWITCHFRAME();
            if (foreach)
              ip += ip[-1].d;  // the generator is done, and so is the loop
            else
              stack[target] = std::move(res);
            NEXT();
          }
        }
        for (Value *p = stack + fbase, *e = stack + top; p < e; ++p) p->Null();
        top = ci->prevtop;
        if (root) {
          SQCallInfo left = *ci;
          cis.pop_back();
          ret = std::move(res);
          ReleaseOwnedFn(left);
          --nexecs;
          if (nexecs == 0) state = SQ_VMSTATE_IDLE;
          return true;
        }
        cis.pop_back();
        SWITCHFRAME();
        if (target >= 0) stack[target] = std::move(res);
        NEXT();
      }
      // A table's hint is its literal's slot count, which decides its walk order: no function holds more
      // (the verifier bounds a stream's hints by its length).
      case OP_NEWTABLE:
        R(i->a) = Value(OT_TABLE, SQTable::Create(ss, i->d));
        NEXT();
      case OP_NEWARRAY: {
        // Only a reserve: a bad hint cannot ask for gigabytes.
        SQArray* a = SQArray::Create(ss, 0);
        a->values.reserve((size_t)std::clamp<SQInteger>(i->d, 0, 1 << 16));
        R(i->a) = Value(OT_ARRAY, a);
        NEXT();
      }
      case OP_APPEND:
        _array(R(i->a))->values.push_back(R(i->b));
        NEXT();
      case OP_CLOSURE: {
        SQFunctionProto* np = _funcproto(ci->closure->proto->functions[(size_t)i->d]);
        SQClosure* cl = SQClosure::Create(ss, np);
        Value clv(OT_CLOSURE, cl);
        for (size_t k = 0; k < np->outervalues.size(); ++k) {
          const SQOuterVarInfo& ov = np->outervalues[k];
          if (ov.kind == SQOuterVarInfo::FromLocal)
            cl->outervalues[k] = Value(OT_OUTER, FindOuter(ci->base + ov.index));
          else
            cl->outervalues[k] = ci->closure->outervalues[(size_t)ov.index];
        }
        for (size_t k = 0; k < np->defaultparams.size(); ++k) cl->defaultparams[k] = R(np->defaultparams[k]);
        R(i->a) = std::move(clv);
        NEXT();
      }
      case OP_NEWCLASS: {
        ci->ip = ip;
        Value base, attrs, res;
        if (i->b != 255) base = R(i->b);
        if (i->c != 255) attrs = R(i->c);
        if (!CreateClass(i->b != 255 ? &base : nullptr, i->c != 255 ? &attrs : nullptr, res)) THROW();
        RESYNC();
        R(i->a) = std::move(res);
        NEXT();
      }
      case OP_INSTANCEOF: {
        bool res;
        if (!InstanceOf(R(i->b), R(i->c), res)) THROW();
        R(i->a).SetBool(res);
        NEXT();
      }
      case OP_TYPEOF: {
        ci->ip = ip;
        Value o(R(i->b)), res;
        if (!TypeOf(o, res)) THROW();
        RESYNC();
        R(i->a) = std::move(res);
        NEXT();
      }
      case OP_IN: {
        ci->ip = ip;
        Value k(R(i->b)), o(R(i->c));
        bool res;
        if (!Exists(o, k, res)) THROW();
        RESYNC();
        R(i->a).SetBool(res);
        NEXT();
      }
      case OP_CLONE: {
        ci->ip = ip;
        Value o(R(i->b)), res;
        if (!Clone(o, res)) THROW();
        RESYNC();
        R(i->a) = std::move(res);
        NEXT();
      }
      case OP_FOREACH: {
        if (R(i->a)._type == OT_ARRAY) {
          // As ForEach does it, without the call.
          const Value& it = R(i->a + 1);
          SQInteger n = it._type == OT_INTEGER ? it._unVal.nInteger : 0;
          auto& vals = _array(R(i->a))->values;
          if (n < 0 || (size_t)n >= vals.size()) {
            ip += i->d;
            NEXT();
          }
          R(i->a + 2).SetInt(n);
          sq_getreal(R(i->a + 3), vals[(size_t)n]);
          R(i->a + 1).SetInt(n + 1);
          NEXT();
        }
        ci->ip = ip;
        if (R(i->a)._type == OT_GENERATOR && _generator(R(i->a))->state == SQGenerator::Suspended) {
          // Runs on in this loop; the yield fills the key and value, a return ends the loop.
          // The key is the one of the value being produced while the body runs.
          const Value& it = R(i->a + 1);
          const SQInteger key = it._type == OT_INTEGER ? it._unVal.nInteger : 0;
          R(i->a + 2).SetInt(key);
          if (i->c) R(i->b).SetInt(key);
          if (!EnterGenerator(_generator(R(i->a)), ci->base + i->a, false, true)) THROW();
          SWITCHFRAME();
          NEXT();
        }
        bool done;
        if (!ForEach(ci->base + i->a, done)) {
          RESYNC();
          THROW();
        }
        RESYNC();
        if (done) ip += i->d;
        NEXT();
      }
      case OP_PUSHTRAP:
        traps.push_back({(SQInteger)cis.size() - 1, ip + i->d, ci->base, i->a});
        NEXT();
      case OP_POPTRAP:
        for (int k = 0; k < i->b && traps.size() > entrytraps; ++k) traps.pop_back();
        NEXT();
      case OP_THROW:
        lasterror = R(i->a);
        THROW();
      case OP_YIELD: {
        SQGenerator* g = ci->gen;
        if (!g) {
          RaiseError("internal error: yield outside a generator");
          THROW();
        }
        Value res;
        if (i->b) res = R(i->a);
        g->ip = ip;
        const bool root = ci->root, foreach = ci->foreach;
        const SQInteger target = ci->target;
        LeaveGenerator(entrytraps);  // g may be gone after this
        if (!root) {
          // Resumed by this loop: hand the value to the resuming instruction's registers.
          SWITCHFRAME();
          if (foreach) {
            // The key was set when the loop resumed the generator.
            stack[target + 3] = std::move(res);
            stack[target + 1].SetInt(stack[target + 2]._unVal.nInteger + 1);
          } else {
            stack[target] = std::move(res);
          }
          NEXT();
        }
        ret = std::move(res);
        --nexecs;
        if (nexecs == 0) state = SQ_VMSTATE_IDLE;
        return true;
      }
      case OP_RESUME: {
        ci->ip = ip;
        if (R(i->b)._type == OT_GENERATOR && _generator(R(i->b))->state == SQGenerator::Suspended) {
          // Runs on in this loop; the yield or return stores into R(a).
          if (!EnterGenerator(_generator(R(i->b)), ci->base + i->a, false, false)) THROW();
          SWITCHFRAME();
          NEXT();
        }
        Value g(R(i->b)), res;
        if (g._type != OT_GENERATOR) {
          RaiseError("trying to resume a '%s',only genenerator can be resumed", sq_typename(g._type));
          THROW();
        }
        if (!Resume(_generator(g), res)) {
          RESYNC();
          THROW();
        }
        RESYNC();
        R(i->a) = std::move(res);
        NEXT();
      }
      case OP_CLOSE:
        CloseOuters(ci->base + i->a);
        NEXT();
      case OP_GETBASE:
        R(i->a) = ci->closure->base;
        NEXT();
      case OP_JCMPI: {
        const Value& x = R(i->a);
        bool res;
        if (x._type == OT_INTEGER) {
          SQInteger a = x._unVal.nInteger, b = i->d;
          switch (i->c) {
            case OP_LT:
              res = a < b;
              break;
            case OP_LE:
              res = a <= b;
              break;
            case OP_GT:
              res = a > b;
              break;
            case OP_GE:
              res = a >= b;
              break;
            case OP_EQ:
              res = a == b;
              break;
            default:
              res = a != b;
              break;
          }
        } else if (x._type == OT_FLOAT) {
          res = CompareAsObjCmp(i->c, x._unVal.fFloat, (SQFloat)i->d);
        } else {
          ci->ip = ip;
          Value xv(x);
          if (!CmpOp((SQOpcode)i->c, xv, Value::Int(i->d), res)) THROW();
          RESYNC();
        }
        if (res) ++ip;
        NEXT();
      }
      case OP_LINE:
        if (hooked && debughook._type != OT_NULL && !inhook) {
          ci->ip = ip;
          CallDebugHook('l', i->d);
          RESYNC();
        }
        NEXT();
      case OP_ARITHF: {
        const Value& x = R(i->b);
        SQFloat f;
        std::memcpy(&f, &i->d, 4);
        if (x._type == OT_FLOAT || x._type == OT_INTEGER) {
          SQFloat a = sq_tofloatv(x);
          switch (i->c) {
            case OP_ADD:
              R(i->a).SetFloat(a + f);
              NEXT();
            case OP_SUB:
              R(i->a).SetFloat(a - f);
              NEXT();
            case OP_MUL:
              R(i->a).SetFloat(a * f);
              NEXT();
            default:
              R(i->a).SetFloat(a / f);
              NEXT();
          }
        }
        ci->ip = ip;
        Value xv(x), res;
        if (!Arith((SQOpcode)i->c, res, xv, Value::Float(f))) THROW();
        RESYNC();
        R(i->a) = std::move(res);
        NEXT();
      }
      case OP_ARITHI: {
        const Value& x = R(i->b);
        if (x._type == OT_INTEGER) {
          SQInteger a = x._unVal.nInteger, b = i->d;
          uint32_t ua = (uint32_t)a, ub = (uint32_t)b;
          switch (i->c) {
            case OP_MUL:
              R(i->a).SetInt(sq_imul(a, b));
              NEXT();
            case OP_DIV:
              if (b > 0) {
                R(i->a).SetInt(a / b);
                NEXT();
              }
              break;
            case OP_MOD:
              if (b > 0) {
                R(i->a).SetInt(a % b);
                NEXT();
              }
              break;
            case OP_BAND:
              R(i->a).SetInt((SQInteger)(ua & ub));
              NEXT();
            case OP_BOR:
              R(i->a).SetInt((SQInteger)(ua | ub));
              NEXT();
            case OP_BXOR:
              R(i->a).SetInt((SQInteger)(ua ^ ub));
              NEXT();
            case OP_SHL:
              R(i->a).SetInt((SQInteger)(ua << (ub & 31)));
              NEXT();
            case OP_SHR:
              R(i->a).SetInt(a >> (ub & 31));
              NEXT();
            case OP_USHR:
              R(i->a).SetInt((SQInteger)(ua >> (ub & 31)));
              NEXT();
            default:
              break;
          }
        } else if (x._type == OT_FLOAT) {
          SQFloat a = x._unVal.fFloat, b = (SQFloat)i->d;
          switch (i->c) {
            case OP_MUL:
              R(i->a).SetFloat(a * b);
              NEXT();
            case OP_DIV:
              R(i->a).SetFloat(a / b);
              NEXT();
            case OP_MOD:
              R(i->a).SetFloat(std::fmod(a, b));
              NEXT();
            default:
              break;
          }
        }
        ci->ip = ip;
        Value xv(x), res;
        bool ok = (i->c >= OP_BAND) ? BitOp((SQOpcode)i->c, res, xv, Value::Int(i->d))
                                    : Arith((SQOpcode)i->c, res, xv, Value::Int(i->d));
        if (!ok) THROW();
        RESYNC();
        R(i->a) = std::move(res);
        NEXT();
      }
      case OP_COUNT:
        break;
    }
    RaiseError("invalid instruction");
    THROW();

  exception : {
    Value err = lasterror;
    // Each run of this loop an error leaves reports it as it leaves, when the code that started
    // the run asked for errors to be raised (a host's sq_call, f.call, a thread's wakeup), seeing
    // the frames still in place: a nested run first, then each run it passes through on its way
    // out. The loop's own traps catch what it does not report.
    if (refusedat >= (SQInteger)entryci) {  // a call this loop made: reported here or not at all
      refusedat = -1;
      refusederror.Null();
    }
    if (raiseerror && (traps.size() <= entrytraps || ss->notifyallexceptions)) CallErrorHandler(err);
    if (traps.size() > entrytraps) {
      SQTrap t = traps.back();
      traps.pop_back();
      while ((SQInteger)cis.size() - 1 > t.ciindex) {
        HookErrorReturn();
        if (cis.back().gen) cis.back().gen->state = SQGenerator::Dead;
        LeaveFrame();
      }
      LOADFRAME();
      top = ci->base + ci->closure->proto->stacksize;
      ip = t.catchip;
      // The try's locals sit from the handler's register up and are out of
      // scope now: closures made in the try keep the values they saw, and the
      // handler's locals reuse the registers.
      if (openouters && openouters->idx >= ci->base + t.target) CloseOuters(ci->base + t.target);
      R(t.target) = err;
      NEXT();
    }
    while (cis.size() > entryci) {
      HookErrorReturn();
      if (cis.back().gen) cis.back().gen->state = SQGenerator::Dead;
      LeaveFrame();
    }
    --nexecs;
    if (nexecs == 0) state = SQ_VMSTATE_IDLE;
    return false;
  }
  }
}
