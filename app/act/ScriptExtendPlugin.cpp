/*
 * Opens a plug-in module, resolves its init_instance, release_instance and update_frame exports,
 * and hands init_instance the VM, file reader and writer factories, graphics, allocator and host
 * API. The record can also pin a script table with a VM reference of its own and report whether
 * anything else still references it. Teardown runs release_instance, gives back the table
 * reference and passes a still-open module to the retire callback.
 */
#include "app/act/ScriptExtendPlugin.h"

#include <cstdlib>

#include "platform/actgraphics/ActGraphics.h"

namespace Act {

void* DefaultMemoryAllocator::Alloc(std::size_t size) { return std::malloc(size); }
void* DefaultMemoryAllocator::Realloc(void* pointer, std::size_t size) { return std::realloc(pointer, size); }
void DefaultMemoryAllocator::Free(void* pointer) { std::free(pointer); }

IMemoryAllocator* GetDefaultMemoryAllocator() {
  static DefaultMemoryAllocator* const allocator = new DefaultMemoryAllocator();
  return allocator;
}

ScriptExtendPlugin::~ScriptExtendPlugin() {
  // release_instance is plug-in code, so it is called only while the module is still open.
  if (module_.IsOpen()) ReleaseInstance();
  ReleaseTable();
  initInstance_ = nullptr;
  updateFrame_ = nullptr;
  if (module_.IsOpen()) {
    if (retire_) {
      retire_(retireContext_, std::move(module_));
    }
    // Without a host to keep it, the module is unloaded with the record.
  }
}

bool ScriptExtendPlugin::Load(const std::string& name) { return module_.Open(name); }

bool ScriptExtendPlugin::Bind(HSQUIRRELVM vm, ScriptAPI* host) {
  initInstance_ = reinterpret_cast<QvPluginInitInstance>(module_.Symbol("init_instance"));
  releaseInstance_ = reinterpret_cast<QvPluginReleaseInstance>(module_.Symbol("release_instance"));
  updateFrame_ = reinterpret_cast<QvPluginUpdateFrame>(module_.Symbol("update_frame"));
  if (initInstance_) {
    initInstance_(module_.Handle(), vm, GetFileReaderFactory(), GetFileWriterFactory(), GetGraphics(),
                  GetDefaultMemoryAllocator(), host);
  }
  return true;
}

void ScriptExtendPlugin::UpdateFrame() const {
  if (module_.IsOpen() && updateFrame_) updateFrame_();
}

void ScriptExtendPlugin::ReleaseInstance() {
  // Clearing the pointer before the call makes any later or nested call find null, so the release
  // runs at most once.
  QvPluginReleaseInstance release = releaseInstance_;
  releaseInstance_ = nullptr;
  if (release) release();
}

void ScriptExtendPlugin::HoldTable(HSQUIRRELVM vm, const HSQOBJECT& table) {
  ReleaseTable();
  tableVm_ = vm;
  table_ = table;
  sq_addref(vm, &table_);
  holdsTable_ = true;
}

bool ScriptExtendPlugin::IsTableReferenced() const {
  if (!holdsTable_) return false;
  HSQOBJECT table = table_;
  // One count is the record's own, so a count of 1 means nothing else holds the table.
  return sq_getrefcount(tableVm_, &table) > 1;
}

void ScriptExtendPlugin::ReleaseTable() {
  if (!holdsTable_) return;
  holdsTable_ = false;
  sq_release(tableVm_, &table_);
  sq_resetobject(&table_);
}

}  // namespace Act
