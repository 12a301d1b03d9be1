// The C API: thin wrappers over the VM that check their stack arguments.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "script/squirrel/sqfloatfunction.h"
#include "script/squirrel/sqheldobjects.h"
#include "script/squirrel/sqmemberhandle.h"
#include "script/squirrel/sqnativemember.h"
#include "script/squirrel/sqnewinstance.h"
#include "script/squirrel/sqtablepeek.h"
#include "script/squirrel/sqvm.h"

namespace {

// Entry i is interned into metamethodnames[i] by sq_newsharedstate, so each name's position here
// must match the MT_ value it stands for. sq_getclassmetamethod later indexes a class's
// metamethods by that same position.
const char* const kMetaNames[MT_LAST] = {"_add",    "_sub",     "_mul",     "_div",      "_unm",       "_modulo",
                                         "_set",    "_get",     "_typeof",  "_nexti",    "_cmp",       "_call",
                                         "_cloned", "_newslot", "_delslot", "_tostring", "_newmember", "_inherited"};

// The message goes through a "%s" format, so any percent signs in msg are printed as they are. It
// returns SQ_ERROR so that API functions can end with `return Fail(...)`.
SQRESULT Fail(HSQUIRRELVM v, const char* msg) {
  v->RaiseError("%s", msg);
  return SQ_ERROR;
}

// A zero index is always rejected. Any other index, relative or absolute, must resolve to a slot
// in [0, top) of the whole stack, not only the current frame.
bool ValidIndex(HSQUIRRELVM v, SQInteger idx) {
  SQInteger a = v->AbsIndex(idx);
  return idx != 0 && a >= 0 && a < v->top;
}

// Expands to a bare if-return, so it must be the first statement of an API function that returns
// SQRESULT.
#define CHECK_INDEX(v, idx) \
  if (!ValidIndex(v, idx)) return Fail(v, "invalid stack index")
// Counts only the values of the current frame (top minus base). For example, base 4 and top 6 give
// 2 values, so a call needing 3 fails before touching the stack.
#define CHECK_TOP(v, n) \
  if ((v)->top - (v)->CurrentBase() < (n)) return Fail(v, "not enough values on the stack")

// Raises an error naming both the expected type and the type actually found, and returns SQ_ERROR.
SQRESULT TypeError(HSQUIRRELVM v, const char* expected, const SQObject& o) {
  v->RaiseError("wrong argument type, expected '%s' got '%s'", expected, sq_typename(o._type));
  return SQ_ERROR;
}

// Read cursor used by sq_compilebuffer. It reads size bytes from s, and pos is the index of the
// next byte to read.
struct BufReader {
  const char* s;
  SQInteger size;
  SQInteger pos;
};

// Returns each byte as an unsigned value, so bytes of 0x80 and above never come back negative
// (0xE9 reads as 233). It returns 0 once pos reaches size, and the reader treats 0 as end of
// input.
SQInteger BufRead(SQUserPointer p) {
  BufReader* r = (BufReader*)p;
  if (r->pos >= r->size) return 0;
  unsigned char c = (unsigned char)r->s[r->pos++];
  // A NUL byte inside source text would read as end of input; report it as a bad character instead.
  return c == 0 ? 1 : c;
}

}  // namespace

// Strings are interned in 256 buckets that calloc sets to null. The metamethod names and
// "constructor" are interned up front, so later code can compare them by string pointer, as
// sq_rawset does with constructorname. The registry and the const table start as empty tables.
SQSharedState* sq_newsharedstate() {
  SQSharedState* ss = new SQSharedState();
  ss->strnumbuckets = 256;
  ss->strbuckets = (SQString**)std::calloc(256, sizeof(SQString*));
  for (int i = 0; i < MT_LAST; ++i) ss->metamethodnames[i] = ss->Str(kMetaNames[i]);
  ss->constructorname = ss->Str("constructor");
  ss->registry = Value(OT_TABLE, SQTable::Create(ss, 0));
  ss->consttable = Value(OT_TABLE, SQTable::Create(ss, 0));
  return ss;
}

// The registry, the const table and every default delegate are dropped before collecting, so the
// collector can reach objects that only they held. Interned names and string blocks are released
// after that, and memory is freed only when no strings and no collectable objects remain.
void sq_deletesharedstate(SQSharedState* ss) {
  ss->registry.Null();
  ss->consttable.Null();
  Value* dd[] = {&ss->table_ddel,     &ss->array_ddel,  &ss->string_ddel, &ss->number_ddel,   &ss->closure_ddel,
                 &ss->generator_ddel, &ss->thread_ddel, &ss->class_ddel,  &ss->instance_ddel, &ss->weakref_ddel};
  for (Value* d : dd) d->Null();
  sq_gc_collect(ss);
  for (int i = 0; i < MT_LAST; ++i) ss->metamethodnames[i].Null();
  ss->constructorname.Null();
  ss->FreeStringBlocks();
  if (ss->strcount == 0 && ss->gchead == nullptr) {
    std::free(ss->strbuckets);
    delete ss;
  }
  // Otherwise a native still holds references it never released; the state is
  // leaked rather than freed under it.
}

/* ---------------- VM life ---------------- */
HSQUIRRELVM sq_open(SQInteger initialstacksize) {
  // The extra reference keeps the root VM alive until sq_close drops it. The root table exists
  // before the default delegates and the base library are registered.
  SQSharedState* ss = sq_newsharedstate();
  SQVM* v = SQVM::Create(ss, initialstacksize);
  sq_refinc(v);  // held by the shared state until sq_close
  ss->rootvm = v;
  v->roottable = Value(OT_TABLE, SQTable::Create(ss, 0));
  sq_initdefaultdelegates(ss, v);
  sq_registerbaselib(v);
  return v;
}

// The new VM shares the friend's shared state and copies its root table, error handler, debug hook
// and foreign pointer at this moment; later changes on the friend are not copied. The thread is
// pushed onto friendvm's stack as a thread value.
HSQUIRRELVM sq_newthread(HSQUIRRELVM friendvm, SQInteger initialstacksize) {
  SQVM* t = SQVM::Create(friendvm->ss, initialstacksize);
  t->roottable = friendvm->roottable;
  t->errorhandler = friendvm->errorhandler;
  t->debughook = friendvm->debughook;
  t->foreignptr = friendvm->foreignptr;
  friendvm->Push(Value(OT_THREAD, t));
  return t;
}

// Returns null once sq_close has run on this state.
HSQUIRRELVM sq_getrootvm(HSQUIRRELVM v) { return v->ss->rootvm; }
SQInteger sq_getversion(void) { return SQUIRREL_VERSION_NUMBER; }

// Any VM of the state can be passed; the root VM is the one closed. Its stack is cleared and a
// collection runs, then rootvm is cleared before the root's reference is dropped, and finally the
// shared state itself is deleted.
void sq_close(HSQUIRRELVM v) {
  SQSharedState* ss = v->ss;
  SQVM* root = ss->rootvm;
  root->Clear();
  sq_gc_collect(ss);
  ss->rootvm = nullptr;
  sq_refdec(root);
  sq_deletesharedstate(ss);
}

// Pops the top value. Only a closure, a native closure or null becomes the handler; any other type
// is popped and ignored. An empty stack leaves everything untouched.
void sq_seterrorhandler(HSQUIRRELVM v) {
  if (v->top <= 0) return;
  Value& h = v->Top();
  if (h._type == OT_CLOSURE || h._type == OT_NATIVECLOSURE || h._type == OT_NULL) v->errorhandler = h;
  v->Pop();
}

// Accepts the same three types as sq_seterrorhandler. Only script frames are recorded in
// hookframes, with their call-stack index, base and closure; native frames (closure null) are
// skipped. The top value is popped whether or not it was accepted.
void sq_setdebughook(HSQUIRRELVM v) {
  if (v->top <= 0) return;
  Value& h = v->Top();
  if (h._type == OT_CLOSURE || h._type == OT_NATIVECLOSURE || h._type == OT_NULL) {
    v->debughook = h;
    // The frames running now were entered unseen: they only return.
    v->hookframes.clear();
    for (size_t k = 0; k < v->cis.size(); ++k)
      if (v->cis[k].closure) v->hookframes.push_back({(SQInteger)k, v->cis[k].base, v->cis[k].closure});
  }
  v->Pop();
}

// A negative count turns the limit off and stores 0. Zero or more sets the budget and refills the
// remaining steps, so steps=1000 gives limited=true and stepsleft=1000, while steps=-1 gives
// limited=false and limit 0.
void sq_setsteplimit(HSQUIRRELVM v, SQInteger steps) {
  SQSharedState* ss = v->SS();
  ss->steplimited = steps >= 0;
  ss->steplimit = steps < 0 ? 0 : steps;
  ss->stepsleft = ss->steplimit;
}

// Returns -1 when no limit is set, so a caller cannot mistake "unlimited" for "0 steps left".
SQInteger sq_getstepsleft(HSQUIRRELVM v) {
  const SQSharedState* ss = v->SS();
  return ss->steplimited ? (SQInteger)ss->stepsleft : -1;
}

void sq_setforeignptr(HSQUIRRELVM v, SQUserPointer p) { v->foreignptr = p; }
SQUserPointer sq_getforeignptr(HSQUIRRELVM v) { return v->foreignptr; }

// Both functions are stored in the shared state, so every thread of that state prints through
// them.
void sq_setprintfunc(HSQUIRRELVM v, SQPRINTFUNCTION printfunc, SQPRINTFUNCTION errfunc) {
  v->ss->printfunc = printfunc;
  v->ss->errorfunc = errfunc;
}
SQPRINTFUNCTION sq_getprintfunc(HSQUIRRELVM v) { return v->ss->printfunc; }
SQPRINTFUNCTION sq_geterrorfunc(HSQUIRRELVM v) { return v->ss->errorfunc; }

// Valid only while the innermost frame is native (its closure is null). The returned flag is meant
// to be returned by that native function to the VM; called from anywhere else, it raises an error.
SQRESULT sq_suspendvm(HSQUIRRELVM v) {
  if (v->cis.empty() || v->cis.back().closure) return Fail(v, "sq_suspendvm must be called from a native function");
  return SQ_SUSPEND_FLAG;
}

// throwerror is ignored. With resumedret, the top value is popped and written into the suspended
// call's target slot; otherwise null is written there. If the resumed run fails or ends idle, the
// stack is trimmed back to the wakeuptop that sq_call or sq_callwithenv recorded at suspension.
SQRESULT sq_wakeupvm(HSQUIRRELVM v, SQBool resumedret, SQBool retval, SQBool raiseerror, SQBool throwerror) {
  (void)throwerror;
  if (v->state != SQ_VMSTATE_SUSPENDED) return Fail(v, "cannot resume a vm that is not running any code");
  Value wake;
  if (resumedret && v->top > 0) {
    wake = v->Top();
    v->Pop();
  }
  // The target slot is written only when it lies inside the stack; otherwise the wake value is
  // dropped.
  if (v->suspendtarget >= 0 && v->suspendtarget < v->stacksize) v->stack[v->suspendtarget] = wake;
  Value ret;
  v->state = SQ_VMSTATE_RUNNING;
  // State is set to running before Execute, and ET_RESUME_VM makes Execute continue the suspended
  // frames rather than start a new call.
  bool ok = v->Execute(Value(), 0, 0, ret, raiseerror != 0, SQVM::ET_RESUME_VM);
  if (!ok || v->state == SQ_VMSTATE_IDLE) {
    v->state = SQ_VMSTATE_IDLE;
    while (v->top > v->wakeuptop) v->Pop();
  }
  // On failure nothing is pushed, even when retval is set.
  if (!ok) return SQ_ERROR;
  if (retval) v->Push(ret);
  return SQ_OK;
}

SQInteger sq_getvmstate(HSQUIRRELVM v) { return v->state; }

/* ---------------- compiling ---------------- */
SQRESULT sq_compile(HSQUIRRELVM v, SQLEXREADFUNC read, SQUserPointer p, const SQChar* sourcename, SQBool raiseerror) {
  // The compiled closure is pushed only on success. On failure the stack is unchanged and the
  // error has gone through sq_compilesource.
  Value out;
  if (!sq_compilesource(v, read, p, sourcename, raiseerror != 0, out)) return SQ_ERROR;
  v->Push(out);
  return SQ_OK;
}

SQRESULT sq_compilebuffer(HSQUIRRELVM v, const SQChar* s, SQInteger size, const SQChar* sourcename, SQBool raiseerror) {
  // A negative size means the text runs to its NUL, so size -1 with "x=1" reads 3 bytes. A
  // non-negative size reads exactly that many bytes, and BufRead turns any embedded NUL into byte
  // 1.
  BufReader r{s, size < 0 ? (SQInteger)std::strlen(s) : size, 0};
  return sq_compile(v, BufRead, &r, sourcename, raiseerror);
}

// These switches live in the shared state and apply to every thread, and to compiles that happen
// after the change.
void sq_enabledebuginfo(HSQUIRRELVM v, SQBool enable) { v->ss->debuginfo = enable != 0; }
void sq_notifyallexceptions(HSQUIRRELVM v, SQBool enable) { v->ss->notifyallexceptions = enable != 0; }
void sq_setcompilererrorhandler(HSQUIRRELVM v, SQCOMPILERERROR f) { v->ss->compilererrorhandler = f; }

/* ---------------- stack ---------------- */
void sq_push(HSQUIRRELVM v, SQInteger idx) { v->Push(Value(v->GetAt(idx))); }

// n is clamped to the values of the current frame, so a frame can never pop below its base: with 2
// values, sq_pop(v, 5) pops 2.
void sq_pop(HSQUIRRELVM v, SQInteger n) {
  SQInteger avail = v->top - v->CurrentBase();
  if (n > avail) n = avail;
  v->Pop(n);
}

void sq_poptop(HSQUIRRELVM v) { sq_pop(v, 1); }

// Each value above idx is moved down one slot, and the old top slot is nulled so it holds no
// reference. An invalid index is silently ignored.
void sq_remove(HSQUIRRELVM v, SQInteger idx) {
  if (!ValidIndex(v, idx)) return;
  SQInteger a = v->AbsIndex(idx);
  for (SQInteger i = a; i < v->top - 1; ++i) v->stack[i] = std::move(v->stack[i + 1]);
  v->stack[--v->top].Null();
}

// Counted from the current frame's base, so inside a native call it is the number of arguments
// plus anything pushed since.
SQInteger sq_gettop(HSQUIRRELVM v) { return v->top - v->CurrentBase(); }

// Growing pushes nulls: a frame with 2 values set to 5 gets 3 nulls. If EnsureStack fails, top
// stays as it was with no error. Negative values clamp to 0, which empties the frame.
void sq_settop(HSQUIRRELVM v, SQInteger newtop) {
  SQInteger cur = sq_gettop(v);
  if (newtop < 0) newtop = 0;
  if (newtop > cur) {
    if (!v->EnsureStack(v->top + (newtop - cur))) return;
    for (SQInteger i = cur; i < newtop; ++i) v->Push(Value());
  } else {
    v->Pop(cur - newtop);
  }
}

// Reserves room above the current top, not above the frame base.
SQRESULT sq_reservestack(HSQUIRRELVM v, SQInteger nsize) {
  if (nsize < 0) return Fail(v, "invalid size");
  return v->EnsureStack(v->top + nsize) ? SQ_OK : SQ_ERROR;
}

// Compares the values at -2 and -1 without popping them. It returns 0 when the whole stack holds
// fewer than 2 values, which is the same result as a comparison that found them equal.
SQInteger sq_cmp(HSQUIRRELVM v) {
  SQInteger r = 0;
  if (v->top < 2) return 0;
  // a and b are copies, so they stay referenced while ObjCmp runs.
  Value a = v->GetAt(-2), b = v->GetAt(-1);
  v->ObjCmp(a, b, r);
  return r;
}

// The value is read from src and pushed on dest; src's stack is left unchanged.
void sq_move(HSQUIRRELVM dest, HSQUIRRELVM src, SQInteger idx) { dest->Push(Value(src->GetAt(idx))); }

/* ---------------- object creation ---------------- */
SQUserPointer sq_newuserdata(HSQUIRRELVM v, SQUnsignedInteger size) {
  // The returned pointer is the userdata's own data block, so it lives only as long as the pushed
  // userdata value is referenced.
  SQUserData* u = SQUserData::Create(v->ss, (SQInteger)size);
  v->Push(Value(OT_USERDATA, u));
  return u->data;
}

void sq_newtable(HSQUIRRELVM v) { v->Push(Value(OT_TABLE, SQTable::Create(v->ss, 0))); }

// A zero or negative capacity falls back to 0.
void sq_newtableex(HSQUIRRELVM v, SQInteger initialcapacity) {
  v->Push(Value(OT_TABLE, SQTable::Create(v->ss, initialcapacity > 0 ? initialcapacity : 0)));
}

// A negative size becomes an empty array; non-negative sizes create that many elements.
void sq_newarray(HSQUIRRELVM v, SQInteger size) {
  v->Push(Value(OT_ARRAY, SQArray::Create(v->ss, size < 0 ? 0 : size)));
}

// Free variables come from the top of the current frame, clamped to what it holds. The deepest
// taken becomes outervalues[0]: with ... a b c and nfreevars 2, outer[0]=b and outer[1]=c. Both
// are popped and the closure is pushed in their place.
void sq_newclosure(HSQUIRRELVM v, SQFUNCTION func, SQUnsignedInteger nfreevars) {
  SQInteger avail = sq_gettop(v);
  if ((SQInteger)nfreevars > avail) nfreevars = (SQUnsignedInteger)avail;
  SQNativeClosure* nc = SQNativeClosure::Create(v->ss, func, (SQInteger)nfreevars);
  for (SQUnsignedInteger i = 0; i < nfreevars; ++i)
    nc->outervalues[i] = v->stack[v->top - (SQInteger)nfreevars + (SQInteger)i];
  v->Pop((SQInteger)nfreevars);
  v->Push(Value(OT_NATIVECLOSURE, nc));
}

// Each entry of out is one parameter's allowed-type bits, or -1 for '.'. Letters joined by '|'
// share one entry, while a letter right after another letter starts a new one. So "t|an" gives
// [TABLE|ARRAY, INTEGER|FLOAT], and "s." gives [STRING, -1].
static bool CompileTypeMask(const char* mask, std::vector<SQInteger>& out) {
  SQInteger cur = 0;
  for (const char* p = mask;; ++p) {
    char c = *p;
    // A space or the end of the mask closes the current parameter. An empty group adds nothing, so
    // doubled spaces do not create parameters.
    if (c == 0 || c == ' ') {
      if (cur) out.push_back(cur);
      if (c == 0) return true;
      cur = 0;
      continue;
    }
    SQInteger bit = 0;
    switch (c) {
      case 'o':
        bit = OT_NULL;
        break;
      case 'i':
        bit = OT_INTEGER;
        break;
      case 'f':
        bit = OT_FLOAT;
        break;
      case 'n':
        bit = OT_INTEGER | OT_FLOAT;
        break;
      case 's':
        bit = OT_STRING;
        break;
      case 't':
        bit = OT_TABLE;
        break;
      case 'a':
        bit = OT_ARRAY;
        break;
      case 'u':
        bit = OT_USERDATA;
        break;
      case 'c':
        bit = OT_CLOSURE | OT_NATIVECLOSURE;
        break;
      case 'g':
        bit = OT_GENERATOR;
        break;
      case 'p':
        bit = OT_USERPOINTER;
        break;
      case 'v':
        bit = OT_THREAD;
        break;
      case 'x':
        bit = OT_INSTANCE;
        break;
      case 'y':
        bit = OT_CLASS;
        break;
      case 'b':
        bit = OT_BOOL;
        break;
      case 'r':
        bit = OT_WEAKREF;
        break;
      // '.' closes any open group and adds a -1 entry of its own.
      case '.':
        if (cur) out.push_back(cur);
        out.push_back(-1);
        cur = 0;
        continue;
      // '|' adds no bits; the letter after it joins the current group (see the p[-1] test below).
      case '|':
        continue;
      // Any other character makes the whole mask invalid.
      default:
        return false;
    }
    bit &= 0x00FFFFFF;
    // A letter that does not follow '|' closes the previous group first, so "ti" yields two
    // parameters rather than one.
    if (cur && p > mask && p[-1] != '|') {
      out.push_back(cur);
      cur = 0;
    }
    cur |= bit;
  }
}

// The native closure must be on top. Its type checks are rebuilt each time, and a null typemask
// leaves none. On a bad mask the checks are cleared but nparamscheck keeps the value given.
// SQ_MATCHTYPEMASKSTRING turns into the number of compiled entries, which is 2 for "t|an".
SQRESULT sq_setparamscheck(HSQUIRRELVM v, SQInteger nparamscheck, const SQChar* typemask) {
  Value& o = v->GetAt(-1);
  if (o._type != OT_NATIVECLOSURE) return Fail(v, "native closure expected");
  SQNativeClosure* nc = _nativeclosure(o);
  nc->nparamscheck = nparamscheck;
  nc->typecheck.clear();
  if (typemask && !CompileTypeMask(typemask, nc->typecheck)) {
    nc->typecheck.clear();
    return Fail(v, "invalid typemask");
  }
  if (nparamscheck == SQ_MATCHTYPEMASKSTRING) nc->nparamscheck = (SQInteger)nc->typecheck.size();
  return SQ_OK;
}

// Sets floatfn on the native closure at the top of the stack; the closure stays there.
SQRESULT sq_setfloatfunction(HSQUIRRELVM v, SQFLOATFUNCTION fn) {
  Value& o = v->GetAt(-1);
  if (o._type != OT_NATIVECLOSURE) return Fail(v, "native closure expected");
  _nativeclosure(o)->floatfn = fn;
  return SQ_OK;
}

// The environment at -1 must be a table, instance or class. A new closure is built that copies the
// original's captured values and settings and holds the environment only through a weak reference.
// The environment is popped and the new closure pushed; the closure at idx is left as it was.
SQRESULT sq_bindenv(HSQUIRRELVM v, SQInteger idx) {
  CHECK_INDEX(v, idx);
  Value o = v->GetAt(idx);
  Value env = v->GetAt(-1);
  if (env._type != OT_TABLE && env._type != OT_INSTANCE && env._type != OT_CLASS) return Fail(v, "invalid environment");
  Value w = sq_makeweakref(env);
  if (o._type == OT_CLOSURE) {
    SQClosure* src = _closure(o);
    SQClosure* c = SQClosure::Create(v->ss, src->proto);
    c->outervalues = src->outervalues;
    c->defaultparams = src->defaultparams;
    c->base = src->base;
    c->env = w;
    v->Pop();
    v->Push(Value(OT_CLOSURE, c));
    return SQ_OK;
  }
  if (o._type == OT_NATIVECLOSURE) {
    SQNativeClosure* src = _nativeclosure(o);
    SQNativeClosure* c = SQNativeClosure::Create(v->ss, src->function, 0);
    c->outervalues = src->outervalues;
    c->typecheck = src->typecheck;
    c->nparamscheck = src->nparamscheck;
    c->floatfn = src->floatfn;
    c->name = src->name;
    c->env = w;
    v->Pop();
    v->Push(Value(OT_NATIVECLOSURE, c));
    return SQ_OK;
  }
  return Fail(v, "the target is not a closure");
}

// A null s pushes null rather than a string. A negative len measures s with strlen.
void sq_pushstring(HSQUIRRELVM v, const SQChar* s, SQInteger len) {
  if (!s) {
    v->Push(Value());
    return;
  }
  v->Push(v->ss->Str(s, len < 0 ? (SQInteger)std::strlen(s) : len));
}
void sq_pushfloat(HSQUIRRELVM v, SQFloat f) { v->Push(Value::Float(f)); }
void sq_pushinteger(HSQUIRRELVM v, SQInteger n) { v->Push(Value::Int(n)); }
// Any nonzero SQBool becomes true.
void sq_pushbool(HSQUIRRELVM v, SQBool b) { v->Push(Value::Bool(b != 0)); }
void sq_pushuserpointer(HSQUIRRELVM v, SQUserPointer p) { v->Push(Value::UserPointer(p)); }
void sq_pushnull(HSQUIRRELVM v) { v->Push(Value()); }
void sq_pushthread(HSQUIRRELVM v, HSQUIRRELVM thread) { v->Push(Value(OT_THREAD, thread)); }

/* ---------------- reading values ---------------- */
SQObjectType sq_gettype(HSQUIRRELVM v, SQInteger idx) { return v->GetAt(idx)._type; }

// On success the type name from TypeOf is pushed; on failure nothing is pushed.
SQRESULT sq_typeof(HSQUIRRELVM v, SQInteger idx) {
  CHECK_INDEX(v, idx);
  Value o = v->GetAt(idx), r;
  if (!v->TypeOf(o, r)) return SQ_ERROR;
  v->Push(r);
  return SQ_OK;
}

// Size by type: a string's length, a table's entry count, an array's element count, a userdata's
// byte size, and for an instance or class the class's udsize. Other types raise an error, and the
// SQ_ERROR value is returned in place of a size.
SQInteger sq_getsize(HSQUIRRELVM v, SQInteger idx) {
  const Value& o = v->GetAt(idx);
  switch (o._type) {
    case OT_STRING:
      return _string(o)->len;
    case OT_TABLE:
      return _table(o)->count;
    case OT_ARRAY:
      return (SQInteger)_array(o)->values.size();
    case OT_USERDATA:
      return _userdata(o)->size;
    case OT_INSTANCE:
      return _instance(o)->cls->udsize;
    case OT_CLASS:
      return _class(o)->udsize;
    default:
      return Fail(v, "type not supported");
  }
}

SQHash sq_gethash(HSQUIRRELVM v, SQInteger idx) { return sq_hashkey(v->GetAt(idx)); }

// Pushes null for a class without a base.
SQRESULT sq_getbase(HSQUIRRELVM v, SQInteger idx) {
  const Value& o = v->GetAt(idx);
  if (o._type != OT_CLASS) return TypeError(v, "class", o);
  SQClass* b = _class(o)->base;
  v->Push(b ? Value(OT_CLASS, b) : Value());
  return SQ_OK;
}

// Neither value is popped. It answers false when the stack holds fewer than 2 values or the types
// are not instance then class.
SQBool sq_instanceof(HSQUIRRELVM v) {
  if (v->top < 2) return SQFalse;
  const Value& i = v->GetAt(-2);
  const Value& c = v->GetAt(-1);
  if (i._type != OT_INSTANCE || c._type != OT_CLASS) return SQFalse;
  return _instance(i)->InstanceOf(_class(c)) ? SQTrue : SQFalse;
}

SQRESULT sq_tostring(HSQUIRRELVM v, SQInteger idx) {
  CHECK_INDEX(v, idx);
  Value o = v->GetAt(idx), r;
  if (!v->ToString(o, r)) return SQ_ERROR;
  v->Push(r);
  return SQ_OK;
}

// Truthiness follows sq_isfalse for any type; no type error is possible.
void sq_tobool(HSQUIRRELVM v, SQInteger idx, SQBool* b) { *b = sq_isfalse(v->GetAt(idx)) ? SQFalse : SQTrue; }

// The pointer refers into the string object, so it stays usable only while that string is still
// referenced.
SQRESULT sq_getstring(HSQUIRRELVM v, SQInteger idx, const SQChar** c) {
  const Value& o = v->GetAt(idx);
  if (o._type != OT_STRING) return TypeError(v, "string", o);
  *c = _string(o)->val;
  return SQ_OK;
}

// Floats are accepted and converted by sq_tointv. A bool reads its stored integer, so false gives
// 0.
SQRESULT sq_getinteger(HSQUIRRELVM v, SQInteger idx, SQInteger* i) {
  const Value& o = v->GetAt(idx);
  if (o._type == OT_INTEGER || o._type == OT_FLOAT) {
    *i = sq_tointv(o);
    return SQ_OK;
  }
  if (o._type == OT_BOOL) {
    *i = o._unVal.nInteger;
    return SQ_OK;
  }
  return TypeError(v, "integer", o);
}

// Unlike sq_getinteger, bools are refused here.
SQRESULT sq_getfloat(HSQUIRRELVM v, SQInteger idx, SQFloat* f) {
  const Value& o = v->GetAt(idx);
  if (o._type == OT_INTEGER || o._type == OT_FLOAT) {
    *f = sq_tofloatv(o);
    return SQ_OK;
  }
  return TypeError(v, "float", o);
}

SQRESULT sq_getbool(HSQUIRRELVM v, SQInteger idx, SQBool* b) {
  const Value& o = v->GetAt(idx);
  if (o._type != OT_BOOL) return TypeError(v, "bool", o);
  *b = o._unVal.nInteger ? SQTrue : SQFalse;
  return SQ_OK;
}

SQRESULT sq_getthread(HSQUIRRELVM v, SQInteger idx, HSQUIRRELVM* thread) {
  const Value& o = v->GetAt(idx);
  if (o._type != OT_THREAD) return TypeError(v, "thread", o);
  *thread = _thread(o);
  return SQ_OK;
}

SQRESULT sq_getuserpointer(HSQUIRRELVM v, SQInteger idx, SQUserPointer* p) {
  const Value& o = v->GetAt(idx);
  if (o._type != OT_USERPOINTER) return TypeError(v, "userpointer", o);
  *p = _userpointer(o);
  return SQ_OK;
}

// typetag may be null when the caller only wants the data pointer.
SQRESULT sq_getuserdata(HSQUIRRELVM v, SQInteger idx, SQUserPointer* p, SQUserPointer* typetag) {
  const Value& o = v->GetAt(idx);
  if (o._type != OT_USERDATA) return TypeError(v, "userdata", o);
  *p = _userdata(o)->data;
  if (typetag) *typetag = _userdata(o)->typetag;
  return SQ_OK;
}

// Only userdata and classes carry their own tag. An instance reports its class's tag, as
// sq_getobjtypetag shows.
SQRESULT sq_settypetag(HSQUIRRELVM v, SQInteger idx, SQUserPointer typetag) {
  const Value& o = v->GetAt(idx);
  if (o._type == OT_USERDATA)
    _userdata(o)->typetag = typetag;
  else if (o._type == OT_CLASS)
    _class(o)->typetag = typetag;
  else
    return Fail(v, "invalid object type");
  return SQ_OK;
}

// Raises no VM error, so it can be used with only a handle and no VM.
SQRESULT sq_getobjtypetag(const HSQOBJECT* o, SQUserPointer* typetag) {
  switch (o->_type) {
    case OT_INSTANCE:
      *typetag = o->_unVal.pInstance->cls->typetag;
      return SQ_OK;
    case OT_USERDATA:
      *typetag = o->_unVal.pUserData->typetag;
      return SQ_OK;
    case OT_CLASS:
      *typetag = o->_unVal.pClass->typetag;
      return SQ_OK;
    default:
      return SQ_ERROR;
  }
}

SQRESULT sq_gettypetag(HSQUIRRELVM v, SQInteger idx, SQUserPointer* typetag) {
  if (SQ_FAILED(sq_getobjtypetag(&v->GetAt(idx), typetag))) return Fail(v, "invalid object type");
  return SQ_OK;
}

// Types other than userdata, instance and class are silently ignored.
void sq_setreleasehook(HSQUIRRELVM v, SQInteger idx, SQRELEASEHOOK hook) {
  const Value& o = v->GetAt(idx);
  if (o._type == OT_USERDATA)
    _userdata(o)->hook = hook;
  else if (o._type == OT_INSTANCE)
    _instance(o)->hook = hook;
  else if (o._type == OT_CLASS)
    _class(o)->hook = hook;
}

// A single buffer shared by the whole state. Asking for 100 needs 116; if the buffer is smaller,
// it grows to 232. A later, larger request may reallocate it, which invalidates pointers returned
// earlier.
SQChar* sq_getscratchpad(HSQUIRRELVM v, SQInteger minsize) {
  size_t need = (size_t)(minsize > 0 ? minsize : 0) + 16;
  if (v->ss->scratch.size() < need) v->ss->scratch.resize(need * 2);
  return v->ss->scratch.data();
}

// Level 0 is the innermost frame: with 3 frames, level 1 reads cis[1]. Native frames are refused,
// and a missing name or source reads "unknown".
SQRESULT sq_getfunctioninfo(HSQUIRRELVM v, SQInteger level, SQFunctionInfo* fi) {
  SQInteger n = (SQInteger)v->cis.size();
  if (level < 0 || level >= n) return Fail(v, "the level doesn't exist");
  SQCallInfo& ci = v->cis[(size_t)(n - 1 - level)];
  if (!ci.closure) return Fail(v, "the function is native");
  SQFunctionProto* p = ci.closure->proto;
  fi->funcid = p;
  fi->name = p->name._type == OT_STRING ? _string(p->name)->val : "unknown";
  fi->source = p->sourcename._type == OT_STRING ? _string(p->sourcename)->val : "unknown";
  return SQ_OK;
}

// A script closure reports its prototype's parameter count, while a native closure reports
// nparamscheck cast to unsigned. Both report the number of captured values.
SQRESULT sq_getclosureinfo(HSQUIRRELVM v, SQInteger idx, SQUnsignedInteger* nparams, SQUnsignedInteger* nfreevars) {
  const Value& o = v->GetAt(idx);
  if (o._type == OT_CLOSURE) {
    *nparams = (SQUnsignedInteger)_closure(o)->proto->nparameters();
    *nfreevars = (SQUnsignedInteger)_closure(o)->outervalues.size();
    return SQ_OK;
  }
  if (o._type == OT_NATIVECLOSURE) {
    *nparams = (SQUnsignedInteger)_nativeclosure(o)->nparamscheck;
    *nfreevars = (SQUnsignedInteger)_nativeclosure(o)->outervalues.size();
    return SQ_OK;
  }
  return Fail(v, "the object is not a closure");
}

// A null name stores an empty string.
SQRESULT sq_setnativeclosurename(HSQUIRRELVM v, SQInteger idx, const SQChar* name) {
  const Value& o = v->GetAt(idx);
  if (o._type != OT_NATIVECLOSURE) return Fail(v, "the object is not a nativeclosure");
  _nativeclosure(o)->name = v->ss->Str(name ? name : "");
  return SQ_OK;
}

// Walks from c through its bases and returns the first class carrying tag, or null when none does.
static SQClass* ClassWithTag(SQClass* c, SQUserPointer tag) {
  for (; c; c = c->base)
    if (c->typetag == tag) return c;
  return nullptr;
}

SQRESULT sq_setinstanceup(HSQUIRRELVM v, SQInteger idx, SQUserPointer p) {
  const Value& o = v->GetAt(idx);
  if (o._type != OT_INSTANCE) return Fail(v, "the object is not a class instance");
  _instance(o)->up = p;
  return SQ_OK;
}

// With a non-null tag, the instance's class or one of its bases must carry it: an instance of
// Derived, whose base Base has tag T, passes with T. A null tag skips the check.
SQRESULT sq_getinstanceup(HSQUIRRELVM v, SQInteger idx, SQUserPointer* p, SQUserPointer typetag) {
  const Value& o = v->GetAt(idx);
  if (o._type != OT_INSTANCE) return Fail(v, "the object is not a class instance");
  if (typetag && !ClassWithTag(_instance(o)->cls, typetag)) return Fail(v, "invalid type tag");
  *p = _instance(o)->up;
  return SQ_OK;
}

// A locked class is refused. Per sq_setbyhandle's message, that is a class that has been
// instantiated. A negative size becomes 0.
SQRESULT sq_setclassudsize(HSQUIRRELVM v, SQInteger idx, SQInteger udsize) {
  const Value& o = v->GetAt(idx);
  if (o._type != OT_CLASS) return Fail(v, "the object is not a class");
  if (_class(o)->locked) return Fail(v, "the class is locked");
  _class(o)->udsize = udsize < 0 ? 0 : udsize;
  return SQ_OK;
}

// The base is taken from the top and popped only when hasbase is set; on a type error it stays on
// the stack.
SQRESULT sq_newclass(HSQUIRRELVM v, SQBool hasbase) {
  Value base;
  if (hasbase) {
    CHECK_TOP(v, 1);
    base = v->Top();
    if (base._type != OT_CLASS) return Fail(v, "invalid base type");
    v->Pop();
  }
  Value r;
  if (!v->CreateClass(hasbase ? &base : nullptr, nullptr, r)) return SQ_ERROR;
  v->Push(r);
  return SQ_OK;
}

SQRESULT sq_createinstance(HSQUIRRELVM v, SQInteger idx) {
  const Value& o = v->GetAt(idx);
  if (o._type != OT_CLASS) return Fail(v, "the object is not a class");
  v->Push(Value(OT_INSTANCE, SQInstance::Create(v->ss, _class(o))));
  return SQ_OK;
}

// Refused for classes that declare a user data size. up and hook are set on the instance before it
// is pushed, so it never appears without them.
SQRESULT sq_pushnewinstance(HSQUIRRELVM v, const HSQOBJECT* cls, SQUserPointer up, SQRELEASEHOOK hook) {
  if (!cls || cls->_type != OT_CLASS) return Fail(v, "the object is not a class");
  if (_class(*cls)->udsize > 0) return Fail(v, "the class has a user data size");
  SQInstance* i = SQInstance::Create(v->ss, _class(*cls));
  i->up = up;
  i->hook = hook;
  v->Push(Value(OT_INSTANCE, i));
  return SQ_OK;
}

// Layout: the class at idx, then key and value on top. idx is read before the two pops, so a
// negative idx counts them. A null key replaces the class's own attributes; otherwise the member
// named by key must exist. The old attributes are pushed.
SQRESULT sq_setattributes(HSQUIRRELVM v, SQInteger idx) {
  CHECK_TOP(v, 2);
  Value o = v->GetAt(idx);
  if (o._type != OT_CLASS) return Fail(v, "the target is not a class");
  Value key = v->GetAt(-2), val = v->GetAt(-1);
  v->Pop(2);
  Value old;
  if (key._type == OT_NULL) {
    old = _class(o)->attributes;
    _class(o)->attributes = val;
  } else {
    if (!_class(o)->GetAttributes(key, old)) return Fail(v, "wrong index");
    _class(o)->SetAttributes(key, val);
  }
  v->Push(old);
  return SQ_OK;
}

// The key on top is popped. A null key reads the class's own attributes, any other key a member's;
// a missing member fails.
SQRESULT sq_getattributes(HSQUIRRELVM v, SQInteger idx) {
  CHECK_TOP(v, 1);
  Value o = v->GetAt(idx);
  if (o._type != OT_CLASS) return Fail(v, "the target is not a class");
  Value key = v->Top();
  v->Pop();
  Value r;
  if (key._type == OT_NULL) {
    r = _class(o)->attributes;
  } else if (!_class(o)->GetAttributes(key, r)) {
    return Fail(v, "wrong index");
  }
  v->Push(r);
  return SQ_OK;
}

SQRESULT sq_getclass(HSQUIRRELVM v, SQInteger idx) {
  const Value& o = v->GetAt(idx);
  if (o._type != OT_INSTANCE) return Fail(v, "the object is not a class instance");
  v->Push(Value(OT_CLASS, _instance(o)->cls));
  return SQ_OK;
}

void sq_weakref(HSQUIRRELVM v, SQInteger idx) { v->Push(sq_makeweakref(v->GetAt(idx))); }

// Integers, floats and bools share one delegate, as do script and native closures.
SQRESULT sq_getdefaultdelegate(HSQUIRRELVM v, SQObjectType t) {
  SQSharedState* ss = v->ss;
  switch (t) {
    case OT_TABLE:
      v->Push(ss->table_ddel);
      break;
    case OT_ARRAY:
      v->Push(ss->array_ddel);
      break;
    case OT_STRING:
      v->Push(ss->string_ddel);
      break;
    case OT_INTEGER:
    case OT_FLOAT:
    case OT_BOOL:
      v->Push(ss->number_ddel);
      break;
    case OT_CLOSURE:
    case OT_NATIVECLOSURE:
      v->Push(ss->closure_ddel);
      break;
    case OT_GENERATOR:
      v->Push(ss->generator_ddel);
      break;
    case OT_THREAD:
      v->Push(ss->thread_ddel);
      break;
    case OT_CLASS:
      v->Push(ss->class_ddel);
      break;
    case OT_INSTANCE:
      v->Push(ss->instance_ddel);
      break;
    case OT_WEAKREF:
      v->Push(ss->weakref_ddel);
      break;
    default:
      return Fail(v, "the type doesn't have a default delegate");
  }
  return SQ_OK;
}

/* ---------------- object manipulation ---------------- */
void sq_pushroottable(HSQUIRRELVM v) { v->Push(v->roottable); }
void sq_pushregistrytable(HSQUIRRELVM v) { v->Push(v->ss->registry); }
void sq_pushconsttable(HSQUIRRELVM v) { v->Push(v->ss->consttable); }

// Null is accepted and clears the root table. On a type error the value stays on the stack.
SQRESULT sq_setroottable(HSQUIRRELVM v) {
  CHECK_TOP(v, 1);
  Value& o = v->Top();
  if (o._type != OT_TABLE && o._type != OT_NULL) return Fail(v, "ivalid type");
  v->roottable = o;
  v->Pop();
  return SQ_OK;
}

SQRESULT sq_setconsttable(HSQUIRRELVM v) {
  CHECK_TOP(v, 1);
  Value& o = v->Top();
  if (o._type != OT_TABLE) return Fail(v, "ivalid type, expected table");
  v->ss->consttable = o;
  v->Pop();
  return SQ_OK;
}

// Needs the target plus key and value in the frame. The target is read before key and value are
// popped, and a null key is refused only after the pop, so both are gone either way.
SQRESULT sq_newslot(HSQUIRRELVM v, SQInteger idx, SQBool bstatic) {
  CHECK_TOP(v, 3);
  Value self = v->GetAt(idx);
  if (self._type != OT_TABLE && self._type != OT_CLASS) return Fail(v, "table or class expected");
  Value key = v->GetAt(-2), val = v->GetAt(-1);
  v->Pop(2);
  if (key._type == OT_NULL) return Fail(v, "null is not a valid key");
  return v->NewSlot(self, key, val, bstatic != 0) ? SQ_OK : SQ_ERROR;
}

// Only the key is popped. The removed value is pushed only when pushval is set and the deletion
// succeeded.
SQRESULT sq_deleteslot(HSQUIRRELVM v, SQInteger idx, SQBool pushval) {
  CHECK_TOP(v, 2);
  Value self = v->GetAt(idx);
  Value key = v->Top();
  v->Pop();
  Value res;
  if (!v->DeleteSlot(self, key, res)) return SQ_ERROR;
  if (pushval) v->Push(res);
  return SQ_OK;
}

// Key and value are popped; the target at idx stays.
SQRESULT sq_set(HSQUIRRELVM v, SQInteger idx) {
  CHECK_TOP(v, 3);
  Value self = v->GetAt(idx);
  Value key = v->GetAt(-2), val = v->GetAt(-1);
  v->Pop(2);
  return v->Set(self, key, val) ? SQ_OK : SQ_ERROR;
}

// The key on top is replaced by the result on success. On failure the key is still gone and
// nothing is pushed.
SQRESULT sq_get(HSQUIRRELVM v, SQInteger idx) {
  CHECK_TOP(v, 2);
  Value self = v->GetAt(idx);
  Value key = v->Top();
  v->Pop();
  Value r;
  if (!v->Get(self, key, r)) return SQ_ERROR;
  v->Push(r);
  return SQ_OK;
}

// Same stack use as sq_get, with the lookup done by GetQuiet.
SQRESULT sq_getquiet(HSQUIRRELVM v, SQInteger idx) {
  CHECK_TOP(v, 2);
  Value self = v->GetAt(idx);
  Value key = v->Top();
  v->Pop();
  Value r;
  if (!v->GetQuiet(self, key, r)) return SQ_ERROR;
  v->Push(r);
  return SQ_OK;
}

namespace {

// The class of the class or instance at idx, or null.
SQClass* ClassAt(HSQUIRRELVM v, SQInteger idx) {
  const Value& o = v->GetAt(idx);
  if (o._type == OT_CLASS) return _class(o);
  if (o._type == OT_INSTANCE) return _instance(o)->cls;
  return nullptr;
}

// The member slot a handle names in the class or instance at idx, or null when the handle does
// not fit it.
Value* MemberByHandle(HSQUIRRELVM v, SQInteger idx, const HSQMEMBERHANDLE* handle) {
  // A static handle picks the class's methods. A field handle picks the instance's own values for
  // an instance, or the class's defaults for a class. Each index is checked against the vector it
  // picks.
  const Value& o = v->GetAt(idx);
  SQClass* cls = ClassAt(v, idx);
  if (!cls || !handle || handle->_index < 0) return nullptr;
  const size_t i = (size_t)handle->_index;
  if (handle->_static) return i < cls->methods.size() ? &cls->methods[i].val : nullptr;
  if (o._type == OT_INSTANCE) {
    SQInstance* inst = _instance(o);
    return i < inst->values.size() ? &inst->values[i] : nullptr;
  }
  return i < cls->defaultvalues.size() ? &cls->defaultvalues[i].val : nullptr;
}

}  // namespace

// In the members table, each key maps to an integer whose low bit marks a field (1) or a method
// (0), and the rest is the index: 7 is field 3, 4 is method 2. The key on top is popped.
SQRESULT sq_getmemberhandle(HSQUIRRELVM v, SQInteger idx, HSQMEMBERHANDLE* handle) {
  CHECK_TOP(v, 2);
  SQClass* cls = ClassAt(v, idx);
  if (!cls) return Fail(v, "wrong type");
  Value key = v->Top();
  v->Pop();
  SQTable::Node* n = cls->members->Find(key);
  if (!n) return Fail(v, "wrong index");
  const SQInteger e = n->val._unVal.nInteger;
  handle->_static = (e & 1) ? SQFalse : SQTrue;
  handle->_index = e >> 1;
  return SQ_OK;
}

// The slot is copied through sq_getreal and pushed; the object at idx is left on the stack.
SQRESULT sq_getbyhandle(HSQUIRRELVM v, SQInteger idx, const HSQMEMBERHANDLE* handle) {
  Value* slot = MemberByHandle(v, idx, handle);
  if (!slot) return Fail(v, "wrong handle");
  Value r;
  sq_getreal(r, *slot);
  v->Push(r);
  return SQ_OK;
}

// Methods cannot be set through an instance. On success the value on top is stored in the slot and
// popped; on any failure it stays.
SQRESULT sq_setbyhandle(HSQUIRRELVM v, SQInteger idx, const HSQMEMBERHANDLE* handle) {
  CHECK_TOP(v, 2);
  const Value& target = v->GetAt(idx);
  if (target._type == OT_INSTANCE && handle && handle->_static) return Fail(v, "an instance's methods cannot be set");
  // As for sq_newslot: once instantiated, a class's field defaults stay.
  if (target._type == OT_CLASS && handle && !handle->_static && _class(target)->locked)
    return Fail(v, "trying to modify a class that has already been instantiated");
  Value* slot = MemberByHandle(v, idx, handle);
  if (!slot) return Fail(v, "wrong handle");
  *slot = v->Top();
  v->Pop();
  return SQ_OK;
}

// Every handle is checked before anything changes, so a failure leaves the instance untouched.
// Only the first handle's value has a table delegate cleared, and that happens before any slot is
// nulled. A count of 0 succeeds with no change.
SQRESULT sq_clearbyhandles(HSQUIRRELVM v, const HSQOBJECT* instance, const HSQMEMBERHANDLE* handles, SQInteger count) {
  if (!instance || instance->_type != OT_INSTANCE || count < 0 || (count > 0 && !handles))
    return Fail(v, "the object is not an instance");
  SQInstance* inst = _instance(*instance);
  for (SQInteger h = 0; h < count; ++h)
    if (handles[h]._static || handles[h]._index < 0 || (size_t)handles[h]._index >= inst->values.size())
      return Fail(v, "wrong handle");
  if (count == 0) return SQ_OK;
  // Held: dropping the members may end whatever else held the instance.
  Value keep(OT_INSTANCE, inst);
  Value first;
  sq_getreal(first, inst->values[(size_t)handles[0]._index]);
  if (first._type == OT_TABLE) _table(first)->SetDelegate(nullptr);
  for (SQInteger h = 0; h < count; ++h) inst->values[(size_t)handles[h]._index] = Value();
  return SQ_OK;
}

// Works on host-held handles without touching the stack. The key may not be null.
SQRESULT sq_newslotin(HSQUIRRELVM v, const HSQOBJECT* table, const HSQOBJECT* key, const HSQOBJECT* val) {
  if (!table || table->_type != OT_TABLE || !key || !val) return Fail(v, "table expected");
  if (key->_type == OT_NULL) return Fail(v, "null is not a valid key");
  // Held: a _newslot metamethod may drop what the host's handles point at.
  const Value self(*table), k(*key), value(*val);
  return v->NewSlot(self, k, value, false) ? SQ_OK : SQ_ERROR;
}

// The clone's delegate is replaced by the given table, or cleared for null, before it is pushed; a
// failed delegate set pushes nothing.
SQRESULT sq_pushclonewithdelegate(HSQUIRRELVM v, const HSQOBJECT* table, const HSQOBJECT* delegate) {
  if (!table || table->_type != OT_TABLE) return Fail(v, "table expected");
  if (!delegate || (delegate->_type != OT_TABLE && delegate->_type != OT_NULL)) return Fail(v, "invalid delegate");
  const Value d(*delegate);
  Value r;
  if (!v->Clone(*table, r)) return SQ_ERROR;
  // Only a _cloned metamethod could have put the clone in the delegate's chain.
  if (!_table(r)->SetDelegate(d._type == OT_TABLE ? _table(d) : nullptr)) return Fail(v, "delegate cycle");
  v->Push(std::move(r));
  return SQ_OK;
}

// Stores into an instance field by handle without using the stack; method handles and out-of-range
// indices are refused.
SQRESULT sq_setbyhandlein(HSQUIRRELVM v, const HSQOBJECT* instance, const HSQMEMBERHANDLE* handle,
                          const HSQOBJECT* val) {
  if (!instance || instance->_type != OT_INSTANCE || !val) return Fail(v, "instance expected");
  SQInstance* inst = _instance(*instance);
  if (!handle || handle->_static || handle->_index < 0 || (size_t)handle->_index >= inst->values.size())
    return Fail(v, "wrong handle");
  inst->values[(size_t)handle->_index] = Value(*val);
  return SQ_OK;
}

// A direct lookup in this table alone, with no metamethods and no delegates. out is filled by
// plain assignment of sq_realval's result, and false leaves out untouched.
SQBool sq_rawpeek(const HSQOBJECT* table, const HSQOBJECT* key, HSQOBJECT* out) {
  if (!table || !key || !out || table->_type != OT_TABLE) return SQFalse;
  const SQTable::Node* n = table->_unVal.pTable->Find(*key);
  if (!n) return SQFalse;
  *out = sq_realval(n->val);
  return SQTrue;
}

// Either out pointer may be null. A non-table gives a null delegate and false.
void sq_tablelinks(const HSQOBJECT* table, HSQOBJECT* delegate, SQBool* mayHoldMetamethods) {
  const SQTable* t = table && table->_type == OT_TABLE ? table->_unVal.pTable : nullptr;
  if (delegate) {
    delegate->_type = t && t->delegate ? OT_TABLE : OT_NULL;
    delegate->_unVal.pTable = t ? t->delegate : nullptr;
  }
  if (mayHoldMetamethods) *mayHoldMetamethods = t && t->mmkeys ? SQTrue : SQFalse;
}

// Non-tables read 0.
SQInteger sq_gettablestamp(const HSQOBJECT* table) {
  return table && table->_type == OT_TABLE ? (SQInteger)table->_unVal.pTable->stamp : 0;
}

// Increments first and returns the new stamp: 5 becomes 6 and 6 is returned. Non-tables return 0
// and change nothing.
SQInteger sq_raisetablestamp(const HSQOBJECT* table) {
  return table && table->_type == OT_TABLE ? (SQInteger)++table->_unVal.pTable->stamp : 0;
}

// The key on top is popped. A failed lookup is reported as a missing index, whatever the reason.
SQRESULT sq_rawget(HSQUIRRELVM v, SQInteger idx) {
  CHECK_TOP(v, 2);
  Value self = v->GetAt(idx);
  Value key = v->Top();
  v->Pop();
  Value r;
  switch (self._type) {
    case OT_TABLE:
    case OT_ARRAY:
    case OT_INSTANCE:
    case OT_CLASS:
    case OT_USERDATA:
      if (!v->Get(self, key, r, true, false)) return Fail(v, "the index doesn't exist");
      v->Push(r);
      return SQ_OK;
    default:
      return Fail(v, "rawget works only on array/table/instance and class");
  }
}

// Only the name of a metamethod finds anything; ordinary members and non-string keys are reported
// missing, as is a metamethod slot that holds null.
SQRESULT sq_getclassmetamethod(HSQUIRRELVM v, SQInteger idx) {
  CHECK_TOP(v, 2);
  Value self = v->GetAt(idx);
  Value key = v->Top();
  v->Pop();
  if (self._type != OT_CLASS) return Fail(v, "the object is not a class");
  if (key._type != OT_STRING) return Fail(v, "the index doesn't exist");
  SQInteger mm = v->ss->MetaMethodIndex(key._unVal.pString);
  if (mm < 0 || _class(self)->metamethods[mm]._type == OT_NULL) return Fail(v, "the index doesn't exist");
  v->Push(_class(self)->metamethods[mm]);
  return SQ_OK;
}

// Key and value are popped before any check, so a null key or a wrong type loses them. A table
// takes the slot directly through its own NewSlot.
SQRESULT sq_rawset(HSQUIRRELVM v, SQInteger idx) {
  CHECK_TOP(v, 3);
  Value self = v->GetAt(idx);
  Value key = v->GetAt(-2), val = v->GetAt(-1);
  v->Pop(2);
  if (key._type == OT_NULL) return Fail(v, "null key");
  switch (self._type) {
    case OT_TABLE:
      _table(self)->NewSlot(key, val);
      return SQ_OK;
    case OT_CLASS: {
      // An existing member takes the value; a new one is added only while the
      // class may still grow, and silently dropped otherwise.
      SQClass* c = _class(self);
      if (SQTable::Node* n = c->members->Find(key)) {
        // Replaced as `<-` replaces it: a method gets the class's base, a constructor is the one run.
        if (val._type == OT_CLOSURE && c->base) _closure(val)->base = Value(OT_CLASS, c->base);
        if (key._type == OT_STRING && key._unVal.pString == v->ss->constructorname._unVal.pString) c->constructor = val;
        // The members entry decodes as in sq_getmemberhandle: an odd value picks the field
        // default, an even one the method.
        SQInteger e = n->val._unVal.nInteger;
        ((e & 1) ? c->defaultvalues[(size_t)(e >> 1)] : c->methods[(size_t)(e >> 1)]).val = val;
      } else {
        c->NewSlot(v->ss, key, val, false);
      }
      return SQ_OK;
    }
    case OT_ARRAY:
    case OT_INSTANCE:
      return v->Set(self, key, val, true) ? SQ_OK : SQ_ERROR;
    default:
      return Fail(v, "rawset works only on array/table/class and instance");
  }
}

// Works on tables only, removing the key directly without metamethods. The key is popped, and the
// removed value is pushed only when pushval is set.
SQRESULT sq_rawdeleteslot(HSQUIRRELVM v, SQInteger idx, SQBool pushval) {
  CHECK_TOP(v, 2);
  Value self = v->GetAt(idx);
  Value key = v->Top();
  v->Pop();
  if (self._type != OT_TABLE) return Fail(v, "table expected");
  Value res;
  _table(self)->Remove(key, &res);
  if (pushval) v->Push(res);
  return SQ_OK;
}

// Raises the type error itself and returns null, so callers only need to return SQ_ERROR.
static SQArray* ArrayAt(HSQUIRRELVM v, SQInteger idx) {
  const Value& o = v->GetAt(idx);
  if (o._type != OT_ARRAY) {
    TypeError(v, "array", o);
    return nullptr;
  }
  return _array(o);
}

// The value stays on the stack until it has been appended.
SQRESULT sq_arrayappend(HSQUIRRELVM v, SQInteger idx) {
  CHECK_TOP(v, 2);
  SQArray* a = ArrayAt(v, idx);
  if (!a) return SQ_ERROR;
  a->values.push_back(v->Top());
  v->Pop();
  return SQ_OK;
}

// The last element is copied before pop_back, so the value pushed stays valid.
SQRESULT sq_arraypop(HSQUIRRELVM v, SQInteger idx, SQBool pushval) {
  SQArray* a = ArrayAt(v, idx);
  if (!a) return SQ_ERROR;
  if (a->values.empty()) return Fail(v, "empty array");
  Value last = a->At(a->values.size() - 1);
  a->values.pop_back();
  if (pushval) v->Push(last);
  return SQ_OK;
}

// New elements are default Values, that is nulls; shrinking drops the tail.
SQRESULT sq_arrayresize(HSQUIRRELVM v, SQInteger idx, SQInteger newsize) {
  SQArray* a = ArrayAt(v, idx);
  if (!a) return SQ_ERROR;
  if (newsize < 0) return Fail(v, "negative size");
  a->values.resize((size_t)newsize);
  return SQ_OK;
}

SQRESULT sq_arrayreverse(HSQUIRRELVM v, SQInteger idx) {
  SQArray* a = ArrayAt(v, idx);
  if (!a) return SQ_ERROR;
  std::reverse(a->values.begin(), a->values.end());
  return SQ_OK;
}

// itemidx must be in [0, size); later elements shift down by one.
SQRESULT sq_arrayremove(HSQUIRRELVM v, SQInteger idx, SQInteger itemidx) {
  SQArray* a = ArrayAt(v, idx);
  if (!a) return SQ_ERROR;
  if (itemidx < 0 || (size_t)itemidx >= a->values.size()) return Fail(v, "index out of range");
  a->values.erase(a->values.begin() + itemidx);
  return SQ_OK;
}

// destpos may equal size, which appends: with 3 elements, 3 is accepted and 4 fails. The value is
// popped after insertion.
SQRESULT sq_arrayinsert(HSQUIRRELVM v, SQInteger idx, SQInteger destpos) {
  CHECK_TOP(v, 2);
  SQArray* a = ArrayAt(v, idx);
  if (!a) return SQ_ERROR;
  if (destpos < 0 || (size_t)destpos > a->values.size()) return Fail(v, "index out of range");
  a->values.insert(a->values.begin() + destpos, v->Top());
  v->Pop();
  return SQ_OK;
}

// The delegate on top is popped only on success. Tables go through SetDelegate, which can refuse a
// cycle. For userdata, the new delegate is referenced before the old one is released, so
// reassigning the same table never drops its last reference in between.
SQRESULT sq_setdelegate(HSQUIRRELVM v, SQInteger idx) {
  CHECK_TOP(v, 2);
  Value self = v->GetAt(idx);
  Value d = v->Top();
  if (d._type != OT_TABLE && d._type != OT_NULL) return Fail(v, "invalid delegate");
  SQTable* dt = d._type == OT_TABLE ? _table(d) : nullptr;
  if (self._type == OT_TABLE) {
    if (!_table(self)->SetDelegate(dt)) return Fail(v, "delagate cycle");
  } else if (self._type == OT_USERDATA) {
    if (dt) sq_refinc(dt);
    SQTable* old = _userdata(self)->delegate;
    _userdata(self)->delegate = dt;
    if (old) sq_refdec(old);
  } else {
    return Fail(v, "wrong type");
  }
  v->Pop();
  return SQ_OK;
}

// Pushes null when there is no delegate.
SQRESULT sq_getdelegate(HSQUIRRELVM v, SQInteger idx) {
  const Value& self = v->GetAt(idx);
  SQTable* d;
  if (self._type == OT_TABLE)
    d = _table(self)->delegate;
  else if (self._type == OT_USERDATA)
    d = _userdata(self)->delegate;
  else
    return Fail(v, "wrong type");
  v->Push(d ? Value(OT_TABLE, d) : Value());
  return SQ_OK;
}

// The clone is pushed on success; the original stays at idx.
SQRESULT sq_clone(HSQUIRRELVM v, SQInteger idx) {
  CHECK_INDEX(v, idx);
  Value o = v->GetAt(idx), r;
  if (!v->Clone(o, r)) return SQ_ERROR;
  v->Push(r);
  return SQ_OK;
}

// For a native closure, the outer slot itself is replaced. For a script closure, the value is
// written through the outer's pointer, and the outer entry is kept. The value is popped only on
// success.
SQRESULT sq_setfreevariable(HSQUIRRELVM v, SQInteger idx, SQUnsignedInteger nval) {
  CHECK_TOP(v, 2);
  Value self = v->GetAt(idx);
  Value val = v->Top();
  if (self._type == OT_NATIVECLOSURE) {
    auto& ov = _nativeclosure(self)->outervalues;
    if (nval >= ov.size()) return Fail(v, "invalid free var index");
    ov[nval] = val;
  } else if (self._type == OT_CLOSURE) {
    auto& ov = _closure(self)->outervalues;
    if (nval >= ov.size()) return Fail(v, "invalid free var index");
    *_outer(ov[nval])->Ptr() = val;
  } else {
    return Fail(v, "invalid type");
  }
  v->Pop();
  return SQ_OK;
}

// Pushes the value and returns its name: "@NATIVE" for native closures, the captured variable's
// name for script closures. Out of range or another type pushes nothing and returns null.
const SQChar* sq_getfreevariable(HSQUIRRELVM v, SQInteger idx, SQUnsignedInteger nval) {
  const Value& self = v->GetAt(idx);
  if (self._type == OT_NATIVECLOSURE) {
    auto& ov = _nativeclosure(self)->outervalues;
    if (nval >= ov.size()) return nullptr;
    v->Push(Value(ov[nval]));
    return "@NATIVE";
  }
  if (self._type == OT_CLOSURE) {
    SQClosure* c = _closure(self);
    if (nval >= c->outervalues.size()) return nullptr;
    v->Push(Value(*_outer(c->outervalues[nval])->Ptr()));
    return _string(c->proto->outervalues[nval].name)->val;
  }
  return nullptr;
}

// The iterator on top holds the position, and anything but an integer starts at 0. Each step
// writes the next position back and pushes key and value. For [a, b] this yields (0, a) then (1,
// b), and the third call returns SQ_ERROR with nothing pushed and no error raised.
SQRESULT sq_next(HSQUIRRELVM v, SQInteger idx) {
  CHECK_TOP(v, 2);
  Value self = v->GetAt(idx);
  Value& it = v->Top();
  SQInteger pos = it._type == OT_INTEGER ? it._unVal.nInteger : 0;
  Value key, val;
  switch (self._type) {
    case OT_TABLE:
      pos = _table(self)->Next(pos, key, val);
      break;
    case OT_ARRAY:
      if (pos >= 0 && (size_t)pos < _array(self)->values.size()) {
        key = Value::Int(pos);
        sq_getreal(val, _array(self)->values[(size_t)pos]);
        ++pos;
      } else {
        pos = -1;
      }
      break;
    case OT_CLASS:
      pos = _class(self)->members->Next(pos, key, val);
      // The members table holds encoded indices, so the member's actual value is fetched by its
      // key.
      if (pos >= 0) _class(self)->Get(key, val);
      break;
    case OT_INSTANCE:
      pos = _instance(self)->cls->members->Next(pos, key, val);
      if (pos >= 0) _instance(self)->Get(key, val);
      break;
    default:
      return Fail(v, "cannot iterate a non-iterable type");
  }
  if (pos < 0) return SQ_ERROR;
  v->Top().SetInt(pos);
  v->Push(key);
  v->Push(val);
  return SQ_OK;
}

// Pushes whatever the weak reference currently points to.
SQRESULT sq_getweakrefval(HSQUIRRELVM v, SQInteger idx) {
  const Value& o = v->GetAt(idx);
  if (o._type != OT_WEAKREF) return Fail(v, "the object must be a weakref");
  v->Push(Value(_weakref(o)->obj));
  return SQ_OK;
}

// Tables and arrays are emptied in place; their delegates and identity stay.
SQRESULT sq_clear(HSQUIRRELVM v, SQInteger idx) {
  const Value& o = v->GetAt(idx);
  if (o._type == OT_TABLE)
    _table(o)->RemoveAll();
  else if (o._type == OT_ARRAY)
    _array(o)->values.clear();
  else
    return Fail(v, "clear only works on table and array");
  return SQ_OK;
}

/* ---------------- calls ---------------- */
SQRESULT sq_call(HSQUIRRELVM v, SQInteger params, SQBool retval, SQBool raiseerror) {
  // Layout: the callee, then params values, the first of them `this`. With top 10 and params 2,
  // stackbase is 8 and the callee sits at 7. On suspension the arguments stay and wakeuptop
  // records stackbase. Otherwise the arguments are popped and the callee stays on the stack.
  if (params < 1 || sq_gettop(v) < params + 1) return Fail(v, "not enough values on the stack for the call");
  SQInteger stackbase = v->top - params;
  Value callee = v->stack[stackbase - 1];
  Value ret;
  bool ok = v->Call(callee, params, stackbase, ret, raiseerror != 0);
  if (ok && v->state == SQ_VMSTATE_SUSPENDED) {
    v->wakeuptop = stackbase;
    if (retval) v->Push(ret);
    return SQ_OK;
  }
  while (v->top > stackbase) v->Pop();
  if (!ok) return SQ_ERROR;
  if (retval) v->Push(ret);
  return SQ_OK;
}

// env is passed as the only argument. Everything pushed is popped again, the result is discarded,
// and top returns to its value at entry.
SQRESULT sq_callwithenv(HSQUIRRELVM v, const HSQOBJECT* fn, const HSQOBJECT* env, SQBool raiseerror) {
  if (!fn || !env) return Fail(v, "nothing to call");
  const SQInteger top = v->top;
  v->Push(*fn);
  v->Push(*env);
  // Held apart from the stack slot: the call may move the stack.
  const Value callee(*fn);
  Value ret;
  const bool ok = v->Call(callee, 1, top + 1, ret, raiseerror != 0);
  if (ok && v->state == SQ_VMSTATE_SUSPENDED) v->wakeuptop = top + 1;
  v->Pop(v->top - top);
  return ok ? SQ_OK : SQ_ERROR;
}

// The generator on top stays on the stack; the result is pushed above it only when asked and only
// on success.
SQRESULT sq_resume(HSQUIRRELVM v, SQBool retval, SQBool raiseerror) {
  Value g = v->GetAt(-1);
  if (g._type != OT_GENERATOR) return Fail(v, "only generators can be resumed");
  Value r;
  if (!v->Resume(_generator(g), r, raiseerror != 0)) return SQ_ERROR;
  if (retval) v->Push(r);
  return SQ_OK;
}

// Level 0 is the innermost frame, and native frames have no locals. With 2 captured values,
// indices 0 and 1 name them and index 2 is the first live local. The value is pushed and its name
// returned; a miss pushes nothing and returns null.
const SQChar* sq_getlocal(HSQUIRRELVM v, SQUnsignedInteger level, SQUnsignedInteger idx) {
  SQInteger n = (SQInteger)v->cis.size();
  if ((SQInteger)level >= n) return nullptr;
  SQCallInfo& ci = v->cis[(size_t)(n - 1 - (SQInteger)level)];
  if (!ci.closure) return nullptr;
  SQFunctionProto* p = ci.closure->proto;
  // The captured variables come first, as if they sat below the frame's own locals.
  const auto& outers = ci.closure->outervalues;
  if (idx < outers.size()) {
    v->Push(Value(*_outer(outers[idx])->Ptr()));
    return _string(p->outervalues[idx].name)->val;
  }
  idx -= outers.size();
  // The frame's ip already points past the running instruction, so the one before it is used,
  // clamped at 0.
  SQInteger op = (SQInteger)(ci.ip - p->instructions.data()) - 1;
  if (op < 0) op = 0;
  // Then the live locals in the order of the function's list, as 3.0.3 lists them: a foreach's
  // hidden iterator is left out, its hidden key (@INDEX@) is not.
  SQUnsignedInteger k = 0;
  for (const SQLocalVarInfo& l : p->localvarinfos) {
    // A local is live when its range [start_op, end_op] contains op.
    if (l.start_op > op || l.end_op < op) continue;
    const SQString* name = _string(l.name);
    if (name->val[0] == '@' && strcmp(name->val, "@ITERATOR@") == 0) continue;
    if (k == idx) {
      v->Push(Value(v->stack[ci.base + l.pos]));
      return name->val;
    }
    ++k;
  }
  return nullptr;
}

// Only records the error; the native function must return this SQ_ERROR for the VM to raise it. A
// null message becomes an empty string.
SQRESULT sq_throwerror(HSQUIRRELVM v, const SQChar* err) {
  v->lasterror = v->ss->Str(err ? err : "");
  return SQ_ERROR;
}

// The thrown value on top is popped into lasterror.
SQRESULT sq_throwobject(HSQUIRRELVM v) {
  CHECK_TOP(v, 1);
  v->lasterror = v->Top();
  v->Pop();
  return SQ_ERROR;
}

void sq_reseterror(HSQUIRRELVM v) { v->lasterror.Null(); }
void sq_getlasterror(HSQUIRRELVM v) { v->Push(v->lasterror); }

/* ---------------- raw objects ---------------- */
SQRESULT sq_getstackobj(HSQUIRRELVM v, SQInteger idx, HSQOBJECT* po) {
  // Only the raw handle is copied here; sq_addref is what takes a reference to keep it beyond the
  // stack slot.
  CHECK_INDEX(v, idx);
  *po = v->GetAt(idx);
  return SQ_OK;
}

void sq_pushobject(HSQUIRRELVM v, HSQOBJECT obj) { v->Push(Value(obj)); }

// Values that are not reference-counted are ignored.
void sq_addref(HSQUIRRELVM v, HSQOBJECT* po) {
  (void)v;
  if (sq_isref(po->_type)) sq_refinc(po->_unVal.pRefCounted);
}

// Whether this is the last reference is read before the decrement, since the object may be freed
// by it. Values that are not reference-counted answer true.
SQBool sq_release(HSQUIRRELVM v, HSQOBJECT* po) {
  (void)v;
  if (!sq_isref(po->_type)) return SQTrue;
  SQRefCounted* r = po->_unVal.pRefCounted;
  bool last = r->refs <= 1;
  sq_refdec(r);
  return last ? SQTrue : SQFalse;
}

// Values that are not reference-counted report 0.
SQUnsignedInteger sq_getrefcount(HSQUIRRELVM v, HSQOBJECT* po) {
  (void)v;
  if (!sq_isref(po->_type)) return 0;
  return po->_unVal.pRefCounted->refs;
}

void sq_resetobject(HSQOBJECT* po) {
  po->_type = OT_NULL;
  po->_unVal.raw = nullptr;
}

const SQChar* sq_objtostring(const HSQOBJECT* o) { return o->_type == OT_STRING ? o->_unVal.pString->val : nullptr; }
SQBool sq_objtobool(const HSQOBJECT* o) { return sq_isfalse(*o) ? SQFalse : SQTrue; }
// Types other than integer and float read as 0.
SQInteger sq_objtointeger(const HSQOBJECT* o) {
  return (o->_type == OT_INTEGER || o->_type == OT_FLOAT) ? sq_tointv(*o) : 0;
}
// Types other than integer and float read as 0.0.
SQFloat sq_objtofloat(const HSQOBJECT* o) {
  return (o->_type == OT_INTEGER || o->_type == OT_FLOAT) ? sq_tofloatv(*o) : 0.0f;
}
SQUserPointer sq_objtouserpointer(const HSQOBJECT* o) {
  return o->_type == OT_USERPOINTER ? o->_unVal.pUserPointer : nullptr;
}

SQInteger sq_collectgarbage(HSQUIRRELVM v) { return sq_gc_collect(v->ss); }

/* ---------------- debug ---------------- */
SQRESULT sq_stackinfos(HSQUIRRELVM v, SQInteger level, SQStackInfos* si) {
  // Same level numbering as sq_getfunctioninfo, but a bad level only returns SQ_ERROR without
  // raising. A script frame reports the line of the instruction before ip. A native frame reports
  // its name, "NATIVE" and line -1.
  SQInteger n = (SQInteger)v->cis.size();
  if (level < 0 || level >= n) return SQ_ERROR;
  SQCallInfo& ci = v->cis[(size_t)(n - 1 - level)];
  if (ci.closure) {
    SQFunctionProto* p = ci.closure->proto;
    si->funcname = p->name._type == OT_STRING ? _string(p->name)->val : "unknown";
    si->source = p->sourcename._type == OT_STRING ? _string(p->sourcename)->val : "unknown";
    const SQInstruction* ip = ci.ip;
    if (ip > p->instructions.data()) --ip;
    si->line = p->GetLine(ip);
  } else {
    SQNativeClosure* nc = static_cast<SQNativeClosure*>(ci.fn);
    si->funcname = nc->name._type == OT_STRING ? _string(nc->name)->val : "unknown";
    si->source = "NATIVE";
    si->line = -1;
  }
  return SQ_OK;
}

// Layout: the class at idx, the table on top, which is popped only after both checks pass. A null
// read clears the stored table. nativeget records the class's _get metamethod as it is at this
// call.
SQRESULT sq_setnativemembers(HSQUIRRELVM v, SQInteger idx, SQUserPointer tag, SQNATIVEMEMBERREAD read) {
  CHECK_TOP(v, 2);
  const Value& target = v->GetAt(idx);
  if (target._type != OT_CLASS) return Fail(v, "wrong type");
  Value table = v->Top();
  if (table._type != OT_TABLE) return Fail(v, "wrong type");
  v->Pop();
  SQClass* cls = _class(target);
  cls->nativemembers = read ? table : Value();
  cls->nativetag = tag;
  cls->nativeread = read;
  cls->nativeget = cls->metamethods[MT_GET]._unVal.raw;
  return SQ_OK;
}
