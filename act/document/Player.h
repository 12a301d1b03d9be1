#pragma once
// The act player: the runtime of one loaded act. It plays a working copy of the loaded document
// (made anew at every BeginStage), runs the act's scripts once per update on the script thread,
// and hands what scripts queue to the draw thread.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "act/document/ActController.h"
#include "act/document/ActData.h"
#include "act/document/DrawCommand.h"
#include "script/sqrat/sqrat.h"

namespace Act {

class ImageResource;
class RenderTarget;

// A script file search (FindFirstFile and kin): the names a directory held when the search
// began that match a Windows wildcard pattern, and the current one.
struct FindEntry {
  std::vector<std::string> names;
  size_t current = 0;
};

// Fetches parent[name] when it holds a non-null value (of any type); otherwise stores a new
// empty table there and returns it. A null object for a parent that is no table.
Sqrat::Object GetOrCreateTable(const Sqrat::Object& parent, const char* name);

// Deletes a document made by Clone (through Release).
struct ActDataDeleter {
  void operator()(ActData* data) const {
    if (data) data->Release();
  }
};

// Owned by its creator (ActController::CreatePlayer hands out the owning pointer). Scripts hold
// it without owning it (Sqrat::Trackable): a script that keeps `pl` after the player is gone
// gets a script error.
//
// Threads and locks. The script thread (the UI thread at start-up, then the update thread) runs
// everything but PrepareRender and Render, which the draw thread runs. Lock order: the act
// graphics lock (IGraphics::Lock), layerLock, queueLock, swapLock; all three player locks are
// recursive because BeginStage holds layerLock while Init scripts seek and create layers.
//   layerLock: the working copy's layer list, renderList, retiredLayers, retireState. Only the
//              script thread changes retiredLayers, so it may also read it without the lock.
//   queueLock: incomingCommands (script thread only).
//   swapLock:  swappedCommands, renderCommands (Render draws them under it), every layer's
//              swappedCommands, renderTarget, pixelShaders, currentPixelShader.
//   draw thread only: frame (what Render reads of the document, taken by PrepareRender).
// staging, suspended, currentTime and the sleep deadline are atomics: the draw thread reads them
// without a lock. The rest (working copy pointers, VM, act table, find entries) belongs to the
// script thread.
class Player : public Sqrat::Trackable {
 public:
  explicit Player(ActController* controller);
  virtual ~Player();
  Player(const Player&) = delete;
  Player& operator=(const Player&) = delete;

  // Process-wide switches, both off unless set: let Render draw an act that is not staged;
  // make Suspend and Resume do nothing.
  static void SetRenderWhenNotStaged(bool on);
  static bool RenderWhenNotStaged();
  static void SetIgnoreSuspendResume(bool on);
  static bool IgnoreSuspendResume();

  /* ---- staging, time and update ---- */
  HRESULT BeginStage(int time);
  HRESULT EndStage();
  HRESULT Update();
  bool IsStaged() const { return staging.load(); }
  HRESULT SetCurrentTime(int ms);
  HRESULT SetCurrentFrame(int frame);
  HRESULT IncrementFrame();
  int GetCurrentTime() const { return currentTime.load(); }
  int GetCurrentFrame() const { return currentTime.load() / ResolutionMs(); }

  uint32_t timeGetTime() const;
  void Sleep(uint32_t ms);
  uint32_t SleepTo(uint32_t ms);
  void Suspend();
  void Resume();
  bool IsActive() const { return staging.load() && !suspended.load(); }
  // Points the twelve act property links at data's fields (all null for null).
  void BindActProperties(ActData* data);

  /* ---- layers and resources (script thread) ---- */
  // A new layer of the working copy with one key frame showing a new layout of the named class
  // ("SpriteLayout", "StringLayout"), bound to the act table; null when not staged or on failure.
  std::shared_ptr<Layer> CreateLayer2D(const std::string& name, bool front);
  std::shared_ptr<Layer> CreateLayerString(const std::string& name, bool front);
  std::shared_ptr<Layer> CreateLayerWith(const char* layoutClass, const std::string& name, bool front);
  // Index of layer in the working copy; -1 when not there; 0 while not staged.
  int GetLayerOrder(const Layer* layer) const;
  bool SwapLayer(int i, int j);
  // Retires the layer (and its subtree) of the working copy with the same layerID.
  void DeleteLayer(const Layer* layer);
  void DeleteResource(const Resource* resource);
  // Layer i of the working copy while staged, of the loaded document otherwise.
  std::shared_ptr<Layer> GetLayer(int index) const;
  KeyFrame* GetActiveKeyFrame(int index) const;
  LayerLayout* GetActiveLayout(int index) const;

  /* ---- file search, clock and keys ---- */
  // Starts a search with a Windows wildcard pattern ('*', '?', any letter case; '\\' or '/').
  // The id (counting up from 1, never reused), or 0 when nothing matches.
  int FindFirstFile(const std::string& pattern);
  bool FindNextFile(int id);
  bool FindClose(int id);
  // The current entry's name; false for an id that names no open search.
  bool GetFindFileName(int id, std::string& out) const;
  // Negative (bit 15 set) while the key is down.
  int16_t GetAsyncKeyState(int virtualKey) const;

  /* ---- script interface ---- */
  static HRESULT RegisterScriptClass(HSQUIRRELVM vm);
  // A null table means vm's root table (and then the act gets a table of its own there).
  HRESULT AttachVM(HSQUIRRELVM vm, const Sqrat::Object* table, bool ownTable);
  HRESULT Attach(const Sqrat::Object& table, bool ownTable);
  HRESULT Detach();
  // References to the act table besides the ones this player and its working copy make,
  // counted from the number present at attach: 0 when no script holds the act.
  int GetLeakedReferenceCount() const;
  // GetLeakedReferenceCount() != 0, answered from the reference count alone when it plainly
  // exceeds what the player and its copies can hold (the per-frame check of act hosts).
  bool IsActTableHeld() const;
  HSQUIRRELVM GetVM() const { return vm; }
  const Sqrat::Object& GetActTable() const { return actTable; }

  // Called by the draw thread (under layerLock) each time it has rebuilt renderList: from then
  // on it holds no retired layer, so the next update may release them.
  void NoteRenderListRebuilt();

  /* ---- drawing (PlayerDrawing.cpp) ---- */
  // Queueing (script thread, any state; queueLock around the append). A source that is neither
  // an image resource nor a render target queues nothing. Destinations are in act coordinates.
  int BitBlt(int x, int y, int width, int height, Resource* source, int srcX, int srcY, int blend, float alpha);
  int BitBltPS(int x, int y, int width, int height, Resource* source, int srcX, int srcY, int shader);
  int StretchBlt(int x, int y, int dstWidth, int dstHeight, Resource* source, int srcX, int srcY, int srcWidth,
                 int srcHeight);
  void DrawLine(float x1, float y1, float x2, float y2, int argb);
  // Alpha is kept unclamped; commands clamp it when they are queued.
  void SetBlend(int mode, float alpha);
  int SetBltOrder(int order);

  // The target the act is drawn into (null: the target current when Render runs). Held weakly:
  // a deleted target draws the act where it would be drawn without one.
  bool SetRenderTarget(const std::shared_ptr<RenderTarget>& target);
  std::shared_ptr<RenderTarget> GetRenderTarget() const;
  // New resources of the working copy, named "res" + a process-wide number and bound into the
  // act table's "resource" table; null when not staged or on failure.
  std::shared_ptr<ImageResource> CreateResource2D(const std::string& textureName);
  std::shared_ptr<RenderTarget> CreateBackbufferSnap();
  // The layer's first key frame's layout drawn alone into a new target of its text area's size
  // (0 x 0 for other layouts) and backed up; null for a layer without key frames.
  std::shared_ptr<RenderTarget> CreateLayerSnap(const Layer* layer);

  // Pixel shaders from Direct3D shader assembly: an index that never moves, or -1.
  int CreatePixelShader(const char* text);
  HRESULT ReleasePixelShader(int index);
  // The previous index, or E_FAIL for an index past the end; negative means none.
  int SetCurrentPixelShader(int index);

  // Draw thread. PrepareRender runs inside the game loop's lock (never during an update): the
  // draw list, the layer queues, the visible layouts' Update, the render commands and what Render
  // will read of the document. Render runs outside it, between BeginScene and EndScene.
  HRESULT PrepareRender();
  HRESULT Render(float x, float y);
  // Draws one render command, or a line and the `extra` line commands that follow it in the
  // same array, at (px, py).
  void ExecuteDrawCommand(const RenderCommand* command, float px, float py, int extra);
  // Binds the drawing members into the player's script class (RegisterScriptClass).
  static void BindDrawingMembers(Sqrat::Class<Player, Sqrat::NoConstructor<Player>>& cls);
  // "res" and a number no other resource of this process got.
  static std::string NewResourceName();
  // The prepared commands and list, for tests (draw thread).
  const std::vector<RenderCommand>& RenderCommands() const { return renderCommands; }
  const std::vector<RenderListEntry>& RenderList() const { return renderList; }
  // The queued commands not yet handed over (script thread), for tests.
  const std::vector<DrawCommand>& IncomingCommands() const { return incomingCommands; }

  ActController* GetController() const { return controller; }
  ActController* GetWorkingController() const { return workingController.get(); }
  ActData* GetWorkingData() const { return workingData.get(); }

  // The twelve act properties the script class reaches through actPropertyRefs.
  struct ActPropertyRefs {
    int32_t* marginLeft = nullptr;
    int32_t* marginRight = nullptr;
    int32_t* marginTop = nullptr;
    int32_t* marginBottom = nullptr;
    float* offsetX = nullptr;
    float* offsetY = nullptr;
    bool* visible = nullptr;
    int32_t* resolutionMs = nullptr;
    int32_t* screenWidth = nullptr;
    int32_t* screenHeight = nullptr;
    std::string* stName = nullptr;
    int32_t* templateLayerID = nullptr;
  };

  std::atomic<bool> staging{false};
  std::atomic<bool> suspended{false};
  ActPropertyRefs actPropertyRefs;

  // The locks, public for the drawing code and for tests that act as the draw thread.
  mutable std::recursive_mutex layerLock;
  mutable std::recursive_mutex queueLock;
  mutable std::recursive_mutex swapLock;

 private:
  // The loaded document's resolutionMs; 1 when it is not positive.
  int ResolutionMs() const;
  // Moves the working copy aside; it is deleted once no script call of this player runs.
  void RetireWorkingCopy();
  void EndScriptCall();
  void ClearQueues();
  int OwnActTableHolds() const;
  // The most holds OwnActTableHolds can find: the act table handle, "global"'s delegate and one
  // per layer bound to a script.
  int MostOwnActTableHolds() const;
  // Binds a resource made by the player into the act table's "resource" table.
  void BindNewResource(Resource& resource);

  ActController* controller;
  std::atomic<int32_t> currentTime{0};
  std::unique_ptr<ActData, ActDataDeleter> workingData;
  std::unique_ptr<ActController> workingController;

  std::vector<DrawCommand> incomingCommands;          // queueLock
  std::vector<DrawCommand> swappedCommands;           // swapLock
  std::vector<RenderListEntry> renderList;            // layerLock
  std::vector<std::shared_ptr<Layer>> retiredLayers;  // layerLock (see above)
  int retireState = 2;                                // layerLock
  std::vector<RenderCommand> renderCommands;          // swapLock

  // Working copies replaced while a script call of this player was running (a script that
  // stages its own act again); released when the outermost call returns. Script thread.
  int scriptCallDepth = 0;
  std::vector<std::pair<std::unique_ptr<ActData, ActDataDeleter>, std::unique_ptr<ActController>>> retiredCopies;
  // The layer queue epoch at the last hand-over, and whether a layer kept commands then: while
  // both say nothing happened, an update skips the layers' hand-over. Script thread.
  uint64_t layerQueueEpochSeen = ~uint64_t(0);
  bool layersHeldCommands = true;

  // Drawing state of the script thread.
  int blendMode = 0;
  float blendAlpha = 1.0f;
  int bltOrder = 0;
  std::weak_ptr<RenderTarget> renderTarget;  // swapLock
  std::vector<ResourceHandle> pixelShaders;  // swapLock (appended by scripts, read by Render)
  int currentPixelShader = -1;               // swapLock

  // What Render reads of the document, taken by PrepareRender (draw thread only), so Render never
  // walks a working copy that BeginStage may replace meanwhile. Its references drop only in the
  // next PrepareRender, where no script runs.
  struct DrawFrame {
    bool prepared = false;
    uint32_t generation = 0;
    bool visible = true;
    float offsetX = 0.0f, offsetY = 0.0f;
    uint32_t canvas = 0;
    Matrix view, projection;
    ResourceList resources;
    std::shared_ptr<RenderTarget> target;
  };
  DrawFrame frame;
  // Bumped by BeginStage and EndStage: a frame prepared before draws nothing.
  std::atomic<uint32_t> stageGeneration{0};

  std::map<int, FindEntry> findEntries;
  int lastFindId = 0;

  std::atomic<uint32_t> sleepDeadline{0};
  std::atomic<bool> sleeping{false};

  HSQUIRRELVM vm = nullptr;
  Sqrat::Object actTable;
  // The act's "global" table as attached (scripts may replace the slot; its delegate still
  // holds the act table).
  Sqrat::Object globalTable;
  int referenceBaseline = 0;
};

}  // namespace Act
