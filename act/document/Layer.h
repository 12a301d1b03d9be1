#pragma once
// Layers: the nodes of an act's scene. Each has a position relative to its parent, a script,
// key frames (with the layouts it shows), time lines and an associated resource. The document
// keeps every layer in one flat list; parent and child links are weak.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "act/binding/Serializable.h"
#include "act/document/DrawCommand.h"
#include "act/document/KeyFrame.h"
#include "act/document/Resource.h"
#include "act/document/Script.h"
#include "act/document/TimeLine.h"
#include "script/sqrat/sqrat.h"
#include "script/squirrel/sqmemberhandle.h"

namespace Act {

class Layer;
struct LayerBindContext;

// Ends a saved object the layer owns (key frames, time lines) with Release.
struct ReleaseDeleter {
  void operator()(ISerializable* object) const {
    if (object) object->Release();
  }
};
using KeyFramePtr = std::unique_ptr<KeyFrame, ReleaseDeleter>;
using TimeLinePtr = std::unique_ptr<TimeLine, ReleaseDeleter>;
using ResourceList = std::vector<std::shared_ptr<Resource>>;

// Where the members script, layout and resource sit in one VM's Layer class: binding and
// unbinding many layers set them by position instead of by name.
struct LayerMemberHandles {
  HSQMEMBERHANDLE script, layout, resource;
};

// The layer's links to the fields of the layout its scripts see. They point into a layout the
// layer does not own, so whoever replaces or ends that layout clears them.
struct AliasPtr {
  float* roll_x = nullptr;
  float* roll_y = nullptr;
  float* roll_z = nullptr;
  float* cor_x = nullptr;
  float* cor_y = nullptr;
  float* cor_z = nullptr;
  float* scale_x = nullptr;
  float* scale_y = nullptr;
  float* scale_z = nullptr;
  float* cos_x = nullptr;
  float* cos_y = nullptr;
  float* cos_z = nullptr;
  float* alpha = nullptr;
  int* blend = nullptr;
  int* colorR = nullptr;
  int* colorG = nullptr;
  int* colorB = nullptr;

  void ClearAliases() { *this = AliasPtr(); }
};

// The layer's data proper.
struct LayerData {
  std::vector<std::weak_ptr<Layer>> children;
  std::weak_ptr<Layer> parent;
  bool expand = true;
  int32_t resourceID = -1;
  std::shared_ptr<Resource> resource;
  int32_t layerID = -1;
  int32_t parentID = -1;
  std::string stName = "Layer_";
  bool visible = true;
  bool debugOnly = false;
  bool useKeyTimeline = true;
  std::vector<KeyFramePtr> keyFrames;
  std::vector<TimeLinePtr> timeLines;
  // What every update reads, together: the positions, the instance and the script's call
  // fields (the script's own first members) lie within four cache lines.
  float dst_x = 0.0f, dst_y = 0.0f, dst_z = 0.0f;
  float ox = 0.0f, oy = 0.0f, oz = 0.0f;
  float prev_x = 0.0f, prev_y = 0.0f, prev_z = 0.0f;
  // The script instance that stands for the layer in its parent's script table; null until
  // the layer is bound. Dropped on the script thread.
  Sqrat::Object scriptObject;
  Script script;
};

// One layer. It holds the owning reference to itself (selfRef); every shared pointer to it is a
// copy of that reference, and the owner that removes it for good calls DetachSelf. Layers have
// no lock: everything but GetWorldPosition (also read by the draw thread, which may see
// positions of two different updates) runs on the thread that runs the act's scripts.
class Layer : public ISerializable, public AliasPtr, public LayerData, public Sqrat::Trackable {
 public:
  static Binder<Layer>& StaticBinder();

  // A new layer, as a copy of its self-reference.
  static std::shared_ptr<Layer> Create();

  Layer();
  ~Layer() override;
  Layer(const Layer&) = delete;
  Layer& operator=(const Layer&) = delete;

  bool Save(IFileIO* stream) override;
  bool Load(IFileIO* stream, int version) override;
  // Ends the layer when nothing outside holds it; otherwise as DetachSelf.
  void Release() override;
  // A copy with new key frames, layouts and time lines, sharing the resource; no tree links,
  // no script binding.
  virtual std::shared_ptr<Layer> Clone();
  // E_FAIL for an empty pointer.
  virtual HRESULT AssociateResource(const std::shared_ptr<Resource>& resource);
  // The sum of the positions of this layer and its ancestors; 0, 0, 0 for a detached layer.
  virtual void GetWorldPosition(float* x, float* y, float* z);

  // Applies the key frame active at frame. 1 ("ended") when the layer has no key frames or no
  // resource or frame lies at or past the end of the last key frame; 0 otherwise.
  int SeekFrame(int frame, const ResourceList& resources);
  // 1 for an index out of range; 0 otherwise (the current key frame again changes nothing).
  int ApplyKeyFrame(int index, const ResourceList& resources);
  // The per-update step: E_FAIL for a layer whose script is not bound.
  HRESULT Update();
  // Asks the cache for what Update reads. The player's update walks hundreds of layers whose
  // objects lie far apart: it asks for the next layer while this one's script runs.
  void PrefetchForUpdate() const {
    __builtin_prefetch(&dst_x);
    __builtin_prefetch(&scriptObject);
    __builtin_prefetch(&script.environment);
    __builtin_prefetch(&script.updateFunction);
    __builtin_prefetch(&script.updateFunction + 1);
  }
  // Asks the cache for the update callback's function and environment, which lie elsewhere
  // again; their addresses are read from this layer, so the walk asks for them one layer later
  // than for the layer itself. A prefetch never faults, whatever the objects hold.
  void PrefetchUpdateCallee() const {
    __builtin_prefetch(script.updateFunction.GetFunc()._unVal.pRefCounted);
    __builtin_prefetch(script.updateFunction.GetEnv()._unVal.pRefCounted);
  }

  // Moves the layer under parent (null: makes it a root). Refused, with nothing changed, when
  // the parent is this layer or one of its descendants: the tree must stay a tree.
  bool LinkUnder(const std::shared_ptr<Layer>& parent);
  // True when candidate is this layer or one of its ancestors.
  bool HasAncestorOrSelf(const Layer* candidate) const;

  // Script binding (LayerScript.cpp). The class "Layer" is made once per VM; BindScript puts
  // an instance of this layer under stName in table and gives the layer a script table that
  // delegates to table; UnbindScript tears that down. GetScriptTable: the layer's script table,
  // empty while unbound.
  static HRESULT RegisterScriptClass(HSQUIRRELVM vm);
  HRESULT BindScript(const Sqrat::Object& table);
  void UnbindScript();
  // UnbindScript with the names of the VM the layer is bound in at hand, and the member handles
  // of its Layer class when members is not null.
  void UnbindScript(const ScriptNames& names, const LayerMemberHandles* members = nullptr);
  // The member handles of vm's Layer class; false while it has none.
  static bool MemberHandlesOf(HSQUIRRELVM vm, LayerMemberHandles* out);
  std::shared_ptr<Sqrat::Object> GetScriptTable() const;
  // Size of what the layer shows (its first key frame's layout), for the script's width/height.
  float ShownWidth() const;
  float ShownHeight() const;

  void DetachSelf();
  std::shared_ptr<Layer> SelfRef() const { return selfRef; }

  /* ---- draw queue (LayerQueue.cpp) ---- */
  // Queue one image blit over the layer's layout (script thread). A source that is neither an
  // image resource nor a render target queues nothing. Each returns 0.
  int BitBlt(int x, int y, int width, int height, Resource* source, int srcX, int srcY, int blend, float alpha);
  int BitBltPS(int x, int y, int width, int height, Resource* source, int srcX, int srcY, int shader);
  int StretchBlt(int x, int y, int dstWidth, int dstHeight, Resource* source, int srcX, int srcY, int srcWidth,
                 int srcHeight);
  // The player's update: what was queued since the last one goes to the draw side (under the
  // player's queueLock and swapLock). True when the draw side got commands.
  bool SwapQueue();
  // Raised by every command any layer queues (script threads): an update that finds it where
  // it was, with no layer left holding commands, has nothing to hand over.
  static uint64_t QueueEpoch();
  // Draw thread, under the player's layerLock and swapLock: renderCommands from
  // swappedCommands. Always 0; nothing happens on an invisible layer.
  int PrepareQueue();
  // Draw thread: the commands of negative order, then the others, at (x, y). Always 0.
  int RenderQueue(float x, float y);
  void ExecuteCommand(const RenderCommand& command, float x, float y);

  int currentKeyIndex = -1;
  // Script thread: set by SetBlend and SetBltOrder, stamped on later commands.
  int queueBlend = 0;
  float queueAlpha = 1.0f;
  int bltOrder = 0;
  std::vector<DrawCommand> incomingCommands;  // script thread
  std::vector<DrawCommand> swappedCommands;   // the player's swapLock
  std::vector<RenderCommand> renderCommands;  // draw thread

 private:
  bool LoadRecordKeepingTimeline(IFileIO* stream, int version);
  void Queue(DrawCommand&& command);
  // BindScript for this layer and its subtree once the class and names are at hand.
  void BindScriptIn(const Sqrat::Object& table, const LayerBindContext& ctx);

  std::shared_ptr<Layer> selfRef;
  bool destroying_ = false;
};

}  // namespace Act
