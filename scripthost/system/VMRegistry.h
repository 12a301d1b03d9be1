#pragma once
// The VM registry: a singly linked list of host objects hung off a VM's
// foreign pointer, through which native script functions find the object
// that serves their VM (the script system, the act host, ...).
//
// The list always lives on the root VM, so calls from script threads find
// the same entries. Entries are members of their hosts; the list owns
// nothing. Only the thread that runs the VM's scripts touches it.

#include <typeinfo>

#include "script/squirrel/squirrel.h"

namespace Corvel {

struct VMRegistryEntry {
  VMRegistryEntry* next = nullptr;
  void* object = nullptr;
  const std::type_info* type = nullptr;
};

// Appends entry at the end of the registry of vm's root VM. An entry already
// in the list is left where it is (appending it again would make a cycle);
// returns false then.
bool AppendRegistryEntry(HSQUIRRELVM vm, VMRegistryEntry& entry);

// Unlinks entry from the registry of vm's root VM; false when it is not there.
bool RemoveRegistryEntry(HSQUIRRELVM vm, VMRegistryEntry& entry);

// The object of the first entry registered under type, or null.
void* FindRegistryObject(HSQUIRRELVM vm, const std::type_info& type);

template <class T>
T* FindRegistered(HSQUIRRELVM vm) {
  return static_cast<T*>(FindRegistryObject(vm, typeid(T)));
}

}  // namespace Corvel
