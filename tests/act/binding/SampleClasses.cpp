/*
 * Defines the sample classes that the binding tests load and save. Each class builds its binder
 * once, in a function-local static, from a name, an optional alias and a lambda that adds
 * properties. RegisterSampleClasses calls every StaticBinder so that lookups by name or key find
 * them. SampleAll and SampleHolder write extra bytes after their binder record. SampleSelfOwned
 * adds a closing byte and ends itself through its own shared_ptr, and SampleHolder writes a child
 * object that ReadObject reads back.
 */
#include "tests/act/binding/SampleClasses.h"

namespace ActTest {

// Properties are added in an order unlike their sorted order, so the tests can tell table order
// from declaration order.
Act::Binder<SampleImage>& SampleImage::StaticBinder() {
  static Act::Binder<SampleImage> binder("SampleImage", ".?AVSampleImage@@", [](auto& b) {
    b.AddProperty("resourceID", &SampleImage::resourceID);
    b.AddProperty("stName", &SampleImage::stName);
    b.AddProperty("stTextureName", &SampleImage::stTextureName);
    b.AddProperty("image_width", &SampleImage::image_width);
    b.AddProperty("image_height", &SampleImage::image_height);
    b.AddProperty("src_x", &SampleImage::src_x);
    b.AddProperty("src_y", &SampleImage::src_y);
    b.AddProperty("src_width", &SampleImage::src_width);
    b.AddProperty("src_height", &SampleImage::src_height);
  });
  return binder;
}

// roll.x and roll.y carry a dotted name, so a stored name such as roll_x matches them as a
// pattern.
Act::Binder<SampleAll>& SampleAll::StaticBinder() {
  static Act::Binder<SampleAll> binder("SampleAll", nullptr, [](auto& b) {
    b.AddProperty("count", &SampleAll::count);
    b.AddProperty("ratio", &SampleAll::ratio);
    b.AddProperty("flag", &SampleAll::flag);
    b.AddProperty("label", &SampleAll::label);
    b.AddProperty("mask", &SampleAll::mask);
    b.AddProperty("roll.x", &SampleAll::rollX);
    b.AddProperty("roll.y", &SampleAll::rollY);
  });
  return binder;
}

// After the record, writes the pair count and then both numbers of every pair as 32-bit values;
// any failed write ends the save with false.
bool SampleAll::Save(Act::IFileIO* s) {
  if (!StaticBinder().SaveRecord(this, s)) return false;
  const uint32_t n = static_cast<uint32_t>(pairs.size());
  if (!s->WriteInt32(&n)) return false;
  for (const auto& [a, b] : pairs)
    if (!s->WriteInt32(&a) || !s->WriteInt32(&b)) return false;
  return true;
}

bool SampleAll::Load(Act::IFileIO* s, int version) {
  if (!StaticBinder().LoadRecord(this, s, version)) return false;
  uint32_t n = 0;
  // The count is checked against the bytes left, at 8 bytes per pair, before pairs is cleared. The
  // product is computed in 64 bits so that a huge count cannot wrap.
  if (!s->ReadInt32(&n) || static_cast<uint64_t>(n) * 8 > s->Remaining()) return false;
  pairs.clear();
  for (uint32_t i = 0; i < n; ++i) {
    uint32_t a = 0, b = 0;
    if (!s->ReadInt32(&a) || !s->ReadInt32(&b)) return false;
    pairs.emplace_back(a, b);
  }
  return true;
}

Act::Binder<SampleEmpty>& SampleEmpty::StaticBinder() {
  static Act::Binder<SampleEmpty> binder("SampleEmpty", ".?AVSampleEmpty@@");
  return binder;
}

Act::Binder<SampleRefusing>& SampleRefusing::StaticBinder() {
  static Act::Binder<SampleRefusing> binder("SampleRefusing", nullptr);
  return binder;
}

// Counts destructor runs across all instances; the registry tests reset it in SetUp.
int SampleSelfOwned::destroyed = 0;

SampleSelfOwned::~SampleSelfOwned() {
  ++destroyed;
  ending = true;
}

Act::Binder<SampleSelfOwned>& SampleSelfOwned::StaticBinder() {
  static Act::Binder<SampleSelfOwned> binder("SampleSelfOwned", nullptr,
                                             [](auto& b) { b.AddProperty("id", &SampleSelfOwned::id); });
  return binder;
}

bool SampleSelfOwned::Save(Act::IFileIO* s) {
  const uint8_t tail = 1;
  return StaticBinder().SaveRecord(this, s) && s->Write(&tail, 1);
}

bool SampleSelfOwned::Load(Act::IFileIO* s, int version) {
  uint8_t tail = 0;
  return StaticBinder().LoadRecord(this, s, version) && s->Read(&tail, 1) && tail == 1;
}

// Moves selfRef into a temporary shared_ptr and resets that temporary, so selfRef is already empty
// when the last owner goes and the destructor runs.
void SampleSelfOwned::Release() { std::shared_ptr<SampleSelfOwned>(std::move(selfRef)).reset(); }

// A holder owns its child and ends it through Release, which lets a self-owning child handle its
// own deletion.
SampleHolder::~SampleHolder() {
  if (child) child->Release();
}

Act::Binder<SampleHolder>& SampleHolder::StaticBinder() {
  static Act::Binder<SampleHolder> binder("SampleHolder", ".?AVSampleHolder@@",
                                          [](auto& b) { b.AddProperty("name", &SampleHolder::name); });
  return binder;
}

// Writes a has-child byte, then the child's type key and its Save. The key is SampleAll's when the
// child is one, and SampleHolder's otherwise, matching the two kinds Load accepts.
bool SampleHolder::Save(Act::IFileIO* s) {
  if (!StaticBinder().SaveRecord(this, s)) return false;
  const uint8_t has = child ? 1 : 0;
  if (!s->Write(&has, 1)) return false;
  if (!child) return true;
  void* exact = nullptr;
  const Act::IPropertyBinder& binder = child->IsKindOf(typeid(SampleAll), &exact)
                                           ? static_cast<Act::IPropertyBinder&>(SampleAll::StaticBinder())
                                           : SampleHolder::StaticBinder();
  return Act::WriteTypeKey(s, binder) && child->Save(s);
}

bool SampleHolder::Load(Act::IFileIO* s, int version) {
  if (!StaticBinder().LoadRecord(this, s, version)) return false;
  uint8_t has = 0;
  if (!s->Read(&has, 1)) return false;
  if (!has) return true;
  // Reads the nested object with the same version. Anything other than a SampleAll or a
  // SampleHolder is released and fails the load. An existing child is released only after the new
  // one is accepted.
  Act::ISerializable* object = Act::ReadObject(s, version);
  if (!object) return false;
  void* exact = nullptr;
  if (!object->IsKindOf(typeid(SampleAll), &exact) && !object->IsKindOf(typeid(SampleHolder), &exact)) {
    object->Release();
    return false;
  }
  if (child) child->Release();
  child = object;
  return true;
}

// Calling each StaticBinder constructs its static binder, which registers it; tests call this
// before any lookup by name or key.
void RegisterSampleClasses() {
  SampleImage::StaticBinder();
  SampleAll::StaticBinder();
  SampleEmpty::StaticBinder();
  SampleRefusing::StaticBinder();
  SampleSelfOwned::StaticBinder();
  SampleHolder::StaticBinder();
}

}  // namespace ActTest
