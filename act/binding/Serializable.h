#pragma once
// Serialisable objects, their binders and the process-wide binder registry.
//
// How a saved class joins the registry (act documents, resources, layouts):
//
//   class SpriteLayout : public LayerLayout {      // LayerLayout derives from Act::ISerializable
//    public:
//     static Act::Binder<SpriteLayout>& StaticBinder();
//     bool Save(Act::IFileIO* s) override { return StaticBinder().SaveRecord(this, s); }
//     bool Load(Act::IFileIO* s, int version) override { return StaticBinder().LoadRecord(this, s, version); }
//     ...
//   };
//
//   Act::Binder<SpriteLayout>& SpriteLayout::StaticBinder() {
//     static Act::Binder<SpriteLayout> binder("SpriteLayout", ".?AVC2DLayout@@", [](auto& b) {
//       b.AddProperty("alpha", &SpriteLayout::alpha);   // member of the class or of a base
//       ...
//     });
//     return binder;
//   }
//
// A class whose record departs from the usual prologue (no flag byte, a schema always read)
// calls Table().ReadSchema / ReadValues / WriteSchema / WriteValues itself. A loader that reads
// child objects by type key uses ReadObject, or takes a NestedLoadScope when it does the same
// steps inline, so that stored data cannot nest objects without end.
//
// Each subsystem has one registration function (for example RegisterDocumentClasses) that calls
// StaticBinder() of each of its classes; the program calls these once on the UI thread at
// start-up, before any act is read. Registration is an explicit call, not a static object in a
// source file, so no class goes missing when the linker drops an object file nothing refers to.
//
// Binders live until the process ends; the registry is never destroyed, so nothing that runs at
// exit can find it gone.

#include <cstdint>
#include <map>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <typeinfo>
#include <vector>

#include "act/binding/FileIO.h"
#include "act/binding/MemBinder.h"
#include "act/binding/TypeKey.h"

namespace Act {

class IPropertyBinder;

// Base of every object an act file stores. Objects made by a binder belong to the caller, who
// ends them with Release (or by deleting them through the virtual destructor, for classes that
// do not own themselves).
class ISerializable {
 public:
  virtual ~ISerializable() = default;
  virtual bool Save(IFileIO* stream) = 0;
  // Classes accept version 1 only, unless their own rules say otherwise.
  virtual bool Load(IFileIO* stream, int version) = 0;
  // Exact-type test: true, with *out the object's address, when type is the object's own
  // dynamic type; base classes do not count.
  virtual bool IsKindOf(const std::type_info& type, void** out);
  // Ends the object. Classes that hold an owning reference to themselves override it so that
  // the object ends exactly once.
  virtual void Release();
};

// The class-independent face of a binder.
class IPropertyBinder {
 public:
  virtual ~IPropertyBinder() = default;
  virtual const std::type_info& GetType() const = 0;
  // The registered name.
  virtual const std::string& GetName() const = 0;
  virtual bool ReadSchema(IFileIO* stream, bool extended) = 0;
  virtual bool WriteSchema(IFileIO* stream, bool extended) = 0;
  // A new T[count]; false for a null out or count <= 0.
  virtual bool CreateArray(void** out, int count) = 0;
  // One new default-constructed object; false (and *out null) when it cannot be made.
  virtual bool Create(ISerializable** out) = 0;
  // As Create; *out receives the object's ISerializable pointer.
  virtual bool CreateObject(void** out) = 0;
  // Forgets the class's last read schema (for tools and tests that load unrelated data in turn).
  virtual void ClearReadPlan() = 0;

  // The class's property names in table order, and one property of object (an object of the
  // binder's class) as text and from text, through the property's own text conversion. For
  // tools that write and show act data of any registered class. False for an unknown name,
  // an object of another class, or text that is no value of the property's type.
  virtual std::vector<std::string> PropertyNames() const { return {}; }
  virtual bool GetPropertyText(ISerializable* object, std::string_view name, std::string& out) { return false; }
  virtual bool SetPropertyText(ISerializable* object, std::string_view name, const std::string& text) { return false; }
};

// Registry key (registered name or alias key) -> binder, in byte order of the keys. Filled by
// the registration calls at start-up and read without locks afterwards.
using BinderRegistry = std::map<std::string, IPropertyBinder*, std::less<>>;
BinderRegistry& GetBinderRegistry();

// The binder of the first registry key (in key order) whose type key is key; null when none.
IPropertyBinder* FindBinderByTypeKey(uint32_t key);
// The binder registered under exactly this name or alias key; null when none.
IPropertyBinder* FindBinderByName(std::string_view key);
// Creates an object by registered name or alias key; null when unknown or creation fails.
ISerializable* CreateObjectByName(std::string_view key);

// Counts the object loads nested on this thread. Stored data can nest objects without end (a
// child slot may name any class, including its parent's), and each level costs stack, so
// loaders that read a child object take a scope and fail when it is not allowed.
class NestedLoadScope {
 public:
  static constexpr int kMaxDepth = 64;
  NestedLoadScope();
  ~NestedLoadScope();
  NestedLoadScope(const NestedLoadScope&) = delete;
  NestedLoadScope& operator=(const NestedLoadScope&) = delete;
  bool Allowed() const { return allowed_; }

 private:
  bool allowed_;
};

// Reads a u32 type key and the object stored behind it. Null when the key cannot be read or
// names no class, or the object cannot be made or loaded, or objects nest deeper than
// NestedLoadScope allows; an object whose Load failed is ended with Release. The caller owns
// the result.
ISerializable* ReadObject(IFileIO* stream, int version);

// Writes the type key of a binder's registered name, the way a class stores a child's class.
bool WriteTypeKey(IFileIO* stream, const IPropertyBinder& binder);

namespace detail {
void RegisterBinder(const char* name, const char* alias, IPropertyBinder* binder);
void UnregisterBinder(IPropertyBinder* binder);
}  // namespace detail

// The binder of class T: its property table, its read plan and its registry entries. One per
// class, reached through the class's own StaticBinder (see the top of this file).
template <class T>
class Binder final : public IPropertyBinder {
 public:
  using Declare = void (*)(Binder<T>&);

  // Registers under name and, when not null, alias (replacing earlier binders under those
  // keys), then runs the property declarations.
  Binder(const char* name, const char* alias, Declare declare = nullptr) : name_(name) {
    detail::RegisterBinder(name, alias, this);
    table_.Clear();
    if (declare) declare(*this);
  }
  ~Binder() override { detail::UnregisterBinder(this); }
  Binder(const Binder&) = delete;
  Binder& operator=(const Binder&) = delete;

  template <class V, class Owner>
  void AddProperty(const char* name, V Owner::*member) {
    table_.AddProperty(name, member);
  }

  const std::type_info& GetType() const override { return typeid(T); }
  const std::string& GetName() const override { return name_; }
  bool ReadSchema(IFileIO* stream, bool extended) override { return table_.ReadSchema(stream, extended); }
  bool WriteSchema(IFileIO* stream, bool extended) override { return table_.WriteSchema(stream, extended); }

  bool CreateArray(void** out, int count) override {
    if (!out || count <= 0) return false;
    try {
      *out = new T[static_cast<size_t>(count)];
      return true;
    } catch (const std::exception&) {
      *out = nullptr;
      return false;
    }
  }

  bool Create(ISerializable** out) override {
    if (!out) return false;
    try {
      *out = new T();
      return *out != nullptr;
    } catch (const std::exception&) {
      *out = nullptr;
      return false;
    }
  }

  void ClearReadPlan() override { table_.ClearReadPlan(); }

  std::vector<std::string> PropertyNames() const override {
    std::vector<std::string> names;
    for (const auto& p : table_.Properties()) names.push_back(p->name);
    return names;
  }
  bool GetPropertyText(ISerializable* object, std::string_view name, std::string& out) override {
    T* self = dynamic_cast<T*>(object);
    auto* p = ExactProperty(name);
    return self && p && p->toText && p->toText(self, p->name.c_str(), out);
  }
  bool SetPropertyText(ISerializable* object, std::string_view name, const std::string& text) override {
    T* self = dynamic_cast<T*>(object);
    auto* p = ExactProperty(name);
    return self && p && p->fromText && p->fromText(self, p->name.c_str(), text);
  }

  bool CreateObject(void** out) override {
    if (!out) return false;
    ISerializable* object = nullptr;
    const bool ok = Create(&object);
    *out = object;
    return ok;
  }

  // The record prologues of the class's Save and Load (see MemBinder.h).
  bool SaveRecord(T* object, IFileIO* stream) { return table_.SaveRecord(object, stream); }
  bool LoadRecord(T* object, IFileIO* stream, int version) { return table_.LoadRecord(object, stream, version); }

  TMemBinder<T>& Table() { return table_; }
  const TMemBinder<T>& Table() const { return table_; }

 private:
  ValueAccessor<T>* ExactProperty(std::string_view name) const {
    for (const auto& p : table_.Properties())
      if (p->name == name) return p.get();
    return nullptr;
  }

  TMemBinder<T> table_;
  std::string name_;
};

}  // namespace Act
