/*
 * Implements the binding layer's core services. It turns the VM's last error into text, and it
 * tracks whether borrowed native objects are still alive through a reference-counted flag. It
 * links native objects to script instances through an InstanceRef user pointer, which the release
 * hook frees, and resolves them back by walking TypeInfo base links. Per-VM data lives in a
 * registry userdata whose release hook deletes it, and values are rooted in a keep table keyed by
 * slot address.
 */
#include "script/sqrat/Core.h"

#include <cstring>

namespace Sqrat {

namespace {

// Registry key of the context; its address is unique in the process.
const char kContextKey = 0;

// The length comes from sq_getsize, so embedded zero bytes are kept. A failed read or a null
// pointer gives an empty string.
std::string StringAt(HSQUIRRELVM v, SQInteger idx) {
  const SQChar* s = nullptr;
  if (SQ_FAILED(sq_getstring(v, idx, &s)) || !s) return std::string();
  return std::string(s, (size_t)sq_getsize(v, idx));
}

}  // namespace

Exception::Exception(HSQUIRRELVM vm) : message_(LastErrorString(vm)) {}

std::string LastErrorString(HSQUIRRELVM vm) {
  // The top is recorded because sq_getlasterror, and sq_tostring after it, push values that must
  // not stay on the caller's stack.
  SQInteger top = sq_gettop(vm);
  sq_getlasterror(vm);
  std::string text;
  if (sq_gettype(vm, -1) == OT_STRING) {
    text = StringAt(vm, -1);
  } else if (sq_gettype(vm, -1) != OT_NULL && SQ_SUCCEEDED(sq_tostring(vm, -1))) {
    text = StringAt(vm, -1);
  }
  sq_settop(vm, top);
  return text;
}

/* ---- liveness ---- */

Trackable::~Trackable() {
  // Clearing alive before dropping this object's own reference lets every instance still holding
  // the flag see the object as gone. The flag itself is freed only by its last holder.
  if (LifeFlag* f = life_.load(std::memory_order_acquire)) {
    f->alive.store(false, std::memory_order_release);
    f->Release();
  }
}

LifeFlag* Trackable::AcquireLifeFlag() {
  LifeFlag* f = life_.load(std::memory_order_acquire);
  if (!f) {
    LifeFlag* made = new LifeFlag();
    // Two threads may both make a flag. The loser of the exchange deletes its own, and the failed
    // exchange has already loaded the winner's flag into f.
    if (life_.compare_exchange_strong(f, made, std::memory_order_acq_rel)) {
      f = made;
    } else {
      delete made;
    }
  }
  // This is the caller's reference, on top of the one life_ keeps from the flag's initial count of
  // 1.
  f->AddRef();
  return f;
}

/* ---- instances ---- */

SQInteger ReleaseInstanceRef(SQUserPointer up, SQInteger) {
  InstanceRef* ref = static_cast<InstanceRef*>(up);
  if (!ref) return 0;
  // Owned frees the object through its hook with the type's size. Borrowed drops only its flag
  // reference. Shared ends its owner's reference when the ref is deleted below.
  switch (ref->kind) {
    case InstanceRef::Owned:
      if (ref->release && ref->object) ref->release(ref->object, (SQInteger)ref->type->size);
      break;
    case InstanceRef::Borrowed:
      if (ref->life) ref->life->Release();
      break;
    case InstanceRef::Shared:
      break;  // the owner goes with the ref
  }
  delete ref;
  return 0;
}

SQRESULT AttachInstanceRef(HSQUIRRELVM vm, SQInteger idx, InstanceRef* ref) {
  if (sq_gettype(vm, idx) != OT_INSTANCE) {
    // Not ours to free through the hook: the object is dropped as the kind says.
    ReleaseInstanceRef(ref, 0);
    return sq_throwerror(vm, "the native object can only be attached to a class instance");
  }
  SQUserPointer up = nullptr;
  // A non-null user pointer means an object is already attached. Overwriting it would lose that
  // ref without its release.
  sq_getinstanceup(vm, idx, &up, nullptr);
  if (up) {
    ReleaseInstanceRef(ref, 0);
    return sq_throwerror(vm, "the instance already has a native object");
  }
  sq_setinstanceup(vm, idx, ref);
  // From here the instance owns ref, and collecting the instance runs ReleaseInstanceRef.
  sq_setreleasehook(vm, idx, &ReleaseInstanceRef);
  return SQ_OK;
}

InstanceRef* FindInstanceRef(HSQUIRRELVM vm, SQInteger idx, const TypeInfo* want) {
  if (sq_gettype(vm, idx) != OT_INSTANCE) return nullptr;
  SQUserPointer up = nullptr;
  // Tag test first: a failed sq_getinstanceup would leave an error behind.
  SQInteger top = sq_gettop(vm);
  if (SQ_FAILED(sq_getinstanceup(vm, idx, &up, const_cast<TypeInfo*>(want)))) {
    sq_settop(vm, top);
    sq_reseterror(vm);
    return nullptr;
  }
  // The result can be null for an instance of a matching class that has not yet been given a
  // native object.
  return static_cast<InstanceRef*>(up);
}

void* NativeOf(SQUserPointer up, const TypeInfo* want) noexcept {
  const InstanceRef* ref = static_cast<const InstanceRef*>(up);
  // A missing ref or a cleared life flag gives null, and no script error is raised.
  if (!ref || (ref->life && !ref->life->alive.load(std::memory_order_acquire))) return nullptr;
  void* p = ref->object;
  const TypeInfo* type = ref->type;
  // For example, if the ref holds a Derived and want is Base, then Derived.base is Base, toBase
  // converts p, type becomes Base, and the loop ends. A chain that ends before reaching want gives
  // null.
  while (type != want) {
    const TypeInfo* base = type ? type->base.load(std::memory_order_acquire) : nullptr;
    if (!base) return nullptr;
    p = type->toBase.load(std::memory_order_acquire)(p);
    type = base;
  }
  return p;
}

void* GetInstancePtr(HSQUIRRELVM vm, SQInteger idx, const TypeInfo* want, bool allowNull, const char* role) {
  SQObjectType t = sq_gettype(vm, idx);
  // Null is accepted only when allowNull is set. Otherwise it fails the type check below.
  if (t == OT_NULL && allowNull) return nullptr;
  SQUserPointer up = nullptr;
  if (t != OT_INSTANCE || SQ_FAILED(sq_getinstanceup(vm, idx, &up, const_cast<TypeInfo*>(want)))) {
    // With role "argument 1" the message reads "argument 1: expected 'X', got 'integer'". Without
    // a role, no prefix is added.
    throw Exception(std::string(role ? role : "") + (role ? ": " : "") + "expected '" + ClassName(vm, want) +
                    "', got '" + TypeNameAt(vm, idx) + "'");
  }
  InstanceRef* ref = static_cast<InstanceRef*>(up);
  // A null ref means the instance passed the class check but no native object was ever attached.
  if (!ref) throw Exception(ClassMessage(vm, want, "this ", " instance has no native object (was it constructed?)"));
  if (ref->life && !ref->life->alive.load(std::memory_order_acquire)) {
    throw Exception(ClassMessage(vm, want, "the native object of this ", " instance no longer exists"));
  }
  void* p = ref->object;
  const TypeInfo* type = ref->type;
  // This is the same base walk as NativeOf, but a broken chain throws and names both classes.
  while (type != want) {
    const TypeInfo* base = type ? type->base.load(std::memory_order_acquire) : nullptr;
    if (!base) {
      throw Exception("wrong native object: expected '" + ClassName(vm, want) + "', the instance holds '" +
                      ClassName(vm, ref->type) + "'");
    }
    p = type->toBase.load(std::memory_order_acquire)(p);
    type = base;
  }
  return p;
}

/* ---- per-VM data ---- */

SQInteger ReleaseContext(SQUserPointer up, SQInteger) {
  VMContext* ctx = nullptr;
  // The userdata block holds the raw bytes of the context pointer, and they are copied out here.
  std::memcpy(&ctx, up, sizeof ctx);
  // The VM is closing or the registry dropped us: the kept objects are freed
  // by the VM itself, so nothing here may call into it.
  delete ctx;
  return 0;
}

VMContext* VMContext::Find(HSQUIRRELVM v) {
  SQInteger top = sq_gettop(v);
  sq_pushregistrytable(v);
  sq_pushuserpointer(v, (SQUserPointer)&kContextKey);
  VMContext* ctx = nullptr;
  // The tag check rejects any other userdata that might sit under the same key. Find never creates
  // anything, so a missing entry gives null.
  if (SQ_SUCCEEDED(sq_rawget(v, -2)) && sq_gettype(v, -1) == OT_USERDATA) {
    SQUserPointer p = nullptr;
    SQUserPointer tag = nullptr;
    if (SQ_SUCCEEDED(sq_getuserdata(v, -1, &p, &tag)) && tag == (SQUserPointer)&kContextKey) {
      std::memcpy(&ctx, p, sizeof ctx);
    }
  }
  sq_settop(v, top);
  return ctx;
}

VMContext& VMContext::Of(HSQUIRRELVM v) {
  if (VMContext* ctx = Find(v)) return *ctx;
  VMContext* ctx = new VMContext();
  SQInteger top = sq_gettop(v);
  sq_pushregistrytable(v);
  // The registry owns the keep table; the context only borrows its handle.
  sq_pushuserpointer(v, (SQUserPointer)&ctx->keep_);
  sq_newtable(v);
  // The handle is read before sq_rawset pops the table. The registry holds the reference, so keep_
  // takes none of its own.
  sq_getstackobj(v, -1, &ctx->keep_);
  sq_rawset(v, -3);
  sq_pushuserpointer(v, (SQUserPointer)&kContextKey);
  // The userdata holds only the pointer. Its type tag and release hook make closing the VM delete
  // the context.
  SQUserPointer mem = sq_newuserdata(v, sizeof ctx);
  std::memcpy(mem, &ctx, sizeof ctx);
  sq_settypetag(v, -1, (SQUserPointer)&kContextKey);
  sq_setreleasehook(v, -1, &ReleaseContext);
  sq_rawset(v, -3);
  sq_settop(v, top);
  return *ctx;
}

void VMContext::Assign(HSQUIRRELVM v, HSQOBJECT& slot, const HSQOBJECT& value) {
  SQInteger top = sq_gettop(v);
  sq_pushobject(v, keep_);
  // Keying by slot address lets each slot root at most one value. A null value deletes the entry,
  // so the previous value can be collected.
  sq_pushuserpointer(v, (SQUserPointer)&slot);
  if (value._type == OT_NULL) {
    sq_rawdeleteslot(v, -2, SQFalse);
  } else {
    sq_pushobject(v, value);
    sq_rawset(v, -3);
  }
  sq_settop(v, top);
  slot = value;
}

void VMContext::Assign(HSQUIRRELVM v, ClassFields& dst, const ClassFields& src) {
  // Assigning a ClassFields to itself returns early and changes nothing.
  if (&dst == &src) return;
  dst.initialised = src.initialised;
  dst.copy = src.copy;
  // Each handle goes through the slot overload so the keep table follows it. The flag and copy
  // function are plain copies.
  Assign(v, dst.classObj, src.classObj);
  Assign(v, dst.getTable, src.getTable);
  Assign(v, dst.setTable, src.setTable);
  Assign(v, dst.ctorTable, src.ctorTable);
}

std::string ClassName(HSQUIRRELVM v, const TypeInfo* type) {
  if (!type) return "?";
  if (VMContext* ctx = VMContext::Find(v)) {
    // The registered script name is preferred. The typeid name is used when the class was never
    // bound or was bound without a name.
    if (ClassData* d = ctx->FindClass(type); d && !d->name.empty()) return d->name;
  }
  return type->cppName;
}

std::string ClassMessage(HSQUIRRELVM v, const TypeInfo* type, std::string_view before, std::string_view after) {
  std::string message(before);
  message += '\'';
  message += ClassName(v, type);
  message += '\'';
  message += after;
  return message;
}

std::string TypeNameAt(HSQUIRRELVM v, SQInteger idx) {
  SQObjectType t = sq_gettype(v, idx);
  if (t == OT_INSTANCE) {
    SQInteger top = sq_gettop(v);
    std::string name = "instance";
    // The class is pushed and its type tag is read as a TypeInfo. An untagged class keeps the name
    // "instance", and the top is restored afterwards.
    if (SQ_SUCCEEDED(sq_getclass(v, idx))) {
      HSQOBJECT cls;
      sq_getstackobj(v, -1, &cls);
      SQUserPointer tag = nullptr;
      if (SQ_SUCCEEDED(sq_getobjtypetag(&cls, &tag)) && tag) name = ClassName(v, static_cast<const TypeInfo*>(tag));
    }
    sq_settop(v, top);
    return name;
  }
  switch (t) {
    case OT_NULL:
      return "null";
    case OT_INTEGER:
      return "integer";
    case OT_FLOAT:
      return "float";
    case OT_BOOL:
      return "bool";
    case OT_STRING:
      return "string";
    case OT_TABLE:
      return "table";
    case OT_ARRAY:
      return "array";
    case OT_USERDATA:
      return "userdata";
    case OT_CLOSURE:
      return "function";
    case OT_NATIVECLOSURE:
      return "native function";
    case OT_GENERATOR:
      return "generator";
    case OT_USERPOINTER:
      return "userpointer";
    case OT_THREAD:
      return "thread";
    case OT_CLASS:
      return "class";
    case OT_WEAKREF:
      return "weakref";
    default:
      return "value";
  }
}

}  // namespace Sqrat
