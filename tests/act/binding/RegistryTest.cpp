/*
 * Covers the global binder registry. TypeKey turns a class name or alias into a 32-bit key that
 * can be computed at compile time. Binders register under their name and alias and drop both keys
 * when destroyed. ReadObject reads a type key, creates the object through the matching binder and
 * calls its Load. Objects end through Release, which the self-owning sample implements by dropping
 * its own shared_ptr. SampleHolder nests children by calling ReadObject from its Load, which a
 * depth limit must stop.
 */
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "act/binding/MemoryFileIO.h"
#include "act/binding/RecordWriter.h"
#include "act/binding/Serializable.h"
#include "tests/act/binding/SampleClasses.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Pins TypeKey for each name and alias listed; ReadObject resolves the key read from a stream to a
// binder, so keys already stored only resolve while these values hold. The empty string maps to 0.
TEST(TypeKeys, RegistryKeysOfTheActClasses) {
  struct Case {
    const char* key;
    uint32_t typeKey;
  };
  const Case cases[] = {
      {"ActData", 0x9396C0EDu},
      {".?AVCAct@@", 0xF439E233u},
      {"Layer", 0x79890BB2u},
      {".?AVCActLayer@@", 0x2618CF18u},
      {"KeyFrame", 0x16CD8498u},
      {".?AVCActKey@@", 0xD933304Du},
      {"TimeLine", 0x521DB9A0u},
      {".?AVCActTimeLine@@", 0x9902F2C0u},
      {"Script", 0xC5CBB5E7u},
      {".?AVCActScript@@", 0x8DD349D3u},
      {"ImageResource", 0x44C0E960u},
      {".?AVCActResource2D@@", 0xC6FDB98Au},
      {"RenderTarget", 0x8CB4D3C0u},
      {".?AVCActRenderTarget@@", 0xCA3ECBBBu},
      {"ActFileResource", 0x3DA8651Au},
      {".?AVCActFileResource@@", 0xD3E42263u},
      {"TextureResourceInfo", 0x24E4C0DAu},
      {".?AVTextureResourceInfo@@", 0xC86A2F76u},
      {"IFSResourceInfo", 0x5A2A7CC9u},
      {".?AVIFSResourceInfo@@", 0xFF9CA3E8u},
      {"ActFileResourceInfo", 0x435D0C3Au},
      {".?AVActFileResourceInfo@@", 0xB4FB1361u},
      {"ChipResource", 0xF4E12505u},
      {".?AVCActResourceChip@@", 0xFBAAF527u},
      {"IFSMeshResource", 0x89AB106Eu},
      {"SpriteLayout", 0xBCD50C74u},
      {".?AVC2DLayout@@", 0x655CD5B0u},
      {"IFSMeshLayout", 0xBBB44DB9u},
      {"Map2DLayout", 0x82A4162Fu},
      {".?AVC2DMapLayout@@", 0xC9CA5C20u},
      {"ActLayout", 0xD8B44B12u},
      {".?AVCActLayout@@", 0x0DFF020Fu},
      {"StringLayout", 0xA597329Bu},
      {".?AVCStringLayout@@", 0x9E695D47u},
      {"TMXFileResource", 0x5F91AEF0u},
      {"MapTMXLayout", 0x8E0CDA36u},
      {"", 0u},
  };
  std::set<uint32_t> distinct;
  for (const Case& c : cases) {
    EXPECT_EQ(Act::TypeKey(c.key), c.typeKey) << c.key;
    distinct.insert(c.typeKey);
  }
  // The set must be as large as the table, which proves that none of these keys collide.
  EXPECT_EQ(distinct.size(), std::size(cases)) << "no two keys share a type key";
  // Bytes above 0x7F count as negative.
  EXPECT_EQ(Act::TypeKey("\xFF"), 0xFFFFFFFFu + 0x9E3779B9u);
  static_assert(Act::TypeKey("Layer") == 0x79890BB2u, "usable at compile time");
}

class Registry : public ::testing::Test {
 protected:
  // Also resets SampleSelfOwned's destruction counter, since the tests below expect exact counts.
  void SetUp() override {
    ActTest::RegisterSampleClasses();
    for (auto& [key, binder] : Act::GetBinderRegistry()) binder->ClearReadPlan();
    ActTest::SampleSelfOwned::destroyed = 0;
  }
};

// Lookup by name is case-sensitive and key 0 finds nothing. IsKindOf matches only the exact class,
// reports the object pointer through its out parameter, writes null there on failure, and returns
// false when given a null out pointer.
TEST_F(Registry, NamesAndAliasesResolveToTheirBinder) {
  Act::IPropertyBinder* image = &ActTest::SampleImage::StaticBinder();
  EXPECT_EQ(Act::FindBinderByName("SampleImage"), image);
  EXPECT_EQ(Act::FindBinderByName(".?AVSampleImage@@"), image);
  EXPECT_EQ(Act::FindBinderByTypeKey(Act::TypeKey("SampleImage")), image);
  EXPECT_EQ(Act::FindBinderByTypeKey(Act::TypeKey(".?AVSampleImage@@")), image);
  EXPECT_EQ(Act::FindBinderByName("sampleimage"), nullptr);
  EXPECT_EQ(Act::FindBinderByTypeKey(0), nullptr);
  EXPECT_EQ(image->GetName(), "SampleImage");
  EXPECT_EQ(image->GetType(), typeid(ActTest::SampleImage));

  Act::ISerializable* made = Act::CreateObjectByName(".?AVSampleImage@@");
  ASSERT_NE(made, nullptr);
  void* exact = nullptr;
  EXPECT_TRUE(made->IsKindOf(typeid(ActTest::SampleImage), &exact));
  EXPECT_EQ(exact, static_cast<void*>(dynamic_cast<ActTest::SampleImage*>(made)));
  EXPECT_FALSE(made->IsKindOf(typeid(Act::ISerializable), &exact)) << "base classes do not count";
  EXPECT_EQ(exact, nullptr);
  EXPECT_FALSE(made->IsKindOf(typeid(ActTest::SampleImage), nullptr));
  made->Release();
  EXPECT_EQ(Act::CreateObjectByName("NoSuchClass"), nullptr);
}

TEST_F(Registry, BinderLeavesTheRegistryWithAllItsKeys) {
  {
    // replacing takes over TemporaryAlias while it lives. Its destruction must not disturb
    // temporary's own name, and once temporary ends, neither key still finds a binder.
    Act::Binder<ActTest::SampleEmpty> temporary("TemporaryName", "TemporaryAlias");
    EXPECT_EQ(Act::FindBinderByName("TemporaryName"), &temporary);
    EXPECT_EQ(Act::FindBinderByName("TemporaryAlias"), &temporary);
    {
      Act::Binder<ActTest::SampleEmpty> replacing("TemporaryAlias", nullptr);
      EXPECT_EQ(Act::FindBinderByName("TemporaryAlias"), &replacing);
    }
    EXPECT_EQ(Act::FindBinderByName("TemporaryName"), &temporary);
  }
  EXPECT_EQ(Act::FindBinderByName("TemporaryName"), nullptr);
  EXPECT_EQ(Act::FindBinderByName("TemporaryAlias"), nullptr);
}

// CreateArray refuses a zero or negative count and a null out pointer. Its array is freed with
// delete[], and the elements are default-constructed, as the third element's stName of "image"
// shows.
TEST_F(Registry, Creation) {
  Act::IPropertyBinder& binder = ActTest::SampleImage::StaticBinder();
  void* array = nullptr;
  EXPECT_FALSE(binder.CreateArray(&array, 0));
  EXPECT_FALSE(binder.CreateArray(&array, -1));
  EXPECT_FALSE(binder.CreateArray(nullptr, 3));
  ASSERT_TRUE(binder.CreateArray(&array, 3));
  auto* images = static_cast<ActTest::SampleImage*>(array);
  EXPECT_EQ(images[2].stName, "image");
  delete[] images;

  // Create and CreateObject both refuse a null out pointer; an object made by CreateObject is
  // ended through Release.
  EXPECT_FALSE(binder.Create(nullptr));
  EXPECT_FALSE(binder.CreateObject(nullptr));
  void* object = nullptr;
  ASSERT_TRUE(binder.CreateObject(&object));
  static_cast<Act::ISerializable*>(object)->Release();
}

// position records how far ReadObject advances. On success it passes the 4-byte key and the
// record. For an unknown key or a class that does not load, it stops just past the key. For a cut
// key it stops at the stream's end, and for a failing record it stops where the record read
// stopped (4 + 1 = 5).
TEST_F(Registry, ReadObject) {
  struct Case {
    const char* what;
    Bytes bytes;
    const std::type_info* type;  // null: no object
    uint32_t position;           // where the stream stands afterwards
  };
  const Bytes imageRecord = Act::RecordBuilder().Int("resourceID", 4).Bytes();
  const Case cases[] = {
      {"by name", Act::ActBytesWriter().TypeKeyOf("SampleImage").Raw(imageRecord).Take(), &typeid(ActTest::SampleImage),
       static_cast<uint32_t>(4 + imageRecord.size())},
      {"by alias", Act::ActBytesWriter().TypeKeyOf(".?AVSampleImage@@").Raw(imageRecord).Take(),
       &typeid(ActTest::SampleImage), static_cast<uint32_t>(4 + imageRecord.size())},
      {"unknown key stops after it", Act::ActBytesWriter().TypeKeyOf("Unknown").Raw(imageRecord).Take(), nullptr, 4},
      {"key 0", Act::ActBytesWriter().U32(0).Raw(imageRecord).Take(), nullptr, 4},
      {"cut key", {1, 2}, nullptr, 2},
      {"class that refuses to load", Act::ActBytesWriter().TypeKeyOf("SampleRefusing").U8(1).U32(0).Take(), nullptr, 4},
      {"record that fails", Act::ActBytesWriter().TypeKeyOf("SampleImage").U8(1).Take(), nullptr, 5},
  };
  for (const Case& c : cases) {
    Act::MemoryFileIO in(c.bytes);
    Act::ISerializable* object = Act::ReadObject(&in, 1);
    EXPECT_EQ(object != nullptr, c.type != nullptr) << c.what;
    if (object && c.type) {
      EXPECT_EQ(typeid(*object), *c.type) << c.what;
      if (auto* image = dynamic_cast<ActTest::SampleImage*>(object)) {
        EXPECT_EQ(image->resourceID, 4);
      }
      object->Release();
    }
    EXPECT_EQ(in.Tell(), c.position) << c.what;
  }
  Act::MemoryFileIO in(imageRecord);
  // A null stream and any version other than 1 both make ReadObject return null.
  EXPECT_EQ(Act::ReadObject(nullptr, 1), nullptr);
  EXPECT_EQ(Act::ReadObject(&in, 2), nullptr);
}

// Each of three paths (a failed Load, a Release after a good load, and a plain delete) must run
// the destructor exactly once, which the running count checks.
TEST_F(Registry, SelfOwningObjectsEndExactlyOnce) {
  const Bytes record = Act::RecordBuilder().Int("id", 9).Bytes();
  {
    // Load fails (its closing byte is missing): ReadObject ends the object through Release.
    Act::MemoryFileIO in(Act::ActBytesWriter().TypeKeyOf("SampleSelfOwned").Raw(record).Take());
    EXPECT_EQ(Act::ReadObject(&in, 1), nullptr);
    EXPECT_EQ(ActTest::SampleSelfOwned::destroyed, 1);
  }
  {
    // The trailing byte 1 completes what SampleSelfOwned::Load expects after its record.
    Act::MemoryFileIO in(Act::ActBytesWriter().TypeKeyOf("SampleSelfOwned").Raw(record).U8(1).Take());
    Act::ISerializable* object = Act::ReadObject(&in, 1);
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(static_cast<ActTest::SampleSelfOwned*>(object)->id, 9);
    object->Release();
    EXPECT_EQ(ActTest::SampleSelfOwned::destroyed, 2);
  }
  {
    // Deleting it directly ends it once as well.
    Act::ISerializable* object = Act::CreateObjectByName("SampleSelfOwned");
    delete object;
    EXPECT_EQ(ActTest::SampleSelfOwned::destroyed, 3);
  }
}

// Holder records nested depth deep, the innermost without a child.
Bytes NestedHolders(int depth) {
  // Each level writes a SampleHolder type key, a record whose name is h0, h1 and so on, and a
  // has-child byte: 1, or 0 at the last level, matching SampleHolder::Load.
  Act::ActBytesWriter w;
  for (int i = 0; i < depth; ++i) {
    w.TypeKeyOf("SampleHolder");
    Act::RecordBuilder().Str("name", std::string("h").append(std::to_string(i))).WriteTo(w);
    w.U8(i + 1 < depth ? 1 : 0);
  }
  return w.Take();
}

TEST_F(Registry, NestedObjectsLoadUpToADepthLimit) {
  {
    Act::MemoryFileIO in(NestedHolders(10));
    Act::ISerializable* outer = Act::ReadObject(&in, 1);
    ASSERT_NE(outer, nullptr);
    int depth = 0;
    // Follows child pointers from the outermost holder to count the levels.
    for (Act::ISerializable* o = outer; o; o = static_cast<ActTest::SampleHolder*>(o)->child) ++depth;
    EXPECT_EQ(depth, 10);
    outer->Release();
  }
  // Stored data must not be able to nest objects until the stack runs out.
  Act::MemoryFileIO in(NestedHolders(20000));
  // Twenty thousand levels must be rejected with null rather than recursing once per level.
  EXPECT_EQ(Act::ReadObject(&in, 1), nullptr);
}

TEST_F(Registry, ObjectsRoundTripThroughSaveAndReadObject) {
  ActTest::SampleHolder holder;
  holder.name = "outer";
  auto* child = new ActTest::SampleAll;
  child->label = "inner";
  child->pairs = {{5, 6}};
  holder.child = child;

  Act::MemoryFileIO stream;
  // The holder's own type key goes first because ReadObject expects one before the record; Save
  // then writes the child's key itself.
  ASSERT_TRUE(Act::WriteTypeKey(&stream, ActTest::SampleHolder::StaticBinder()));
  ASSERT_TRUE(holder.Save(&stream));
  stream.Seek(0, 0);
  Act::ISerializable* object = Act::ReadObject(&stream, 1);
  ASSERT_NE(object, nullptr);
  auto* back = dynamic_cast<ActTest::SampleHolder*>(object);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->name, "outer");
  auto* backChild = dynamic_cast<ActTest::SampleAll*>(back->child);
  ASSERT_NE(backChild, nullptr);
  EXPECT_EQ(backChild->label, "inner");
  EXPECT_EQ(backChild->pairs, child->pairs);
  object->Release();
}

}  // namespace
