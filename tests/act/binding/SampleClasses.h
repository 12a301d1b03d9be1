#pragma once
// Small serialisable classes shaped like the act classes, registered through the binder
// registry, for the binding tests, the fuzz target and the benchmark.

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "act/binding/Serializable.h"

namespace ActTest {

// Nine properties declared in the order a resource declares them; no extras.
class SampleImage : public Act::ISerializable {
 public:
  static Act::Binder<SampleImage>& StaticBinder();
  bool Save(Act::IFileIO* s) override { return StaticBinder().SaveRecord(this, s); }
  bool Load(Act::IFileIO* s, int version) override { return StaticBinder().LoadRecord(this, s, version); }

  int32_t resourceID = -1;
  std::string stName = "image";
  std::string stTextureName;
  int32_t image_width = 0;
  int32_t image_height = 0;
  float src_x = 0, src_y = 0, src_width = 0, src_height = 0;
};

// One property of every value type, two names that are patterns, and extras: u32 P and P
// pairs of u32.
class SampleAll : public Act::ISerializable {
 public:
  static Act::Binder<SampleAll>& StaticBinder();
  bool Save(Act::IFileIO* s) override;
  bool Load(Act::IFileIO* s, int version) override;

  int32_t count = 7;
  float ratio = 0.5f;
  bool flag = true;
  std::string label = "default";
  uint32_t mask = 0xA5A5A5A5u;
  float rollX = 1.5f;
  float rollY = 2.5f;
  std::vector<std::pair<uint32_t, uint32_t>> pairs;
};

// No properties at all.
class SampleEmpty : public Act::ISerializable {
 public:
  static Act::Binder<SampleEmpty>& StaticBinder();
  bool Save(Act::IFileIO* s) override { return StaticBinder().SaveRecord(this, s); }
  bool Load(Act::IFileIO* s, int version) override { return StaticBinder().LoadRecord(this, s, version); }
};

// Refuses to be saved or loaded, touching nothing.
class SampleRefusing : public Act::ISerializable {
 public:
  static Act::Binder<SampleRefusing>& StaticBinder();
  bool Save(Act::IFileIO*) override { return false; }
  bool Load(Act::IFileIO*, int) override { return false; }
};

// Owns itself through selfRef, as layers and resources do; its extras are one byte that must
// be 1. Counts its destructions.
class SampleSelfOwned : public Act::ISerializable {
 public:
  // When the object is deleted directly, selfRef still names it: its deleter then lets go
  // without deleting a second time.
  SampleSelfOwned()
      : selfRef(this, [](SampleSelfOwned* p) {
          if (!p->ending) delete p;
        }) {}
  ~SampleSelfOwned() override;
  static Act::Binder<SampleSelfOwned>& StaticBinder();
  bool Save(Act::IFileIO* s) override;
  bool Load(Act::IFileIO* s, int version) override;
  // Dropping selfRef ends the object once, however it was reached.
  void Release() override;

  static int destroyed;
  int32_t id = 0;
  bool ending = false;
  std::shared_ptr<SampleSelfOwned> selfRef;
};

// Holds one child object read through the registry: extras are u8 hasChild and, when 1, the
// child's type key and record. A SampleAll or another SampleHolder is accepted as the child,
// so holders can nest.
class SampleHolder : public Act::ISerializable {
 public:
  ~SampleHolder() override;
  static Act::Binder<SampleHolder>& StaticBinder();
  bool Save(Act::IFileIO* s) override;
  bool Load(Act::IFileIO* s, int version) override;

  std::string name = "holder";
  Act::ISerializable* child = nullptr;
};

// Registers every sample class; safe to call more than once.
void RegisterSampleClasses();

}  // namespace ActTest
