/*
 * Adds, counts, hands out, deletes and reorders the layers and resources of the ActData the
 * controller points to, and gives callers LayerRef handles on single layers and key frames. New
 * entries get an id one past the highest id present (NextId). Deleting and swapping layers end in
 * RebuildLayerOrder, which treats each layer's parent weak link as the truth, rebuilds every child
 * list from those links and rewrites the flat list depth-first so that each parent comes before
 * its subtree. Handles from GetLayer and GetKeyFrame are heap objects the caller frees; they never
 * keep the wrapped object alive.
 */
#include "act/document/ActController.h"

#include <algorithm>

#include "act/document/Player.h"

namespace Act {

namespace {

// Highest id + 1, or 1 when no id is 0 or more. Gaps are never filled.
template <class List, class IdOf>
int32_t NextId(const List& list, IdOf idOf) {
  int32_t highest = -1;
  for (const auto& entry : list)
    if (entry) highest = std::max(highest, idOf(*entry));
  // For ids {0, 5} the result is 6, and for a list of only null entries or -1 ids it is 1.
  return highest < 0 ? 1 : highest + 1;
}

}  // namespace

/* ---- LayerRef ---- */

int LayerRef::GetKeyFrameCount() const { return layer_ ? static_cast<int>(layer_->keyFrames.size()) : 0; }

LayerRef* LayerRef::GetKeyFrame(int index) const {
  if (!layer_ || index < 0 || index >= GetKeyFrameCount()) return nullptr;
  // The key-frame handle records layer_ as its owner, so SetLayout on it can clear this layer's
  // aliases; the key frame itself stays owned by the layer's keyFrames entry.
  return new LayerRef(layer_->keyFrames[size_t(index)].get(), layer_);
}

int LayerRef::AddKeyFrame(KeyFrame* keyFrame) {
  if (!keyFrame || !layer_) return -1;
  // The vector's smart-pointer element takes ownership of the raw pointer, so after a non-negative
  // return the caller must not delete it.
  layer_->keyFrames.emplace_back(keyFrame);
  return static_cast<int>(layer_->keyFrames.size()) - 1;
}

HRESULT LayerRef::SetParent(const std::shared_ptr<Layer>& parent) {
  if (!layer_) return E_FAIL;
  // Only a layer handle gets here; a key-frame handle has no layer_ and gets E_FAIL.
  return layer_->LinkUnder(parent) ? S_OK : E_FAIL;
}

int LayerRef::SetLayout(const std::shared_ptr<LayerLayout>& layout) {
  // A layer handle has no keyFrame_, so it always gets -1 here.
  if (!keyFrame_ || !layout) return -1;
  // The layer's alias links may point into the layout that goes now.
  if (keyFrame_->layout && owner_) owner_->ClearAliases();
  keyFrame_->layout = layout;
  return 0;
}

/* ---- ActController ---- */

int ActController::GetLayerCount() const { return data_ ? static_cast<int>(data_->layers.size()) : 0; }

int ActController::GetResourceCount() const { return data_ ? static_cast<int>(data_->resources.size()) : 0; }

LayerRef* ActController::GetLayer(int index) const {
  std::shared_ptr<Layer> layer = GetLayerPtr(index);
  // The handle holds a raw pointer and the local shared_ptr ends at return, so the handle is
  // usable only while the document's list or another owner keeps the layer.
  return layer ? new LayerRef(layer.get()) : nullptr;
}

std::shared_ptr<Layer> ActController::GetLayerPtr(int index) const {
  // A null data_ also lands here, since GetLayerCount then returns 0.
  if (index < 0 || index >= GetLayerCount()) return nullptr;
  return data_->layers[size_t(index)];
}

std::shared_ptr<Resource> ActController::GetResource(int index) const {
  if (index < 0 || index >= GetResourceCount()) return nullptr;
  return data_->resources[size_t(index)];
}

std::unique_ptr<Player> ActController::CreatePlayer(HSQUIRRELVM vm) {
  auto player = std::make_unique<Player>(this);
  // Without a VM or the autostart flag the player comes back neither attached nor staged; the
  // caller does both.
  if (vm && data_ && data_->autostart) {
    player->AttachVM(vm, nullptr, false);
    player->BeginStage(0);
  }
  return player;
}

int ActController::AddResource(const std::shared_ptr<Resource>& resource) {
  if (!resource || !data_) return -1;
  // Any id the resource brought is overwritten: with ids 2 and 9 present the new resource gets 10.
  resource->resourceID = NextId(data_->resources, [](const Resource& r) { return r.resourceID; });
  data_->resources.push_back(resource);
  return static_cast<int>(data_->resources.size()) - 1;
}

int ActController::AddLayer(const std::shared_ptr<Layer>& layer, bool front) {
  if (!layer || !data_) return -1;
  layer->layerID = NextId(data_->layers, [](const Layer& l) { return l.layerID; });
  // Nothing is reordered here; a layer with a parent link takes its place after its parent only at
  // the next RebuildLayerOrder.
  if (front) {
    data_->layers.insert(data_->layers.begin(), layer);
    return 0;
  }
  data_->layers.push_back(layer);
  return static_cast<int>(data_->layers.size()) - 1;
}

bool ActController::DeleteResource(int index) {
  std::shared_ptr<Resource> resource = GetResource(index);
  // GetResource already gave an empty pointer for a bad index; this check guards the erase below
  // and a null data_.
  if (index < 0 || index >= GetResourceCount()) return false;
  for (const std::shared_ptr<Layer>& layer : data_->layers)
    if (layer && resource && layer->resource == resource) layer->resource.reset();
  data_->resources.erase(data_->resources.begin() + index);
  // The local shared_ptr keeps the resource alive through DetachSelf until the method returns.
  if (resource) resource->DetachSelf();
  return true;
}

bool ActController::DeleteResourceByID(int id) {
  for (int i = 0; i < GetResourceCount(); ++i) {
    const std::shared_ptr<Resource>& r = data_->resources[size_t(i)];
    // Only the first match goes: ids duplicated in a loaded file delete just the earliest entry.
    if (r && r->resourceID == id) return DeleteResource(i);
  }
  return false;
}

bool ActController::DeleteLayer(int index) {
  std::shared_ptr<Layer> layer = GetLayerPtr(index);
  if (index < 0 || index >= GetLayerCount()) return false;
  // A null slot carries no tree, so it is erased without a rebuild.
  if (!layer) {
    data_->layers.erase(data_->layers.begin() + index);
    return true;
  }
  if (layer->layerID == data_->templateLayerID) data_->templateLayerID = -1;
  // The whole subtree goes with the layer; the rebuild then drops the links the removed layers
  // left in other child lists.
  RemoveLayerTree(layer);
  RebuildLayerOrder();
  return true;
}

bool ActController::SwapLayer(int i, int j) {
  if (i == j || i < 0 || j < 0 || i >= GetLayerCount() || j >= GetLayerCount()) return false;
  Layer* a = data_->layers[size_t(i)].get();
  Layer* b = data_->layers[size_t(j)].get();
  // Since the rebuild rewrites the list in tree order, swapping two roots moves their subtrees:
  // [A, a1, B] with a1 under A, swapped at 0 and 2, gives [B, a1, A] and then [B, A, a1].
  if (a && b && (a->HasAncestorOrSelf(b) || b->HasAncestorOrSelf(a))) return false;
  std::swap(data_->layers[size_t(i)], data_->layers[size_t(j)]);
  RebuildLayerOrder();
  return true;
}

void ActController::RemoveLayerTree(const std::shared_ptr<Layer>& layer) {
  if (!layer || !data_) return;
  // Copied: removing a child changes nothing in this list, but the walk must not see entries
  // that a nested removal has already expired.
  const std::vector<std::weak_ptr<Layer>> children = layer->children;
  for (const std::weak_ptr<Layer>& weak : children)
    if (std::shared_ptr<Layer> child = weak.lock()) RemoveLayerTree(child);
  auto& list = data_->layers;
  const auto at = std::find(list.begin(), list.end(), layer);
  // The caller passes a reference it owns (DeleteLayer its local copy), so the erase below does
  // not end the layer while it is still in use here.
  layer->DetachSelf();
  // A layer not in the list is still detached.
  if (at != list.end()) list.erase(at);
}

void ActController::AddLayerTree(std::vector<std::shared_ptr<Layer>>& list, const std::shared_ptr<Layer>& layer) {
  if (!layer) return;
  // Pre-order: the layer, then each live child's whole subtree in child-list order.
  list.push_back(layer);
  for (const std::weak_ptr<Layer>& weak : layer->children)
    if (std::shared_ptr<Layer> child = weak.lock()) AddLayerTree(list, child);
}

bool ActController::RebuildLayerOrder() {
  if (!data_) return true;
  auto& list = data_->layers;
  for (const std::shared_ptr<Layer>& layer : list)
    if (layer) layer->children.clear();
  for (const std::shared_ptr<Layer>& layer : list) {
    if (!layer) continue;
    // A parent missing from the list still gets the child pushed, but no walk from a root reaches
    // it.
    if (std::shared_ptr<Layer> parent = layer->parent.lock()) parent->children.push_back(layer);
  }
  std::vector<std::shared_ptr<Layer>> ordered;
  ordered.reserve(list.size());
  for (const std::shared_ptr<Layer>& layer : list)
    if (layer && !layer->parent.lock()) AddLayerTree(ordered, layer);
  // A layer under a live parent that is not listed leaves the document for good; without its
  // self-reference dropped it would outlive everything.
  for (const std::shared_ptr<Layer>& layer : list)
    if (layer && std::find(ordered.begin(), ordered.end(), layer) == ordered.end()) layer->DetachSelf();
  // The return value is always true.
  list = std::move(ordered);
  return true;
}

}  // namespace Act
