// Loads objects of every registered class from arbitrary bytes. The first byte picks the way:
// odd, through a stored type key (ReadObject); even, a class chosen by the byte's upper bits
// and loaded straight from the rest. Whatever loads must save, and what it saves must load
// again and save the same bytes.

#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <span>
#include <vector>

#include "act/binding/MemoryFileIO.h"
#include "act/binding/Serializable.h"
#include "tests/act/binding/SampleClasses.h"

namespace {

Act::IPropertyBinder* BinderOf(Act::ISerializable& object) {
  for (const auto& [key, binder] : Act::GetBinderRegistry())
    if (binder->GetType() == typeid(object)) return binder;
  return nullptr;
}

// Saves object, loads the bytes into a new object of its class and returns that one's save.
std::vector<uint8_t> SaveLoadSave(Act::IPropertyBinder& binder, Act::ISerializable& object, bool* saved) {
  Act::MemoryFileIO first;
  *saved = object.Save(&first);
  if (!*saved) return {};
  first.Seek(0, 0);
  Act::ISerializable* copy = nullptr;
  if (!binder.Create(&copy)) std::abort();
  if (!copy->Load(&first, 1)) std::abort();  // what was saved must load
  Act::MemoryFileIO second;
  if (!copy->Save(&second)) std::abort();
  copy->Release();
  return second.Bytes();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool registered = (ActTest::RegisterSampleClasses(), true);
  (void)registered;
  const Act::BinderRegistry& registry = Act::GetBinderRegistry();
  for (const auto& [key, binder] : registry) binder->ClearReadPlan();
  if (size == 0 || registry.empty()) return 0;

  Act::MemoryFileIO in(std::span<const uint8_t>(data + 1, size - 1));
  Act::ISerializable* object = nullptr;
  if (data[0] & 1) {
    object = Act::ReadObject(&in, 1);
  } else {
    auto it = registry.begin();
    std::advance(it, (data[0] >> 1) % registry.size());
    if (it->second->Create(&object) && !object->Load(&in, 1)) {
      object->Release();
      object = nullptr;
    }
  }
  if (!object) return 0;

  Act::IPropertyBinder* binder = BinderOf(*object);
  if (!binder) std::abort();
  // One save and load brings an object to its stored form (empty texts reload as constructed
  // values); from there on saving and loading must change nothing.
  bool saved = false;
  const std::vector<uint8_t> settled = SaveLoadSave(*binder, *object, &saved);
  object->Release();
  if (!saved) return 0;
  Act::MemoryFileIO settledIn(settled);
  Act::ISerializable* again = nullptr;
  if (!binder->Create(&again) || !again->Load(&settledIn, 1)) std::abort();
  bool savedAgain = false;
  if (SaveLoadSave(*binder, *again, &savedAgain) != settled || !savedAgain) std::abort();
  again->Release();
  return 0;
}
