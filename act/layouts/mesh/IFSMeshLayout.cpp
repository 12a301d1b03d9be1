/*
 * Turns a script-edited indexed mesh into a flat triangle list on each Update, placed at the
 * layer's world position. The list is published together with the texture, blend and filter, and
 * Render draws only that published state. Resize sizes the public arrays, and the Get/Set
 * accessors read and write them with bounds checks. Vertices and CornerCount report the last
 * published state. Update and Render each start with a LayerGuard on the weakly held layer and
 * return its result when it does not proceed.
 */
#include "act/layouts/mesh/IFSMeshLayout.h"

#include <new>

#include "act/layouts/core/TextureStates.h"

namespace Act {

Binder<IFSMeshLayout>& IFSMeshLayout::StaticBinder() {
  static Binder<IFSMeshLayout> binder("IFSMeshLayout", nullptr, [](Binder<IFSMeshLayout>& b) { DeclareProperties(b); });
  return binder;
}

IFSMeshLayout::~IFSMeshLayout() {
  // Runs only while the layer still exists; it clears the layer's aliases into this object's
  // bytes.
  if (std::shared_ptr<Layer> layer = layer_.lock()) ClearAliasesInto(*layer, this, sizeof *this);
}

bool IFSMeshLayout::Save(IFileIO* stream) { return StaticBinder().SaveRecord(this, stream); }

bool IFSMeshLayout::Load(IFileIO* stream, int version) { return StaticBinder().LoadRecord(this, stream, version); }

std::shared_ptr<LayerLayout> IFSMeshLayout::Clone() { return std::make_shared<IFSMeshLayout>(); }

HRESULT IFSMeshLayout::SetLayer(const std::shared_ptr<Layer>& layer) {
  // A null layer is refused and the previous one stays.
  if (!layer) return E_FAIL;
  layer_ = layer;
  return S_OK;
}

bool IFSMeshLayout::Resize(int vertexCount, int indexCount) {
  // For example, Resize(4, 6) gives 4 positions and 6 indices, uvs and diffuses, while Resize(-1,
  // 6) or Resize(4, kMaxCount + 1) changes nothing.
  if (vertexCount < 0 || indexCount < 0 || vertexCount > kMaxCount || indexCount > kMaxCount) return false;
  const auto v = static_cast<size_t>(vertexCount), i = static_cast<size_t>(indexCount);
  try {
    // Room first, so that the resizes below cannot fail half way.
    positions.reserve(v);
    // Texture coordinates and colours are per corner, so they are sized by indexCount, like
    // indices.
    indices.reserve(i);
    uvs.reserve(i);
    diffuses.reserve(i);
  } catch (const std::bad_alloc&) {
    return false;
  }
  // Each size is within the capacity reserved above, so these resizes do not allocate. Growing
  // fills new entries with the given values, and shrinking drops trailing ones.
  positions.resize(v, {0.0f, 0.0f, 0.0f});
  indices.resize(i, 0);
  uvs.resize(i, Uv{});
  diffuses.resize(i, 0xFFFFFFFFu);
  return true;
}

HRESULT IFSMeshLayout::Update() {
  LayerGuard layer(layer_);
  if (!layer.Proceed()) return layer.Result();
  // Starts from a copy of the last published state, so the no-resource path below changes only the
  // image flag.
  const std::shared_ptr<const DrawState> previous = drawState_.Take();
  auto state = std::make_shared<DrawState>();
  if (previous) *state = *previous;
  if (!layer->resource) {
    // The last vertices stay; Render refuses them while there is no image.
    state->image = false;
    drawState_.Publish(std::move(state));
    return E_FAIL;
  }
  float wx = 0, wy = 0, wz = 0;
  layer->GetWorldPosition(&wx, &wy, &wz);

  // Whole triangles only; one with a corner past the positions is left out.
  const size_t corners = indices.size() / 3 * 3;
  std::shared_ptr<std::vector<FVF_VERTEX>> vertices;
  try {
    vertices = std::make_shared<std::vector<FVF_VERTEX>>();
    vertices->reserve(corners);
  } catch (const std::bad_alloc&) {
    // Returns without publishing a new state.
    return E_FAIL;
  }
  for (size_t k = 0; k < corners; k += 3) {
    // A triangle is skipped whole, which keeps the corners in groups of three. For example, with 3
    // positions and indices {0,1,2,0,1,5}, only the first triangle is built and cornerCount is 3.
    if (indices[k] >= positions.size() || indices[k + 1] >= positions.size() || indices[k + 2] >= positions.size())
      continue;
    for (size_t c = k; c < k + 3; ++c) {
      const std::array<float, 3>& p = positions[indices[c]];
      FVF_VERTEX v;
      // The offset is added in double before the result is narrowed back to float.
      v.x = static_cast<float>(static_cast<double>(p[0]) + wx);
      v.y = static_cast<float>(static_cast<double>(p[1]) + wy);
      v.z = static_cast<float>(static_cast<double>(p[2]) + wz);
      // Colour and uv are read by corner position c, not by the position index.
      v.diffuse = diffuses[c];
      v.u = uvs[c].u;
      v.v = uvs[c].v;
      vertices->push_back(v);
    }
  }
  state->cornerCount = static_cast<std::uint32_t>(vertices->size());
  state->vertices = std::move(vertices);
  // A resource that is not an image still publishes its vertices, but with image false, so Render
  // refuses them.
  ImageResource* image = AsImage(layer->resource);
  state->image = image != nullptr;
  state->texture = image ? ImageTexture(*image) : TextureHandle();
  state->blend = blend;
  state->textureFilter = textureFilter;
  drawState_.Publish(std::move(state));
  return S_OK;
}

HRESULT IFSMeshLayout::Render(float, float) {
  LayerGuard layer(layer_);
  if (!layer.Proceed()) return layer.Result();
  const std::shared_ptr<const DrawState> state = drawState_.Take();
  // Nothing is drawn before the first published state, or when the last Update saw no image.
  if (!state || !state->image) return E_FAIL;
  IGraphics* graphics = GetGraphics();
  if (!graphics) return E_FAIL;
  DrawWithTextureStates(*graphics, state->texture, state->textureFilter, state->blend, [&] {
    // Update always pushes three corners per triangle, so this division is exact.
    const std::uint32_t triangles = state->cornerCount / 3;
    if (state->vertices && triangles > 0)
      graphics->DrawPrimitiveUP(kPrimitiveTriangleList, triangles, state->vertices->data(), sizeof(FVF_VERTEX),
                                kVertexFormat);
  });
  return S_OK;
}

// Reads the published state, not the script arrays, so edits show only after the next Update.
std::shared_ptr<const std::vector<IFSMeshLayout::FVF_VERTEX>> IFSMeshLayout::Vertices() const {
  const std::shared_ptr<const DrawState> state = drawState_.Take();
  return state ? state->vertices : nullptr;
}

std::uint32_t IFSMeshLayout::CornerCount() const {
  const std::shared_ptr<const DrawState> state = drawState_.Take();
  return state ? state->cornerCount : 0;
}

float IFSMeshLayout::GetFloat(Element element, int index) const {
  // Negative indices, and elements that are not float ones, read 0.
  if (index < 0) return 0;
  const auto i = static_cast<size_t>(index);
  switch (element) {
    case kX:
    case kY:
    case kZ:
      // kX, kY and kZ are 0, 1 and 2, so element - kX selects the coordinate.
      return i < positions.size() ? positions[i][element - kX] : 0.0f;
    case kU:
      return i < uvs.size() ? uvs[i].u : 0.0f;
    case kV:
      return i < uvs.size() ? uvs[i].v : 0.0f;
    default:
      return 0;
  }
}

void IFSMeshLayout::SetFloat(Element element, int index, float value) {
  if (index < 0) return;
  const auto i = static_cast<size_t>(index);
  switch (element) {
    case kX:
    case kY:
    case kZ:
      if (i < positions.size()) positions[i][element - kX] = value;
      break;
    case kU:
      if (i < uvs.size()) uvs[i].u = value;
      break;
    case kV:
      if (i < uvs.size()) uvs[i].v = value;
      break;
    default:
      break;
  }
}

std::int32_t IFSMeshLayout::GetInt(Element element, int index) const {
  if (index < 0) return 0;
  const auto i = static_cast<size_t>(index);
  // The colour's bits are returned as a signed value, so 0xFFFFFFFF reads as -1.
  if (element == kDiffuse) return i < diffuses.size() ? static_cast<std::int32_t>(diffuses[i]) : 0;
  if (element == kIndex) return i < indices.size() ? static_cast<std::int32_t>(indices[i]) : 0;
  return 0;
}

void IFSMeshLayout::SetInt(Element element, int index, std::int32_t value) {
  if (index < 0) return;
  const auto i = static_cast<size_t>(index);
  if (element == kDiffuse && i < diffuses.size()) diffuses[i] = static_cast<std::uint32_t>(value);
  // Indices are stored unchecked; Update later skips any triangle with an index past positions. A
  // negative value is stored as a large unsigned one, so -1 becomes 0xFFFFFFFF.
  if (element == kIndex && i < indices.size()) indices[i] = static_cast<std::uint32_t>(value);
}

}  // namespace Act
