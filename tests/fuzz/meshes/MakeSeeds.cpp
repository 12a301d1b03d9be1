// Writes writer-made seed files for the mesh, material, mesh take and take data
// fuzzers, one folder each under the given directory.
#include "tools/meshwriter/MeshWriter.h"
#include "tools/qvtake/TakeDataWriter.h"

#include <filesystem>
#include <fstream>
#include <string>

using namespace QV4::tools;

namespace {

// Creates the folder first, so callers need not, then writes the bytes unchanged and replaces any
// file of that name.
void Save(const std::string& dir, const std::string& name, const std::vector<std::uint8_t>& bytes) {
  std::filesystem::create_directories(dir);
  std::ofstream(dir + "/" + name, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// Builds a single triangle: three indices and positions, one material, one subset, one stream set,
// a skin with one bone and one shape.
MeshFileDesc Mesh() {
  MeshFileDesc mesh;
  mesh.root.name = "root";
  MeshNodeDesc body;
  body.kind = 2;
  body.name = "body";
  auto& v = body.vertex.emplace();
  v.indices = {0, 1, 2};
  v.positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
  v.materials = {"m"};
  v.subsets = {{0, 0, 3, 1, {0}}};
  v.streamSets = {{{{0, 0, 1}, {0, 0, 1}, {0, 0, 1}}, {{0, 0}, {1, 0}, {0, 1}}, {1, 2, 3}}};
  v.skin = MeshSkinDesc{{{}, {}, {}}, {{"bone", kIdentity4x4}}};
  v.shapes = {{{{0, 0, 0}, {1, 1, 1}, {2, 2, 2}}, {}, {0, 4}, {0.5f, 1.0f}}};
  // Nests body as the only child of a node named plain, two levels below root.
  mesh.root.children = {MeshNodeDesc{0, "plain", kIdentity4x4, 1, {}, {body}}};
  return mesh;
}

}  // namespace

int main(int argc, char** argv) {
  // Takes exactly one argument, the root folder; output goes to mesh, material, mesh_take and
  // take_data beneath it.
  if (argc != 2) return 2;
  const std::string root = argv[1];
  Save(root + "/mesh", "sample.msh", WriteMesh(Mesh()));
  Save(root + "/mesh", "empty.msh", WriteEmptyMesh());
  // Writes one material per listed version, each with the same five names, in files named like
  // v13.mat.
  for (std::uint32_t version : {11u, 13u, 14u, 17u}) {
    MaterialFileDesc m;
    m.version = version;
    m.names = {"a", "b", "c", "d", "e"};
    Save(root + "/material", "v" + std::to_string(version) + ".mat", WriteMaterial(m));
  }
  MeshTakeFileDesc take;
  take.takes = {{"walk", 1}};
  take.takeValues = {5};
  take.root.name = "root";
  // The arm node has three tracks, and the last is left empty.
  MeshTakeNodeDesc arm{"arm",
                       1,
                       {{MeshTakeTrackDesc{{0, 4}, {1, 2, 3, 4, 5, 6}, {}}, MeshTakeTrackDesc{{0}, {0, 0, 0, 1}, {}},
                         MeshTakeTrackDesc{}}},
                       {}};
  take.root.children = {arm};
  Save(root + "/mesh_take", "sample.tak", WriteMeshTake(take));

  // Only version 7 gets BM resources, an attachment and a layer order, because each is filled only
  // when version is at least 7.
  for (std::uint8_t version : {5, 6, 7}) {
    TakeDataDesc d;
    d.version = version;
    d.textures = {"tex.png"};
    if (version >= 7) d.bmResources = {"fx.bm"};
    TakeFrameDesc f;
    f.duration = 4;
    TakePieceDesc kind2;
    kind2.kind = 2;
    kind2.rotateZ = 90;
    // Each frame has two pieces: a default one and one of kind 2 rotated by 90.
    f.pieces = {TakePieceDesc{}, kind2};
    f.body = std::array<std::int32_t, 4>{0, 0, 9, 19};
    f.targets = {{10, -5, 19, 4, 90}};
    f.contacts = {{0, 0, 1, 1, 0}};
    TakeRecordDesc first;
    first.key = 3;
    // The same frame is copied twice into first and once into next.
    first.frames = {f, f};
    TakeRecordDesc next;
    next.key = -2;
    next.frames = {f};
    if (version >= 7) {
      next.attachments = {TakeAttachmentDesc{}};
      next.frames[0].layerOrder = {0, 1};
    }
    TakeRecordDesc alias;
    alias.key = -1;
    alias.aliasNew = 9;
    // This equals first's key of 3.
    alias.aliasExisting = 3;
    d.records = {first, next, alias};
    // Files are named by version, for example v7.dat.
    Save(root + "/take_data", "v" + std::to_string(version) + ".dat", WriteTakeData(d));
  }
  return 0;
}
