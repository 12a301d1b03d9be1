// The demo's script-extension plug-in, "demo_frames": it counts the host's
// updates from the moment it is loaded and binds GetPluginFrameCount() into
// the root table, which the title shows. Everything it touches runs on the
// thread that runs scripts (update_frame is called by the act host's update,
// init_instance and release_instance by LoadPlugin and the host's shut-down),
// so the counter needs no lock.

#include "app/act/PluginApi.h"

namespace {

constexpr const char* kFunctionName = "GetPluginFrameCount";

HSQUIRRELVM g_vm = nullptr;
SQInteger g_frames = 0;

SQInteger GetPluginFrameCount(HSQUIRRELVM v) {
  sq_pushinteger(v, g_frames);
  return 1;
}

// Sets or removes the root function; the stack is left as it was found.
void BindFunction(HSQUIRRELVM vm, bool bind) {
  const SQInteger top = sq_gettop(vm);
  sq_pushroottable(vm);
  sq_pushstring(vm, kFunctionName, -1);
  if (bind) {
    sq_newclosure(vm, &GetPluginFrameCount, 0);
    sq_newslot(vm, -3, SQFalse);
  } else {
    sq_deleteslot(vm, -2, SQFalse);
  }
  sq_settop(vm, top);
}

}  // namespace

extern "C" {

QV_PLUGIN_EXPORT void init_instance(void* /*module*/, HSQUIRRELVM vm, Act::FileFactory /*reader*/,
                                    Act::FileFactory /*writer*/, Act::IGraphics* /*graphics*/,
                                    Act::IMemoryAllocator* /*allocator*/, Act::ScriptAPI* /*host*/) {
  g_vm = vm;
  g_frames = 0;
  if (vm) BindFunction(vm, true);
}

QV_PLUGIN_EXPORT void update_frame() { ++g_frames; }

// The VM is still open here: the function is taken out so that no script
// can call into the library after it is unloaded.
QV_PLUGIN_EXPORT void release_instance() {
  if (g_vm) BindFunction(g_vm, false);
  g_vm = nullptr;
}

}  // extern "C"
