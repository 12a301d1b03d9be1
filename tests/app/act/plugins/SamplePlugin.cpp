// A script-extension plug-in for the act host's tests. It calls the host
// program's sq_* functions and records what the host does to it in the root
// table "sample": init, update and release counts, the result of reading
// "data/sample.txt" through the reader factory and of allocating through the
// host's allocator. It binds one native function, sample_add(a, b), and
// calls the script functions sample_on_init and sample_on_update when defined.
// Built three ways: SAMPLE_ALL exports all three entry points,
// SAMPLE_UPDATE_ONLY only update_frame, and with neither it exports none.

#include <cstring>
#include <memory>
#include <string>

#include "app/act/PluginApi.h"

namespace {

HSQUIRRELVM g_vm = nullptr;
int g_updates = 0;
int g_releases = 0;

// The build without entry points (sample_empty) uses none of these helpers.
[[maybe_unused]] void SetInt(const char* name, SQInteger value) {
  if (!g_vm) return;
  sq_pushroottable(g_vm);
  sq_pushstring(g_vm, "sample", -1);
  if (SQ_SUCCEEDED(sq_rawget(g_vm, -2))) {
    sq_pushstring(g_vm, name, -1);
    sq_pushinteger(g_vm, value);
    sq_newslot(g_vm, -3, SQFalse);
    sq_pop(g_vm, 1);
  }
  sq_pop(g_vm, 1);
}

// Calls the root function name when a script defined it: how tests make the
// plug-in call back into the host while the host runs it.
[[maybe_unused]] void CallHook(const char* name) {
  if (!g_vm) return;
  const SQInteger top = sq_gettop(g_vm);
  sq_pushroottable(g_vm);
  sq_pushstring(g_vm, name, -1);
  if (SQ_SUCCEEDED(sq_rawget(g_vm, -2)) && sq_gettype(g_vm, -1) == OT_CLOSURE) {
    sq_pushroottable(g_vm);
    sq_call(g_vm, 1, SQFalse, SQFalse);
  }
  sq_settop(g_vm, top);
}

[[maybe_unused]] SQInteger SampleAdd(HSQUIRRELVM v) {
  SQInteger a = 0, b = 0;
  sq_getinteger(v, 2, &a);
  sq_getinteger(v, 3, &b);
  sq_pushinteger(v, a + b);
  return 1;
}

}  // namespace

extern "C" {

// Counts for the test, which looks them up with dlsym on the loaded module.
QV_PLUGIN_EXPORT int sample_update_count() { return g_updates; }
QV_PLUGIN_EXPORT int sample_release_count() { return g_releases; }

#if defined(SAMPLE_ALL)
QV_PLUGIN_EXPORT void init_instance(void* module, HSQUIRRELVM vm, Act::FileFactory reader, Act::FileFactory /*writer*/,
                                    Act::IGraphics* /*graphics*/, Act::IMemoryAllocator* allocator,
                                    Act::ScriptAPI* host) {
  g_vm = vm;
  sq_pushroottable(vm);
  sq_pushstring(vm, "sample", -1);
  sq_newtable(vm);
  sq_newslot(vm, -3, SQFalse);
  sq_pushstring(vm, "sample_add", -1);
  sq_newclosure(vm, &SampleAdd, 0);
  sq_newslot(vm, -3, SQFalse);
  sq_pop(vm, 1);
  SetInt("init", 1);
  SetInt("had_module_and_host", module != nullptr && host != nullptr);

  std::string text;
  std::unique_ptr<Act::IFileIO> file(reader ? reader("data/sample.txt") : nullptr);
  if (file) {
    text.resize(static_cast<std::size_t>(file->GetSize()));
    if (!file->Read(text.data(), static_cast<unsigned>(text.size()))) text = "read failed";
  }
  SetInt("file_size", static_cast<SQInteger>(text.size()));
  SetInt("file_ok", text == "sample file");

  char* block = static_cast<char*>(allocator->Alloc(8));
  std::memcpy(block, "1234567", 8);
  block = static_cast<char*>(allocator->Realloc(block, 64));
  SetInt("alloc_ok", std::strcmp(block, "1234567") == 0);
  allocator->Free(block);
  SetInt("update", 0);
  SetInt("release", 0);
  CallHook("sample_on_init");
}

QV_PLUGIN_EXPORT void release_instance() {
  ++g_releases;
  SetInt("release", g_releases);
}
#endif

#if defined(SAMPLE_ALL) || defined(SAMPLE_UPDATE_ONLY)
QV_PLUGIN_EXPORT void update_frame() {
  ++g_updates;
  SetInt("update", g_updates);
  CallHook("sample_on_update");
}
#endif

}  // extern "C"
