#pragma once
// Act::IFSMeshLayout ("IFSMeshLayout"): a mesh whose vertices the act's scripts write element by
// element, drawn as one triangle list with the layer's image resource as texture, at the
// layer's world position, under the device's world, view and projection transforms.
//
// Scripts size it with Resize and edit it through seven script arrays (layout.x, y, z, u, v,
// diffuse, index): empty tables whose delegates hold "layout" and the native _get and _set.
// Positions are per vertex; texture coordinates, colours and indices per corner, three corners
// a triangle. Neither the mesh nor its arrays are saved, and Clone copies nothing.
//
// Owned through shared pointers (key frames); the layer is held weakly. Threads: scripts
// (update thread) resize and write the arrays and fields; Update (inside the game loop's lock)
// expands the mesh into vertices and publishes them with the texture and settings to draw
// with; Render (draw thread) draws only that published state (see DrawHandOff).
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "act/layouts/common/LayoutCommon.h"
#include "act/layouts/core/LayerLayout.h"

namespace Act {

class IFSMeshLayout : public LayerLayout, public SpriteFields {
 public:
  // One corner as the device reads it: untransformed position, ARGB colour, one texture
  // coordinate set.
  struct FVF_VERTEX {
    float x = 0, y = 0, z = 0;
    std::uint32_t diffuse = 0;
    float u = 0, v = 0;
  };
  static_assert(sizeof(FVF_VERTEX) == 24, "the device reads 24-byte vertices");
  // XYZ | DIFFUSE | TEX1.
  static constexpr std::uint32_t kVertexFormat = 0x142;
  static constexpr std::uint32_t kPrimitiveTriangleList = 4;
  // Largest count Resize accepts for either array.
  static constexpr int kMaxCount = 1 << 20;

  struct Uv {
    float u = 0, v = 0;
    bool operator==(const Uv&) const = default;
  };
  // The seven script arrays, in binding order.
  enum Element { kX, kY, kZ, kU, kV, kDiffuse, kIndex, kElementCount };

  static Binder<IFSMeshLayout>& StaticBinder();

  IFSMeshLayout() = default;
  ~IFSMeshLayout() override;
  IFSMeshLayout(const IFSMeshLayout&) = delete;
  IFSMeshLayout& operator=(const IFSMeshLayout&) = delete;

  // The record of the 18 fields and nothing else.
  bool Save(IFileIO* stream) override;
  bool Load(IFileIO* stream, int version) override;
  IPropertyBinder* GetBinder() override { return &StaticBinder(); }
  // A new layout with default values: nothing is copied.
  std::shared_ptr<LayerLayout> Clone() override;
  HRESULT SetLayer(const std::shared_ptr<Layer>& layer) override;
  HRESULT Update() override;
  // x and y are not used: the mesh stands at the world position Update applied.
  HRESULT Render(float x, float y) override;
  HRESULT BindScript() override;

  // positions to vertexCount entries (new ones 0, 0, 0); indices, uvs and diffuses to
  // indexCount (new entries 0, (0, 0) and 0xFFFFFFFF). False, with nothing changed, for a
  // negative count or one above kMaxCount, or when the memory cannot be had.
  bool Resize(int vertexCount, int indexCount);

  // The script class "IFSMeshLayout" (no constructor, in no table). E_INVALIDARG for a null VM.
  static HRESULT RegisterScriptClass(HSQUIRRELVM vm);

  // What the script arrays read and write: invalid indices read 0 and ignore writes.
  float GetFloat(Element element, int index) const;
  void SetFloat(Element element, int index, float value);
  std::int32_t GetInt(Element element, int index) const;
  void SetInt(Element element, int index, std::int32_t value);

  // The vertices and corner count the last successful Update built (null before any).
  std::shared_ptr<const std::vector<FVF_VERTEX>> Vertices() const;
  std::uint32_t CornerCount() const;

  std::vector<std::array<float, 3>> positions;
  std::vector<Uv> uvs;
  std::vector<std::uint32_t> diffuses;
  std::vector<std::uint32_t> indices;

 private:
  struct DrawState {
    std::shared_ptr<const std::vector<FVF_VERTEX>> vertices;
    std::uint32_t cornerCount = 0;
    TextureHandle texture;
    bool image = false;  // the layer's resource was an image at that Update
    int blend = 1;
    int textureFilter = 0;
  };

  std::weak_ptr<Layer> layer_;
  DrawHandOff<DrawState> drawState_;
  // The delegates behind the script arrays (script thread only).
  std::array<Sqrat::Object, kElementCount> elementTables_;
};

}  // namespace Act
