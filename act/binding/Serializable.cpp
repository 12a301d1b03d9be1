/*
 * Keeps the process-wide binder registry and reads stored objects by type key. Binders enter a map
 * that is never destroyed, under their name and, when given, an alias. They are found either by
 * exact key or by recomputing TypeKey for each key. ReadObject reads a key, finds its binder,
 * creates an object and runs its Load, while a thread-local counter bounds how deeply such loads
 * nest.
 */
#include "act/binding/Serializable.h"

namespace Act {

bool ISerializable::IsKindOf(const std::type_info& type, void** out) {
  if (!out) return false;
  if (typeid(*this) == type) {
    *out = dynamic_cast<void*>(this);
    return true;
  }
  *out = nullptr;
  return false;
}

void ISerializable::Release() { delete this; }

BinderRegistry& GetBinderRegistry() {
  // Never destroyed: binders and loads that run during exit still find it.
  static BinderRegistry* registry = new BinderRegistry;
  return *registry;
}

namespace detail {

void RegisterBinder(const char* name, const char* alias, IPropertyBinder* binder) {
  BinderRegistry& registry = GetBinderRegistry();
  // Assignment replaces any binder already under the key; a null name registers under the empty
  // key.
  registry[name ? name : ""] = binder;
  if (alias) registry[alias] = binder;
}

void UnregisterBinder(IPropertyBinder* binder) {
  // Both the name and the alias entry go, so no key is left pointing at a dead binder; an
  // entry another binder has taken over since stays.
  BinderRegistry& registry = GetBinderRegistry();
  for (auto it = registry.begin(); it != registry.end();) {
    if (it->second == binder)
      it = registry.erase(it);
    else
      ++it;
  }
}

}  // namespace detail

IPropertyBinder* FindBinderByTypeKey(uint32_t key) {
  // Linear scan in key byte order, so when two keys share a type key the first in order wins.
  for (const auto& [name, binder] : GetBinderRegistry())
    if (TypeKey(name) == key) return binder;
  return nullptr;
}

IPropertyBinder* FindBinderByName(std::string_view key) {
  const BinderRegistry& registry = GetBinderRegistry();
  const auto it = registry.find(key);
  return it == registry.end() ? nullptr : it->second;
}

ISerializable* CreateObjectByName(std::string_view key) {
  IPropertyBinder* binder = FindBinderByName(key);
  ISerializable* object = nullptr;
  if (!binder || !binder->Create(&object)) return nullptr;
  return object;
}

namespace {
thread_local int nestedLoads = 0;
}

// The counter rises even when the load is refused, so the destructor's decrement always balances
// it; with the maximum of 64, the 65th nested load sees 65 and fails.
NestedLoadScope::NestedLoadScope() : allowed_(++nestedLoads <= kMaxDepth) {}
NestedLoadScope::~NestedLoadScope() { --nestedLoads; }

ISerializable* ReadObject(IFileIO* stream, int version) {
  NestedLoadScope scope;
  if (!stream || !scope.Allowed()) return nullptr;
  uint32_t key = 0;
  if (!stream->ReadInt32(&key)) return nullptr;
  IPropertyBinder* binder = FindBinderByTypeKey(key);
  if (!binder) return nullptr;
  void* made = nullptr;
  if (!binder->CreateObject(&made) || !made) return nullptr;
  ISerializable* object = static_cast<ISerializable*>(made);
  if (!object->Load(stream, version)) {
    // The object already exists, so a failed Load must end it here or it would leak.
    object->Release();
    return nullptr;
  }
  return object;
}

bool WriteTypeKey(IFileIO* stream, const IPropertyBinder& binder) {
  if (!stream) return false;
  // Uses the registered name rather than the alias, which is the key FindBinderByTypeKey
  // recomputes when reading.
  const uint32_t key = TypeKey(binder.GetName());
  return stream->WriteInt32(&key);
}

}  // namespace Act
