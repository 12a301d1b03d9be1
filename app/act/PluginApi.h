#pragma once
// The interface between the act host and a script-extension plug-in (a shared
// object that a script loads with libact.LoadPlugin). A plug-in is built
// against this header and calls the host program's own sq_* functions (the
// host exports its symbols), so it carries no VM of its own. Each export is
// optional and looked up by name:
//
//   init_instance    once, right after loading, with the VM and the host's services;
//   update_frame     once per host Update, before the acts update;
//   release_instance once, before the plug-in is dropped or when the host clears
//                    its acts at exit (the VM is still open then).
//
// The two file factories are passed by value: the plug-in gets copies it may
// keep. A factory maps a path to a new Act::IFileIO the caller deletes (null
// when the file cannot be opened). The reader reads through the package set,
// the writer writes plain files.

#include <cstddef>

#include "act/binding/FileIO.h"
#include "script/squirrel/squirrel.h"

namespace Act {

class IGraphics;
class ScriptAPI;

// Allocation on the host's heap, for plug-ins that hand memory to the host or take
// memory from it. The host owns the allocator; it lives as long as the process.
class IMemoryAllocator {
 public:
  virtual void* Alloc(std::size_t size) = 0;
  virtual void* Realloc(void* pointer, std::size_t size) = 0;
  virtual void Free(void* pointer) = 0;

 protected:
  ~IMemoryAllocator() = default;
};

}  // namespace Act

extern "C" {
using QvPluginInitInstance = void (*)(void* module, HSQUIRRELVM vm, Act::FileFactory reader, Act::FileFactory writer,
                                      Act::IGraphics* graphics, Act::IMemoryAllocator* allocator, Act::ScriptAPI* host);
using QvPluginUpdateFrame = void (*)();
using QvPluginReleaseInstance = void (*)();
}

// What a plug-in defines (declare them with QV_PLUGIN_EXPORT):
//   extern "C" QV_PLUGIN_EXPORT void init_instance(void*, HSQUIRRELVM, Act::FileFactory, Act::FileFactory,
//                                                  Act::IGraphics*, Act::IMemoryAllocator*, Act::ScriptAPI*);
//   extern "C" QV_PLUGIN_EXPORT void update_frame();
//   extern "C" QV_PLUGIN_EXPORT void release_instance();
#define QV_PLUGIN_EXPORT __attribute__((visibility("default")))
