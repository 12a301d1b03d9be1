/*
 * Loads and runs scripts for native holders. It recognises compiled script bytes by a two-byte
 * tag, reads a compiled closure from a memory buffer through a reader callback, and forwards
 * compiling and running to Sqrat::Script. ReadCompiled drops any held closure, pushes the new one,
 * takes a reference to it and pops it.
 */
#include "script/sqrat/LocalScript.h"

#include <algorithm>
#include <cstring>

#include "script/squirrel/sqbytecode.h"

namespace Act::SqratEx {
namespace {

struct MemoryReader {
  const unsigned char* data;
  std::size_t size;
  std::size_t pos;
};

SQInteger ReadMemory(SQUserPointer up, SQUserPointer dest, SQInteger n) {
  auto* r = static_cast<MemoryReader*>(up);
  if (n <= 0) return 0;
  // The reader copies at most what remains. For example, with size 10, pos 8 and n 4, it copies 2
  // and pos becomes 10.
  const std::size_t count = std::min<std::size_t>(std::size_t(n), r->size - r->pos);
  std::memcpy(dest, r->data + r->pos, count);
  r->pos += count;
  return SQInteger(count);
}

}  // namespace

bool IsCompiledScript(const void* bytes, std::size_t size) {
  const auto* b = static_cast<const unsigned char*>(bytes);
  return b && size >= 2 && b[0] == 0xFA && b[1] == 0xFA;
}

void LocalScript::CompileString(const std::string& source, const std::string& name) {
  Sqrat::Script::CompileString(source, name);
}

bool PushCompiledClosure(HSQUIRRELVM vm, const void* bytes, std::size_t size) {
  if (!vm || !bytes) return false;
  MemoryReader reader{static_cast<const unsigned char*>(bytes), size, 0};
  const SQInteger top = sq_gettop(vm);
  if (SQ_FAILED(sq_readclosure(vm, &ReadMemory, &reader))) {
    sq_settop(vm, top);
    return false;
  }
  return true;
}

bool LocalScript::ReadCompiled(const void* bytes, std::size_t size) {
  // Releasing first means a failed read leaves nothing held.
  Release();
  if (!vm_) return false;
  const SQInteger top = sq_gettop(vm_);
  if (!PushCompiledClosure(vm_, bytes, size)) return false;
  AttachToStackObject(vm_, -1);
  // The closure is popped once the holder has its own reference.
  sq_settop(vm_, top);
  return true;
}

void LocalScript::Run(const Sqrat::Object& table) { Sqrat::Script::Run(table); }

}  // namespace Act::SqratEx
