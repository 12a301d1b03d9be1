// Base library (global functions) and the default delegates of every type.
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "script/squirrel/sqvm.h"

namespace {

// Returns a reference into the VM stack, not a copy. Every function here reads `this` at index 1
// and its arguments from index 2 on.
Value& Arg(HSQUIRRELVM v, SQInteger i) { return v->GetAt(i); }

// Pushes the result and returns 1, which tells the VM that the top of the stack is the function's
// return value. Functions that return 0 push nothing.
SQInteger RetValue(HSQUIRRELVM v, Value val) {
  v->Push(std::move(val));
  return 1;
}

// Passes on whatever sq_throwerror returns, so `return Error(...)` both records the message and
// hands the failure code back to the VM.
SQInteger Error(HSQUIRRELVM v, const char* msg) { return sq_throwerror(v, msg); }

/* ---------------- global functions ---------------- */
SQInteger base_print(HSQUIRRELVM v) {
  // sq_tostring pushes the converted text on top, which is why the string is then read at -1. When
  // no print function is installed, the text is dropped and the call still succeeds.
  if (SQ_FAILED(sq_tostring(v, 2))) return SQ_ERROR;
  const SQChar* s;
  sq_getstring(v, -1, &s);
  if (v->ss->printfunc) v->ss->printfunc(v, "%s", s);
  return 0;
}

// Same steps as print, but the text goes to the error function of the shared state.
SQInteger base_error(HSQUIRRELVM v) {
  if (SQ_FAILED(sq_tostring(v, 2))) return SQ_ERROR;
  const SQChar* s;
  sq_getstring(v, -1, &s);
  if (v->ss->errorfunc) v->ss->errorfunc(v, "%s", s);
  return 0;
}

SQInteger base_getroottable(HSQUIRRELVM v) { return RetValue(v, v->roottable); }
SQInteger base_getconsttable(HSQUIRRELVM v) { return RetValue(v, v->ss->consttable); }

// Keeps the old root table so it can be returned after the swap. The argument is copied to the top
// because sq_setroottable takes the new table from there.
SQInteger base_setroottable(HSQUIRRELVM v) {
  Value old = v->roottable;
  sq_push(v, 2);
  if (SQ_FAILED(sq_setroottable(v))) return SQ_ERROR;
  return RetValue(v, old);
}

// Same pattern as setroottable, applied to the constant table of the shared state.
SQInteger base_setconsttable(HSQUIRRELVM v) {
  Value old = v->ss->consttable;
  sq_push(v, 2);
  if (SQ_FAILED(sq_setconsttable(v))) return SQ_ERROR;
  return RetValue(v, old);
}

// The handler is copied to the top, where sq_seterrorhandler takes it from.
SQInteger base_seterrorhandler(HSQUIRRELVM v) {
  sq_push(v, 2);
  sq_seterrorhandler(v);
  return 0;
}

SQInteger base_setdebughook(HSQUIRRELVM v) {
  sq_push(v, 2);
  sq_setdebughook(v);
  return 0;
}

// Any value that is not false, such as 1 or a table, turns debug info on.
SQInteger base_enabledebuginfo(HSQUIRRELVM v) {
  sq_enabledebuginfo(v, !sq_isfalse(Arg(v, 2)));
  return 0;
}

// Reads frame `level` of `target` and builds the result table in the caller's shared state. A
// level beyond the target's stack gives null instead of an error. The result has the keys func,
// src, line and locals, where locals maps each local's name to its value.
SQInteger StackInfosFor(HSQUIRRELVM v, HSQUIRRELVM target, SQInteger level) {
  SQStackInfos si;
  if (SQ_FAILED(sq_stackinfos(target, level, &si))) {
    sq_pushnull(v);
    return 1;
  }
  SQSharedState* ss = v->ss;
  SQTable* t = SQTable::Create(ss, 4);
  Value tv(OT_TABLE, t);
  t->NewSlot(ss->Str("func"), ss->Str(si.funcname));
  t->NewSlot(ss->Str("src"), ss->Str(si.source));
  t->NewSlot(ss->Str("line"), Value::Int(si.line));
  SQTable* locals = SQTable::Create(ss, 0);
  Value lv(OT_TABLE, locals);
  // Walks local indexes from 0 until sq_getlocal returns no name, so the loop stops at the first
  // index with no local.
  for (SQUnsignedInteger i = 0;; ++i) {
    const SQChar* name = sq_getlocal(target, (SQUnsignedInteger)level, i);
    if (!name) break;
    // sq_getlocal pushed the local's value onto the target's stack, not the caller's. It is copied
    // and popped from there, which keeps the target's stack balanced.
    Value val = target->Top();
    target->Pop();
    locals->NewSlot(ss->Str(name), val);
  }
  t->NewSlot(ss->Str("locals"), lv);
  return RetValue(v, tv);
}

SQInteger base_getstackinfos(HSQUIRRELVM v) {
  SQInteger level;
  // A non-integer level fails here with the error that sq_getinteger reports.
  if (SQ_FAILED(sq_getinteger(v, 2, &level))) return SQ_ERROR;
  // Level 0 is getstackinfos itself, 1 the function that called it.
  return StackInfosFor(v, v, level);
}

// A falsy first argument raises an error. When a second argument is given, its string form becomes
// the message, for example assert(x > 0, "x must be positive") raises "x must be positive".
SQInteger base_assert(HSQUIRRELVM v) {
  if (sq_isfalse(Arg(v, 2))) {
    if (sq_gettop(v) >= 3) {
      if (SQ_FAILED(sq_tostring(v, 3))) return SQ_ERROR;
      const SQChar* s;
      sq_getstring(v, -1, &s);
      return Error(v, s);
    }
    return Error(v, "assertion failed");
  }
  return 0;
}

// Compiles source text into a closure without running it. The name given for the source defaults
// to "unnamedbuffer".
SQInteger base_compilestring(HSQUIRRELVM v) {
  const SQChar* src;
  if (SQ_FAILED(sq_getstring(v, 2, &src))) return SQ_ERROR;
  const SQChar* name = "unnamedbuffer";
  // A second argument that is not a string fails the call instead of being ignored.
  if (sq_gettop(v) >= 3 && SQ_FAILED(sq_getstring(v, 3, &name))) return SQ_ERROR;
  // The length comes from sq_getsize, not from a terminator. The returned 1 hands back the closure
  // that sq_compilebuffer left on top.
  if (SQ_FAILED(sq_compilebuffer(v, src, sq_getsize(v, 2), name, SQFalse))) return SQ_ERROR;
  return 1;
}

// Returns the number that sq_collectgarbage reports, as an integer.
SQInteger base_collectgarbage(HSQUIRRELVM v) { return RetValue(v, Value::Int(sq_collectgarbage(v))); }

// Returns null when the collector found nothing. Otherwise it moves the found values into a new
// array.
SQInteger base_resurrectunreachable(HSQUIRRELVM v) {
  std::vector<Value> found;
  sq_gc_collect(v->ss, &found);
  if (found.empty()) return RetValue(v, Value());
  SQArray* a = SQArray::Create(v->ss, 0);
  Value av(OT_ARRAY, a);
  a->values = std::move(found);
  return RetValue(v, av);
}

// Returns the type name of the argument as a string.
SQInteger base_type(HSQUIRRELVM v) { return RetValue(v, v->ss->Str(sq_typename(Arg(v, 2)._type))); }

// The last call frame belongs to callee itself, so the frame below it, at size minus 2, is the
// caller's. With fewer than two frames there is no caller. A frame without a script closure is
// reported through its native function.
SQInteger base_callee(HSQUIRRELVM v) {
  if (v->cis.size() < 2) return Error(v, "no closure in the calling stack");
  SQCallInfo& ci = v->cis[v->cis.size() - 2];
  if (ci.closure) return RetValue(v, Value(OT_CLOSURE, ci.closure));
  return RetValue(v, Value(OT_NATIVECLOSURE, ci.fn));
}

SQInteger base_dummy(HSQUIRRELVM) { return 0; }

// Creates a thread with a 1024-slot stack and places the function at the thread's stack base.
// thread_call later reads it from stack[0]. The returned 1 hands back what sq_newthread pushed on
// this VM.
SQInteger base_newthread(HSQUIRRELVM v) {
  Value f = Arg(v, 2);
  HSQUIRRELVM t = sq_newthread(v, 1024);
  t->Push(f);
  return 1;
}

SQInteger base_suspend(HSQUIRRELVM v) {
  // With several arguments the caller gets the last one.
  v->suspendvalue = sq_gettop(v) >= 2 ? Arg(v, sq_gettop(v)) : Value();
  return sq_suspendvm(v);
}

// Creates an array of n elements, each set to the optional fill value or to null. For example,
// array(3, 0) gives [0, 0, 0] and array(0) gives [].
SQInteger base_array(HSQUIRRELVM v) {
  SQInteger n;
  if (SQ_FAILED(sq_getinteger(v, 2, &n))) return SQ_ERROR;
  if (n < 0) return Error(v, "negative size");
  SQArray* a = SQArray::Create(v->ss, 0);
  Value av(OT_ARRAY, a);
  Value fill = sq_gettop(v) >= 3 ? Arg(v, 3) : Value();
  a->values.assign((size_t)n, fill);
  return RetValue(v, av);
}

/* ---------------- shared delegate functions ---------------- */
SQInteger obj_weakref(HSQUIRRELVM v) {
  // Pushes a weak reference to `this` and returns it.
  sq_weakref(v, 1);
  return 1;
}

// Returns the string that sq_tostring pushed for `this`.
SQInteger obj_tostring(HSQUIRRELVM v) {
  if (SQ_FAILED(sq_tostring(v, 1))) return SQ_ERROR;
  return 1;
}

// Returns the size that sq_getsize reports for `this`.
SQInteger obj_len(HSQUIRRELVM v) { return RetValue(v, Value::Int(sq_getsize(v, 1))); }

// Copies the key to the top, where sq_rawget replaces it with the value it finds, bypassing
// delegates. A missing key fails the call.
SQInteger obj_rawget(HSQUIRRELVM v) {
  sq_push(v, 2);
  if (SQ_FAILED(sq_rawget(v, 1))) return SQ_ERROR;
  return 1;
}

// Key and value are pushed in that order for sq_rawset. Nothing is returned.
SQInteger obj_rawset(HSQUIRRELVM v) {
  sq_push(v, 2);
  sq_push(v, 3);
  if (SQ_FAILED(sq_rawset(v, 1))) return SQ_ERROR;
  return 0;
}

// Presence is tested by whether a raw get succeeds, so a key stored with a null value still counts
// as present. On a miss, the pending error is cleared so the call returns false instead of
// raising.
SQInteger obj_rawin(HSQUIRRELVM v) {
  sq_push(v, 2);
  if (SQ_SUCCEEDED(sq_rawget(v, 1))) return RetValue(v, Value::Bool(true));
  sq_reseterror(v);
  return RetValue(v, Value::Bool(false));
}

SQInteger obj_clear(HSQUIRRELVM v) {
  if (SQ_FAILED(sq_clear(v, 1))) return SQ_ERROR;
  return 0;
}

/* ---------------- numbers ---------------- */
SQInteger num_tofloat(HSQUIRRELVM v) {
  const Value& o = Arg(v, 1);
  // A bool is converted directly: true gives 1.0 and false gives 0.0.
  if (o._type == OT_BOOL) return RetValue(v, Value::Float(o._unVal.nInteger ? 1.0f : 0.0f));
  return RetValue(v, Value::Float(sq_tofloatv(o)));
}

SQInteger num_tointeger(HSQUIRRELVM v) {
  const Value& o = Arg(v, 1);
  // A bool gives 1 or 0. Other numbers go through sq_tointv.
  if (o._type == OT_BOOL) return RetValue(v, Value::Int(o._unVal.nInteger));
  return RetValue(v, Value::Int(sq_tointv(o)));
}

SQInteger num_tochar(HSQUIRRELVM v) {
  // Only the low byte of the integer is kept, so 65 gives the one-character string "A".
  char c = (char)sq_tointv(Arg(v, 1));
  return RetValue(v, v->ss->Str(&c, 1));
}

/* ---------------- strings ---------------- */
// True when p starts an exponent with at least one digit ("e3", "E+3", "e-2").
bool ExponentAt(const char* p) {
  if (*p != 'e' && *p != 'E') return false;
  ++p;
  if (*p == '+' || *p == '-') ++p;
  return *p >= '0' && *p <= '9';
}

// Reads the number a string starts with, as strtol/strtod do: leading blanks
// are skipped and anything after the number ignored; false if no digit was
// read. A string containing a '.', or whose leading integer goes on with an
// exponent, reads as a float; anything else in decimal, clamped to 32 bits.
bool ParseNumber(const char* s, Value& out, bool wantfloat) {
  char* end;
  long long l = std::strtoll(s, &end, 10);
  // strchr searches the whole string, not just the number. "7 x.y" therefore takes the float path,
  // and strtod reads 7 from it. "3e2" reads 3 as an integer, then finds "e2" after it and is
  // re-read as 300.0. "3e" has no exponent digit and stays the integer 3.
  if (std::strchr(s, '.') || (end != s && ExponentAt(end))) {
    double d = std::strtod(s, &end);
    if (end == s) return false;
    // When an integer is wanted from a float text, sq_float_to_int converts it, so
    // "12.5".tointeger() goes through 12.5 first.
    out = wantfloat ? Value::Float((SQFloat)d) : Value::Int(sq_float_to_int((SQFloat)d));
    return true;
  }
  if (end == s) return false;
  // Clamps to 32 bits, so "5000000000" gives 2147483647 and "-5000000000" gives -2147483648.
  if (l > INT32_MAX) l = INT32_MAX;
  if (l < INT32_MIN) l = INT32_MIN;
  out = wantfloat ? Value::Float((SQFloat)l) : Value::Int((SQInteger)l);
  return true;
}

SQInteger str_tointeger(HSQUIRRELVM v) {
  Value r;
  // The "s" mask set at registration is what lets `this` be read as a string here without a type
  // check.
  if (!ParseNumber(_string(Arg(v, 1))->val, r, false)) return Error(v, "cannot convert the string");
  return RetValue(v, r);
}

SQInteger str_tofloat(HSQUIRRELVM v) {
  Value r;
  if (!ParseNumber(_string(Arg(v, 1))->val, r, true)) return Error(v, "cannot convert the string");
  return RetValue(v, r);
}

// Defaults to the whole range. Negative indexes count from the end: with len 5, slice(-2) gives
// s=3 and e=5, and slice(1,-1) gives 1 to 4. e below s raises "wrong indexes" before the bounds
// are checked, so slice(4,2) never reports out of range. s equal to e is allowed and gives an
// empty result. A non-integer index fails with the error sq_getinteger left.
bool SliceRange(HSQUIRRELVM v, SQInteger len, SQInteger& s, SQInteger& e) {
  s = 0;
  e = len;
  if (sq_gettop(v) >= 2 && SQ_FAILED(sq_getinteger(v, 2, &s))) return false;
  if (sq_gettop(v) >= 3 && SQ_FAILED(sq_getinteger(v, 3, &e))) return false;
  if (s < 0) s += len;
  if (e < 0) e += len;
  if (e < s) {
    v->RaiseError("wrong indexes");
    return false;
  }
  if (s < 0 || e > len) {
    v->RaiseError("slice out of range");
    return false;
  }
  return true;
}

SQInteger str_slice(HSQUIRRELVM v) {
  SQString* str = _string(Arg(v, 1));
  SQInteger s, e;
  if (!SliceRange(v, str->len, s, e)) return SQ_ERROR;
  // Copies the e-s bytes that start at offset s into a new string.
  return RetValue(v, v->ss->Str(str->val + s, e - s));
}

SQInteger str_find(HSQUIRRELVM v) {
  SQString* str = _string(Arg(v, 1));
  const Value& sub = Arg(v, 2);
  if (sub._type != OT_STRING) return Error(v, "string expected");
  SQInteger start = 0;
  if (sq_gettop(v) >= 3 && SQ_FAILED(sq_getinteger(v, 3, &start))) return SQ_ERROR;
  // A start outside 0 to len-1 gives null, so searching an empty string gives null for any needle.
  if (start < 0 || start >= str->len) return RetValue(v, Value());
  SQString* n = _string(sub);
  const void* at = memmem(str->val + start, (size_t)(str->len - start), n->val, (size_t)n->len);
  if (!at) return RetValue(v, Value());
  // The index is counted from the start of the whole string, not from `start`: "abcabc".find("c",
  // 3) gives 5.
  return RetValue(v, Value::Int((SQInteger)((const char*)at - str->val)));
}

SQInteger str_case(HSQUIRRELVM v, bool upper) {
  SQString* str = _string(Arg(v, 1));
  // lo is the first letter of the case to flip. Casting c-lo to unsigned char tests c in lo..lo+25
  // with one comparison, because characters below lo wrap to large values.
  const char lo = upper ? 'a' : 'A';
  const size_t n = (size_t)str->len;
  // Short texts (most of them) convert on the stack; a string without letters
  // to change is returned as it is.
  char small[256];
  std::string big;
  char* out = small;
  // Texts longer than the 256-byte stack buffer are converted in a heap string instead.
  if (n > sizeof small) {
    big.resize(n);
    out = big.data();
  }
  bool changed = false;
  for (size_t k = 0; k < n; ++k) {
    const char c = str->val[k];
    const bool flip = (unsigned char)(c - lo) < 26;
    changed |= flip;
    // XOR with 32 flips the case of an ASCII letter: 'a' (97) becomes 'A' (65). Non-letters and
    // bytes outside ASCII are copied unchanged.
    out[k] = flip ? (char)(c ^ 32) : c;
  }
  if (!changed) return RetValue(v, Value(OT_STRING, str));
  return RetValue(v, Value(OT_STRING, v->ss->NewString(out, (SQInteger)n)));
}
SQInteger str_toupper(HSQUIRRELVM v) { return str_case(v, true); }
SQInteger str_tolower(HSQUIRRELVM v) { return str_case(v, false); }

/* ---------------- tables ---------------- */
SQInteger table_rawdelete(HSQUIRRELVM v) {
  // With SQTrue, sq_rawdeleteslot pushes the removed value, and that value is returned.
  sq_push(v, 2);
  if (SQ_FAILED(sq_rawdeleteslot(v, 1, SQTrue))) return SQ_ERROR;
  return 1;
}

// The "t t|o" mask accepts a table or null as the new delegate. `this` is pushed back afterwards,
// so the call returns the table itself.
SQInteger table_setdelegate(HSQUIRRELVM v) {
  sq_push(v, 2);
  if (SQ_FAILED(sq_setdelegate(v, 1))) return SQ_ERROR;
  sq_push(v, 1);
  return 1;
}

// Returns the delegate that sq_getdelegate pushed.
SQInteger table_getdelegate(HSQUIRRELVM v) { return SQ_SUCCEEDED(sq_getdelegate(v, 1)) ? 1 : SQ_ERROR; }

/* ---------------- arrays ---------------- */
SQArray* Self(HSQUIRRELVM v) { return _array(Arg(v, 1)); }

SQInteger array_append(HSQUIRRELVM v) {
  // Registered as both "append" and "push".
  Self(v)->values.push_back(Arg(v, 2));
  return 0;
}

SQInteger array_extend(HSQUIRRELVM v) {
  const Value& o = Arg(v, 2);
  if (o._type != OT_ARRAY) return Error(v, "array expected");
  // The other array is copied first, so a.extend(a) adds each original element once instead of
  // walking elements it is appending.
  std::vector<Value> copy = _array(o)->values;
  for (auto& x : copy) Self(v)->values.push_back(x);
  return 0;
}

// With SQTrue, the popped value is pushed and returned.
SQInteger array_pop(HSQUIRRELVM v) { return SQ_SUCCEEDED(sq_arraypop(v, 1, SQTrue)) ? 1 : SQ_ERROR; }

SQInteger array_top(HSQUIRRELVM v) {
  // An empty array raises an error instead of returning null.
  if (Self(v)->values.empty()) return Error(v, "top() on a empty array");
  return RetValue(v, Self(v)->At(Self(v)->values.size() - 1));
}

SQInteger array_insert(HSQUIRRELVM v) {
  SQInteger idx;
  if (SQ_FAILED(sq_getinteger(v, 2, &idx))) return SQ_ERROR;
  // The value goes on top for sq_arrayinsert, which does its own check of the index.
  sq_push(v, 3);
  if (SQ_FAILED(sq_arrayinsert(v, 1, idx))) return SQ_ERROR;
  return 0;
}

SQInteger array_remove(HSQUIRRELVM v) {
  SQInteger idx;
  if (SQ_FAILED(sq_getinteger(v, 2, &idx))) return SQ_ERROR;
  auto& vals = Self(v)->values;
  // Only 0 to size-1 is valid, and negative indexes are refused. The removed element is read
  // before erase and returned.
  if (idx < 0 || (size_t)idx >= vals.size()) return Error(v, "idx out of range");
  Value r = Self(v)->At((size_t)idx);
  vals.erase(vals.begin() + idx);
  return RetValue(v, r);
}

SQInteger array_resize(HSQUIRRELVM v) {
  SQInteger n;
  if (SQ_FAILED(sq_getinteger(v, 2, &n))) return SQ_ERROR;
  if (n < 0) return Error(v, "negative size");
  // Growing fills the new slots with the optional value or with null. Shrinking drops the tail.
  Value fill = sq_gettop(v) >= 3 ? Arg(v, 3) : Value();
  Self(v)->values.resize((size_t)n, fill);
  return 0;
}

SQInteger array_reverse(HSQUIRRELVM v) {
  auto& vals = Self(v)->values;
  std::reverse(vals.begin(), vals.end());
  return 0;
}

SQInteger array_slice(HSQUIRRELVM v) {
  auto& vals = Self(v)->values;
  SQInteger s, e;
  // Follows the same index rules as string slice, so [1,2,3,4].slice(1,-1) gives [2,3].
  if (!SliceRange(v, (SQInteger)vals.size(), s, e)) return SQ_ERROR;
  SQArray* a = SQArray::Create(v->ss, 0);
  Value av(OT_ARRAY, a);
  a->values.reserve((size_t)(e - s));
  for (SQInteger k = s; k < e; ++k) a->values.push_back(Self(v)->At((size_t)k));
  return RetValue(v, av);
}

// Compares with the optional script comparator; false on error. Elements are
// compared as a read gives them, weak references through to their objects.
bool SortLess(HSQUIRRELVM v, const Value& cmp, const Value& astored, const Value& bstored, bool& less) {
  Value a, b;
  sq_getreal(a, astored);
  sq_getreal(b, bstored);
  SQInteger r;
  // Without a comparator, the VM's own ObjCmp decides, and a comparison it cannot make fails the
  // sort.
  if (cmp._type == OT_NULL) {
    if (!v->ObjCmp(a, b, r)) return false;
  } else {
    // The comparator is called with the root table as `this`, followed by the two elements.
    v->Push(cmp);
    v->Push(v->roottable);
    v->Push(a);
    v->Push(b);
    if (SQ_FAILED(sq_call(v, 3, SQTrue, SQFalse))) {
      v->Pop();
      return false;
    }
    const Value& res = v->Top();
    if (res._type != OT_INTEGER && res._type != OT_FLOAT) {
      // On success, the result and the function are both on the stack, so two slots are popped.
      // The failure path above pops only one.
      v->Pop(2);
      v->RaiseError("numeric value expected as return value of the compare function");
      return false;
    }
    r = sq_tointv(res);
    v->Pop(2);
  }
  // Only a negative result means the first value sorts before the second. Zero and positive both
  // mean it does not.
  less = r < 0;
  return true;
}

// Merge sort: never indexes out of range whatever the comparator answers.
bool MergeSort(HSQUIRRELVM v, const Value& cmp, std::vector<Value>& a) {
  size_t n = a.size();
  std::vector<Value> tmp(n);
  for (size_t width = 1; width < n; width *= 2) {
    for (size_t lo = 0; lo < n; lo += 2 * width) {
      size_t mid = std::min(lo + width, n), hi = std::min(lo + 2 * width, n);
      size_t i = lo, j = mid, k = lo;
      while (i < mid && j < hi) {
        bool less;
        // The right element is taken only when it is strictly less, so equal elements keep their
        // order and the sort is stable.
        if (!SortLess(v, cmp, a[j], a[i], less)) return false;
        tmp[k++] = less ? a[j++] : a[i++];
      }
      while (i < mid) tmp[k++] = a[i++];
      while (j < hi) tmp[k++] = a[j++];
    }
    // Every slot of tmp from 0 to n-1 was written during this pass, so after the swap a holds the
    // complete result of the pass.
    a.swap(tmp);
  }
  return true;
}

SQInteger array_sort(HSQUIRRELVM v) {
  Value cmp = sq_gettop(v) >= 2 ? Arg(v, 2) : Value();
  Value self = Arg(v, 1);
  // The sort works on a copy, so a comparator that fails leaves the array exactly as it was.
  std::vector<Value> work = _array(self)->values;
  if (!MergeSort(v, cmp, work)) {
    // A comparator that threw a string keeps its message; anything else it threw is
    // reported as the sort's own failure.
    if (v->lasterror._type != OT_STRING) return Error(v, "compare func failed");
    return SQ_ERROR;
  }
  // What the comparator appended stays after the sorted elements; an array it shrank has
  // no place left for them.
  auto& vals = _array(self)->values;
  if (vals.size() == work.size()) {
    vals.swap(work);
  } else if (vals.size() > work.size()) {
    // Only the first work.size() slots are overwritten. The elements the comparator appended stay
    // after them.
    std::move(work.begin(), work.end(), vals.begin());
  } else {
    return Error(v, "array resized during sort");
  }
  return 0;
}

// Calls f with thisv and args. The argument count passed to sq_call includes `this`. On success
// the result is copied out and both the result and f are popped. On failure only f is popped, and
// the error stays on the VM.
bool CallWith(HSQUIRRELVM v, const Value& f, const Value& thisv, std::initializer_list<Value> args, Value& out) {
  v->Push(f);
  v->Push(thisv);
  for (auto& a : args) v->Push(a);
  if (SQ_FAILED(sq_call(v, (SQInteger)args.size() + 1, SQTrue, SQFalse))) {
    v->Pop();
    return false;
  }
  out = v->Top();
  v->Pop(2);
  return true;
}

// Iterates over the list ReadAll returns, taken before any call, and calls f with the array as
// `this` and one element at a time. The results go into a new array in the same order.
SQInteger array_map(HSQUIRRELVM v) {
  Value self = Arg(v, 1), f = Arg(v, 2);
  std::vector<Value> src = _array(self)->ReadAll();
  SQArray* a = SQArray::Create(v->ss, 0);
  Value av(OT_ARRAY, a);
  for (auto& x : src) {
    Value r;
    if (!CallWith(v, f, self, {x}, r)) return SQ_ERROR;
    a->values.push_back(r);
  }
  return RetValue(v, av);
}

// The size is re-read on every step, so elements the callback appends are visited too. A result
// whose index no longer exists after the callback shrank the array is dropped.
SQInteger array_apply(HSQUIRRELVM v) {
  Value self = Arg(v, 1), f = Arg(v, 2);
  for (size_t i = 0; i < _array(self)->values.size(); ++i) {
    Value r, x = _array(self)->At(i);
    if (!CallWith(v, f, self, {x}, r)) return SQ_ERROR;
    if (i < _array(self)->values.size()) _array(self)->values[i] = r;
  }
  return 0;
}

// An empty array gives null, and a one-element array gives that element without calling f. For
// [1,2,3] with a summing f: f(1,2) gives 3, then f(3,3) gives 6.
SQInteger array_reduce(HSQUIRRELVM v) {
  Value self = Arg(v, 1), f = Arg(v, 2);
  std::vector<Value> src = _array(self)->ReadAll();
  if (src.empty()) return RetValue(v, Value());
  Value acc = src[0];
  for (size_t i = 1; i < src.size(); ++i) {
    Value r;
    if (!CallWith(v, f, self, {acc, src[i]}, r)) return SQ_ERROR;
    acc = r;
  }
  return RetValue(v, acc);
}

// The callback receives the index and then the element. An element is kept only when the result is
// truthy, for example filter(@(i, x) x > 1) on [1,2,3] gives [2,3].
SQInteger array_filter(HSQUIRRELVM v) {
  Value self = Arg(v, 1), f = Arg(v, 2);
  std::vector<Value> src = _array(self)->ReadAll();
  SQArray* a = SQArray::Create(v->ss, 0);
  Value av(OT_ARRAY, a);
  for (size_t i = 0; i < src.size(); ++i) {
    Value r;
    if (!CallWith(v, f, self, {Value::Int((SQInteger)i), src[i]}, r)) return SQ_ERROR;
    if (!sq_isfalse(r)) a->values.push_back(src[i]);
  }
  return RetValue(v, av);
}

SQInteger array_find(HSQUIRRELVM v) {
  auto& vals = Self(v)->values;
  const Value& x = Arg(v, 2);
  for (size_t i = 0; i < vals.size(); ++i)
    if (sq_isequal(sq_realval(vals[i]), x)) return RetValue(v, Value::Int((SQInteger)i));
  return RetValue(v, Value());
}

/* ---------------- closures ---------------- */
SQInteger closure_call(HSQUIRRELVM v) {
  // Not even a `this` to call with.
  if (sq_gettop(v) < 2) return Error(v, "wrong number of parameters");
  // The closure sits at index 1 and `this` plus the arguments sit above it, so top minus 1 counts
  // them. The result sq_call pushes is returned.
  return SQ_SUCCEEDED(sq_call(v, sq_gettop(v) - 1, SQTrue, SQTrue)) ? 1 : SQ_ERROR;
}

SQInteger closure_pcall(HSQUIRRELVM v) {
  if (sq_gettop(v) < 2) return Error(v, "wrong number of parameters");
  // Same as call, but the last flag passed to sq_call is SQFalse.
  return SQ_SUCCEEDED(sq_call(v, sq_gettop(v) - 1, SQTrue, SQFalse)) ? 1 : SQ_ERROR;
}

// The array's first element becomes `this` and the rest become arguments, which is why an empty
// array is refused. The array is copied before pushing.
SQInteger ArrayCall(HSQUIRRELVM v, bool raise) {
  const Value& a = Arg(v, 2);
  if (a._type != OT_ARRAY) return Error(v, "array expected");
  std::vector<Value> args = _array(a)->values;
  if (args.empty()) return Error(v, "wrong number of parameters");
  sq_push(v, 1);
  for (auto& x : args) v->Push(x);
  return SQ_SUCCEEDED(sq_call(v, (SQInteger)args.size(), SQTrue, raise)) ? 1 : SQ_ERROR;
}
SQInteger closure_acall(HSQUIRRELVM v) { return ArrayCall(v, true); }
SQInteger closure_pacall(HSQUIRRELVM v) { return ArrayCall(v, false); }

SQInteger closure_bindenv(HSQUIRRELVM v) {
  // The environment object is pushed for sq_bindenv, and the new closure it pushes is returned.
  sq_push(v, 2);
  return SQ_SUCCEEDED(sq_bindenv(v, 1)) ? 1 : SQ_ERROR;
}

SQInteger closure_getinfos(HSQUIRRELVM v) {
  SQSharedState* ss = v->ss;
  const Value& o = Arg(v, 1);
  SQTable* t = SQTable::Create(ss, 0);
  Value tv(OT_TABLE, t);
  // A script closure reports its prototype's name, source, parameters and default values. Variable
  // arguments add "vargv" and "..." to the parameter list and set varargs to 1.
  if (o._type == OT_CLOSURE) {
    SQFunctionProto* p = _closure(o)->proto;
    t->NewSlot(ss->Str("native"), Value::Bool(false));
    t->NewSlot(ss->Str("name"), p->name);
    t->NewSlot(ss->Str("src"), p->sourcename);
    SQArray* params = SQArray::Create(ss, 0);
    Value pv(OT_ARRAY, params);
    params->values = p->parameters;
    if (p->varparams) {
      params->values.push_back(ss->Str("vargv"));
      params->values.push_back(ss->Str("..."));
    }
    t->NewSlot(ss->Str("parameters"), pv);
    t->NewSlot(ss->Str("varargs"), Value::Int(p->varparams ? 1 : 0));
    SQArray* defs = SQArray::Create(ss, 0);
    Value dv(OT_ARRAY, defs);
    defs->values = _closure(o)->defaultparams;
    t->NewSlot(ss->Str("defparams"), dv);
  } else {
    SQNativeClosure* nc = _nativeclosure(o);
    t->NewSlot(ss->Str("native"), Value::Bool(true));
    t->NewSlot(ss->Str("name"), nc->name);
    t->NewSlot(ss->Str("paramscheck"), Value::Int(nc->nparamscheck));
    // The type mask of each checked parameter, `this` first.
    Value tc;
    if (!nc->typecheck.empty()) {
      SQArray* masks = SQArray::Create(ss, 0);
      tc = Value(OT_ARRAY, masks);
      for (SQInteger m : nc->typecheck) masks->values.push_back(Value::Int(m));
    }
    t->NewSlot(ss->Str("typecheck"), tc);
  }
  return RetValue(v, tv);
}

/* ---------------- generators ---------------- */
SQInteger generator_getstatus(HSQUIRRELVM v) {
  static const char* const kNames[] = {"running", "suspended", "dead"};
  // The generator's state is used directly as an index: 0 "running", 1 "suspended", 2 "dead".
  return RetValue(v, v->ss->Str(kNames[_generator(Arg(v, 1))->state]));
}

/* ---------------- threads ---------------- */
SQInteger ThreadResult(HSQUIRRELVM v, HSQUIRRELVM t, SQRESULT r) {
  // On failure, the thread's error becomes the caller's. On success, the result is moved from the
  // thread's top to the caller.
  if (SQ_FAILED(r)) {
    v->lasterror = t->lasterror;
    return SQ_ERROR;
  }
  Value res = t->Top();
  t->Pop();
  return RetValue(v, res);
}

SQInteger thread_call(HSQUIRRELVM v) {
  HSQUIRRELVM t = _thread(Arg(v, 1));
  // Only an idle thread that still has its function, placed at stack[0] by newthread, can be
  // started.
  if (t->state != SQ_VMSTATE_IDLE) return Error(v, "wrong status");
  if (t->top < 1) return Error(v, "the thread has no function");
  while (t->top > 1) t->Pop();
  // Counts the caller's arguments after the thread itself. With `this` added, sq_call gets
  // nargs+1.
  SQInteger nargs = sq_gettop(v) - 1;
  t->Push(Value(t->stack[0]));
  t->Push(t->roottable);
  for (SQInteger i = 0; i < nargs; ++i) t->Push(Value(Arg(v, 2 + i)));
  // The body's error goes on to the caller, which reports it where it leaves uncaught; a start
  // refused for its arguments is reported in the thread itself.
  t->reportrefusal = true;
  const SQRESULT r = sq_call(t, nargs + 1, SQTrue, SQFalse);
  t->reportrefusal = false;
  return ThreadResult(v, t, r);
}

SQInteger thread_wakeup(HSQUIRRELVM v) {
  HSQUIRRELVM t = _thread(Arg(v, 1));
  // An idle thread has to be started with call. A thread waking itself, or one that is not
  // suspended, is refused.
  if (t->state == SQ_VMSTATE_IDLE) return Error(v, "cannot wakeup a idle thread");
  if (t == v || t->state != SQ_VMSTATE_SUSPENDED) return Error(v, "cannot wakeup a running thread");
  // The optional argument, or null, is pushed on the suspended thread for sq_wakeupvm.
  t->Push(sq_gettop(v) >= 2 ? Value(Arg(v, 2)) : Value());
  // Reported in the thread, and again by the waker where it leaves uncaught there.
  return ThreadResult(v, t, sq_wakeupvm(t, SQTrue, SQTrue, SQTrue, SQFalse));
}

SQInteger thread_getstatus(HSQUIRRELVM v) {
  HSQUIRRELVM t = _thread(Arg(v, 1));
  static const char* const kNames[] = {"idle", "running", "suspended"};
  // The state is used as an index: 0 "idle", 1 "running", 2 "suspended".
  return RetValue(v, v->ss->Str(kNames[t->state]));
}

SQInteger thread_getstackinfos(HSQUIRRELVM v) {
  SQInteger level;
  if (SQ_FAILED(sq_getinteger(v, 2, &level))) return SQ_ERROR;
  // Same result shape as the global getstackinfos, read from the given thread.
  return StackInfosFor(v, _thread(Arg(v, 1)), level);
}

/* ---------------- classes and instances ---------------- */
SQInteger class_getattributes(HSQUIRRELVM v) {
  // The member key is pushed for sq_getattributes, which returns the attributes it pushes.
  sq_push(v, 2);
  return SQ_SUCCEEDED(sq_getattributes(v, 1)) ? 1 : SQ_ERROR;
}

SQInteger class_setattributes(HSQUIRRELVM v) {
  // Key and new attributes are pushed in that order for sq_setattributes.
  sq_push(v, 2);
  sq_push(v, 3);
  return SQ_SUCCEEDED(sq_setattributes(v, 1)) ? 1 : SQ_ERROR;
}

SQInteger class_instance(HSQUIRRELVM v) { return SQ_SUCCEEDED(sq_createinstance(v, 1)) ? 1 : SQ_ERROR; }
SQInteger class_getbase(HSQUIRRELVM v) { return SQ_SUCCEEDED(sq_getbase(v, 1)) ? 1 : SQ_ERROR; }

// Value and attributes default to null, and the static flag defaults to false. A null key is
// refused before NewMember is reached. rawnewmember differs only in the last flag passed to
// NewMember.
SQInteger class_newmember(HSQUIRRELVM v) {
  Value self = Arg(v, 1), key = Arg(v, 2);
  if (key._type == OT_NULL) return sq_throwerror(v, "null key");
  Value val = sq_gettop(v) >= 3 ? Arg(v, 3) : Value();
  Value attrs = sq_gettop(v) >= 4 ? Arg(v, 4) : Value();
  bool bstatic = sq_gettop(v) >= 5 && !sq_isfalse(Arg(v, 5));
  return v->NewMember(self, key, val, attrs, bstatic, false) ? 0 : SQ_ERROR;
}

SQInteger class_rawnewmember(HSQUIRRELVM v) {
  Value self = Arg(v, 1), key = Arg(v, 2);
  if (key._type == OT_NULL) return sq_throwerror(v, "null key");
  Value val = sq_gettop(v) >= 3 ? Arg(v, 3) : Value();
  Value attrs = sq_gettop(v) >= 4 ? Arg(v, 4) : Value();
  bool bstatic = sq_gettop(v) >= 5 && !sq_isfalse(Arg(v, 5));
  return v->NewMember(self, key, val, attrs, bstatic, true) ? 0 : SQ_ERROR;
}

SQInteger instance_getclass(HSQUIRRELVM v) { return SQ_SUCCEEDED(sq_getclass(v, 1)) ? 1 : SQ_ERROR; }

SQInteger weakref_ref(HSQUIRRELVM v) { return SQ_SUCCEEDED(sq_getweakrefval(v, 1)) ? 1 : SQ_ERROR; }

// One registration entry. nparams becomes the closure's parameter check, with `this` counted. mask
// is a type mask, or null to set only the count.
struct Reg {
  const char* name;
  SQFUNCTION f;
  SQInteger nparams;
  const char* mask;
};

// Builds one delegate table of native closures, named as their keys. sq_setparamscheck acts on the
// closure at the top of the stack, hence the push and pop around it.
Value MakeDelegate(SQSharedState* ss, HSQUIRRELVM v, std::initializer_list<Reg> regs) {
  SQTable* t = SQTable::Create(ss, (SQInteger)regs.size());
  Value tv(OT_TABLE, t);
  for (const Reg& r : regs) {
    SQNativeClosure* nc = SQNativeClosure::Create(ss, r.f, 0);
    Value nv(OT_NATIVECLOSURE, nc);
    nc->name = ss->Str(r.name);
    nc->nparamscheck = r.nparams;
    if (r.mask) {
      v->Push(nv);
      sq_setparamscheck(v, r.nparams, r.mask);
      v->Pop();
    }
    t->NewSlot(ss->Str(r.name), nv);
  }
  return tv;
}

}  // namespace

// Builds one delegate table per value type and stores it in the shared state. Several names share
// a function, such as push and append, or getinfos and getfuncinfos.
void sq_initdefaultdelegates(SQSharedState* ss, SQVM* v) {
  ss->number_ddel = MakeDelegate(ss, v,
                                 {{"tofloat", num_tofloat, 1, "n|b"},
                                  {"tointeger", num_tointeger, 1, "n|b"},
                                  {"tostring", obj_tostring, 1, "."},
                                  {"tochar", num_tochar, 1, "n|b"},
                                  {"weakref", obj_weakref, 1, nullptr}});
  ss->string_ddel = MakeDelegate(ss, v,
                                 {{"len", obj_len, 1, "s"},
                                  {"tointeger", str_tointeger, 1, "s"},
                                  {"tofloat", str_tofloat, 1, "s"},
                                  {"tostring", obj_tostring, 1, "."},
                                  {"slice", str_slice, -1, "s n n"},
                                  {"find", str_find, -2, "s s n"},
                                  {"tolower", str_tolower, 1, "s"},
                                  {"toupper", str_toupper, 1, "s"},
                                  {"weakref", obj_weakref, 1, nullptr}});
  ss->table_ddel = MakeDelegate(ss, v,
                                {{"len", obj_len, 1, "t"},
                                 {"rawget", obj_rawget, 2, "t"},
                                 {"rawset", obj_rawset, 3, "t"},
                                 {"rawdelete", table_rawdelete, 2, "t"},
                                 {"rawin", obj_rawin, 2, "t"},
                                 {"weakref", obj_weakref, 1, nullptr},
                                 {"tostring", obj_tostring, 1, "."},
                                 {"clear", obj_clear, 1, "t"},
                                 {"setdelegate", table_setdelegate, 2, "t t|o"},
                                 {"getdelegate", table_getdelegate, 1, "t"}});
  ss->array_ddel = MakeDelegate(ss, v,
                                {{"len", obj_len, 1, "a"},
                                 {"append", array_append, 2, "a"},
                                 {"push", array_append, 2, "a"},
                                 {"extend", array_extend, 2, "a a"},
                                 {"pop", array_pop, 1, "a"},
                                 {"top", array_top, 1, "a"},
                                 {"insert", array_insert, 3, "a n"},
                                 {"remove", array_remove, 2, "a n"},
                                 {"resize", array_resize, -2, "a n"},
                                 {"sort", array_sort, -1, "a c"},
                                 {"reverse", array_reverse, 1, "a"},
                                 {"slice", array_slice, -1, "a n n"},
                                 {"weakref", obj_weakref, 1, nullptr},
                                 {"tostring", obj_tostring, 1, "."},
                                 {"clear", obj_clear, 1, "a"},
                                 {"map", array_map, 2, "a c"},
                                 {"apply", array_apply, 2, "a c"},
                                 {"reduce", array_reduce, 2, "a c"},
                                 {"filter", array_filter, 2, "a c"},
                                 {"find", array_find, 2, "a"}});
  ss->closure_ddel = MakeDelegate(ss, v,
                                  {{"call", closure_call, -1, "c"},
                                   {"pcall", closure_pcall, -1, "c"},
                                   {"acall", closure_acall, 2, "c a"},
                                   {"pacall", closure_pacall, 2, "c a"},
                                   {"weakref", obj_weakref, 1, nullptr},
                                   {"tostring", obj_tostring, 1, "."},
                                   {"bindenv", closure_bindenv, 2, "c x|y|t"},
                                   {"getinfos", closure_getinfos, 1, "c"},
                                   {"getfuncinfos", closure_getinfos, 1, "c"}});
  ss->generator_ddel = MakeDelegate(ss, v,
                                    {{"getstatus", generator_getstatus, 1, "g"},
                                     {"weakref", obj_weakref, 1, nullptr},
                                     {"tostring", obj_tostring, 1, "."}});
  ss->thread_ddel = MakeDelegate(ss, v,
                                 {{"call", thread_call, -1, "v"},
                                  {"wakeup", thread_wakeup, -1, "v"},
                                  {"getstatus", thread_getstatus, 1, "v"},
                                  {"weakref", obj_weakref, 1, nullptr},
                                  {"tostring", obj_tostring, 1, "."},
                                  {"getstackinfos", thread_getstackinfos, 2, "v n"}});
  ss->class_ddel = MakeDelegate(ss, v,
                                {{"getattributes", class_getattributes, 2, "y"},
                                 {"setattributes", class_setattributes, 3, "y"},
                                 {"rawget", obj_rawget, 2, "y"},
                                 {"rawset", obj_rawset, 3, "y"},
                                 {"rawin", obj_rawin, 2, "y"},
                                 {"weakref", obj_weakref, 1, nullptr},
                                 {"tostring", obj_tostring, 1, "."},
                                 {"instance", class_instance, 1, "y"},
                                 {"getbase", class_getbase, 1, "y"},
                                 {"newmember", class_newmember, -3, "y"},
                                 {"rawnewmember", class_rawnewmember, -3, "y"}});
  ss->instance_ddel = MakeDelegate(ss, v,
                                   {{"getclass", instance_getclass, 1, "x"},
                                    {"rawget", obj_rawget, 2, "x"},
                                    {"rawset", obj_rawset, 3, "x"},
                                    {"rawin", obj_rawin, 2, "x"},
                                    {"weakref", obj_weakref, 1, nullptr},
                                    {"tostring", obj_tostring, 1, "."}});
  ss->weakref_ddel = MakeDelegate(
      ss, v, {{"ref", weakref_ref, 1, "r"}, {"weakref", obj_weakref, 1, nullptr}, {"tostring", obj_tostring, 1, "."}});
}

// Each entry gets the same steps as in MakeDelegate, but is stored in the root table. Afterwards
// the version and the sizes of characters, integers and floats are added as globals.
void sq_registerbaselib(SQVM* v) {
  static const Reg kBase[] = {
      {"seterrorhandler", base_seterrorhandler, 2, nullptr},
      {"setdebughook", base_setdebughook, 2, nullptr},
      {"enabledebuginfo", base_enabledebuginfo, 2, nullptr},
      {"getstackinfos", base_getstackinfos, 2, ". n"},
      {"getroottable", base_getroottable, 1, nullptr},
      {"setroottable", base_setroottable, 2, nullptr},
      {"getconsttable", base_getconsttable, 1, nullptr},
      {"setconsttable", base_setconsttable, 2, nullptr},
      {"assert", base_assert, -2, nullptr},
      {"print", base_print, 2, nullptr},
      {"error", base_error, 2, nullptr},
      {"compilestring", base_compilestring, -2, ". s s"},
      {"collectgarbage", base_collectgarbage, 1, nullptr},
      {"resurrectunreachable", base_resurrectunreachable, 1, nullptr},
      {"type", base_type, 2, nullptr},
      {"callee", base_callee, 1, nullptr},
      {"dummy", base_dummy, 0, nullptr},
      {"newthread", base_newthread, 2, ". c"},
      {"suspend", base_suspend, -1, nullptr},
      {"array", base_array, -2, ". n"},
  };
  SQSharedState* ss = v->ss;
  SQTable* root = _table(v->roottable);
  for (const Reg& r : kBase) {
    SQNativeClosure* nc = SQNativeClosure::Create(ss, r.f, 0);
    Value nv(OT_NATIVECLOSURE, nc);
    nc->name = ss->Str(r.name);
    nc->nparamscheck = r.nparams;
    if (r.mask) {
      v->Push(nv);
      sq_setparamscheck(v, r.nparams, r.mask);
      v->Pop();
    }
    root->NewSlot(ss->Str(r.name), nv);
  }
  root->NewSlot(ss->Str("_version_"), ss->Str(SQUIRREL_VERSION));
  root->NewSlot(ss->Str("_versionnumber_"), Value::Int(SQUIRREL_VERSION_NUMBER));
  root->NewSlot(ss->Str("_charsize_"), Value::Int(1));
  root->NewSlot(ss->Str("_intsize_"), Value::Int(4));
  root->NewSlot(ss->Str("_floatsize_"), Value::Int(4));
}
