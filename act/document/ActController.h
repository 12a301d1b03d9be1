#pragma once
// The editing view over one act document (ActController) and the small handles through which
// it and the player hand out layers and key frames (LayerRef).

#include <cstdint>
#include <memory>
#include <vector>

#include "act/document/ActData.h"

namespace Act {

class Player;

// A non-owning handle on a layer or on a key frame. Owned by whoever received it (Free, or
// delete); it never keeps what it wraps alive. A key-frame handle made from a layer handle also
// knows its layer, so that replacing the key frame's layout can clear the layer's links into
// the old layout.
class LayerRef {
 public:
  explicit LayerRef(Layer* layer) : layer_(layer) {}
  explicit LayerRef(KeyFrame* keyFrame, Layer* owner = nullptr) : keyFrame_(keyFrame), owner_(owner) {}

  static void Free(LayerRef* ref) { delete ref; }

  Layer* GetLayer() const { return layer_; }
  KeyFrame* GetKeyFrameObject() const { return keyFrame_; }

  // Layer handle operations.
  int GetKeyFrameCount() const;
  // A new handle owned by the caller; null outside 0 .. count-1.
  LayerRef* GetKeyFrame(int index) const;
  // Appends a key frame the layer then owns; -1 for null.
  int AddKeyFrame(KeyFrame* keyFrame);
  // Moves the layer under parent (empty: makes it a root). 0; E_FAIL, with nothing changed,
  // when the parent is the layer itself or one of its descendants.
  HRESULT SetParent(const std::shared_ptr<Layer>& parent);

  // Key-frame handle operation: holds layout in place of the current one; -1 for empty.
  int SetLayout(const std::shared_ptr<LayerLayout>& layout);

 private:
  Layer* layer_ = nullptr;
  KeyFrame* keyFrame_ = nullptr;
  Layer* owner_ = nullptr;
};

// Counts, hands out, adds, deletes and reorders the layers and resources of one document,
// keeping ids unique and the layer list in tree order, and creates the document's players.
// Takes no lock: the player calls the layer-changing operations of its working controller
// under its layerLock; other owners use their controller on one thread.
class ActController {
 public:
  // Works on data without owning it.
  explicit ActController(ActData* data) : data_(data) {}
  // Works on data and keeps it alive.
  explicit ActController(std::shared_ptr<ActData> data) : data_(data.get()), owned_(std::move(data)) {}
  virtual ~ActController() = default;
  ActController(const ActController&) = delete;
  ActController& operator=(const ActController&) = delete;

  ActData* GetData() const { return data_; }

  int GetLayerCount() const;
  int GetResourceCount() const;
  // A new handle owned by the caller; null outside the range.
  LayerRef* GetLayer(int index) const;
  // The layer itself (empty outside the range); for native callers that need the reference.
  std::shared_ptr<Layer> GetLayerPtr(int index) const;
  std::shared_ptr<Resource> GetResource(int index) const;

  // A new player over this controller. With a VM and the document's autostart flag set, the
  // player is attached to the root table and staged at time 0 (results ignored).
  std::unique_ptr<Player> CreatePlayer(HSQUIRRELVM vm);

  // The index of the added entry; -1 for an empty reference.
  int AddResource(const std::shared_ptr<Resource>& resource);
  int AddLayer(const std::shared_ptr<Layer>& layer, bool front);

  bool DeleteResource(int index);
  bool DeleteResourceByID(int id);
  bool DeleteLayer(int index);
  // Refused (false, nothing changed) for equal or out-of-range indices and for a pair in which
  // one layer is an ancestor of the other.
  bool SwapLayer(int i, int j);

  // The layer's live children first, then the layer itself, leave the list for good.
  void RemoveLayerTree(const std::shared_ptr<Layer>& layer);
  static void AddLayerTree(std::vector<std::shared_ptr<Layer>>& list, const std::shared_ptr<Layer>& layer);
  // Rebuilds the child lists from the parent links and puts the list in tree order.
  bool RebuildLayerOrder();

 private:
  ActData* data_;
  std::shared_ptr<ActData> owned_;
};

}  // namespace Act
