#include "script/sqrat/Class.h"

namespace Sqrat {
namespace detail {

namespace {

const char kAccessorTag = 0;

struct Accessor {
  AccessorFn fn;
  unsigned char payload[kAccessorPayload];
};

// Looks key (at keyIdx) up in the table at tableIdx and then along its
// delegates (the base classes' tables). Pushes the value when found.
bool FindInChain(HSQUIRRELVM v, SQInteger tableIdx, SQInteger keyIdx) {
  sq_push(v, tableIdx);
  for (int depth = 0; depth < 64; ++depth) {
    sq_push(v, keyIdx);
    if (SQ_SUCCEEDED(sq_rawget(v, -2))) {
      sq_remove(v, -2);
      return true;
    }
    if (SQ_FAILED(sq_getdelegate(v, -1))) {
      sq_pop(v, 1);
      return false;
    }
    if (sq_gettype(v, -1) != OT_TABLE) {
      sq_pop(v, 2);
      return false;
    }
    sq_remove(v, -2);
  }
  sq_pop(v, 1);
  return false;
}

// The accessor on top of the stack, if that is what it is.
bool ReadAccessor(HSQUIRRELVM v, Accessor& out) {
  if (sq_gettype(v, -1) != OT_USERDATA) return false;
  SQUserPointer p = nullptr, tag = nullptr;
  sq_getuserdata(v, -1, &p, &tag);
  if (tag != (SQUserPointer)&kAccessorTag) return false;
  std::memcpy(&out, p, sizeof out);
  return true;
}

// Copies the entries of `from` into the table on top. A lookup that misses
// costs the VM an error message, so derived classes start with their base's
// members in their own tables and use the delegate only for late additions.
void CopyEntries(HSQUIRRELVM v, const HSQOBJECT& from) {
  SQInteger to = sq_gettop(v);
  sq_pushobject(v, from);
  sq_pushnull(v);
  while (SQ_SUCCEEDED(sq_next(v, to + 1))) {
    sq_rawset(v, to);  // pops key and value
  }
  sq_settop(v, to);
}

std::string KeyText(HSQUIRRELVM v, SQInteger idx) {
  const SQChar* s = nullptr;
  if (sq_gettype(v, idx) == OT_STRING && SQ_SUCCEEDED(sq_getstring(v, idx, &s))) return s;
  return "?";
}

// _get: this, key, getter table.
SQInteger GetMember(HSQUIRRELVM v) {
  if (FindInChain(v, 3, 2)) {
    Accessor a;
    if (ReadAccessor(v, a)) return a.fn(v, a.payload);
    return 1;  // a function or static value added after instances existed
  }
  // A null error is the VM's "no such index" answer.
  sq_pushnull(v);
  return sq_throwobject(v);
}

// _set: this, key, value, setter table, getter table.
SQInteger SetMember(HSQUIRRELVM v) {
  if (FindInChain(v, 4, 2)) {
    Accessor a;
    if (ReadAccessor(v, a)) return a.fn(v, a.payload) < 0 ? SQ_ERROR : 0;
    sq_pop(v, 1);
  }
  if (FindInChain(v, 5, 2)) {
    return sq_throwerror(v, ("member '" + KeyText(v, 2) + "' is read-only").c_str());
  }
  sq_pushnull(v);
  return sq_throwobject(v);
}

// _typeof: the name is the closure's free variable, on top.
SQInteger TypeName(HSQUIRRELVM) { return 1; }

}  // namespace

void AddAccessor(HSQUIRRELVM v, const HSQOBJECT& table, const SQChar* name, AccessorFn fn, const void* payload,
                 std::size_t size) {
  SQInteger top = sq_gettop(v);
  sq_pushobject(v, table);
  sq_pushstring(v, name, -1);
  Accessor a{};
  a.fn = fn;
  std::memcpy(a.payload, payload, size);
  void* p = sq_newuserdata(v, sizeof a);
  std::memcpy(p, &a, sizeof a);
  sq_settypetag(v, -1, (SQUserPointer)&kAccessorTag);
  sq_rawset(v, -3);
  sq_settop(v, top);
}

void AddClassMember(HSQUIRRELVM v, const ClassFields& cls, const SQChar* name, bool isStatic) {
  SQInteger value = sq_gettop(v);
  sq_pushobject(v, cls.classObj);
  sq_pushstring(v, name, -1);
  sq_push(v, value);
  if (SQ_FAILED(sq_newslot(v, value + 1, isStatic ? SQTrue : SQFalse))) {
    // The class has instances and takes no new members.
    sq_reseterror(v);
    sq_pushobject(v, cls.getTable);
    sq_pushstring(v, name, -1);
    sq_push(v, value);
    sq_rawset(v, -3);
  }
  sq_settop(v, value - 1);
}

void SetTypeName(HSQUIRRELVM v, const HSQOBJECT& cls, const std::string& name) {
  SQInteger top = sq_gettop(v);
  sq_pushobject(v, cls);
  sq_pushstring(v, "_typeof", -1);
  sq_pushstring(v, name.data(), (SQInteger)name.size());
  sq_newclosure(v, &TypeName, 1);
  if (SQ_FAILED(sq_newslot(v, -3, SQFalse))) sq_reseterror(v);
  sq_settop(v, top);
}

void CreateClass(HSQUIRRELVM v, VMContext& ctx, ClassData& data, const TypeInfo* type, const TypeInfo* base,
                 CopyFunc copy, SQFUNCTION construct) {
  SQInteger top = sq_gettop(v);
  const ClassData* baseData = nullptr;
  if (base) {
    baseData = ctx.FindClass(base);
    if (!baseData || !baseData->current.initialised) {
      throw Exception("the base class of '" + ClassName(v, type) + "' ('" + ClassName(v, base) +
                      "') is not registered in this VM");
    }
    sq_pushobject(v, baseData->current.classObj);
    sq_newclass(v, SQTrue);
  } else {
    sq_newclass(v, SQFalse);
  }
  SQInteger cls = sq_gettop(v);
  sq_settypetag(v, cls, (SQUserPointer)type);

  ClassFields f;
  f.initialised = true;
  f.copy = copy;
  sq_getstackobj(v, cls, &f.classObj);
  sq_newtable(v);
  if (baseData) {
    CopyEntries(v, baseData->current.getTable);
    sq_pushobject(v, baseData->current.getTable);
    sq_setdelegate(v, -2);
  }
  sq_getstackobj(v, -1, &f.getTable);
  sq_newtable(v);
  if (baseData) {
    CopyEntries(v, baseData->current.setTable);
    sq_pushobject(v, baseData->current.setTable);
    sq_setdelegate(v, -2);
  }
  sq_getstackobj(v, -1, &f.setTable);
  sq_newtable(v);
  sq_getstackobj(v, -1, &f.ctorTable);

  sq_pushstring(v, "_get", -1);
  sq_pushobject(v, f.getTable);
  sq_newclosure(v, &GetMember, 1);
  sq_setparamscheck(v, 2, nullptr);  // this, key
  sq_newslot(v, cls, SQFalse);
  sq_pushstring(v, "_set", -1);
  sq_pushobject(v, f.setTable);
  sq_pushobject(v, f.getTable);
  sq_newclosure(v, &SetMember, 2);
  sq_setparamscheck(v, 3, nullptr);  // this, key, value
  sq_newslot(v, cls, SQFalse);
  // Every class gets its own constructor: an inherited one would make the
  // base's object for a derived instance.
  sq_pushstring(v, "constructor", -1);
  sq_pushobject(v, f.ctorTable);
  sq_newclosure(v, construct, 1);
  sq_setnativeclosurename(v, -1, "constructor");
  sq_newslot(v, cls, SQFalse);

  ctx.Assign(v, data.current, f);
  sq_settop(v, top);
  if (!data.name.empty()) SetTypeName(v, data.current.classObj, data.name);
}

SQInteger CheckConstructible(HSQUIRRELVM v, const TypeInfo* type) {
  if (sq_gettype(v, 1) != OT_INSTANCE) {
    return RaiseError(v, "'" + ClassName(v, type) + "' constructor called without an instance");
  }
  SQUserPointer up = nullptr;
  if (SQ_FAILED(sq_getinstanceup(v, 1, &up, (SQUserPointer)type))) {
    return RaiseError(v, "'" + ClassName(v, type) + "' constructor called on a '" + TypeNameAt(v, 1) + "'");
  }
  if (up) return RaiseError(v, "this '" + ClassName(v, type) + "' instance is already constructed");
  return SQ_OK;
}

}  // namespace detail
}  // namespace Sqrat
