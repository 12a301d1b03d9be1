#pragma once
// The mesh the mesh and drawer tests share: a root with two children, one of
// kind 0 and one of kind 2 carrying a textured quad (two triangles, one
// material "tex" naming the texture "tex", one subset), and the files it needs.
#include "tests/platform/graphics/mesh/GraphicsFixture.h"
#include "tools/meshwriter/MeshWriter.h"

namespace QV4::test {

// A quad from (x0, y0) to (x1, y1) at z 0, uv 0..1, drawn as two clockwise triangles.
inline tools::MeshVertexDesc QuadVertex(float x0, float y0, float x1, float y1) {
  tools::MeshVertexDesc v;
  v.boxMin = {x0, y0, 0};
  v.boxMax = {x1, y1, 1};
  v.indices = {0, 1, 2, 2, 1, 3};
  v.positions = {{x0, y0, 0}, {x1, y0, 0}, {x0, y1, 0}, {x1, y1, 0}};
  v.materials = {"tex"};
  v.subsets = {{0, 0, 4, 2, {0}}};
  tools::MeshStreamSetDesc set;
  set.texCoords = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
  v.streamSets = {set};
  return v;
}

inline tools::MeshFileDesc SampleMesh() {
  tools::MeshFileDesc mesh;
  mesh.root.name = "root";
  mesh.root.id = 7;
  tools::MeshNodeDesc plain;
  plain.name = "plain";
  plain.id = 1;
  plain.transform[12] = 5;
  tools::MeshNodeDesc body;
  body.kind = 2;
  body.name = "body";
  body.id = 2;
  body.vertex = QuadVertex(0, 0, 2, 2);
  mesh.root.children = {plain, body};
  return mesh;
}

// A 2 x 2 PNG: red, green / blue, white (MeshFixtures.cpp).
std::vector<std::uint8_t> QuadTexturePng();
// A 1 x 1 red BMP.
std::vector<std::uint8_t> OnePixelBmp();
// A w x h PNG of one colour (0xAARRGGBB).
std::vector<std::uint8_t> SolidPng(int width, int height, std::uint32_t argb);

inline std::vector<std::uint8_t> TexMaterial() {
  tools::MaterialFileDesc m;
  m.names[1] = "tex";
  return tools::WriteMaterial(m);
}

}  // namespace QV4::test
