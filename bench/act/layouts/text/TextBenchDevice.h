#pragma once
// The text benchmarks' device: the act back end over the recording device, not published as
// the act graphics. The recording is kept; Drain forgets it outside the timing.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>

#include "platform/actgraphics/CActDX_QVCommon.h"
#include "platform/graphics/device/Graphics.h"
#include "platform/host/gpu/RecordingBackend.h"

namespace ActBench {

struct TextBenchDevice {
  // A width x height back buffer on a 1920 x 1080 display.
  TextBenchDevice(std::uint32_t width, std::uint32_t height) {
    QV4::DeviceHost host;
    host.backend = host::gpu::BackendKind::Recording;
    host.queryDisplay = [](host::gpu::DisplayInfo* out) {
      *out = host::gpu::DisplayInfo{1920, 1080, {{1280, 720}}};
      return true;
    };
    host.placeWindow = [](bool, uint32_t, uint32_t) { return true; };
    system = QV4::CreateGraphics();
    system->SetDeviceHost(std::move(host));
    system->Initialize(nullptr, width, height, true);
    act = std::make_unique<Act::CActDX_QVCommon>(system->GetDevice()->GetDevice9(), system.get());
  }
  // Waits for the device to replay what was drawn, then forgets the recording so that the log
  // does not grow over the run (outside the timing).
  void Drain(benchmark::State& state) {
    auto device9 = system->GetDevice()->GetDevice9();
    device9->Finish();
    state.PauseTiming();
    static_cast<host::gpu::RecordingBackend&>(device9->GetBackend()).events.clear();
    state.ResumeTiming();
  }
  std::shared_ptr<QV4::Graphics> system;
  std::unique_ptr<Act::CActDX_QVCommon> act;
};

}  // namespace ActBench
