#pragma once
// Property tables and the binder record: the schema-tolerant binary form in which every saved
// act object is stored.
//
// One record, little-endian, no padding:
//   u8  schema flag          1: a schema follows; 0: the values follow at once
//   u32 N                    flag != 0 only
//   N x { u32 name length, name bytes, u32 type code }
//   [u32 extension flag, N x { u32 type hash, u32 value size, u32 member offset }]  extended form
//   values, one per property of the writer's table, in that table's (name) order
//   class extras
// A reader matches each stored entry to one of its own properties (by name, then by the
// property name taken as an anchored pattern, and by type code) and skips the others by their
// stored size. The outcome is the class's read plan, reused for records that carry no schema.

#include <algorithm>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "act/binding/FileIO.h"
#include "act/binding/Property.h"

namespace Act {

// A property name used as a whole-string pattern against stored names. Names made of letters,
// digits, '_' and '.' (every name of this system) are matched directly, '.' standing for any
// one character but a line break, as the pattern language has it; other names are compiled as
// ECMAScript patterns once, and a name that is no valid pattern matches nothing.
class NamePattern {
 public:
  explicit NamePattern(std::string_view name);
  bool Matches(std::string_view stored) const;

 private:
  std::string literal_;  // the name without its optional leading '^' and trailing '$'
  bool simple_ = true;
  std::optional<std::regex> regex_;
};

// One schema entry as stored.
struct StoredEntry {
  std::string name;
  uint32_t typeCode = 0;
  uint32_t typeHash = 0;
  int32_t size = 0;  // bytes to skip; -1 for a length-prefixed value
  uint32_t memberOffset = 0;
  bool sizeKnown = false;
};

// Reads the schema after a non-zero flag. False when the stream ends inside it, when the entry
// count cannot be held by what remains of the stream, or when an entry's type code has no
// known size: skipping such an entry by nothing would read every later value from the wrong
// place. extension receives the extension flag (0 unless the extended form was read).
bool ReadStoredSchema(IFileIO& stream, bool extended, std::vector<StoredEntry>& entries, int32_t& extension);

// Skips one stored value: count bytes, or for a negative count a u32 length and that many
// bytes. False when the value does not fit in what remains of the stream.
bool SkipStoredValue(IFileIO& stream, int32_t count);

// Skip size of a type code from the type-size table; nullopt for codes it does not know.
std::optional<int32_t> StoredSizeOfCode(uint32_t code);

// The read and write half of a binder.
class IBinderIO {
 public:
  virtual ~IBinderIO() = default;
  // Rebuilds the class's read plan from the stored schema; false when the schema is unreadable
  // (the plan is then empty).
  virtual bool ReadSchema(IFileIO* stream, bool extended) = 0;
  // False when a write failed.
  virtual bool WriteSchema(IFileIO* stream, bool extended) = 0;
};

// The property table and read plan of class T. Lives in T's binder; filled once when the binder
// is built and read-only afterwards, except for the read plan, which every schema read
// replaces. No locks: records of one class are loaded on one thread at a time.
template <class T>
class TMemBinder : public IBinderIO {
 public:
  using Property = ValueAccessor<T>;
  using PropertyRef = std::shared_ptr<Property>;

  // Adds the property name bound to member (a member of T or of a base of T) and keeps the
  // table in name order. A name declared twice is kept twice.
  template <class V, class Owner>
  std::shared_ptr<TMemValue<T, V>> AddProperty(const char* name, V Owner::*member) {
    static_assert(std::is_base_of_v<Owner, T>, "the member must belong to the class or a base");
    V T::*bound = member;
    auto property = std::make_shared<TMemValue<T, V>>(name, bound);
    members_.push_back(property);
    patterns_.emplace_back(property->name);
    SortTable();
    return property;
  }

  bool WriteSchema(IFileIO* stream, bool extended) override {
    if (!stream) return false;
    bool ok = true;
    const uint32_t n = static_cast<uint32_t>(members_.size());
    ok &= stream->WriteInt32(&n);
    for (const PropertyRef& p : members_) {
      ok &= stream->WriteString(p->name);
      const int32_t code = p->typeCode ? p->typeCode() : -1;
      ok &= stream->WriteInt32(&code);
    }
    if (extended) {
      const uint32_t flag = 1;
      ok &= stream->WriteInt32(&flag);
      for (const PropertyRef& p : members_) {
        const uint32_t triple[3] = {p->TypeHash(), p->valueSize ? p->valueSize() : 0,
                                    static_cast<uint32_t>(p->memberOffset)};
        ok &= stream->Write(triple, sizeof triple);
      }
    }
    return ok;
  }

  bool ReadSchema(IFileIO* stream, bool extended) override {
    plan_.clear();
    if (!stream) return false;
    std::vector<StoredEntry> entries;
    int32_t extension = 0;
    if (!ReadStoredSchema(*stream, extended, entries, extension)) return false;
    plan_.reserve(entries.size());
    for (const StoredEntry& e : entries) {
      Property* p = FindProperty(e.name);
      const bool accepted =
          p && (extension != 0 || (p->typeCode && p->typeCode() == static_cast<int32_t>(e.typeCode))) &&
          (extension <= 0 ||
           (p->TypeHash() == e.typeHash && p->valueSize && static_cast<int32_t>(p->valueSize()) == e.size));
      if (accepted)
        plan_.push_back({p, 0});
      else
        plan_.push_back({nullptr, e.typeCode == kValueString || e.size < 0 ? -1 : e.size});
    }
    return true;
  }

  // Writes every property in table order; false when any write failed (the later ones are
  // still written).
  bool WriteValues(T* object, IFileIO* stream) {
    if (!stream) return false;
    bool ok = true;
    for (const PropertyRef& p : members_) ok &= p->writeValue && p->writeValue(object, stream);
    return ok;
  }

  // Reads the values with the read plan, or every property in table order while the plan is
  // empty. A stored empty string leaves its property alone and is no failure; false when the
  // stream ran out (or a stored length overruns it), and reading stops there so that nothing
  // is read from the wrong place.
  bool ReadValues(T* object, IFileIO* stream) {
    if (!object || !stream) return false;
    if (plan_.empty()) {
      for (const PropertyRef& p : members_)
        if (p->ReadStored(object, stream) == ValueRead::Failed) return false;
      return true;
    }
    for (const Step& step : plan_) {
      if (step.property) {
        if (step.property->ReadStored(object, stream) == ValueRead::Failed) return false;
      } else if (!SkipUnknownValue(object, stream, step.skip)) {
        return false;
      }
    }
    return true;
  }

  // The first property in table order whose name equals the stored name or, taken as an
  // anchored pattern, matches all of it (so "roll.x" accepts a stored "roll_x").
  Property* FindProperty(std::string_view stored) const {
    for (size_t i = 0; i < members_.size(); ++i) {
      if (members_[i]->name == stored || patterns_[i].Matches(stored)) return members_[i].get();
    }
    return nullptr;
  }

  // The skip step of a read plan.
  static bool SkipUnknownValue(T*, IFileIO* stream, int32_t count) { return stream && SkipStoredValue(*stream, count); }

  // Empties the table and the read plan.
  void Clear() {
    members_.clear();
    patterns_.clear();
    plan_.clear();
  }

  // Forgets the last schema read; records without a schema then read every property in table
  // order. For tests and tools that load unrelated data one after another.
  void ClearReadPlan() { plan_.clear(); }

  // Save prologue of a record: flag 1, the schema, the values. False when a write failed.
  bool SaveRecord(T* object, IFileIO* stream) {
    if (!stream) return false;
    const uint8_t flag = 1;
    if (!stream->Write(&flag, 1)) return false;
    const bool schema = WriteSchema(stream, false);
    const bool values = WriteValues(object, stream);
    return schema && values;
  }

  // Load prologue of a record. False for a null stream, a version other than 1, a missing flag
  // byte, an unreadable schema, or values the stream cannot hold.
  bool LoadRecord(T* object, IFileIO* stream, int version) {
    if (!stream || version != 1) return false;
    uint8_t flag = 0;
    if (!stream->Read(&flag, 1)) return false;
    if (flag != 0 && !ReadSchema(stream, false)) return false;
    return ReadValues(object, stream);
  }

  const std::vector<PropertyRef>& Properties() const { return members_; }
  size_t ReadPlanSize() const { return plan_.size(); }

 private:
  struct Step {
    Property* property;  // null for a skip step
    int32_t skip;        // bytes to skip; -1 for a length-prefixed value
  };

  void SortTable() {
    // Patterns follow their properties; names are few (a few dozen at most) and sorted once
    // per declaration at start-up.
    std::vector<size_t> order(members_.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [this](size_t a, size_t b) { return PropertyNameLess()(members_[a]->name, members_[b]->name); });
    std::vector<PropertyRef> members;
    std::vector<NamePattern> patterns;
    members.reserve(order.size());
    patterns.reserve(order.size());
    for (size_t i : order) {
      members.push_back(std::move(members_[i]));
      patterns.push_back(std::move(patterns_[i]));
    }
    members_ = std::move(members);
    patterns_ = std::move(patterns);
  }

  std::vector<PropertyRef> members_;
  std::vector<NamePattern> patterns_;  // parallel to members_
  std::vector<Step> plan_;
};

}  // namespace Act
