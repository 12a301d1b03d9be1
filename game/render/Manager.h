#pragma once
// The game-object renderer: a script VM of its own (the render VM) whose
// function __RenderDefault decides each frame which commands run, the
// render queue shared by that VM and the main VM as __renderqueue, and the
// off-screen targets scripts draw into. The system owns the manager (made by
// CreateRenderer, dropped at Shutdown); Render runs under the system's
// render mutex on the drawing side, everything else on the script thread.

#include <memory>
#include <string>
#include <unordered_map>

#include "game/render/Command.h"
#include "platform/graphics/device/Resources.h"
#include "scripthost/system/GameHooks.h"
#include "scripthost/system/VMRegistry.h"

namespace QV4 {
class IGraphics;
}

namespace Corvel::Renderer {

class Manager final : public IRenderer {
 public:
  Manager() = default;
  Manager(const Manager&) = delete;
  Manager& operator=(const Manager&) = delete;
  ~Manager() override { Shutdown(); }

  // Opens and fills the render VM, registers the render classes there and
  // in table's VM (the main VM), runs "data/script/boot_renderer.nut".
  bool Init(const Sqrat::Table& table, std::shared_ptr<QV4::IGraphics> graphics);
  // Default states, then the render function fetched at Init (a boot script
  // that replaces __RenderDefault does not change it).
  bool Render() override;
  // Drops the graphics, the render function, the render VM and the queue.
  void Shutdown();

  HSQUIRRELVM GetRenderVM() const { return renderVM_; }
  HSQUIRRELVM GetMainVM() const { return mainVM_; }
  const std::shared_ptr<QV4::IGraphics>& GetGraphics() const { return graphics_; }
  const std::shared_ptr<CommandQueue>& GetQueue() const { return queue_; }

 private:
  std::shared_ptr<QV4::IGraphics> graphics_;
  HSQUIRRELVM renderVM_ = nullptr;
  HSQUIRRELVM mainVM_ = nullptr;  // not owned
  Sqrat::Function renderFunction_;
  std::unordered_map<std::string, std::weak_ptr<Command>> commands_;
  std::shared_ptr<CommandQueue> queue_;
  // On the render VM, so that its natives (the state functions, RenderTarget)
  // find the graphics, as the main VM's find the system.
  VMRegistryEntry entry_;
};

// An off-screen target; its command makes the target render target 0.
class RenderTarget {
 public:
  // Takes the graphics of the system registered on vm, or, on the render VM,
  // the renderer's.
  explicit RenderTarget(HSQUIRRELVM vm);
  RenderTarget(const RenderTarget&) = delete;
  RenderTarget& operator=(const RenderTarget&) = delete;

  // A width x height A8R8G8B8 render target replacing the previous one.
  void Create(int width, int height);

  const std::shared_ptr<Command>& GetCommand() const { return command_; }
  const QV4::TextureRef& GetTexture() const { return texture_; }

  int width = 0;
  int height = 0;

 private:
  std::shared_ptr<QV4::IGraphics> graphics_;
  QV4::TextureRef texture_;
  std::shared_ptr<Command> command_;
};

// The graphics a render-side native of vm works with: the renderer's on the
// render VM, else the system's; null when there is neither.
std::shared_ptr<QV4::IGraphics> FindRenderGraphics(HSQUIRRELVM vm);

// The command owned by the value at idx when it is a RenderTarget or a
// ScreenRenderer; null otherwise.
std::shared_ptr<Command> OwnedCommandAt(HSQUIRRELVM v, SQInteger idx);

// The renderer factory the program installs (SetRendererFactory).
std::shared_ptr<IRenderer> CreateManager(const Sqrat::Table& table, std::shared_ptr<QV4::IGraphics> graphics);

}  // namespace Corvel::Renderer
