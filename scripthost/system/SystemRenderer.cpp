// The system's part in driving the game-object renderer.
#include "platform/graphics/device/Graphics.h"
#include "scripthost/system/System.h"

namespace Corvel {

void System::CreateRenderer(const Sqrat::Table& table, std::shared_ptr<QV4::IGraphics> graphics) {
  RendererFactory factory = GetRendererFactory();
  if (!factory) return;
  std::shared_ptr<IRenderer> renderer = factory(table, std::move(graphics));
  {
    std::lock_guard lock(renderMutex_);
    renderer_.swap(renderer);
  }
  // The replaced renderer (now in `renderer`) goes here, outside the lock.
}

void System::DropRenderer() {
  std::shared_ptr<IRenderer> renderer;
  std::lock_guard lock(renderMutex_);
  renderer_.swap(renderer);
}

void System::Render(bool clear, bool present) {
  std::shared_ptr<host::gpu::Device> device;
  if (graphics_) {
    if (auto d3d = graphics_->GetDevice()) device = d3d->GetDevice9();
  }
  if (clear && device) device->Clear(host::gpu::CLEAR_TARGET | host::gpu::CLEAR_ZBUFFER, 0, 1.0f, 0);
  {
    std::lock_guard lock(renderMutex_);
    if (renderer_) renderer_->Render();
  }
  // The device presents to the window it was made for; the kept window only
  // matters on a platform that presents to other windows.
  if (present && device) device->Present();
}

}  // namespace Corvel
