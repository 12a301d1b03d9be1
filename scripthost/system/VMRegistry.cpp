/*
 * Keeps the registry head in the root VM's foreign pointer and follows each entry's next link.
 * Append walks to the tail, remove relinks either the head or the entry's predecessor, and find
 * returns the first entry whose type matches.
 */
#include "scripthost/system/VMRegistry.h"

namespace Corvel {
namespace {

// A VM without a root VM serves as its own root. A null vm gives null, so every caller then
// returns false or null.
HSQUIRRELVM Root(HSQUIRRELVM vm) {
  HSQUIRRELVM root = vm ? sq_getrootvm(vm) : nullptr;
  return root ? root : vm;
}

}  // namespace

bool AppendRegistryEntry(HSQUIRRELVM vm, VMRegistryEntry& entry) {
  HSQUIRRELVM root = Root(vm);
  if (!root) return false;
  auto* head = static_cast<VMRegistryEntry*>(sq_getforeignptr(root));
  if (!head) {
    entry.next = nullptr;
    sq_setforeignptr(root, &entry);
    return true;
  }
  VMRegistryEntry* last = head;
  for (;;) {
    // The check runs before the tail test, so an entry already anywhere in the list is refused,
    // even when it is last.
    if (last == &entry) return false;
    if (!last->next) break;
    last = last->next;
  }
  entry.next = nullptr;
  last->next = &entry;
  return true;
}

bool RemoveRegistryEntry(HSQUIRRELVM vm, VMRegistryEntry& entry) {
  HSQUIRRELVM root = Root(vm);
  if (!root) return false;
  auto* head = static_cast<VMRegistryEntry*>(sq_getforeignptr(root));
  if (head == &entry) {
    sq_setforeignptr(root, entry.next);
    entry.next = nullptr;
    return true;
  }
  for (VMRegistryEntry* e = head; e; e = e->next) {
    if (e->next == &entry) {
      e->next = entry.next;
      entry.next = nullptr;
      return true;
    }
  }
  return false;
}

void* FindRegistryObject(HSQUIRRELVM vm, const std::type_info& type) {
  HSQUIRRELVM root = Root(vm);
  if (!root) return nullptr;
  for (auto* e = static_cast<VMRegistryEntry*>(sq_getforeignptr(root)); e; e = e->next) {
    // Entries with no type never match.
    if (e->type && *e->type == type) return e->object;
  }
  return nullptr;
}

}  // namespace Corvel
