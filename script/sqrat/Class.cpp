#include "script/sqrat/Class.h"
#include "script/squirrel/sqnativemember.h"

#include <atomic>
#include <cstdint>
#include <cstring>

namespace Sqrat {
namespace detail {

namespace {

const char kAccessorTag = 0;

struct Accessor {
  AccessorFn fn;
  unsigned char payload[kAccessorPayload];
  NativeReadFn read;  // may be null
};

// The VM's native read of an accessor (see sqnativemember.h).
SQBool ReadNative(SQUserPointer accessor, SQUserPointer instanceUp, HSQOBJECT* out) {
  const Accessor* a = static_cast<const Accessor*>(accessor);
  return a->read ? a->read(instanceUp, a->payload, out) : SQFalse;
}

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

// The accessor on top of the stack, if that is what it is (it lives in the
// userdata, which its table keeps).
const Accessor* ReadAccessor(HSQUIRRELVM v) {
  if (sq_gettype(v, -1) != OT_USERDATA) return nullptr;
  SQUserPointer p = nullptr, tag = nullptr;
  sq_getuserdata(v, -1, &p, &tag);
  if (tag != (SQUserPointer)&kAccessorTag) return nullptr;
  return static_cast<const Accessor*>(p);
}

// Counts changes to any getter or setter table: a cached accessor is trusted
// only while this has not moved since it was cached.
std::atomic<std::uint64_t> gTablesVersion{1};

void TablesChanged() { gTablesVersion.fetch_add(1, std::memory_order_relaxed); }

// The accessors a _get or _set closure found, by the name that found them
// (its last free variable, a userdata). A script reads the same few members
// over and over; the walk along the table chain costs several stack
// operations each time. Names are interned strings, so a name is one string
// object, which the table holding it as a key keeps alive; an accessor's
// userdata is kept by its table as well. Both hold while no table changed.
struct AccessorCache {
  static constexpr std::size_t kSlots = 16;
  struct Slot {
    const void* name;
    std::uint64_t version;
    const Accessor* accessor;
  };
  Slot slots[kSlots];

  static std::size_t SlotOf(const void* name) {
    const auto bits = reinterpret_cast<std::uintptr_t>(name);
    return ((bits >> 4) ^ (bits >> 10)) & (kSlots - 1);
  }
  // The interned name at idx, or null when the key is not a string.
  static const void* NameAt(HSQUIRRELVM v, SQInteger idx) {
    HSQOBJECT key;
    if (SQ_FAILED(sq_getstackobj(v, idx, &key)) || key._type != OT_STRING) return nullptr;
    return key._unVal.pString;
  }
  const Accessor* Find(const void* name) const {
    const Slot& slot = slots[SlotOf(name)];
    if (slot.name != name || slot.version != gTablesVersion.load(std::memory_order_relaxed)) return nullptr;
    return slot.accessor;
  }
  void Store(const void* name, const Accessor* accessor) {
    slots[SlotOf(name)] = Slot{name, gTablesVersion.load(std::memory_order_relaxed), accessor};
  }
};

AccessorCache* CacheAt(HSQUIRRELVM v, SQInteger idx) {
  SQUserPointer p = nullptr;
  if (SQ_FAILED(sq_getuserdata(v, idx, &p, nullptr))) return nullptr;
  return static_cast<AccessorCache*>(p);
}

void PushCache(HSQUIRRELVM v) {
  void* p = sq_newuserdata(v, sizeof(AccessorCache));
  std::memset(p, 0, sizeof(AccessorCache));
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

// _get: this, key, getter table, cache.
SQInteger GetMember(HSQUIRRELVM v) {
  AccessorCache* cache = CacheAt(v, 4);
  const void* name = AccessorCache::NameAt(v, 2);
  if (cache && name) {
    // A copy: the accessor may run code that replaces its own entry.
    if (const Accessor* found = cache->Find(name)) {
      const Accessor a = *found;
      return a.fn(v, a.payload);
    }
  }
  if (FindInChain(v, 3, 2)) {
    if (const Accessor* a = ReadAccessor(v)) {
      if (cache && name) cache->Store(name, a);
      return a->fn(v, a->payload);
    }
    return 1;  // a function or static value added after instances existed
  }
  // A null error is the VM's "no such index" answer.
  sq_pushnull(v);
  return sq_throwobject(v);
}

// _set: this, key, value, setter table, getter table, cache.
SQInteger SetMember(HSQUIRRELVM v) {
  AccessorCache* cache = CacheAt(v, 6);
  const void* name = AccessorCache::NameAt(v, 2);
  if (cache && name) {
    if (const Accessor* found = cache->Find(name)) {
      const Accessor a = *found;
      return a.fn(v, a.payload) < 0 ? SQ_ERROR : 0;
    }
  }
  if (FindInChain(v, 4, 2)) {
    if (const Accessor* a = ReadAccessor(v)) {
      if (cache && name) cache->Store(name, a);
      return a->fn(v, a->payload) < 0 ? SQ_ERROR : 0;
    }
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
                 std::size_t size, NativeReadFn read) {
  SQInteger top = sq_gettop(v);
  sq_pushobject(v, table);
  sq_pushstring(v, name, -1);
  Accessor a{};
  a.fn = fn;
  a.read = read;
  std::memcpy(a.payload, payload, size);
  void* p = sq_newuserdata(v, sizeof a);
  std::memcpy(p, &a, sizeof a);
  sq_settypetag(v, -1, (SQUserPointer)&kAccessorTag);
  sq_rawset(v, -3);
  sq_settop(v, top);
  TablesChanged();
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
    TablesChanged();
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

  TablesChanged();
  sq_pushstring(v, "_get", -1);
  sq_pushobject(v, f.getTable);
  PushCache(v);
  sq_newclosure(v, &GetMember, 2);
  sq_setparamscheck(v, 2, nullptr);  // this, key
  sq_newslot(v, cls, SQFalse);
  sq_pushstring(v, "_set", -1);
  sq_pushobject(v, f.setTable);
  sq_pushobject(v, f.getTable);
  PushCache(v);
  sq_newclosure(v, &SetMember, 3);
  sq_setparamscheck(v, 3, nullptr);  // this, key, value
  sq_newslot(v, cls, SQFalse);
  // Every class gets its own constructor: an inherited one would make the
  // base's object for a derived instance.
  sq_pushstring(v, "constructor", -1);
  sq_pushobject(v, f.ctorTable);
  sq_newclosure(v, construct, 1);
  sq_setnativeclosurename(v, -1, "constructor");
  sq_newslot(v, cls, SQFalse);

  // Bound numbers are read by the VM itself; everything else goes through _get.
  sq_pushobject(v, f.getTable);
  sq_setnativemembers(v, cls, (SQUserPointer)&kAccessorTag, &ReadNative);

  ctx.Assign(v, data.current, f);
  sq_settop(v, top);
  if (!data.name.empty()) SetTypeName(v, data.current.classObj, data.name);
}

SQInteger CheckConstructible(HSQUIRRELVM v, const TypeInfo* type) {
  if (sq_gettype(v, 1) != OT_INSTANCE) {
    return RaiseError(v, ClassMessage(v, type, "", " constructor called without an instance"));
  }
  SQUserPointer up = nullptr;
  if (SQ_FAILED(sq_getinstanceup(v, 1, &up, (SQUserPointer)type))) {
    return RaiseError(v, ClassMessage(v, type, "", " constructor called on a '") + TypeNameAt(v, 1) + "'");
  }
  if (up) return RaiseError(v, ClassMessage(v, type, "this ", " instance is already constructed"));
  return SQ_OK;
}

}  // namespace detail
}  // namespace Sqrat
