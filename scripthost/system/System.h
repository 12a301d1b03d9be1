#pragma once
// The script system of the game-object layer: one per main script VM. It
// registers itself in the VM registry, fills the "corvel" table with the
// global functions and script classes, calls the script's global update
// function once a frame, answers key and joystick queries, releases the
// script handles of game objects safely, and destroys background objects on
// its own release thread.
//
// Threads: Update, Attach, Shutdown, SetGlobalUpdateFunction and the key
// queries run on the thread that runs scripts (the UI thread during start-up
// and shut-down, the update thread in between). The release operations and
// the background hand-over may be called from any thread.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "script/sqrat/sqrat.h"
#include "scripthost/system/GameHooks.h"
#include "scripthost/system/Object.h"
#include "scripthost/system/TransformReceiver.h"
#include "scripthost/system/VMRegistry.h"

namespace QV4 {
class IGraphicsContext;
}

namespace Corvel {

using WindowHandle = std::uint32_t;

class ISystem {
 public:
  virtual std::shared_ptr<ISystem> GetSelf() = 0;
  virtual ~ISystem() = default;
  virtual void Shutdown() = 0;
  virtual void Update() = 0;
  virtual void SetGraphics(std::shared_ptr<QV4::IGraphics> graphics) = 0;
  virtual void SetInput(std::shared_ptr<QV4::IInput> input) = 0;
  virtual void SetSound(std::shared_ptr<QV4::ISound> sound) = 0;
  virtual void Attach(const Sqrat::Table& table) = 0;
  virtual void AttachRoot(HSQUIRRELVM vm) = 0;
  virtual void SetTransformReceiver(std::shared_ptr<ITransformReceiver> receiver) = 0;
  virtual void CreateRenderer(const Sqrat::Table& table, std::shared_ptr<QV4::IGraphics> graphics) = 0;
  virtual void SetWindow(WindowHandle window) = 0;
  virtual const std::shared_ptr<QV4::IGraphics>& GetGraphics() const = 0;
  virtual const std::shared_ptr<QV4::IInput>& GetInput() const = 0;
  virtual const std::shared_ptr<QV4::ISound>& GetSound() const = 0;
  virtual HSQUIRRELVM GetVM() const = 0;
  virtual const Sqrat::Table& GetTable() const = 0;
  virtual WindowHandle GetWindow() const = 0;
  virtual const std::shared_ptr<ITransformReceiver>& GetTransformReceiver() const = 0;
  virtual std::shared_ptr<QV4::IGraphicsContext> GetContext() const = 0;
  virtual void Render(bool clear, bool present) = 0;
  virtual bool IsPushKey(int code) const = 0;
  virtual bool IsKeyDown(int code) const = 0;
  virtual int GetKeyboardState() const = 0;
  virtual int GetJoyAxisState() const = 0;
  virtual int GetJoyButtonState() const = 0;
  virtual void SetGlobalUpdateFunction(const Sqrat::Object& function) = 0;
  virtual void RegisterFunctions(Sqrat::Table& table) = 0;
  virtual void RegisterClasses(Sqrat::Table& table) = 0;
  virtual void ReleaseObject(Sqrat::Object& object) = 0;
  virtual void ReleaseFunction(Sqrat::Function& function) = 0;
  virtual void ReleaseHandle(HSQOBJECT& handle) = 0;
  virtual void AddBackgroundObject(std::shared_ptr<BackgroundObject> object) = 0;
  virtual void ReleaseBackgroundObject(std::shared_ptr<BackgroundObject> object) = 0;
};

// Shutdown must run on the script thread before the VM is closed: the
// registry entry and the held script handles point into the VM.
class System final : public ISystem, public std::enable_shared_from_this<System> {
 public:
  // Use CreateSystem: the system must be held by a shared pointer.
  System();
  ~System() override;
  System(const System&) = delete;
  System& operator=(const System&) = delete;

  std::shared_ptr<ISystem> GetSelf() override;
  void Shutdown() override;
  // For a host that runs scripts after Shutdown (the exit's last script) and only
  // then closes the VM: game objects dropped on the thread that shut the system
  // down still release their handles in the VM, until DetachVm. Elsewhere, and
  // without this, a shut-down system only resets handles.
  void KeepVmAfterShutdown() { keepVm_ = true; }
  // The VM closes next: from now on no release touches it. Script thread.
  void DetachVm();
  void Update() override;
  void SetGraphics(std::shared_ptr<QV4::IGraphics> graphics) override { graphics_ = std::move(graphics); }
  void SetInput(std::shared_ptr<QV4::IInput> input) override { input_ = std::move(input); }
  void SetSound(std::shared_ptr<QV4::ISound> sound) override { sound_ = std::move(sound); }
  void Attach(const Sqrat::Table& table) override;
  void AttachRoot(HSQUIRRELVM vm) override;
  void SetTransformReceiver(std::shared_ptr<ITransformReceiver> receiver) override { receiver_ = std::move(receiver); }
  // Makes the game-object renderer through the installed factory (see
  // GameHooks.h), replacing any earlier one.
  void CreateRenderer(const Sqrat::Table& table, std::shared_ptr<QV4::IGraphics> graphics) override;
  void SetWindow(WindowHandle window) override { window_ = window; }
  const std::shared_ptr<QV4::IGraphics>& GetGraphics() const override { return graphics_; }
  const std::shared_ptr<QV4::IInput>& GetInput() const override { return input_; }
  const std::shared_ptr<QV4::ISound>& GetSound() const override { return sound_; }
  HSQUIRRELVM GetVM() const override { return vm_; }
  const Sqrat::Table& GetTable() const override { return table_; }
  WindowHandle GetWindow() const override { return window_; }
  const std::shared_ptr<ITransformReceiver>& GetTransformReceiver() const override { return receiver_; }
  std::shared_ptr<QV4::IGraphicsContext> GetContext() const override;
  // Clears, runs the renderer (under the render mutex) and presents.
  void Render(bool clear, bool present) override;
  bool IsPushKey(int) const override { return false; }
  bool IsKeyDown(int code) const override;
  int GetKeyboardState() const override;
  int GetJoyAxisState() const override;
  int GetJoyButtonState() const override;
  void SetGlobalUpdateFunction(const Sqrat::Object& function) override;
  void RegisterFunctions(Sqrat::Table& table) override;
  void RegisterClasses(Sqrat::Table& table) override;
  void ReleaseObject(Sqrat::Object& object) override;
  void ReleaseFunction(Sqrat::Function& function) override;
  void ReleaseHandle(HSQOBJECT& handle) override;
  void AddBackgroundObject(std::shared_ptr<BackgroundObject> object) override;
  void ReleaseBackgroundObject(std::shared_ptr<BackgroundObject> object) override;

  bool HasGlobalUpdateFunction() const { return !updateFunction_.IsNull(); }
  // Script handles released off the script thread and not yet dropped.
  std::size_t PendingReleaseCount() const;
  // Objects in the keep-alive list.
  std::size_t BackgroundObjectCount() const;

 private:
  // What the background release thread shares with the system. The thread
  // holds it too, so it stays valid even when the system itself is destroyed
  // on that thread (by an object dropping the system's last reference).
  struct Background {
    std::mutex mutex;              // guards everything below
    std::condition_variable wake;  // queue not empty, or stop
    bool stop = false;
    std::list<std::shared_ptr<BackgroundObject>> keepAlive;
    std::deque<std::shared_ptr<BackgroundObject>> queue;  // handed over, not yet dropped
  };
  static void BackgroundThreadMain(std::shared_ptr<Background> state);
  void StopBackgroundThread();
  // Drops the renderer (script thread: it closes the render VM).
  void DropRenderer();

  // Closing: shut down, the VM still open on the script thread.
  enum class HookState { Unset, Attached, Closing, Detached };
  // Whether a release may go into the VM now, on this thread.
  bool MayReleaseHere() const;
  bool OnScriptThread() const;
  // Queues a handle for release on the script thread.
  void Defer(const HSQOBJECT& handle);
  void DrainPendingReleases();

  // Script thread only, from here to updateFunction_.
  std::shared_ptr<QV4::IGraphics> graphics_;
  std::shared_ptr<QV4::IInput> input_;
  std::shared_ptr<QV4::ISound> sound_;
  HSQUIRRELVM vm_ = nullptr;
  VMRegistryEntry entry_;
  std::shared_ptr<ITransformReceiver> receiver_;
  mutable std::mutex renderMutex_;       // guards renderer_
  std::shared_ptr<IRenderer> renderer_;  // made by CreateRenderer
  WindowHandle window_ = 0;
  Sqrat::Table table_;
  Sqrat::Function updateFunction_;

  // Read by any thread; switched from Attached under pendingMutex_.
  std::atomic<HookState> hooks_{HookState::Unset};
  bool keepVm_ = false;  // Shutdown goes to Closing, not Detached
  // The thread that last ran Attach, Update or Shutdown: the one that runs
  // scripts now.
  std::atomic<std::thread::id> scriptThread_{};
  mutable std::mutex pendingMutex_;  // guards pending_
  std::vector<HSQOBJECT> pending_;   // released in the VM by the next Update

  std::shared_ptr<Background> background_;  // shared with the release thread
  std::thread thread_;                      // joined by Shutdown or the destructor
};

// Makes a system (one shared allocation) and starts its background thread.
std::shared_ptr<System> CreateSystem();

}  // namespace Corvel
