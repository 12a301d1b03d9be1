#pragma once
// What the act benchmarks draw through: the act back end over the recording device (a
// 1280 x 720 back buffer), published as the process-wide act graphics while it lives. The
// device keeps no log, so long runs do not grow.
#include <memory>

#include "act/layouts/core/TextureHandle.h"
#include "platform/actgraphics/CActDX_QVCommon.h"
#include "platform/graphics/device/Graphics.h"
#include "platform/host/gpu/RecordingBackend.h"

namespace ActBench {

struct RecordingBackEnd {
  std::shared_ptr<QV4::Graphics> graphics = QV4::CreateGraphics();
  std::shared_ptr<host::gpu::Device> device;
  std::unique_ptr<Act::CActDX_QVCommon> act;
  Act::IGraphics* previous = nullptr;

  // False when the device could not be made (the benchmark should skip).
  bool Open() {
    using namespace host::gpu;
    QV4::DeviceHost host;
    host.backend = BackendKind::Recording;
    host.queryDisplay = [](DisplayInfo* d) {
      *d = DisplayInfo{1280, 720, {{1280, 720}}};
      return true;
    };
    graphics->SetDeviceHost(host);
    if (!graphics->Initialize(nullptr, 1280, 720, false)) return false;
    device = graphics->GetDevice()->GetDevice9();
    device->Finish();
    static_cast<RecordingBackend&>(device->GetBackend()).keepLog = false;
    act = std::make_unique<Act::CActDX_QVCommon>(device, graphics.get());
    previous = *Act::GetGraphicsRef();
    *Act::GetGraphicsRef() = act.get();
    return true;
  }
  ~RecordingBackEnd() {
    if (device) device->Finish();
    if (act) *Act::GetGraphicsRef() = previous;
  }
  RecordingBackEnd() = default;
  RecordingBackEnd(const RecordingBackEnd&) = delete;
  RecordingBackEnd& operator=(const RecordingBackEnd&) = delete;

  // A new 64 x 64 managed texture.
  Act::TextureHandle Texture() {
    using namespace host::gpu;
    return Act::TextureHandle::Over(act->CreateTexture(64, 64, FMT_A8R8G8B8, POOL_MANAGED, 0, 1));
  }
};

}  // namespace ActBench
