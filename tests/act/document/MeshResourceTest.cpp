// Mesh resources: their two records, copies, and the script's ResizeBuffer.

#include <array>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "act/binding/MemoryFileIO.h"
#include "act/binding/RecordWriter.h"
#include "act/document/IFSMeshResource.h"
#include "tests/act/document/ScriptTestSupport.h"
#include "tests/act/document/StandInLayout.h"

namespace {

using Act::IFSMeshResource;
using Position = std::array<float, 3>;

// Holds a new resource through an outside copy only, so it ends with the test.
std::shared_ptr<IFSMeshResource> Held(IFSMeshResource* mesh) {
  // The self reference is taken before DetachSelf, so an owner outside the resource exists across
  // the detach and the returned pointer is what keeps it alive.
  auto held = std::static_pointer_cast<IFSMeshResource>(mesh->SelfRef());
  mesh->DetachSelf();
  return held;
}

class MeshResource : public ::testing::Test {
 protected:
  void SetUp() override { ActTest::RegisterTestClasses(); }

  // A mesh of 4 positions and 6 indices (two triangles of a quad).
  static std::shared_ptr<IFSMeshResource> Quad() {
    auto* mesh = new IFSMeshResource;
    mesh->resourceID = 7;
    mesh->stName = "quad";
    mesh->meshInfo.resourceID = 3;
    // EXPECT_EQ compares floats exactly, so values such as 1e-3 and 1e9 check that positions come
    // back bit for bit.
    mesh->meshInfo.positions = {{0, 0, 0}, {1.5f, 0, -2}, {0, 2.25f, 0}, {1e-3f, -7, 1e9f}};
    mesh->meshInfo.indices = {0, 1, 2, 2, 1, 3};
    return Held(mesh);
  }
  static std::vector<uint8_t> Saved(IFSMeshResource& mesh) {
    Act::MemoryFileIO out;
    // A failed Save records a test failure but still returns whatever bytes were written.
    EXPECT_TRUE(mesh.Save(&out));
    return out.Bytes();
  }
};

TEST_F(MeshResource, SavesAndLoadsBackEqual) {
  auto mesh = Quad();
  const std::vector<uint8_t> bytes = Saved(*mesh);
  IFSMeshResource::StaticBinder().ClearReadPlan();
  auto back = Held(new IFSMeshResource);
  Act::MemoryFileIO in(bytes);
  ASSERT_TRUE(back->Load(&in, 1));
  // The load must consume exactly the saved bytes, leaving nothing after the index list.
  EXPECT_EQ(in.Remaining(), 0u);
  EXPECT_EQ(back->resourceID, 7);
  EXPECT_EQ(back->stName, "quad");
  EXPECT_EQ(back->meshInfo.resourceID, 3u);
  EXPECT_EQ(back->meshInfo.positions, mesh->meshInfo.positions);
  EXPECT_EQ(back->meshInfo.indices, mesh->meshInfo.indices);
  EXPECT_EQ(back->GetTextureName(), "@IFS");

  // The resource record comes first, as RecordBuilder writes it; the descriptor follows.
  const std::vector<uint8_t> head =
      Act::RecordBuilder().Int("resourceID", 7).Str("stName", "quad").SortByName().Bytes();
  // The save output starts with the resource record, its fields sorted by name.
  ASSERT_GE(bytes.size(), head.size());
  EXPECT_TRUE(std::equal(head.begin(), head.end(), bytes.begin()));
}

TEST_F(MeshResource, LoadRefusesWhatCannotBeRead) {
  const std::vector<uint8_t> bytes = Saved(*Quad());
  // The index count sits 4 + 6 * 4 bytes from the end; the vertex count 4 * 12 before it.
  const size_t indexCount = bytes.size() - 4 - 6 * 4;
  // For a stream of N bytes, indexCount is N - 28 and vertexCount is N - 80. The counts are
  // little-endian: setting byte 0 of the index count to 7 turns 6 into 7. Setting byte 3 to 0x40
  // or 0x80 raises a count to at least 2^30 or 2^31.
  const size_t vertexCount = indexCount - 4 - 4 * 12;
  struct Case {
    const char* what;
    // SIZE_MAX marks a case that only cuts bytes or changes the version.
    size_t at;  // byte to change (SIZE_MAX: none)
    uint8_t value;
    size_t cut;  // bytes dropped from the end
    int version;
  } cases[] = {
      {"version 2", SIZE_MAX, 0, 0, 2},
      {"vertex count beyond the stream", vertexCount + 3, 0x40, 0, 1},
      {"index count beyond the stream", indexCount + 3, 0x80, 0, 1},
      {"index count one too many", indexCount, 7, 0, 1},
      {"last index cut", SIZE_MAX, 0, 1, 1},
      {"empty stream", SIZE_MAX, 0, bytes.size(), 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case edits a fresh copy of the intact bytes.
    std::vector<uint8_t> b = bytes;
    if (c.at != SIZE_MAX) b[c.at] = c.value;
    // A cut of bytes.size() leaves an empty stream.
    b.resize(b.size() - c.cut);
    IFSMeshResource::StaticBinder().ClearReadPlan();
    auto mesh = Held(new IFSMeshResource);
    Act::MemoryFileIO in(b);
    EXPECT_FALSE(mesh->Load(&in, c.version));
    // Nothing beyond what the stream could hold was made.
    EXPECT_LE(mesh->meshInfo.positions.size() * 12 + mesh->meshInfo.indices.size() * 4, b.size());
  }
  // A plain stack object, not Held, because only the null file arguments are tried on it.
  IFSMeshResource idle;
  EXPECT_FALSE(idle.Load(nullptr, 1));
  EXPECT_FALSE(idle.Save(nullptr));
}

TEST_F(MeshResource, CloneKeepsItsArraysWhenTheSourceIsResized) {
  auto mesh = Quad();
  std::shared_ptr<Act::Resource> copy = mesh->Clone();
  auto* clone = dynamic_cast<IFSMeshResource*>(copy.get());
  ASSERT_NE(clone, nullptr);
  EXPECT_NE(clone, mesh.get());
  EXPECT_EQ(clone->resourceID, 7);
  EXPECT_EQ(clone->stName, "quad");
  // ResizeBuffer(1, 0) shrinks the source to one position and no indices. The write afterwards
  // would show up in the clone if the two shared storage.
  mesh->ResizeBuffer(1, 0);
  mesh->meshInfo.positions[0] = {9, 9, 9};
  EXPECT_EQ(clone->meshInfo.positions.size(), 4u);
  EXPECT_EQ(clone->meshInfo.positions[1], (Position{1.5f, 0, -2}));
  EXPECT_EQ(clone->meshInfo.indices, (std::vector<uint32_t>{0, 1, 2, 2, 1, 3}));
  // Detaching leaves copy as the clone's only owner, so the clone ends with the test.
  copy->DetachSelf();
}

TEST_F(MeshResource, ScriptResizesAndNegativeCountsCountAsZero) {
  ActTest::ScriptVM vm;
  auto mesh = Quad();
  sq_pushroottable(vm.vm());
  Sqrat::Object root;
  root.AttachToStackObject(vm.vm(), -1);
  // The Sqrat object keeps its own reference to the root table, so the stack slot can be popped.
  sq_pop(vm.vm(), 1);
  // The null name makes the scripts reach the mesh as quad, its stName.
  ASSERT_EQ(mesh->BindToTable(root, nullptr), Act::S_OK);
  struct Case {
    const char* call;
    size_t positions, indices;
  } cases[] = {
      {"quad.ResizeBuffer(6, 2)", 6, 2},
      {"quad.ResizeBuffer(0, 0)", 0, 0},
      {"quad.ResizeBuffer(-5, 3)", 0, 3},
      {"quad.ResizeBuffer(2, -0x80000000)", 2, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call);
    // Reading resourceID back checks that the binding still reaches the same mesh after each
    // resize.
    const std::string code = std::string("::r <- ") + c.call + "; ::id <- quad.resourceID;";
    ASSERT_TRUE(SQ_SUCCEEDED(sq_compilebuffer(vm.vm(), code.c_str(), SQInteger(code.size()), "t", SQTrue)));
    sq_pushroottable(vm.vm());
    ASSERT_TRUE(SQ_SUCCEEDED(sq_call(vm.vm(), 1, SQFalse, SQTrue)));
    // This pops the compiled closure that sq_compilebuffer left on the stack.
    sq_pop(vm.vm(), 1);
    bool result = false;
    EXPECT_TRUE(Sqrat::Table(root).GetValue("r", result) && result);
    EXPECT_EQ(vm.Int(root, "id"), 7);
    EXPECT_EQ(mesh->meshInfo.positions.size(), c.positions);
    EXPECT_EQ(mesh->meshInfo.indices.size(), c.indices);
  }
  // The earlier resizes end at 0 positions, so both positions added by ResizeBuffer(2, …) are new
  // and must be zero-filled.
  for (const Position& p : mesh->meshInfo.positions) EXPECT_EQ(p, (Position{0, 0, 0}));
  root.Release();
}

}  // namespace
