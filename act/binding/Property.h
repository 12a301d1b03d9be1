#pragma once
// Typed properties: one saved data member of a serialisable class, with its name, value type
// and stored form.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>

#include "act/binding/FileIO.h"
#include "act/binding/TypeKey.h"

namespace Act {

// The five value types and their codes. A property of type "unsigned long" binds a uint32_t
// member: the stored value is 32 bits wide whatever the platform's long is.
enum ValueTypeCode : int32_t {
  kValueInt = 0,
  kValueFloat = 1,
  kValueBool = 2,
  kValueString = 3,
  kValueUnsignedLong = 4,
};

template <class V>
struct ValueType;  // only the five types below have one

template <>
struct ValueType<int32_t> {
  static constexpr int32_t code = kValueInt;
  static constexpr uint32_t size = 4;
  static constexpr uint32_t hash = TypeKey("int");
};
template <>
struct ValueType<float> {
  static constexpr int32_t code = kValueFloat;
  static constexpr uint32_t size = 4;
  static constexpr uint32_t hash = TypeKey("float");
};
template <>
struct ValueType<bool> {
  static constexpr int32_t code = kValueBool;
  static constexpr uint32_t size = 1;
  static constexpr uint32_t hash = TypeKey("bool");
};
// The size of text is a fixed 28 whatever a string object measures in memory: it is what
// extended schemas store and compare.
template <>
struct ValueType<std::string> {
  static constexpr int32_t code = kValueString;
  static constexpr uint32_t size = 28;
  static constexpr uint32_t hash = TypeKey("string");
};
template <>
struct ValueType<uint32_t> {
  static constexpr int32_t code = kValueUnsignedLong;
  static constexpr uint32_t size = 4;
  static constexpr uint32_t hash = TypeKey("unsigned long");
};

// Text conversions of the value types; false (destination unchanged) when the text is not a
// whole, in-range value of the type.
bool ValueToText(int32_t v, std::string& out);
bool ValueToText(float v, std::string& out);
bool ValueToText(bool v, std::string& out);
bool ValueToText(uint32_t v, std::string& out);
bool TextToValue(const std::string& text, int32_t& v);
bool TextToValue(const std::string& text, float& v);
bool TextToValue(const std::string& text, bool& v);
bool TextToValue(const std::string& text, uint32_t& v);

// How reading one stored value into a member ended. KeptEmpty is a stored empty string, which
// leaves the member as it was without being a fault of the stream.
enum class ValueRead { Stored, KeptEmpty, Failed };

// One property of class T. Owned by the property table of T's binder through a shared
// reference made from the concrete property, which destroys it with its exact type.
template <class T>
class ValueAccessor {
 public:
  ValueAccessor() = default;
  ValueAccessor(const ValueAccessor&) = delete;
  ValueAccessor& operator=(const ValueAccessor&) = delete;

  virtual uint32_t TypeHash() const = 0;
  // Reads the stored value into the object; on anything but Stored the member keeps its value.
  virtual ValueRead ReadStored(T* object, IFileIO* stream) = 0;

  bool memberBound = false;
  std::string name;
  bool variableLength = false;
  bool auxFlag = false;
  int32_t memberOffset = 0;

  std::function<bool(T*, const char*, void*)> getValue;
  std::function<bool(T*, const char*, void*)> setValue;
  std::function<bool(T*, const char*, std::string&)> toText;
  std::function<bool(T*, const char*, const std::string&)> fromText;
  std::function<bool(T*, IFileIO*)> writeValue;
  std::function<bool(T*, IFileIO*)> readValue;
  std::function<uint32_t()> valueSize;
  std::function<int32_t()> typeCode;

 protected:
  ~ValueAccessor() = default;
};

// The property of T whose value of type V is the member V T::*.
template <class T, class V>
class TMemValue final : public ValueAccessor<T> {
  static_assert(sizeof(ValueType<V>::code) > 0, "not a property value type");

 public:
  TMemValue(const char* name, V T::*member) : member_(member) {
    // A data-member pointer is its byte offset under the Itanium C++ ABI that g++ and clang use.
    static_assert(sizeof(member) == sizeof(std::ptrdiff_t));
    valueOffset = static_cast<int32_t>(std::bit_cast<std::ptrdiff_t>(member));
    this->memberOffset = valueOffset;
    this->memberBound = true;
    this->name = name ? name : "";
    this->variableLength = std::is_same_v<V, std::string>;
    this->auxFlag = false;
    this->valueSize = [this] { return Size(); };
    this->typeCode = [this] { return TypeCode(); };
    this->getValue = [this](T* o, const char* n, void* out) { return Get(o, n, out); };
    this->setValue = [this](T* o, const char* n, void* in) { return Set(o, n, in); };
    this->readValue = [this](T* o, IFileIO* s) { return Read(o, s); };
    this->writeValue = [this](T* o, IFileIO* s) { return Write(o, s); };
    this->toText = [this](T* o, const char* n, std::string& out) { return ToString(o, n, out); };
    this->fromText = [this](T* o, const char* n, const std::string& t) { return FromString(o, n, t); };
  }

  int32_t valueOffset = 0;

  uint32_t TypeHash() const override { return ValueType<V>::hash; }

  virtual bool Get(T* object, const char*, void* out) {
    if (!object || !out) return false;
    *static_cast<V*>(out) = object->*member_;
    return true;
  }

  virtual bool Set(T* object, const char*, void* in) {
    if (!object || !in) return false;
    object->*member_ = *static_cast<const V*>(in);
    return true;
  }

  // True when the value was read in full; a stored empty string reads as false and leaves the
  // member as it was.
  virtual bool Read(T* object, IFileIO* stream) { return ReadStored(object, stream) == ValueRead::Stored; }

  virtual bool Write(T* object, IFileIO* stream) {
    if (!object || !stream) return false;
    const V& v = object->*member_;
    if constexpr (std::is_same_v<V, std::string>) {
      return stream->WriteString(v);
    } else if constexpr (std::is_same_v<V, bool>) {
      const uint8_t byte = v ? 1 : 0;
      return stream->Write(&byte, 1);
    } else {
      unsigned char bytes[sizeof(V)];
      std::memcpy(bytes, &v, sizeof(V));
      return stream->Write(bytes, sizeof(V));
    }
  }

  virtual bool ToString(T* object, const char*, std::string& out) {
    if (!object) return false;
    if constexpr (std::is_same_v<V, std::string>) {
      out = object->*member_;
      return true;
    } else {
      return ValueToText(object->*member_, out);
    }
  }

  virtual bool FromString(T* object, const char*, const std::string& text) {
    if (!object) return false;
    if constexpr (std::is_same_v<V, std::string>) {
      object->*member_ = text;
      return true;
    } else {
      return TextToValue(text, object->*member_);
    }
  }

  ValueRead ReadStored(T* object, IFileIO* stream) override {
    if (!object || !stream) return ValueRead::Failed;
    if constexpr (std::is_same_v<V, std::string>) {
      std::string s;
      switch (ReadStoredString(*stream, s)) {
        case StringRead::Stored:
          object->*member_ = std::move(s);
          return ValueRead::Stored;
        case StringRead::Empty:
          return ValueRead::KeptEmpty;
        default:
          return ValueRead::Failed;
      }
    } else if constexpr (std::is_same_v<V, bool>) {
      // Any non-zero byte is true; the byte never lands in the bool's storage directly.
      uint8_t byte = 0;
      if (!stream->Read(&byte, 1)) return ValueRead::Failed;
      object->*member_ = byte != 0;
      return ValueRead::Stored;
    } else {
      // Read aside first so that a cut value never half-overwrites the member.
      unsigned char bytes[sizeof(V)];
      if (!stream->Read(bytes, sizeof(V))) return ValueRead::Failed;
      std::memcpy(&(object->*member_), bytes, sizeof(V));
      return ValueRead::Stored;
    }
  }

  uint32_t Size() const { return ValueType<V>::size; }
  int32_t TypeCode() const { return ValueType<V>::code; }

 private:
  V T::*member_;
};

// Byte order of names, each byte taken unsigned: the order of every property table and of
// every stored schema.
struct PropertyNameLess {
  bool operator()(const std::string& a, const std::string& b) const {
    // std::string compares chars through char_traits<char>::lt, which is unsigned-char order.
    return a.compare(b) < 0;
  }
  template <class T>
  bool operator()(const std::shared_ptr<ValueAccessor<T>>& a, const std::shared_ptr<ValueAccessor<T>>& b) const {
    return (*this)(a->name, b->name);
  }
};

}  // namespace Act
