// A 1280x720 frame converted to each kind of visual, as every presented frame is:
// the frame's own layout is a copy of each row, the others a table look-up per channel.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "platform/host/window/VisualFormat.h"

namespace {

using host::display::VisualFormat;

constexpr int kWidth = 1280;
constexpr int kHeight = 720;

void Convert(benchmark::State& state, VisualFormat::Description description) {
  VisualFormat format;
  if (!format.Build(description)) {
    state.SkipWithError("refused");
    return;
  }
  std::vector<std::uint32_t> frame(static_cast<std::size_t>(kWidth) * kHeight);
  for (std::size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<std::uint32_t>(i * 2654435761u);
  const std::size_t stride = static_cast<std::size_t>(kWidth) * static_cast<std::size_t>(format.BitsPerPixel() / 8);
  std::vector<char> image(stride * kHeight);
  for (auto _ : state) {
    format.Convert(frame.data(), kWidth, kHeight, image.data(), stride);
    benchmark::DoNotOptimize(image.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}

BENCHMARK_CAPTURE(Convert, FramesOwnLayout, {true, 24, 0xFF0000, 0xFF00, 0xFF, 32, false});
BENCHMARK_CAPTURE(Convert, Depth32WithAlpha, {true, 32, 0xFF0000, 0xFF00, 0xFF, 32, false});
BENCHMARK_CAPTURE(Convert, OtherByteOrder, {true, 24, 0xFF0000, 0xFF00, 0xFF, 32, true});
BENCHMARK_CAPTURE(Convert, Depth30, {true, 30, 0x3FF00000, 0xFFC00, 0x3FF, 32, false});
BENCHMARK_CAPTURE(Convert, Depth16, {true, 16, 0xF800, 0x07E0, 0x001F, 16, false});
BENCHMARK_CAPTURE(Convert, Packed24, {true, 24, 0xFF0000, 0xFF00, 0xFF, 24, false});

}  // namespace

BENCHMARK_MAIN();
