// The script side of mesh layouts: the class "IFSMeshLayout", BindScript and the seven script
// arrays.
//
// Each array is an empty table whose delegate holds "layout" and the natives _get and _set, so
// layout.x[i] falls through to them. Each native finds its layout through the table it was
// called on and remembers the pair (the table weakly, the borrowed layout instance) in a small
// array of its own, so that a loop over one array does not look "layout" up again; a freed
// table, or a table at a freed one's address, never matches the memo, and a layout that is gone
// fails the instance's own life check.

#include "act/layouts/mesh/IFSMeshLayout.h"
#include "script/sqrat/FlexibleClass.h"

namespace Act {

namespace {

using Element = IFSMeshLayout::Element;

constexpr const char* kElementNames[IFSMeshLayout::kElementCount] = {"x", "y", "z", "u", "v", "diffuse", "index"};

// The live mesh layout of the instance at idx; null for anything else.
IFSMeshLayout* LayoutAt(HSQUIRRELVM v, SQInteger idx) {
  const Sqrat::TypeInfo* want = &Sqrat::ClassType<IFSMeshLayout>::info;
  Sqrat::InstanceRef* ref = Sqrat::FindInstanceRef(v, idx, want);
  if (!ref || !ref->object || ref->type != want) return nullptr;
  if (ref->life && !ref->life->alive.load(std::memory_order_acquire)) return nullptr;
  return static_cast<IFSMeshLayout*>(ref->object);
}

// Pushes the slot "layout" of the table at idx or, failing that, of its delegate (no
// metamethods: the natives below are themselves the delegate's _get). False, with nothing
// pushed, when neither has one.
bool PushLayoutSlot(HSQUIRRELVM v, SQInteger idx) {
  const SQInteger top = sq_gettop(v);
  sq_pushstring(v, "layout", -1);
  if (SQ_SUCCEEDED(sq_rawget(v, idx))) return true;
  sq_settop(v, top);
  if (SQ_FAILED(sq_getdelegate(v, idx)) || sq_gettype(v, -1) != OT_TABLE) {
    sq_settop(v, top);
    return false;
  }
  sq_pushstring(v, "layout", -1);
  if (SQ_SUCCEEDED(sq_rawget(v, -2))) {
    sq_remove(v, -2);
    return true;
  }
  sq_settop(v, top);
  return false;
}

// The layout behind the table `this` (stack 1), through the memo at memoIdx: an array
// [weak reference to the last table, the layout instance found for it].
IFSMeshLayout* FindLayout(HSQUIRRELVM v, SQInteger memoIdx) {
  if (sq_gettype(v, 1) != OT_TABLE) return nullptr;
  const SQInteger top = sq_gettop(v);
  HSQOBJECT self;
  sq_getstackobj(v, 1, &self);

  sq_pushinteger(v, 0);
  if (SQ_SUCCEEDED(sq_get(v, memoIdx)) && sq_gettype(v, -1) == OT_WEAKREF && SQ_SUCCEEDED(sq_getweakrefval(v, -1))) {
    HSQOBJECT last;
    sq_getstackobj(v, -1, &last);
    if (last._type == OT_TABLE && last._unVal.pTable == self._unVal.pTable) {
      sq_pushinteger(v, 1);
      if (SQ_SUCCEEDED(sq_get(v, memoIdx))) {
        IFSMeshLayout* layout = LayoutAt(v, -1);
        sq_settop(v, top);
        return layout;
      }
    }
  }
  sq_settop(v, top);
  sq_reseterror(v);

  if (!PushLayoutSlot(v, 1)) return nullptr;
  IFSMeshLayout* layout = LayoutAt(v, -1);
  const SQInteger instance = sq_gettop(v);
  if (layout) {
    sq_pushinteger(v, 1);
    sq_push(v, instance);
    sq_set(v, memoIdx);
    sq_pushinteger(v, 0);
    sq_weakref(v, 1);
    sq_set(v, memoIdx);
  }
  sq_settop(v, top);
  return layout;
}

// The element index a script passed (-1 for anything but an integer).
int IndexArgument(HSQUIRRELVM v) {
  SQInteger index = -1;
  if (sq_gettype(v, 2) != OT_INTEGER || SQ_FAILED(sq_getinteger(v, 2, &index))) return -1;
  return static_cast<int>(index);
}

template <Element E>
constexpr bool kIsFloat = E != IFSMeshLayout::kDiffuse&& E != IFSMeshLayout::kIndex;

// _get(index): this, index, memo.
template <Element E>
SQInteger GetElement(HSQUIRRELVM v) {
  IFSMeshLayout* layout = FindLayout(v, sq_gettop(v));
  const int index = IndexArgument(v);
  if constexpr (kIsFloat<E>)
    sq_pushfloat(v, layout ? layout->GetFloat(E, index) : 0.0f);
  else
    sq_pushinteger(v, layout ? layout->GetInt(E, index) : 0);
  return 1;
}

// _set(index, value): this, index, value, memo.
template <Element E>
SQInteger SetElement(HSQUIRRELVM v) {
  IFSMeshLayout* layout = FindLayout(v, sq_gettop(v));
  const int index = IndexArgument(v);
  const SQObjectType type = sq_gettype(v, 3);
  if (!layout || index < 0 || (type != OT_INTEGER && type != OT_FLOAT)) return 0;
  if constexpr (kIsFloat<E>) {
    SQFloat value = 0;
    sq_getfloat(v, 3, &value);
    layout->SetFloat(E, index, value);
  } else {
    SQInteger value = 0;
    sq_getinteger(v, 3, &value);
    layout->SetInt(E, index, static_cast<std::int32_t>(value));
  }
  return 0;
}

using Natives = std::pair<SQFUNCTION, SQFUNCTION>;
template <size_t... I>
constexpr std::array<Natives, sizeof...(I)> MakeNatives(std::index_sequence<I...>) {
  return {Natives{&GetElement<static_cast<Element>(I)>, &SetElement<static_cast<Element>(I)>}...};
}
constexpr auto kNatives = MakeNatives(std::make_index_sequence<IFSMeshLayout::kElementCount>());

// Puts a native with a fresh memo into the table at -1 under name.
void NewNativeSlot(HSQUIRRELVM v, const char* name, SQFUNCTION fn) {
  sq_pushstring(v, name, -1);
  sq_newarray(v, 2);
  sq_newclosure(v, fn, 1);
  sq_setnativeclosurename(v, -1, name);
  sq_newslot(v, -3, SQFalse);
}

}  // namespace

HRESULT IFSMeshLayout::RegisterScriptClass(HSQUIRRELVM vm) {
  if (!vm) return E_INVALIDARG;
  if (const Sqrat::ClassData* data = Sqrat::FindClassData<IFSMeshLayout>(vm); data && data->current.initialised)
    return S_OK;
  SqratEx::FlexibleClass<IFSMeshLayout> cls(vm, "IFSMeshLayout");
  cls.Func("Resize", &IFSMeshLayout::Resize);
  SpriteFields::DeclareScriptVars(cls);
  // The array members, null until BindScript fills them.
  for (const char* name : kElementNames) {
    sq_pushnull(vm);
    Sqrat::detail::AddClassMember(vm, cls.Data().current, name, false);
  }
  return S_OK;
}

HRESULT IFSMeshLayout::BindScript() {
  std::shared_ptr<Layer> layer;
  const HRESULT result = BindLayoutScript(*this, layer_, &layer);
  if (result != S_OK) return result;
  PointAliases(*layer);

  HSQUIRRELVM vm = layer->scriptObject.GetVM();
  const SQInteger top = sq_gettop(vm);
  // The instance just stored as "layout".
  layer->scriptObject.Push();
  sq_pushstring(vm, "layout", -1);
  if (SQ_FAILED(sq_get(vm, -2))) {
    sq_reseterror(vm);
    sq_settop(vm, top);
    return S_OK;
  }
  const SQInteger instance = sq_gettop(vm);
  for (int e = 0; e < kElementCount; ++e) {
    // The array: an empty table stored in the instance's member.
    sq_pushstring(vm, kElementNames[e], -1);
    sq_newtable(vm);
    const SQInteger array = sq_gettop(vm);
    // Its delegate, kept by this layout: "layout" and the natives.
    sq_newtable(vm);
    sq_pushstring(vm, "layout", -1);
    Sqrat::PushInstanceBorrowed(vm, this);
    sq_newslot(vm, -3, SQFalse);
    NewNativeSlot(vm, "_get", kNatives[e].first);
    NewNativeSlot(vm, "_set", kNatives[e].second);
    elementTables_[e].AttachToStackObject(vm, -1);
    sq_setdelegate(vm, array);
    if (SQ_FAILED(sq_set(vm, instance))) sq_reseterror(vm);
    sq_settop(vm, instance);
  }
  sq_settop(vm, top);
  return S_OK;
}

}  // namespace Act
