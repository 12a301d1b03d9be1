// Values and heap objects of the script engine.
//
// A value is a tagged 16-byte SQObject; `Value` is its owning C++ form and
// keeps the reference count of the object it holds exact. Objects are freed
// the moment their count reaches zero; objects that can take part in a cycle
// (containers, closures, classes, threads...) are also linked into the shared
// state's list so the cycle collector can find them when a script asks.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "script/squirrel/sqpool.h"
#include "script/squirrel/squirrel.h"

struct SQSharedState;
struct SQWeakRef;

// Base of every heap object. `weak` is the one weak reference object handed
// out for this target (not counted): it is cleared when the target dies.
struct SQRefCounted {
  uint32_t refs = 0;
  int32_t gcrefs = INT32_MIN;  // cycle-collector scratch; INT32_MIN marks objects it does not track
  SQWeakRef* weak = nullptr;
  virtual ~SQRefCounted() = default;
  // Called when the count reaches zero: releases children and frees the object.
  virtual void Destroy() = 0;
};

// Frees objects whose count reached zero. Nested releases are queued so
// freeing a long chain of objects never recurses deeply on the C++ stack.
void sq_destroyobject(SQRefCounted* o);

// The interpreter loop is too large for the compiler to inline these on its own.
#define SQ_FORCEINLINE inline __attribute__((always_inline))

SQ_FORCEINLINE void sq_refinc(SQRefCounted* p) { ++p->refs; }
SQ_FORCEINLINE void sq_refdec(SQRefCounted* p) {
  if (--p->refs == 0) sq_destroyobject(p);
}

SQ_FORCEINLINE bool sq_isref(SQObjectType t) { return (t & SQOBJECT_REF_COUNTED) != 0; }

struct Value : SQObject {
  SQ_FORCEINLINE Value() {
    _type = OT_NULL;
    _unVal.raw = nullptr;
  }
  SQ_FORCEINLINE Value(const Value& o) {
    _type = o._type;
    _unVal = o._unVal;
    if (sq_isref(_type)) sq_refinc(_unVal.pRefCounted);
  }
  SQ_FORCEINLINE Value(Value&& o) noexcept {
    _type = o._type;
    _unVal = o._unVal;
    o._type = OT_NULL;
    o._unVal.raw = nullptr;
  }
  explicit Value(const SQObject& o) {
    _type = o._type;
    _unVal = o._unVal;
    if (sq_isref(_type)) sq_refinc(_unVal.pRefCounted);
  }
  SQ_FORCEINLINE Value(SQObjectType t, SQRefCounted* p) {
    _type = t;
    _unVal.raw = nullptr;
    _unVal.pRefCounted = p;
    sq_refinc(p);
  }
  static Value Int(SQInteger i) {
    Value v;
    v._type = OT_INTEGER;
    v._unVal.nInteger = i;
    return v;
  }
  static Value Float(SQFloat f) {
    Value v;
    v._type = OT_FLOAT;
    v._unVal.fFloat = f;
    return v;
  }
  static Value Bool(bool b) {
    Value v;
    v._type = OT_BOOL;
    v._unVal.nInteger = b ? 1 : 0;
    return v;
  }
  static Value UserPointer(void* p) {
    Value v;
    v._type = OT_USERPOINTER;
    v._unVal.pUserPointer = p;
    return v;
  }
  SQ_FORCEINLINE ~Value() {
    if (sq_isref(_type)) sq_refdec(_unVal.pRefCounted);
  }
  SQ_FORCEINLINE Value& operator=(const Value& o) {
    SQObjectType ot = _type;
    SQObjectValue ov = _unVal;
    _type = o._type;
    _unVal = o._unVal;
    if (sq_isref(_type)) sq_refinc(_unVal.pRefCounted);
    if (sq_isref(ot)) sq_refdec(ov.pRefCounted);
    return *this;
  }
  SQ_FORCEINLINE Value& operator=(Value&& o) noexcept {
    if (this == &o) return *this;
    SQObjectType ot = _type;
    SQObjectValue ov = _unVal;
    _type = o._type;
    _unVal = o._unVal;
    o._type = OT_NULL;
    o._unVal.raw = nullptr;
    if (sq_isref(ot)) sq_refdec(ov.pRefCounted);
    return *this;
  }
  Value& operator=(const SQObject& o) { return *this = Value(o); }
  SQ_FORCEINLINE void SetInt(SQInteger i) {
    if (sq_isref(_type)) {
      *this = Int(i);
      return;
    }
    _type = OT_INTEGER;
    _unVal.nInteger = i;
  }
  SQ_FORCEINLINE void SetFloat(SQFloat f) {
    if (sq_isref(_type)) {
      *this = Float(f);
      return;
    }
    _type = OT_FLOAT;
    _unVal.fFloat = f;
  }
  SQ_FORCEINLINE void SetBool(bool b) {
    if (sq_isref(_type)) {
      *this = Bool(b);
      return;
    }
    _type = OT_BOOL;
    _unVal.nInteger = b ? 1 : 0;
  }
  SQ_FORCEINLINE void Null() {
    SQObjectType ot = _type;
    SQObjectValue ov = _unVal;
    _type = OT_NULL;
    _unVal.raw = nullptr;
    if (sq_isref(ot)) sq_refdec(ov.pRefCounted);
  }
  bool IsNull() const { return _type == OT_NULL; }
};

#define sq_type_of(o) ((o)._type)
#define _integer(o) ((o)._unVal.nInteger)
#define _float(o) ((o)._unVal.fFloat)
#define _string(o) ((o)._unVal.pString)
#define _table(o) ((o)._unVal.pTable)
#define _array(o) ((o)._unVal.pArray)
#define _closure(o) ((o)._unVal.pClosure)
#define _nativeclosure(o) ((o)._unVal.pNativeClosure)
#define _generator(o) ((o)._unVal.pGenerator)
#define _userdata(o) ((o)._unVal.pUserData)
#define _userpointer(o) ((o)._unVal.pUserPointer)
#define _thread(o) ((o)._unVal.pThread)
#define _funcproto(o) ((o)._unVal.pFunctionProto)
#define _class(o) ((o)._unVal.pClass)
#define _instance(o) ((o)._unVal.pInstance)
#define _weakref(o) ((o)._unVal.pWeakRef)
#define _outer(o) ((o)._unVal.pOuter)
#define _refcounted(o) ((o)._unVal.pRefCounted)
#define _rawval(o) ((o)._unVal.raw)

// Whether values of type t may have metamethods (and so run script code when operated on).
inline bool sq_hasmetamethods(SQObjectType t) { return t == OT_TABLE || t == OT_INSTANCE || t == OT_USERDATA; }
inline SQFloat sq_tofloatv(const SQObject& o) {
  return o._type == OT_INTEGER ? (SQFloat)o._unVal.nInteger : o._unVal.fFloat;
}
inline SQInteger sq_tointv(const SQObject& o);

// Wrap-around integer arithmetic without undefined behaviour.
inline SQInteger sq_iadd(SQInteger a, SQInteger b) { return (SQInteger)((uint32_t)a + (uint32_t)b); }
inline SQInteger sq_isub(SQInteger a, SQInteger b) { return (SQInteger)((uint32_t)a - (uint32_t)b); }
inline SQInteger sq_imul(SQInteger a, SQInteger b) { return (SQInteger)((uint32_t)a * (uint32_t)b); }
SQInteger sq_float_to_int(SQFloat f);
inline SQInteger sq_tointv(const SQObject& o) {
  return o._type == OT_FLOAT ? sq_float_to_int(o._unVal.fFloat) : o._unVal.nInteger;
}

struct SQWeakRef;
// Copies a stored value into dst. A weak reference held in a slot, element or
// member reads as its object, or null once the object is gone.
SQ_FORCEINLINE void sq_getreal(Value& dst, const Value& v);

/* ---------------- strings ---------------- */
// Strings are interned: equal byte strings are one object, so table lookups
// compare pointers and the intern hash is computed once, at creation.
struct SQString : SQRefCounted {
  SQSharedState* ss;
  SQString* next;  // chain in the intern table
  SQHash hash;     // the intern table's, of every byte (sq_hashbytes): unmixed, so appending carries it on
  // Where tables place the string (sq_tablehash), worked out when it is first used as a key:
  // 0 until then (a string whose hash is 0 works it out each time). Beside `hash`, in what
  // would be padding, so the text keeps its alignment.
  SQHash tablehash;
  SQInteger len;
  char val[1];
  void Destroy() override;
};

// The intern hash, of every byte: a step per 4-byte word, then one per byte left over, each step
// one that can be undone, so a string's hash goes on from its start's when text is appended
// (sq_hashgrown). sq_hashmix spreads it into the low bits the intern buckets and a table's second
// index use.
SQHash sq_hashbytes(const char* s, size_t len);
// The hash of text whose first len bytes hashed to h, now `more` bytes longer (text holds them).
SQHash sq_hashgrown(SQHash h, const char* text, size_t len, size_t more);
inline SQHash sq_hashmix(SQHash h) {
  h ^= h >> 16;
  h *= 0x85ebca6bu;
  h ^= h >> 13;
  h *= 0xc2b2ae35u;
  h ^= h >> 16;
  return h;
}

// The hash tables place a string key by, so that a table's slots come in 3.0.3's order: seeded
// with the length, one byte (as a signed char) taken per round while the length still to go is
// at least (len >> 5) | 1, which it drops by each round: a long string is placed by a prefix.
SQHash sq_tablehash(const char* s, size_t len);
// Works out and keeps s->tablehash.
[[gnu::noinline]] SQHash sq_settablehash(SQString* s);

/* ---------------- collectable objects ---------------- */
using GCVisitor = void (*)(SQRefCounted* child, void* ctx);

struct SQCollectable : SQRefCounted {
  SQCollectable* gcnext = nullptr;
  SQCollectable* gcprev = nullptr;
  SQSharedState* ss = nullptr;
  // Reports every counted reference this object holds (exactly).
  virtual void Traverse(GCVisitor visit, void* ctx) = 0;
  // Drops every reference this object holds (used to break cycles).
  virtual void Clear() = 0;
  void Link(SQSharedState* s);
  void Unlink();
};

inline void sq_visit(const SQObject& o, GCVisitor visit, void* ctx) {
  if (sq_isref(o._type)) visit(o._unVal.pRefCounted, ctx);
}

struct SQTable;  // sqtable.h

/* ---------------- arrays ---------------- */
struct SQArray : SQCollectable {
  std::vector<Value> values;  // as stored: a weak reference stays one
  // Element i as a read gives it (through a weak reference); i must be in range.
  Value At(size_t i) const;
  // Every element as a read gives it, in order.
  std::vector<Value> ReadAll() const;
  static SQArray* Create(SQSharedState* ss, SQInteger size);
  void Destroy() override;
  void Traverse(GCVisitor visit, void* ctx) override;
  void Clear() override { values.clear(); }
};

/* ---------------- function prototypes ---------------- */
// One instruction: an 8-bit opcode, three 8-bit register operands and a
// 32-bit operand (constant index, jump offset, immediate).
struct SQInstruction {
  uint8_t op;
  uint8_t a;
  uint8_t b;
  uint8_t c;
  int32_t d;
};

struct SQOuterVarInfo {
  enum Kind : uint8_t { FromLocal, FromOuter };
  Kind kind;
  SQInteger index;  // register of the enclosing function, or its outer index
  Value name;
};

struct SQLocalVarInfo {
  Value name;
  SQInteger pos;
  SQInteger start_op;
  SQInteger end_op;
};

struct SQLineInfo {
  SQInteger line;
  SQInteger op;
};

// Everything a compiled function consists of; immutable once built. Kept as
// plain data so serialisers and verifiers can walk it.
struct SQFunctionProto : SQRefCounted {
  Value sourcename;
  Value name;
  std::vector<Value> literals;    // strings, integers, floats
  std::vector<Value> parameters;  // names; [0] is "this"
  std::vector<SQOuterVarInfo> outervalues;
  std::vector<SQLocalVarInfo> localvarinfos;
  std::vector<SQLineInfo> lineinfos;     // a record where a statement starts on another line; ops ascending
  std::vector<SQInteger> defaultparams;  // registers holding default values at closure creation
  std::vector<SQInstruction> instructions;
  std::vector<Value> functions;  // nested prototypes
  SQInteger stacksize = 0;
  bool bgenerator = false;
  bool varparams = false;  // extra arguments go into the local `vargv` array

  SQInteger nparameters() const { return (SQInteger)parameters.size(); }
  // The line of the statement the instruction at ip belongs to.
  SQInteger GetLine(const SQInstruction* ip) const;
  // The line debug hooks report for the frame whose next instruction is op
  // (see the definition).
  SQInteger HookLine(SQInteger op) const;
  void Destroy() override { delete this; }
};

/* ---------------- closures ---------------- */
struct SQOuter;
struct SQClass;

struct SQClosure : SQCollectable {
  SQFunctionProto* proto;          // counted
  std::vector<Value> outervalues;  // OT_OUTER objects
  std::vector<Value> defaultparams;
  Value env;   // weak reference to the bound environment, or null
  Value base;  // class whose base `base` names (set when stored in a class)
  static SQClosure* Create(SQSharedState* ss, SQFunctionProto* p);
  ~SQClosure() override;
  void Destroy() override;
  void Traverse(GCVisitor visit, void* ctx) override;
  void Clear() override;
};

struct SQNativeClosure : SQCollectable {
  SQFUNCTION function = nullptr;
  std::vector<Value> outervalues;
  std::vector<SQInteger> typecheck;
  SQInteger nparamscheck = 0;
  SQFloat (*floatfn)(SQFloat) = nullptr;  // set by sq_setfloatfunction
  Value name;
  Value env;
  static SQNativeClosure* Create(SQSharedState* ss, SQFUNCTION f, SQInteger nouters);
  void Destroy() override;
  void Traverse(GCVisitor visit, void* ctx) override;
  void Clear() override;
};

struct SQGenerator;

// A captured local: open while the owning frame lives (it then reads the
// thread's stack slot), parked in a suspended generator's saved frame, or
// closed once the frame is gone (it then owns the value).
struct SQOuter : SQCollectable {
  SQVM* vm = nullptr;
  SQGenerator* gen = nullptr;  // set while parked; idx is then relative to the saved frame
  SQInteger idx = -1;          // stack index while open or parked
  Value value;
  SQOuter* nextopen = nullptr;
  Value* Ptr();
  void Close();  // copies the value in and detaches from the stack
  void Destroy() override;
  void Traverse(GCVisitor visit, void* ctx) override;
  void Clear() override { value.Null(); }
};

/* ---------------- generators ---------------- */
struct SQGenerator : SQCollectable {
  enum State { Running, Suspended, Dead };
  Value closure;
  std::vector<Value> stack;  // the frame while suspended
  const SQInstruction* ip = nullptr;
  struct SavedTrap {
    const SQInstruction* catchip;
    uint8_t target;
  };
  std::vector<SavedTrap> traps;
  std::vector<SQOuter*> parked;  // captured locals of the saved frame (not counted)
  // While it runs, the weak reference that stood for `this` in the saved
  // frame, kept so that each yield need not make a new one (null while
  // suspended).
  Value weakthis;
  State state = Suspended;
  static SQGenerator* Create(SQSharedState* ss, const Value& closure);
  void CloseParked();
  void Destroy() override;
  void Traverse(GCVisitor visit, void* ctx) override;
  void Clear() override;
};

/* ---------------- classes ---------------- */
enum SQMetaMethod {
  MT_ADD,
  MT_SUB,
  MT_MUL,
  MT_DIV,
  MT_UNM,
  MT_MODULO,
  MT_SET,
  MT_GET,
  MT_TYPEOF,
  MT_NEXTI,
  MT_CMP,
  MT_CALL,
  MT_CLONED,
  MT_NEWSLOT,
  MT_DELSLOT,
  MT_TOSTRING,
  MT_NEWMEMBER,
  MT_INHERITED,
  MT_LAST
};

struct SQClassMember {
  Value val;
  Value attrs;
};

// Member names map to integers: even = method/static slot (index << 1),
// odd = per-instance field ((index << 1) | 1).
struct SQClass : SQCollectable {
  SQClass* base = nullptr;  // counted
  SQTable* members = nullptr;
  std::vector<SQClassMember> defaultvalues;  // fields
  std::vector<SQClassMember> methods;        // methods and statics
  Value metamethods[MT_LAST];
  Value attributes;
  Value constructor;
  SQUserPointer typetag = nullptr;
  SQRELEASEHOOK hook = nullptr;
  SQInteger udsize = 0;
  bool locked = false;  // an instance of it or of a class extending it exists: no new fields
  // Native member readers (sqnativemember.h): of this class only, never inherited.
  Value nativemembers;  // table of accessors, or null
  SQUserPointer nativetag = nullptr;
  const void* nativeget = nullptr;  // the _get they stand for (another _get turns them off)
  SQBool (*nativeread)(SQUserPointer accessor, SQUserPointer instanceup, SQObject* out) = nullptr;

  // Member reads by name go through a small cache from a name (interned: compared by address)
  // to its member entry, so they cost no walk of the member table's chain. A member is never
  // removed; the one change of an entry (a method or static becoming a field) forgets it here.
  struct CachedMember {
    const SQString* name = nullptr;
    SQInteger entry = 0;
  };
  static constexpr size_t kMemberCache = 16;
  mutable CachedMember membercache[kMemberCache];
  CachedMember& CacheSlot(const SQString* name) const {
    return membercache[((uintptr_t)name >> 4) & (kMemberCache - 1)];
  }

  static SQClass* Create(SQSharedState* ss, SQClass* base);
  // The entry (see above) of the member named key, into e; false when there is none.
  SQ_FORCEINLINE bool FindMember(const SQObject& key, SQInteger& e) const {
    if (key._type == OT_STRING) {
      const CachedMember& c = CacheSlot(key._unVal.pString);
      if (c.name == key._unVal.pString) {
        e = c.entry;
        return true;
      }
    }
    return FindMemberUncached(key, e);
  }
  bool FindMemberUncached(const SQObject& key, SQInteger& e) const;
  ~SQClass() override;
  void Destroy() override;
  void Traverse(GCVisitor visit, void* ctx) override;
  void Clear() override;
  bool NewSlot(SQSharedState* ss, const SQObject& key, const SQObject& val, bool bstatic);
  void ForgetMember(const SQObject& key);  // drops key's cached entry
  bool Get(const SQObject& key, Value& out) const;
  bool SetAttributes(const SQObject& key, const SQObject& val);
  bool GetAttributes(const SQObject& key, Value& out) const;
};

// An instance's fields live in the same block as the instance, right after it: one allocation
// per instance, and a field read touches the instance's own memory.
struct SQInstanceFields {
  Value* data = nullptr;
  size_t count = 0;
  size_t size() const { return count; }
  Value& operator[](size_t i) { return data[i]; }
  const Value& operator[](size_t i) const { return data[i]; }
  Value* begin() { return data; }
  Value* end() { return data + count; }
  const Value* begin() const { return data; }
  const Value* end() const { return data + count; }
};

struct SQInstance : SQCollectable {
  SQClass* cls = nullptr;  // counted
  SQUserPointer up = nullptr;
  SQRELEASEHOOK hook = nullptr;
  SQInstanceFields values;  // as many as the class's fields, fixed for the instance's life
  size_t blockbytes = 0;    // the instance and its fields
  std::vector<unsigned char, sqpool::Allocator<unsigned char>> udstorage;  // class udsize bytes, `up` points into it

  static SQInstance* Create(SQSharedState* ss, SQClass* cls);
  ~SQInstance() override;
  void Destroy() override;
  void Traverse(GCVisitor visit, void* ctx) override;
  void Clear() override;
  // A member's value: a field of this instance or a method of its class. Inline:
  // the interpreter's field and method fast paths go through it.
  bool Get(const SQObject& key, Value& out) const {
    SQInteger e;
    if (!cls->FindMember(key, e)) return false;
    const size_t i = (size_t)(e >> 1);
    if (e & 1) {
      if (i >= values.size()) return false;
      sq_getreal(out, values[i]);
    } else {
      sq_getreal(out, cls->methods[i].val);
    }
    return true;
  }
  // Get for the interpreter's fast paths: false also when the member holds a
  // weak reference, which the general path then reads through.
  bool GetPlain(const SQObject& key, Value& out) const {
    SQInteger e;
    return cls->FindMember(key, e) && GetPlainEntry(e, out);
  }
  // GetPlain of the member whose entry in the class is e.
  bool GetPlainEntry(SQInteger e, Value& out) const {
    const size_t i = (size_t)(e >> 1);
    const Value* v;
    if (e & 1) {
      if (i >= values.size()) return false;
      v = &values[i];
    } else {
      v = &cls->methods[i].val;
    }
    if (v->_type == OT_WEAKREF) return false;
    out = *v;
    return true;
  }
  bool Set(const SQObject& key, const SQObject& val);
  bool InstanceOf(const SQClass* c) const;
};

/* ---------------- userdata, weak references ---------------- */
struct SQUserData : SQCollectable {
  SQTable* delegate = nullptr;
  SQUserPointer typetag = nullptr;
  SQRELEASEHOOK hook = nullptr;
  SQInteger size = 0;
  unsigned char* data = nullptr;
  static SQUserData* Create(SQSharedState* ss, SQInteger size);
  ~SQUserData() override;
  void Destroy() override;
  void Traverse(GCVisitor visit, void* ctx) override;
  void Clear() override;
};

struct SQWeakRef : SQRefCounted {
  SQObject obj;  // not counted; nulled when the target dies
  void Destroy() override;
};

// Returns a weak reference value for o, a weak reference getting one of its own (plain
// values are returned as they are).
Value sq_makeweakref(const SQObject& o);
// The value a weak reference or plain value stands for.
inline const SQObject& sq_realval(const SQObject& o) { return o._type == OT_WEAKREF ? o._unVal.pWeakRef->obj : o; }

// Replaces a weak reference in v by its target. Out of line so the
// interpreter's fast paths stay small.
[[gnu::noinline, gnu::cold]] void sq_derefweak(Value& v);
SQ_FORCEINLINE void sq_getreal(Value& dst, const Value& v) {
  const bool weak = v._type == OT_WEAKREF;  // read once, with the copy
  dst = v;
  if (weak) [[unlikely]]
    sq_derefweak(dst);
}

inline Value SQArray::At(size_t i) const {
  Value r;
  sq_getreal(r, values[i]);
  return r;
}

inline std::vector<Value> SQArray::ReadAll() const {
  std::vector<Value> r(values);
  for (Value& x : r)
    if (x._type == OT_WEAKREF) [[unlikely]]
      sq_derefweak(x);
  return r;
}

const char* sq_typename(SQObjectType t);
