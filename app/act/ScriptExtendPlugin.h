#pragma once
// One loaded script-extension plug-in and the host's allocator for plug-ins.
// Records are owned by shared pointers in the act host's plug-in list (and
// briefly by LoadPlugin); they are created, used and destroyed on the script
// thread only.

#include <memory>
#include <string>

#include "app/act/PluginApi.h"
#include "platform/host/module/Module.h"
#include "script/sqrat/Core.h"

namespace Act {

// Allocates with the host's malloc, realloc and free.
class DefaultMemoryAllocator final : public IMemoryAllocator {
 public:
  void* Alloc(std::size_t size) override;
  void* Realloc(void* pointer, std::size_t size) override;
  void Free(void* pointer) override;
};

// One process-wide instance, made on first use and never destroyed.
IMemoryAllocator* GetDefaultMemoryAllocator();

class ScriptExtendPlugin {
 public:
  // What the script's "instance" slot points at: no members, no constructor. It
  // dies with its record, after which a script using it gets an error.
  class Holder : public Sqrat::Trackable {};

  // retire takes the module when the record dies: the VM may still hold closures
  // or classes of the plug-in, so the host unloads modules only after the VM closed.
  using RetireModule = void (*)(void* context, host::Module module);
  ScriptExtendPlugin(RetireModule retire, void* context) : retire_(retire), retireContext_(context) {}
  virtual ~ScriptExtendPlugin();
  ScriptExtendPlugin(const ScriptExtendPlugin&) = delete;
  ScriptExtendPlugin& operator=(const ScriptExtendPlugin&) = delete;

  // Loads the shared object for name (host::Module's name rules).
  bool Load(const std::string& name);
  // Resolves the three exports and calls init_instance when there is one; true.
  bool Bind(HSQUIRRELVM vm, ScriptAPI* host);

  bool IsLoaded() const { return module_.IsOpen(); }
  bool HasUpdateFrame() const { return updateFrame_ != nullptr; }
  void UpdateFrame() const;
  // Calls release_instance once; later calls do nothing.
  void ReleaseInstance();

  // The loader table: the record keeps one reference of its own on it, so the
  // table stays valid to inspect; the plug-in is dropped once that reference is
  // the only one left (IsTableReferenced false).
  void HoldTable(HSQUIRRELVM vm, const HSQOBJECT& table);
  bool IsTableReferenced() const;
  // Gives back the record's reference (the VM must still be open).
  void ReleaseTable();

  Holder* GetHolder() { return &holder_; }

 private:
  host::Module module_;
  QvPluginInitInstance initInstance_ = nullptr;
  QvPluginReleaseInstance releaseInstance_ = nullptr;
  QvPluginUpdateFrame updateFrame_ = nullptr;
  HSQUIRRELVM tableVm_ = nullptr;
  HSQOBJECT table_{};
  bool holdsTable_ = false;
  Holder holder_;
  RetireModule retire_;
  void* retireContext_;
};

}  // namespace Act
