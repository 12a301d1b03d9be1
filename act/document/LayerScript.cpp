// The script class "Layer" and the binding of a layer's scripts: each bound layer stands in its
// parent's script table as a Layer instance, and its own script table delegates to the parent's.

#include <algorithm>
#include <mutex>
#include <string_view>
#include <typeinfo>
#include <vector>

#include "act/document/ImageResource.h"
#include "act/document/Layer.h"
#include "act/document/ScriptInstances.h"
#include "script/sqrat/FlexibleClass.h"
#include "script/squirrel/sqheldobjects.h"
#include "script/squirrel/sqnewinstance.h"

namespace Act {

namespace {

// Alias variables: null while the link is unset, and writes are ignored then.
template <class T>
SQInteger AliasGetter(HSQUIRRELVM v, const unsigned char* payload) {
  // The payload holds the bytes of a pointer to one AliasPtr member, copied in by AddAlias; memcpy
  // reads it back whatever the payload's alignment.
  T* AliasPtr::*member;
  std::memcpy(&member, payload, sizeof member);
  // Stack slot 1 is the instance. The lookup yields null both for an instance that is not a Layer
  // and for one whose layer has ended.
  Layer* layer = LayerFromInstance(v, 1);
  if (!layer) return sq_throwerror(v, "the layer of this 'Layer' instance no longer exists");
  T* target = layer->*member;
  // An unset link reads as null in the script rather than failing.
  if (!target) {
    sq_pushnull(v);
  } else if constexpr (std::is_same_v<T, float>) {
    sq_pushfloat(v, *target);
  } else {
    // Integer links (blend, colorR/G/B) are widened to SQInteger.
    sq_pushinteger(v, static_cast<SQInteger>(*target));
  }
  return 1;
}

template <class T>
SQInteger AliasSetter(HSQUIRRELVM v, const unsigned char* payload) {
  // Same payload layout as the getter, written by the same AddAlias call.
  T* AliasPtr::*member;
  std::memcpy(&member, payload, sizeof member);
  Layer* layer = LayerFromInstance(v, 1);
  if (!layer) return sq_throwerror(v, "the layer of this 'Layer' instance no longer exists");
  T* target = layer->*member;
  // An unset link drops the write before the value is even type-checked, so a non-number is
  // accepted silently while the link is unset.
  if (!target) return 0;
  const SQObjectType t = sq_gettype(v, 3);
  // Slot 3 holds the assigned value, after the instance in slot 1 and the member name in slot 2.
  if (t != OT_INTEGER && t != OT_FLOAT) return sq_throwerror(v, "a number is expected");
  if constexpr (std::is_same_v<T, float>) {
    SQFloat f = 0;
    // An integer is converted, so assigning 2 stores 2.0.
    sq_getfloat(v, 3, &f);
    *target = f;
  } else {
    SQInteger i = 0;
    // A float is converted to an integer first, then narrowed to T by the cast.
    sq_getinteger(v, 3, &i);
    *target = static_cast<T>(i);
  }
  // Returns 0, so the setter pushes no result.
  return 0;
}

template <class T>
void AddAlias(HSQUIRRELVM vm, Sqrat::ClassData& data, const char* name, T* AliasPtr::*member) {
  Sqrat::detail::AddAccessor(vm, data.current.getTable, name, &AliasGetter<T>, &member, sizeof member);
  Sqrat::detail::AddAccessor(vm, data.current.setTable, name, &AliasSetter<T>, &member, sizeof member);
}

// The layer member lookup: children by name, then the members of the layer's layout (functions
// bound to the layout), then the class's own variables (the original _get, the free variable).
SQInteger LayerMemberLookup(HSQUIRRELVM v) {
  // The free variable, the original _get, is pushed after the instance and key, so it sits at the
  // top; this index is kept to restore the stack and to call it later.
  const SQInteger original = sq_gettop(v);
  // Only string keys are searched here; any other key goes straight to the original _get.
  if (sq_gettype(v, 2) == OT_STRING) {
    if (Layer* layer = LayerFromInstance(v, 1)) {
      const SQChar* s = nullptr;
      sq_getstring(v, 2, &s);
      const std::string_view key(s, static_cast<size_t>(sq_getsize(v, 2)));
      // The first live child with a matching name wins, so a later sibling with the same name is
      // shadowed. Expired children are skipped.
      for (const std::weak_ptr<Layer>& weak : layer->children) {
        std::shared_ptr<Layer> child = weak.lock();
        if (child && child->stName == key) {
          // This is the child's bound instance, so an unbound child yields null here instead of
          // falling through to the class variables.
          sq_pushobject(v, child->scriptObject.GetObject());
          return 1;
        }
      }
      // Layout members are only searched when the current key frame index is in range, that frame
      // has a layout, and the layer is bound.
      const int k = layer->currentKeyIndex;
      if (k >= 0 && k < static_cast<int>(layer->keyFrames.size()) && layer->keyFrames[size_t(k)] &&
          layer->keyFrames[size_t(k)]->layout && !layer->scriptObject.IsNull()) {
        std::shared_ptr<Sqrat::Object> table = layer->GetScriptTable();
        if (table && table->GetType() == OT_TABLE) {
          table->Push();
          sq_pushstring(v, "layout", -1);
          // rawget reads only the script table's own slot, not its delegate chain up to the
          // parent's table.
          if (SQ_SUCCEEDED(sq_rawget(v, -2)) && sq_gettype(v, -1) != OT_NULL) {
            const SQInteger layout = sq_gettop(v);
            sq_push(v, 2);
            if (SQ_SUCCEEDED(sq_get(v, layout)) && sq_gettype(v, -1) != OT_NULL) {
              const SQObjectType t = sq_gettype(v, -1);
              // Functions are rebound with the layout as their environment, so calling one through
              // the layer runs it against the layout. Other values are returned as they are.
              if (t == OT_CLOSURE || t == OT_NATIVECLOSURE) {
                sq_push(v, layout);
                if (SQ_FAILED(sq_bindenv(v, -2))) return SQ_ERROR;
              }
              return 1;
            }
          }
          // Any miss or error is cleared, and the stack is cut back to its entry height, so the
          // fallback below starts from a clean stack.
          sq_reseterror(v);
          sq_settop(v, original);
        }
      }
    }
  }
  // The call takes the instance and the key as arguments and leaves the original lookup's result,
  // or its error, as this function's result.
  sq_push(v, original);  // the class's own _get
  sq_push(v, 1);
  sq_push(v, 2);
  if (SQ_FAILED(sq_call(v, 2, SQTrue, SQFalse))) return SQ_ERROR;
  return 1;
}

// Wraps the class's native _get in LayerMemberLookup, keeping the original as that closure's
// single free variable.
void InstallMemberLookup(HSQUIRRELVM vm, const HSQOBJECT& cls) {
  const SQInteger top = sq_gettop(vm);
  sq_pushobject(vm, cls);
  sq_pushstring(vm, "_get", -1);
  // Nothing is replaced unless the class already has a native _get.
  if (SQ_SUCCEEDED(sq_getclassmetamethod(vm, -2)) && sq_gettype(vm, -1) == OT_NATIVECLOSURE) {
    sq_pushstring(vm, "_get", -1);
    sq_push(vm, -2);
    // Creating the closure with one free variable pops the copy of the original from the stack.
    sq_newclosure(vm, &LayerMemberLookup, 1);
    // Exactly two parameters are expected: the instance and the key.
    sq_setparamscheck(vm, 2, nullptr);
    // The stack is now class, original, "_get", closure. Removing slot -3 leaves class, "_get",
    // closure, ready for newslot at -3.
    sq_remove(vm, -3);  // the original, now held by the new closure
    if (SQ_FAILED(sq_newslot(vm, -3, SQFalse))) sq_reseterror(vm);
  }
  // Runs on both paths, so a failed metamethod lookup leaves no pending error.
  sq_reseterror(vm);
  sq_settop(vm, top);
}

// Declares a member of the class with a null default value (instances get their own slot).
void AddNullField(HSQUIRRELVM vm, const HSQOBJECT& cls, const char* name) {
  // The stack top is restored whether or not the slot was created.
  const SQInteger top = sq_gettop(vm);
  sq_pushobject(vm, cls);
  sq_pushstring(vm, name, -1);
  sq_pushnull(vm);
  if (SQ_FAILED(sq_newslot(vm, -3, SQFalse))) sq_reseterror(vm);
  sq_settop(vm, top);
}

SQInteger GetChildNative(HSQUIRRELVM v) {
  Layer* layer = LayerFromInstance(v, 1);
  if (!layer) return sq_throwerror(v, "the layer of this 'Layer' instance no longer exists");
  SQInteger index = -1;
  // A float index is truncated to an integer. Any other type keeps -1 and yields null.
  if (sq_gettype(v, 2) == OT_INTEGER || sq_gettype(v, 2) == OT_FLOAT) sq_getinteger(v, 2, &index);
  std::shared_ptr<Layer> child;
  if (index >= 0 && index < static_cast<SQInteger>(layer->children.size()))
    child = layer->children[size_t(index)].lock();
  if (!child) {
    sq_pushnull(v);
    return 1;
  }
  // Each call pushes a fresh borrowed instance, which is a different object from the child's
  // scriptObject returned by a name lookup.
  Sqrat::PushInstanceBorrowed(v, child.get());
  return 1;
}

SQInteger AssociateResourceNative(HSQUIRRELVM v) {
  Layer* layer = LayerFromInstance(v, 1);
  if (!layer) return sq_throwerror(v, "the layer of this 'Layer' instance no longer exists");
  // A missing argument, or one that is not a registered resource kind, passes an empty pointer;
  // AssociateResource then answers E_FAIL, which reaches the script as an integer.
  Resource* resource = sq_gettop(v) >= 2 ? ResourceFromInstance(v, 2) : nullptr;
  const HRESULT hr = layer->AssociateResource(resource ? resource->SelfRef() : nullptr);
  sq_pushinteger(v, static_cast<SQInteger>(hr));
  return 1;
}

template <Blit kind>
SQInteger LayerBlitNative(HSQUIRRELVM v) {
  return Sqrat::detail::Guard(v, [v]() -> SQInteger {
    Layer* layer = LayerFromInstance(v, 1);
    if (!layer) return sq_throwerror(v, "the layer of this 'Layer' instance no longer exists");
    // CallBlit reads the blit arguments for kind from the stack and calls the matching Layer
    // method, which queues one draw command.
    return CallBlit<kind>(v, layer);
  });
}

/* ---- resource kinds ---- */

struct ResourceKind {
  const Sqrat::TypeInfo* type;
  // Converts the untyped object of an instance of this kind to its Resource.
  ResourceCast cast;
};

std::mutex g_kindsLock;
std::vector<ResourceKind>& Kinds() {
  // Heap-allocated and never freed, so the list stays usable even during static destruction.
  static std::vector<ResourceKind>* kinds = new std::vector<ResourceKind>;
  return *kinds;
}

}  // namespace

// A type already in the list is ignored, so the first cast registered for it is the one kept.
void RegisterResourceKind(const Sqrat::TypeInfo* type, ResourceCast cast) {
  std::lock_guard<std::mutex> lock(g_kindsLock);
  for (const ResourceKind& kind : Kinds())
    if (kind.type == type) return;
  Kinds().push_back({type, cast});
}

Layer* LayerFromInstance(HSQUIRRELVM vm, SQInteger idx) {
  // Only an exact Layer instance passes the type check below. A life flag that reads false means
  // the layer has ended, which callers report as "no longer exists".
  Sqrat::InstanceRef* ref = Sqrat::FindInstanceRef(vm, idx, &Sqrat::ClassType<Layer>::info);
  if (!ref || !ref->object || ref->type != &Sqrat::ClassType<Layer>::info) return nullptr;
  if (ref->life && !ref->life->alive.load(std::memory_order_acquire)) return nullptr;
  return static_cast<Layer*>(ref->object);
}

Resource* ResourceFromInstance(HSQUIRRELVM vm, SQInteger idx) {
  if (sq_gettype(vm, idx) != OT_INSTANCE) return nullptr;
  // The lock is held for the whole search, including the cast.
  std::lock_guard<std::mutex> lock(g_kindsLock);
  for (const ResourceKind& kind : Kinds()) {
    Sqrat::InstanceRef* ref = Sqrat::FindInstanceRef(vm, idx, kind.type);
    if (!ref || !ref->object) continue;
    // A found instance whose object has ended yields null without trying other kinds.
    if (ref->life && !ref->life->alive.load(std::memory_order_acquire)) return nullptr;
    // The instance may be of a class derived from kind: find kind's entry for its own type.
    for (const ResourceKind& exact : Kinds())
      if (exact.type == ref->type) return exact.cast(ref->object);
    // A type with no entry of its own yields null, even though a base kind matched it.
    return nullptr;
  }
  return nullptr;
}

HRESULT Layer::RegisterScriptClass(HSQUIRRELVM vm) {
  if (!vm) return E_INVALIDARG;
  // Registration happens once per VM; later calls return S_OK.
  if (const Sqrat::ClassData* data = Sqrat::FindClassData<Layer>(vm); data && data->current.initialised) return S_OK;
  try {
    // Any Sqrat exception thrown while building the class is turned into E_FAIL below.
    SqratEx::FlexibleClass<Layer> cls(vm, "Layer");
    cls.SquirrelFunc("AssociateResource", &AssociateResourceNative)
        .Func(
            "GetChildCount", +[](Layer* self) { return static_cast<int>(self->children.size()); })
        .SquirrelFunc("GetChild", &GetChildNative)
        .Func(
            "SetBlend",
            +[](Layer* self, int blend, float alpha) {
              // Stored for later commands: StretchBlt uses both values, BitBltPS uses only the
              // alpha, and BitBlt takes its own blend and alpha.
              self->queueBlend = blend;
              self->queueAlpha = alpha;
            })
        .Func(
            "SetBltOrder",
            +[](Layer* self, int order) {
              // Returns the previous order so a script can restore it. A negative order draws
              // before every non-negative one.
              const int previous = self->bltOrder;
              self->bltOrder = order;
              return previous;
            })
        .SquirrelFunc("BitBlt", &LayerBlitNative<Blit::Plain>)
        .SquirrelFunc("BitBltPS", &LayerBlitNative<Blit::Shader>)
        .SquirrelFunc("StretchBlt", &LayerBlitNative<Blit::Stretch>);
    // x/y/z name the same fields as dst_x/dst_y/dst_z, and xPrev/yPrev/zPrev the same as
    // prev_x/prev_y/prev_z.
    cls.Var("resourceID", &LayerData::resourceID)
        .Var("layerID", &LayerData::layerID)
        .Var("parentID", &LayerData::parentID)
        .Var("stName", &LayerData::stName)
        .Var("visible", &LayerData::visible)
        .Var("debugOnly", &LayerData::debugOnly)
        .Var("dst_x", &LayerData::dst_x)
        .Var("dst_y", &LayerData::dst_y)
        .Var("dst_z", &LayerData::dst_z)
        .Var("x", &LayerData::dst_x)
        .Var("y", &LayerData::dst_y)
        .Var("z", &LayerData::dst_z)
        .Var("prev_x", &LayerData::prev_x)
        .Var("prev_y", &LayerData::prev_y)
        .Var("prev_z", &LayerData::prev_z)
        .Var("xPrev", &LayerData::prev_x)
        .Var("yPrev", &LayerData::prev_y)
        .Var("zPrev", &LayerData::prev_z)
        .Var("ox", &LayerData::ox)
        .Var("oy", &LayerData::oy)
        .Var("oz", &LayerData::oz);
    Sqrat::ClassData& data = cls.Data();
    AddAlias(vm, data, "roll_x", &AliasPtr::roll_x);
    AddAlias(vm, data, "roll_y", &AliasPtr::roll_y);
    AddAlias(vm, data, "roll_z", &AliasPtr::roll_z);
    AddAlias(vm, data, "cor_x", &AliasPtr::cor_x);
    AddAlias(vm, data, "cor_y", &AliasPtr::cor_y);
    AddAlias(vm, data, "cor_z", &AliasPtr::cor_z);
    AddAlias(vm, data, "scale_x", &AliasPtr::scale_x);
    AddAlias(vm, data, "scale_y", &AliasPtr::scale_y);
    AddAlias(vm, data, "scale_z", &AliasPtr::scale_z);
    AddAlias(vm, data, "cos_x", &AliasPtr::cos_x);
    AddAlias(vm, data, "cos_y", &AliasPtr::cos_y);
    AddAlias(vm, data, "cos_z", &AliasPtr::cos_z);
    AddAlias(vm, data, "alpha", &AliasPtr::alpha);
    AddAlias(vm, data, "blend", &AliasPtr::blend);
    AddAlias(vm, data, "colorR", &AliasPtr::colorR);
    AddAlias(vm, data, "colorG", &AliasPtr::colorG);
    AddAlias(vm, data, "colorB", &AliasPtr::colorB);
    // Read-only properties, recomputed from the first key frame on every read.
    cls.Prop(
           "width", +[](Layer* self) { return self->ShownWidth(); })
        .Prop(
            "height", +[](Layer* self) { return self->ShownHeight(); });
    const HSQOBJECT classObj = cls.GetObject();
    // Declaring these as class members gives every instance a slot for them and lets
    // MemberHandlesOf find their handles.
    AddNullField(vm, classObj, "script");
    AddNullField(vm, classObj, "layout");
    AddNullField(vm, classObj, "resource");
    // Installed once, while the class has no instances yet.
    InstallMemberLookup(vm, classObj);
  } catch (const Sqrat::Exception&) {
    return E_FAIL;
  }
  return S_OK;
}

// What binding a tree of layers takes from the VM, looked up once for the whole tree.
struct LayerBindContext {
  HSQUIRRELVM vm;
  Sqrat::Object layerClass;  // held: scripts run while the tree is bound
  // A reference: the context is only valid for the bind call that builds it.
  const ScriptNames& names;
  LayerMemberHandles members;
};

namespace {

// Pushes a new Layer instance that borrows layer, as Sqrat::PushInstanceBorrowed does, with the
// class already at hand.
void PushLayerInstance(const LayerBindContext& ctx, Layer* layer) {
  HSQUIRRELVM vm = ctx.vm;
  // A borrowed reference: the instance never ends the layer. The life flag lets LayerFromInstance
  // detect that the layer has gone.
  auto* ref = new Sqrat::InstanceRef();
  ref->object = layer;
  ref->type = &Sqrat::ClassType<Layer>::info;
  ref->kind = Sqrat::InstanceRef::Borrowed;
  ref->life = static_cast<Sqrat::Trackable*>(layer)->AcquireLifeFlag();
  // On failure the reference is released and null is pushed, so exactly one value is always
  // pushed.
  if (SQ_FAILED(sq_pushnewinstance(vm, &ctx.layerClass.GetObject(), ref, &Sqrat::ReleaseInstanceRef))) {
    Sqrat::ReleaseInstanceRef(ref, 0);
    sq_reseterror(vm);
    sq_pushnull(vm);
  }
}

}  // namespace

HRESULT Layer::BindScript(const Sqrat::Object& table) {
  HSQUIRRELVM vm = table.GetVM();
  if (!vm || table.GetType() != OT_TABLE) return E_FAIL;
  // The origin is captured from the current position; with dst_x at 10, ox becomes 10.
  ox = dst_x;
  oy = dst_y;
  oz = dst_z;
  if (static_cast<int32_t>(RegisterScriptClass(vm)) < 0) return E_FAIL;
  const Sqrat::ClassData* data = Sqrat::FindClassData<Layer>(vm);
  if (!data || !data->current.initialised) return E_FAIL;
  // The class object, names and member handles are looked up once and shared by the whole subtree.
  LayerBindContext ctx{vm, Sqrat::Object(data->current.classObj, vm), ScriptNamesOf(vm), {}};
  if (!MemberHandlesOf(vm, &ctx.members)) return E_FAIL;
  BindScriptIn(table, ctx);
  return S_OK;
}

void Layer::BindScriptIn(const Sqrat::Object& table, const LayerBindContext& ctx) {
  HSQUIRRELVM vm = ctx.vm;
  ox = dst_x;
  oy = dst_y;
  oz = dst_z;

  const SQInteger top = sq_gettop(vm);
  // The explicit length keeps a name containing NUL bytes whole.
  sq_pushstring(vm, stName.data(), static_cast<SQInteger>(stName.size()));
  HSQOBJECT name;
  sq_getstackobj(vm, -1, &name);
  PushLayerInstance(ctx, this);
  // Reset first, so a previous binding is dropped before the new instance is attached.
  scriptObject = Sqrat::Object();
  scriptObject.AttachToStackObject(vm, -1);
  if (SQ_FAILED(sq_newslotin(vm, &table.GetObject(), &name, &scriptObject.GetObject()))) sq_reseterror(vm);

  // The layer's script table: a clone of the VM's template, so it holds the environment members
  // (put there as plain new slots, before it has a delegate) and room for its usual slots.
  if (SQ_FAILED(sq_pushclonewithdelegate(vm, &ctx.names.scriptTableTemplate, &table.GetObject()))) {
    sq_reseterror(vm);
    sq_pushnull(vm);
  }
  Sqrat::Object scriptTable;
  scriptTable.AttachToStackObject(vm, -1);
  sq_settop(vm, top);
  // Stores the script table in the instance's script member by handle, but only when the instance
  // was actually created.
  if (scriptObject.GetType() == OT_INSTANCE &&
      SQ_FAILED(sq_setbyhandlein(vm, &scriptObject.GetObject(), &ctx.members.script, &scriptTable.GetObject())))
    sq_reseterror(vm);

  if (!children.empty()) {
    // Copied: binding a child may run scripts that change this list.
    const std::vector<std::weak_ptr<Layer>> kids = children;
    // Children are bound depth-first, and their scripts run before this layer's own script runs.
    for (const std::weak_ptr<Layer>& weak : kids) {
      std::shared_ptr<Layer> child = weak.lock();
      if (!child) continue;
      child->BindScriptIn(scriptTable, ctx);
      // Each child's first key frame layout is bound after the child itself; this layer's own
      // layout is left to its caller.
      if (!child->keyFrames.empty() && child->keyFrames.front() && child->keyFrames.front()->layout)
        child->keyFrames.front()->layout->BindScript();
    }
  }

  // A second, separate instance of this layer is pushed and stored under the "layer" name in its
  // own script table.
  PushLayerInstance(ctx, this);
  HSQOBJECT self;
  sq_getstackobj(vm, -1, &self);
  if (SQ_FAILED(sq_newslotin(vm, &scriptTable.GetObject(), &ctx.names.layer, &self))) sq_reseterror(vm);
  sq_settop(vm, top);

  // Runs only after the children are bound, so the script can already reach them by name.
  script.RunInPreparedTable(scriptTable, ctx.names);

  if (resource) {
    // Held: the script may have dropped the association.
    std::shared_ptr<Resource> r = resource;
    r->SetInTable(scriptObject, "resource");
    r->BindToTable(scriptTable, "resource");
  }
}

void Layer::UnbindScript() {
  // An unbound layer only has its callbacks released.
  if (scriptObject.IsNull()) {
    script.ReleaseCallbacks();
    return;
  }
  UnbindScript(ScriptNamesOf(scriptObject.GetVM()));
}

bool Layer::MemberHandlesOf(HSQUIRRELVM vm, LayerMemberHandles* out) {
  const Sqrat::ClassData* data = Sqrat::FindClassData<Layer>(vm);
  if (!data || !data->current.initialised) return false;
  const SQInteger top = sq_gettop(vm);
  sq_pushobject(vm, data->current.classObj);
  bool ok = true;
  // Once one handle lookup fails, the rest are skipped through the short-circuit, but the stack is
  // still restored.
  for (auto [handle, name] :
       {std::pair{&out->script, "script"}, {&out->layout, "layout"}, {&out->resource, "resource"}}) {
    sq_pushstring(vm, name, -1);
    ok = ok && SQ_SUCCEEDED(sq_getmemberhandle(vm, -2, handle));
  }
  sq_settop(vm, top);
  if (!ok) sq_reseterror(vm);
  return ok;
}

void Layer::UnbindScript(const ScriptNames& names, const LayerMemberHandles* members) {
  // The fast path needs both the handles and a live instance. Otherwise the members are cleared by
  // name.
  if (members && scriptObject.GetType() == OT_INSTANCE) {
    // The script table's delegate, then the three members, in one step of the VM.
    HSQUIRRELVM vm = scriptObject.GetVM();
    const HSQMEMBERHANDLE handles[] = {members->script, members->layout, members->resource};
    if (SQ_FAILED(sq_clearbyhandles(vm, &scriptObject.GetObject(), handles, 3))) sq_reseterror(vm);
  } else if (!scriptObject.IsNull()) {
    HSQUIRRELVM vm = scriptObject.GetVM();
    const SQInteger top = sq_gettop(vm);
    scriptObject.Push();
    sq_pushobject(vm, names.script);
    if (SQ_SUCCEEDED(sq_get(vm, -2))) {
      if (sq_gettype(vm, -1) == OT_TABLE) {
        sq_pushnull(vm);
        // Removing the delegate unlinks the script table from the parent's table.
        sq_setdelegate(vm, -2);
      }
    } else {
      sq_reseterror(vm);
    }
    sq_settop(vm, top);
    scriptObject.Push();
    for (const HSQOBJECT* name : {&names.script, &names.layout, &names.resource}) {
      sq_pushobject(vm, *name);
      sq_pushnull(vm);
      // The stack is instance, name, null, so -3 is the instance; each member in turn is set to
      // null.
      if (SQ_FAILED(sq_set(vm, -3))) sq_reseterror(vm);
    }
    sq_settop(vm, top);
  }
  // Callbacks are released on every path.
  script.ReleaseCallbacks();
}

std::shared_ptr<Sqrat::Object> Layer::GetScriptTable() const {
  if (scriptObject.IsNull()) return nullptr;
  HSQUIRRELVM vm = scriptObject.GetVM();
  const SQInteger top = sq_gettop(vm);
  scriptObject.Push();
  sq_pushobject(vm, ScriptNamesOf(vm).script);
  std::shared_ptr<Sqrat::Object> result;
  // The member's value is returned whatever its type, so a cleared member yields a non-empty
  // pointer to a null object rather than nullptr.
  if (SQ_SUCCEEDED(sq_get(vm, -2))) {
    result = std::make_shared<Sqrat::Object>();
    result->AttachToStackObject(vm, -1);
  } else {
    sq_reseterror(vm);
  }
  sq_settop(vm, top);
  return result;
}

namespace {

float ShownSize(const Layer& layer, bool height) {
  // Uses the first key frame, not the current one.
  if (layer.keyFrames.empty() || !layer.keyFrames.front() || !layer.keyFrames.front()->layout) return 0.0f;
  LayerLayout* layout = layer.keyFrames.front()->layout.get();
  IPropertyBinder* binder = layout->GetBinder();
  const std::string name = binder ? binder->GetName() : std::string();
  if (name == "SpriteLayout") {
    const Resource* r = layer.resource.get();
    // Only an exact ImageResource qualifies, because typeid equality excludes derived types.
    if (r && typeid(*r) == typeid(ImageResource)) {
      const auto* image = static_cast<const ImageResource*>(r);
      return height ? image->src_height : image->src_width;
    }
    return 0.0f;
  }
  if (name == "StringLayout") {
    int w = 0, h = 0;
    // A failed text-area query falls through to 0.
    if (layout->GetTextAreaSize(&w, &h)) return static_cast<float>(height ? h : w);
  }
  return 0.0f;
}

}  // namespace

// Width and height share ShownSize, which the flag steers to one axis.
float Layer::ShownWidth() const { return ShownSize(*this, false); }
float Layer::ShownHeight() const { return ShownSize(*this, true); }

}  // namespace Act
