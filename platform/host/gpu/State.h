#pragma once
// The device-wide state Direct3D keeps, as plain values. The recording side
// (any thread, under the device lock) and the GPU thread each hold a copy:
// the GPU thread replays the recorded changes into its own in submission order.
#include "platform/host/gpu/Types.h"

#include <array>
#include <cstdint>

namespace host::gpu {

struct StateValues {
  std::array<uint32_t, kRenderStateCount> render{};
  std::array<std::array<uint32_t, kSamplerStateCount>, kSamplerCount> sampler{};
  std::array<std::array<uint32_t, kStageStateCount>, kStageCount> stage{};
  Matrix world, view, projection;
  Viewport viewport;

  // Direct3D's values right after creation or Reset; `autoDepth` says whether the
  // device has a depth buffer of its own (which turns ZENABLE on).
  static StateValues Defaults(bool autoDepth, uint32_t width, uint32_t height);
  bool operator==(const StateValues&) const = default;
};

inline uint32_t FloatBits(float f) {
  uint32_t u;
  static_assert(sizeof u == sizeof f);
  __builtin_memcpy(&u, &f, sizeof u);
  return u;
}

}  // namespace host::gpu
