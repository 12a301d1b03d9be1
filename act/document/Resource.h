#pragma once
// Resources of an act: what its layers show or use (images, render targets, nested acts,
// meshes, chip tables, tile maps). Every resource holds the owning reference to itself; every
// other shared pointer to it is a copy of that reference.

#include <cstdint>
#include <memory>
#include <string>

#include "act/binding/Serializable.h"
#include "platform/actgraphics/ActGraphics.h"
#include "script/sqrat/sqrat.h"

namespace Act {

// Base of every resource kind. The owner that removes a resource for good calls DetachSelf; the
// resource then ends with the last outside copy. Script instances borrow it (Sqrat::Trackable),
// so a script that keeps one after the resource is gone gets a script error, not freed memory.
// Resources carry no locks: they are loaded, bound and updated on the script thread; the render
// hooks run on the draw thread.
class Resource : public ISerializable, public Sqrat::Trackable {
 public:
  ~Resource() override;

  // Ends the resource when nothing outside holds it (a fresh object whose record failed to
  // load); otherwise as DetachSelf.
  void Release() override;
  // Gives up the owning self-reference; the resource ends when the last outside copy goes.
  void DetachSelf();
  // A copy of the owning reference (empty after DetachSelf has run and every copy is gone).
  std::shared_ptr<Resource> SelfRef() const { return selfRef; }

  virtual IPropertyBinder* GetBinder() = 0;
  virtual HRESULT RegisterScriptClass(HSQUIRRELVM vm) = 0;
  // Sets the existing slot name of table to an instance of this resource.
  virtual HRESULT SetInTable(const Sqrat::Object& table, const char* name) = 0;
  // Creates or replaces the slot name (stName when null or empty) of table.
  virtual HRESULT BindToTable(const Sqrat::Object& table, const char* name) = 0;
  // Pushes an instance; the number of values pushed.
  virtual int PushInstance(HSQUIRRELVM vm) { return 0; }
  // A new resource of the same kind, copied field by field; empty when it cannot be made.
  virtual std::shared_ptr<Resource> Clone() = 0;
  virtual std::string GetTextureName() = 0;
  virtual void OnPreRender() = 0;
  virtual void OnPostRender() = 0;
  virtual void OnUpdate(int timeMs) = 0;
  virtual void OnBeginStage(int time) = 0;
  virtual void OnEndStage() = 0;
  // Draw thread, inside the game loop's lock, once per PrepareRender of the staged act that
  // holds the resource (so never while a script runs). Nothing by default; a nested act
  // prepares its own player here.
  virtual void OnPrepareRender() {}

  int32_t resourceID = -1;
  std::string stName = "Resource#";

 protected:
  Resource();
  // Copies the id and the name; the copy has its own self-reference.
  Resource(const Resource& other);
  Resource& operator=(const Resource& other);

  // The shared steps of SetInTable and BindToTable for kind T.
  template <class T>
  HRESULT PutInTable(T* self, const Sqrat::Object& table, const char* name, bool create);
  template <class T>
  int PushInstanceOf(T* self, HSQUIRRELVM vm);

 private:
  std::shared_ptr<Resource> selfRef;
  bool destroying_ = false;
};

// Makes the script instances of resource kind T readable by ResourceFromInstance
// (ScriptInstances.h), so that scripts can pass them back to player and layer methods. Every
// kind pushes its instances through PutInTable or PushInstanceOf, which call this: no kind can
// reach a script without being readable from it.
using ResourceCast = Resource* (*)(void* object);
void RegisterResourceKind(const Sqrat::TypeInfo* type, ResourceCast cast);
template <class T>
void RegisterResourceKind() {
  static const bool registered =
      (RegisterResourceKind(&Sqrat::ClassType<T>::info, [](void* p) -> Resource* { return static_cast<T*>(p); }), true);
  (void)registered;
}

template <class T>
HRESULT Resource::PutInTable(T* self, const Sqrat::Object& table, const char* name, bool create) {
  HSQUIRRELVM vm = table.GetVM();
  if (table.IsNull() || !vm) return E_FAIL;
  if (!create && (!name || !*name)) return E_FAIL;
  if (RegisterScriptClass(vm) != S_OK) return E_FAIL;
  RegisterResourceKind<T>();
  const std::string slot = name && *name ? name : stName;
  const SQInteger top = sq_gettop(vm);
  table.Push();
  sq_pushstring(vm, slot.c_str(), static_cast<SQInteger>(slot.size()));
  Sqrat::PushInstanceBorrowed(vm, self);
  if (create)
    sq_newslot(vm, -3, SQFalse);
  else
    sq_set(vm, -3);
  sq_settop(vm, top);
  return S_OK;
}

template <class T>
int Resource::PushInstanceOf(T* self, HSQUIRRELVM vm) {
  if (!vm) return 0;
  RegisterScriptClass(vm);
  RegisterResourceKind<T>();
  Sqrat::PushInstanceBorrowed(vm, self);
  return 1;
}

}  // namespace Act
