/*
 * Builds act bytes by hand. ActBytesWriter appends little-endian integers, float bit patterns,
 * length-prefixed strings and raw bytes to one vector. RecordBuilder collects named, typed values
 * as separate byte blocks and lays them out as one binder record. Entries keep the order they were
 * added in until SortByName reorders them. WriteTo then emits the schema before any value, and
 * WriteWithoutSchema emits the values alone.
 */
#include "act/binding/RecordWriter.h"

#include <algorithm>
#include <cstring>

#include "act/binding/TypeKey.h"

namespace Act {

ActBytesWriter& ActBytesWriter::U8(uint8_t v) {
  bytes_.push_back(v);
  return *this;
}

ActBytesWriter& ActBytesWriter::U32(uint32_t v) {
  // Low byte first: 0x01020304 is stored as 04 03 02 01.
  for (int i = 0; i < 4; ++i) bytes_.push_back(static_cast<uint8_t>(v >> (8 * i)));
  return *this;
}

ActBytesWriter& ActBytesWriter::F32(float v) {
  uint32_t bits;
  // Copies the IEEE bit pattern unchanged, so 1.0f (0x3F800000) is stored as 00 00 80 3F.
  std::memcpy(&bits, &v, 4);
  return U32(bits);
}

ActBytesWriter& ActBytesWriter::Str(std::string_view s) {
  // The prefix counts bytes, not characters, and no terminator follows.
  U32(static_cast<uint32_t>(s.size()));
  return Raw(s.data(), s.size());
}

ActBytesWriter& ActBytesWriter::Raw(const void* bytes, size_t n) {
  const auto* p = static_cast<const uint8_t*>(bytes);
  bytes_.insert(bytes_.end(), p, p + n);
  return *this;
}

ActBytesWriter& ActBytesWriter::TypeKeyOf(std::string_view key) { return U32(TypeKey(key)); }

RecordBuilder& RecordBuilder::Add(std::string name, uint32_t code, const ActBytesWriter& value) {
  items_.push_back({std::move(name), code, value.Bytes()});
  return *this;
}

RecordBuilder& RecordBuilder::Int(std::string name, int32_t v) {
  // The literal codes 0 to 4 used here are kValueInt through kValueUnsignedLong of Property.h.
  return Add(std::move(name), 0, ActBytesWriter().I32(v));
}
RecordBuilder& RecordBuilder::Float(std::string name, float v) {
  return Add(std::move(name), 1, ActBytesWriter().F32(v));
}
RecordBuilder& RecordBuilder::Bool(std::string name, bool v) {
  return Add(std::move(name), 2, ActBytesWriter().Bool(v));
}
RecordBuilder& RecordBuilder::Str(std::string name, std::string_view v) {
  return Add(std::move(name), 3, ActBytesWriter().Str(v));
}
RecordBuilder& RecordBuilder::Unsigned(std::string name, uint32_t v) {
  return Add(std::move(name), 4, ActBytesWriter().U32(v));
}

RecordBuilder& RecordBuilder::Entry(std::string name, uint32_t typeCode, std::vector<uint8_t> value) {
  items_.push_back({std::move(name), typeCode, std::move(value)});
  return *this;
}

RecordBuilder& RecordBuilder::SortByName() {
  // memcmp order: bytes compare unsigned, a prefix sorts first.
  std::stable_sort(items_.begin(), items_.end(), [](const Item& a, const Item& b) {
    const size_t n = std::min(a.name.size(), b.name.size());
    const int c = std::memcmp(a.name.data(), b.name.data(), n);
    return c != 0 ? c < 0 : a.name.size() < b.name.size();
  });
  return *this;
}

void RecordBuilder::WriteTo(ActBytesWriter& out) const {
  // The schema lists every name and code before any value, and the values then follow in that same
  // entry order.
  out.U8(1).U32(static_cast<uint32_t>(items_.size()));
  for (const Item& item : items_) out.Str(item.name).U32(item.code);
  for (const Item& item : items_) out.Raw(item.value);
}

void RecordBuilder::WriteWithoutSchema(ActBytesWriter& out) const {
  out.U8(0);
  for (const Item& item : items_) out.Raw(item.value);
}

std::vector<uint8_t> RecordBuilder::Bytes() const {
  ActBytesWriter out;
  WriteTo(out);
  return out.Take();
}

}  // namespace Act
